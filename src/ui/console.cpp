/*
 * Sends each line to stdout or stderr through one helper, which adds the newline and flushes.
 */
#include "ui/console.hpp"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovrin::ui {

namespace {

// Takes its own copy of the line, so that text and newline go out in a single fwrite.
void write_line(std::FILE* stream, std::string line)
{
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void console_line(std::string_view line)
{
    write_line(stdout, std::string(line));
}

void error_line(std::string_view line)
{
    write_line(stderr, std::string(line));
}

void report_error(std::string_view what, std::string_view why)
{
    write_line(stderr, std::string(what) + ": " + std::string(why));
}

void prepare_console()
{
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace tovrin::ui
