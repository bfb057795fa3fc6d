/*
 * Keeps entries that could not go into their file in other files beside it, so that they outlast
 * the process. A WaitingFile creates its file at the first append and holds it open until the file
 * is discarded, renamed or closed. At a later start, Leftover::beside finds such files by the
 * naming rule they were created with, takes hold of them and hands over their content.
 * waiting_lines gives the form for plain text lines, turning that content back into entries.
 * write_beside works apart from this, putting bytes straight into a new time-stamped file.
 */
#include "taskfiles/backlog.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "taskfiles/fileio.hpp"
#include "support/utf8_path.hpp"

namespace tovrin::taskfiles {
namespace {

// The name for `file`'s entries beside it: its stem, `mark` and its
// extension; the n-th such name from 2 on gets "-n" after the mark.
std::filesystem::path named_beside(const std::filesystem::path& original, const std::string& mark, int n)
{
    // With the mark ".waiting", "data.txt" becomes "data.waiting.txt" for n = 1 and
    // "data.waiting-2.txt" for n = 2. waiting_number reads this pattern back, so the two must
    // change together.
    std::filesystem::path beside = original;
    beside.replace_filename(utf8_path(path_utf8(original.stem()) + mark + (n == 1 ? "" : "-" + std::to_string(n)) +
                                      path_utf8(original.extension())));
    return beside;
}

// Never onto a file that is there already: a second run in the same second
// gets a name of its own.
std::filesystem::path free_name_beside(const std::string& file, std::chrono::system_clock::time_point now)
{
    const std::tm local = detail::local_time(std::chrono::system_clock::to_time_t(now));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path original = utf8_path(file);
    std::error_code error;
    std::filesystem::path beside;
    // The n == 1 test lets the body run once before `beside` holds a name to look for.
    for (int n = 1; n == 1 || std::filesystem::exists(beside, error); ++n)
        beside = named_beside(original, std::string(".unwritten-") + stamp, n);
    return beside;
}

constexpr const char* waiting_mark = ".waiting";

// A bare file name has an empty parent path, which cannot be listed as a folder, so "." stands in
// for it.
std::filesystem::path folder_of(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A new waiting file beside `file`, held; the first free name. Throws
// LogWriteError naming the first name when none can be made.
std::pair<detail::HeldFile, std::string> new_waiting_file(const std::string& file)
{
    const std::filesystem::path original = utf8_path(file);
    std::string first_problem;
    for (int n = 1; n <= 1000; ++n) {
        const std::filesystem::path name = named_beside(original, waiting_mark, n);
        std::error_code error;
        // A name in use may hold an earlier session's entries, so it is passed over and never
        // reopened here.
        if (std::filesystem::exists(name, error))
            continue;
        std::string problem;
        detail::HeldFile held = detail::HeldFile::create(name, problem);
        if (held.is_open()) {
            detail::push_names_to_disk(folder_of(original));
            return {std::move(held), path_utf8(name)};
        }
        // Made meanwhile by another copy: the next name.
        if (std::filesystem::exists(name, error))
            continue;
        throw LogWriteError(path_utf8(name) + ": " + problem);
    }
    throw LogWriteError(path_utf8(named_beside(original, waiting_mark, 1)) + ": no free name beside it");
}

// Failure to remove is ignored, so callers must come here only with a file that has no entries
// left to lose.
void remove_emptied(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path path = utf8_path(name);
    std::filesystem::remove(path, error);
    detail::push_names_to_disk(folder_of(path));
}

// Which of the names beside `file` are waiting files: their number, or 0.
int waiting_number(const std::string& name, const std::string& stem, const std::string& extension)
{
    const std::string start = stem + waiting_mark;
    // The length test stops the mark and the extension from sharing characters. With stem "a" and
    // extension ".waiting", the name "a.waiting" passes both other tests, and the subtraction
    // below would wrap around.
    if (!name.starts_with(start) || !name.ends_with(extension) || name.size() < start.size() + extension.size())
        return 0;
    const std::string middle = name.substr(start.size(), name.size() - start.size() - extension.size());
    if (middle.empty())
        return 1;
    // A dash and at most five digits keep std::stoi within range. "-12" gives 12, while "-1" gives
    // 0 in the end, because the first file carries no number.
    if (middle.size() < 2 || middle.size() > 6 || middle[0] != '-' ||
        !std::all_of(middle.begin() + 1, middle.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int n = std::stoi(middle.substr(1));
    return n >= 2 ? n : 0;
}

}  // namespace

std::string write_beside(const std::string& file, const std::string& bytes, std::chrono::system_clock::time_point now)
{
    const std::filesystem::path beside = free_name_beside(file, now);
    const std::string name = path_utf8(beside);
    const detail::AppendResult result = detail::append_whole(beside, bytes);
    if (!result.written)
        throw LogWriteError(name + ": " + result.problem);
    return name;
}

void push_to_disk(const std::string& file)
{
    detail::push_to_disk(utf8_path(file));
}

WaitingFile::WaitingFile() : held_(std::make_unique<detail::HeldFile>()) {}
WaitingFile::WaitingFile(WaitingFile&&) noexcept = default;
WaitingFile& WaitingFile::operator=(WaitingFile&&) noexcept = default;
WaitingFile::~WaitingFile() = default;

bool WaitingFile::is_open() const
{
    // A moved-from object has no held_ and counts as not open; append gives it a new one.
    return held_ && held_->is_open();
}

void WaitingFile::append(const std::string& file, std::string_view bytes)
{
    // Remembers whether this call created the file. Only then may a failed append remove it, since
    // an older file still holds earlier entries.
    bool made = false;
    if (!held_)
        held_ = std::make_unique<detail::HeldFile>();
    if (!is_open()) {
        auto [held, name] = new_waiting_file(file);
        *held_ = std::move(held);
        name_ = std::move(name);
        made = true;
    }
    const std::string problem = held_->append_durably(bytes);
    if (problem.empty())
        return;
    const std::string failed = name_ + ": " + problem;
    // A file made for these bytes alone holds nothing: it goes again.
    if (made) {
        // Copied first, because close() clears name_.
        const std::string name = name_;
        close();
        remove_emptied(name);
    }
    throw LogWriteError(failed);
}

void WaitingFile::replace(const std::string& file, std::string_view bytes)
{
    // The new file is complete before the old one is emptied, so the entries are on file
    // throughout. If this append throws, the old file has not been touched. The old name is still
    // in use meanwhile, so the new file gets another number.
    WaitingFile fresh;
    fresh.append(file, bytes);
    if (is_open()) {
        try {
            discard();
        } catch (const LogWriteError&) {
            // Holds some of the same entries still: the next start takes up
            // both, twice rather than never.
            close();
        }
    }
    *this = std::move(fresh);
}

void WaitingFile::discard()
{
    if (!is_open())
        return;
    // Emptied before it is closed and removed, so that a file that resists removal cannot bring
    // its entries back. If emptying fails, the file stays held under its name.
    const std::string problem = held_->empty_durably();
    if (!problem.empty())
        throw LogWriteError(name_ + ": " + problem);
    const std::string name = name_;
    close();
    // One that cannot be removed is empty, which the next start passes over.
    remove_emptied(name);
}

// Needs a file that is held: held_ is used unchecked and name_ is what gets renamed. When the
// rename fails, the entries stay under the waiting name, where Leftover::beside looks for them.
std::string WaitingFile::set_aside(const std::string& file, std::chrono::system_clock::time_point now)
{
    const std::filesystem::path beside = free_name_beside(file, now);
    // Closed before the rename, since Windows can refuse to rename a file that is still open.
    held_->close();
    std::error_code error;
    std::filesystem::rename(utf8_path(name_), beside, error);
    if (error)
        throw LogWriteError(name_ + ": cannot be renamed to " + path_utf8(beside) + ": " + error.message());
    detail::push_names_to_disk(folder_of(beside));
    name_.clear();
    return path_utf8(beside);
}

void WaitingFile::close()
{
    if (held_)
        held_->close();
    name_.clear();
}

std::vector<Leftover> Leftover::beside(const std::string& file)
{
    const std::filesystem::path original = utf8_path(file);
    const std::string stem = path_utf8(original.stem());
    const std::string extension = path_utf8(original.extension());
    std::vector<std::pair<int, std::filesystem::path>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_of(original), error), end; !error && entry != end;
         entry.increment(error)) {
        const int n = waiting_number(path_utf8(entry->path().filename()), stem, extension);
        if (n > 0 && entry->is_regular_file(error))
            found.emplace_back(n, named_beside(original, waiting_mark, n));
    }
    // Sorts by number, not by text, so "-2" comes before "-10".
    std::sort(found.begin(), found.end());
    std::vector<Leftover> leftovers;
    for (const auto& [n, path] : found) {
        bool held_elsewhere = false;
        std::string problem;
        detail::HeldFile held = detail::HeldFile::take(path, held_elsewhere, problem);
        // Another holder still has this one in use, so its entries are not left over.
        if (held_elsewhere)
            continue;
        Leftover left;
        left.file.name_ = path_utf8(path);
        left.problem = problem;
        if (held.is_open()) {
            left.content = held.content(left.problem);
            *left.file.held_ = std::move(held);
        }
        // A file that could not be opened or read is returned too, with its problem, so that the
        // caller can report it.
        leftovers.push_back(std::move(left));
    }
    return leftovers;
}

// Entries keep their newline, which is all that separates them in the file. "ab\ncd" reads back as
// the entry "ab\n" with "cd" in `cut`, a last line whose end was never written.
WaitingForm<std::string> waiting_lines()
{
    WaitingForm<std::string> form;
    form.entry = [](const std::string& line, const std::string&) { return line; };
    form.read = [](std::string_view content) {
        ReadBack<std::string> back;
        for (std::size_t at = 0; at < content.size();) {
            const std::size_t end = content.find('\n', at);
            if (end == std::string_view::npos) {
                back.cut = std::string(content.substr(at));
                break;
            }
            back.entries.emplace_back(content.substr(at, end + 1 - at));
            at = end + 1;
        }
        return back;
    };
    return form;
}

}  // namespace tovrin::taskfiles
