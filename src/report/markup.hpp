#pragma once

#include <string>
#include <string_view>

namespace tovrin::report {

// Text for HTML and SVG, in elements and quoted attributes alike.
inline std::string escaped(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&apos;"; break;
        default: result += c;
        }
    }
    return result;
}

}  // namespace tovrin::report
