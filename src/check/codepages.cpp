/*
 * Puts into words which character keeps a response line from being written. unloggable_character
 * does the test; the code here chooses the code pages to ask about and builds the sentence. On
 * Windows one answer decides, elsewhere the answers for two pages together choose the message.
 */
#include "codepages.hpp"

#include <string_view>

#include "taskfiles/responselog.hpp"

namespace tovrin::check {
namespace {

// Ends the message on either platform; it follows a colon or a comma there, hence no capital.
constexpr std::string_view refused = "a press on this item is refused, as its response line cannot be written";

#ifdef _WIN32
// The ANSI code pages that Windows is set to, by what they write.
std::string with_name(unsigned code_page)
{
    const std::string number = std::to_string(code_page);
    // A page not listed, such as 437, is given by its number alone.
    switch (code_page) {
    case 874: return number + " (Thai)";
    case 932: return number + " (Japanese)";
    case 936: return number + " (Simplified Chinese)";
    case 949: return number + " (Korean)";
    case 950: return number + " (Traditional Chinese)";
    case 1250: return number + " (Central European)";
    case 1251: return number + " (Cyrillic)";
    case 1252: return number + " (Western European)";
    case 1253: return number + " (Greek)";
    case 1254: return number + " (Turkish)";
    case 1255: return number + " (Hebrew)";
    case 1256: return number + " (Arabic)";
    case 1257: return number + " (Baltic)";
    case 1258: return number + " (Vietnamese)";
    default: return number;
    }
}
#endif

}  // namespace

std::optional<std::string> code_page_problem(const std::string& utf8)
{
#ifdef _WIN32
    // The log here is written in this PC's own code page.
    const auto here = taskfiles::unloggable_character(utf8);
    if (!here)
        return std::nullopt;
    // The page named is the one returned with the character, so the message cannot differ from the
    // test.
    return "\"" + here->character + "\", which this PC's code page " + with_name(here->code_page) +
           " cannot write: " + std::string(refused);
#else
    // Where the log is UTF-8, the Windows PCs the folder may go to decide.
    const auto in_950 = taskfiles::unloggable_character(utf8, 950);
    // The two pages are asked independently. In "圓é", 950 lacks é and 1252 lacks 圓, so both
    // characters are named; "圓" alone fails only in 1252.
    const auto in_1252 = taskfiles::unloggable_character(utf8, 1252);
    const std::string there = ": on a Windows set to that code page, " + std::string(refused);
    // Has to precede the next test, which would also hold and would name the same character twice.
    if (in_950 && in_1252 && in_950->character == in_1252->character)
        return "\"" + in_950->character + "\", which neither of the Windows code pages 950 (Traditional Chinese) "
               "and 1252 (Western European) can write" + there;
    if (in_950 && in_1252)
        return "\"" + in_950->character + "\", which the Windows code page 950 (Traditional Chinese) cannot "
               "write, and \"" + in_1252->character + "\", which 1252 (Western European) cannot" + there;
    // Reached only when 1252 gave no character, which is what makes "1252 can" true; the tests for
    // both pages must stay above.
    if (in_950)
        return "\"" + in_950->character + "\", which the Windows code page 950 (Traditional Chinese) cannot "
               "write, while 1252 (Western European) can" + there;
    if (in_1252)
        return "\"" + in_1252->character + "\", which the Windows code page 1252 (Western European) cannot "
               "write, while 950 (Traditional Chinese) can" + there;
    return std::nullopt;
#endif
}

}  // namespace tovrin::check
