// What the per-trial data file costs a response handler: deciding and
// writing one response row (open, append, close, with the check for a new
// file), in a temporary folder on the working directory's file system, with
// the file growing as it would over a long session. The budget is 1 ms.
#include "task/trialrecorder.hpp"
#include "taskfiles/trialfile.hpp"
#include "support/scratch_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

tovrin::taskfiles::TrialRow sample_row()
{
    tovrin::taskfiles::TrialRow row;
    row.session = std::chrono::system_clock::now();
    row.subject = "S01";
    row.item_list = "tovrin.csv";
    row.presentation = 12;
    row.item = "12";
    row.sound = "圓形.wav";
    row.pictures = {"方形.png", "圓形.png", "星形.png", "六邊形.png"};
    row.answer = "2";
    row.event = "response";
    row.choice = 2;
    row.chosen_picture = "圓形.png";
    row.correct = "Y";
    row.response_number = 1;
    row.pictures_shown = "Y";
    row.rt_ms = 812.4;
    row.onset_ms = 1001.2;
    row.sound_ms = 843.9;
    row.pictures_ms = 5.1;
    row.underflows = 0;
    row.time = std::chrono::system_clock::now();
    return row;
}

// The row's text alone: quoting, numbers and the two ISO 8601 times.
void BM_FormatRow(benchmark::State& state)
{
    const auto row = sample_row();
    for (auto _ : state)
        benchmark::DoNotOptimize(tovrin::taskfiles::trial_row_line(row));
}
BENCHMARK(BM_FormatRow)->Unit(benchmark::kMicrosecond);

// Opening, appending and closing, as every row does.
void BM_WriteRow(benchmark::State& state)
{
    tovrin::testing::ScratchDir dir;
    const auto row = sample_row();
    for (auto _ : state)
        tovrin::taskfiles::write_trial("selkar_trials.csv", row);
    state.counters["file_kB"] =
        static_cast<double>(std::filesystem::file_size("selkar_trials.csv")) / 1024.0;
}
BENCHMARK(BM_WriteRow)->Unit(benchmark::kMicrosecond);

// What resp costs now that the recorder does it all: the log line, the
// score and the row.
void BM_RecorderResponse(benchmark::State& state)
{
    using namespace tovrin::task;
    tovrin::testing::ScratchDir dir;
    tovrin::testing::ScratchDir::write(
        "tovrin.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                      "12,圓形.wav,方形.png,圓形.png,星形.png,六邊形.png,2\n");
    TaskSettings settings;
    TaskState task_state("selkar.txt", 1);
    readcsv(settings, task_state);
    TrialRecorder recorder(settings, task_state, std::chrono::system_clock::now());
    const auto t0 = std::chrono::steady_clock::now();
    PresentationRecord record({"S01", "tovrin.csv", std::chrono::system_clock::now()});
    task_state.picksti();
    record.draw(task_state.drawn_item());
    record.show({t0, t0 + 1000ms, t0 + 1800ms, 0, t0 + 1805ms, {}, 48000, false});
    for (auto _ : state) {
        const auto now = std::chrono::steady_clock::now();
        recorder.response(record, {2, now - 1ms, now, std::chrono::system_clock::now()});
    }
}
BENCHMARK(BM_RecorderResponse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
