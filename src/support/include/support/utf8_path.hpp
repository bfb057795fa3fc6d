#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin {

// Names in the item list and the settings are UTF-8; going through char8_t
// makes std::filesystem use the wide-character API on Windows, so Chinese
// file names open there as they do here, whatever the ANSI code page.
std::filesystem::path utf8_path(std::string_view utf8);

std::string path_utf8(const std::filesystem::path& path);

}  // namespace tovrin
