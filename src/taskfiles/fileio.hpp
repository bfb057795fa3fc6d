#pragma once

#include <filesystem>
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

// Opens the file for appending (creating it), appends `bytes` under an
// exclusive lock on the file and closes it. On failure nothing of `bytes`
// stays in the file, nothing that another process appended is touched, and
// the result says what went wrong in words; on success it is empty.
std::string append_whole(const std::filesystem::path& path, std::string_view bytes);

// Text that the system's default encoding cannot hold as it is.
class UnrepresentableText : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's line ending, and UTF-8 text in the system's default
// encoding (the ANSI code page on Windows, unchanged elsewhere). Throws
// UnrepresentableText rather than let a character become '?'.
std::string_view line_ending();
std::string to_system_encoding(std::string_view utf8);

}  // namespace tovrin::taskfiles::detail
