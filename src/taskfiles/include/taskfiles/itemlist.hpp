#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::taskfiles {

// A failed load: the message names the file, the line and what is wrong.
class ItemListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file to load does not exist (as opposed to failing to read or parse).
class ItemListMissing : public ItemListError {
public:
    using ItemListError::ItemListError;
};

// How the cells of one column are read; decided once per column.
enum class ColumnType { whole, fraction, truth, text };

struct Cell {
    std::string raw;                      // as written, after unquoting
    ColumnType type = ColumnType::text;
    bool empty = false;                   // nothing in it, or a not-available marker
    // The value as the column's type reads it; a sign and a size so that
    // every whole number from -2^63 to 2^64-1 is held exactly.
    bool negative = false;
    std::uint64_t magnitude = 0;          // whole numbers
    double fraction = 0.0;                // decimal fractions (nan when empty)
    bool truth = false;                   // truth values
};

// The text form used for comparing and logging: 7 for 007 in a column of
// whole numbers, 3.0 in a column of fractions, nan for an empty cell.
std::string text_form(const Cell& cell);

// Whether the cell, as an answer, names choice k (1..4): by value for numbers
// (2 and 2.0 both name 2), by the digit as written for text, never when empty.
bool names_choice(const Cell& cell, int k);

// One row of the item list, every column keyed by its header name.
using Item = std::map<std::string, Cell, std::less<>>;

// The columns the task reads, which every item list has; its other columns
// go into the data file under their own names.
inline constexpr std::array<std::string_view, 7> task_columns = {"itemno",  "wavfile", "choice1", "choice2",
                                                                 "choice3", "choice4", "ans"};
// Those that name a file: the sound, then the four pictures.
inline constexpr std::array<std::string_view, 5> file_columns = {"wavfile", "choice1", "choice2", "choice3",
                                                                 "choice4"};
bool is_task_column(std::string_view name);

// The column that marks practice items, and whether a cell of it as written
// marks one: a number equal to 1 (1, 01, 1.0), blanks around it allowed.
// The data file keeps the cell as written, so its readers use this too.
inline constexpr std::string_view practice_column = "practice";
bool marks_practice(std::string_view raw);
bool is_practice_item(const Item& item);

// Parses the whole content of an item list; `file` only names it in errors.
std::vector<Item> parse_item_list(std::string_view content, const std::string& file);

// Reads `csvfile` (UTF-8 name, relative to the working directory) at once;
// throws ItemListMissing if it does not exist.
std::vector<Item> read_item_list(const std::string& csvfile);

// The items with where they stand in the file, for reports about the list.
struct ItemListFile {
    std::string file;                   // the file that was read
    std::string note;                   // why that file, when it is the fallback; else empty
    std::size_t header_line = 1;
    std::vector<std::string> header;    // the header's fields as written
    std::size_t first_row_fields = 0;   // fields of the first data row, row label included
    std::vector<std::size_t> lines;     // the line on which each item starts
    std::vector<Item> items;
};

ItemListFile parse_item_list_file(std::string_view content, const std::string& file);

// The list read instead, silently, when the one asked for does not exist.
inline constexpr std::string_view fallback_item_list = "tovrin1.csv";

// Reads `csvfile`, or fallback_item_list if `csvfile` does not exist; an
// error about the fallback says why it was read.
ItemListFile read_item_list_or_fallback(const std::string& csvfile);

}  // namespace tovrin::taskfiles
