#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tovrin::check {

// Calls work(i) for every i below count on as many threads as there are
// cores; `work` must not throw and must touch only what belongs to its i.
template <typename Work>
void parallel_for(std::size_t count, const Work& work)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min(cores, count);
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

}  // namespace tovrin::check
