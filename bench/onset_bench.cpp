// How punctually one session's output stream starts its sounds, measured
// from outside, on two devices that keep real time:
//
// - JACK's dummy driver, a server of the benchmark's own: its cycles run on
//   the monotonic clock and a late one is an xrun that JACK reports, so a
//   recorder client that times every sample by JACK's cycle clock shows the
//   program's own part of the error, to the sample.
// - A PulseAudio null sink of its own, recorded from its monitor with parec,
//   the recording mapped onto the steady clock by when its chunks arrive
//   (never by counting samples from a start: the sink's clock runs hundreds
//   of parts per million off). What it adds over JACK is the sound server's.
//
// Each presentation is a click followed by the sound one second later, as
// the task plays it; each sound's first sample is found in the recording and
// set against the program's target (click + 1 s) and against the onset that
// the program itself reports for it (what the data file's onset_ms gets).
//
// BM_young_stream holds the program's report to the recording for sounds on
// streams 1 to 8 s old, through the sound server alone.
//
// Linux with jackd2, pulseaudio and pulseaudio-utils; run the Release build:
//   build-release/bench/tovrin_onset_bench
// Conditions: quiet, and one busy loop per core at normal priority.
// TOVRIN_ONSET_PRESENTATIONS sets the presentations per condition (100).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "support/realtime/jack_recorder.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_jack.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace std::chrono_literals;
using tovrin::media::PlaybackReport;
using tovrin::media::SoundOutput;
using tovrin::realtime::ChildProcess;
using tovrin::realtime::JackRecorder;
using tovrin::realtime::MonitorRecorder;
using tovrin::realtime::PrivateJack;
using tovrin::realtime::PrivatePulse;
using Clock = std::chrono::steady_clock;

// JACK's dummy driver and the null sink run at the same rate, so that both
// devices play the same file unchanged.
constexpr int rate = 48000;
constexpr std::int16_t level = 8000;

int presentations()
{
    const char* asked = std::getenv("TOVRIN_ONSET_PRESENTATIONS");
    return asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 100;
}

enum class Condition { quiet, loaded };
enum class Device { jack, pulse };

// Both servers and both recorders, made once and before PortAudio first
// starts, which is when it looks for them.
struct Rig {
    Rig()
        : jack(dir.path() / "jack", rate)
        , pulse(dir.path() / "pulse", rate, 1)
        , jack_recorder(jack.server_name(), 1200)
        , pulse_recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log")
    {
        std::filesystem::create_directories("picwav");
        // A square wave that starts at full level: its first sample is its onset.
        std::vector<std::int16_t> tone(rate / 10);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = (i / 50) % 2 == 0 ? level : static_cast<std::int16_t>(-level);
        tovrin::testing::write_wav("picwav/tone.wav", rate, 1, tone);
        pulse_recorder.wait_for_flow(200ms, 10s);
    }

    // When the tone's first sample left the device, in the recording of the
    // window given.
    std::optional<Clock::time_point> heard(Device device, Clock::time_point from, Clock::time_point to) const
    {
        if (device == Device::jack) {
            const auto onset = jack_recorder.first_loud(from, to, 0.5F * level / 32768);
            return onset ? std::optional(onset->leaves) : std::nullopt;
        }
        const auto span = pulse_recorder.between(from, to);
        for (std::size_t i = 0; i < span.samples.size(); ++i)
            if (std::abs(span.samples[i]) >= level / 2)
                return pulse_recorder.time_of(span.first + static_cast<std::int64_t>(i));
        return std::nullopt;
    }

    void wait_until(Device device, Clock::time_point when)
    {
        if (device == Device::jack)
            jack_recorder.wait_until(when, 10s);
        else
            pulse_recorder.wait_until(when, 10s);
    }

    tovrin::testing::ScratchDir dir;
    PrivateJack jack;
    PrivatePulse pulse;
    JackRecorder jack_recorder;
    MonitorRecorder pulse_recorder;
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

struct Summary {
    double mean = 0;
    double sd = 0;
    double p99 = 0;   // of the distance from the expected value
    double max = 0;   // likewise
};

Summary summarise(const std::vector<double>& values, double expected)
{
    Summary summary;
    if (values.empty())
        return summary;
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
    summary.max = distance.back();
    return summary;
}

// One busy loop per core at normal priority when loaded; they stop with it.
std::vector<std::unique_ptr<ChildProcess>> busy_loops(Condition condition)
{
    std::vector<std::unique_ptr<ChildProcess>> loops;
    if (condition == Condition::loaded)
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            loops.push_back(std::make_unique<ChildProcess>(
                "sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1));
    return loops;
}

void BM_onset(benchmark::State& state, Device device, Condition condition)
{
    Rig& bench_rig = rig();
    const auto loops = busy_loops(condition);

    std::vector<double> error;          // onset in the recording less click + 1 s, ms
    std::vector<double> disagreement;   // the program's report less the recording, ms
    std::vector<double> trusted;        // |report less recording| where the program told no doubt, ms
    int doubted = 0;
    // JACK's cycle times, which the recording is timed by, are not to be
    // trusted for a while after a late cycle: such presentations are
    // counted apart.
    int near_xrun = 0;
    double near_xrun_worst = 0;          // ms, |recording less target|, and whether the program doubted it
    bool near_xrun_worst_doubted = false;
    int late = 0;
    int underflows = 0;
    int missing = 0;
    const int xruns_before = bench_rig.jack_recorder.xruns();
    std::mt19937 random(7);
    const int count = presentations();
    for (auto _ : state) {
        SoundOutput output(device == Device::jack ? tovrin::media::SoundDevice(PrivateJack::device)
                                                  : tovrin::media::SoundDevice());
        output.open(tovrin::media::probe_format("picwav", "tone.wav", "int16"));
        // As the task window does before it shows: the first sound is placed
        // on a stream whose clock is known.
        output.wait_until_running(3s);
        struct Presentation {
            Clock::time_point click;
            PlaybackReport report;
        };
        std::vector<Presentation> played;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
            const auto click = Clock::now();
            output.schedule(tovrin::media::read_sound("picwav", "tone.wav", "int16"), click + 1s);
            played.push_back({click, output.wait_until_heard()});
        }
        bench_rig.wait_until(device, Clock::now() + 500ms);
        for (const Presentation& p : played) {
            const auto heard_at = bench_rig.heard(device, p.click + 900ms, p.click + 1200ms);
            if (!heard_at) {
                ++missing;
                continue;
            }
            if (device == Device::jack && bench_rig.jack_recorder.xrun_between(p.click - 2s, p.click + 1500ms)) {
                ++near_xrun;
                const bool in_doubt = p.report.clock_doubt > Clock::duration::zero();
                if (in_doubt)
                    ++doubted;
                const double off = std::abs(ms(*heard_at - (p.click + 1s)));
                if (off > near_xrun_worst) {
                    near_xrun_worst = off;
                    near_xrun_worst_doubted = in_doubt;
                }
                continue;
            }
            error.push_back(ms(*heard_at - (p.click + 1s)));
            disagreement.push_back(ms(p.report.first_sample - *heard_at));
            if (p.report.clock_doubt > Clock::duration::zero())
                ++doubted;
            else
                trusted.push_back(disagreement.back());
            late += p.report.late > Clock::duration::zero() ? 1 : 0;
            underflows += p.report.underflows;
        }
    }
    const Summary onset = summarise(error, 0.0);
    const Summary own = summarise(disagreement, 0.0);
    const Summary own_trusted = summarise(trusted, 0.0);
    state.counters["presentations"] = static_cast<double>(error.size());
    state.counters["onset_error_mean_ms"] = onset.mean;
    state.counters["onset_error_sd_ms"] = onset.sd;
    state.counters["onset_error_p99_ms"] = onset.p99;
    state.counters["onset_error_max_ms"] = onset.max;
    state.counters["report_less_heard_p99_ms"] = own.p99;
    state.counters["report_less_heard_max_ms"] = own.max;
    state.counters["clock_doubted"] = doubted;
    state.counters["report_less_heard_max_undoubted_ms"] = own_trusted.max;
    state.counters["late"] = late;
    state.counters["underflows"] = underflows;
    state.counters["not_heard"] = missing;
    if (device == Device::jack) {
        state.counters["jack_xruns"] = bench_rig.jack_recorder.xruns() - xruns_before;
        state.counters["near_a_jack_xrun"] = near_xrun;
        state.counters["near_a_jack_xrun_worst_ms"] = near_xrun_worst;
        state.counters["near_a_jack_xrun_worst_doubted"] = near_xrun_worst_doubted ? 1 : 0;
    }
    // One line per setting, ready for the table of the timing page.
    std::printf("| %s | %s | %zu | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %d | %d | %d, %d, %d |\n",
                device == Device::jack ? "JACK dummy" : "PulseAudio null sink",
                condition == Condition::quiet ? "quiet" : "loaded", error.size(), onset.mean, onset.sd, onset.p99,
                onset.max, own.p99, own.max, doubted, near_xrun, late, underflows, missing);
}

// Sounds placed on a young stream, as a session's first sound can be and
// the first after a change of sample format: through the sound server, the
// first seconds of a stream's delay readings follow the server's own
// estimate while it settles. Each presentation opens the stream anew, in
// the other sample format (int16 and float32; a change of rate or channels
// no longer reopens it), and plays the tone `age` seconds after the stream
// began to run. One line per age: how far the program's report lay from
// the recording, at worst either way, among sounds it did not put in doubt.
void BM_young_stream(benchmark::State& state, Condition condition)
{
    Rig& bench_rig = rig();
    const auto loops = busy_loops(condition);
    const std::vector<double> ages{1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    struct Row {
        int heard = 0;
        int doubted = 0;
        double late = 0;    // ms: heard after the report, at worst, among sounds not in doubt
        double early = 0;   // ms: heard before it
        int blocks = 0;     // the line's quarter seconds at the report, at least
    };
    std::vector<Row> rows(ages.size());
    for (Row& row : rows)
        row.blocks = 1 << 20;
    const int rounds = std::max(1, presentations() / static_cast<int>(ages.size()));
    SoundOutput output{tovrin::media::SoundDevice()};
    int turn = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t a = 0; a < ages.size(); ++a) {
                const char* dtypeq = (turn++ % 2 == 0) ? "int16" : "float32";
                output.open(tovrin::media::probe_format("picwav", "tone.wav", dtypeq));
                if (!output.wait_until_running(3s))
                    continue;
                const auto running = Clock::now();
                const auto onset = running + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(ages[a]));
                std::this_thread::sleep_until(onset - 1s);
                output.schedule(tovrin::media::read_sound("picwav", "tone.wav", dtypeq), onset);
                const PlaybackReport report = output.wait_until_heard();
                const int blocks = output.clock_fit().blocks;
                bench_rig.wait_until(Device::pulse, onset + 400ms);
                const auto heard_at = bench_rig.heard(Device::pulse, onset - 100ms, onset + 200ms);
                if (!heard_at)
                    continue;
                Row& row = rows[a];
                ++row.heard;
                row.blocks = std::min(row.blocks, blocks);
                if (report.clock_doubt > Clock::duration::zero()) {
                    ++row.doubted;
                    continue;
                }
                const double off = ms(report.first_sample - *heard_at);
                row.late = std::max(row.late, -off);
                row.early = std::max(row.early, off);
            }
        }
    }
    std::printf("| age at onset, s | heard | in doubt | worst heard later than reported, ms | worst heard earlier, "
                "ms | fewest blocks |\n");
    for (std::size_t a = 0; a < ages.size(); ++a)
        std::printf("| %.1f | %d | %d | %.3f | %.3f | %d |\n", ages[a], rows[a].heard, rows[a].doubted,
                    rows[a].late, rows[a].early, rows[a].heard > 0 ? rows[a].blocks : 0);
}

BENCHMARK_CAPTURE(BM_onset, jack_quiet, Device::jack, Condition::quiet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_onset, jack_loaded, Device::jack, Condition::loaded)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_onset, pulse_quiet, Device::pulse, Condition::quiet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_onset, pulse_loaded, Device::pulse, Condition::loaded)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_young_stream, pulse_quiet, Condition::quiet)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_young_stream, pulse_loaded, Condition::loaded)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
