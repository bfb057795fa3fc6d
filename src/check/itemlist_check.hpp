#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "taskfiles/itemlist.hpp"

namespace tovrin::check {

// The item list as the program loads it, with what the check needs besides:
// the line of every item and the header as written.
struct LoadedList {
    std::string file;                   // the file that was read, after the fallback
    std::string note;                   // why that file, when it is the fallback
    std::size_t header_line = 1;
    std::vector<std::string> header;    // the header's fields as written
    std::size_t first_row_fields = 0;   // fields of the first data row
    std::vector<std::size_t> lines;     // the line on which each item starts
    std::vector<taskfiles::Item> items; // as the program's reader made them
};

// Loads `csvfile` (relative to the working directory) with the program's own
// reader and fallback. Throws what the reader throws when it cannot be used.
LoadedList load_item_list(const std::string& csvfile);

// A file that an item names: its sound or one of its pictures.
struct MediaUse {
    std::size_t item = 0;       // index into LoadedList::items
    std::string column;         // "wavfile", "choice1" .. "choice4"
    std::string name;           // the cell as written
};

struct MediaUses {
    std::vector<MediaUse> sounds;
    std::vector<MediaUse> pictures;
};

// What the list itself gets wrong: columns, answers, item numbers, rows.
std::vector<Finding> check_item_list(const LoadedList& list);

// Every sound and picture the items name, in file order; cells that hold no
// file name are left out (check_item_list reports them).
MediaUses media_uses(const LoadedList& list);

// The header name nearest to `wanted`, if one is near enough to be a typo.
std::optional<std::string> nearest_name(const std::string& wanted, const std::vector<std::string>& names);

}  // namespace tovrin::check
