#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin {

// Names in the item list and the settings are UTF-8; going through char8_t
// makes std::filesystem use the wide-character API on Windows, so Chinese
// file names open there as they do here.
inline std::filesystem::path utf8_path(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tovrin
