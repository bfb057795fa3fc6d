#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "task/taskstate.hpp"
#include "taskfiles/responselog.hpp"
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
    std::optional<SteadyTime> at;     // the input event's own time, if known
    SteadyTime handled;               // when the handler ran
    std::chrono::system_clock::time_point wall;  // the handler's wall-clock time
};

// A press whose response line is not in the log (and so is not scored);
// its row is written all the same, unless the message says it is not.
class ResponseNotLogged : public taskfiles::LogWriteError {
public:
    using taskfiles::LogWriteError::LogWriteError;
};

// What a run used, the same on each of its rows.
struct RunFacts {
    std::optional<int> screen_width;
    std::optional<int> screen_height;
    std::optional<int> picture_width;
    std::optional<int> picture_height;
};

// What holds for a whole presentation, taken when it starts, so that a row
// written later (a "no response" row, or one on the way out) still says who
// was shown the item and from which list, whatever was set meanwhile.
struct PresentationStart {
    std::string subject;
    std::string item_list;  // the file actually read
    std::chrono::system_clock::time_point wall;  // when Next was pressed
};

// Takes every event of a presentation and writes what it leaves: the
// response log's line (through the task state, which decides the mark and
// the score) and the per-trial data file's rows: one per response, one per
// presentation that got none, one per presentation that failed. Each method
// that writes throws LogWriteError naming the file if a line or a row is not
// in it, and LogCloseError if all is in but a file could not be closed.
class TrialRecorder {
public:
    TrialRecorder(const TaskSettings& settings, TaskState& state,
                  std::chrono::system_clock::time_point session_start, RunFacts facts = {});

    // Before the draw: the presentation before it gets its "no response"
    // row if nothing was pressed for it.
    void presentation_starting(PresentationStart start);
    // The draw succeeded: the state holds this presentation's item.
    void presentation_drawn();
    // The item's four pictures are on the buttons.
    void presentation_shown(const StimulusTimes& times);
    // The presentation ended in an error; `reason` says why.
    void presentation_failed(const StimulusTimes& times, const std::string& reason);
    // A press of a choice button: has the task state log and score it, then
    // writes its row, also when the log line failed (then with `correct`
    // empty and the error in `reason`). Returns the mark. Throws
    // ResponseNotLogged when the line is not in the log, LogWriteError when
    // only the row is not in its file, and TaskError, recording nothing,
    // when no item has been drawn yet.
    char response(const Press& press);
    // The program is ending: the last presentation gets its "no response"
    // row if nothing was pressed for it.
    void closing();

private:
    taskfiles::TrialRow item_row(const char* event) const;
    void add_timing(taskfiles::TrialRow& row) const;
    void write_unanswered();

    const TaskSettings& settings_;
    TaskState& state_;
    std::chrono::system_clock::time_point session_start_;
    RunFacts facts_;

    bool started_ = false;         // a presentation has begun
    bool drawn_ = false;           // ...and its item was drawn
    bool settled_ = false;         // ...and it already has a row
    bool pictures_up_ = false;     // its pictures are on the buttons now
    int responses_ = 0;            // presses since it began
    PresentationStart start_;
    std::optional<StimulusTimes> times_;
};

}  // namespace tovrin::task
