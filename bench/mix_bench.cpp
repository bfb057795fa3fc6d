// What mixing a word with its masker costs the pause before the word: a
// 3 s word at 44.1 kHz, a gated masker (500 ms lead, 200 ms lag, 20 ms
// ramps) from a random point of its file, in each sample format and on 2
// and 4 channels (a trigger on the fourth). The counter `of_pause` is the
// time as a fraction of the 1 s pause; the budget is a small part of it.
#include "media/mix.hpp"
#include "media/sound.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace {

using tovrin::media::SampleFormat;
using tovrin::media::Sound;

constexpr int rate = 44100;

Sound made(SampleFormat format, int channels, std::int64_t frames, bool tone)
{
    Sound sound;
    sound.path = tone ? "word.wav" : "babble.wav";
    sound.format = format;
    sound.channels = channels;
    sound.rate = rate;
    sound.frames = frames;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    for (std::int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel) {
            const double value =
                tone ? 0.2 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame) / rate)
                     : uniform(random);
            if (format == SampleFormat::int16)
                sound.int16_samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
            else
                sound.float32_samples.push_back(static_cast<float>(value));
        }
    return sound;
}

void BM_GatedMix(benchmark::State& state)
{
    const auto format = state.range(0) == 0 ? SampleFormat::int16 : SampleFormat::float32;
    const int channels = static_cast<int>(state.range(1));
    const Sound word = made(format, 1, 3 * rate, true);
    const Sound masker = made(format, 1, 10 * rate, false);
    std::mt19937_64 random(11);
    tovrin::media::MixPlan plan{.channels = channels, .word_gain_db = -3, .masker = &masker,
                                .masker_gain_db = -6, .lead_frames = rate / 2, .lag_frames = rate / 5,
                                .ramp_frames = rate / 50, .trigger_channel = channels >= 4 ? 4 : 0,
                                .trigger_frames = rate / 200};
    for (auto _ : state) {
        plan.masker_start = tovrin::media::random_start(masker.frames, random);
        benchmark::DoNotOptimize(tovrin::media::mix(word, plan));
    }
    // Seconds per mix against the 1 s pause before the word.
    state.counters["of_pause"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatedMix)
    ->ArgNames({"float32", "channels"})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
