/*
 * Converts between UTF-8 bytes and filesystem paths by copying the bytes into and out of char8_t
 * strings.
 */
#include "support/utf8_path.hpp"

namespace tovrin {

std::filesystem::path utf8_path(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tovrin
