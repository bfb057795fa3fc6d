// How punctually one session's output stream starts its sounds, measured
// from outside: a PulseAudio null sink of its own, which keeps real time,
// recorded from its monitor with parec, the recording mapped onto the steady
// clock by when its chunks arrive (never by counting samples from a start:
// the sink's clock runs hundreds of parts per million off). Each
// presentation is a click followed by the sound one second later, as the
// task plays it; the figures are taken from the recording and set beside the
// onset that the program itself reports for the same presentation.
//
// Linux with pulseaudio and pulseaudio-utils; run the Release build:
//   build/bench/tovrin_onset_bench
// Conditions: quiet, and one busy loop per core at normal priority.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/realtime/child_process.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace std::chrono_literals;
using tovrin::media::PlaybackReport;
using tovrin::media::SoundOutput;
using tovrin::realtime::ChildProcess;
using tovrin::realtime::MonitorRecorder;
using tovrin::realtime::PrivatePulse;
using Clock = std::chrono::steady_clock;

constexpr int rate = 44100;
constexpr std::int16_t level = 8000;
constexpr int presentations = 24;

enum class Condition { quiet, loaded };

// The sink, its recorder and the sound, made once: the sink's environment
// must be in place before PortAudio first starts.
struct Rig {
    Rig()
        : pulse(dir.path() / "pulse", rate, 1)
        , recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log")
    {
        std::filesystem::create_directories("picwav");
        std::vector<std::int16_t> tone(rate / 10);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = (i / 50) % 2 == 0 ? level : static_cast<std::int16_t>(-level);
        tovrin::testing::write_wav("picwav/tone.wav", rate, 1, tone);
        recorder.wait_for_flow(200ms, 10s);
    }

    tovrin::testing::ScratchDir dir;
    PrivatePulse pulse;
    MonitorRecorder recorder;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

double ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The first sample loud enough to be the tone, from `from` on.
std::optional<std::int64_t> onset_in(const MonitorRecorder::Span& span)
{
    for (std::size_t i = 0; i < span.samples.size(); ++i)
        if (std::abs(span.samples[i]) >= level / 2)
            return span.first + static_cast<std::int64_t>(i);
    return std::nullopt;
}

struct Summary {
    double spread = 0;
    double sd = 0;
    double p99 = 0;   // of the distance from click + 1 s
    double mean = 0;
};

Summary summarise(std::vector<double> values, double expected)
{
    Summary summary;
    if (values.empty())
        return summary;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    summary.spread = *high - *low;
    summary.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - summary.mean) * (v - summary.mean);
    summary.sd = std::sqrt(squares / static_cast<double>(values.size()));
    std::vector<double> distance;
    for (const double v : values)
        distance.push_back(std::abs(v - expected));
    std::sort(distance.begin(), distance.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(distance.size()))) - 1;
    summary.p99 = distance[std::min(rank, distance.size() - 1)];
    return summary;
}

void BM_onset(benchmark::State& state, Condition condition)
{
    Rig& bench_rig = rig();
    std::vector<std::unique_ptr<ChildProcess>> loops;
    if (condition == Condition::loaded)
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            loops.push_back(std::make_unique<ChildProcess>(
                "sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1));

    std::vector<double> heard;      // click -> onset in the recording, ms
    std::vector<double> reported;   // click -> onset by the program's report, ms
    std::vector<double> disagreement;
    int late = 0;
    int underflows = 0;
    int missing = 0;
    std::mt19937 random(7);
    for (auto _ : state) {
        SoundOutput output;
        output.open(tovrin::media::probe_format("picwav", "tone.wav", "int16"));
        // Warm, as the task window's stream is before the first Next.
        std::this_thread::sleep_for(1s);
        struct Presentation {
            Clock::time_point click;
            PlaybackReport report;
        };
        std::vector<Presentation> played;
        for (int i = 0; i < presentations; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
            const auto click = Clock::now();
            output.schedule(tovrin::media::read_sound("picwav", "tone.wav", "int16"), click + 1s);
            played.push_back({click, output.wait_until_heard()});
        }
        bench_rig.recorder.wait_until(Clock::now() + 500ms, 10s);
        for (const Presentation& p : played) {
            const auto span = bench_rig.recorder.between(p.click + 900ms, p.click + 1200ms);
            const auto onset = onset_in(span);
            if (!onset) {
                ++missing;
                continue;
            }
            const auto heard_at = bench_rig.recorder.time_of(*onset);
            heard.push_back(ms(heard_at - p.click));
            reported.push_back(ms(p.report.first_sample - p.click));
            disagreement.push_back(ms(p.report.first_sample - heard_at));
            late += p.report.late > Clock::duration::zero() ? 1 : 0;
            underflows += p.report.underflows;
        }
    }
    const Summary from_recording = summarise(heard, 1000.0);
    const Summary own = summarise(disagreement, 0.0);
    state.counters["presentations"] = static_cast<double>(heard.size());
    state.counters["onset_spread_ms"] = from_recording.spread;
    state.counters["onset_sd_ms"] = from_recording.sd;
    state.counters["onset_p99_off_ms"] = from_recording.p99;
    state.counters["onset_mean_ms"] = from_recording.mean;
    state.counters["report_vs_heard_spread_ms"] = own.spread;
    state.counters["report_vs_heard_p99_ms"] = own.p99;
    state.counters["late"] = late;
    state.counters["underflows"] = underflows;
    state.counters["not_heard"] = missing;
}

BENCHMARK_CAPTURE(BM_onset, quiet, Condition::quiet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_onset, loaded, Condition::loaded)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
