// Console lines go out from a thread of their own: whoever gives one never
// waits for the console, and none is lost or overtaken.
#include "support/line_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A console that takes nothing until it is let go, as conhost with a
// selection in it; what it took, in order.
class HeldSink {
public:
    void write(const LineQueue::Line& line)
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        taken_.push_back((line.error ? "err " : "out ") + line.text);
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    bool wait_entered(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [this] { return entered_ > 0; });
    }
    std::vector<std::string> taken()
    {
        const std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
    std::vector<std::string> taken_;
};

// The bound is generous: a queue that waited on its sink would never end
// the pushes while the sink is held, however long this waits.
TEST(LineQueue, AHeldConsoleHoldsUpNoOneAndGetsEveryLineInOrder)
{
    HeldSink sink;
    LineQueue queue([&sink](const LineQueue::Line& line) { sink.write(line); });
    auto pushes = std::async(std::launch::async, [&queue] {
        for (int n = 0; n < 200; ++n)
            queue.push({n % 3 == 0, "line " + std::to_string(n)});
    });
    ASSERT_TRUE(sink.wait_entered(30s));
    const bool pushed = pushes.wait_for(30s) == std::future_status::ready;
    EXPECT_FALSE(queue.flush(50ms)) << "the sink is still held";
    sink.release();
    ASSERT_TRUE(pushed) << "a push waited for the held console";
    ASSERT_TRUE(queue.flush(30s));
    const auto taken = sink.taken();
    ASSERT_EQ(taken.size(), 200u);
    for (std::size_t n = 0; n < taken.size(); ++n)
        EXPECT_EQ(taken[n], (n % 3 == 0 ? "err line " : "out line ") + std::to_string(n));
}

// The queue's end writes what waits; a console that never lets go keeps the
// end no longer than its bound, and is let go later without harm.
TEST(LineQueue, ItsEndWritesWhatWaitsAndWaitsNoLongerThanItsBound)
{
    std::vector<std::string> written;
    {
        LineQueue queue([&written](const LineQueue::Line& line) {
            std::this_thread::sleep_for(1ms);
            written.push_back(line.text);
        });
        for (int n = 0; n < 20; ++n)
            queue.push({false, std::to_string(n)});
    }
    ASSERT_EQ(written.size(), 20u);
    EXPECT_EQ(written.back(), "19");

    auto sink = std::make_shared<HeldSink>();
    auto ended = std::async(std::launch::async, [sink] {
        LineQueue queue([sink](const LineQueue::Line& line) { sink->write(line); });
        queue.push({false, "stuck"});
        queue.push({false, "behind it"});
    });
    const bool bounded = ended.wait_for(LineQueue::last_wait + 30s) == std::future_status::ready;
    sink->release();
    EXPECT_TRUE(bounded);
    ended.wait();
    // The writer, left to itself, goes on once the console takes lines.
    for (int n = 0; n < 3000 && sink->taken().size() < 2; ++n)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sink->taken(), (std::vector<std::string>{"out stuck", "out behind it"}));
}

}  // namespace
}  // namespace tovrin
