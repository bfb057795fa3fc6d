#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Levenshtein distance in bytes: how many single insertions, deletions or
// substitutions turn `a` into `b`. For "did you mean" hints on names.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The choice that `compared` turns nearest to `target`, within `allowed`
// edits, the first of equals; nothing where none is that near.
template <typename Choices, typename Compared>
std::optional<std::string> nearest_choice(std::string_view target, const Choices& choices, std::size_t allowed,
                                          Compared compared)
{
    std::optional<std::string> best;
    std::size_t best_distance = allowed + 1;
    for (const auto& choice : choices) {
        const std::size_t distance = edit_distance(target, compared(choice));
        if (distance < best_distance) {
            best = std::string(choice);
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace tovrin
