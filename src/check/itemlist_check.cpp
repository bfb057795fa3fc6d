#include "itemlist_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <string_view>

#include "task/taskstate.hpp"
#include "taskfiles/csv.hpp"
#include "taskfiles/fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::check {
namespace {

using taskfiles::Cell;
using taskfiles::ColumnType;
using taskfiles::Item;

constexpr std::string_view fallback_file = "tovrin1.csv";
constexpr std::array<std::string_view, 7> required_columns = {"itemno",  "wavfile", "choice1", "choice2",
                                                              "choice3", "choice4", "ans"};
constexpr std::array<std::string_view, 5> file_columns = {"wavfile", "choice1", "choice2", "choice3", "choice4"};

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

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool has_column(const LoadedList& list, std::string_view name)
{
    return std::find(list.header.begin(), list.header.end(), name) != list.header.end();
}

const Cell* cell_of(const Item& item, std::string_view column)
{
    const auto found = item.find(column);
    return found == item.end() ? nullptr : &found->second;
}

bool all_empty(const Item& item)
{
    return std::all_of(item.begin(), item.end(), [](const auto& entry) { return entry.second.empty; });
}

bool holds_file_name(const Cell& cell)
{
    return !cell.empty && cell.type == ColumnType::text;
}

// A cell written as a whole number, such as 7 or 007, whatever its column's type.
bool written_whole(const Cell& cell)
{
    return !cell.empty && cell.raw.find_first_not_of("+-0123456789 ") == std::string::npos &&
           cell.raw.find_first_of("0123456789") != std::string::npos;
}

class ListChecker {
public:
    explicit ListChecker(const LoadedList& list) : list_(list) {}

    std::vector<Finding> run()
    {
        check_columns();
        check_row_label();
        for (std::size_t i = 0; i < list_.items.size(); ++i)
            check_row(i);
        check_decimal_itemno();
        check_duplicate_itemno();
        return std::move(findings_);
    }

private:
    void add(std::size_t item, Severity severity, std::string text)
    {
        findings_.push_back({item + 1, list_.file, list_.lines[item], severity, std::move(text)});
    }

    void check_columns()
    {
        std::vector<std::string> candidates;
        for (const std::string& name : list_.header)
            if (std::find(required_columns.begin(), required_columns.end(), name) == required_columns.end())
                candidates.push_back(name);
        for (const std::string_view column : required_columns) {
            if (has_column(list_, column))
                continue;
            std::string text = "no column `" + std::string(column) + "`";
            if (const auto near = nearest_name(std::string(column), candidates))
                text += "; did you mean `" + *near + "`?";
            findings_.push_back({0, list_.file, list_.header_line, Severity::error, text});
        }
    }

    void check_row_label()
    {
        if (list_.items.empty() || list_.first_row_fields != list_.header.size() + 1)
            return;
        add(0, Severity::warning,
            "one field more than the header (" + std::to_string(list_.first_row_fields) + " against " +
                std::to_string(list_.header.size()) +
                "): the first field of every row is taken as a row label and every column shifts by one");
    }

    void check_row(std::size_t i)
    {
        const Item& item = list_.items[i];
        if (all_empty(item)) {
            add(i, Severity::warning,
                "every cell is empty, yet the row becomes an item; it names no sound or pictures, "
                "so every draw of it fails");
            return;
        }
        for (const std::string_view column : file_columns)
            if (const Cell* cell = cell_of(item, column); cell != nullptr && !holds_file_name(*cell))
                add(i, Severity::error, no_file_name(column, *cell));
        check_answer(i);
    }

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
        for (int k = 1; k <= 4; ++k)
            if (taskfiles::names_choice(*ans, k))
                return;
        const std::string what = ans->empty ? "empty" : "\"" + ans->raw + "\"";
        add(i, Severity::error, "`ans` is " + what + ", not a number 1–4: every press on this item is scored N");
    }

    // One blank cell makes a column of whole numbers a column of fractions.
    void check_decimal_itemno()
    {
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
    task::TaskSettings settings;
    settings.csvfile = csvfile;
    task::TaskState state;
    task::readcsv(settings, state);

    LoadedList list;
    list.items = std::move(state.to_show);
    list.file = csvfile;
    // Read again for what the items do not keep: lines and the header as written.
    taskfiles::detail::ReadResult read = taskfiles::detail::read_whole_file(utf8_path(list.file));
    if (read.error == ENOENT && list.file != fallback_file) {
        list.note = "read because " + list.file + " does not exist";
        list.file = fallback_file;
        read = taskfiles::detail::read_whole_file(utf8_path(list.file));
    }
    if (read.error != 0)
        throw taskfiles::ItemListError(list.file + ": cannot be read: " +
                                       taskfiles::detail::system_reason(read.error));
    const auto records =
        taskfiles::detail::parse_csv(taskfiles::detail::skip_bom(read.content), list.file);
    if (!records.empty()) {
        list.header_line = records.front().line;
        list.header = records.front().fields;
    }
    if (records.size() > 1)
        list.first_row_fields = records[1].fields.size();
    for (std::size_t r = 1; r < records.size(); ++r)
        list.lines.push_back(records[r].line);
    list.lines.resize(list.items.size(), 0);
    return list;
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
        if (all_empty(item))
            continue;
        for (const std::string_view column : file_columns) {
            const Cell* cell = cell_of(item, column);
            if (cell == nullptr || !holds_file_name(*cell))
                continue;
            auto& into = column == "wavfile" ? uses.sounds : uses.pictures;
            into.push_back({i, std::string(column), cell->raw});
        }
    }
    return uses;
}

std::optional<std::string> nearest_name(const std::string& wanted, const std::vector<std::string>& names)
{
    const std::string target = lowered_and_trimmed(wanted);
    const std::size_t allowed = target.size() >= 5 ? 2 : 1;
    std::optional<std::string> best;
    std::size_t best_distance = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = edit_distance(target, lowered_and_trimmed(name));
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace tovrin::check
