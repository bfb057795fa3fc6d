#include "present/trialsequence.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "media/picture.hpp"
#include "support/text.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::present {

TrialSequence::TrialSequence(task::TaskSettings& settings, task::TaskState& state, task::TrialRecorder& trials,
                             View& view, Reporting& reporting, Presentation::Post post, QSize picture_size,
                             media::SoundDevice sound_device)
    : settings_(settings)
    , state_(state)
    , trials_(trials)
    , view_(view)
    , reporting_(reporting)
    , picture_size_(picture_size)
    , sound_(std::move(sound_device), reporting)
    , presentation_(std::make_unique<Presentation>(sound_.output(), std::move(post)))
{
    // Each presentation prepares its pictures on several threads at once.
    media::load_picture_formats();
}

TrialSequence::~TrialSequence() = default;

void TrialSequence::set_noise(const taskfiles::LabSettings& lab, std::optional<taskfiles::Calibration> calibration)
{
    lab_ = lab;
    noise_ = noise_settings(lab, std::move(calibration));
    const std::string unit = noise_.calibration ? "dB SPL, through " + std::string(taskfiles::calibration_file) +
                                                      " (" + noise_.calibration->summary() + ")"
                                                : std::string("dB re full-scale RMS (dBFS; no calibration)");
    if (!lab.masker.empty() || lab.snr_db || lab.speech_level_db || lab.masker_level_db || noise_.calibration) {
        std::string line = "Levels: " + unit + "; a word's level is " +
                           (noise_.active_level ? "its active speech level (ITU-T P.56)" : "its whole file's RMS") +
                           ", a masker's its whole file's RMS.";
        reporting_.console_line(line);
    }
    if (!lab.masker.empty())
        reporting_.console_line(
            "Masker: \"" + lab.masker + "\" (an item's masker cell names its own), " +
            (noise_.continuous ? std::string("continuous from the first Next, looping")
                               : "gated, from " + std::to_string(noise_.lead_ms) + " ms before each word to " +
                                     std::to_string(noise_.lag_ms) + " ms after it, " +
                                     std::to_string(noise_.ramp_ms) + " ms ramps") +
            "; the SNR sets the " + (noise_.adapt_speech ? "word's" : "masker's") + " level.");
    if (lab.track) {
        const task::TrackTarget target = task::target_of(lab.track_rule);
        reporting_.console_line("Adaptive track" + std::string(lab.track_by.empty() ? "" : "s, one per " + lab.track_by) +
                                ": each item's SNR from the answers so far, its threshold by " +
                                lab.track_estimate + ". The rule converges on " + target.describe() + ".");
        // The rule as it runs, a preset's values written out, as the data file's settings column has them.
        std::string rule;
        for (std::size_t start = 0; start < lab.in_force.size();) {
            const std::size_t end = std::min(lab.in_force.find(';', start), lab.in_force.size());
            const std::string pair = lab.in_force.substr(start, end - start);
            if (pair.starts_with("track") || pair.starts_with("repeat_first"))
                rule += (rule.empty() ? "" : "; ") + pair;
            start = end + 1;
        }
        if (!rule.empty())
            reporting_.console_line("Track settings in force: " + rule + ".");
        if (!target.is_srt)
            reporting_.console_line("Warning: this rule does not converge on the SRT (50 % intelligibility, "
                                    "62.5 % correct with four pictures): its estimate is another point of the "
                                    "function.");
    }
    if (noise_.trigger_channel > 0)
        reporting_.console_line("Trigger: a " + std::to_string(noise_.trigger_ms) + " ms full-scale pulse on channel " +
                                std::to_string(noise_.trigger_channel) + " at each word's first sample.");
}

void TrialSequence::nextsti(SteadyTime click)
{
    if (presenting()) {
        if (strict_presses_) {
            task::Press press;
            press.at = click;
            press.handled = SteadyClock::now();
            press.wall = std::chrono::system_clock::now();
            record_apart(press, task::PressApart::early_next);
            return;
        }
        held_.push_back(task::Press{});
        return;
    }
    times_ = PresentationTimes{click, std::nullopt, std::nullopt};
    ++generation_;
    ended_.reset();
    ready_.reset();
    // Within the pause, so it costs the presentation nothing. Who is shown
    // the item, and from which list, is decided now: a row written later
    // must not take what the operator set meanwhile.
    end_presentation(false);
    record_.emplace(task::PresentationStart{state_.subno, state_.loadedcsv, std::chrono::system_clock::now(),
                                            settings_.dtypeq});
    view_.hide_instructions();
    if (strict_presses_)
        clear_choices();
    try {
        state_.picksti();
        record_->draw(state_.drawn_item());
    } catch (const std::exception& error) {
        record_->fail_draw(state_.showno, stimulus_times(), error.what());
        trials_.write_outcome(*record_);
        throw;
    }
    if (const auto key = track_of_current()) {
        const task::Track& track = tracks_.try_emplace(*key, lab_.track_rule).first->second;
        task::TrackPlace place;
        place.track = *key;
        place.trial = static_cast<int>(track.trials().size()) + 1;
        record_->set_track(place);
    }
    Stimulus drawn = stimulus();
    sound_label_ = "sound \"" + drawn.sound_path() + "\" of item " + drawn.item;
    const unsigned generation = generation_;
    presentation_->start(
        std::move(drawn), click, order_,
        {[this, generation](SoundEnded ended) { sound_ended(generation, std::move(ended)); },
         [this, generation](PicturesReady ready) { pictures_ready(generation, std::move(ready)); }});
}

Stimulus TrialSequence::stimulus() const
{
    Stimulus stimulus;
    stimulus.item = state_.itemno.raw;
    stimulus.wavpath = settings_.wavpath;
    stimulus.dtypeq = settings_.dtypeq;
    stimulus.picdir = settings_.picdir;
    stimulus.picture_size = picture_size_;
    stimulus.picture_fit = picture_fit_;
    // A cell that holds no file name fails in its turn: the sound's after
    // the pause, a picture's after the sound.
    try {
        stimulus.sound_file = state_.sound_file();
    } catch (...) {
        stimulus.sound_name_failure = std::current_exception();
    }
    for (int k = 1; k <= 4; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        try {
            stimulus.pictures[i] = state_.picture_file(k);
        } catch (...) {
            stimulus.picture_name_failures[i] = std::current_exception();
        }
    }
    if (state_.current_card) {
        try {
            std::optional<double> track_snr;
            if (const auto key = track_of_current(); key && tracks_.contains(*key))
                track_snr = tracks_.at(*key).level();
            stimulus.plan = task::sound_plan(lab_, *state_.current_card, track_snr);
        } catch (...) {
            stimulus.plan_failure = std::current_exception();
        }
    }
    stimulus.noise = noise_;
    // Each presentation's own, and the same again for a run of the same seed.
    stimulus.masker_seed = state_.seed() ^ (std::uint64_t{0x9E3779B97F4A7C15} * static_cast<std::uint64_t>(state_.showno + 1));
    return stimulus;
}

void TrialSequence::sound_ended(unsigned generation, SoundEnded ended)
{
    if (generation != generation_ || !presenting())
        return;
    // The sound may have reopened the stream, for its format or after the
    // device failed.
    sound_.announce_device();
    times_.mix = ended.mix;
    if (ended.failure) {
        fail(ended.failure);
        return;
    }
    times_.sound = ended.report;
    sound_.report_playback(*ended.report, sound_label_);
    ended_ = std::move(ended);
    show_if_complete();
}

void TrialSequence::pictures_ready(unsigned generation, PicturesReady ready)
{
    if (generation != generation_ || !presenting())
        return;
    if (!ready.failure)
        view_.prepare_pictures(ready.pictures);
    ready_ = std::move(ready);
    show_if_complete();
}

// The new count and the four pictures go up together once the sound has
// ended and the pictures are ready; a picture that failed leaves the
// buttons as they were, with the new count.
void TrialSequence::show_if_complete()
{
    if (!ended_ || !ready_)
        return;
    view_.show_count(state_.showno);
    if (ready_->failure) {
        view_.paint_count();
        fail(ready_->failure);
        return;
    }
    const task::PicturesShown shown = view_.show_prepared_pictures();
    times_.pictures_shown = shown.at;
    times_.pictures_stamp = shown.stamp;
    record_->show(stimulus_times());
    reporting_.run_guarded("nextsti", [this] {
        if (state_.dropsti()) {
            items_left_ = false;
            view_.disable_next();
        }
        settle();
    });
    // A failure above must not leave the presses waiting.
    settle();
    release_held();
}

void TrialSequence::fail(std::exception_ptr failure)
{
    std::string reason;
    reporting_.run_guarded("nextsti", [&] {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "unknown error";
        }
        record_->fail(stimulus_times(), reason);
        settle();
        trials_.write_outcome(*record_);
        std::rethrow_exception(failure);
    });
    settle();
    const std::string item = taskfiles::text_form(state_.itemno);
    if (strict_presses_) {
        retire_failed(item, reason);
        release_held();
        return;
    }
    // A failed item stays in the pool and is drawn again: one that fails
    // every time keeps the task from ending, which a console line alone
    // leaves the operator to find out.
    if (++failures_of_item_[item] == repeated_failures)
        reporting_.report_repeated_failure("Item " + item + " failed " + std::to_string(repeated_failures) +
                                           " times in a row, the last time with: " + reason +
                                           ". It stays in the pool and is drawn again, so the task cannot end "
                                           "until its files are mended.");
    release_held();
}

void TrialSequence::retire_failed(const std::string& item, const std::string& reason)
{
    reporting_.run_guarded("nextsti", [&] {
        const bool pool_empty = state_.retire_current();
        reporting_.report_retired_item(item, reason);
        // Nothing is left to present: the task ends with what was answered.
        if (pool_empty) {
            items_left_ = false;
            view_.disable_next();
            show_end();
        }
    });
}

void TrialSequence::clear_choices()
{
    try {
        listenpic();
    } catch (...) {
        view_.blank_choices();
        const std::exception_ptr failure = std::current_exception();
        reporting_.run_guarded("nextsti", [&] { std::rethrow_exception(failure); });
    }
}

std::optional<task::PressApart> TrialSequence::apart(const task::Press& press) const
{
    if (!record_)
        return std::nullopt;  // reported as any press before the first item
    if (press.second_of_double_click)
        return task::PressApart::double_click;
    if (presenting())
        return task::PressApart::early;
    if (!record_->awaiting_response())
        return task::PressApart::placeholder;
    return std::nullopt;
}

// Not held, not logged, not scored, and the buttons stay as they are.
void TrialSequence::record_apart(const task::Press& press, task::PressApart kind)
{
    trials_.press_apart(*record_, press, kind);
}

void TrialSequence::end_presentation(bool window_closing)
{
    if (record_ && record_->end(window_closing))
        trials_.write_outcome(*record_);
}

void TrialSequence::settle()
{
    ended_.reset();
    ready_.reset();
}

// Held presses are handled as the event loop would have handled them after a
// blocked handler: in order, until one of them starts a new presentation,
// which holds the rest.
void TrialSequence::release_held()
{
    if (releasing_)
        return;
    releasing_ = true;
    while (!presenting() && !held_.empty()) {
        const task::Press input = held_.front();
        held_.pop_front();
        if (input.choice == 0) {
            // Its pause starts now, as it would have when the handler was free.
            reporting_.run_guarded("nextsti", [this] {
                if (items_left_)
                    nextsti(SteadyClock::now());
            });
        } else {
            // A disabled button takes no press: the task ended before it.
            const std::string handler = "resp" + std::to_string(input.choice);
            reporting_.run_guarded(handler.c_str(), [&] {
                if (!task_over_)
                    resp(input);
            });
        }
    }
    releasing_ = false;
}

void TrialSequence::resp(const task::Press& press)
{
    if (strict_presses_) {
        if (const auto kind = apart(press)) {
            record_apart(press, *kind);
            return;
        }
    }
    if (presenting()) {
        held_.push_back(press);
        return;
    }
    // The press is data: a placeholder that cannot be loaded is reported
    // only once the response is scored and logged.
    std::exception_ptr placeholder_failure;
    try {
        listenpic();
    } catch (...) {
        // The subject must not go on seeing the item's pictures.
        view_.blank_choices();
        placeholder_failure = std::current_exception();
    }
    const std::string handler = "resp" + std::to_string(press.choice);
    try {
        // The recorder logs, scores and writes the row; a press whose line
        // is not in the log ends the handler, as a failed log line does.
        if (record_) {
            move_track(press);
            trials_.response(*record_, press);
        } else
            state_.mark_of(press.choice);  // before any item: throws, and nothing is recorded
    } catch (const task::ResponseNotLogged&) {
        report_placeholder_failure(handler, placeholder_failure);
        throw;
    } catch (const taskfiles::LogCloseError& error) {
        // Everything is in its file; only the close failed.
        reporting_.run_guarded(handler.c_str(), [&] { throw error; });
    } catch (...) {
        report_placeholder_failure(handler, placeholder_failure);
        throw;
    }
    if (state_.practicing()) {
        if (feedback_)
            view_.show_feedback(state_.mark_of(press.choice) == 'Y', *feedback_);
        if (items_left_ && !state_.practice_left())
            view_.show_practice_over();
    }
    if (record_ && record_->track() && record_->responses() == 1) {
        const std::string key = record_->track()->track;
        if (tracks_.at(key).done() && !ended_tracks_.contains(key))
            end_track(key);
    }
    if (!items_left_)
        show_end();
    if (placeholder_failure)
        std::rethrow_exception(placeholder_failure);
}

// The response's own failure goes to the caller; the placeholder's is
// reported here, so that neither is lost.
void TrialSequence::report_placeholder_failure(const std::string& handler, const std::exception_ptr& failure)
{
    if (failure)
        reporting_.run_guarded(handler.c_str(), [&] { std::rethrow_exception(failure); });
}

void TrialSequence::closing()
{
    reporting_.run_guarded("closing", [this] { end_presentation(true); });
    std::string set_aside;
    const auto now = std::chrono::system_clock::now();
    for (const auto& told : {trials_.set_aside_waiting_rows(now), state_.set_aside_waiting_lines(now)}) {
        if (!told)
            continue;
        set_aside += (set_aside.empty() ? "" : "\n\n") + *told;
    }
    if (!set_aside.empty())
        reporting_.report_set_aside(set_aside);
}

void TrialSequence::next_subject(const std::string& id, std::uint64_t seed)
{
    if (presenting())
        throw task::TaskError("a presentation is running; the next subject can start once its pictures are up");
    if (const auto problem = task::subject_id_problem(id))
        throw task::TaskError(*problem);
    // This subject's rows all come before the next one's.
    end_presentation(false);
    task::next_subject(settings_, state_, id, seed);
    // The last subject's tracks end with their session; the next starts afresh.
    end_open_tracks();
    tracks_.clear();
    ended_tracks_.clear();
    items_left_ = true;
    task_over_ = false;
    // Until the new subject's first Next, a press is one before any item.
    record_.reset();
    failures_of_item_.clear();
    held_.clear();
}

std::optional<std::string> TrialSequence::track_of_current() const
{
    if (!lab_.track || !state_.current_card || state_.practicing())
        return std::nullopt;
    if (lab_.track_by.empty())
        return "1";
    const auto cell = state_.current_card->find(lab_.track_by);
    // An item without a value there is on no track: --check says so.
    if (cell == state_.current_card->end() || cell->second.raw.empty())
        return std::nullopt;
    return cell->second.raw;
}

void TrialSequence::move_track(const task::Press& press)
{
    // Only the first response answers the trial; further presses on the
    // placeholders are rows of their own.
    if (!record_->track() || record_->responses() > 0 || !record_->awaiting_response())
        return;
    task::TrackPlace place = *record_->track();
    task::Track& track = tracks_.at(place.track);
    const task::TrackTrial& trial = track.answer(state_.mark_of(press.choice) == 'Y');
    place.step_db = trial.step_db;
    place.direction = trial.direction;
    place.reversal = trial.reversal;
    place.saturated = trial.saturated;
    record_->set_track(place);
}

void TrialSequence::end_track(const std::string& key)
{
    ended_tracks_.insert(key);
    const task::Track& track = tracks_.at(key);
    const task::TrackEstimate estimate = task::estimate(track, lab_.track_estimate);
    task::TrackEnd end;
    end.track = key;
    end.trials = static_cast<int>(track.trials().size());
    end.estimate_db = estimate.db;
    end.estimator = estimate.estimator;
    end.sd_db = estimate.sd_db;
    end.next_db = estimate.next_db;
    end.why_none = estimate.why_none;
    end.target = task::target_of(track.rule()).describe();
    if (record_)
        reporting_.run_guarded("nextsti", [&] { trials_.track_end(record_->start(), end); });
    reporting_.console_line("Track " + key + " ended after " + std::to_string(end.trials) + " trials: " +
                            (estimate.db ? fixed(*estimate.db, 2) + " dB SNR, the " + estimate.estimator
                                         : "no estimate: " + estimate.why_none) +
                            "; the rule converges on " + end.target + ".");
    // Its items still in the pool are not presented: their track is over.
    std::erase_if(state_.to_show, [&](const task::Item& item) {
        if (lab_.track_by.empty())
            return !(lab_.practice && item.contains("practice") && item.at("practice").raw == "1");
        const auto cell = item.find(lab_.track_by);
        return cell != item.end() && cell->second.raw == key;
    });
    if (state_.to_show.empty() && items_left_) {
        items_left_ = false;
        view_.disable_next();
    }
}

void TrialSequence::end_open_tracks()
{
    for (const auto& [key, track] : tracks_)
        if (!track.trials().empty() && !ended_tracks_.contains(key))
            end_track(key);
}

void TrialSequence::show_end()
{
    end_open_tracks();
    std::string note;
    for (const auto& [key, track] : tracks_) {
        const task::TrackEstimate estimate = task::estimate(track, lab_.track_estimate);
        note += (note.empty() ? "" : "\n") + std::string("Track ") + key + ": " +
                (estimate.db ? fixed(*estimate.db, 1) + " dB SNR (" + estimate.estimator + ")" : "no estimate") +
                "; converges on " + task::target_of(track.rule()).describe();
    }
    view_.set_end_note(note);
    view_.show_end(state_.score);
    task_over_ = true;
}

void TrialSequence::warm_sound_output()
{
    sound_.warm(settings_, state_.to_show, channels_needed(noise_));
}

bool TrialSequence::wait_for_sound_output(std::chrono::steady_clock::duration limit)
{
    return sound_.wait_until_running(limit);
}

void TrialSequence::listenpic()
{
    view_.show_placeholders(media::picresize(settings_.picdir, "qq.png", picture_size_, picture_fit_));
}

task::StimulusTimes TrialSequence::stimulus_times() const
{
    task::StimulusTimes times;
    times.press = times_.press;
    if (times_.sound) {
        times.first_sample = times_.sound->first_sample;
        times.last_sample = times_.sound->last_sample;
        times.underflows = times_.sound->underflows;
        if (times_.sound->clock_doubt > std::chrono::steady_clock::duration::zero())
            times.clock_doubt = times_.sound->clock_doubt;
        if (times_.sound->stream_rate > 0)
            times.stream_rate = times_.sound->stream_rate;
        times.resampled = times_.sound->resampled;
    }
    times.pictures_shown = times_.pictures_shown;
    times.pictures_stamp = times_.pictures_stamp;
    times.mix = times_.mix;
    return times;
}

}  // namespace tovrin::present
