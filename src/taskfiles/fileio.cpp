#include "taskfiles/fileio.hpp"

#include <algorithm>
#include <ctime>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin::taskfiles::detail {
namespace {

// Thin wrappers so that the logic below reads the same on both platforms.
#ifdef _WIN32
using ssize_type = int;

// The CRT's call, with errno telling a file that another program holds
// (Windows' own error behind the CRT's EACCES) from one that may not be
// written at all.
template <typename Call>
auto telling_held(Call call)
{
    _doserrno = 0;
    const auto result = call();
    if (result < 0 && errno == EACCES && (_doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION))
        errno = error_open_elsewhere;
    return result;
}

int open_for_reading(const std::filesystem::path& path)
{
    return telling_held([&] { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY); });
}

// Read as well: whether the file starts or ends where a line can follow.
int open_for_append(const std::filesystem::path& path)
{
    return telling_held(
        [&] { return _wopen(path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE); });
}

// Appends still go to the end: _O_APPEND moves there before every write.
ssize_type read_from_start(int fd, char* buffer, std::size_t size)
{
    if (_lseeki64(fd, 0, SEEK_SET) != 0)
        return -1;
    return telling_held([&] { return _read(fd, buffer, static_cast<unsigned>(size)); });
}

ssize_type read_some(int fd, char* buffer, std::size_t size)
{
    return telling_held([&] { return _read(fd, buffer, static_cast<unsigned>(size)); });
}

ssize_type read_at(int fd, char* buffer, std::size_t size, long long offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) != offset)
        return -1;
    return telling_held([&] { return _read(fd, buffer, static_cast<unsigned>(size)); });
}

ssize_type write_some(int fd, std::string_view bytes)
{
    return telling_held([&] { return _write(fd, bytes.data(), static_cast<unsigned>(bytes.size())); });
}

long long file_size(int fd)
{
    return _filelengthi64(fd);
}

bool cut_back(int fd, long long size)
{
    return _chsize_s(fd, size) == 0;
}

// The whole file, as far as it may ever grow. Windows' locks are mandatory:
// another appender waits in its own lock_exclusively until unlock.
bool lock_exclusively(int fd)
{
    OVERLAPPED from_start{};
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0,
                   MAXDWORD, MAXDWORD, &from_start))
        return true;
    errno = EACCES;
    return false;
}

void unlock(int fd)
{
    OVERLAPPED from_start{};
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), 0, MAXDWORD, MAXDWORD, &from_start);
}

int close_file(int fd)
{
    return _close(fd);
}

int create_new(const std::filesystem::path& path)
{
    return telling_held([&] {
        return _wopen(path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    });
}

int open_existing(const std::filesystem::path& path)
{
    return telling_held([&] { return _wopen(path.c_str(), _O_RDWR | _O_APPEND | _O_BINARY); });
}

// One byte far beyond any content: Windows' locks are mandatory, and one
// over the bytes themselves would keep everyone from reading them.
constexpr DWORD mark_offset_high = 0x40000000;

// Whether this process now holds the file's mark; `elsewhere` when another does.
bool mark_as_ours(int fd, bool& elsewhere)
{
    OVERLAPPED far_away{};
    far_away.OffsetHigh = mark_offset_high;
    if (LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &far_away))
        return true;
    const DWORD error = GetLastError();
    elsewhere = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    errno = EACCES;
    return false;
}

void unmark(int fd)
{
    OVERLAPPED far_away{};
    far_away.OffsetHigh = mark_offset_high;
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), 0, 1, 0, &far_away);
}

bool sync_file(int fd)
{
    return _commit(fd) == 0;
}

int open_to_sync(const std::filesystem::path& path)
{
    // FlushFileBuffers needs a handle that may write.
    return telling_held([&] { return _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY); });
}
#else
using ssize_type = ssize_t;

int open_for_reading(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Read as well: whether the file starts or ends where a line can follow.
int open_for_append(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC,
                  0666);
}

ssize_type read_from_start(int fd, char* buffer, std::size_t size)
{
    return ::pread(fd, buffer, size, 0);
}

ssize_type read_some(int fd, char* buffer, std::size_t size)
{
    return ::read(fd, buffer, size);
}

ssize_type read_at(int fd, char* buffer, std::size_t size, long long offset)
{
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

ssize_type write_some(int fd, std::string_view bytes)
{
    return ::write(fd, bytes.data(), bytes.size());
}

long long file_size(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool cut_back(int fd, long long size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool lock_exclusively(int fd)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlock(int fd)
{
    ::flock(fd, LOCK_UN);
}

int close_file(int fd)
{
    return ::close(fd);
}

int create_new(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int open_existing(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
}

// flock's lock belongs to this open file: another process (or another open
// of it) cannot take it while this one is open.
bool mark_as_ours(int fd, bool& elsewhere)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    elsewhere = result != 0 && errno == EWOULDBLOCK;
    return result == 0;
}

void unmark(int fd)
{
    ::flock(fd, LOCK_UN);
}

bool sync_file(int fd)
{
    return ::fsync(fd) == 0;
}

int open_to_sync(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
#endif

}  // namespace

namespace {

// Writes all of `bytes` at the end; on failure takes out again what got in,
// which starts at `own_start` since the caller holds the lock.
std::string write_or_take_back(int fd, std::string_view bytes, long long own_start)
{
    // A line normally goes out in one write; only an interrupted or short
    // write needs a second, and that one also tells why the first fell short.
    std::string problem;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_type n = write_some(fd, bytes.substr(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = "cannot be written: " + system_reason(n < 0 ? errno : EIO);
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Half a line would run into the next one; take it out again.
    if (!problem.empty() && written > 0) {
        if (own_start < 0 || !cut_back(fd, own_start))
            problem += "; the partial line could not be removed: " + system_reason(errno);
    }
    return problem;
}

}  // namespace

namespace {

// The first `look` bytes of the file (fewer if it is shorter); a read that
// fails counts as nothing read, which the caller's decision must bear.
std::string file_start(int fd, std::size_t look)
{
    std::string start(look, '\0');
    std::size_t got = 0;
    while (got < look) {
        const ssize_type n = read_from_start(fd, start.data(), look);
        if (n < 0 && errno == EINTR)
            continue;
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        break;
    }
    start.resize(got);
    return start;
}

// Whether the file's last line lacks its ending: a kill or a power cut in
// the middle of an earlier write. A read that fails counts as a whole line.
bool ends_inside_line(int fd, long long size)
{
    char last = '\n';
    return size > 0 && read_at(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// The cut line is left as it is, for whoever reads the file to see; what
// follows it starts on a line of its own, ended as the new bytes are.
std::string after_cut_line(std::string bytes)
{
    return (bytes.ends_with("\r\n") ? "\r\n" : "\n") + bytes;
}

AppendResult append_locked(const std::filesystem::path& path,
                           const std::function<std::string(int fd, long long size)>& bytes_of)
{
    AppendResult result;
    const int fd = open_for_append(path);
    if (fd < 0) {
        result.problem = "cannot be opened for appending: " + system_reason(errno);
        return result;
    }
    // Other instances append under the same lock, so the end of the file
    // stays where this line starts until it is whole or taken out again.
    if (lock_exclusively(fd)) {
        const long long size = file_size(fd);
        std::string bytes = bytes_of(fd, size);
        // Nothing to add (the caller found the file unfit): it stays as it is.
        if (!bytes.empty() && ends_inside_line(fd, size))
            bytes = after_cut_line(std::move(bytes));
        if (!bytes.empty())
            result.problem = write_or_take_back(fd, bytes, size);
        result.written = result.problem.empty();
        unlock(fd);
    } else {
        result.problem = "cannot be locked for appending: " + system_reason(errno);
    }
    // After a whole write the bytes are in the file whatever close says.
    if (close_file(fd) != 0 && result.problem.empty())
        result.problem = "was written, but closing it failed: " + system_reason(errno);
    return result;
}

}  // namespace

AppendResult append_whole(const std::filesystem::path& path, std::string_view bytes)
{
    return append_locked(path, [bytes](int, long long) { return std::string(bytes); });
}

AppendResult append_decided(const std::filesystem::path& path, std::size_t look,
                            const std::function<std::string(std::string_view start)>& decide)
{
    // No further than the file's size, where it is known: a device
    // (/dev/full) reads on forever.
    return append_locked(path, [&](int fd, long long size) {
        return decide(file_start(fd, size < 0 ? look : std::min(look, static_cast<std::size_t>(size))));
    });
}

HeldFile::HeldFile(HeldFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFile HeldFile::create(const std::filesystem::path& path, std::string& problem)
{
    HeldFile held;
    const int fd = create_new(path);
    if (fd < 0) {
        problem = "cannot be made: " + system_reason(errno);
        return held;
    }
    bool elsewhere = false;
    if (!mark_as_ours(fd, elsewhere)) {
        problem = "cannot be locked: " + system_reason(errno);
        close_file(fd);
        return held;
    }
    held.fd_ = fd;
    return held;
}

HeldFile HeldFile::take(const std::filesystem::path& path, bool& held_elsewhere, std::string& problem)
{
    HeldFile held;
    held_elsewhere = false;
    const int fd = open_existing(path);
    if (fd < 0) {
        problem = "cannot be opened: " + system_reason(errno);
        return held;
    }
    if (!mark_as_ours(fd, held_elsewhere)) {
        if (!held_elsewhere)
            problem = "cannot be locked: " + system_reason(errno);
        close_file(fd);
        return held;
    }
    held.fd_ = fd;
    return held;
}

std::string HeldFile::content(std::string& problem) const
{
    std::string content;
    std::array<char, 65536> buffer;
    for (long long at = 0;;) {
        const ssize_type n = read_at(fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = "cannot be read: " + system_reason(errno);
            return {};
        }
        if (n == 0)
            return content;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
}

std::string HeldFile::append_durably(std::string_view bytes)
{
    std::string problem = write_or_take_back(fd_, bytes, file_size(fd_));
    if (problem.empty() && !sync_file(fd_))
        problem = "cannot be put on the disk: " + system_reason(errno);
    return problem;
}

std::string HeldFile::empty_durably()
{
    if (!cut_back(fd_, 0))
        return "cannot be emptied: " + system_reason(errno);
    if (!sync_file(fd_))
        return "cannot be put on the disk: " + system_reason(errno);
    return {};
}

void HeldFile::close()
{
    if (fd_ < 0)
        return;
    unmark(fd_);
    close_file(std::exchange(fd_, -1));
}

void push_to_disk(const std::filesystem::path& path)
{
    const int fd = open_to_sync(path);
    if (fd < 0)
        return;
    sync_file(fd);
    close_file(fd);
}

void push_names_to_disk([[maybe_unused]] const std::filesystem::path& folder)
{
#ifndef _WIN32
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#endif
}

#ifdef _WIN32
std::string_view line_ending()
{
    return "\r\n";
}

namespace {

std::wstring wide_from_utf8(std::string_view utf8)
{
    const int utf8_size = static_cast<int>(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, nullptr, 0);
    if (wide_size <= 0)
        throw UnrepresentableText("the text is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, wide.data(),
                        wide_size);
    return wide;
}

// `wide` in `code_page`, or nothing where it lacks a character: Windows
// would put its default character ('?') in silently, or a look-alike (best
// fit) such as a for ä. UTF-8 holds every character, and Windows takes
// neither flag for it.
std::optional<std::string> in_code_page(UINT code_page, const std::wstring& wide)
{
    const int wide_size = static_cast<int>(wide.size());
    const bool to_utf8 = code_page == CP_UTF8;
    const DWORD flags = to_utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* const lossy = to_utf8 ? nullptr : &used_default;
    const int size = WideCharToMultiByte(code_page, flags, wide.data(), wide_size, nullptr, 0, nullptr, lossy);
    if (size <= 0 || used_default)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), wide_size, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

}  // namespace

std::string to_system_encoding(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const UINT code_page = GetACP();
    std::optional<std::string> ansi = in_code_page(code_page, wide_from_utf8(utf8));
    if (!ansi)
        throw UnrepresentableText("the system's code page " + std::to_string(code_page) +
                                  " cannot represent every character of \"" + std::string(utf8) +
                                  "\"");
    return std::move(*ansi);
}

bool code_page_holds(unsigned code_page, std::string_view utf8)
{
    if (utf8.empty())
        return true;
    try {
        return in_code_page(code_page, wide_from_utf8(utf8)).has_value();
    } catch (const UnrepresentableText&) {
        return false;
    }
}

unsigned system_code_page()
{
    return GetACP();
}
#else
std::string_view line_ending()
{
    return "\n";
}

std::string to_system_encoding(std::string_view utf8)
{
    return std::string(utf8);
}

unsigned system_code_page()
{
    return 0;
}

// Without Windows, glibc's table of the same code page decides.
bool code_page_holds(unsigned code_page, std::string_view utf8)
{
    if (code_page == utf8_code_page)
        return true;
    const std::string name = "CP" + std::to_string(code_page);
    const iconv_t converter = iconv_open(name.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return true;  // nothing to judge by; say nothing rather than guess
    std::string in(utf8);
    std::string out(in.size() * 4 + 8, '\0');
    char* in_at = in.data();
    char* out_at = out.data();
    std::size_t in_left = in.size();
    std::size_t out_left = out.size();
    const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    return result != static_cast<std::size_t>(-1) && in_left == 0;
}
#endif

std::tm local_time(std::time_t seconds)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

}  // namespace tovrin::taskfiles::detail

namespace tovrin::taskfiles {

std::string system_reason(int error)
{
    if (error == error_open_elsewhere)
        return "another program has the file open and lets no other program use it (a spreadsheet or an editor, "
               "say): close the file there";
    return std::generic_category().message(error);
}

ReadResult read_whole_file(const std::filesystem::path& path)
{
    ReadResult result;
    const int fd = detail::open_for_reading(path);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    std::array<char, 65536> buffer;
    for (;;) {
        const detail::ssize_type n = detail::read_some(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = errno;
            result.content.clear();
            break;
        }
        if (n == 0)
            break;
        result.content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    detail::close_file(fd);  // everything has been read; a late close error changes nothing
    return result;
}

}  // namespace tovrin::taskfiles
