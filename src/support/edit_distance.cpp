/*
 * Fills the Levenshtein table row by row, keeping just the row above and the one being filled, so
 * memory grows with the length of `b` alone.
 */
#include "support/edit_distance.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tovrin {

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
    // After the last swap the finished row is in `previous`; an empty `a` leaves the starting row
    // there, giving b.size().
    return previous[b.size()];
}

}  // namespace tovrin
