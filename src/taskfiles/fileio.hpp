#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin::taskfiles::detail {

// The system's reason for an error number, as strerror gives it.
std::string system_reason(int error);

struct ReadResult {
    std::string content;
    int error = 0;  // errno of the failed open or read; 0 on success
};

// Reads the whole file at once and closes it again.
ReadResult read_whole_file(const std::filesystem::path& path);

// What became of an append. `written` says that the bytes are whole in the
// file; `problem` says in words what went wrong, and is empty on success.
// A close that fails after a whole write leaves `written` true: the line is
// there, and losing it is not what the caller must report.
struct AppendResult {
    bool written = false;
    std::string problem;
};

// Opens the file for appending (creating it), appends `bytes` under an
// exclusive lock on the file and closes it. On failure nothing of `bytes`
// stays in the file and nothing that another process appended is touched.
AppendResult append_whole(const std::filesystem::path& path, std::string_view bytes);

// As append_whole, but the bytes are decided under the lock by `decide`,
// which is given the start of the file as it is then (at most `look` bytes,
// empty for a new or empty file), so that two processes cannot both take the
// file for new. Bytes decided empty leave the file untouched.
AppendResult append_decided(const std::filesystem::path& path, std::size_t look,
                            const std::function<std::string(std::string_view start)>& decide);

// Text that the system's default encoding cannot hold as it is.
class UnrepresentableText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The broken-down local time of `seconds` since the epoch.
std::tm local_time(std::time_t seconds);

// The platform's line ending, and UTF-8 text in the system's default
// encoding (the ANSI code page on Windows, unchanged elsewhere). Throws
// UnrepresentableText rather than let a character become '?'.
std::string_view line_ending();
std::string to_system_encoding(std::string_view utf8);
// The ANSI code page's number on Windows; 0 elsewhere, where text is kept as UTF-8.
unsigned system_code_page();
// Whether the Windows code page `code_page` holds every character of the
// UTF-8 `utf8` as to_system_encoding writes it there: Windows decides on
// Windows; elsewhere glibc's table of that code page does, and where it has
// none the answer is yes.
bool code_page_holds(unsigned code_page, std::string_view utf8);
constexpr unsigned utf8_code_page = 65001;

}  // namespace tovrin::taskfiles::detail
