#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::check {

inline std::size_t cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// Calls work(i) for every i below count on as many threads as there are
// cores; `work` must not throw and must touch only what belongs to its i.
template <typename Work>
void parallel_for(std::size_t count, const Work& work)
{
    const std::size_t workers = std::min(cores(), count);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < workers; ++t)
        threads.emplace_back(drain);
    drain();
}

// As parallel_for, for work whose memory adds up: costs[i] is what work(i)
// is expected to hold (bytes), and work(i) starts, in the order of i, only
// once its cost and those of the calls running fit within `budget`. A call
// whose cost alone exceeds the budget runs alone, so that all complete.
template <typename Work>
void parallel_for_within(const std::vector<std::uint64_t>& costs, std::uint64_t budget, const Work& work,
                         std::size_t threads = cores())
{
    const std::size_t count = costs.size();
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::uint64_t held = 0;   // the costs of the calls running
    std::size_t running = 0;
    const auto fits = [&] {
        return running == 0 || (costs[next] <= budget && held <= budget - costs[next]);
    };
    const auto drain = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return next == count || fits(); });
            if (next == count)
                return;
            const std::size_t i = next++;
            held += costs[i];
            ++running;
            // The next one may fit beside this one.
            changed.notify_all();
            lock.unlock();
            work(i);
            lock.lock();
            held -= costs[i];
            --running;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t)
        workers.emplace_back(drain);
    drain();
}

// What the check lets its decodings hold at once: a quarter of the memory
// that the computer has, and no more than 1 GiB.
std::uint64_t decoding_budget();

}  // namespace tovrin::check
