#include "support/line_queue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace tovrin {

// The writer thread holds this too: a sink stuck at the end can outlive the
// queue without touching freed memory.
struct LineQueue::Shared {
    Sink sink;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Line> waiting;
    std::uint64_t pushed = 0;   // lines pushed so far
    std::uint64_t written = 0;  // ...and through the sink
    bool stopping = false;
};

void LineQueue::write_lines(const std::shared_ptr<Shared>& shared)
{
    auto& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&s] { return s.stopping || !s.waiting.empty(); });
        if (s.waiting.empty())
            return;
        Line line = std::move(s.waiting.front());
        s.waiting.pop_front();
        lock.unlock();
        try {
            s.sink(line);
        } catch (...) {
            // A line that cannot be shown is not worth the program.
        }
        lock.lock();
        ++s.written;
        s.changed.notify_all();
    }
}

LineQueue::LineQueue(Sink sink) : shared_(std::make_shared<Shared>())
{
    shared_->sink = std::move(sink);
    writer_ = std::thread(write_lines, shared_);
}

LineQueue::~LineQueue()
{
    const bool through = flush(last_wait);
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    if (through)
        writer_.join();
    else
        writer_.detach();
}

void LineQueue::push(Line line)
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->waiting.push_back(std::move(line));
        ++shared_->pushed;
    }
    shared_->changed.notify_all();
}

bool LineQueue::flush(std::chrono::milliseconds wait)
{
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    const std::uint64_t target = s.pushed;
    return s.changed.wait_for(lock, wait, [&s, target] { return s.written >= target; });
}

}  // namespace tovrin
