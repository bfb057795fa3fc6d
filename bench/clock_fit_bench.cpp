// Which fit of an output stream's clock comes closest to when its frames are
// heard. One stream runs on a PulseAudio null sink of its own, opened as the
// session's stream is, and its callback notes every reading of the device's
// delay and writes a short click at known frames; parec records the sink's
// monitor, which says when each click was heard. Each fit, fed the same
// readings offline, says when it expected the click: with the readings the
// callback had when it wrote the click (where a sound is placed) and with
// those of a second later (what the trial file's onset_ms is taken from).
// Every fit sees the same run, so the machine's load cannot favour one.
//
// Linux with pulseaudio and pulseaudio-utils; the Release build:
//   build-release/bench/tovrin_clock_fit_bench [seconds per condition, 30]
// Conditions: quiet, then one busy loop per core at normal priority.

#include <portaudio.h>
#include <pa_linux_alsa.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "media/audiosystem.hpp"
#include "media/clockfit.hpp"
#include "support/realtime/child_process.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tovrin::media::ClockLine;
using tovrin::media::LowerEnvelope;
using tovrin::realtime::ChildProcess;
using tovrin::realtime::MonitorRecorder;
using tovrin::realtime::PrivatePulse;
using Clock = std::chrono::steady_clock;

constexpr int rate = 44100;
constexpr std::int64_t click_every = rate * 7 / 10;
constexpr std::int64_t click_frames = rate / 100;
constexpr double amplitude = 16384;

double seconds_of(Clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

struct Reading {
    std::int64_t first = 0;
    std::int64_t frames = 0;
    double now = 0;
    double delay = 0;
    bool underflow = false;
};

// The callback's side: fixed storage, as in the session's stream.
struct Stream {
    std::vector<Reading> readings = std::vector<Reading>(400000);
    std::atomic<std::size_t> count{0};
    std::int64_t written = 0;
    double output_latency = 0.1;

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags status, void* self)
    {
        static_cast<Stream*>(self)->fill(static_cast<std::int16_t*>(output), static_cast<std::int64_t>(frames),
                                         *time, status);
        return paContinue;
    }

    void fill(std::int16_t* out, std::int64_t frames, const PaStreamCallbackTimeInfo& time,
              PaStreamCallbackFlags status)
    {
        const double now = seconds_of(Clock::now());
        double delay = time.outputBufferDacTime - time.currentTime;
        if (time.outputBufferDacTime <= 0 || time.currentTime <= 0 || !(delay >= 0 && delay < 10))
            delay = output_latency;
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n < readings.size()) {
            readings[n] = {written, frames, now, delay, (status & paOutputUnderflow) != 0};
            count.store(n + 1, std::memory_order_release);
        }
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t frame = written + i;
            const std::int64_t into = frame % click_every;
            out[i] = frame >= click_every && into < click_frames
                         ? static_cast<std::int16_t>(std::lround(
                               amplitude * std::cos(2 * std::numbers::pi * 441 * static_cast<double>(into) / rate)))
                         : std::int16_t{0};
        }
        written += frames;
    }
};

// As the session's stream does: PulseAudio's client thread at the same
// real-time priority as the device's.
void raise_sound_server_threads()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "threaded-ml") {
            sched_param priority{};
            priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
            sched_setscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())), SCHED_FIFO,
                               &priority);
        }
    }
}

struct Click {
    std::int64_t frame = 0;
    double heard = 0;   // steady clock, from the recording
    bool loaded = false;
};

// The clicks' onsets in the recording: loud after at least 0.3 s of silence.
std::vector<double> onsets_in(const MonitorRecorder& recorder, Clock::time_point from, Clock::time_point to)
{
    const MonitorRecorder::Span span = recorder.between(from, to);
    std::vector<double> onsets;
    std::int64_t quiet = 0;
    for (std::size_t i = 0; i < span.samples.size(); ++i) {
        if (std::abs(span.samples[i]) < amplitude / 2) {
            ++quiet;
            continue;
        }
        if (quiet >= rate * 3 / 10)
            onsets.push_back(seconds_of(recorder.time_of(span.first + static_cast<std::int64_t>(i))));
        quiet = 0;
    }
    return onsets;
}

struct Variant {
    const char* name;
    std::size_t window;
};

struct Errors {
    std::vector<double> placed;     // recording - the line when the click was written, ms
    std::vector<double> reported;   // recording - the line a second later, ms
};

double predicted(const ClockLine& line, std::int64_t frame)
{
    return line.origin + line.drift * static_cast<double>(frame - line.reference) +
           static_cast<double>(frame) / rate;
}

// The readings replayed through a fit as the stream's callback feeds it.
Errors replay(const std::vector<Reading>& readings, const std::vector<Click>& clicks, bool loaded, Variant variant,
              double output_latency)
{
    const std::int64_t warm_frames = static_cast<std::int64_t>((2 * output_latency + 0.1) * rate);
    LowerEnvelope envelope(variant.window);
    bool warm = false;
    std::vector<std::optional<ClockLine>> at_placing(clicks.size());
    std::vector<std::optional<ClockLine>> a_second_later(clicks.size());
    std::vector<int> steps_at(clicks.size(), -1);
    int resets = 0;
    for (const Reading& r : readings) {
        if (!warm && r.first >= warm_frames) {
            envelope.reset();
            warm = true;
        }
        if (r.underflow) {
            envelope.reset();
            ++resets;
        }
        envelope.add(r.first, r.now + r.delay - static_cast<double>(r.first) / rate, rate / 4);
        const ClockLine line = envelope.fit();
        for (std::size_t k = 0; k < clicks.size(); ++k) {
            const std::int64_t frame = clicks[k].frame;
            if (frame >= r.first && frame < r.first + r.frames) {
                at_placing[k] = line;
                steps_at[k] = resets + envelope.steps();
            }
            const std::int64_t later = frame + rate;
            if (later >= r.first && later < r.first + r.frames && steps_at[k] == resets + envelope.steps())
                a_second_later[k] = line;
        }
    }
    Errors errors;
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        if (clicks[k].loaded != loaded || !at_placing[k])
            continue;
        errors.placed.push_back(1000 * (clicks[k].heard - predicted(*at_placing[k], clicks[k].frame)));
        const ClockLine& later = a_second_later[k] ? *a_second_later[k] : *at_placing[k];
        errors.reported.push_back(1000 * (clicks[k].heard - predicted(later, clicks[k].frame)));
    }
    return errors;
}

std::string describe(std::vector<double> values)
{
    if (values.empty())
        return "none";
    std::sort(values.begin(), values.end());
    double mean = 0;
    for (const double v : values)
        mean += v / static_cast<double>(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    char text[128];
    std::snprintf(text, sizeof text, "median %+6.2f, spread %5.2f, SD %4.2f", values[values.size() / 2],
                  values.back() - values.front(), std::sqrt(squares / static_cast<double>(values.size())));
    return text;
}

int run(int seconds)
{
    const tovrin::testing::ScratchDir scratch;
    PrivatePulse pulse(scratch.path() / "pulse", rate, 1);
    MonitorRecorder recorder(PrivatePulse::monitor(), rate, scratch.path() / "pulse" / "parec.log");
    recorder.wait_for_flow(1s, 10s);

    tovrin::media::start_audio();
    const tovrin::media::OutputDevice device = tovrin::media::output_device();
    const PaStreamParameters parameters =
        tovrin::media::stream_parameters(device, 1, tovrin::media::SampleFormat::int16);
    auto stream = std::make_unique<Stream>();
    PaStream* pa = nullptr;
    if (Pa_OpenStream(&pa, nullptr, &parameters, rate, paFramesPerBufferUnspecified, paNoFlag, &Stream::callback,
                      stream.get()) != paNoError)
        throw std::runtime_error("cannot open the default output device");
    PaAlsa_EnableRealtimeScheduling(pa, 1);
    raise_sound_server_threads();
    if (const PaStreamInfo* info = Pa_GetStreamInfo(pa); info != nullptr && info->outputLatency > 0)
        stream->output_latency = info->outputLatency;
    const auto started = Clock::now();
    if (Pa_StartStream(pa) != paNoError)
        throw std::runtime_error("cannot start the stream");

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Frames written before the load starts are quiet clicks; after, loaded.
    const std::size_t quiet_readings = stream->count.load(std::memory_order_acquire);
    const auto load_from = Clock::now();
    {
        std::vector<std::unique_ptr<ChildProcess>> loops;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            loops.push_back(std::make_unique<ChildProcess>(
                "sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    Pa_StopStream(pa);
    Pa_CloseStream(pa);
    const auto ended = Clock::now();
    recorder.wait_until(ended + 1500ms, 5s);

    const std::size_t n = stream->count.load(std::memory_order_acquire);
    if (quiet_readings == 0 || n == quiet_readings)
        throw std::runtime_error("the stream ran no callbacks in one of the conditions");
    const std::vector<Reading> readings(stream->readings.begin(), stream->readings.begin() + static_cast<long>(n));
    const std::int64_t load_frame = readings[quiet_readings - 1].first + 1 * rate;   // a second of load first
    // The k-th onset heard is the k-th click written: the stream writes
    // every frame it counts, and the sink takes every one.
    const std::vector<double> heard = onsets_in(recorder, started, ended + 1s);
    std::vector<Click> clicks;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        const std::int64_t frame = static_cast<std::int64_t>(k + 1) * click_every;
        if (frame + rate >= readings.back().first)
            break;
        clicks.push_back({frame, heard[k], frame >= load_frame});
    }
    (void)load_from;

    int underflows = 0;
    for (const Reading& r : readings)
        underflows += r.underflow ? 1 : 0;
    double one_minute = 0;
    getloadavg(&one_minute, 1);
    std::printf("%zu clicks heard, %zu readings, %d underflows; load average %.1f at the end\n", heard.size(), n,
                underflows, one_minute);
    std::printf("Recording less the line, ms (where the click was placed | what onset_ms would say):\n");
    const Variant variants[] = {{"6 s window (24 blocks)", 24}, {"4 s window (16 blocks)", 16},
                                {"2 s window (8 blocks) ", 8},  {"1 s window (4 blocks) ", 4}};
    for (const bool loaded : {false, true})
        for (const Variant& variant : variants) {
            const Errors errors = replay(readings, clicks, loaded, variant, stream->output_latency);
            std::printf("  %-6s %-23s: n %2zu, placed %s | reported %s\n", loaded ? "loaded" : "quiet", variant.name,
                        errors.placed.size(), describe(errors.placed).c_str(), describe(errors.reported).c_str());
        }
    if (std::getenv("TOVRIN_CLOCK_FIT_DUMP") != nullptr) {
        // Per click: when, the error of the default fit, and the device's
        // delay readings around it, as origin less the click's truth.
        std::printf("click  second  loaded  placed-error-ms  origins around it, ms from the truth (min, max)\n");
        for (const bool loaded : {false, true}) {
            const Errors errors = replay(readings, clicks, loaded, variants[0], stream->output_latency);
            std::size_t e = 0;
            for (std::size_t k = 0; k < clicks.size(); ++k) {
                if (clicks[k].loaded != loaded)
                    continue;
                const double truth_origin = clicks[k].heard - static_cast<double>(clicks[k].frame) / rate;
                double low = 1e9, high = -1e9;
                for (const Reading& r : readings)
                    if (std::abs(r.first - clicks[k].frame) < rate / 4) {
                        const double origin = r.now + r.delay - static_cast<double>(r.first) / rate;
                        low = std::min(low, 1000 * (origin - truth_origin));
                        high = std::max(high, 1000 * (origin - truth_origin));
                    }
                std::printf("%3zu %7.2f %s %+7.2f  %+7.2f %+7.2f\n", k,
                            static_cast<double>(clicks[k].frame) / rate, loaded ? "L" : "Q", errors.placed[e++],
                            low, high);
            }
        }
        for (const Reading& r : readings)
            if (r.underflow)
                std::printf("underflow at %.2f s\n", static_cast<double>(r.first) / rate);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
        if (seconds < 2)
            throw std::runtime_error("give at least 2 seconds per condition");
        return run(seconds);
    } catch (const std::exception& error) {
        std::cerr << "tovrin_clock_fit_bench: " << error.what() << "\n";
        return 1;
    }
}
