#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrin::testing {

// What `write` returns when it runs under a locale whose printf writes 1.5
// as "1,5" (de_DE.UTF-8, made with localedef under `dir`, as the system may
// lack it); the C locale is "C" again afterwards. Nothing when no such
// locale could be had. For the checks that numbers in files keep their dot.
template <class Write>
std::optional<std::string> written_under_decimal_comma_locale(const std::filesystem::path& dir, Write write)
{
    const std::filesystem::path folder = dir / "locales";
    std::filesystem::create_directories(folder);
    const std::string make =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 && !std::filesystem::exists(folder / "de_DE.UTF-8"))
        return std::nullopt;
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        ::unsetenv("LOCPATH");
        return std::nullopt;
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    std::string written = write();
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    if (std::string(probe) != "1,5")
        return std::nullopt;
    return written;
}

}  // namespace tovrin::testing
