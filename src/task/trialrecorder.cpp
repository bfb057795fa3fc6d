#include "trialrecorder.hpp"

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

double ms_between(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The columns that the task reads; the item list's others go into the row
// under their own names.
bool used_column(const std::string& name)
{
    static constexpr std::array<std::string_view, 7> used = {
        "itemno", "wavfile", "choice1", "choice2", "choice3", "choice4", "ans"};
    return std::find(used.begin(), used.end(), name) != used.end();
}

// A row of items like `item`, with its list's further columns.
taskfiles::TrialRow row_like(const Item* item)
{
    taskfiles::TrialRow row;
    if (item != nullptr)
        for (const auto& [name, cell] : *item)
            if (!used_column(name))
                row.list_columns.emplace_back(name, cell.raw);
    return row;
}

// The draw itself failed: the state's item is not this presentation's.
void clear_item(taskfiles::TrialRow& row)
{
    row.item.clear();
    row.sound.clear();
    row.pictures = {};
    row.answer.clear();
    row.target_picture.clear();
    row.list_columns.clear();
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

void TrialRecorder::write_unanswered()
{
    if (!started_ || !drawn_ || settled_ || responses_ > 0)
        return;
    taskfiles::TrialRow row = item_row("no response");
    add_timing(row);
    settled_ = true;
    write(row);
}

void TrialRecorder::presentation_starting(PresentationStart start)
{
    std::optional<taskfiles::TrialRow> unanswered;
    if (started_ && drawn_ && !settled_ && responses_ == 0) {
        unanswered = item_row("no response");
        add_timing(*unanswered);
    }
    // The new presentation starts afresh even if the row cannot be written.
    started_ = true;
    drawn_ = false;
    settled_ = false;
    pictures_up_ = false;
    responses_ = 0;
    times_.reset();
    start_ = std::move(start);
    if (unanswered)
        write(*unanswered);
}

void TrialRecorder::presentation_drawn()
{
    drawn_item_ = item_now();
    drawn_ = true;
}

void TrialRecorder::presentation_shown(const StimulusTimes& times)
{
    times_ = times;
    pictures_up_ = true;
}

void TrialRecorder::presentation_failed(const StimulusTimes& times, const std::string& reason)
{
    times_ = times;
    pictures_up_ = false;  // the buttons still show what they showed before
    settled_ = true;
    taskfiles::TrialRow row = item_row("failed");
    if (!drawn_)
        clear_item(row);
    add_timing(row);
    row.reason = reason;
    write(row);
}

char TrialRecorder::response(const Press& press)
{
    const char mark = state_.mark_of(press.choice);
    ++responses_;
    taskfiles::TrialRow row = press_row("response", press);
    row.chosen_picture = taskfiles::text_form(
        *std::array{&state_.choose1, &state_.choose2, &state_.choose3,
                    &state_.choose4}[static_cast<std::size_t>(press.choice - 1)]);
    row.response_number = responses_;
    const SteadyTime pressed = press.at.value_or(press.handled);
    const bool pictures_shown_time = times_ && times_->pictures_shown;
    // A press queued during the pause or the sound is handled only after the
    // pictures went up, but was made before: the event's own time tells.
    const bool saw_pictures =
        pictures_up_ && pictures_shown_time && pressed >= *times_->pictures_shown;
    // Not `= "Y"`: GCC 12 at -O3 warns falsely about that assignment (-Wrestrict).
    row.pictures_shown.assign(1, saw_pictures ? 'Y' : 'N');
    if (press.at && pictures_shown_time)
        row.rt_ms = ms_between(*times_->pictures_shown, *press.at);
    add_timing(row);
    // The placeholders are back on the buttons from now on.
    pictures_up_ = false;
    settled_ = true;

    // The press happened even when its log line could never be written: its
    // row says so, with no mark, since nothing is scored that the log lacks.
    std::optional<taskfiles::LogCloseError> closing;
    std::optional<char> logged;
    std::string lost;
    try {
        logged = state_.scoreresp(press.choice, start_.subject);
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

void TrialRecorder::press_apart(const Press& press, PressApart kind)
{
    if (!started_)
        throw TaskError("no item has been drawn yet, so the press belongs to none");
    // Written at the press, before the presentation's times are known: no
    // sound times, and no reaction time, since it is no response.
    taskfiles::TrialRow row = press_row(taskfiles::presses_apart[static_cast<std::size_t>(kind)].data(), press);
    if (!drawn_)
        clear_item(row);
    write(row);
}

taskfiles::TrialRow TrialRecorder::press_row(const char* event, const Press& press) const
{
    taskfiles::TrialRow row = item_row(event);
    if (press.choice >= 1 && press.choice <= 4)
        row.choice = press.choice;
    const SteadyTime pressed = press.at.value_or(press.handled);
    row.time = press.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                press.handled - pressed);
    return row;
}

void TrialRecorder::closing()
{
    // The window closed while the presentation ran: its pictures never came
    // up, so it was no presentation without a response.
    if (started_ && drawn_ && !settled_ && responses_ == 0 && !pictures_up_) {
        taskfiles::TrialRow row = item_row("interrupted");
        row.pictures_shown = "N";
        add_timing(row);
        settled_ = true;
        write(row);
        return;
    }
    write_unanswered();
}

taskfiles::TrialRow TrialRecorder::item_row(const char* event) const
{
    // What was drawn, as it was drawn: a row written later (a "no response"
    // row when the next Next comes) does not depend on what the state holds
    // by then.
    taskfiles::TrialRow row = drawn_ ? drawn_item_ : item_now();
    row.session = session_start_;
    row.subject = start_.subject;
    row.item_list = start_.item_list;
    row.sample_format = start_.sample_format;
    row.event = event;
    row.presentation_time = start_.wall;
    row.seed = state_.seed();
    row.version = TOVRIN_VERSION;
    row.screen_width = facts_.screen_width;
    row.screen_height = facts_.screen_height;
    row.picture_width = facts_.picture_width;
    row.picture_height = facts_.picture_height;
    row.settings = facts_.settings;
    return row;
}

taskfiles::TrialRow TrialRecorder::item_now() const
{
    using taskfiles::text_form;
    taskfiles::TrialRow row;
    row.presentation = state_.showno;
    if (state_.current_card) {
        row.item = text_form(state_.itemno);
        row.sound = text_form(state_.wavfilename);
        const std::array choices{&state_.choose1, &state_.choose2, &state_.choose3,
                                 &state_.choose4};
        for (std::size_t i = 0; i < choices.size(); ++i)
            row.pictures[i] = text_form(*choices[i]);
        if (state_.ans) {
            row.answer = text_form(*state_.ans);
            for (std::size_t i = 0; i < choices.size(); ++i)
                if (taskfiles::names_choice(*state_.ans, static_cast<int>(i + 1)))
                    row.target_picture = row.pictures[i];
        }
        for (const auto& [name, cell] : *state_.current_card)
            if (!used_column(name))
                row.list_columns.emplace_back(name, cell.raw);
    }
    return row;
}

void TrialRecorder::add_timing(taskfiles::TrialRow& row) const
{
    if (!times_)
        return;
    const StimulusTimes& t = *times_;
    if (t.first_sample)
        row.onset_ms = ms_between(t.press, *t.first_sample);
    if (t.first_sample && t.last_sample)
        row.sound_ms = ms_between(*t.first_sample, *t.last_sample);
    if (t.last_sample && t.pictures_shown)
        row.pictures_ms = ms_between(*t.last_sample, *t.pictures_shown);
    row.underflows = t.underflows;
    if (t.clock_doubt)
        row.onset_doubt_ms = std::chrono::duration<double, std::milli>(*t.clock_doubt).count();
    row.stream_rate = t.stream_rate;
    if (t.resampled)
        row.resampled = "Y";
}

}  // namespace tovrin::task
