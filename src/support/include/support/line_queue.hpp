#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tovrin {

// Lines handed to a sink on a thread of the queue's own, in the order they
// were pushed: whoever pushes never waits on the sink, which may block for
// as long as it likes (a console with a selection in it, a pipe nobody
// reads).
class LineQueue {
public:
    struct Line {
        bool error = false;  // standard error rather than standard output
        std::string text;    // without its line ending
    };
    using Sink = std::function<void(const Line&)>;

    explicit LineQueue(Sink sink);
    // Waits for the lines pushed so far, at most `last_wait`; a sink stuck
    // beyond that is left to the process's end.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    static constexpr std::chrono::milliseconds last_wait{2000};

    // Takes a lock that the sink never holds, and allocates: not for the
    // sound's callback.
    void push(Line line);

    // Whether every line pushed before the call is through the sink, waiting
    // at most `wait` for it.
    bool flush(std::chrono::milliseconds wait);

private:
    struct Shared;
    static void write_lines(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

}  // namespace tovrin
