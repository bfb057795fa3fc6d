#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::taskfiles {

// One row of the per-trial data file: what the subject saw, heard and
// pressed in one presentation. Empty optionals and strings are empty cells.
struct TrialRow {
    std::chrono::system_clock::time_point session;  // start of this run
    std::string subject;
    std::string item_list;
    int presentation = 0;
    std::string item;
    std::string sound;
    std::array<std::string, 4> pictures;
    std::string answer;
    std::string event;  // "response", "no response" or "failed"
    std::optional<int> choice;
    std::string chosen_picture;
    std::string correct;  // "Y" or "N", as the response log has it
    std::optional<int> response_number;
    std::string pictures_shown;  // "Y" or "N"
    std::optional<double> rt_ms;
    std::optional<double> onset_ms;
    std::optional<double> sound_ms;
    std::optional<double> pictures_ms;
    std::optional<int> underflows;
    std::optional<std::chrono::system_clock::time_point> time;  // of the press
    std::string reason;  // why a presentation failed
};

// The column names, in the file's order.
const std::vector<std::string>& trial_columns();

// RFC 4180 lines, each ending in CR LF; the header when the file is new.
std::string trial_header_line();
std::string trial_row_line(const TrialRow& row);

// Local time in ISO 8601 with the offset from UTC, e.g.
// 2026-12-15T19:20:03+08:00, optionally with milliseconds.
std::string iso8601(std::chrono::system_clock::time_point time, bool with_milliseconds);

// Appends one whole row to `path` (UTF-8 name), with the header first when
// the file does not exist yet or is empty; opened, appended and closed at
// once. Throws LogWriteError naming the file when nothing could be written.
void write_trial(const std::string& path, const TrialRow& row);

}  // namespace tovrin::taskfiles
