// The check's decoding in parallel within a memory budget: never more than
// the budget in flight, yet always one running, every call made once and
// each result in its own place.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check/parallel.hpp"

namespace tovrin::check {
namespace {

struct BudgetCase {
    const char* name;
    std::vector<std::uint64_t> costs;
    std::uint64_t budget = 0;
};

void PrintTo(const BudgetCase& c, std::ostream* out)
{
    *out << c.name;
}

class WithinBudget : public ::testing::TestWithParam<BudgetCase> {};

// Each call holds its cost for a while, so that on a run that ignored the
// budget the calls would overlap beyond it.
TEST_P(WithinBudget, NeverExceedsItAndCompletesAllInOrder)
{
    const BudgetCase& c = GetParam();
    std::mutex mutex;
    std::uint64_t held = 0;
    std::size_t running = 0;
    std::vector<std::string> faults;
    std::vector<int> calls(c.costs.size(), 0);
    std::vector<std::size_t> results(c.costs.size(), 0);
    parallel_for_within(
        c.costs, c.budget,
        [&](std::size_t i) {
            {
                const std::lock_guard lock(mutex);
                // Over the budget only where a call too costly for it runs alone.
                if (running > 0 && (c.costs[i] > c.budget || held > c.budget - c.costs[i]))
                    faults.push_back(std::to_string(i) + " started beside " + std::to_string(running) +
                                     " calls that held " + std::to_string(held));
                held += c.costs[i];
                ++running;
                ++calls[i];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            results[i] = i * 10;
            const std::lock_guard lock(mutex);
            held -= c.costs[i];
            --running;
        },
        6);
    EXPECT_EQ(faults, std::vector<std::string>{});
    for (std::size_t i = 0; i < c.costs.size(); ++i) {
        EXPECT_EQ(calls[i], 1) << "call " << i;
        EXPECT_EQ(results[i], i * 10) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Check, WithinBudget,
    ::testing::Values(BudgetCase{"none", {}, 10},
                      BudgetCase{"three at a time", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 10},
                      BudgetCase{"each the whole budget", {10, 10, 10, 10, 10}, 10},
                      BudgetCase{"some over the budget alone", {12, 1, 1, 40, 5, 5, 12, 0, 2}, 10},
                      BudgetCase{"all over the budget", {11, 20, 30}, 10},
                      BudgetCase{"costs near the largest number",
                                 {UINT64_MAX, UINT64_MAX - 1, 1, UINT64_MAX / 2, UINT64_MAX / 2}, UINT64_MAX - 1},
                      BudgetCase{"nothing costs anything", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
                      BudgetCase{"a budget of nothing", {1, 2, 3, 4}, 0}),
    [](const ::testing::TestParamInfo<BudgetCase>& param) {
        std::string name;
        for (const char* at = param.param.name; *at != '\0'; ++at)
            name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
        return name;
    });

// Calls that fit the budget together do run together: each of the two waits
// for the other to start, which a run of one at a time would never see.
TEST(ParallelWithinBudget, RunsCallsThatFitTogetherAtOnce)
{
    std::mutex mutex;
    std::condition_variable started;
    int running = 0;
    std::vector<bool> met(2, false);
    parallel_for_within(
        {5, 5}, 10,
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            ++running;
            started.notify_all();
            met[i] = started.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; });
        },
        2);
    EXPECT_EQ(met, std::vector<bool>({true, true}));
}

}  // namespace
}  // namespace tovrin::check
