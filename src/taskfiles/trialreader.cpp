#include "taskfiles/trialfile.hpp"

#include <algorithm>
#include <optional>

#include "support/text.hpp"
#include "taskfiles/csv.hpp"
#include "taskfiles/json.hpp"

namespace tovrin::taskfiles {
namespace {

using detail::CsvRecord;

std::string where(const std::string& file, std::size_t line)
{
    return file + ": line " + std::to_string(line) + ": ";
}

bool is_header(const CsvRecord& record)
{
    return !record.fields.empty() && trimmed(record.fields[0]) == "session";
}

// Whether a row starts as every row that a session writes: with the
// session's start, "2026-01-01T10:00:00+00:00".
bool starts_as_a_row(std::string_view start)
{
    if (start.size() < 19)
        return false;
    for (std::size_t i = 0; i < 19; ++i) {
        const char c = start[i];
        const bool digit = c >= '0' && c <= '9';
        if (i == 4 || i == 7 ? c != '-' : i == 10 ? c != 'T' : i == 13 || i == 16 ? c != ':' : !digit)
            return false;
    }
    return true;
}

// The row's cells that are not empty under their column names, in name
// order, each with its length, so that no text of a cell can pass for a
// boundary.
std::string identity_of(const std::vector<std::string>& header, const CsvRecord& record)
{
    // Fields past the header's last column go by their place.
    std::vector<std::string> places;
    for (std::size_t i = header.size(); i < record.fields.size(); ++i)
        places.push_back("#" + std::to_string(i + 1));
    std::vector<std::pair<std::string_view, std::string_view>> cells;
    for (std::size_t i = 0; i < record.fields.size(); ++i)
        if (const std::string_view value = trimmed(record.fields[i]); !value.empty())
            cells.emplace_back(i < header.size() ? trimmed(header[i]) : std::string_view(places[i - header.size()]),
                               value);
    std::sort(cells.begin(), cells.end());
    std::string text;
    for (const auto& [name, value] : cells) {
        text += std::to_string(name.size()) + ':';
        text += name;
        text += std::to_string(value.size()) + ':';
        text += value;
    }
    return text;
}

ReadTrialRow read_row(const std::vector<std::string>& header, const CsvRecord& record)
{
    ReadTrialRow row;
    row.line = record.line;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string_view name = trimmed(header[i]);
        const bool seen = std::any_of(row.cells.begin(), row.cells.end(),
                                      [&](const auto& cell) { return cell.first == name; });
        if (name.empty() || name == "other_columns" || seen)
            continue;
        row.cells.emplace_back(std::string(name),
                               i < record.fields.size() ? std::string(trimmed(record.fields[i])) : std::string());
    }
    const auto others = std::find_if(header.begin(), header.end(),
                                     [](const std::string& name) { return trimmed(name) == "other_columns"; });
    if (others != header.end()) {
        const auto at = static_cast<std::size_t>(others - header.begin());
        if (at < record.fields.size())
            if (auto cells = parse_json_object(trimmed(record.fields[at])))
                for (auto& [name, value] : *cells) {
                    const auto own = std::find_if(row.cells.begin(), row.cells.end(),
                                                  [&](const auto& cell) { return cell.first == name; });
                    if (own == row.cells.end())
                        row.cells.emplace_back(std::move(name), std::move(value));
                    else if (own->second.empty())
                        own->second = std::move(value);
                }
    }
    row.identity = identity_of(header, record);
    return row;
}

}  // namespace

std::string_view ReadTrialRow::cell(std::string_view name) const
{
    for (const auto& [column, value] : cells)
        if (column == name)
            return value;
    return {};
}

std::optional<std::string> spreadsheet_save(std::string_view content)
{
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF"))
        return "the text is UTF-16, not UTF-8 (as a spreadsheet saves \"Unicode Text\")";
    content = detail::skip_bom(content);
    // The header's first cell, quoted or not, and what follows it.
    for (const std::string_view start : {"session", "\"session\""}) {
        if (!content.starts_with(start) || content.size() == start.size())
            continue;
        const char after = content[start.size()];
        if (after == ';')
            return "its cells are separated by \";\", not \",\" (as Excel and LibreOffice save CSV where the "
                   "decimal mark is a comma)";
        if (after == '\t')
            return "its cells are separated by tabs, not \",\" (as a spreadsheet saves text)";
    }
    return std::nullopt;
}

std::vector<ReadTrialRow> read_trial_file(std::string_view content, const std::string& file,
                                          std::vector<std::size_t>* cut_short)
{
    // Before the UTF-8 and CSV checks, whose reasons would hide what happened.
    if (const auto saved = spreadsheet_save(content))
        throw TrialFileError(where(file, 1) + *saved);
    content = detail::skip_bom(content);
    if (const std::size_t line = detail::first_invalid_utf8_line(content))
        throw TrialFileError(where(file, line) + "the text is not UTF-8");
    std::vector<CsvRecord> records;
    try {
        records = detail::parse_csv(content, file);
    } catch (const detail::CsvError& error) {
        throw TrialFileError(error.what());
    }
    std::vector<ReadTrialRow> rows;
    if (records.empty())
        return rows;
    if (!is_header(records.front()))
        throw TrialFileError(where(file, records.front().line) +
                             "the first row is not a header starting with `session`: not a per-trial data file");
    const std::vector<std::string>* header = nullptr;
    rows.reserve(records.size());
    for (const CsvRecord& record : records) {
        if (is_header(record)) {
            header = &record.fields;
            if (std::none_of(header->begin(), header->end(),
                             [](const std::string& name) { return trimmed(name) == "event"; }))
                throw TrialFileError(where(file, record.line) +
                                     "the header has no column `event`: not a per-trial data file");
            continue;
        }
        // A row that a session's end cut short: it starts as a row does but
        // has fewer cells than its header, since every row is written whole
        // under the file's own header. Its last cell may still read (a number
        // cut after its first digits), so it is left out whatever it holds.
        if (record.fields.size() < header->size() && starts_as_a_row(trimmed(record.fields.front()))) {
            if (cut_short == nullptr)
                throw TrialFileError(where(file, record.line) + "the row is cut short: " +
                                     std::to_string(record.fields.size()) + " of the header's " +
                                     std::to_string(header->size()) + " cells");
            cut_short->push_back(record.line);
            continue;
        }
        rows.push_back(read_row(*header, record));
    }
    return rows;
}

}  // namespace tovrin::taskfiles
