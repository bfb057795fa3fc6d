/*
 * Judges a loaded item list and picks out the media files it names. ListChecker walks the header
 * first, then the rows, then the item number column as a whole, and gathers findings tied to an
 * item's index and line. The media uses are collected separately, but through the same cell
 * helpers, so a cell skipped there is one the checker reports. For a list that could not be loaded
 * at all, the raw bytes are examined instead for likely causes.
 */
#include "itemlist_check.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

#include "codepages.hpp"
#include "support/edit_distance.hpp"

namespace tovrin::check {
namespace {

using taskfiles::Cell;
using taskfiles::ColumnType;
using taskfiles::Item;

using taskfiles::file_columns;
using taskfiles::task_columns;

// Only ASCII letters are lowered and only spaces and tabs trimmed, so the bytes of UTF-8
// characters pass through unchanged: " WavFile" becomes "wavfile".
std::string lowered_and_trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool has_column(const LoadedList& list, std::string_view name)
{
    return std::find(list.header.begin(), list.header.end(), name) != list.header.end();
}

// Null means the list has no such column, which callers keep apart from a cell that is there but
// empty. The pointer is into `item` and lives no longer than it.
const Cell* cell_of(const Item& item, std::string_view column)
{
    const auto found = item.find(column);
    return found == item.end() ? nullptr : &found->second;
}

bool all_empty(const Item& item)
{
    return std::all_of(item.begin(), item.end(), [](const auto& entry) { return entry.second.empty; });
}

// The type counts as well as the content: a non-empty cell read as a number is no file name.
bool holds_file_name(const Cell& cell)
{
    return !cell.empty && cell.type == ColumnType::text;
}

// A cell written as a whole number, such as 7 or 007, whatever its column's type.
bool written_whole(const Cell& cell)
{
    // The first test turns away "7.0" and "1e3" for their '.' and 'e'; the second turns away a
    // lone "-" or blanks, which have no digit.
    return !cell.empty && cell.raw.find_first_not_of("+-0123456789 ") == std::string::npos &&
           cell.raw.find_first_of("0123456789") != std::string::npos;
}

constexpr const char* semicolon_hint =
    "the fields are separated by semicolons, as spreadsheets save CSV where the decimal mark is a comma; "
    "save the list with commas between the fields (LibreOffice: field delimiter \",\"; Excel: \"CSV UTF-8 "
    "(Comma delimited)\" under a locale whose list separator is a comma)";

// Every byte of 0x80 or more pairs up as a lead byte 0x81-0xFE and a trail
// byte 0x40-0xFE (not 0x7F), as in both GBK and Big5, at least once.
bool looks_like_gbk_or_big5(std::string_view content)
{
    // Stays false for pure ASCII, which gives no evidence either way. A true result is only a
    // likelihood: the UTF-8 bytes C3 A9 pair up as well, so it means something only for text
    // already known to be unreadable.
    bool paired = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto lead = static_cast<unsigned char>(content[i]);
        if (lead < 0x80)
            continue;
        if (lead == 0x80 || lead == 0xFF || i + 1 == content.size())
            return false;
        // Stepping past the trail byte here keeps it from being taken for the next lead: in C4 E3
        // 41, E3 belongs to C4 and 41 is then plain ASCII.
        const auto trail = static_cast<unsigned char>(content[++i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return false;
        paired = true;
    }
    return paired;
}

class ListChecker {
public:
    // Keeps a reference, so the list must outlive the checker.
    explicit ListChecker(const LoadedList& list) : list_(list) {}

    std::vector<Finding> run()
    {
        check_columns();
        check_row_label();
        // Blank rows at the end are set apart before the row checks, so that they give one finding
        // together rather than one each.
        const std::size_t trailing = first_trailing_empty_row();
        for (std::size_t i = 0; i < trailing; ++i)
            check_row(i);
        check_trailing_empty_rows(trailing);
        check_decimal_itemno();
        check_duplicate_itemno();
        // Moves the findings out, so a checker is good for one run.
        return std::move(findings_);
    }

private:
    void add(std::size_t item, Severity severity, std::string text)
    {
        // Group 0 is kept for the task as a whole, hence the plus one. `item` must be a valid
        // index, as `lines` runs parallel to `items`.
        findings_.push_back({item + 1, list_.file, list_.lines[item], severity, std::move(text)});
    }

    void check_columns()
    {
        // A header not split at its semicolons would seem to lack the task columns, so the cause
        // is reported once in place of each missing name.
        if (separated_by_semicolons()) {
            findings_.push_back({0, list_.file, list_.header_line, Severity::error, semicolon_hint});
            return;
        }
        // Names that are task columns already are no candidates. Otherwise, with `choice2`
        // missing, the correct `choice1` would be suggested for it, being one edit away.
        std::vector<std::string> candidates;
        for (const std::string& name : list_.header)
            if (!taskfiles::is_task_column(name))
                candidates.push_back(name);
        for (const std::string_view column : task_columns) {
            if (has_column(list_, column))
                continue;
            std::string text = "no column `" + std::string(column) + "`";
            if (const auto near = nearest_name(std::string(column), candidates))
                text += "; did you mean `" + *near + "`?";
            findings_.push_back({0, list_.file, list_.header_line, Severity::error, text});
        }
    }

    bool separated_by_semicolons() const
    {
        // An `itemno` column shows that the header was split properly, and a semicolon in some
        // other name then means nothing.
        return !has_column(list_, "itemno") &&
               std::any_of(list_.header.begin(), list_.header.end(),
                           [](const std::string& name) { return name.find(';') != std::string::npos; });
    }

    void check_row_label()
    {
        // The finding is placed on item 0, so there must be one. Example: 7 header names against 8
        // fields in the first row gives the warning; 7 or 9 fields do not.
        if (separated_by_semicolons() || list_.items.empty() || list_.first_row_fields != list_.header.size() + 1)
            return;
        add(0, Severity::warning,
            "one field more than the header (" + std::to_string(list_.first_row_fields) + " against " +
                std::to_string(list_.header.size()) +
                "): the first field of every row is taken as a row label and every column shifts by one");
    }

    // Spreadsheets keep rows that once held something as rows of commas.
    std::size_t first_trailing_empty_row() const
    {
        // Counts back from the end: with 10 items of which the last two are blank it returns 8,
        // with no blank row at the end 10, and with nothing but blank rows 0.
        std::size_t first = list_.items.size();
        while (first > 0 && all_empty(list_.items[first - 1]))
            --first;
        return first;
    }

    void check_row(std::size_t i)
    {
        const Item& item = list_.items[i];
        // Only blank rows with a filled row somewhere below them get here. Returning early spares
        // the reader a finding for each empty cell.
        if (all_empty(item)) {
            add(i, Severity::error,
                "every cell is empty, yet the row becomes an item: it names no sound or pictures, so every "
                "draw of it fails, and a task left with it cannot end; delete the row");
            return;
        }
        // A null cell is passed over because the missing column has been reported once for the
        // header.
        for (const std::string_view column : file_columns)
            if (const Cell* cell = cell_of(item, column); cell != nullptr && !holds_file_name(*cell))
                add(i, Severity::error, no_file_name(column, *cell));
        check_answer(i);
        check_same_picture_twice(i);
        check_itemno_text(i);
    }

    void check_trailing_empty_rows(std::size_t first)
    {
        // With 10 items and `first` at 8, this is 2, and the text names the lines of items 8 and
        // 9. The single finding sits with the first of them.
        const std::size_t count = list_.items.size() - first;
        if (count == 0)
            return;
        const std::string rows = count == 1 ? "the last row is"
                                            : "the last " + std::to_string(count) + " rows (lines " +
                                                  std::to_string(list_.lines[first]) + "–" +
                                                  std::to_string(list_.lines.back()) + ") are";
        add(first, Severity::error,
            rows + " empty in every cell, as spreadsheets leave rows that once held something; each becomes "
                   "an item that names no sound or pictures, so every draw of one fails, and a task left with "
                   "one cannot end; delete " + (count == 1 ? "it" : "them"));
    }

    void check_same_picture_twice(std::size_t i)
    {
        // Maps each file name to the first choice that shows it, and `reported` limits the
        // warnings to one a name: the same file in choices 1, 2 and 4 is reported for 1 and 2
        // only. Names are compared as written, so a difference in case makes them different.
        std::map<std::string, int> first_choice;
        std::set<std::string> reported;
        for (int k = 1; k <= 4; ++k) {
            const Cell* cell = cell_of(list_.items[i], "choice" + std::to_string(k));
            if (cell == nullptr || !holds_file_name(*cell))
                continue;
            const auto [found, fresh] = first_choice.try_emplace(cell->raw, k);
            if (!fresh && reported.insert(cell->raw).second)
                add(i, Severity::warning,
                    "`choice" + std::to_string(found->second) + "` and `choice" + std::to_string(k) +
                        "` both show " + cell->raw + ": the subject sees the same picture twice");
        }
    }

    // The item number goes into the response log's line as it is.
    void check_itemno_text(std::size_t i)
    {
        const Cell* itemno = cell_of(list_.items[i], "itemno");
        if (itemno == nullptr || itemno->empty)
            return;
        // Examined in the form that is logged, which need not be the text typed in the cell.
        const std::string text = taskfiles::text_form(*itemno);
        if (text.find(',') != std::string::npos)
            add(i, Severity::error,
                "`itemno` \"" + text + "\" holds a comma, which splits its response lines into one field "
                "more: a reader of the log takes the rest of the item number for the next field");
        if (const auto unwritable = code_page_problem(text))
            add(i, Severity::warning, "`itemno` \"" + text + "\" holds " + *unwritable);
    }

    // Called only for cells that holds_file_name turned down, so one that is not empty must have
    // been read as a number.
    static std::string no_file_name(std::string_view column, const Cell& cell)
    {
        std::string text = "`";
        text += column;
        text += "` holds no file name (";
        if (cell.empty) {
            text += "it is empty)";
        } else {
            text += '"';
            text += cell.raw;
            text += "\" is a number)";
        }
        return text;
    }

    void check_answer(std::size_t i)
    {
        const Cell* ans = cell_of(list_.items[i], "ans");
        if (ans == nullptr)
            return;
        // One match is enough; an empty cell that matches no choice falls through to the error
        // like any other.
        for (int k = 1; k <= 4; ++k)
            if (taskfiles::names_choice(*ans, k))
                return;
        const std::string what = ans->empty ? "empty" : "\"" + ans->raw + "\"";
        add(i, Severity::error, "`ans` is " + what + ", not a number 1–4: every press on this item is scored N");
    }

    // One blank cell makes a column of whole numbers a column of fractions.
    void check_decimal_itemno()
    {
        // Warns only if the column has a blank and its other cells are all written whole. For 7,
        // blank, 9 the finding goes to the second row with 7 as the example; a single 2.5 means
        // the column really holds fractions, and nothing is said. Blank rows at the end are
        // included, as their empty `itemno` counts too.
        std::optional<std::size_t> first_blank;
        const Cell* example = nullptr;
        for (std::size_t i = 0; i < list_.items.size(); ++i) {
            const Cell* itemno = cell_of(list_.items[i], "itemno");
            if (itemno == nullptr || itemno->type != ColumnType::fraction)
                return;
            if (itemno->empty) {
                if (!first_blank)
                    first_blank = i;
            } else if (!written_whole(*itemno)) {
                return;
            } else if (example == nullptr) {
                example = itemno;
            }
        }
        if (!first_blank || example == nullptr)
            return;
        add(*first_blank, Severity::warning,
            "`itemno` is empty here, so the whole column reads as decimal numbers: item " + example->raw +
                " is logged as " + taskfiles::text_form(*example));
    }

    void check_duplicate_itemno()
    {
        std::map<std::string, std::size_t> first_line;
        for (std::size_t i = 0; i < list_.items.size(); ++i) {
            const Cell* itemno = cell_of(list_.items[i], "itemno");
            // Wholly blank rows have been reported already and would otherwise all count as
            // repeats of one another.
            if (itemno == nullptr || all_empty(list_.items[i]))
                continue;
            const std::string text = taskfiles::text_form(*itemno);
            const auto [found, fresh] = first_line.try_emplace(text, list_.lines[i]);
            if (!fresh)
                add(i, Severity::warning,
                    "`itemno` " + text + " is also on line " + std::to_string(found->second) +
                        ": the response log cannot tell their responses apart");
        }
    }

    const LoadedList& list_;
    std::vector<Finding> findings_;
};

}  // namespace

LoadedList load_item_list(const std::string& csvfile)
{
    return taskfiles::read_item_list_or_fallback(csvfile);
}

std::string unreadable_list_hint(const std::string& content)
{
    std::string hint;
    // Without a line break, find_first_of gives npos and the whole content is taken as the first
    // line.
    const std::string first_line = content.substr(0, content.find_first_of("\r\n"));
    // A comma in the header leaves the separator in doubt, so the hint is given only when there is
    // none.
    if (first_line.find(';') != std::string::npos && first_line.find(',') == std::string::npos)
        hint = semicolon_hint;
    // Both causes can hold at once, and the two hints are then joined by a semicolon.
    if (looks_like_gbk_or_big5(content))
        hint += std::string(hint.empty() ? "" : "; ") +
                "the text is not UTF-8 but looks like Chinese in GBK or Big5 (the Windows code pages 936 "
                "and 950), as Excel saves \"CSV (Comma delimited)\" on a Chinese Windows; save it as "
                "\"CSV UTF-8 (Comma delimited)\" (LibreOffice: character set \"Unicode (UTF-8)\")";
    return hint;
}

std::vector<Finding> check_item_list(const LoadedList& list)
{
    return ListChecker(list).run();
}

MediaUses media_uses(const LoadedList& list)
{
    MediaUses uses;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const Item& item = list.items[i];
        // Skipping a row does not renumber the rest: `i` stays the index into the list's items,
        // from which the line is looked up later.
        if (all_empty(item))
            continue;
        for (const std::string_view column : file_columns) {
            const Cell* cell = cell_of(item, column);
            if (cell == nullptr || !holds_file_name(*cell))
                continue;
            // Any file column other than `wavfile` is taken for a picture, so a new kind of file
            // column needs its own case here. A file named by several rows is entered once for
            // each.
            auto& into = column == "wavfile" ? uses.sounds : uses.pictures;
            into.push_back({i, std::string(column), cell->raw});
        }
    }
    return uses;
}

std::optional<std::string> nearest_name(const std::string& wanted, const std::vector<std::string>& names,
                                        std::optional<std::size_t> allowed)
{
    const std::string target = lowered_and_trimmed(wanted);
    // Both sides are compared lowered and trimmed: `wanted` above, the names by the function
    // passed along. The default limit goes by the trimmed length in bytes: "ans" allows 1 edit,
    // "wavfile" 2.
    return nearest_choice(target, names, allowed.value_or(target.size() >= 5 ? 2 : 1), lowered_and_trimmed);
}

}  // namespace tovrin::check
