// The word and its masker made into one buffer: levels, the gains an SNR
// asks for, each sound on its ears, the ramps, the loop, the trigger and
// the samples beyond full scale, all read back from the samples.
#include "media/mix.hpp"
#include "media/sound.hpp"
#include "media/soundconvert.hpp"
#include "support/error_of.hpp"
#include "test_signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tovrin::media {
namespace {

using testing::error_of;

// Builds small synthetic sounds in memory, passes them through level_db, gains_for and mix, and
// compares the returned numbers and samples with values worked out by hand. float_sound and
// int16_sound make the inputs, sine and noise supply signals, and at reads either sample format
// back on one scale where full scale is 1. The SNR test runs the whole chain: measured levels go
// into gains_for, and its gains go into mix. The other mix tests set a plan directly, so that one
// rule shows at a time. Refusals are checked by catching PlaybackError and looking for a fragment
// of its message.
constexpr int rate = 16000;

// A float32 sound of `channels` whose sample (frame, channel) is `value`.
Sound float_sound(int channels, std::int64_t frames, const std::function<double(std::int64_t, int)>& value,
                  const std::string& path = "word.wav")
{
    Sound sound;
    sound.path = path;
    sound.format = SampleFormat::float32;
    sound.channels = channels;
    sound.rate = rate;
    sound.frames = frames;
    for (std::int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            sound.float32_samples.push_back(static_cast<float>(value(frame, channel)));
    return sound;
}

// The samples are interleaved, one frame after another. The count should be a multiple of
// channels, because the division that gives frames drops an incomplete last frame.
Sound int16_sound(int channels, std::vector<std::int16_t> samples, const std::string& path = "word.wav")
{
    Sound sound;
    sound.path = path;
    sound.format = SampleFormat::int16;
    sound.channels = channels;
    sound.rate = rate;
    // Counted before the vector is moved from on the next line; afterwards its size could no
    // longer be relied on.
    sound.frames = static_cast<std::int64_t>(samples.size()) / channels;
    sound.int16_samples = std::move(samples);
    return sound;
}

double sine(std::int64_t frame, double amplitude, double hz = 1000)
{
    // The cast makes the division floating point. At 1000 Hz a period is 16 frames, so 1600 frames
    // hold exactly 100 periods and the RMS is amplitude / sqrt(2), with no error from a partial
    // period.
    return amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate);
}

// White noise, the same every run.
Sound noise(std::int64_t frames, double amplitude)
{
    // The generator is made anew with a fixed seed in each call, so equal arguments give equal
    // sounds. The standard leaves the distribution's exact arithmetic to the library, so tests
    // should measure this noise rather than expect particular sample values.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    return float_sound(1, frames, [&](std::int64_t, int) { return uniform(random); }, "noise.wav");
}

// Nothing checks the range, so frame and channel must lie inside the sound; tests that walk a
// whole mix assert its length first.
double at(const Sound& sound, std::int64_t frame, int channel)
{
    // Samples are interleaved: frame 3, channel 1 of a two-channel sound is at index 3 * 2 + 1 =
    // 7.
    const auto index = static_cast<std::size_t>(frame) * static_cast<std::size_t>(sound.channels) +
                       static_cast<std::size_t>(channel);
    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1. Both branches are
    // exact in a double, which lets tests compare full scale and silence with EXPECT_EQ.
    return sound.format == SampleFormat::int16 ? sound.int16_samples[index] / 32768.0
                                               : sound.float32_samples[index];
}

// Levels are in dB relative to a full-scale square wave, which reads 0. A full-scale sine has half
// that power and reads about -3.01 dB; an int16 value of 16384 is 0.5 of full scale and reads
// about -6.02 dB.
TEST(Level, WholeFileRmsOfKnownSignals)
{
    // Expected for silence and also for a sound of no frames, where a plain mean would be 0 / 0. A
    // NaN result would fail the equality check below.
    const double minus_inf = -std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Sound sound;
        double expected_db;
    } cases[] = {
        {"full-scale square", float_sound(1, 1600, [](std::int64_t f, int) { return f % 16 < 8 ? 1.0 : -1.0; }), 0},
        {"full-scale sine", float_sound(1, 1600, [](std::int64_t f, int) { return sine(f, 1.0); }),
         -10 * std::log10(2.0)},
        {"half-scale int16 square", int16_sound(1, std::vector<std::int16_t>(800, 16384)), -20 * std::log10(2.0)},
        // Every sample of every channel: one silent channel of two halves the power.
        {"square on one channel of two",
         float_sound(2, 1600, [](std::int64_t f, int c) { return c == 0 ? (f % 2 ? 1.0 : -1.0) : 0.0; }),
         -10 * std::log10(2.0)},
        {"silence", float_sound(1, 100, [](std::int64_t, int) { return 0.0; }), minus_inf},
        {"empty", float_sound(1, 0, [](std::int64_t, int) { return 0.0; }), minus_inf},
    };
    for (const Case& c : cases) {
        // The difference of two infinities is NaN, so a tolerance cannot express that they agree;
        // infinite levels are compared for equality instead.
        if (std::isinf(c.expected_db))
            EXPECT_EQ(level_db(c.sound), c.expected_db) << c.name;
        else
            EXPECT_NEAR(level_db(c.sound), c.expected_db, 1e-6) << c.name;
    }
}

TEST(Level, ActiveSpeechLevelLeavesThePausesOut)
{
    // The level of the tone alone: -12.04 dB for the amplitude and -3.01 dB for the sine shape,
    // about -15.05 dB. Over the whole gapped file it falls to about -18.06 dB, while the active
    // level should be only some 0.53 dB under the tone.
    const double tone_db = 20 * std::log10(0.25) - 10 * std::log10(2.0);
    // Two seconds of tone, two of silence, twice: half the file is pauses.
    const Sound gapped = float_sound(1, 8 * rate, [](std::int64_t f, int) {
        // Integer division numbers the two-second blocks 0 to 3; the even ones hold the tone, the
        // odd ones silence.
        return (f / (2 * rate)) % 2 == 0 ? sine(f, 0.25) : 0.0;
    });
    EXPECT_NEAR(level_db(gapped), tone_db - 10 * std::log10(2.0), 1e-3);
    // The hangover (0.2 s after each burst) counts as active, and the
    // envelope's fall outlasts its rise by some 60 ms: 2.26 s of 2 s.
    EXPECT_NEAR(level_db(gapped, LevelMeasure::active_speech), tone_db - 10 * std::log10(2.26 / 2.0), 0.05);

    // With no pauses, the active level comes out slightly above the tone's own, by about 0.04 dB,
    // because the sound's energy is spread over the 1.98 s that count as active.
    const Sound steady = float_sound(1, 2 * rate, [](std::int64_t f, int) { return sine(f, 0.25); });
    // Only the envelope's first 20 ms or so are below the threshold.
    EXPECT_NEAR(level_db(steady, LevelMeasure::active_speech), tone_db + 10 * std::log10(2.0 / 1.98), 0.02);
    // A word in both ears: its frames, not its channels, are what is active.
    const Sound both = float_sound(2, 8 * rate, [](std::int64_t f, int) {
        return (f / (2 * rate)) % 2 == 0 ? sine(f, 0.25) : 0.0;
    });
    // Counting active samples per channel without doing the same for the energy, or the reverse,
    // would shift the two-channel result by 3 dB.
    EXPECT_NEAR(level_db(both, LevelMeasure::active_speech), level_db(gapped, LevelMeasure::active_speech), 1e-9);
    // Silence never becomes active, so there is no active time to divide by; the answer must still
    // be minus infinity.
    EXPECT_EQ(level_db(float_sound(1, 100, [](std::int64_t, int) { return 0.0; }), LevelMeasure::active_speech),
              -std::numeric_limits<double>::infinity());
}

// Whichever sound is not adapted sets the reference, and the other is placed snr_db away from it.
// With SNR 5 and the word at -20, the masker must sit at -25, so from -30 it gains 5. With
// adapt_speech and SNR 3, the masker stays at -30 and the word goes to -27, a gain of -7.
TEST(Gains, EachAdaptAndQuietCase)
{
    struct Case {
        const char* name;
        LevelTargets targets;
        // In order: word gain, masker gain, resulting speech level, resulting masker level, all in
        // dB. Without an snr_db there is no masker, so its gain stays 0 and its level is minus
        // infinity.
        Gains expected;
    } cases[] = {
        // word -20, masker -30 in every case
        {"adapt masker, word at its own level", {.snr_db = 5.0}, {0, 5, -20, -25}},
        {"adapt masker, word at a level", {.snr_db = -6.0, .speech_db = -26.0}, {-6, 10, -26, -20}},
        {"adapt masker ignores the masker's target", {.snr_db = 0.0, .masker_db = -40.0}, {0, 10, -20, -20}},
        {"adapt speech, masker at its own level", {.snr_db = 3.0, .adapt_speech = true}, {-7, 0, -27, -30}},
        {"adapt speech, masker at a level",
         {.snr_db = -3.0, .adapt_speech = true, .masker_db = -24.0},
         {-7, 6, -27, -24}},
        {"quiet, word at its own level", {}, {0, 0, -20, -std::numeric_limits<double>::infinity()}},
        {"quiet, word at a level", {.adapt_speech = true, .speech_db = -32.0},
         {-12, 0, -32, -std::numeric_limits<double>::infinity()}},
    };
    for (const Case& c : cases) {
        const Gains gains = gains_for(c.targets, -20, -30);
        EXPECT_DOUBLE_EQ(gains.word_gain_db, c.expected.word_gain_db) << c.name;
        EXPECT_DOUBLE_EQ(gains.masker_gain_db, c.expected.masker_gain_db) << c.name;
        EXPECT_DOUBLE_EQ(gains.speech_level_db, c.expected.speech_level_db) << c.name;
        EXPECT_EQ(gains.masker_level_db, c.expected.masker_level_db) << c.name;
    }
    const double silent = -std::numeric_limits<double>::infinity();
    // No finite gain brings silence to a level, so an SNR that involves a silent sound is refused,
    // and the message has to name which of the two it was.
    EXPECT_NE(error_of<PlaybackError>([&] { gains_for({.snr_db = 0.0}, -20, silent); }).find("masker is silent"),
              std::string::npos);
    EXPECT_NE(error_of<PlaybackError>([&] { gains_for({.snr_db = 0.0}, silent, -30); }).find("word is silent"),
              std::string::npos);
    // A silent word in quiet at its own level plays as it is.
    EXPECT_EQ(gains_for({}, silent, silent).word_gain_db, 0);
}

// Recovers both levels from the mixed samples instead of trusting the gains. The lead holds masker
// alone, so it yields the masker's gain; subtracting the masker at that gain from the word's
// stretch leaves the word.
TEST(Mix, TheSamplesCarryTheSnrThatWasAskedFor)
{
    const Sound word = float_sound(1, rate, [](std::int64_t f, int) { return sine(f, 0.1); });
    const Sound masker = noise(3 * rate, 0.5);
    const std::int64_t lead = rate / 2;
    const std::int64_t ramp = rate / 50;
    const std::int64_t start = 40000;   // the loop wraps during the word
    for (const double snr : {-6.0, 0.0, 6.0}) {
        // The plan's gains come from whole-file RMS levels, so the masker's level below has to be
        // taken over its whole file as well, not over the part that happens to be heard.
        const Gains gains = gains_for({.snr_db = snr}, level_db(word), level_db(masker));
        const Mixed mixed = mix(word, {.word_gain_db = gains.word_gain_db, .masker = &masker,
                                       .masker_gain_db = gains.masker_gain_db, .lead_frames = lead,
                                       .lag_frames = rate / 5, .ramp_frames = ramp, .masker_start = start});
        // These stop the test before the loops below index the samples by a length that does not
        // hold.
        ASSERT_EQ(mixed.word_offset, lead);
        ASSERT_EQ(mixed.sound.frames, lead + word.frames + rate / 5);
        // Repeats the looping rule independently of mix: output frame 0 reads masker frame 40000,
        // and output frame 8000 reads (40000 + 8000) % 48000 = 0.
        const auto masker_at = [&](std::int64_t frame) { return at(masker, (start + frame) % masker.frames, 0); };
        for (int channel : {0, 1}) {
            // The masker's gain from the lead alone (past its ramp), then
            // the word as what is left once that masker is taken away.
            double cross = 0;
            double own = 0;
            for (std::int64_t frame = ramp; frame < lead; ++frame) {
                // A least-squares fit: where the output is g times the masker, the sum of output *
                // masker over the sum of masker squared is g. Frames inside the ramp have a
                // smaller gain and would pull the estimate down, so the loop starts after it.
                cross += at(mixed.sound, frame, channel) * masker_at(frame);
                own += masker_at(frame) * masker_at(frame);
            }
            const double masker_gain = cross / own;
            double residual = 0;
            for (std::int64_t frame = lead; frame < lead + word.frames; ++frame) {
                const double left = at(mixed.sound, frame, channel) - masker_gain * masker_at(frame);
                residual += left * left;
            }
            // The residual is a power and takes 10 log10; the masker's gain on the next line is an
            // amplitude factor and takes 20 log10.
            const double word_db = 10 * std::log10(residual / static_cast<double>(word.frames));
            const double masker_db = 20 * std::log10(masker_gain) + level_db(masker);
            EXPECT_NEAR(word_db - masker_db, snr, 0.01) << "SNR " << snr << " channel " << channel;
            // The word keeps its level; the masker's is set under it.
            EXPECT_NEAR(word_db, level_db(word), 0.01) << "SNR " << snr;
        }
        // Clipped samples would break the subtraction above. The loudest case, SNR -6, peaks at
        // about 0.24 of masker plus 0.1 of word, well below 1.
        EXPECT_EQ(mixed.clipped_samples, 0);
    }
}

// A sound sent to both ears keeps its channels, or is copied if mono; one sent to a single ear is
// averaged first. Word and masker then add: 0.3 with a 0.01 / 0.03 masker gives 0.31 / 0.33.
// Channels 3 and 4 stay silent in every case.
TEST(Mix, RoutesTheWordAndTheMaskerToTheirEars)
{
    // Constant samples, so that each output channel's value tells where
    // each input went: a mono word 0.3, a two-channel one 0.2 / 0.4, a
    // masker 0.01 (mono) or 0.01 / 0.03.
    struct Case {
        const char* name;
        int word_channels;
        Ear ear;
        int masker_channels;   // 0: none
        Ear masker_ear;
        // Applied to the left ear after word and masker are summed, or equally to both: (0.3 +
        // 0.01) / 2 = 0.155, with the right ear unchanged at 0.31.
        double left_db;
        std::vector<double> expected;   // the four channels during the word
    } cases[] = {
        {"mono word, both", 1, Ear::both, 0, Ear::both, 0, {0.3, 0.3, 0, 0}},
        {"mono word, left", 1, Ear::left, 0, Ear::both, 0, {0.3, 0, 0, 0}},
        {"mono word, right", 1, Ear::right, 0, Ear::both, 0, {0, 0.3, 0, 0}},
        {"stereo word, both, as it is", 2, Ear::both, 0, Ear::both, 0, {0.2, 0.4, 0, 0}},
        {"stereo word, left, its mean", 2, Ear::left, 0, Ear::both, 0, {0.3, 0, 0, 0}},
        {"stereo word, right, its mean", 2, Ear::right, 0, Ear::both, 0, {0, 0.3, 0, 0}},
        {"left word, masker right", 1, Ear::left, 1, Ear::right, 0, {0.3, 0.01, 0, 0}},
        {"left word, masker both", 1, Ear::left, 1, Ear::both, 0, {0.31, 0.01, 0, 0}},
        {"stereo masker, left, its mean", 1, Ear::right, 2, Ear::left, 0, {0.02, 0.3, 0, 0}},
        {"stereo masker, both", 1, Ear::both, 2, Ear::both, 0, {0.31, 0.33, 0, 0}},
        {"left ear 6 dB down, word and masker", 1, Ear::both, 1, Ear::both, -20 * std::log10(2.0),
         {0.155, 0.31, 0, 0}},
    };
    for (const Case& c : cases) {
        const Sound word = float_sound(c.word_channels, 100, [&](std::int64_t, int channel) {
            // The mono value equals the mean of 0.2 and 0.4, so a two-channel word on one ear must
            // match the mono word there.
            return c.word_channels == 1 ? 0.3 : 0.2 + 0.2 * channel;
        });
        // A masker is built even for the cases without one, with at least one channel so that it
        // is a valid sound; those cases pass a null pointer to mix instead.
        const Sound masker = float_sound(std::max(c.masker_channels, 1), 50, [](std::int64_t, int channel) {
            return 0.01 + 0.02 * channel;
        });
        const Mixed mixed = mix(word, {.channels = 4, .ear = c.ear,
                                       .masker = c.masker_channels ? &masker : nullptr,
                                       .masker_ear = c.masker_ear, .left_db = c.left_db, .lead_frames = 10,
                                       .lag_frames = 10});
        // The first, a middle and the last frame of the word. The masker is only 50 frames long
        // and loops within the 120-frame mix, which its constant samples keep from showing.
        for (int channel = 0; channel < 4; ++channel)
            for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{50}, std::int64_t{99}})
                EXPECT_NEAR(at(mixed.sound, mixed.word_offset + frame, channel),
                            c.expected[static_cast<std::size_t>(channel)], 1e-6)
                    << c.name << ", channel " << channel + 1 << ", frame " << frame;
    }
}

// A silent word and a constant masker leave the ramp as the only thing that shapes the output.
// Both ramps fit outside the word: 64 frames against a lead of 100 and a lag of 80.
TEST(Mix, RampsTheMaskerOnAndOffWithRaisedCosines)
{
    const Sound word = float_sound(1, 200, [](std::int64_t, int) { return 0.0; });
    const Sound masker = float_sound(1, 1000, [](std::int64_t, int) { return 0.5; }, "dc.wav");
    const std::int64_t ramp = 64;
    const Mixed mixed = mix(word, {.masker = &masker, .lead_frames = 100, .lag_frames = 80, .ramp_frames = ramp});
    const std::int64_t frames = mixed.sound.frames;
    ASSERT_EQ(frames, 380);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        // Distance to the nearer end, 0 on both the first and the last frame, so one formula
        // checks the two ramps as mirror images. At distance 32 the shape is 0.5; at 64 the cosine
        // would give 1, so it meets the steady part without a jump.
        const std::int64_t from_edge = std::min(frame, frames - 1 - frame);
        const double shape =
            from_edge < ramp ? 0.5 * (1 - std::cos(std::numbers::pi * static_cast<double>(from_edge) / ramp)) : 1.0;
        ASSERT_NEAR(at(mixed.sound, frame, 0), 0.5 * shape, 1e-7) << "frame " << frame;
        ASSERT_EQ(at(mixed.sound, frame, 1), at(mixed.sound, frame, 0)) << "frame " << frame;
    }
    // The first and last samples are silent, the ramp's middle at half.
    EXPECT_EQ(at(mixed.sound, 0, 0), 0);
    EXPECT_EQ(at(mixed.sound, frames - 1, 0), 0);
    EXPECT_NEAR(at(mixed.sound, ramp / 2, 0), 0.25, 1e-7);
}

// The mix is 10 + 5 + 10 = 25 frames, two and a half turns of the masker. No ramp is asked for, so
// frame 0 already carries the masker at full gain.
TEST(Mix, LoopsTheMaskerFromItsStartPointAcrossItsEnd)
{
    // Masker frame i holds i / 1000, so that each output frame names the
    // masker frame it came from.
    const Sound word = float_sound(1, 5, [](std::int64_t, int) { return 0.0; });
    const Sound masker = float_sound(1, 10, [](std::int64_t f, int) { return static_cast<double>(f) / 1000; });
    struct Case {
        std::int64_t start;
        std::int64_t first_source;
    } cases[] = {{7, 7}, {0, 0}, {17, 7}, {-3, 7}};
    // A start outside the masker counts modulo its length: 17 and -3 both mean frame 7. In C++ -3
    // % 10 is -3, so a plain remainder would not be enough for negative starts.
    for (const Case& c : cases) {
        const Mixed mixed = mix(word, {.masker = &masker, .lead_frames = 10, .lag_frames = 10,
                                       .masker_start = c.start});
        ASSERT_EQ(mixed.sound.frames, 25);
        for (std::int64_t frame = 0; frame < 25; ++frame)
            EXPECT_NEAR(at(mixed.sound, frame, 0), static_cast<double>((c.first_source + frame) % 10) / 1000, 1e-7)
                << "start " << c.start << ", frame " << frame;
    }
}

TEST(Mix, PutsTheTriggerOnTheWordsFirstFrameAndNothingElseThere)
{
    // A word whose first sample is its first non-zero, with a third channel
    // of its own that the trigger's channel must not carry.
    for (const SampleFormat format : {SampleFormat::int16, SampleFormat::float32}) {
        // All three channels carry the word, so a copy of its third channel would show as 0.1
        // under or after the pulse.
        Sound word = float_sound(3, 400, [](std::int64_t f, int) { return f == 0 ? 0.5 : 0.1; });
        if (format == SampleFormat::int16) {
            std::vector<std::int16_t> samples;
            for (const float sample : word.float32_samples)
                samples.push_back(static_cast<std::int16_t>(std::lround(sample * 32768)));
            word = int16_sound(3, samples);
        }
        // A silent masker, so that the word's own first sample shows.
        const Sound masker = float_sound(1, 1000, [](std::int64_t, int) { return 0.0; });
        // trigger_channel counts from 1, so 3 is index 2 in the checks below. The pulse starts
        // with the word, after the lead, and covers frames 123 to 202.
        const Mixed mixed = mix(word, {.channels = 4, .masker = &masker, .lead_frames = 123, .lag_frames = 40,
                                       .ramp_frames = 20, .trigger_channel = 3, .trigger_frames = 80});
        ASSERT_EQ(mixed.word_offset, 123);
        // The highest value an int16 sample can hold is one step below 1.
        const double full_scale = format == SampleFormat::int16 ? 32767.0 / 32768 : 1.0;
        for (std::int64_t frame = 0; frame < mixed.sound.frames; ++frame) {
            const bool pulse = frame >= 123 && frame < 123 + 80;
            ASSERT_EQ(at(mixed.sound, frame, 2), pulse ? full_scale : 0.0) << "frame " << frame;
            ASSERT_EQ(at(mixed.sound, frame, 3), 0.0) << "frame " << frame;
        }
        EXPECT_EQ(at(mixed.sound, 122, 0), 0.0);
        EXPECT_NEAR(at(mixed.sound, 123, 0), 0.5, 1e-4);
        // The pulse is at full scale, yet the peak is the word's 0.5: the trigger counts neither
        // towards the peak nor as clipped.
        EXPECT_NEAR(mixed.peak, 0.5, 1e-4);
        EXPECT_EQ(mixed.clipped_samples, 0);
    }
}

// The gain makes the samples 1.08, -1.08, 0.48 and -1.2. Three are beyond full scale and each goes
// to two ears, hence 6. The peak is the magnitude before limiting, 1.2, while the stored samples
// are held at the limits.
TEST(Mix, CountsAndHoldsEverySampleBeyondFullScale)
{
    // 0.9, -0.9, 0.4, -1.0 raised by a factor of 1.2 on both ears.
    const double gain_db = 20 * std::log10(1.2);
    const std::vector<double> values = {0.9, -0.9, 0.4, -1.0};
    for (const SampleFormat format : {SampleFormat::int16, SampleFormat::float32}) {
        Sound word = float_sound(1, 4, [&](std::int64_t f, int) { return values[static_cast<std::size_t>(f)]; });
        if (format == SampleFormat::int16)
            word = int16_sound(1, {29491, -29491, 13107, -32768});
        const Mixed mixed = mix(word, {.word_gain_db = gain_db});
        EXPECT_EQ(mixed.clipped_samples, 6);
        EXPECT_NEAR(mixed.peak, 1.2, 1e-4);
        // The limits are not symmetric for int16: the top is 32767 / 32768 but the bottom is
        // exactly -1.
        const double top = format == SampleFormat::int16 ? 32767.0 / 32768 : 1.0;
        for (int channel : {0, 1}) {
            EXPECT_EQ(at(mixed.sound, 0, channel), top);
            EXPECT_EQ(at(mixed.sound, 1, channel), -1.0);
            EXPECT_NEAR(at(mixed.sound, 2, channel), 0.48, 1e-4);
            EXPECT_EQ(at(mixed.sound, 3, channel), -1.0);
        }
        // The extremes of full scale themselves are not beyond it.
        const Mixed plain = mix(format == SampleFormat::int16
                                    ? int16_sound(1, {32767, -32768})
                                    : float_sound(1, 2, [](std::int64_t f, int) { return f ? -1.0 : 1.0; }),
                                {});
        EXPECT_EQ(plain.clipped_samples, 0);
        // The peak is a magnitude, so in int16 the exact 1.0 comes from -32768; 32767 alone would
        // fall just short.
        EXPECT_EQ(plain.peak, 1.0);
    }
    // The word and the masker together beyond it, each below.
    const Sound word = float_sound(1, 10, [](std::int64_t, int) { return 0.7; });
    const Sound masker = float_sound(1, 10, [](std::int64_t, int) { return 0.4; });
    // Only the left ear gets the masker and reaches 0.7 + 0.4 = 1.1 on each of its 10 frames. The
    // right stays at 0.7, so 10 samples are counted, not 20.
    const Mixed summed = mix(word, {.channels = 2, .masker = &masker, .masker_ear = Ear::left});
    EXPECT_EQ(summed.clipped_samples, 10);
    EXPECT_NEAR(summed.peak, 1.1, 1e-6);
}

// With 0 dB gains and no masker, mixing must not alter a single bit: the sample vectors are
// compared for equality, with no tolerance, in both formats.
TEST(Mix, WithoutMaskerOrGainAWordPlaysAsFittedToWouldPlaceIt)
{
    for (const int channels : {1, 2})
        for (const int stream_channels : {2, 4}) {
            const Sound int16_word = int16_sound(channels, testing::test_signal(channels, 3000));
            Sound float_word = int16_word;
            float_word.format = SampleFormat::float32;
            float_word.float32_samples = testing::as_float(int16_word.int16_samples);
            // Emptied so that the sound carries samples only in the format it declares; both
            // vectors are compared below.
            float_word.int16_samples.clear();
            for (const Sound& word : {int16_word, float_word}) {
                // The target keeps the word's own rate and format, which leaves the placing of
                // channels as the only thing fitted_to has to do.
                const Sound fitted = fitted_to(word, {stream_channels, rate, word.format});
                const Mixed mixed = mix(word, {.channels = stream_channels});
                EXPECT_EQ(mixed.word_offset, 0);
                EXPECT_EQ(mixed.sound.frames, fitted.frames);
                EXPECT_EQ(mixed.sound.channels, fitted.channels);
                EXPECT_EQ(mixed.sound.int16_samples, fitted.int16_samples);
                EXPECT_EQ(mixed.sound.float32_samples, fitted.float32_samples);
                EXPECT_EQ(mixed.sound.path, word.path);
                EXPECT_EQ(mixed.clipped_samples, 0);
            }
        }
}

// Channels 1 and 2 are the ears, so a trigger may only use channel 3 or higher, up to the stream's
// count. Channel 3 on a two-channel stream is refused even when the plan gives no pulse length.
TEST(Mix, RefusesWhatTheStreamCannotCarry)
{
    const Sound word = float_sound(1, 100, [](std::int64_t, int) { return 0.1; });
    // Only the rate field is changed, not the samples; the refusal depends on what the sound
    // declares.
    const Sound other_rate = [] {
        Sound sound = noise(100, 0.1);
        sound.rate = 44100;
        return sound;
    }();
    const Sound empty = float_sound(1, 0, [](std::int64_t, int) { return 0.0; }, "empty.wav");
    const Sound three = float_sound(3, 100, [](std::int64_t, int) { return 0.1; });
    struct Case {
        const char* name;
        // Points to the sounds above, as the plan's masker does, so they must outlive the table.
        const Sound* word;
        MixPlan plan;
        const char* message;
    } cases[] = {
        {"one channel", &word, {.channels = 1}, "two channels at least, not 1"},
        {"trigger on an ear", &word, {.channels = 4, .trigger_channel = 2, .trigger_frames = 5}, "channel 2"},
        {"trigger beyond the channels", &word, {.channels = 4, .trigger_channel = 5, .trigger_frames = 5},
         "channel 5"},
        {"trigger on a two-channel stream", &word, {.channels = 2, .trigger_channel = 3}, "channel 3"},
        {"masker of another rate", &word, {.masker = &other_rate}, "is at 44100 Hz"},
        {"masker of no frames", &word, {.masker = &empty}, "\"empty.wav\" has no samples"},
        {"word of more channels", &three, {.channels = 2}, "3 channels, more than the stream's 2"},
    };
    // The mix call in the failure text runs only if the check fails, to print the message that was
    // received instead.
    for (const Case& c : cases)
        EXPECT_NE(error_of<PlaybackError>([&] { mix(*c.word, c.plan); }).find(c.message), std::string::npos)
            << c.name << ": " << error_of<PlaybackError>([&] { mix(*c.word, c.plan); });

    std::mt19937_64 random(3);
    // The start must be a valid frame index, so 10 itself is excluded. One draw proves little;
    // with an inclusive upper end about one draw in eleven would give 10, which 100 draws would
    // almost surely meet.
    for (int draw = 0; draw < 100; ++draw) {
        const std::int64_t start = random_start(10, random);
        EXPECT_GE(start, 0);
        EXPECT_LT(start, 10);
    }
    // A masker of no frames has no frame to start from, so the call must throw rather than return
    // 0. Only the fact of an error is checked, not its wording.
    EXPECT_NE(error_of<PlaybackError>([&] { random_start(0, random); }), "no error");
}

}  // namespace
}  // namespace tovrin::media
