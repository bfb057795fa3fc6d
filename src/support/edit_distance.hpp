#pragma once

#include <cstddef>
#include <string_view>

namespace tovrin {

// Levenshtein distance in bytes: how many single insertions, deletions or
// substitutions turn `a` into `b`. For "did you mean" hints on names.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace tovrin
