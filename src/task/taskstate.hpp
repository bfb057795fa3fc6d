#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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
    // For tests: a fixed seed.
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

    void picksti();
    bool dropsti();
    // Returns the mark that was logged, 'Y' or 'N'.
    char scoreresp(int choice);
    // Throws TaskError, changing nothing, for an ID that subject_id_problem refuses.
    void setsubno(const std::string& id);

    // The current item's sound and picture k (1..4) as file names; throws
    // TaskError naming the item and the column if the cell holds no text.
    std::string sound_file() const;
    std::string picture_file(int k) const;

private:
    std::string respfile_;
    std::mt19937_64 random_;
};

// Why `id` (UTF-8) cannot be a subject ID, or nothing if it can: a line
// break or another control character would split or forge log lines.
std::optional<std::string> subject_id_problem(const std::string& id);

// Loads the item list named by settings.csvfile into state.to_show; on failure
// throws and leaves the pool as it was.
void readcsv(const TaskSettings& settings, TaskState& state);

}  // namespace tovrin::task
