/*
 * Stores timing results as CSV records, one per row, and reads the newest back. Appending puts a
 * row's named cells into the fixed column order, while reading takes the names from the file's own
 * header, so a file with other columns can still be read.
 */
#include "taskfiles/timingfile.hpp"

#include <cerrno>
#include <stdexcept>

#include "support/utf8_path.hpp"
#include "taskfiles/csv.hpp"
#include "taskfiles/fileio.hpp"

namespace tovrin::taskfiles {

const std::vector<std::string>& timing_columns()
{
    // Appending never compares this order with an existing file's header, so a column inserted
    // midway would shift later cells under the wrong names there.
    static const std::vector<std::string> columns{
        "time",           "output_device",     "input_device",  "mode",         "rate",
        "buffer_frames",  "output_latency_ms", "input_latency_ms", "round_trip_ms", "clicks",
        "heard",          "flagged",           "underruns",     "mean_ms",      "sd_ms",
        "p99_ms",         "max_ms",            "unreported_ms", "report_sd_ms", "verdict",
        "version"};
    return columns;
}

// The first match wins; an absent column gives an empty cell, just as an empty value does.
std::string cell_of(const TimingRow& row, const std::string& column)
{
    for (const auto& [name, value] : row)
        if (name == column)
            return value;
    return {};
}

std::optional<std::string> append_timing_row(const std::filesystem::path& path, const TimingRow& row)
{
    std::vector<std::string> cells;
    for (const std::string& column : timing_columns())
        cells.push_back(cell_of(row, column));
    const std::string record = csv_record(cells);
    // Header and row are returned as one string, so a new file gets both in a single append.
    const detail::AppendResult result = detail::append_decided(path, 1, [&](std::string_view start) {
        return start.empty() ? csv_record(timing_columns()) + record : record;
    });
    if (!result.written)
        return result.problem;
    return std::nullopt;
}

std::optional<TimingRow> latest_timing_row(const std::filesystem::path& path)
{
    const ReadResult read = read_whole_file(path);
    const std::string name = tovrin::path_utf8(path);
    // A file that does not exist yet means no result, whereas other read errors throw.
    if (read.error == ENOENT)
        return std::nullopt;
    if (read.error != 0)
        throw std::runtime_error(name + ": cannot be read: " + system_reason(read.error));
    const std::vector<detail::CsvRecord> records = detail::parse_csv(detail::skip_bom(read.content), name);
    if (records.size() < 2)
        return std::nullopt;
    const std::vector<std::string>& header = records.front().fields;
    const std::vector<std::string>& last = records.back().fields;
    TimingRow row;
    // A short last record is padded: with 21 names and 20 fields, the last cell is empty. Surplus
    // fields are dropped.
    for (std::size_t i = 0; i < header.size(); ++i)
        row.emplace_back(header[i], i < last.size() ? last[i] : std::string());
    return row;
}

}  // namespace tovrin::taskfiles
