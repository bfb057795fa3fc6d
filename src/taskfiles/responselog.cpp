/*
 * Builds the lines of a response log in the system's encoding, appends them one at a time, and
 * finds text that a code page cannot hold. A line is encoded in full before the file is touched,
 * so text that cannot be encoded leaves the log as it was.
 */
#include "taskfiles/responselog.hpp"

#include "taskfiles/fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

// Refused whole rather than written with characters lost, since the log
// is the record of what happened.
std::string encoded_line(const std::string& respfile, const std::string& line)
{
    try {
        return detail::to_system_encoding(line) + std::string(detail::line_ending());
    } catch (const detail::UnrepresentableText& error) {
        throw LogWriteError(respfile + ": cannot be written: " + error.what());
    }
}

}  // namespace

std::string subject_line(const std::string& respfile, const std::string& id)
{
    return encoded_line(respfile, "Sub_ID: " + id);
}

std::string response_line(const std::string& respfile, const std::string& item, int choice, char mark)
{
    return encoded_line(respfile, item + "," + std::to_string(choice) + "," + mark);
}

void append_log_line(const std::string& respfile, const std::string& line)
{
    const detail::AppendResult result = detail::append_whole(utf8_path(respfile), line);
    // The line is in the file although closing it failed, so this must not look like a write
    // error: a caller that repeated the line would log it twice.
    if (result.written && !result.problem.empty())
        throw LogCloseError(respfile + ": " + result.problem);
    if (!result.problem.empty())
        throw LogWriteError(respfile + ": " + result.problem);
}

void writesub(const std::string& respfile, const std::string& id)
{
    append_log_line(respfile, subject_line(respfile, id));
}

void writeresp(const std::string& respfile, const std::string& item, int choice, char mark)
{
    append_log_line(respfile, response_line(respfile, item, choice, mark));
}

std::optional<Unloggable> unloggable_character(std::string_view text)
{
    const unsigned code_page = detail::system_code_page();
    if (code_page == 0)
        return std::nullopt;  // kept as UTF-8, which holds every character
    return unloggable_character(text, code_page);
}

std::optional<Unloggable> unloggable_character(std::string_view text, unsigned code_page)
{
    if (detail::code_page_holds(code_page, text))
        return std::nullopt;
    // One character at a time, by its UTF-8 bytes, to name the first.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        // Takes in the UTF-8 continuation bytes, 10xxxxxx: é is 0xC3 0xA9, so its length comes to
        // 2.
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
            ++length;
        const std::string_view character = text.substr(at, length);
        if (!detail::code_page_holds(code_page, character))
            return Unloggable{std::string(character), code_page};
        at += length;
    }
    // Each character passes alone but the text as a whole does not, so the whole text is named.
    return Unloggable{std::string(text), code_page};
}

}  // namespace tovrin::taskfiles
