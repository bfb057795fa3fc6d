#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "playbackreport.hpp"
#include "soundengine.hpp"
#include "wasapi_clock.h"

namespace tovrin::media {
namespace {

// Shared-mode WASAPI as PortAudio 19.6 drives it, on the performance
// counter's seconds (the steady clock's): the audio engine takes a 10 ms
// period from the stream's buffer at each of its wake-ups, on the device's
// own clock, and the speakers play it the device's latency later. PortAudio
// polls (every 5 ms, or every tick of Windows' 15.6 ms timer), writes what
// the buffer has room for and hands it to the program's callback 480 frames
// at a time.
struct SharedMode {
    int rate = 48000;
    std::int64_t period = 480;
    double latency = 0.010;
    double drift = 30e-6;            // the device's clock runs this much fast
    std::int64_t buffer = 4800;      // 100 ms, as the program asks
    std::int64_t user_frames = 480;  // the device's period: PortAudio's user buffer
    double start = 5000.0;           // the engine's first read
    double poll = 0.005;             // between PortAudio's polls; 0.015625 on Windows' default timer
    std::uint64_t block_align = 8;   // stereo float: IAudioClock counts bytes

    double device_rate() const { return rate * (1 + drift); }
    // Frames the engine has taken by `t`: a whole period at each wake-up.
    std::int64_t read_by(double t) const
    {
        if (t < start)
            return 0;
        return (static_cast<std::int64_t>(std::floor((t - start) * device_rate() / static_cast<double>(period))) + 1) *
               period;
    }
    // When the speakers play frame `frame`.
    double plays(std::int64_t frame) const { return start + latency + static_cast<double>(frame) / device_rate(); }
    // IAudioClock::GetPosition at `t`: the sample playing, and its stamp.
    void position(double t, std::uint64_t& bytes, std::uint64_t& qpc) const
    {
        const double playing = std::max(0.0, (t - start - latency) * device_rate());
        bytes = static_cast<std::uint64_t>(playing) * block_align;
        qpc = static_cast<std::uint64_t>(t * TOVRIN_WASAPI_QPC_UNITS_PER_SECOND);
    }
    std::uint64_t frequency() const { return static_cast<std::uint64_t>(rate) * block_align; }
};

enum class Form { padding, position };

// How late PortAudio's polling thread wakes: a little each time, now and
// then by more (another thread had the core).
struct Wakes {
    double mean_late = 50e-6;
    double rare = 0.001;         // the share of wakes that are late by more
    double rare_most = 0.003;    // by up to this, from 1 ms
};
constexpr Wakes quiet{};
constexpr Wakes busier{200e-6, 0.01, 0.005};

struct Session {
    double mean_error_ms = 0;
    double worst_error_ms = 0;   // the largest |error|
    double spread_ms = 0;        // max - min over the sounds
    double in_doubt = 0;         // share of sounds with a clock doubt
    int sounds = 0;
};

// A session of `sounds` sounds, each due a second after a press (as a trial
// asks), through the program's engine and report, timed by `form`.
Session run(const SharedMode& device, Form form, const Wakes& wakes, int sounds, unsigned seed)
{
    std::mt19937 random(seed);
    std::exponential_distribution<double> wake_late(1 / wakes.mean_late);
    std::uniform_real_distribution<double> unit(0, 1);

    const StreamFormat format{2, device.rate, SampleFormat::float32};
    SoundOutput::Engine engine(format);
    engine.output_latency = static_cast<double>(device.buffer) / device.rate;
    engine.warm_frames = static_cast<std::int64_t>((2 * engine.output_latency + 0.1) * device.rate);
    engine.watch = ClockWatch(engine.output_latency, device.rate);
    engine.shared = true;
    const std::vector<float> sound(static_cast<std::size_t>(device.rate * 6 / 10) * 2, 0.0f);
    std::vector<unsigned char> out(engine.bytes(device.user_frames));

    std::int64_t released = 0;   // frames handed to the render client
    double tick = device.start - 0.05;   // the first poll fills the buffer before the engine starts
    double next_press = device.start + 3.0;
    bool waiting = false;   // a sound handed over and not yet heard
    double target = 0;
    std::vector<double> errors;
    int doubted = 0;

    while (static_cast<int>(errors.size()) < sounds) {
        const double rarely = unit(random) < wakes.rare ? 0.001 + (wakes.rare_most - 0.001) * unit(random) : 0.0;
        const double woke = tick + wake_late(random) + rarely;
        tick += device.poll;
        // The control thread: a press, the sound handed over for a second later.
        if (!waiting && woke >= next_press) {
            engine.sound_samples = reinterpret_cast<const unsigned char*>(sound.data());
            engine.sound_frames = static_cast<std::int64_t>(sound.size() / 2);
            target = next_press + 1.0;
            engine.target.store(target);
            engine.doubt_during.store(0);
            engine.late_by.store(0);
            engine.state.store(EngineState::armed);
            waiting = true;
        }
        // PortAudio's poll: what the buffer has room for, in user buffers.
        const std::int64_t padding = released - device.read_by(woke);
        if (padding < 0) {
            ADD_FAILURE() << "the model's engine ran dry at " << woke;
            return {};
        }
        const std::int64_t room = device.buffer - padding;
        if (room <= 0)
            continue;
        const double current = woke + 2e-6;   // PaUtil_GetTime() in the host's callback
        double host_dac = 0;
        if (form == Form::position) {
            std::uint64_t bytes = 0, qpc = 0;
            device.position(current + 1e-6, bytes, qpc);
            if (!tovrin_wasapi_output_time(bytes, device.frequency(), qpc, released, device.rate, &host_dac))
                host_dac = tovrin_wasapi_padding_output_time(current, static_cast<std::uint32_t>(padding), device.rate);
        } else {
            host_dac = tovrin_wasapi_padding_output_time(current, static_cast<std::uint32_t>(padding), device.rate);
        }
        const std::int64_t end = released + room;
        for (std::int64_t first = engine.frames_written.load(); first < end; first += device.user_frames) {
            PaStreamCallbackTimeInfo time{};
            time.currentTime = current;
            // PaUtil's buffer processor: each user buffer after the host's first frame.
            time.outputBufferDacTime = host_dac + static_cast<double>(first - released) / device.rate;
            engine.fill(out.data(), device.user_frames, time, 0, current + 10e-6);
        }
        released = end;
        // The control thread again: the sound heard once the line has passed its end.
        if (waiting && engine.state.load() == EngineState::done &&
            woke > engine.time_of(engine.last_frame.load() + 1)) {
            const PlaybackReport report = heard_report(engine, engine.last_frame.load(),
                                                       time_point_of(target), PlaybackReport{});
            const double truth = device.plays(engine.onset_frame.load());
            errors.push_back(1000 * (seconds_of(report.first_sample) - truth));
            if (report.clock_doubt > SteadyClock::duration::zero())
                ++doubted;

            waiting = false;
            next_press = woke + 1.5 + 2.0 * unit(random);
        }
    }
    Session s;
    s.sounds = static_cast<int>(errors.size());
    double sum = 0;
    for (const double e : errors) {
        sum += e;
        s.worst_error_ms = std::max(s.worst_error_ms, std::abs(e));
    }
    s.mean_error_ms = sum / s.sounds;
    const auto [low, high] = std::minmax_element(errors.begin(), errors.end());
    s.spread_ms = *high - *low;
    s.in_doubt = static_cast<double>(doubted) / s.sounds;
    return s;
}

void print(const char* what, const Session& s)
{
    std::printf("%s: onset error mean %.2f ms, worst %.2f ms, spread %.2f ms, %.1f %% of %d sounds in doubt\n", what,
                s.mean_error_ms, s.worst_error_ms, s.spread_ms, 100 * s.in_doubt, s.sounds);
}

// PortAudio 19.6's own form, which the patch keeps only as the fallback: the
// padding says when the engine reads a frame, a period at a time, so the
// lower envelope keeps the reading taken just after a read, up to a whole
// period before the frame's, and the speakers play it the device's latency
// after that: every onset about 20 ms early, much the same on every sound of
// the PC. And as the polls' phase against the engine's periods wanders, a
// wake-up just across a read moves a reading by a period: the fit scatters
// or steps and puts sounds in doubt, on a quiet PC from that alone.
TEST(WasapiClock, ThePaddingFormPutsEveryOnsetAPeriodAndALatencyEarly)
{
    struct Case {
        const char* what;
        double poll;
        double least_doubt, most_doubt;
    };
    // Over seeds 1 to 8: 14-19 % and 18-23 % of the sounds in doubt.
    for (const Case c : {Case{"on Windows' default 15.6 ms timer", 0.015625, 0.05, 0.30},
                         Case{"5 ms polls, on a raised timer", 0.005, 0.05, 0.35}}) {
        SCOPED_TRACE(c.what);
        SharedMode device;
        device.poll = c.poll;
        const Session s = run(device, Form::padding, quiet, 300, 1);
        print(c.what, s);
        const double early = -1000 * (device.latency + static_cast<double>(device.period) / device.rate);
        EXPECT_GT(s.mean_error_ms, early - 1.0);
        EXPECT_LT(s.mean_error_ms, early + 3.0);
        EXPECT_LT(s.spread_ms, 8.0) << "early on every sound, not a scatter about the truth";
        EXPECT_GE(s.in_doubt, c.least_doubt);
        EXPECT_LE(s.in_doubt, c.most_doubt);
    }
}

// The patched form: the stream's position and its stamp place the buffer's
// first frame where the speakers play it, whatever the phase of the poll, on
// a device whose clock runs off the counter's either way, on Windows' default
// timer as on a raised one, and on a busier PC.
TEST(WasapiClock, TheDevicePositionPlacesEveryOnsetWithinHalfAMillisecond)
{
    struct Case {
        const char* what;
        double poll;
        double drift;
        Wakes wakes;
    };
    for (const Case c : {Case{"5 ms polls", 0.005, 30e-6, quiet}, Case{"15.6 ms ticks", 0.015625, 30e-6, quiet},
                         Case{"a slow device", 0.005, -200e-6, quiet}, Case{"a busier PC", 0.015625, 30e-6, busier}}) {
        SCOPED_TRACE(c.what);
        SharedMode device;
        device.poll = c.poll;
        device.drift = c.drift;
        const Session s = run(device, Form::position, c.wakes, 150, 2);
        print(c.what, s);
        EXPECT_LE(s.worst_error_ms, 0.5);
        EXPECT_EQ(s.in_doubt, 0.0);
    }
}

// Where the position cannot place the buffer, the padding form stands in:
// no clock, no stamp, or a position past the frames released (the engine
// played silence it was not given). The stamp is on the counter's
// seconds, in 100 ns units.
TEST(WasapiClock, OutputTimeFromThePositionOrNone)
{
    double dac = -1;
    // 0.5 s written at 48 kHz, 0.4 s played (bytes of stereo float), read at 100 s.
    ASSERT_TRUE(tovrin_wasapi_output_time(153600, 384000, 1000000000, 24000, 48000, &dac));
    EXPECT_NEAR(dac, 100.1, 1e-9);
    struct Case {
        const char* what;
        std::uint64_t position, frequency, qpc;
        std::int64_t released;
    };
    for (const Case c : {Case{"no frequency", 153600, 0, 1000000000, 24000}, Case{"no stamp", 153600, 384000, 0, 24000},
                         Case{"played past what was written", 230400, 384000, 1000000000, 24000}}) {
        SCOPED_TRACE(c.what);
        dac = -1;
        EXPECT_FALSE(tovrin_wasapi_output_time(c.position, c.frequency, c.qpc, c.released, 48000, &dac));
        EXPECT_EQ(dac, -1);
    }
    EXPECT_DOUBLE_EQ(tovrin_wasapi_padding_output_time(100.0, 4800, 48000), 100.1);
}

// A packet's stamp is when the device recorded its first frame; one flagged
// in error, or none, leaves PortAudio's own time.
TEST(WasapiClock, InputTimeFromThePacketsStampOrNone)
{
    double adc = -1;
    ASSERT_TRUE(tovrin_wasapi_input_time(1000000000, 0, &adc));
    EXPECT_DOUBLE_EQ(adc, 100.0);
    adc = -1;
    EXPECT_FALSE(tovrin_wasapi_input_time(1000000000, 1, &adc));
    EXPECT_FALSE(tovrin_wasapi_input_time(0, 0, &adc));
    EXPECT_EQ(adc, -1);
}

}  // namespace
}  // namespace tovrin::media
