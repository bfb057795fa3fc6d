// Each track rule and estimator against a simulated listener on four
// pictures: logistic intelligibility p with its midpoint (the SRT) at 0 dB
// SNR and the given slope there, P(correct) = 0.25 + 0.75·p, every track
// from +12 dB, 4000 runs per line with a fixed seed. Counters: the rule's
// target SNR, the mean estimate, its bias and SD over runs, the mean number
// of trials, and how many runs gave no estimate.
#include "task/track.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using tovrin::task::Track;
using tovrin::task::TrackRule;

struct Line {
    TrackRule rule;
    std::string estimator;
    double slope = 0.10;  // proportion per dB at the midpoint
};

TrackRule hint()
{
    TrackRule r;
    r.steps_db = {4, 2};
    r.step_after_kind = TrackRule::StepAfter::trials;
    r.step_after = 3;
    r.stop_trials = 20;
    return r;
}

TrackRule one_up(int down, std::vector<double> steps, int stop_reversals)
{
    TrackRule r;
    r.down = down;
    r.steps_db = std::move(steps);
    r.step_after = 2;
    r.stop_reversals = stop_reversals;
    return r;
}

void simulate(benchmark::State& state, const Line& line)
{
    const double k = 4 * line.slope;  // a logistic's slope at its midpoint is k/4
    auto target = tovrin::task::target_of(line.rule, 4);
    const double p_target = target.intelligibility / 100;
    const double target_db = std::log(p_target / (1 - p_target)) / k;
    constexpr int runs = 4000;
    double sum = 0, sum2 = 0, trials = 0;
    int given = 0;
    for (auto _ : state) {
        std::mt19937_64 rng(20270103);
        std::uniform_real_distribution<double> u(0, 1);
        sum = sum2 = trials = 0;
        given = 0;
        for (int run = 0; run < runs; ++run) {
            Track track(line.rule);
            while (!track.done() && track.trials().size() < 500) {
                const double p = 1 / (1 + std::exp(-k * track.level()));
                const bool correct = u(rng) < 0.25 + 0.75 * p;
                track.answer(correct);
            }
            trials += static_cast<double>(track.trials().size());
            const auto e = tovrin::task::estimate(track, line.estimator);
            if (!e.db) continue;
            ++given;
            sum += *e.db;
            sum2 += *e.db * *e.db;
        }
    }
    const double mean = sum / given;
    state.counters["target_db"] = target_db;
    state.counters["mean_db"] = mean;
    state.counters["bias_db"] = mean - target_db;
    state.counters["sd_db"] = std::sqrt(sum2 / given - mean * mean);
    state.counters["trials"] = trials / runs;
    state.counters["none"] = runs - given;
}

void register_lines()
{
    TrackRule u1 = one_up(1, {2}, 0);
    u1.stop_trials = 20;
    TrackRule aast;
    aast.up_db = 4;
    aast.down_db = 2;
    aast.stop_errors = 7;
    TrackRule u2_fine = one_up(2, {4, 2, 1}, 10);  // reversals 5 to 10 at 1 dB
    const std::vector<std::pair<std::string, Line>> lines = {
        {"hint_trials5_slope10", {hint(), "trials:5", 0.10}},
        {"1u1d_2dB_20trials_last6trials_slope10", {u1, "trials:16", 0.10}},
        {"1u1d_2dB_20trials_last6reversals_slope10", {u1, "reversals:6", 0.10}},
        {"1u2d_4,2_8rev_last6reversals_slope10", {one_up(2, {4, 2}, 8), "reversals:6", 0.10}},
        {"1u2d_4,2,1_6rev_at_1dB_slope10", {u2_fine, "reversals:6", 0.10}},
        {"1u3d_4,2_8rev_last6reversals_slope10", {one_up(3, {4, 2}, 8), "reversals:6", 0.10}},
        {"weighted_-2/+4_7errors_last6reversals_slope10", {aast, "reversals:6", 0.10}},
        {"hint_trials5_slope5", {hint(), "trials:5", 0.05}},
        {"1u2d_4,2_8rev_last6reversals_slope5", {one_up(2, {4, 2}, 8), "reversals:6", 0.05}},
        {"1u2d_4,2_8rev_balanced2_slope10", {one_up(2, {4, 2}, 8), "balanced:2", 0.10}},
        {"1u2d_4,2,1_10rev_median_at_min_step_slope10", {u2_fine, "median-at-min-step", 0.10}},
    };
    for (const auto& [name, line] : lines)
        benchmark::RegisterBenchmark(name.c_str(), [line](benchmark::State& s) { simulate(s, line); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    register_lines();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
