#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin::taskfiles {

// The data file's `other_columns` holds the cells that its header has no
// column for as one flat JSON object of strings, so that a reader gets them
// back unambiguously (json.loads, jsonlite::fromJSON). Its writer and its
// reader, side by side.
using JsonCells = std::vector<std::pair<std::string, std::string>>;

// {"name":"value",...}, in order; control characters, quotes and
// backslashes escaped, everything else as it is (UTF-8).
std::string json_object(const JsonCells& cells);

// The cells of such an object, in order; nothing where the text is not one.
std::optional<JsonCells> parse_json_object(std::string_view text);

}  // namespace tovrin::taskfiles
