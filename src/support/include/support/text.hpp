#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// `text` without `blanks` at either end: spaces and tabs unless told.
std::string_view trimmed(std::string_view text, std::string_view blanks = " \t");

// `value` with `decimals` digits after a '.', whatever the locale (a
// console, a page or a file read on a PC set to decimal commas).
std::string fixed(double value, int decimals);

}  // namespace tovrin
