/*
 * Tells whether a text can be written in the Windows code pages 950 and 1252, and words a message
 * naming the first character that cannot. The text is split into UTF-8 characters, each non-ASCII
 * one is test-converted by the platform's own converter, and the results for the two pages select
 * the message. No result means that no obstacle was found in either page.
 */
#include "codepages.hpp"

#include <cstddef>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace tovrin::check {
namespace {

#ifdef _WIN32
// As the response log's writer does: no stand-in character, no look-alike.
bool writes(unsigned int code_page, std::string_view utf8)
{
    const int utf8_size = static_cast<int>(utf8.size());
    // Without an output buffer this only measures. Malformed UTF-8 makes it return 0, so such a
    // character counts as unwritable.
    const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, nullptr, 0);
    if (wide_size <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, wide.data(), wide_size);
    BOOL used_default = FALSE;
    // Also only measures. A positive size is not enough, since a character replaced by the default
    // one has a size too; used_default tells the two apart.
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr, 0,
                                         nullptr, &used_default);
    return size > 0 && !used_default;
}
#else
// Without Windows, glibc's tables of the same code pages decide.
bool writes(unsigned int code_page, std::string_view utf8)
{
    const std::string name = "CP" + std::to_string(code_page);
    const iconv_t converter = iconv_open(name.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return true;  // nothing to judge by; say nothing rather than guess
    // iconv wants a pointer to non-const input and moves it along, hence the copy.
    std::string in(utf8);
    // Generous room, so that a full buffer is not mistaken for an unwritable character: 3 bytes in
    // give 20 out.
    std::string out(in.size() * 4 + 8, '\0');
    char* in_at = in.data();
    char* out_at = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    return result != static_cast<std::size_t>(-1) && in_left == 0;
}
#endif

// The first character (UTF-8 sequence) of `utf8` that `code_page` cannot write.
std::optional<std::string> first_unwritable(unsigned int code_page, std::string_view utf8)
{
    for (std::size_t at = 0; at < utf8.size();) {
        // Starting at 1 guarantees progress even on a stray continuation byte. In "a圓" the first
        // step takes 1 byte and the second takes 3, the lead byte and two of the form 10xxxxxx.
        std::size_t length = 1;
        while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80)
            ++length;
        const std::string_view character = utf8.substr(at, length);
        // ASCII is the same in both pages, so it skips the conversion.
        if (static_cast<unsigned char>(character.front()) >= 0x80 && !writes(code_page, character))
            return std::string(character);
        at += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> code_page_problem(const std::string& utf8)
{
    // Each page is scanned separately because they can stop at different characters: "é圓" stops
    // 950 at é and 1252 at 圓.
    const auto in_950 = first_unwritable(950, utf8);
    const auto in_1252 = first_unwritable(1252, utf8);
    const std::string refused =
        ": on a Windows set to that code page, a press on this item is refused, as its response line "
        "cannot be written";
    // Must precede the next test, which is also true when both pages refuse the same character.
    if (in_950 && in_1252 && *in_950 == *in_1252)
        return "\"" + *in_950 + "\", which neither of the Windows code pages 950 (Traditional Chinese) and "
               "1252 (Western European) can write" + refused;
    if (in_950 && in_1252)
        return "\"" + *in_950 + "\", which the Windows code page 950 (Traditional Chinese) cannot write, and \"" +
               *in_1252 + "\", which 1252 (Western European) cannot" + refused;
    // From here at most one page has refused, so the message can say that the other one can write
    // the text.
    if (in_950)
        return "\"" + *in_950 + "\", which the Windows code page 950 (Traditional Chinese) cannot write, "
               "while 1252 (Western European) can" + refused;
    if (in_1252)
        return "\"" + *in_1252 + "\", which the Windows code page 1252 (Western European) cannot write, "
               "while 950 (Traditional Chinese) can" + refused;
    return std::nullopt;
}

}  // namespace tovrin::check
