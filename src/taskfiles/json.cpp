/*
 * Writes name and value pairs as one flat JSON object of strings and reads such an object back.
 * The writer keeps the order of the pairs; the reader is a small scan by hand, in which two
 * lambdas share one position and move it forward. A value that is not a string, such as a number
 * or a nested object, makes the reader return nothing.
 */
#include "taskfiles/json.hpp"

#include <charconv>

namespace tovrin::taskfiles {

namespace {

std::string json_string(std::string_view text)
{
    std::string result = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            result += "\\u00";
            result += hex[byte >> 4];
            result += hex[byte & 0xF];
        } else {
            result += c;
        }
    }
    return result + '"';
}

}  // namespace

std::string json_object(const JsonCells& cells)
{
    std::string result = "{";
    for (const auto& [name, value] : cells) {
        // More than the opening brace means that a pair is already there, so the comma goes
        // between pairs and not before the first.
        if (result.size() > 1)
            result += ',';
        result += json_string(name) + ':' + json_string(value);
    }
    return result + '}';
}

// A flat JSON object of strings, as other_columns holds the cells that a
// file's header has no column for; nothing where the text is not one.
std::optional<JsonCells> parse_json_object(std::string_view text)
{
    std::size_t at = 0;
    const auto blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    };
    // Reads a quoted string at the current position and leaves the position just after its closing
    // quote. A missing quote at either end or an unknown escape gives nothing.
    const auto string = [&]() -> std::optional<std::string> {
        if (at >= text.size() || text[at] != '"')
            return std::nullopt;
        std::string value;
        for (++at; at < text.size(); ++at) {
            const char c = text[at];
            if (c == '"') {
                ++at;
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at >= text.size())
                return std::nullopt;
            switch (text[at]) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case '/': value += '/'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (at + 4 >= text.size())
                    return std::nullopt;
                const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + at + 5, code, 16);
                if (error != std::errc() || end != text.data() + at + 5)
                    return std::nullopt;
                // Stops on the last digit, since the loop's own step moves past it.
                at += 4;
                // The writer escapes control characters only; others as UTF-8.
                if (code < 0x80) {
                    value += static_cast<char>(code);
                } else if (code < 0x800) {
                    value += static_cast<char>(0xC0 | (code >> 6));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    value += static_cast<char>(0xE0 | (code >> 12));
                    value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    value += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: return std::nullopt;
            }
        }
        return std::nullopt;
    };
    JsonCells cells;
    blanks();
    if (at >= text.size() || text[at++] != '{')
        return std::nullopt;
    blanks();
    // The empty object is handled ahead of the loop, which demands a name each time round; a comma
    // just before the closing brace is therefore refused.
    if (at < text.size() && text[at] == '}')
        return cells;
    while (true) {
        blanks();
        auto name = string();
        blanks();
        if (!name || at >= text.size() || text[at++] != ':')
            return std::nullopt;
        blanks();
        auto value = string();
        if (!value)
            return std::nullopt;
        cells.emplace_back(std::move(*name), std::move(*value));
        blanks();
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        if (at < text.size() && text[at] == '}')
            return cells;
        return std::nullopt;
    }
}

}  // namespace tovrin::taskfiles
