#include "task/trialrecorder.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <string_view>
#include <utility>

#include "support/utf8_path.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::task {
namespace {

// A row of items like `item`, with its list's further columns.
taskfiles::TrialRow row_like(const Item* item)
{
    taskfiles::TrialRow row;
    if (item != nullptr)
        for (const auto& [name, cell] : *item)
            if (!taskfiles::is_task_column(name))
                row.list_columns.emplace_back(name, cell.raw);
    return row;
}

}  // namespace

std::optional<std::string> data_file_misfit(const std::string& trialfile, const Item* item)
{
    return taskfiles::trial_file_misfit(trialfile, row_like(item));
}

TrialRecorder::TrialRecorder(const TaskSettings& settings, TaskState& state,
                             std::chrono::system_clock::time_point session_start, RunFacts facts,
                             taskfiles::Notice notice)
    : settings_(settings)
    , state_(state)
    , session_start_(session_start)
    , facts_(facts)
    , notice_(std::move(notice))
    , trialfile_(settings.trialfile)
    , rows_(trialfile_, "row", taskfiles::waiting_rows())
{
}

std::optional<std::string> TrialRecorder::choose_data_file()
{
    const taskfiles::TrialRow row = row_like(state_.to_show.empty() ? nullptr : &state_.to_show.front());
    std::optional<std::string> told;
    if (const auto unfit = taskfiles::trial_file_misfit(trialfile_, row)) {
        const std::string before = trialfile_;
        trialfile_ = taskfiles::trial_file_beside(settings_.trialfile, row);
        rows_.redirect(trialfile_);
        told = before + ": cannot take this program's rows: " + *unfit + ". This session writes them to " +
               trialfile_ + " beside it.";
    }
    take_leftover_rows();
    return told;
}

void TrialRecorder::take_leftover_rows()
{
    // The data file's own, which come here even where this session writes
    // beside it; then those of the files beside it (an earlier session
    // that wrote there), each into its own file.
    rows_.take_leftovers(settings_.trialfile, append_row(), notice_);
    for (int n = 2;; ++n) {
        const std::string name = taskfiles::trial_file_numbered(settings_.trialfile, n);
        std::error_code error;
        if (!std::filesystem::exists(utf8_path(name), error))
            break;
        if (name == trialfile_) {
            rows_.take_leftovers(name, append_row(), notice_);
            continue;
        }
        // Rows that cannot go in now stay in their waiting file for a later start.
        taskfiles::Backlog<taskfiles::TrialCells> elsewhere(name, "row", taskfiles::waiting_rows());
        elsewhere.take_leftovers(
            name, [&name](const taskfiles::TrialCells& cells) { taskfiles::write_trial(name, cells); }, notice_,
            false);
    }
}

taskfiles::Backlog<taskfiles::TrialCells>::Write TrialRecorder::append_row()
{
    return [this](const taskfiles::TrialCells& row) {
        try {
            taskfiles::write_trial(trialfile_, row);
        } catch (const taskfiles::TrialFileUnfit& unfit) {
            // Re-saved under the running session: the rest go beside it.
            trialfile_ = taskfiles::trial_file_beside(settings_.trialfile, row);
            rows_.redirect(trialfile_);
            if (notice_)
                notice_(std::string(unfit.what()) + ". From now on this session writes its rows to " + trialfile_ +
                        " beside it.");
            taskfiles::write_trial(trialfile_, row);
        }
    };
}

void TrialRecorder::write(const taskfiles::TrialRow& row)
{
    rows_.add(taskfiles::trial_cells(row), append_row(), notice_);
}

std::optional<std::string> TrialRecorder::set_aside_waiting_rows(std::chrono::system_clock::time_point now)
{
    return rows_.set_aside(append_row(), notice_, now);
}

void TrialRecorder::write_outcome(const PresentationRecord& record)
{
    using Stage = PresentationRecord::Stage;
    switch (record.stage()) {
    case Stage::failed: {
        taskfiles::TrialRow row = row_of(record, "failed");
        row.reason = record.reason();
        write(row);
        return;
    }
    case Stage::interrupted: {
        // Cut off before its pictures came up.
        taskfiles::TrialRow row = row_of(record, "interrupted");
        row.pictures_shown = "N";
        write(row);
        return;
    }
    case Stage::unanswered:
        write(row_of(record, "no response"));
        return;
    case Stage::drawing:
    case Stage::presenting:
    case Stage::shown:
        return;
    }
}

char TrialRecorder::response(PresentationRecord& record, const Press& press)
{
    const char mark = state_.mark_of(press.choice);
    const TakenPress& taken = record.respond(press);
    taskfiles::TrialRow row = row_of(record, "response", &taken);
    if (record.drawn())
        row.chosen_picture = record.drawn()->pictures[static_cast<std::size_t>(press.choice - 1)];
    row.response_number = taken.response_number;
    const SteadyTime pressed = press.at.value_or(press.handled);
    const auto& times = record.times();
    const bool pictures_shown_time = times && times->pictures_shown;
    // A press queued during the pause or the sound is handled only after the
    // pictures went up, but was made before: the event's own time tells.
    const bool saw_pictures = taken.on_pictures && pictures_shown_time && pressed >= *times->pictures_shown;
    // Not `= "Y"`: GCC 12 at -O3 warns falsely about that assignment (-Wrestrict).
    row.pictures_shown.assign(1, saw_pictures ? 'Y' : 'N');
    if (press.at && pictures_shown_time)
        row.rt_ms = std::chrono::duration<double, std::milli>(*press.at - *times->pictures_shown).count();

    // The press happened even when its log line could never be written: its
    // row says so, with no mark, since nothing is scored that the log lacks.
    std::optional<taskfiles::LogCloseError> closing;
    std::optional<char> logged;
    std::string lost;
    try {
        logged = state_.scoreresp(press.choice, record.start().subject);
    } catch (const taskfiles::LogCloseError& error) {
        logged = mark;
        closing = error;
    } catch (const taskfiles::LogWriteError& error) {
        lost = error.what();
        row.reason = lost;
    }
    if (logged) {
        row.correct = std::string(1, *logged);
        // A practice response has no line of its own to wait.
        if (state_.log_waiting() && !state_.practicing())
            row.reason = state_.log_problem() + "; its line waits to go into the log";
    }
    try {
        write(row);
    } catch (const taskfiles::LogCloseError& error) {
        closing = error;
    }
    if (!logged)
        throw ResponseNotLogged(lost);
    if (closing)
        throw *closing;
    return *logged;
}

void TrialRecorder::press_apart(PresentationRecord& record, const Press& press, PressApart kind)
{
    const TakenPress& taken = record.set_apart(press, kind);
    taskfiles::TrialRow row = row_of(record, taskfiles::presses_apart[static_cast<std::size_t>(kind)].data(), &taken);
    write(row);
}

taskfiles::TrialRow TrialRecorder::row_of(const PresentationRecord& record, const char* event,
                                          const TakenPress* press) const
{
    taskfiles::TrialRow row;
    row.presentation = record.number();
    if (const auto& drawn = record.drawn()) {
        row.item = drawn->item;
        row.sound = drawn->sound;
        row.pictures = drawn->pictures;
        row.answer = drawn->answer;
        row.target_picture = drawn->target_picture;
        for (const auto& [name, cell] : drawn->cells)
            if (!taskfiles::is_task_column(name))
                row.list_columns.emplace_back(name, cell.raw);
    }
    row.session = session_start_;
    row.subject = record.start().subject;
    row.item_list = record.start().item_list;
    row.sample_format = record.start().sample_format;
    row.event = event;
    row.presentation_time = record.start().wall;
    row.seed = state_.seed();
    row.version = TOVRIN_VERSION;
    row.screen_width = facts_.screen_width;
    row.screen_height = facts_.screen_height;
    row.picture_width = facts_.picture_width;
    row.picture_height = facts_.picture_height;
    row.settings = facts_.settings;
    row.device_pixel_ratio = facts_.pixel_ratio;
    row.refresh_ms = facts_.refresh_ms;
    if (press != nullptr) {
        const Press& p = press->press;
        if (p.choice >= 1 && p.choice <= 4)
            row.choice = p.choice;
        const SteadyTime pressed = p.at.value_or(p.handled);
        row.time = p.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(p.handled - pressed);
    }
    // A press apart is written when it is made: its row carries no times of
    // the presentation's, whatever is known of them by then.
    const auto& times = record.times();
    if (times && (press == nullptr || !press->apart)) {
        const auto ms_between = [](SteadyTime from, SteadyTime to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        const StimulusTimes& t = *times;
        if (t.first_sample)
            row.onset_ms = ms_between(t.press, *t.first_sample);
        if (t.first_sample && t.last_sample)
            row.sound_ms = ms_between(*t.first_sample, *t.last_sample);
        if (t.last_sample && t.pictures_shown)
            row.pictures_ms = ms_between(*t.last_sample, *t.pictures_shown);
        if (t.pictures_shown)
            row.pictures_stamp = t.pictures_stamp == ShownStamp::composed ? "composed" : "painted";
        row.underflows = t.underflows;
        if (t.clock_doubt)
            row.onset_doubt_ms = std::chrono::duration<double, std::milli>(*t.clock_doubt).count();
        row.stream_rate = t.stream_rate;
        if (t.resampled)
            row.resampled = "Y";
    }
    // What the sound was made of, on the rows of its times (a failed one's
    // as it was planned); a press apart may come before the record has it,
    // so it carries none, as it carries no times.
    if (times && (press == nullptr || !press->apart)) {
        const SoundMix& mix = times->mix;
        row.snr_db = mix.snr_db;
        row.speech_level_db = mix.speech_level_db;
        row.masker_level_db = mix.masker_level_db;
        row.level_unit = mix.level_unit;
        row.masker = mix.masker;
        row.masker_start_s = mix.masker_start_s;
        row.ear = mix.ear;
        row.clipped_samples = mix.clipped_samples;
        row.calibration = mix.calibration;
    }
    // Every row of a presentation on a track names its place; the move its
    // answer made is known on its outcome's rows, not on a press made before.
    if (const auto& place = record.track()) {
        row.track = place->track;
        row.track_trial = place->trial;
        if (press == nullptr || !press->apart) {
            row.step_db = place->step_db;
            row.direction = place->direction;
            row.reversal = place->reversal;
            row.saturated = place->saturated;
        }
    }
    return row;
}

void TrialRecorder::track_end(const PresentationStart& start, const TrackEnd& end)
{
    taskfiles::TrialRow row;
    row.session = session_start_;
    row.subject = start.subject;
    row.item_list = start.item_list;
    row.sample_format = start.sample_format;
    row.event = "track end";
    row.presentation_time = start.wall;
    row.time = std::chrono::system_clock::now();
    row.seed = state_.seed();
    row.version = TOVRIN_VERSION;
    row.settings = facts_.settings;
    row.track = end.track;
    // The end's trial is the count the track ran.
    row.track_trial = end.trials;
    row.track_estimate_db = end.estimate_db;
    row.track_estimator = end.estimator;
    row.track_next_db = end.next_db;
    row.track_sd_db = end.sd_db;
    row.track_target = end.target;
    row.reason = end.why_none;
    write(row);
}

}  // namespace tovrin::task
