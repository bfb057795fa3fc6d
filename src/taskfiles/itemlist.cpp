/*
 * Turns an item list in CSV form into typed items. The text is checked for UTF-8 and split into
 * records, the header becomes unique column names, the rows are brought to the header's width, and
 * each column gets one type from all its cells before any cell is converted. That order matters,
 * because the conversion relies on the column's type having proved that its cells parse. Malformed
 * content ends in an ItemListError, while a missing file can lead to the fallback list.
 */
#include "taskfiles/itemlist.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "taskfiles/csv.hpp"
#include "taskfiles/fileio.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"
#include "support/text.hpp"

namespace tovrin::taskfiles {
namespace {

[[noreturn]] void fail_at(const std::string& file, std::size_t line, const std::string& what)
{
    throw ItemListError(file + ": line " + std::to_string(line) + ": " + what);
}

// The markers that spreadsheets and statistics programs write for a value
// that is not available; such a cell counts as empty.
constexpr std::array<std::string_view, 18> not_available_markers = {
    "",     "NA",   "N/A",      "n/a", "NULL", "null",   "NaN",     "nan",     "-NaN",
    "-nan", "#N/A", "#N/A N/A", "#NA", "<NA>", "1.#IND", "1.#QNAN", "-1.#IND", "-1.#QNAN"};

// Compared exactly, without trimming or folding case: `NA` counts as empty, but ` NA` and `na` are
// text.
bool is_not_available(std::string_view s)
{
    return std::find(not_available_markers.begin(), not_available_markers.end(), s) !=
           not_available_markers.end();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}


// Splits off a leading + or -; true for a minus.
bool take_sign(std::string_view& s)
{
    // Takes one sign at most, so the second one of `+-5` stays and fails the digit tests that
    // follow.
    if (s.empty() || (s.front() != '+' && s.front() != '-'))
        return false;
    const bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
}

// Sign and magnitude are kept apart because no single 64-bit type spans both -9223372036854775808
// and 18446744073709551615, the two ends that parse_whole accepts.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// A whole number that fits in 64 bits: signed, or unsigned for large positives.
std::optional<WholeNumber> parse_whole(std::string_view s)
{
    s = trimmed(s);
    WholeNumber number;
    number.negative = take_sign(s);
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
        return std::nullopt;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), number.magnitude);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    // A negative magnitude may reach 2^63, one more than the largest positive signed value.
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    if (number.negative && number.magnitude > most_negative)
        return std::nullopt;
    return number;
}

// Decimal digits with an optional point and exponent: 12, 1.5, .5, 3., 1e3, 2.5E-3.
bool is_decimal(std::string_view s)
{
    std::size_t pos = 0;
    // Counts the digits on both sides of the point together, so `.5` and `3.` pass while a lone
    // `.` does not.
    std::size_t digits = 0;
    const auto count_digits = [&] {
        while (pos < s.size() && is_digit(s[pos])) {
            ++pos;
            ++digits;
        }
    };
    count_digits();
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        count_digits();
    }
    if (digits == 0)
        return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            ++pos;
        const std::size_t exponent_start = pos;
        while (pos < s.size() && is_digit(s[pos]))
            ++pos;
        if (pos == exponent_start)
            return false;
    }
    return pos == s.size();
}

// Whether a decimal too large or too small for a double is the large kind:
// its power of ten, from the position of its first significant digit and
// its exponent, is positive.
bool overflows(std::string_view decimal)
{
    // Expects no leading sign. For `1e400` the first significant digit has place 0 and the power
    // is 400, so the sum is positive: too large. For `0.001e-400` they are -3 and -400: too small.
    const std::size_t e_at = decimal.find_first_of("eE");
    const std::string_view mantissa = decimal.substr(0, e_at);
    long long power = 0;
    if (e_at != std::string_view::npos) {
        std::string_view exponent = decimal.substr(e_at + 1);
        const bool negative = take_sign(exponent);
        // Capped at a billion, so that an exponent of any length cannot overflow the sum.
        for (const char c : exponent)
            power = std::min(power * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            power = -power;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return false;
    // The power of ten of the first significant digit: in `250` it is 3 - 0 - 1 = 2, in `0.05` it
    // is -(3 - 1) = -2.
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    return place + power > 0;
}

// A number of any kind that a column of decimal fractions holds.
std::optional<double> parse_fraction(std::string_view s)
{
    s = trimmed(s);
    // The sign comes off first because from_chars takes no leading plus; multiplying puts it back.
    const bool negative = take_sign(s);
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (!is_decimal(s))
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out of range still counts as a number: `-1e400` gives negative infinity, `1e-400` gives
    // zero.
    if (error == std::errc::result_out_of_range)
        return sign * (overflows(s) ? std::numeric_limits<double>::infinity() : 0.0);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return sign * value;
}

std::optional<bool> parse_truth(std::string_view s)
{
    // Not trimmed, unlike the number parsers: `true` after a blank is text.
    if (equals_ignoring_case(s, "true"))
        return true;
    if (equals_ignoring_case(s, "false"))
        return false;
    return std::nullopt;
}

// A whole number out of 64 bits: such a cell makes its column text.
bool is_oversized_whole(std::string_view raw)
{
    std::string_view s = trimmed(raw);
    take_sign(s);
    // Digits that parse_whole refuses can only have failed on size. Without this test
    // `99999999999999999999` would pass as a fraction and lose digits in a double.
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit) && !parse_whole(raw);
}

enum class CellKind { empty, whole, fraction, truth, text };

// The first kind that matches wins, so the order counts: `5` would parse as a fraction too and
// must be caught as whole before that.
CellKind cell_kind(std::string_view raw)
{
    if (is_not_available(raw))
        return CellKind::empty;
    if (parse_truth(raw))
        return CellKind::truth;
    if (parse_whole(raw))
        return CellKind::whole;
    if (!is_oversized_whole(raw) && parse_fraction(raw))
        return CellKind::fraction;
    return CellKind::text;
}

// One type for the whole column, the narrowest that fits. `1`, `2` and an empty cell make a
// fraction column, since a gap is allowed there but not in a whole one; `true` and an empty cell
// make a text column; nothing but empty cells makes a fraction column. Each row must already have
// the header's width.
ColumnType column_type(const std::vector<std::vector<std::string>>& rows, std::size_t column)
{
    bool all_truth = !rows.empty();
    bool all_whole = !rows.empty();
    bool all_numbers_or_empty = true;
    for (const auto& row : rows) {
        const CellKind kind = cell_kind(row[column]);
        all_truth = all_truth && kind == CellKind::truth;
        all_whole = all_whole && kind == CellKind::whole;
        all_numbers_or_empty = all_numbers_or_empty &&
                               (kind == CellKind::empty || kind == CellKind::whole ||
                                kind == CellKind::fraction);
    }
    if (all_truth)
        return ColumnType::truth;
    if (all_whole)
        return ColumnType::whole;
    if (all_numbers_or_empty)
        return ColumnType::fraction;
    return ColumnType::text;
}

// The dereferences below hold only because column_type saw each cell of the column: a whole column
// has no cell that parse_whole refuses, and the same goes for truth and for the non-empty cells of
// a fraction column. A type chosen in another way would break that.
Cell make_cell(std::string raw, ColumnType type)
{
    Cell cell;
    cell.type = type;
    cell.empty = is_not_available(raw);
    switch (type) {
    case ColumnType::whole: {
        const WholeNumber number = *parse_whole(raw);
        cell.negative = number.negative;
        cell.magnitude = number.magnitude;
        break;
    }
    case ColumnType::fraction:
        cell.fraction = cell.empty ? std::numeric_limits<double>::quiet_NaN() : *parse_fraction(raw);
        break;
    case ColumnType::truth:
        cell.truth = *parse_truth(raw);
        break;
    case ColumnType::text:
        break;
    }
    cell.raw = std::move(raw);
    return cell;
}

// Names of the columns; a repeated name gets .1, .2 ... so that every column
// of the file is kept under a name of its own and the first keeps its name.
std::vector<std::string> column_names(const std::vector<std::string>& header)
{
    // `a, a.1, a` becomes `a, a.1, a.2`: the third name tries `a.1`, finds it taken and goes on.
    std::vector<std::string> names;
    std::set<std::string, std::less<>> taken;
    std::map<std::string, int, std::less<>> next_suffix;  // keeps many repeats linear
    for (const std::string& name : header) {
        std::string unique = name;
        if (taken.contains(unique)) {
            int& n = next_suffix.try_emplace(name, 1).first->second;
            do
                unique = name + "." + std::to_string(n++);
            while (taken.contains(unique));
        }
        taken.insert(unique);
        names.push_back(unique);
    }
    return names;
}

// The data rows cut or padded to the header's width, without row labels.
std::vector<std::vector<std::string>> data_rows(std::vector<detail::CsvRecord>& records,
                                                std::size_t width, const std::string& file)
{
    // Every row but the header ending with a comma is the usual way this happens.
    const bool labelled = records.size() > 1 && records[1].fields.size() == width + 1;
    // The first data row alone decides whether there are row labels. If it is one field wider than
    // the header, each row loses its first field, the shorter ones too.
    const std::size_t allowed = labelled ? width + 1 : width;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 1; r < records.size(); ++r) {
        std::vector<std::string>& fields = records[r].fields;
        if (fields.size() > allowed)
            fail_at(file, records[r].line,
                    "too many fields (" + std::to_string(fields.size()) + ", header has " +
                        std::to_string(width) + (labelled ? " after a row label)" : ")"));
        if (labelled)
            fields.erase(fields.begin());
        // Short rows are filled with empty strings, which later count as not available.
        fields.resize(width);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The item number is written into a response line as it is, so a line
// break in it would split that line in two.
void check_item_numbers(const std::vector<std::string>& names,
                        const std::vector<std::vector<std::string>>& rows,
                        const std::vector<detail::CsvRecord>& records, const std::string& file)
{
    const auto column = std::find(names.begin(), names.end(), "itemno");
    if (column == names.end())
        return;
    const auto c = static_cast<std::size_t>(column - names.begin());
    // Row r is record r + 1, because record 0 is the header.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r][c].find_first_of("\r\n") != std::string::npos)
            fail_at(file, records[r + 1].line,
                    "the itemno cell holds a line break, which would split its response line");
}

std::vector<Item> make_items(const std::vector<std::string>& names,
                             std::vector<std::vector<std::string>>& rows)
{
    // The types are settled before the first cell is moved out; typing a column later would look
    // at moved-from strings.
    std::vector<ColumnType> types;
    for (std::size_t c = 0; c < names.size(); ++c)
        types.push_back(column_type(rows, c));
    std::vector<Item> items;
    items.reserve(rows.size());
    for (auto& row : rows) {
        Item item;
        for (std::size_t c = 0; c < names.size(); ++c)
            item.emplace(names[c], make_cell(std::move(row[c]), types[c]));
        items.push_back(std::move(item));
    }
    return items;
}

// Plain notation for exponents from -4 to 15, with at least one digit after the point, and
// scientific beyond. 0.00015 is `1.5e-04`, giving `0.` + `000` + `15`; 1234.5 is `1.2345e+03`, cut
// after four digits; 2 becomes `2.0`; 1e16 stays `1e+16`.
std::string format_fraction(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Shortest digits that read back as the same double, as d.ddde+XX.
    std::array<char, 64> buffer;
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);
    const std::size_t e_at = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e_at + 1));
    if (exponent < -4 || exponent >= 16)
        return scientific;

    std::string digits;
    for (const char c : std::string_view(scientific).substr(0, e_at))
        if (is_digit(c))
            digits += c;
    // Taken from the value's sign bit, so that negative zero reads `-0.0`.
    const std::string sign = std::signbit(value) ? "-" : "";
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const std::size_t whole_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole_digits)
        return sign + digits + std::string(whole_digits - digits.size(), '0') + ".0";
    return sign + digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
}

}  // namespace

// Whole numbers are rebuilt from their value, so `+7` and `007` both read `7`, and `-0` reads `0`;
// only text cells come back as written.
std::string text_form(const Cell& cell)
{
    if (cell.empty)
        return "nan";
    switch (cell.type) {
    case ColumnType::whole: {
        std::string digits = std::to_string(cell.magnitude);
        if (cell.negative && cell.magnitude != 0)
            digits.insert(digits.begin(), '-');
        return digits;
    }
    case ColumnType::fraction:
        return format_fraction(cell.fraction);
    case ColumnType::truth:
        return cell.truth ? "True" : "False";
    case ColumnType::text:
        break;
    }
    return cell.raw;
}

bool names_choice(const Cell& cell, int k)
{
    if (cell.empty)
        return false;
    switch (cell.type) {
    case ColumnType::whole:
        // k is checked before the cast, since a negative one would turn into a huge unsigned
        // number.
        return !cell.negative && k >= 0 && cell.magnitude == static_cast<std::uint64_t>(k);
    case ColumnType::fraction:
        return cell.fraction == static_cast<double>(k);
    case ColumnType::truth:
        return false;
    case ColumnType::text:
        break;
    }
    return cell.raw == std::to_string(k);
}

// Works on the raw text, so the answer does not hang on the column's type. `1` and `1.0` count;
// `1e0` does not, as the fixed format stops at the `e`, and neither does `+1`.
bool marks_practice(std::string_view raw)
{
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t'))
        raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t'))
        raw.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value, std::chars_format::fixed);
    return !raw.empty() && error == std::errc() && end == raw.data() + raw.size() && value == 1.0;
}

bool is_task_column(std::string_view name)
{
    return std::find(task_columns.begin(), task_columns.end(), name) != task_columns.end();
}

bool is_practice_item(const Item& item)
{
    const auto found = item.find(practice_column);
    return found != item.end() && !found->second.empty && marks_practice(found->second.raw);
}

ItemListFile parse_item_list_file(std::string_view content, const std::string& file)
{
    content = detail::skip_bom(content);
    if (const std::size_t line = detail::first_invalid_utf8_line(content))
        fail_at(file, line, "not valid UTF-8");
    std::vector<detail::CsvRecord> records;
    try {
        records = detail::parse_csv(content, file);
    } catch (const detail::CsvError& error) {
        throw ItemListError(error.what());
    }
    if (records.empty())
        fail_at(file, 1, "no header: the file is empty or holds only blank lines");
    ItemListFile list;
    list.file = file;
    list.header_line = records.front().line;
    list.header = records.front().fields;
    // Read here because data_rows moves the fields out of the records further down.
    if (records.size() > 1)
        list.first_row_fields = records[1].fields.size();
    // lines[i] is the file's line of items[i]; both leave out the header.
    for (std::size_t r = 1; r < records.size(); ++r)
        list.lines.push_back(records[r].line);
    const std::vector<std::string> names = column_names(records.front().fields);
    std::vector<std::vector<std::string>> rows = data_rows(records, names.size(), file);
    check_item_numbers(names, rows, records, file);
    list.items = make_items(names, rows);
    return list;
}

std::vector<Item> parse_item_list(std::string_view content, const std::string& file)
{
    return parse_item_list_file(content, file).items;
}

namespace {

// Only a file that does not exist is told apart, as ItemListMissing; other read failures become an
// ItemListError and do not lead to the fallback.
ItemListFile read_item_list_file(const std::string& csvfile)
{
    const ReadResult read = read_whole_file(utf8_path(csvfile));
    if (read.error != 0) {
        const std::string problem = csvfile + ": cannot be read: " + system_reason(read.error);
        if (read.error == ENOENT)
            throw ItemListMissing(problem);
        throw ItemListError(problem);
    }
    return parse_item_list_file(read.content, csvfile);
}

}  // namespace

std::vector<Item> read_item_list(const std::string& csvfile)
{
    return read_item_list_file(csvfile).items;
}

ItemListFile read_item_list_or_fallback(const std::string& csvfile)
{
    try {
        return read_item_list_file(csvfile);
    } catch (const ItemListMissing&) {
        // The fallback itself is the missing file, so reading it again would fail the same way.
        if (csvfile == fallback_item_list)
            throw;
    }
    const std::string fallback(fallback_item_list);
    const std::string note = "read because " + csvfile + " does not exist";
    try {
        ItemListFile list = read_item_list_file(fallback);
        list.note = note;
        return list;
    } catch (const ItemListError& error) {
        throw ItemListError(std::string(error.what()) + " (" + note + ")");
    }
}

}  // namespace tovrin::taskfiles
