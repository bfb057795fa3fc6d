#include "report/trials.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <array>

#include "taskfiles/csv.hpp"
#include "taskfiles/itemlist.hpp"
#include "taskfiles/trialfile.hpp"
#include "support/text.hpp"

namespace tovrin::report {
namespace {

using taskfiles::detail::CsvRecord;

std::string where(const std::string& file, std::size_t line)
{
    return file + ": line " + std::to_string(line) + ": ";
}


// The columns this reader knows; the header says where each is.
enum Column {
    session, subject, item_list, presentation, item, sound, picture1, picture2, picture3, picture4,
    answer, event, choice, chosen_picture, correct, response_number, pictures_shown, rt_ms, onset_ms,
    sound_ms, pictures_ms, underflows, reason, other_columns, onset_doubt_ms, settings, column_count
};
constexpr const char* column_names[column_count] = {
    "session", "subject", "item_list", "presentation", "item", "sound", "picture1", "picture2",
    "picture3", "picture4", "answer", "event", "choice", "chosen_picture", "correct",
    "response_number", "pictures_shown", "rt_ms", "onset_ms", "sound_ms", "pictures_ms",
    "underflows", "reason", "other_columns", "onset_doubt_ms", "settings"};

// Where each known column sits in the current header; -1 where it lacks one.
class Columns {
public:
    explicit Columns(const std::vector<std::string>& header)
    {
        index_.fill(-1);
        for (std::size_t i = 0; i < header.size(); ++i)
            for (int c = 0; c < column_count; ++c)
                if (trimmed(header[i]) == column_names[c] && index_[static_cast<std::size_t>(c)] < 0)
                    index_[static_cast<std::size_t>(c)] = static_cast<int>(i);
        // Whatever the program itself does not write came from the item list.
        const std::vector<std::string>& own = taskfiles::trial_columns();
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string_view name = trimmed(header[i]);
            if (!name.empty() && std::find(own.begin(), own.end(), name) == own.end())
                list_.emplace_back(std::string(name), i);
        }
    }

    // The item list's columns and where they sit.
    const std::vector<std::pair<std::string, std::size_t>>& list_columns() const { return list_; }

    bool has(Column column) const { return index_[static_cast<std::size_t>(column)] >= 0; }

    std::string_view cell(const CsvRecord& record, Column column) const
    {
        const int at = index_[static_cast<std::size_t>(column)];
        if (at < 0 || static_cast<std::size_t>(at) >= record.fields.size())
            return {};
        return trimmed(record.fields[static_cast<std::size_t>(at)]);
    }

private:
    std::array<int, column_count> index_{};
    std::vector<std::pair<std::string, std::size_t>> list_;
};

class RowReader {
public:
    RowReader(const Columns& columns, const CsvRecord& record, const std::string& file)
        : columns_(columns), record_(record), file_(file)
    {
    }

    std::string text(Column column) const { return std::string(columns_.cell(record_, column)); }

    std::vector<std::pair<std::string, std::string>> list_cells() const
    {
        std::vector<std::pair<std::string, std::string>> cells;
        for (const auto& [name, at] : columns_.list_columns())
            if (at < record_.fields.size())
                cells.emplace_back(name, std::string(trimmed(record_.fields[at])));
        return cells;
    }

    std::optional<int> whole(Column column) const
    {
        const std::string_view cell = columns_.cell(record_, column);
        if (cell.empty())
            return std::nullopt;
        int value = 0;
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        if (error != std::errc() || end != cell.data() + cell.size())
            throw bad(column, cell, "a whole number");
        return value;
    }

    std::optional<double> milliseconds(Column column) const
    {
        const std::string_view cell = columns_.cell(record_, column);
        if (cell.empty())
            return std::nullopt;
        double value = 0;
        const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value,
                                                  std::chars_format::fixed);
        if (error != std::errc() || end != cell.data() + cell.size() || !std::isfinite(value))
            throw bad(column, cell, "a number of milliseconds");
        return value;
    }

private:
    ReportError bad(Column column, std::string_view cell, const char* expected) const
    {
        return ReportError(where(file_, record_.line) + "column `" + column_names[column] + "` holds `" +
                           std::string(cell) + "`, which is not " + expected);
    }

    const Columns& columns_;
    const CsvRecord& record_;
    const std::string& file_;
};

// Whether a row starts as every row that a session writes: with the
// session's start, "2026-01-01T10:00:00+00:00".
bool starts_as_a_row(const Columns& columns, const CsvRecord& record)
{
    const std::string_view start = columns.cell(record, session);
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

// A flat JSON object of strings, as other_columns holds the cells that a
// file's header has no column for; nothing where the text is not one.
std::optional<std::vector<std::pair<std::string, std::string>>> json_strings(std::string_view text)
{
    std::size_t at = 0;
    const auto blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    };
    const auto string = [&]() -> std::optional<std::string> {
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        std::string value;
        for (++at; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '"') {
                ++at;
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at >= text.size())
                return std::nullopt;
            switch (text[at]) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case '/': value += '/'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (at + 4 >= text.size())
                    return std::nullopt;
                const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + at + 5, code, 16);
                if (error != std::errc() || end != text.data() + at + 5)
                    return std::nullopt;
                at += 4;
                // The writer escapes control characters only; others as UTF-8.
                if (code < 0x80) {
                    value += static_cast<char>(code);
                } else if (code < 0x800) {
                    value += static_cast<char>(0xC0 | (code >> 6));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    value += static_cast<char>(0xE0 | (code >> 12));
                    value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    };
    std::vector<std::pair<std::string, std::string>> cells;
    blanks();
    if (at >= text.size() || text[at++] != '{')
        return std::nullopt;
    blanks();
    if (at < text.size() && text[at] == '}')
        return cells;
    while (true) {
        blanks();
        auto name = string();
        blanks();
        if (!name || at >= text.size() || text[at++] != ':')
            return std::nullopt;
        blanks();
        auto value = string();
        if (!value)
            return std::nullopt;
        cells.emplace_back(std::move(*name), std::move(*value));
        blanks();
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        if (at < text.size() && text[at] == '}')
            return cells;
        return std::nullopt;
    }
}

bool is_header(const CsvRecord& record)
{
    return !record.fields.empty() && trimmed(record.fields[0]) == "session";
}

Trial read_row(const RowReader& row, std::size_t line, const std::string& file)
{
    Trial trial;
    trial.line = line;
    trial.session = row.text(session);
    trial.subject = row.text(subject);
    trial.item_list = row.text(item_list);
    trial.presentation = row.whole(presentation);
    trial.item = row.text(item);
    trial.sound = row.text(sound);
    for (std::size_t k = 0; k < 4; ++k)
        trial.pictures[k] = row.text(static_cast<Column>(picture1 + static_cast<int>(k)));
    trial.answer = row.text(answer);
    trial.event = row.text(event);
    if (trial.event != "response" && trial.event != "no response" && trial.event != "failed" &&
        trial.event != "interrupted" && !trial.is_press_apart())
        throw ReportError(where(file, line) + "column `event` holds `" + trial.event +
                          "`, which is not `response`, `no response`, `failed` or `interrupted`");
    trial.choice = row.whole(choice);
    trial.chosen_picture = row.text(chosen_picture);
    trial.correct = row.text(correct);
    trial.response_number = row.whole(response_number);
    trial.pictures_shown = row.text(pictures_shown);
    trial.rt_ms = row.milliseconds(rt_ms);
    trial.onset_ms = row.milliseconds(onset_ms);
    trial.sound_ms = row.milliseconds(sound_ms);
    trial.pictures_ms = row.milliseconds(pictures_ms);
    trial.underflows = row.whole(underflows);
    trial.reason = row.text(reason);
    trial.onset_doubt_ms = row.milliseconds(onset_doubt_ms);
    trial.settings = row.text(settings);
    trial.list_columns = row.list_cells();
    // other_columns: what a file begun before onset_doubt_ms and settings
    // existed keeps of them, and a later run's item list columns that the
    // header had no place for.
    if (const std::string others = row.text(other_columns); !others.empty())
        if (auto cells = json_strings(others))
            for (auto& [name, value] : *cells) {
                if (name == column_names[onset_doubt_ms]) {
                    double doubt = 0;
                    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), doubt,
                                                              std::chars_format::fixed);
                    if (!trial.onset_doubt_ms && !value.empty() && error == std::errc() &&
                        end == value.data() + value.size() && std::isfinite(doubt))
                        trial.onset_doubt_ms = doubt;
                    continue;
                }
                if (name == column_names[settings]) {
                    if (trial.settings.empty())
                        trial.settings = std::move(value);
                    continue;
                }
                const auto& own = taskfiles::trial_columns();
                if (std::find(own.begin(), own.end(), name) == own.end() && !trial.list_cell(name))
                    trial.list_columns.emplace_back(std::move(name), std::move(value));
            }
    return trial;
}

// The row's cells that are not empty under their column names, in name
// order, each with its length, so that no text of a cell can pass for a
// boundary: two copies of one row give the same text whatever the order of
// their files' columns.
std::string cells_by_name(const std::vector<std::string>& header, const CsvRecord& record)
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

}  // namespace

std::optional<std::string> spreadsheet_save(std::string_view content)
{
    if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF"))
        return "the text is UTF-16, not UTF-8 (as a spreadsheet saves \"Unicode Text\")";
    content = taskfiles::detail::skip_bom(content);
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

bool Trial::practice_on() const
{
    // Each key comes once, its value in one spelling.
    std::string_view rest = settings;
    while (true) {
        const std::size_t end = rest.find(';');
        if (rest.substr(0, end) == "practice=on")
            return true;
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

bool Trial::is_practice() const
{
    if (!practice_on())
        return false;
    const std::string* cell = list_cell(taskfiles::practice_column);
    return cell != nullptr && taskfiles::marks_practice(*cell);
}

std::vector<Trial> parse_trials(std::string_view content, const std::string& file,
                                std::vector<std::size_t>* cut_short, std::vector<std::string>* row_cells)
{
    // Before the UTF-8 and CSV checks, whose reasons would hide what happened.
    if (const auto saved = spreadsheet_save(content))
        throw ReportError(where(file, 1) + *saved);
    content = taskfiles::detail::skip_bom(content);
    if (const std::size_t line = taskfiles::detail::first_invalid_utf8_line(content))
        throw ReportError(where(file, line) + "the text is not UTF-8");
    std::vector<CsvRecord> records;
    try {
        records = taskfiles::detail::parse_csv(content, file);
    } catch (const taskfiles::detail::CsvError& error) {
        throw ReportError(error.what());
    }
    std::vector<Trial> trials;
    if (records.empty())
        return trials;
    if (!is_header(records.front()))
        throw ReportError(where(file, records.front().line) +
                          "the first row is not a header starting with `session`: "
                          "not a per-trial data file");
    std::optional<Columns> columns;
    const std::vector<std::string>* header = nullptr;
    std::size_t header_fields = 0;
    trials.reserve(records.size());
    for (const CsvRecord& record : records) {
        if (is_header(record)) {
            columns.emplace(record.fields);
            header = &record.fields;
            header_fields = record.fields.size();
            if (!columns->has(event))
                throw ReportError(where(file, record.line) +
                                  "the header has no column `event`: not a per-trial data file");
            continue;
        }
        // A row that a session's end cut short: it starts as a row does but
        // has fewer cells than its header, since every row is written whole
        // under the file's own header. Its last cell may still read (a number
        // cut after its first digits), so it is left out whatever it holds.
        if (record.fields.size() < header_fields && starts_as_a_row(*columns, record)) {
            if (cut_short == nullptr)
                throw ReportError(where(file, record.line) + "the row is cut short: " +
                                  std::to_string(record.fields.size()) + " of the header's " +
                                  std::to_string(header_fields) + " cells");
            cut_short->push_back(record.line);
            continue;
        }
        trials.push_back(read_row(RowReader(*columns, record, file), record.line, file));
        if (row_cells != nullptr)
            row_cells->push_back(cells_by_name(*header, record));
    }
    return trials;
}

}  // namespace tovrin::report
