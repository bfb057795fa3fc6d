/*
 * Decides from a file name's extension whether instructions are a text or a picture, and reads the
 * text kind into memory with one style of line end. The quiet lookup and the throwing one share a
 * single extension test, so they cannot disagree. Read errors and bad UTF-8 become an
 * InstructionsError whose message begins with the file's name.
 */
#include "taskfiles/instructions.hpp"

#include <algorithm>
#include <cctype>

#include "taskfiles/csv.hpp"
#include "taskfiles/fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {

std::optional<InstructionsKind> instructions_kind_of(const std::string& name)
{
    // With no dot the extension stays empty and matches neither kind; `a.TXT` gives `txt`, so case
    // does not matter.
    const std::size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "txt")
        return InstructionsKind::text;
    if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "bmp")
        return InstructionsKind::picture;
    return std::nullopt;
}

InstructionsKind instructions_kind(const std::string& name)
{
    if (const auto kind = instructions_kind_of(name))
        return *kind;
    throw InstructionsError(name + ": cannot be shown as instructions: it is neither a text (.txt) nor a picture "
                                   "(.png, .jpg, .jpeg, .bmp)");
}

std::string read_instructions_text(const std::string& name)
{
    const ReadResult read = read_whole_file(utf8_path(name));
    if (read.error != 0)
        throw InstructionsError(name + ": cannot be read: " + system_reason(read.error));
    const std::string_view content = detail::skip_bom(read.content);
    if (const std::size_t line = detail::first_invalid_utf8_line(content))
        throw InstructionsError(name + ": line " + std::to_string(line) +
                                ": not valid UTF-8 (save the text as UTF-8)");
    std::string text;
    text.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        // CR LF and a lone CR both become one LF: `a\r\nb\rc` turns into `a\nb\nc`. The skip keeps
        // the LF of a pair from adding a second line.
        if (content[i] == '\r') {
            text += '\n';
            if (i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else {
            text += content[i];
        }
    }
    return text;
}

}  // namespace tovrin::taskfiles
