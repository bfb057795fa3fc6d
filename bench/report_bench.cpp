// tovrin --report on a per-trial data file of 100,000 rows, as the program
// writes them: reading, summing up, drawing every plot and writing the page.
// The target is under 2 s.
#include "report/report.hpp"
#include "support/scratch_dir.hpp"
#include "taskfiles/trialfile.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

namespace {

constexpr int total_rows = 100000;

// `sessions` sessions of equal length, of an item list of 8 items drawn
// again and again; a press for most presentations, some without, a few
// with a second press, a rare failure; times spread as a real run's are.
std::string data_file(int sessions)
{
    using namespace std::chrono;
    std::mt19937 random(7);
    std::normal_distribution<double> onset(1000.0, 0.4), rt(900.0, 250.0), pictures(20.0, 8.0);
    std::uniform_int_distribution<int> choice(1, 4), percent(0, 99);
    std::string text = tovrin::taskfiles::trial_header_line();
    text.reserve(static_cast<std::size_t>(total_rows) * 260);
    const int rows_per_session = total_rows / sessions;
    const auto start = system_clock::time_point(sys_days(year(2026) / 1 / 1));
    for (int s = 0; s < sessions; ++s) {
        tovrin::taskfiles::TrialRow row;
        row.session = start + hours(s);
        row.subject = "S" + std::to_string(s % 40 + 1);
        row.item_list = "tovrin.csv";
        for (int r = 0; r < rows_per_session; ++r) {
            const int item = r % 8 + 1;
            row.presentation = r + 1;
            row.item = std::to_string(item);
            row.sound = "item" + row.item + ".wav";
            row.pictures = {"a" + row.item + ".png", "b" + row.item + ".png", "c" + row.item + ".png",
                            "d" + row.item + ".png"};
            row.answer = std::to_string(item % 4 + 1);
            row.onset_ms = onset(random);
            row.sound_ms = 700.0;
            row.pictures_ms = std::abs(pictures(random));
            row.underflows = percent(random) == 0 ? 1 : 0;
            row.time = row.session + seconds(r * 3);
            const int kind = percent(random);
            row.reason.clear();
            row.choice.reset();
            row.chosen_picture.clear();
            row.correct.clear();
            row.response_number.reset();
            row.pictures_shown.clear();
            row.rt_ms.reset();
            if (kind < 3) {
                row.event = "no response";
                row.time.reset();
            } else if (kind < 4) {
                row.event = "failed";
                row.reason = "pic/a" + row.item + ".png: cannot be read";
                row.pictures_ms.reset();
            } else {
                row.event = "response";
                row.choice = choice(random);
                row.chosen_picture = row.pictures[static_cast<std::size_t>(*row.choice - 1)];
                row.correct = std::to_string(*row.choice) == row.answer || kind < 60 ? "Y" : "N";
                row.response_number = kind < 8 ? 2 : 1;
                row.pictures_shown = kind < 8 ? "N" : "Y";
                row.rt_ms = rt(random);
            }
            text += tovrin::taskfiles::trial_row_line(row);
        }
    }
    return text;
}

void report_of(benchmark::State& state, int sessions, bool split = false)
{
    tovrin::testing::ScratchDir scratch;
    const std::string rows = data_file(sessions);
    if (split) {
        // Half in selkar_trials.csv, half beside it under a header of its
        // own, as after a re-save mid-session: each row is compared with
        // the earlier file's.
        const std::size_t header_end = rows.find('\n') + 1;
        const std::size_t half = rows.find('\n', rows.size() / 2) + 1;
        tovrin::testing::ScratchDir::write("selkar_trials.csv", rows.substr(0, half));
        tovrin::testing::ScratchDir::write("selkar_trials-2.csv", rows.substr(0, header_end) + rows.substr(half));
    } else {
        tovrin::testing::ScratchDir::write("selkar_trials.csv", rows);
    }
    std::ostringstream out, err;
    for (auto _ : state) {
        if (tovrin::report::run_report({}, out, err) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
    }
    state.counters["data_MB"] = static_cast<double>(rows.size()) / 1e6;
    state.counters["report_MB"] = static_cast<double>(std::filesystem::file_size("selkar_report.html")) / 1e6;
}

// One long session, and 400 sessions of 250 rows: the plots are the cost.
void BM_report_100000_rows_1_session(benchmark::State& state) { report_of(state, 1); }
void BM_report_100000_rows_400_sessions(benchmark::State& state) { report_of(state, 400); }
BENCHMARK(BM_report_100000_rows_1_session)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_report_100000_rows_400_sessions)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_report_100000_rows_in_2_files(benchmark::State& state) { report_of(state, 400, true); }
BENCHMARK(BM_report_100000_rows_in_2_files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
