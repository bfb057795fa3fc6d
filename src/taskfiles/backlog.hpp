#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {

// Tells the operator something about the files on the console; never a box
// in front of the subject.
using Notice = std::function<void(const std::string&)>;

// Puts `bytes` in a new file beside `file`, named for what they are and when
// ("selkar.unwritten-20261216-091500.txt"), and returns its name; throws
// LogWriteError naming it when it cannot.
std::string write_beside(const std::string& file, const std::string& bytes, std::chrono::system_clock::time_point now);

// The lines or rows of one file that could not be written yet (a spreadsheet
// holds the file open, a scanner or a sync client locks it): kept in order
// and written before any later one, at each later write and at the end. The
// operator hears once when the file stops taking them and once when it
// takes them again. Each `write` appends one entry and throws LogWriteError
// when it is not in the file, LogCloseError when it is but closing failed.
template <typename Entry>
class Backlog {
public:
    using Write = std::function<void(const Entry&)>;

    // `file`: the file's name; `kind`: what an entry is ("row", "line").
    Backlog(std::string file, std::string kind)
        : file_(std::move(file)), kind_(std::move(kind))
    {
    }

    // Puts `entry` behind those waiting and writes all it can, in order;
    // whether it is in the file now. Throws LogCloseError if it is but the
    // close failed.
    bool add(Entry entry, const Write& write, const Notice& notice)
    {
        waiting_.push_back(std::move(entry));
        return write_waiting(write, notice, true);
    }

    // Writes all it can, in order; whether nothing waits any more.
    bool flush(const Write& write, const Notice& notice) { return write_waiting(write, notice, false); }

    const std::deque<Entry>& waiting() const { return waiting_; }
    // Why the file does not take them, while some wait.
    const std::string& problem() const { return problem_; }

    // Another file from now on (what waits goes there).
    void redirect(std::string file) { file_ = std::move(file); }

    // Forgets what waits, once it has been put somewhere else.
    void clear()
    {
        waiting_.clear();
        problem_.clear();
    }

private:
    std::string counted(std::size_t n) const { return std::to_string(n) + " " + kind_ + (n == 1 ? "" : "s"); }

    // `adding`: the last entry is the caller's, and so is a failed close of it.
    bool write_waiting(const Write& write, const Notice& notice, bool adding)
    {
        const auto tell = [&](const std::string& text) {
            if (notice)
                notice(text);
        };
        const bool refused_before = !problem_.empty();
        std::size_t written = 0;
        const auto recovered = [&] {
            if (!refused_before)
                return;
            const std::size_t waited = written - (adding ? 1 : 0);
            tell(file_ + ": written again; the " + counted(waited) + " that waited " +
                 (waited == 1 ? "is" : "are") + " in it now, in order");
            problem_.clear();
        };
        while (!waiting_.empty()) {
            try {
                write(waiting_.front());
            } catch (const LogCloseError& error) {
                waiting_.pop_front();
                ++written;
                if (waiting_.empty() && adding) {
                    recovered();
                    throw;
                }
                tell(error.what());
                continue;
            } catch (const LogWriteError& error) {
                if (problem_.empty())
                    tell(std::string(error.what()) + "; the " + kind_ +
                         " waits, with any after it, and goes into the file in order as soon as it can");
                problem_ = error.what();
                return false;
            }
            waiting_.pop_front();
            ++written;
        }
        recovered();
        return true;
    }

    std::string file_;
    std::string kind_;
    std::deque<Entry> waiting_;
    std::string problem_;
};

}  // namespace tovrin::taskfiles
