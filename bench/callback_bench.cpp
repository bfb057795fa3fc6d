// The device's callback: one buffer of 1024 frames of 4 channels (a
// trigger channel's stream) with a sound under way, alone and with a
// background summed under it, steady and while its gain ramps. A buffer
// lasts 21 ms at 48 kHz; target: under 0.2 ms (1 %) on one core, so that
// the device's thread never makes the stream late.
#include "media/soundengine.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

using tovrin::media::EngineState;
using tovrin::media::LoopSamples;
using tovrin::media::SampleFormat;
using tovrin::media::SoundOutput;
using tovrin::media::StreamFormat;

constexpr std::int64_t frames = 1024;
constexpr int channels = 4;
constexpr int rate = 48000;

template <typename Sample>
std::vector<Sample> noise(std::int64_t count, double level)
{
    std::vector<Sample> samples(static_cast<std::size_t>(count * channels));
    std::uint32_t state = 1;
    for (Sample& s : samples) {
        state = state * 1664525u + 1013904223u;
        const double x = level * (static_cast<double>(state >> 8) / (1u << 24) - 0.5);
        if constexpr (std::is_same_v<Sample, float>)
            s = static_cast<float>(x);
        else
            s = static_cast<std::int16_t>(std::lrint(x * 32767));
    }
    return samples;
}

enum class Under { nothing, steady, ramping };

template <typename Sample>
void callback(benchmark::State& state, Under under)
{
    const SampleFormat format = std::is_same_v<Sample, float> ? SampleFormat::float32 : SampleFormat::int16;
    SoundOutput::Engine engine(StreamFormat{channels, rate, format});
    // A sound far longer than the run, so that every buffer has it.
    const std::vector<Sample> sound = noise<Sample>(rate * 60, 0.5);
    const std::vector<Sample> loop = noise<Sample>(rate * 5 + 7, 0.5);
    LoopSamples samples{reinterpret_cast<const unsigned char*>(loop.data()),
                        static_cast<std::int64_t>(loop.size()) / channels, 0, 1};
    if (under != Under::nothing) {
        engine.loop.store(&samples);
        engine.ask_loop_gain(0.5, 0);
    }
    engine.sound_samples = reinterpret_cast<const unsigned char*>(sound.data());
    engine.sound_frames = static_cast<std::int64_t>(sound.size()) / channels;
    engine.state.store(EngineState::armed);
    std::vector<Sample> out(static_cast<std::size_t>(frames * channels));
    double now = 1000;
    std::int64_t buffers = 0;
    for (auto _ : state) {
        // A ramp that never ends within the run: every frame's gain computed.
        if (under == Under::ramping && buffers % 64 == 0)
            engine.ask_loop_gain(buffers % 128 == 0 ? 0.25 : 0.5, 64 * frames);
        PaStreamCallbackTimeInfo time{};
        time.currentTime = now;
        time.outputBufferDacTime = now + 0.02;
        engine.fill(reinterpret_cast<unsigned char*>(out.data()), frames, time, 0, now);
        benchmark::DoNotOptimize(out.data());
        now += static_cast<double>(frames) / rate;
        if (++buffers * frames >= engine.sound_frames - frames) {
            // Start the sound again before it runs out.
            engine.state.store(EngineState::armed);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_callback_int16_sound_alone(benchmark::State& state) { callback<std::int16_t>(state, Under::nothing); }
void BM_callback_int16_with_background(benchmark::State& state) { callback<std::int16_t>(state, Under::steady); }
void BM_callback_int16_background_ramping(benchmark::State& state) { callback<std::int16_t>(state, Under::ramping); }
void BM_callback_float32_sound_alone(benchmark::State& state) { callback<float>(state, Under::nothing); }
void BM_callback_float32_with_background(benchmark::State& state) { callback<float>(state, Under::steady); }
void BM_callback_float32_background_ramping(benchmark::State& state) { callback<float>(state, Under::ramping); }

}  // namespace

BENCHMARK(BM_callback_int16_sound_alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_callback_int16_with_background)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_callback_int16_background_ramping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_callback_float32_sound_alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_callback_float32_with_background)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_callback_float32_background_ramping)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
