#include "trialrecorder.hpp"

#include <array>

namespace tovrin::task {
namespace {

double ms_between(SteadyTime from, SteadyTime to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

TrialRecorder::TrialRecorder(const TaskSettings& settings, const TaskState& state,
                             std::chrono::system_clock::time_point session_start)
    : settings_(settings), state_(state), session_start_(session_start)
{
}

void TrialRecorder::presentation_starting()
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
    if (unanswered)
        taskfiles::write_trial(settings_.trialfile, *unanswered);
}

void TrialRecorder::presentation_drawn()
{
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
    if (!drawn_) {
        // The draw itself failed: the state's item is not this presentation's.
        row.item.clear();
        row.sound.clear();
        row.pictures = {};
        row.answer.clear();
    }
    add_timing(row);
    row.reason = reason;
    taskfiles::write_trial(settings_.trialfile, row);
}

void TrialRecorder::response(const Press& press)
{
    ++responses_;
    taskfiles::TrialRow row = item_row("response");
    row.choice = press.choice;
    row.chosen_picture = taskfiles::text_form(
        *std::array{&state_.choose1, &state_.choose2, &state_.choose3,
                    &state_.choose4}[static_cast<std::size_t>(press.choice - 1)]);
    row.correct = std::string(1, press.mark);
    row.response_number = responses_;
    const SteadyTime pressed = press.at.value_or(press.handled);
    const bool pictures_shown_time = times_ && times_->pictures_shown;
    // A press queued during the pause or the sound is handled only after the
    // pictures went up, but was made before: the event's own time tells.
    const bool saw_pictures =
        pictures_up_ && pictures_shown_time && pressed >= *times_->pictures_shown;
    row.pictures_shown = saw_pictures ? "Y" : "N";
    if (press.at && pictures_shown_time)
        row.rt_ms = ms_between(*times_->pictures_shown, *press.at);
    add_timing(row);
    row.time = press.wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                press.handled - pressed);
    // The placeholders are back on the buttons from now on.
    pictures_up_ = false;
    settled_ = true;
    taskfiles::write_trial(settings_.trialfile, row);
}

taskfiles::TrialRow TrialRecorder::item_row(const char* event) const
{
    using taskfiles::text_form;
    taskfiles::TrialRow row;
    row.session = session_start_;
    row.subject = state_.subno;
    row.item_list = settings_.csvfile;
    row.presentation = state_.showno;
    row.event = event;
    if (state_.current_card) {
        row.item = text_form(state_.itemno);
        row.sound = text_form(state_.wavfilename);
        row.pictures = {text_form(state_.choose1), text_form(state_.choose2),
                        text_form(state_.choose3), text_form(state_.choose4)};
        if (state_.ans)
            row.answer = text_form(*state_.ans);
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
}

}  // namespace tovrin::task
