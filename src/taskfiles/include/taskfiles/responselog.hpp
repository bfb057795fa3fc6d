#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin::taskfiles {

// A line that could not be appended; the message names the file and the
// system's reason. Nothing of the line is in the file.
class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The line is whole in the file, but closing the file afterwards failed:
// nothing is lost that the caller must make up for, yet the system had a
// problem worth reporting. Deliberately not a LogWriteError.
class LogCloseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The log's lines as its file holds them: in the system's encoding, with
// the platform's line ending. Throws LogWriteError naming `respfile` for
// text that the encoding cannot hold, which no later try would mend.
std::string subject_line(const std::string& respfile, const std::string& id);

// Where the log is kept in the system's code page (Windows): the first
// character of `text` that it cannot hold, and the code page; nothing where
// it holds them all.
struct Unloggable {
    std::string character;
    unsigned code_page = 0;
};
std::optional<Unloggable> unloggable_character(std::string_view text);
// The same for a PC whose code page is `code_page`, as its log would be
// written (without Windows, by glibc's table of that code page; nothing is
// said of a code page that it lacks).
std::optional<Unloggable> unloggable_character(std::string_view text, unsigned code_page);
std::string response_line(const std::string& respfile, const std::string& item, int choice, char mark);

// Opens `respfile` for appending, writes one whole line and closes it;
// throws LogWriteError when the line is not in the file, LogCloseError when
// it is but the close failed.
void append_log_line(const std::string& respfile, const std::string& line);

// The two above in one.
void writesub(const std::string& respfile, const std::string& id);
void writeresp(const std::string& respfile, const std::string& item, int choice, char mark);

}  // namespace tovrin::taskfiles
