#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::taskfiles {

// selkar_timing.csv: one row per run of the timing test in a task folder,
// appended, so that the folder keeps how its PC's sound was timed and when.
inline constexpr const char* timing_file_name = "selkar_timing.csv";

// The file's columns, in order.
const std::vector<std::string>& timing_columns();

// A row as the columns name its cells; a cell the file lacks reads empty.
using TimingRow = std::vector<std::pair<std::string, std::string>>;

// Appends `row` (its cells by column name; a name not among the columns is
// left out) to the file at `path`, with the header first where the file is
// new or empty. Returns the problem in words, or nothing on success.
std::optional<std::string> append_timing_row(const std::filesystem::path& path, const TimingRow& row);

// The last row of the file at `path`, its cells under the file's own header;
// nothing when the file does not exist or holds no row. Throws
// std::runtime_error naming the file for one that cannot be read or parsed.
std::optional<TimingRow> latest_timing_row(const std::filesystem::path& path);

// The cell of `column` in `row`, empty if it has none.
std::string cell_of(const TimingRow& row, const std::string& column);

}  // namespace tovrin::taskfiles
