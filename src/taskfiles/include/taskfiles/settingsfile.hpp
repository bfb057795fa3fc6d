#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "taskfiles/labsettings.hpp"

namespace tovrin::taskfiles {

// The lab's settings file in the task folder. Without it the task runs as it
// always has.
inline constexpr std::string_view settings_file = "tovrin.ini";

// One thing wrong with the settings file: where (its line, or 0 for the
// file as a whole) and what, naming the key and the nearest valid key or
// value.
struct SettingsProblem {
    std::size_t line = 0;
    std::string text;
};

struct SettingsRead {
    bool exists = false;
    // Every valid setting of the file; the default where a key is absent or
    // wrong.
    LabSettings settings;
    std::vector<SettingsProblem> problems;
};

// Reads `dir`/tovrin.ini (UTF-8 path) as INI text: keys at the top of the
// file or under [General], UTF-8 with or without a byte-order mark, any line
// ends; values as written, a `\` a path's separator. A file that does not
// exist gives the defaults and no problems.
SettingsRead read_settings_file(const std::string& dir = ".");

// "tovrin.ini: line 3: unknown key ..." or "tovrin.ini: ..." for the file.
std::string format_problem(const SettingsProblem& problem);

// A settings file that the task must not start with; what() names the file
// and every problem, one a line.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// read_settings_file for a session: the settings, or SettingsError.
LabSettings load_lab_settings(const std::string& dir = ".");

// The keys that the file may set, in the order in which `in_force` lists them.
const std::vector<std::string>& settings_keys();

// A key name of `choice_keys` and `next_key` in its one spelling ("A",
// "Space", "F1", "Num+1"), from any case and the aliases ("Numpad1"); nothing
// if it names no key this program takes.
std::optional<std::string> key_name(std::string_view written);

}  // namespace tovrin::taskfiles
