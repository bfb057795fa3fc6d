#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taskfiles/trialfile.hpp"

namespace tovrin::report {

// A per-trial data file that cannot be reported on. what() names the file
// and, where there is one, the line.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of the per-trial data file as the report needs it. Cells that are
// empty, or whose column the file lacks, are empty strings and optionals.
struct Trial {
    std::size_t line = 0;  // where the row starts in the file
    std::string session;
    std::string subject;
    std::string item_list;
    std::optional<int> presentation;
    std::string item;
    std::string sound;
    std::array<std::string, 4> pictures;
    std::string answer;
    std::string event;  // "response", "no response", "failed" or one of taskfiles::presses_apart
    std::optional<int> choice;
    std::string chosen_picture;
    std::string correct;  // "Y" or "N"; empty where the log line could never be written
    std::optional<int> response_number;
    std::string pictures_shown;  // "Y" or "N"
    std::optional<double> rt_ms;
    std::optional<double> onset_ms;
    std::optional<double> sound_ms;
    std::optional<double> pictures_ms;
    std::optional<int> underflows;
    std::string reason;
    // How far the sound's times may be off: the device's clock jumped, or its
    // delay readings scattered.
    std::optional<double> onset_doubt_ms;
    // The lab's settings in force ("key=value;..."); empty without a settings file.
    std::string settings;
    // What the sound was made of: the SNR (none in quiet), the levels in
    // level_unit ("dB SPL" or "dBFS", dB re full-scale RMS), the masker and
    // the second of it where it began, the word's ear, the samples beyond
    // full scale, the calibration's transducer and date.
    std::optional<double> snr_db;
    std::optional<double> speech_level_db;
    std::optional<double> masker_level_db;
    std::string level_unit;
    std::string masker;
    std::optional<double> masker_start_s;
    std::string ear;
    std::optional<std::int64_t> clipped_samples;
    std::string calibration;
    // Its place on an adaptive track (see the data file's columns): a
    // presentation's track, trial and move; a `track end` row's estimate,
    // estimator, the level trial N+1 would have had, the SD of the levels
    // averaged and the rule's target (why there is no estimate: `reason`).
    std::string track;
    std::optional<int> track_trial;
    std::optional<double> step_db;
    std::string direction;
    bool reversal = false;
    bool saturated = false;
    std::optional<double> track_estimate_db;
    std::string track_estimator;
    std::optional<double> track_next_db;
    std::optional<double> track_sd_db;
    std::string track_target;
    bool is_track_end() const { return event == "track end"; }
    // The item list's own columns, as the row has them: the header's columns
    // that are not the data file's own, then those kept in other_columns.
    std::vector<std::pair<std::string, std::string>> list_columns;

    // The row's cell of the item list's column `name`, or nothing.
    const std::string* list_cell(std::string_view name) const
    {
        for (const auto& [column, value] : list_columns)
            if (column == name)
                return &value;
        return nullptr;
    }
    // The row's settings turned practice on (`practice=on`).
    bool practice_on() const;
    // A practice item as the session presented and scored it: practice was
    // on and the item list's `practice` column marks the item. Without the
    // setting the column marks nothing, and the end box scored the item.
    bool is_practice() const;

    bool is_response() const { return event == "response"; }
    // A press that was recorded but is no response (strict presses): never
    // scored, no reaction time, no times of the presentation.
    bool is_press_apart() const
    {
        return std::find(taskfiles::presses_apart.begin(), taskfiles::presses_apart.end(), event) !=
               taskfiles::presses_apart.end();
    }
    // The presses an analysis scores: the first press after this item's
    // pictures went up.
    bool is_first_seen() const
    {
        return is_response() && response_number == 1 && pictures_shown == "Y";
    }
    // A first response that is scored: one whose log line could never be
    // written has no `correct`, and the session left it out of its score.
    bool is_scored() const { return is_first_seen() && !correct.empty(); }
};

// The rows of a per-trial data file as the report takes them, read by the
// data file's own reader (taskfiles::read_trial_file: by column name, rows
// cut short left out and their lines added to `cut_short` where given).
// Throws ReportError naming `file` and the line for text that is not such a
// file, or a cell that does not read as its column's kind. Where `row_cells`
// is given, it gets each returned row's identity: equal for two copies of
// one row whatever the order of their files' columns.
std::vector<Trial> parse_trials(std::string_view content, const std::string& file,
                                std::vector<std::size_t>* cut_short = nullptr,
                                std::vector<std::string>* row_cells = nullptr);

}  // namespace tovrin::report
