#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "task/taskstate.hpp"
#include "taskfiles/backlog.hpp"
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
    // How far the sound's times may be off: the device's clock jumped, or its
    // delay readings scattered.
    std::optional<std::chrono::steady_clock::duration> clock_doubt;
    // The rate the device got the sound at, and whether it was converted to it.
    std::optional<int> stream_rate;
    bool resampled = false;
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
    std::string settings;  // the lab's settings in force, as the data file records them
};

// Why the data file `trialfile` cannot take rows of items like `item` (the
// item list's further columns go into the rows too); nothing if it can.
std::optional<std::string> data_file_misfit(const std::string& trialfile, const Item* item);

// What holds for a whole presentation, taken when it starts, so that a row
// written later (a "no response" row, or one on the way out) still says who
// was shown the item and from which list, whatever was set meanwhile.
struct PresentationStart {
    std::string subject;
    std::string item_list;  // the file actually read
    std::chrono::system_clock::time_point wall;  // when Next was pressed
    std::string sample_format = {};  // the sample format sounds are read in, as the operator set it
};

// Takes every event of a presentation and writes what it leaves: the
// response log's line (through the task state, which decides the mark and
// the score) and the per-trial data file's rows: one per response, one per
// presentation that got none, one per presentation that failed. A row that
// the data file does not take now waits, in order, for the next write; one
// that its header has no place for goes to a file beside it, from then on.
// Each method that writes throws LogCloseError if all is in but a file could
// not be closed; `notice` hears, for the operator, when a file stops taking
// rows and takes them again.
class TrialRecorder {
public:
    TrialRecorder(const TaskSettings& settings, TaskState& state,
                  std::chrono::system_clock::time_point session_start, RunFacts facts = {},
                  taskfiles::Notice notice = {});

    // Before the first presentation: if the data file there is cannot take
    // this run's rows (a spreadsheet re-saved it), they go to a new file
    // beside it; what the operator must be told of that, or nothing. Then
    // the rows that a session which never ended (killed, crashed, a power
    // cut) left waiting beside the data files go into them first, in order,
    // or wait; `notice` tells the operator of them.
    std::optional<std::string> choose_data_file();
    // The file that rows go to.
    const std::string& data_file() const { return trialfile_; }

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
    // ResponseNotLogged when its line could never be in the log, and
    // TaskError, recording nothing, when no item has been drawn yet.
    char response(const Press& press);
    // A press that is no response: its row, with its choice and its time,
    // and nothing logged or scored; it leaves the presentation unanswered.
    // Throws TaskError, recording nothing, before the first presentation.
    void press_apart(const Press& press, PressApart kind);
    // The program is ending: the last presentation gets its "no response"
    // row if nothing was pressed for it.
    void closing();
    // The task is over for this subject, a next one starts: likewise, so
    // that this subject's rows all come before the next one's.
    void subject_ending() { write_unanswered(); }
    // Then: rows still waiting are tried once more, then left in a file of
    // their own beside the data file. What the operator must be told of
    // it, or nothing if none waited.
    std::optional<std::string> set_aside_waiting_rows(std::chrono::system_clock::time_point now);
    // The file beside the data file that holds the rows while they wait.
    const std::string& waiting_file() const { return rows_.waiting_file(); }

private:
    taskfiles::TrialRow item_row(const char* event) const;
    // The presentation number and the item as the state holds them now.
    taskfiles::TrialRow item_now() const;
    void add_timing(taskfiles::TrialRow& row) const;
    // The row of a press, with its choice and its time.
    taskfiles::TrialRow press_row(const char* event, const Press& press) const;
    void write_unanswered();
    void write(const taskfiles::TrialRow& row);
    taskfiles::Backlog<taskfiles::TrialCells>::Write append_row();
    void take_leftover_rows();

    const TaskSettings& settings_;
    TaskState& state_;
    std::chrono::system_clock::time_point session_start_;
    RunFacts facts_;
    taskfiles::Notice notice_;
    std::string trialfile_;
    taskfiles::Backlog<taskfiles::TrialCells> rows_;

    bool started_ = false;         // a presentation has begun
    bool drawn_ = false;           // ...and its item was drawn
    taskfiles::TrialRow drawn_item_;  // ...as it was when drawn
    bool settled_ = false;         // ...and it already has a row
    bool pictures_up_ = false;     // its pictures are on the buttons now
    int responses_ = 0;            // presses since it began
    PresentationStart start_;
    std::optional<StimulusTimes> times_;
};

}  // namespace tovrin::task
