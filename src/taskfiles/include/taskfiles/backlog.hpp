#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {

namespace detail {
class HeldFile;
}

// Tells the operator something about the files on the console; never a box
// in front of the subject.
using Notice = std::function<void(const std::string&)>;

// Puts `bytes` in a new file beside `file`, named for what they are and when
// ("selkar.unwritten-20261216-091500.txt"), and returns its name; throws
// LogWriteError naming it when it cannot.
std::string write_beside(const std::string& file, const std::string& bytes, std::chrono::system_clock::time_point now);

// Has the system put what was written to `file` on the disk (best effort).
void push_to_disk(const std::string& file);

// The entries that a file refused, kept on disk beside it while they wait
// ("selkar.waiting.txt" for "selkar.txt"; "selkar.waiting-2.txt" and on
// where that name is taken), so that a kill, a crash or a power cut loses
// none of them: every entry is on the disk before the call that adds it
// returns. Held open and locked while it lives, so that another copy of
// the program starting in the folder leaves it alone; when it goes without
// discard or set_aside (the program killed), it stays on disk for the next
// start to take up (see Leftover).
class WaitingFile {
public:
    WaitingFile();
    WaitingFile(WaitingFile&&) noexcept;
    WaitingFile& operator=(WaitingFile&&) noexcept;
    ~WaitingFile();

    bool is_open() const;
    // Its name while it is open.
    const std::string& name() const { return name_; }

    // Puts `bytes` at its end; made anew beside `file` first if none is
    // open. Throws LogWriteError naming it when they are not on the disk.
    void append(const std::string& file, std::string_view bytes);
    // Holds `bytes` from now on instead of what it held: a new one is made
    // beside `file` first and the old one removed after, so that a power
    // cut between leaves both, never neither. Throws LogWriteError naming
    // the new one when it cannot be made; the old one stays as it was.
    void replace(const std::string& file, std::string_view bytes);
    // What it held is safe elsewhere now: it goes (emptied first, so that
    // one that cannot be removed holds nothing). Throws LogWriteError when
    // its entries are still in it.
    void discard();
    // The program ends with entries waiting: it becomes the file beside
    // `file` that write_beside would make, and that name is returned.
    // Throws LogWriteError when it cannot be renamed; it stays closed under
    // its own name then.
    std::string set_aside(const std::string& file, std::chrono::system_clock::time_point now);
    // Lets it go, left on disk as it is.
    void close();

private:
    friend struct Leftover;
    std::unique_ptr<detail::HeldFile> held_;
    std::string name_;
};

// A waiting file that a session which never ended (killed, crashed, a power
// cut) left beside a file, held by this process now; `problem` says why its
// content could not be read, where it could not.
struct Leftover {
    WaitingFile file;
    std::string content;
    std::string problem;

    // Those beside `file` in the order of their names, none that a running
    // copy of the program holds.
    static std::vector<Leftover> beside(const std::string& file);
};

// What the content of a waiting file holds: its whole entries, in order;
// an entry that a kill or a power cut cut short at the end (`cut`, not an
// entry); or why it cannot be read back as entries.
template <typename Entry>
struct ReadBack {
    std::vector<Entry> entries;
    std::string cut;
    std::string problem;
};

// How the entries of a file are kept in its waiting file: the bytes that
// begin it, decided by its first entry (a CSV header; none where null),
// each entry's bytes under that beginning, and the entries read back.
template <typename Entry>
struct WaitingForm {
    std::function<std::string(const Entry& first)> start;
    std::function<std::string(const Entry& entry, const Entry& first)> entry;
    std::function<ReadBack<Entry>(std::string_view content)> read;
};

// The log's lines, kept as the log holds them.
WaitingForm<std::string> waiting_lines();

// The lines or rows of one file that could not be written yet (a spreadsheet
// holds the file open, a scanner or a sync client locks it): kept in order
// and written before any later one, at each later write and at the end, and
// kept on disk meanwhile in a WaitingFile, which the write that takes them
// removes. The operator hears once when the file stops taking them and once
// when it takes them again. Each `write` appends one entry and throws
// LogWriteError when it is not in the file, LogCloseError when it is but
// closing failed.
template <typename Entry>
class Backlog {
public:
    using Write = std::function<void(const Entry&)>;

    // `file`: the file's name; `kind`: what an entry is ("row", "line").
    Backlog(std::string file, std::string kind, WaitingForm<Entry> form)
        : file_(std::move(file)), kind_(std::move(kind)), form_(std::move(form))
    {
    }

    // Puts `entry` behind those waiting and writes all it can, in order;
    // whether it is in the file now. Throws LogCloseError if it is but the
    // close failed.
    bool add(Entry entry, const Write& write, const Notice& notice)
    {
        waiting_.push_back(std::move(entry));
        return write_waiting(write, notice, true, false);
    }

    // Writes all it can, in order; whether nothing waits any more.
    bool flush(const Write& write, const Notice& notice) { return write_waiting(write, notice, false, false); }

    // At the start, before any entry of this session: the entries that a
    // session which never ended left waiting beside `of` (this file, or
    // another whose entries come here now) go in first, in order, or wait
    // here before all others; not `for_this_session`, they stay in their
    // waiting file then, for a later start. The operator hears of each.
    void take_leftovers(const std::string& of, const Write& write, const Notice& notice,
                        bool for_this_session = true)
    {
        for (Leftover& left : Leftover::beside(of))
            take_leftover(of, left, write, notice, for_this_session);
    }

    // The program ends: what still waits is tried once more, then left in
    // a file of its own beside the file (the waiting file, renamed as
    // write_beside names it). What the operator must be told of it, or
    // nothing if none waited.
    std::optional<std::string> set_aside(const Write& write, const Notice& notice,
                                         std::chrono::system_clock::time_point now)
    {
        if (flush(write, notice))
            return std::nullopt;
        const std::string told = file_ + ": " + std::to_string(waiting_.size()) + " " + kind_ +
                                 "(s) could not be written (" + problem_ + ")";
        const std::string bytes = bytes_from(0);
        std::string result;
        if (disk_.is_open() && disk_whole_ && kept_ == waiting_.size()) {
            try {
                result = told + "; they are in " + disk_.set_aside(file_, now) + ", in order";
            } catch (const LogWriteError& error) {
                result = told + "; they are in " + disk_.name() + " (" + error.what() +
                         "), and go into the file, in order, at the next start in this folder";
            }
        } else {
            try {
                result = told + "; they are in " + write_beside(file_, bytes, now) + ", in order";
                discard_quietly();
            } catch (const LogWriteError& error) {
                result = told + ", nor put in a file beside it (" + error.what() + "); here they are:\n" + bytes;
                disk_.close();
            }
        }
        waiting_.clear();
        problem_.clear();
        kept_ = 0;
        return result;
    }

    const std::deque<Entry>& waiting() const { return waiting_; }
    // Why the file does not take them, while some wait.
    const std::string& problem() const { return problem_; }
    // The file on disk that holds them while they wait; empty when none does.
    const std::string& waiting_file() const { return disk_.name(); }

    // Another file from now on (what waits goes there).
    void redirect(std::string file) { file_ = std::move(file); }

private:
    std::string counted(std::size_t n) const { return std::to_string(n) + " " + kind_ + (n == 1 ? "" : "s"); }

    std::string bytes_from(std::size_t from) const
    {
        std::string bytes;
        if (waiting_.empty())
            return bytes;
        const Entry& first = waiting_.front();
        if (from == 0 && form_.start)
            bytes = form_.start(first);
        for (std::size_t i = from; i < waiting_.size(); ++i)
            bytes += form_.entry(waiting_[i], first);
        return bytes;
    }

    // After a refusal: the waiting file holds what waits, every entry on the
    // disk. `written`: entries went into the file before it refused, which
    // the waiting file held too.
    void keep_on_disk(std::size_t written, const Notice& notice)
    {
        try {
            if (written > 0 || !disk_.is_open() || !disk_whole_) {
                // The file first, so that what left the waiting file is on
                // the disk somewhere.
                if (written > 0)
                    push_to_disk(file_);
                disk_.replace(file_, bytes_from(0));
            } else if (kept_ < waiting_.size()) {
                disk_.append(file_, bytes_from(kept_));
            }
            kept_ = waiting_.size();
            disk_whole_ = true;
            disk_problem_.clear();
        } catch (const LogWriteError& error) {
            // An append that failed left it as it was; a replace, the old one.
            if (written > 0)
                disk_whole_ = false;
            if (disk_problem_.empty() && notice)
                notice(std::string(error.what()) + "; the " + kind_ + "s that wait for " + file_ +
                       " are kept in memory only until the program ends: killed or without power before then, it "
                       "loses them");
            disk_problem_ = error.what();
        }
    }

    // Nothing waits any more: the file on the disk, then the waiting file gone.
    void drained(const Notice& notice)
    {
        if (!disk_.is_open())
            return;
        push_to_disk(file_);
        try {
            disk_.discard();
        } catch (const LogWriteError& error) {
            if (notice)
                notice(std::string(error.what()) + "; its " + kind_ + "s are in " + file_ +
                       " now: remove it, or the next start puts them in again");
            disk_.close();
        }
        kept_ = 0;
        disk_whole_ = true;
    }

    void discard_quietly()
    {
        try {
            disk_.discard();
        } catch (const LogWriteError&) {
            disk_.close();
        }
    }

    // `adding`: the last entry is the caller's, and so is a failed close of
    // it. `quiet`: the caller tells the operator of a refusal and of success.
    bool write_waiting(const Write& write, const Notice& notice, bool adding, bool quiet)
    {
        const auto tell = [&](const std::string& text) {
            if (notice)
                notice(text);
        };
        const bool refused_before = !problem_.empty();
        std::size_t written = 0;
        std::optional<LogCloseError> closing;
        while (!waiting_.empty()) {
            try {
                write(waiting_.front());
            } catch (const LogCloseError& error) {
                waiting_.pop_front();
                ++written;
                if (waiting_.empty() && adding) {
                    closing = error;
                    break;
                }
                tell(error.what());
                continue;
            } catch (const LogWriteError& error) {
                if (problem_.empty() && !quiet)
                    tell(std::string(error.what()) + "; the " + kind_ +
                         " waits, with any after it, and goes into the file in order as soon as it can");
                problem_ = error.what();
                kept_ = kept_ > written ? kept_ - written : 0;
                keep_on_disk(written, notice);
                return false;
            }
            waiting_.pop_front();
            ++written;
        }
        drained(notice);
        if (refused_before && !quiet) {
            const std::size_t waited = written - (adding ? 1 : 0);
            tell(file_ + ": written again; the " + counted(waited) + " that waited " + (waited == 1 ? "is" : "are") +
                 " in it now, in order");
        }
        problem_.clear();
        if (closing)
            throw *closing;
        return true;
    }

    void take_leftover(const std::string& of, Leftover& left, const Write& write, const Notice& notice,
                       bool for_this_session)
    {
        const auto tell = [&](const std::string& text) {
            if (notice)
                notice(text);
        };
        const std::string name = left.file.name();
        if (!left.problem.empty()) {
            tell(name + ": " + left.problem + "; it holds " + kind_ + "s that an earlier session could not write to " +
                 of + ": copy them to the end of it");
            return;
        }
        ReadBack<Entry> back = form_.read(left.content);
        if (!back.problem.empty()) {
            tell(name + ": cannot be read back (" + back.problem + "); it holds " + kind_ +
                 "s that an earlier session could not write to " + of +
                 ", and is left as it is: copy them to the end of it");
            left.file.close();
            return;
        }
        const std::string cut = back.cut.empty()
            ? std::string()
            : " The last " + kind_ + " there was cut short when that session ended, and is left out: " + back.cut;
        const std::size_t count = back.entries.size();
        if (count == 0) {
            discard_quietly_leftover(left);
            if (!cut.empty())
                tell(name + ": an earlier session's waiting file, with no whole " + kind_ + " in it." + cut);
            return;
        }
        // Taken over as it is, where nothing else waits for this file.
        const bool adopted = waiting_.empty() && !disk_.is_open() && of == file_;
        for (Entry& entry : back.entries)
            waiting_.push_back(std::move(entry));
        if (adopted) {
            disk_ = std::move(left.file);
            kept_ = waiting_.size();
            disk_whole_ = true;
        }
        const std::string what = "the " + counted(count) + " that an earlier session left waiting in " + name +
                                 " (it never ended: killed, crashed or without power)";
        if (write_waiting(write, notice, false, true)) {
            tell(file_ + ": " + what + " " + (count == 1 ? "is" : "are") + " in it now, in order" +
                 (for_this_session ? ", before this session's." : ".") + cut);
            if (!adopted) {
                push_to_disk(file_);
                discard_quietly_leftover(left);
            }
            return;
        }
        if (for_this_session)
            tell(file_ + ": " + what + " cannot go in yet (" + problem_ + "); they wait, before this session's " +
                 kind_ + "s, and go into the file in order as soon as it can." + cut);
        else
            tell(file_ + ": " + what + " cannot go in yet (" + problem_ + "); they stay in " + disk_.name() +
                 " for a later start." + cut);
        // Still on disk in the leftover where nothing else holds them.
        if (!adopted) {
            if (disk_.is_open() && disk_whole_ && kept_ == waiting_.size())
                discard_quietly_leftover(left);
            else
                left.file.close();
        }
    }

    static void discard_quietly_leftover(Leftover& left)
    {
        try {
            left.file.discard();
        } catch (const LogWriteError&) {
            left.file.close();
        }
    }

    std::string file_;
    std::string kind_;
    WaitingForm<Entry> form_;
    std::deque<Entry> waiting_;
    std::string problem_;
    // The waiting file, which holds the first `kept_` entries of `waiting_`
    // (all of them after a refusal, unless the disk failed); `disk_whole_`
    // false where it holds entries that are in the file already.
    WaitingFile disk_;
    std::size_t kept_ = 0;
    bool disk_whole_ = true;
    std::string disk_problem_;
};

}  // namespace tovrin::taskfiles
