#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin::taskfiles {

// An error number of the program's own beside errno's (which are small and
// positive): on Windows, another program has the file open and lets no one
// else read or write it (a sharing or lock violation, where errno says only
// EACCES), as Excel does with a file it shows.
inline constexpr int error_open_elsewhere = 0x7e1d;

// The system's reason for an error number, as strerror gives it; for
// error_open_elsewhere, what it means and what to do.
std::string system_reason(int error);

struct ReadResult {
    std::string content;
    int error = 0;  // errno of the failed open or read; 0 on success
};

// Reads the whole file at once and closes it again.
ReadResult read_whole_file(const std::filesystem::path& path);

}  // namespace tovrin::taskfiles

namespace tovrin::taskfiles::detail {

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

// A file that this process keeps open, and marked as its own by a lock
// that another process can test for, for as long as it lives: the waiting
// entries of a file that refused them. Closed (and the lock gone) when it
// goes, by the system too when the process dies.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { close(); }

    // Makes `path`, which must not exist yet, and holds it; `problem` says
    // why not where it cannot (an existing file is never taken this way).
    static HeldFile create(const std::filesystem::path& path, std::string& problem);
    // Holds `path`, an existing file, unless another process holds it
    // (then `held_elsewhere`) or it cannot be opened (then `problem`).
    static HeldFile take(const std::filesystem::path& path, bool& held_elsewhere, std::string& problem);

    bool is_open() const { return fd_ >= 0; }
    // Its whole content; empty with `problem` set where it cannot be read.
    std::string content(std::string& problem) const;
    // Appends all of `bytes` and has the system put them on the disk before
    // it returns, so that a power cut keeps them; on failure nothing of them
    // stays. The problem in words, empty on success.
    std::string append_durably(std::string_view bytes);
    // Cuts it to nothing, on the disk too; the problem in words.
    std::string empty_durably();
    void close();

private:
    int fd_ = -1;
};

// Has the system put what was written to `path` on the disk (best effort:
// the bytes are in the file either way).
void push_to_disk(const std::filesystem::path& path);
// Likewise for the names in `folder`, so that a file made, renamed or
// removed there stays so after a power cut (NTFS journals that itself).
void push_names_to_disk(const std::filesystem::path& folder);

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
