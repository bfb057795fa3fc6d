#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/steady.hpp"
#include "taskfiles/itemlist.hpp"

namespace tovrin::task {

// How the time of the pictures' showing was taken: when the window system
// had their pixels (X11, which composes nothing the program can wait for),
// or once the compositor had put them into a frame (Windows' DWM).
enum class ShownStamp { painted, composed };

// The pictures' showing, as the window stamped it.
struct PicturesShown {
    SteadyTime at{};
    ShownStamp stamp = ShownStamp::painted;
};

// What a presentation's sound was made of: its SNR, levels and ears as
// presented (or as planned, where it failed before playing).
struct SoundMix {
    std::optional<double> snr_db;            // none: quiet
    std::optional<double> speech_level_db;   // in level_unit
    std::optional<double> masker_level_db;   // none: quiet
    std::string level_unit;                  // "dB SPL" or "dBFS"
    std::string masker;                      // its file; empty in quiet
    std::optional<double> masker_start_s;    // where in its file the masker began (continuous: at the word)
    std::string ear;                         // "both", "left" or "right"
    std::optional<std::int64_t> clipped_samples;   // of what played
    std::string calibration;                 // transducer and date; empty without
};

// A presentation's place on an adaptive track: its track and trial, set
// when it is drawn, and the move its response made, set before its row is
// written.
struct TrackPlace {
    std::string track;          // the item's `track_by` value; "1" with one track
    int trial = 0;              // from 1
    std::optional<double> step_db = {};
    std::string direction;      // "up", "down" or ""
    bool reversal = false;
    bool saturated = false;
};

// A track that has ended: its threshold and what it rests on, for its
// `track end` row.
struct TrackEnd {
    std::string track;
    int trials = 0;
    std::optional<double> estimate_db = {};
    std::string estimator;       // "mean of last 6 reversals"
    std::optional<double> sd_db = {};
    double next_db = 0;          // the level trial N+1 would have had
    std::string why_none;        // where there is no estimate
    std::string target;          // what the rule converges on
};

// When one presentation's stimulus reached the subject, on the steady clock.
struct StimulusTimes {
    SteadyTime press;  // the Next handler began
    std::optional<SteadyTime> first_sample;
    std::optional<SteadyTime> last_sample;
    std::optional<int> underflows;
    std::optional<SteadyTime> pictures_shown;
    // How far the sound's times may be off: the device's clock jumped, or its
    // delay readings scattered.
    std::optional<std::chrono::steady_clock::duration> clock_doubt;
    // The rate the device got the sound at, and whether it was converted to it.
    std::optional<int> stream_rate;
    bool resampled = false;
    ShownStamp pictures_stamp = ShownStamp::painted;  // how pictures_shown was taken
    SoundMix mix = {};
};

// A press of a choice button, as the window system timed it.
struct Press {
    int choice = 0;
    std::optional<SteadyTime> at;     // the input event's own time, if known
    SteadyTime handled;               // when the handler ran
    std::chrono::system_clock::time_point wall;  // the handler's wall-clock time
    // The second press of a double-click on the same button.
    bool second_of_double_click = false;
};

// Presses that are recorded but are no response (taskfiles::presses_apart
// names their rows' `event`, in this order).
enum class PressApart { early, placeholder, double_click, early_next };

// What holds for a whole presentation, taken when it starts, so that a row
// written later (a "no response" row, or one on the way out) still says who
// was shown the item and from which list, whatever was set meanwhile.
struct PresentationStart {
    std::string subject;
    std::string item_list;  // the file actually read
    std::chrono::system_clock::time_point wall;  // when Next was pressed
    std::string sample_format = {};  // the sample format sounds are read in, as the operator set it
};

// The item of a presentation as it was drawn, with every cell of its row.
struct DrawnItem {
    int presentation = 0;  // its number in the session (the counter)
    taskfiles::Item cells;
    std::string item;
    std::string sound;
    std::array<std::string, 4> pictures;
    std::string answer;          // as written; empty where the item has none
    std::string target_picture;  // the picture the answer names, if one
};

// A press as the presentation took it.
struct TakenPress {
    Press press;
    std::optional<PressApart> apart;  // none: a response
    int response_number = 0;          // a response's, from 1
    // A response's: whether the item's pictures were on the buttons when it
    // was handled (they are back to the placeholders after it).
    bool on_pictures = false;
};

// One presentation's life, from the click of Next to its last row, and the
// one place that says what it was: the trial sequence moves it through its
// stages, and every row of the data file is made from it alone, never from
// what the task state holds by the time the row is written.
class PresentationRecord {
public:
    enum class Stage {
        drawing,      // Next was clicked; the item is being drawn
        presenting,   // drawn; its sound and pictures are on their way
        shown,        // its pictures went up
        failed,       // the draw, the sound or a picture failed
        interrupted,  // the window closed before its pictures came up
        unanswered,   // over without a response
    };

    explicit PresentationRecord(PresentationStart start);

    const PresentationStart& start() const { return start_; }
    Stage stage() const { return stage_; }
    // Its number in the session (the counter), once drawn or failed to draw.
    int number() const { return number_; }
    const std::optional<DrawnItem>& drawn() const { return drawn_; }
    const std::optional<StimulusTimes>& times() const { return times_; }
    const std::string& reason() const { return reason_; }
    const std::vector<TakenPress>& presses() const { return presses_; }
    // Its place on a track, where it is on one.
    const std::optional<TrackPlace>& track() const { return track_; }
    void set_track(TrackPlace place) { track_ = std::move(place); }
    // The item's pictures are on the buttons now, unanswered.
    bool awaiting_response() const { return stage_ == Stage::shown && pictures_up_; }
    int responses() const { return responses_; }
    // Nothing more of it is to be written when it ends: it failed, was cut
    // off, has its "no response" row, or was answered.
    bool settled() const;

    // drawing -> presenting.
    void draw(DrawnItem item);
    // presenting -> shown: the pictures are on the buttons.
    void show(const StimulusTimes& times);
    // -> failed, the buttons showing what they showed before.
    void fail(const StimulusTimes& times, std::string reason);
    // drawing -> failed: no item was drawn for presentation `number`.
    void fail_draw(int number, const StimulusTimes& times, std::string reason);
    // A response: the placeholders are back on the buttons after it.
    const TakenPress& respond(const Press& press);
    // A press that is no response.
    const TakenPress& set_apart(const Press& press, PressApart kind);
    // It is over (the next Next, the next subject, the window's close): the
    // stage it ends in where that asks for a row of its own, else nothing.
    std::optional<Stage> end(bool window_closing);

private:
    PresentationStart start_;
    Stage stage_ = Stage::drawing;
    int number_ = 0;
    std::optional<DrawnItem> drawn_;
    std::optional<StimulusTimes> times_;
    std::string reason_;
    std::vector<TakenPress> presses_;
    int responses_ = 0;
    bool pictures_up_ = false;
    std::optional<TrackPlace> track_;
};

}  // namespace tovrin::task
