#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "taskfiles/itemlist.hpp"

namespace tovrin::check {

// The item list as the program loads it, with the line of every item and
// the header as written.
using LoadedList = taskfiles::ItemListFile;

// Loads `csvfile` (relative to the working directory) with the program's own
// reader and fallback. Throws what the reader throws when it cannot be used.
LoadedList load_item_list(const std::string& csvfile);

// What may have made a list unreadable, from its bytes: semicolons between
// the fields, or Chinese text in GBK or Big5 rather than UTF-8. Empty if
// neither.
std::string unreadable_list_hint(const std::string& content);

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

// The header name nearest to `wanted`, if one is near enough to be a typo:
// `allowed` edits at most, by default 2 for names of 5 letters or more, else 1.
std::optional<std::string> nearest_name(const std::string& wanted, const std::vector<std::string>& names,
                                        std::optional<std::size_t> allowed = std::nullopt);

}  // namespace tovrin::check
