#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "task/taskstate.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::task {

using SteadyTime = std::chrono::steady_clock::time_point;

// When one presentation's stimulus reached the subject, on the steady clock.
struct StimulusTimes {
    SteadyTime press;  // the Next handler began
    std::optional<SteadyTime> first_sample;
    std::optional<SteadyTime> last_sample;
    std::optional<int> underflows;
    std::optional<SteadyTime> pictures_shown;
};

// A press of a choice button, as the window system timed it.
struct Press {
    int choice = 0;
    char mark = 'N';                  // as scoreresp logged it
    std::optional<SteadyTime> at;     // the input event's own time, if known
    SteadyTime handled;               // when the handler ran
    std::chrono::system_clock::time_point wall;  // the handler's wall-clock time
};

// Decides the rows of the per-trial data file as the task goes: one per
// response, one per presentation that got none, one per presentation that
// failed. The window tells it what happened; it reads the item from the task
// state. Each method that writes a row throws LogWriteError if it cannot.
class TrialRecorder {
public:
    TrialRecorder(const TaskSettings& settings, const TaskState& state,
                  std::chrono::system_clock::time_point session_start);

    // Before the draw: the presentation before it gets its "no response"
    // row if nothing was pressed for it.
    void presentation_starting();
    // The draw succeeded: the state holds this presentation's item.
    void presentation_drawn();
    // The item's four pictures are on the buttons.
    void presentation_shown(const StimulusTimes& times);
    // The presentation ended in an error; `reason` says why.
    void presentation_failed(const StimulusTimes& times, const std::string& reason);
    // A response that the task state has scored and logged.
    void response(const Press& press);

private:
    taskfiles::TrialRow item_row(const char* event) const;
    void add_timing(taskfiles::TrialRow& row) const;

    const TaskSettings& settings_;
    const TaskState& state_;
    std::chrono::system_clock::time_point session_start_;

    bool started_ = false;         // a presentation has begun
    bool drawn_ = false;           // ...and its item was drawn
    bool settled_ = false;         // ...and it already has a row
    bool pictures_up_ = false;     // its pictures are on the buttons now
    int responses_ = 0;            // presses since it began
    std::optional<StimulusTimes> times_;
};

}  // namespace tovrin::task
