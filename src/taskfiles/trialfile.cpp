#include "taskfiles/trialfile.hpp"

#include "taskfiles/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "taskfiles/csv.hpp"
#include "taskfiles/fileio.hpp"
#include "taskfiles/responselog.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

// Numbers go through std::to_chars: printf's family follows the C locale,
// which Qt sets from the environment, and a decimal comma would split cells.
template <typename Number, typename... Format>
std::string chars_of(Number value, Format... format)
{
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, format...);
    return std::string(text.data(), result.ptr);
}

template <typename Number>
std::string number(const std::optional<Number>& value)
{
    // An absent number gives an empty cell, which stays distinct from a 0.
    return value ? chars_of(*value) : std::string();
}

// Milliseconds to a tenth, which is finer than any of the clocks behind them.
std::string ms_cell(const std::optional<double>& value)
{
    // NaN and the infinities become empty cells, like an absent value. Others keep one decimal:
    // 123.456 is written as 123.5 and 80 as 80.0.
    if (!value || !std::isfinite(*value))
        return {};
    return chars_of(*value, std::chars_format::fixed, 1);
}

// To a thousandth: 59.94 Hz (16.683 ms) is told from 60 Hz (16.667 ms).
std::string refresh_cell(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value) || *value <= 0)
        return {};
    return chars_of(*value, std::chars_format::fixed, 3);
}

// dB to a hundredth, finer than any sound level meter reads; a masker's
// start to the microsecond, finer than a frame at any device's rate (5.2 µs
// at 192 kHz), so that the frame it began at can be found again.
std::string fixed_cell(const std::optional<double>& value, int decimals)
{
    if (!value || !std::isfinite(*value))
        return {};
    std::string text = chars_of(*value, std::chars_format::fixed, decimals);
    // -0.00 is 0.00: a value that rounds to nothing has no sign.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string time_cell(const std::optional<std::chrono::system_clock::time_point>& time)
{
    return time ? iso8601(*time, true) : std::string();
}

std::vector<std::string> names_of(const TrialCells& cells)
{
    std::vector<std::string> names;
    names.reserve(cells.size());
    for (const auto& cell : cells)
        names.push_back(cell.first);
    return names;
}

// How much of a file is read to find its header. A first record that does not end within these
// bytes is treated as no whole header.
constexpr std::size_t header_look = 64 * 1024;

// The column names of the file's first record, or nothing if the start of
// the file holds no whole, well-formed one.
std::optional<std::vector<std::string>> header_of(std::string_view start)
{
    start = detail::skip_bom(start);
    bool quoted = false;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 0; i < start.size(); ++i) {
        // A doubled quote inside a quoted name flips the state twice and so leaves it unchanged. A
        // line break between quotes belongs to the name and does not end the record.
        if (start[i] == '"')
            quoted = !quoted;
        else if (!quoted && (start[i] == '\n' || start[i] == '\r')) {
            end = i;
            break;
        }
    }
    // Without a line end the header may be cut short, and a row appended to it would run on in the
    // same line.
    if (end == std::string_view::npos)
        return std::nullopt;
    try {
        auto records = detail::parse_csv(start.substr(0, end), "header");
        if (records.size() != 1)
            return std::nullopt;
        return std::move(records.front().fields);
    } catch (const detail::CsvError&) {
        return std::nullopt;
    }
}

// Why rows written under `header` would lose cells of `row`: a cell with
// neither a column of its name nor other_columns to go into. Nothing if
// every cell has its place.
std::optional<std::string> misfit(const std::optional<std::vector<std::string>>& header, const TrialCells& cells)
{
    if (!header)
        return "its first line is not a whole header of comma-separated column names";
    const auto has = [&](std::string_view name) {
        return std::find(header->begin(), header->end(), name) != header->end();
    };
    if (header->size() == 1 && header->front().find(';') != std::string::npos)
        return "its columns are separated by \";\" (as a spreadsheet saves it where the decimal mark is a comma)";
    if (has("other_columns"))
        return std::nullopt;
    std::vector<std::string> missing;
    for (const auto& [name, value] : cells)
        if (!value.empty() && !has(name))
            missing.push_back(name);
    if (missing.empty())
        return std::nullopt;
    std::string names;
    for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
        names += (i == 0 ? "" : ", ") + missing[i];
    if (missing.size() > 5)
        names += " and " + std::to_string(missing.size() - 5) + " more";
    return "its header has no column " + names + " (nor other_columns), so those cells would be lost";
}

// The row with every cell filled: what any row of the run may hold. Cells
// already in other_columns stay as they are.
TrialCells full_cells(TrialCells cells)
{
    for (auto& [name, value] : cells)
        if (name != "other_columns")
            value = "x";
    return cells;
}

// The local offset from UTC at `local`, as "+08:00".
std::string utc_offset(const std::tm& local, std::time_t seconds)
{
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::tm local_copy = local;
    // Both must be read under the same rule. At 14:00 local and 12:00 UTC in summer, 0 on both
    // sides gives the full two hours; a local time still marked as summer time would be moved back
    // by one and give +01:00.
    utc.tm_isdst = 0;
    local_copy.tm_isdst = 0;
    // Both read back as if local: their difference is the offset.
    const auto difference = static_cast<long>(std::difftime(std::mktime(&local_copy),
                                                            std::mktime(&utc)));
    // The sign is taken from `difference` below, so the size is made positive first: -12600
    // seconds become 210 minutes and print as -03:30. The remainder keeps the hours below 24, so
    // the text fits its buffer.
    const int minutes = static_cast<int>((difference < 0 ? -difference : difference) / 60) % (24 * 60);
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", difference < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

}  // namespace

const std::vector<std::string>& trial_columns()
{
    // Later columns only ever go at the end: readers rely on the order.
    static const std::vector<std::string> columns{
        "session",   "subject",     "item_list",      "presentation",    "item",
        "sound",     "picture1",    "picture2",       "picture3",        "picture4",
        "answer",    "event",       "choice",         "chosen_picture",  "correct",
        "response_number", "pictures_shown", "rt_ms", "onset_ms",        "sound_ms",
        "pictures_ms", "underflows", "time",          "reason",
        "target_picture", "presentation_time", "seed", "version",
        "screen_width", "screen_height", "picture_width", "picture_height", "other_columns",
        "onset_doubt_ms", "settings", "stream_rate", "resampled", "sample_format",
        "device_pixel_ratio", "refresh_ms", "pictures_stamp", "snr_db", "speech_level_db",
        "masker_level_db", "level_unit", "masker", "masker_start_s", "ear", "clipped_samples", "calibration",
        "track", "track_trial", "step_db", "direction", "reversal", "saturated", "track_estimate_db",
        "track_estimator", "track_next_db", "track_sd_db", "track_target"};
    return columns;
}

TrialCells trial_cells(const TrialRow& row)
{
    const std::vector<std::string> values{
        iso8601(row.session, false), row.subject, row.item_list,
        chars_of(row.presentation), row.item, row.sound, row.pictures[0],
        row.pictures[1], row.pictures[2], row.pictures[3], row.answer, row.event,
        number(row.choice), row.chosen_picture, row.correct,
        number(row.response_number), row.pictures_shown, ms_cell(row.rt_ms),
        ms_cell(row.onset_ms), ms_cell(row.sound_ms),
        ms_cell(row.pictures_ms), number(row.underflows), time_cell(row.time), row.reason,
        row.target_picture, time_cell(row.presentation_time), number(row.seed), row.version,
        number(row.screen_width), number(row.screen_height), number(row.picture_width),
        number(row.picture_height), std::string(), ms_cell(row.onset_doubt_ms), row.settings,
        number(row.stream_rate), row.resampled, row.sample_format, number(row.device_pixel_ratio),
        refresh_cell(row.refresh_ms), row.pictures_stamp, fixed_cell(row.snr_db, 2),
        fixed_cell(row.speech_level_db, 2), fixed_cell(row.masker_level_db, 2), row.level_unit, row.masker,
        fixed_cell(row.masker_start_s, 6), row.ear, number(row.clipped_samples), row.calibration,
        row.track, number(row.track_trial), fixed_cell(row.step_db, 2), row.direction,
        row.reversal ? "Y" : "", row.saturated ? "Y" : "", fixed_cell(row.track_estimate_db, 2),
        row.track_estimator, fixed_cell(row.track_next_db, 2), fixed_cell(row.track_sd_db, 2), row.track_target};
    const std::vector<std::string>& fixed = trial_columns();
    TrialCells cells;
    std::set<std::string, std::less<>> taken(fixed.begin(), fixed.end());
    for (std::size_t i = 0; i < fixed.size(); ++i)
        cells.emplace_back(fixed[i], values[i]);
    for (const auto& [name, value] : row.list_columns)
        taken.insert(name);
    for (const auto& [name, value] : row.list_columns) {
        std::string own = name;
        const bool clashes = name.empty() ||
            std::find(fixed.begin(), fixed.end(), name) != fixed.end() ||
            std::count_if(row.list_columns.begin(), row.list_columns.end(),
                          [&](const auto& other) { return other.first == name; }) > 1;
        if (clashes) {
            do
                own = "list_" + own;
            while (taken.contains(own));
            taken.insert(own);
        }
        cells.emplace_back(std::move(own), value);
    }
    return cells;
}

std::string trial_header_line(const TrialRow& row)
{
    return csv_record(trial_header_names(row));
}

std::vector<std::string> trial_header_names(const TrialRow& row)
{
    // Goes through the same trial_cells as the values do, so names and values keep the same order,
    // renamed list columns included.
    return names_of(trial_cells(row));
}

std::string trial_row_line(const TrialRow& row)
{
    std::vector<std::string> fields;
    for (auto& cell : trial_cells(row))
        fields.push_back(std::move(cell.second));
    return csv_record(fields);
}

std::string trial_row_line(const TrialRow& row, const std::vector<std::string>& header)
{
    return trial_row_line(trial_cells(row), header);
}

std::string trial_row_line(const TrialCells& cells, const std::vector<std::string>& header)
{
    std::vector<std::string> fields(header.size());
    std::vector<bool> placed(cells.size(), false);
    for (std::size_t h = 0; h < header.size(); ++h) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (!placed[c] && cells[c].first == header[h]) {
                fields[h] = cells[c].second;
                placed[c] = true;
                break;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> others;
    for (std::size_t c = 0; c < cells.size(); ++c)
        if (!placed[c] && !cells[c].second.empty())
            others.push_back(cells[c]);
    const auto other = std::find(header.begin(), header.end(), "other_columns");
    if (!others.empty() && other != header.end()) {
        std::string& into = fields[static_cast<std::size_t>(other - header.begin())];
        const std::string more = json_object(others);
        // Cells that were in other_columns already stay, the others join them.
        if (into.size() > 2 && into.front() == '{' && into.back() == '}')
            into = into.substr(0, into.size() - 1) + "," + more.substr(1);
        else
            into = more;
    }
    return csv_record(fields);
}

std::string iso8601(std::chrono::system_clock::time_point time, bool with_milliseconds)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
    auto whole_seconds = since_epoch / 1000;
    auto millis = since_epoch % 1000;
    // Division rounds towards zero, so times before 1970 need a correction: -1 ms gives 0 seconds
    // and -1, which becomes -1 second and 999 ms.
    if (millis < 0) {
        millis += 1000;
        whole_seconds -= 1;
    }
    const auto seconds = static_cast<std::time_t>(whole_seconds);
    const std::tm local = detail::local_time(seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::string result = text;
    if (with_milliseconds) {
        char fraction[8];
        // Padded to three digits, so 7 ms is written as .007 and not as .7.
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
        result += fraction;
    }
    return result + utc_offset(local, seconds);
}

std::optional<std::string> trial_file_misfit(const std::string& path, const TrialRow& row)
{
    return trial_file_misfit(path, trial_cells(row));
}

std::optional<std::string> trial_file_misfit(const std::string& path, const TrialCells& cells)
{
    // Only a regular file has a header to judge (a device reads on forever),
    // and only its start is read: the data file grows with every session.
    const std::filesystem::path file = utf8_path(path);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) == 0 || error)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string start(header_look, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    if (start.empty())
        return std::nullopt;
    return misfit(header_of(start), full_cells(cells));
}

std::string trial_file_beside(const std::string& path, const TrialRow& row)
{
    return trial_file_beside(path, trial_cells(row));
}

std::string trial_file_beside(const std::string& path, const TrialCells& cells)
{
    for (int n = 2;; ++n) {
        const std::string name = trial_file_numbered(path, n);
        std::error_code error;
        if (!std::filesystem::exists(utf8_path(name), error) || !trial_file_misfit(name, cells))
            return name;
    }
}

std::string trial_file_numbered(const std::string& path, int n)
{
    const std::filesystem::path original = utf8_path(path);
    std::filesystem::path next = original;
    next.replace_filename(
        utf8_path(path_utf8(original.stem()) + "-" + std::to_string(n) + path_utf8(original.extension())));
    return path_utf8(next);
}

void write_trial(const std::string& path, const TrialRow& row)
{
    write_trial(path, trial_cells(row));
}

void write_trial(const std::string& path, const TrialCells& cells)
{
    // Header and first row go out together, so the file never holds a header
    // alone; whether the file is new is decided under its lock, so that two
    // running copies cannot both write a header. A header that has no place
    // for one of the row's cells takes nothing.
    std::optional<std::string> unfit;
    const detail::AppendResult result = detail::append_decided(
        utf8_path(path), header_look, [&](std::string_view start) {
            if (start.empty()) {
                const std::vector<std::string> names = names_of(cells);
                return csv_record(names) + trial_row_line(cells, names);
            }
            const auto header = header_of(start);
            unfit = misfit(header, cells);
            return unfit ? std::string() : trial_row_line(cells, *header);
        });
    if (unfit && result.problem.empty())
        throw TrialFileUnfit(path + ": cannot take this program's rows: " + *unfit);
    if (result.written && !result.problem.empty())
        throw LogCloseError(path + ": " + result.problem);
    if (!result.problem.empty())
        throw LogWriteError(path + ": " + result.problem);
}

namespace {

// Where the whole records of `content` end: after its last line ending
// outside quotes. What follows is a record cut short.
std::size_t whole_records_end(std::string_view content)
{
    bool quoted = false;
    std::size_t end = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '"')
            quoted = !quoted;
        else if (!quoted && content[i] == '\n')
            end = i + 1;
    }
    return end;
}

ReadBack<TrialCells> read_waiting_rows(std::string_view content)
{
    ReadBack<TrialCells> back;
    const std::size_t end = whole_records_end(content);
    back.cut = std::string(content.substr(end));
    std::vector<detail::CsvRecord> records;
    try {
        records = detail::parse_csv(content.substr(0, end), "waiting rows");
    } catch (const detail::CsvError& error) {
        back.problem = "line " + std::to_string(error.line()) + ": " + error.reason();
        return back;
    }
    if (records.empty())
        return back;
    const std::vector<std::string>& header = records.front().fields;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& fields = records[r].fields;
        if (fields.size() != header.size()) {
            back.problem = "line " + std::to_string(records[r].line) + " has " + std::to_string(fields.size()) +
                           " cells, its header " + std::to_string(header.size());
            back.entries.clear();
            return back;
        }
        TrialCells cells;
        for (std::size_t i = 0; i < header.size(); ++i)
            cells.emplace_back(header[i], fields[i]);
        back.entries.push_back(std::move(cells));
    }
    return back;
}

}  // namespace

WaitingForm<TrialCells> waiting_rows()
{
    WaitingForm<TrialCells> form;
    form.start = [](const TrialCells& first) { return csv_record(names_of(first)); };
    form.entry = [](const TrialCells& cells, const TrialCells& first) { return trial_row_line(cells, names_of(first)); };
    form.read = read_waiting_rows;
    return form;
}

}  // namespace tovrin::taskfiles
