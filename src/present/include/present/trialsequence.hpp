#pragma once

#include <QImage>
#include <QSize>
#include <array>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>

#include "media/soundoutput.hpp"
#include "media/sounddevices.hpp"
#include "present/presentation.hpp"
#include "present/reporting.hpp"
#include "present/soundsession.hpp"
#include "present/wordinnoise.hpp"
#include "taskfiles/labsettings.hpp"
#include "task/taskstate.hpp"
#include "task/track.hpp"
#include "task/trialrecorder.hpp"

namespace tovrin::present {

// When the current presentation's stimulus reached the subject, on the
// steady clock; filled as it goes and kept until the next click of Next.
struct PresentationTimes {
    SteadyTime press;                              // Next was clicked
    std::optional<media::PlaybackReport> sound;    // set once the sound has ended
    std::optional<SteadyTime> pictures_shown;      // on screen, as far as the window can tell
    task::ShownStamp pictures_stamp = task::ShownStamp::painted;
    task::SoundMix mix = {};                       // what the sound was made of
};

// What the trial sequence needs of the task window: it shows what it is told.
class View {
public:
    virtual ~View() = default;
    virtual void hide_instructions() = 0;
    // The new count, painted together with what follows it.
    virtual void show_count(int showno) = 0;
    // The count alone, painted now: the pictures failed.
    virtual void paint_count() = 0;
    // Readies four pictures to be put up later (the GUI thread is idle while
    // the sound plays).
    virtual void prepare_pictures(const std::array<QImage, 4>& pictures) = 0;
    // Puts the prepared pictures on the buttons and paints them and the
    // count now; returns when they are on screen, as far as the window
    // system lets the program know, and how that was told.
    virtual task::PicturesShown show_prepared_pictures() = 0;
    virtual void show_placeholders(const QImage& placeholder) = 0;
    // Nothing on the choice buttons: the placeholder could not be loaded.
    virtual void blank_choices() = 0;
    virtual void disable_next() = 0;
    // The end box with the score; once closed, the choice buttons are disabled.
    virtual void show_end(int score) = 0;
    // A line for the operator that the end box adds below the score (what
    // the adaptive tracks converged on); empty for none.
    virtual void set_end_note(const std::string& note) = 0;
    // A practice response's mark over the choice area for `how_long`, the
    // placeholders beneath it.
    virtual void show_feedback(bool correct, std::chrono::milliseconds how_long) = 0;
    // The practice items are done: said over the choice area until the next
    // click of Next (after the feedback, if that is still up).
    virtual void show_practice_over() = 0;
};

// The trial handlers: Next (`nextsti`) and the four choices (`resp1`..),
// around one presentation at a time. Widget-free: the window forwards its
// clicks and shows what it is told. Presses made while a presentation runs
// are held with their own times and handled, in order, once its pictures are
// up or it has failed: scored against the item just presented, as when the
// GUI thread was blocked for the pause and the sound.
//
// With strict presses a press counts only on the item's own pictures: Next
// puts the placeholders up at once; a choice pressed while a presentation
// runs, one on the placeholders and the second press of a double-click are
// recorded apart, unscored; a second Next while presenting is recorded and
// ignored; an item whose presentation fails leaves the pool, and the
// operator is told.
class TrialSequence {
public:
    // Every sound plays on `sound_device`; throws media::PlaybackError if one
    // is named that the system does not have.
    TrialSequence(task::TaskSettings& settings, task::TaskState& state, task::TrialRecorder& trials, View& view,
                  Reporting& reporting, Presentation::Post post, QSize picture_size,
                  media::SoundDevice sound_device = {});
    ~TrialSequence();

    void set_order(PresentationOrder order) { order_ = order; }
    void set_strict_presses(bool strict) { strict_presses_ = strict; }
    // How the pictures fill their size, the placeholder's included.
    void set_picture_fit(media::PictureFit fit) { picture_fit_ = fit; }
    // The settings file's masker, levels, ears and trigger, with the task
    // folder's calibration: what every presentation mixes its word with.
    void set_noise(const taskfiles::LabSettings& lab, std::optional<taskfiles::Calibration> calibration);
    // Each practice response shows its mark for this long; none without.
    void set_practice_feedback(std::optional<std::chrono::milliseconds> how_long) { feedback_ = how_long; }

    // Next was clicked at `click`. Throws if the draw fails.
    void nextsti(SteadyTime click);
    // A choice button was pressed. Throws if the response cannot be scored.
    void resp(const task::Press& press);
    // All four buttons show the placeholder. Throws if it cannot be loaded.
    void listenpic();
    // The program is ending: what is still due is written, and what still
    // waits for its file is put beside it and reported.
    void closing();
    // A next subject, `id`, from the task's start, drawing in the order of
    // `seed`: what is due for this subject is written, then the pool comes
    // afresh from the item list in force and Next and the choices take
    // presses again. Throws task::TaskError, changing nothing, while a
    // presentation runs, and what task::next_subject throws.
    void next_subject(const std::string& id, std::uint64_t seed);
    // Opens the session's output stream in the format of the pool's sounds
    // now, so that it runs and its clock is settled before the next click;
    // a sound that cannot be read is left for its presentation to report.
    void warm_sound_output();
    // Blocks until that stream runs (the device takes its samples at its
    // pace), for at most `limit`; whether it does.
    bool wait_for_sound_output(std::chrono::steady_clock::duration limit);

    // A presentation runs: from the click of Next until its pictures are up
    // or it has failed.
    bool presenting() const
    {
        return record_ && record_->stage() == task::PresentationRecord::Stage::presenting;
    }
    // Nothing of a presentation is at work any more, its sound's stream closed too.
    bool settled() const { return !presenting() && !presentation_->running(); }
    // The presentation now, or the last; none before the first Next (of this subject).
    const std::optional<task::PresentationRecord>& record() const { return record_; }
    const PresentationTimes& times() const { return times_; }
    // How well the session stream's clock maps onto the steady clock now.
    media::ClockFit clock_fit() const { return sound_.clock_fit(); }

private:

    void sound_ended(unsigned generation, SoundEnded ended);
    void pictures_ready(unsigned generation, PicturesReady ready);
    void show_if_complete();
    // Ends the presentation as failed, reporting `failure` as nextsti's.
    void fail(std::exception_ptr failure);
    void settle();
    void release_held();
    void report_placeholder_failure(const std::string& handler, const std::exception_ptr& failure);
    // With strict presses: what a press is when it is no response, if so.
    std::optional<task::PressApart> apart(const task::Press& press) const;
    void record_apart(const task::Press& press, task::PressApart kind);
    // The last presentation is over: its row, if its end calls for one.
    void end_presentation(bool window_closing);
    // Next's first step with strict presses: the last item's pictures go.
    void clear_choices();
    // With strict presses: the failed item leaves the pool; the task ends if
    // it was the last.
    void retire_failed(const std::string& item, const std::string& reason);
    Stimulus stimulus() const;
    // The adaptive track the current item is on, if any: its `track_by`
    // value ("1" with one track); practice items are on none.
    std::optional<std::string> track_of_current() const;
    // The track's move for the current presentation's first response,
    // made before its row is written.
    void move_track(const task::Press& press);
    // A track's stop rule is met, or its items ran out: its `track end`
    // row, its line on the console, and its items left out of the pool.
    void end_track(const std::string& key);
    // Every track that has trials and has not ended yet ends now.
    void end_open_tracks();
    void show_end();
    task::StimulusTimes stimulus_times() const;

    task::TaskSettings& settings_;
    task::TaskState& state_;
    task::TrialRecorder& trials_;
    View& view_;
    Reporting& reporting_;
    QSize picture_size_;
    media::PictureFit picture_fit_ = media::PictureFit::stretch;
    PresentationOrder order_ = PresentationOrder::overlapped;
    std::optional<std::chrono::milliseconds> feedback_;
    PresentationTimes times_;
    taskfiles::LabSettings lab_;
    NoiseSettings noise_;
    // This subject's adaptive tracks, by their `track_by` value, and those ended.
    std::map<std::string, task::Track> tracks_;
    std::set<std::string> ended_tracks_;

    // What the task's state allows, kept here rather than read off the widgets.
    bool items_left_ = true;   // Next may draw: the pool was not emptied
    bool task_over_ = false;   // the end box has been shown: no further responses
    bool strict_presses_ = false;
    // The presentation's own life: what was drawn, its times, its presses,
    // how it ended. Every row is made from it.
    std::optional<task::PresentationRecord> record_;
    // Failed presentations of each item still in the pool (a success retires it).
    std::map<std::string, int> failures_of_item_;
    static constexpr int repeated_failures = 3;
    unsigned generation_ = 0;            // tells a late word of an ended presentation apart
    std::optional<SoundEnded> ended_;     // this presentation's sound, once heard
    std::optional<PicturesReady> ready_;  // this presentation's pictures, once scaled
    std::string sound_label_;             // "sound \"picwav/x.wav\" of item 7"
    // Presses held while a presentation runs; choice 0 is Next, whose pause
    // starts when it is let through, as when the blocked handler returned.
    std::deque<task::Press> held_;
    bool releasing_ = false;
    // One stream for the whole session; it outlives the presentation.
    SoundSession sound_;
    // Declared last, so that it goes first: its worker may post until it has joined.
    std::unique_ptr<Presentation> presentation_;
};

}  // namespace tovrin::present
