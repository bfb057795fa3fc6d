#pragma once

#include <string_view>

namespace tovrin::ui {

// One diagnostic line on standard output, flushed at once so that it shows up
// also when the output is a file or a pipe.
void console_line(std::string_view line);

// A line about a failure that the program rides out (a file that does not
// take its lines now) on standard error.
void error_line(std::string_view line);

// A report of a failed handler on standard error: "<what>: <why>".
void report_error(std::string_view what, std::string_view why);

// Lets UTF-8 lines reach a Windows console intact; nothing to do elsewhere.
void prepare_console();

}  // namespace tovrin::ui
