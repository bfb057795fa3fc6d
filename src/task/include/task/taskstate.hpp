#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "task/presentationrecord.hpp"
#include "taskfiles/backlog.hpp"
#include "taskfiles/itemlist.hpp"

namespace tovrin::task {

using taskfiles::Cell;
using taskfiles::Item;

// The task settings: set to their start values at every start, never saved.
struct TaskSettings {
    std::string csvfile = "tovrin.csv";
    std::string dtypeq = "int16";
    long long fs = 22050;
    std::string respfile = "selkar.txt";
    std::string trialfile = "selkar_trials.csv";
    std::string wavpath = "picwav";
    std::string picdir = "./pic/";
};

// A draw or a response that cannot be made (empty pool, missing column,
// no item drawn yet, a file-name cell that holds no file name).
class TaskError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TaskState {
public:
    // Seeded once from the system's entropy source.
    explicit TaskState(std::string respfile = "selkar.txt");
    // With a given seed: the order of a run that recorded it, or a test's.
    TaskState(std::string respfile, std::uint64_t seed);

    std::vector<Item> to_show;
    std::optional<Item> current_card;
    Cell itemno;
    Cell wavfilename;
    Cell choose1, choose2, choose3, choose4;
    std::optional<Cell> ans;
    int showno = 0;
    int score = 0;
    std::string subno = "000";
    // The item list that was last read successfully (tovrin1.csv when it was
    // read in place of the one asked for); empty before the first.
    std::string loadedcsv;
    // Where the operator hears that the log stopped taking lines and took
    // them again (the console).
    taskfiles::Notice file_notice;
    // Practice items (`practice` cell 1) are drawn first, at random among
    // themselves, and their responses are neither scored nor logged: the
    // log has no field to tell them apart, so its readers would count them.
    // Off, they are items like any other.
    bool practice_first = false;

    void picksti();
    bool dropsti();
    // Takes the current item out of the pool for good, the last one too (an
    // item that failed is not presented again); whether the pool is empty
    // now. Throws TaskError before any draw.
    bool retire_current();
    // The current item is a practice item, and practice comes first.
    bool practicing() const;
    // The pool still holds a practice item to come first.
    bool practice_left() const;
    // The mark that `choice` earns against the current item, 'Y' or 'N';
    // throws TaskError before any draw or for a choice outside 1 to 4.
    char mark_of(int choice) const;
    // Logs the response and scores it; returns the mark. The response is
    // `subject`'s (by default the ID in force): a response line follows a
    // subject line with its own subject's ID, so that a reader of the log
    // credits it as the data file does; one is written first where the last
    // subject line of this run names another subject, or there is none yet
    // (a subject of an earlier run). A practice response is only marked:
    // nothing is logged or scored. A line that the log does not take now
    // waits, in order, and goes in at the next write (see log_waiting).
    // Throws LogWriteError (nothing logged or scored) for a line that could
    // never be written, and LogCloseError (scored) when a line is in the log
    // but closing it failed.
    char scoreresp(int choice);
    char scoreresp(int choice, const std::string& subject);
    // Throws TaskError, changing nothing, for an ID that subject_id_problem
    // refuses. Its subject line waits as a response line does.
    void setsubno(const std::string& id);

    // Lines wait for the log, and why it does not take them.
    bool log_waiting() const { return !log_.waiting().empty(); }
    const std::string& log_problem() const { return log_.problem(); }
    // The program ends: the lines still waiting are tried once more, then
    // left in a file of their own beside the log. What the operator must be
    // told of it, or nothing if none waited.
    std::optional<std::string> set_aside_waiting_lines(std::chrono::system_clock::time_point now);
    // At the start, before this session's first line: the lines that a
    // session which never ended (killed, crashed, a power cut) left waiting
    // beside the log go into it, in order, or wait before all others; the
    // operator hears of them through file_notice.
    void take_leftover_lines();
    // The file beside the log that holds the lines while they wait.
    const std::string& waiting_file() const { return log_.waiting_file(); }

    // The current item's sound and picture k (1..4) as file names; throws
    // TaskError naming the item and the column if the cell holds no text.
    std::string sound_file() const;
    std::string picture_file(int k) const;
    // The current item, as a presentation's record keeps it; throws TaskError
    // before any draw.
    DrawnItem drawn_item() const;

    // The seed of the random order, recorded so that it can be repeated.
    std::uint64_t seed() const { return seed_; }

    // The task from its start for a next subject: no current item, the
    // count and the score at 0, and the random order of `seed`. The pool,
    // the subject and the log are the caller's to set.
    void start_afresh(std::uint64_t seed);

private:
    taskfiles::Backlog<std::string>::Write append_to_log() const;

    std::string respfile_;
    taskfiles::Backlog<std::string> log_{respfile_, "line", taskfiles::waiting_lines()};
    std::uint64_t seed_;
    std::mt19937_64 random_;
    // The subject of this run's last subject line for the log (written or
    // waiting); none before the first, or when the last could never be.
    std::optional<std::string> logged_subject_;
};

// The largest seed: 53 bits, which every reader of the data file holds
// exactly, R's doubles included.
inline constexpr std::uint64_t largest_seed = (std::uint64_t{1} << 53) - 1;

// A seed from the system's entropy source, as a run draws its own.
std::uint64_t fresh_seed();

// Why `id` (UTF-8) cannot be a subject ID, or nothing if it can: a line
// break or another control character would split or forge log lines.
std::optional<std::string> subject_id_problem(const std::string& id);

// Loads the item list named by settings.csvfile into state.to_show and
// returns the name of the file read, which is also kept in state.loadedcsv;
// on failure throws and leaves the pool and loadedcsv as they were.
std::string readcsv(const TaskSettings& settings, TaskState& state);

// A next subject without a restart: the pool afresh from the item list in
// force (settings.csvfile), the task from its start (start_afresh, with
// `seed`), then `id` set with its subject line. Throws, changing nothing,
// for an ID that subject_id_problem refuses or a list that cannot be loaded.
void next_subject(const TaskSettings& settings, TaskState& state, const std::string& id, std::uint64_t seed);

}  // namespace tovrin::task
