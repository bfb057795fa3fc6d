/*
 * Trims views without copying, and prints doubles through to_chars, which takes no notice of the
 * locale.
 */
#include "support/text.hpp"

#include <charconv>
#include <cmath>

namespace tovrin {

// The result points into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view text, std::string_view blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return "?";
    char text[64];
    // A number too long for the buffer, such as 1e70, also gives "?".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace tovrin
