#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "task/presentationrecord.hpp"
#include "task/taskstate.hpp"
#include "taskfiles/backlog.hpp"
#include "taskfiles/responselog.hpp"
#include "taskfiles/trialfile.hpp"

namespace tovrin::task {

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
    std::optional<double> pixel_ratio;  // the screen's device pixels per pixel of the sizes above
    std::optional<double> refresh_ms;  // the screen's refresh period, where the system gives it
};

// Why the data file `trialfile` cannot take rows of items like `item` (the
// item list's further columns go into the rows too); nothing if it can.
std::optional<std::string> data_file_misfit(const std::string& trialfile, const Item* item);

// Writes what each presentation leaves, from its record alone: the response
// log's line (through the task state, which decides the mark and the score)
// and the per-trial data file's rows: one per response and per press apart,
// one per presentation that got none, failed or was cut off. A row that the
// data file does not take now waits, in order, for the next write; one that
// its header has no place for goes to a file beside it, from then on. Each
// method that writes throws LogCloseError if all is in but a file could not
// be closed; `notice` hears, for the operator, when a file stops taking rows
// and takes them again.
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

    // The row its end calls for, once PresentationRecord::fail, fail_draw or
    // end has said so: "failed" (with its reason), "interrupted" or "no
    // response"; nothing for one that ends otherwise.
    void write_outcome(const PresentationRecord& record);
    // A press of a choice button, taken as the record's response: has the
    // task state log and score it, then writes its row, also when the log
    // line failed (then with `correct` empty and the error in `reason`).
    // Returns the mark. Throws TaskError, recording nothing, for a choice
    // that cannot be scored (no item drawn yet), and ResponseNotLogged when
    // its line could never be in the log.
    char response(PresentationRecord& record, const Press& press);
    // A press that is no response, taken as such by the record: its row,
    // with its choice and its time; nothing logged or scored.
    void press_apart(PresentationRecord& record, const Press& press, PressApart kind);
    // A track has ended: its `track end` row, under the subject and list of
    // `start` (the presentation that ended it).
    void track_end(const PresentationStart& start, const TrackEnd& end);
    // The row of `record` for `event`, with `press` where it is a press's:
    // the item as it was drawn, who was shown it and when, its times.
    taskfiles::TrialRow row_of(const PresentationRecord& record, const char* event,
                               const TakenPress* press = nullptr) const;
    // The session is over: rows still waiting are tried once more, then left in a file of
    // their own beside the data file. What the operator must be told of
    // it, or nothing if none waited.
    std::optional<std::string> set_aside_waiting_rows(std::chrono::system_clock::time_point now);
    // The file beside the data file that holds the rows while they wait.
    const std::string& waiting_file() const { return rows_.waiting_file(); }

private:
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
};

}  // namespace tovrin::task
