// What the one stream of a session gets of each sound: converted to the
// stream's rate with the pitch, level and start of the file, channels mapped,
// and samples left alone where nothing needs converting.
#include "media/sound.hpp"
#include "media/soundconvert.hpp"
#include "support/error_of.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tovrin::media {
namespace {

using testing::error_of;

constexpr int stream_rate = 48000;
constexpr double amplitude = 0.5;   // of full scale, so that no ripple clips

// Channel c is a cosine of this frequency, so that a swapped or mixed channel
// shows, and a quarter period is a whole number of frames at 48000 Hz.
double frequency(int channel)
{
    return 1000.0 * (1 + 0.5 * channel);
}

// `frames` of a cosine per channel, at full level from the first frame on:
// where its first sample and its first zero crossing land shows a shift.
Sound tone(int rate, int channels, SampleFormat format, int frames)
{
    Sound sound;
    sound.path = "picwav/tone.wav";
    sound.format = format;
    sound.channels = channels;
    sound.rate = rate;
    sound.frames = frames;
    for (int frame = 0; frame < frames; ++frame)
        for (int c = 0; c < channels; ++c) {
            const double value =
                amplitude * std::cos(2 * std::numbers::pi * frequency(c) * frame / static_cast<double>(rate));
            if (format == SampleFormat::int16)
                sound.int16_samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
            else
                sound.float32_samples.push_back(static_cast<float>(value));
        }
    return sound;
}

// Channel `channel` of an interleaved sound, as fractions of full scale.
std::vector<double> channel_of(const Sound& sound, int channel)
{
    std::vector<double> out;
    const auto step = static_cast<std::size_t>(sound.channels);
    if (sound.format == SampleFormat::int16)
        for (std::size_t i = static_cast<std::size_t>(channel); i < sound.int16_samples.size(); i += step)
            out.push_back(sound.int16_samples[i] / 32767.0);
    else
        for (std::size_t i = static_cast<std::size_t>(channel); i < sound.float32_samples.size(); i += step)
            out.push_back(sound.float32_samples[i]);
    return out;
}

double rms(const std::vector<double>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Goertzel's power at `hz`, Hann-windowed so that the tone's own leakage
// stays far below what is looked for beside it.
double power_at(const std::vector<double>& samples, std::size_t from, std::size_t to, double hz, int rate)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    const double n = static_cast<double>(to - from);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - from) / n);
        const double s = samples[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Frequency from the sign changes, over whole samples.
double crossing_frequency(const std::vector<double>& samples, std::size_t from, std::size_t to, int rate)
{
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / (static_cast<double>(to - from) / rate);
}

std::size_t first_crossing(const std::vector<double>& samples)
{
    std::size_t i = 1;
    while (i < samples.size() && samples[i] > 0)
        ++i;
    return i;
}

struct ConvertedCase {
    int rate;
    int channels;
    SampleFormat format;
};

TEST(FittedToTheStream, KeepsPitchLevelAndStartThroughARateConversion)
{
    const ConvertedCase cases[] = {
        {16000, 1, SampleFormat::int16},   {16000, 2, SampleFormat::float32},
        {22050, 1, SampleFormat::float32}, {22050, 2, SampleFormat::int16},
        {44100, 1, SampleFormat::int16},   {44100, 2, SampleFormat::float32},
    };
    for (const ConvertedCase& c : cases) {
        const int frames = c.rate / 2 + 37;   // no whole number of output frames
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s), " +
                     (c.format == SampleFormat::int16 ? "int16" : "float32"));
        const Sound sound = tone(c.rate, c.channels, c.format, frames);
        const Sound out = fitted_to(sound, {2, stream_rate, c.format});

        EXPECT_EQ(out.rate, stream_rate);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.format, c.format);
        EXPECT_TRUE(out.resampled);
        EXPECT_EQ(out.clipped_in_conversion, 0);
        const double exact = static_cast<double>(frames) * stream_rate / c.rate;
        EXPECT_NEAR(static_cast<double>(out.frames), exact, 1.0);
        EXPECT_EQ((c.format == SampleFormat::int16 ? out.int16_samples.size() : out.float32_samples.size()),
                  static_cast<std::size_t>(out.frames) * 2);

        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel + 1));
            const int source_channel = c.channels == 1 ? 0 : channel;
            const double hz = frequency(source_channel);
            const std::vector<double> heard = channel_of(out, channel);
            const std::vector<double> given = channel_of(sound, source_channel);
            // Away from the ends, where the filter rings against the silence around the sound.
            const std::size_t from = heard.size() / 10, to = heard.size() * 9 / 10;

            EXPECT_NEAR(crossing_frequency(heard, from, to, stream_rate), hz, hz * 0.002);
            EXPECT_NEAR(20 * std::log10(rms(heard, from, to) / rms(given, 0, given.size())), 0.0, 0.1);
            // The images of the source's spectrum about its rate, folded into
            // the stream's band, that a poor interpolation leaves audible.
            const double image = std::abs(c.rate - hz - stream_rate * std::round((c.rate - hz) / stream_rate));
            EXPECT_LT(10 * std::log10(power_at(heard, from, to, image, stream_rate) /
                                      power_at(heard, from, to, hz, stream_rate)),
                      -90.0)
                << "at " << image << " Hz";
            // Heard from the first frame, not after the filter's delay nor
            // before it: full level at once, the first zero a quarter period on.
            EXPECT_GE(heard.front(), amplitude / 2);
            EXPECT_NEAR(static_cast<double>(first_crossing(heard)), stream_rate / hz / 4, 1.0);
        }
    }
}

TEST(FittedToTheStream, LeavesTheSamplesAloneWhereTheRateMatches)
{
    for (const SampleFormat format : {SampleFormat::int16, SampleFormat::float32}) {
        SCOPED_TRACE(format == SampleFormat::int16 ? "int16" : "float32");
        const Sound stereo = tone(stream_rate, 2, format, 1001);
        const Sound same = fitted_to(stereo, {2, stream_rate, format});
        EXPECT_FALSE(same.resampled);
        EXPECT_EQ(same.frames, 1001);
        EXPECT_EQ(same.int16_samples, stereo.int16_samples);
        EXPECT_EQ(same.float32_samples, stereo.float32_samples);

        // A mono sound on both channels, each sample as it was.
        const Sound mono = tone(stream_rate, 1, format, 1001);
        const Sound both = fitted_to(mono, {2, stream_rate, format});
        EXPECT_FALSE(both.resampled);
        EXPECT_EQ(both.channels, 2);
        EXPECT_EQ(both.frames, 1001);
        Sound doubled = mono;
        doubled.int16_samples.clear();
        doubled.float32_samples.clear();
        for (std::size_t i = 0; i < mono.int16_samples.size(); ++i)
            doubled.int16_samples.insert(doubled.int16_samples.end(), 2, mono.int16_samples[i]);
        for (std::size_t i = 0; i < mono.float32_samples.size(); ++i)
            doubled.float32_samples.insert(doubled.float32_samples.end(), 2, mono.float32_samples[i]);
        EXPECT_EQ(both.int16_samples, doubled.int16_samples);
        EXPECT_EQ(both.float32_samples, doubled.float32_samples);
    }
}

// The ripple of a full-scale square wave goes beyond full scale: each such
// sample is held at it and counted, for the console's warning.
TEST(FittedToTheStream, HoldsAndCountsTheSamplesTheConversionPutBeyondFullScale)
{
    for (const SampleFormat format : {SampleFormat::int16, SampleFormat::float32}) {
        SCOPED_TRACE(format == SampleFormat::int16 ? "int16" : "float32");
        Sound square = tone(22050, 2, format, 22050 / 4);
        for (std::int16_t& sample : square.int16_samples)
            sample = sample >= 0 ? 32767 : -32768;
        for (float& sample : square.float32_samples)
            sample = sample >= 0 ? 1.0f : -1.0f;
        const Sound out = fitted_to(square, {2, stream_rate, format});
        std::int64_t at_full_scale = 0;
        for (const std::int16_t sample : out.int16_samples)
            at_full_scale += sample == 32767 || sample == -32768;
        for (const float sample : out.float32_samples) {
            EXPECT_LE(std::abs(sample), 1.0f);
            at_full_scale += std::abs(sample) == 1.0f;
        }
        EXPECT_GT(out.clipped_in_conversion, 0);
        EXPECT_EQ(out.clipped_in_conversion, at_full_scale);
    }
}

TEST(FittedToTheStream, RefusesAStreamOfFewerChannelsOrAnotherSampleFormat)
{
    const Sound stereo = tone(44100, 2, SampleFormat::int16, 100);
    EXPECT_EQ(error_of<PlaybackError>([&] { fitted_to(stereo, {1, 44100, SampleFormat::int16}); }),
              "\"picwav/tone.wav\" has 2 channels, more than the stream's 1");
    EXPECT_EQ(error_of<PlaybackError>([&] { fitted_to(stereo, {2, 48000, SampleFormat::float32}); }),
              "\"picwav/tone.wav\" was read as 2 channels, int16, 44100 Hz for a stream of 2 channels, "
              "float32, 48000 Hz");
    // An empty file plays as nothing at the stream's rate.
    const Sound empty = fitted_to(tone(22050, 1, SampleFormat::float32, 0), {2, 48000, SampleFormat::float32});
    EXPECT_EQ(empty.frames, 0);
    EXPECT_EQ(empty.rate, 48000);
}

}  // namespace
}  // namespace tovrin::media
