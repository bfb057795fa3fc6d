#pragma once

#include <optional>
#include <string>

namespace tovrin::check {

// The Windows code pages a response line is most often written in where
// Windows is not set to UTF-8: Traditional Chinese and Western European.
// A character one of them lacks makes a press refused on such a machine.
// Returns what `utf8` holds that 950 or 1252 cannot write, in words that
// name both, or nothing if both write all of it.
std::optional<std::string> code_page_problem(const std::string& utf8);

}  // namespace tovrin::check
