#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"

// The background heard on a null sink that keeps real time, recorded from
// its monitor: every sample of the loop, the sounds added where they fell.
namespace tovrin::media {
namespace {

using namespace std::chrono_literals;
using realtime::MonitorRecorder;
using realtime::PrivatePulse;
using testing::ScratchDir;

constexpr int rate = 48000;
constexpr int period = rate / 1000;          // a 1 kHz tone
constexpr std::int64_t loop_frames = 250 * period;   // a quarter second, whole periods
constexpr double tone_level = 8192;
constexpr std::int16_t sound_level = 6000;

Sound mono(const char* path, std::vector<std::int16_t> samples)
{
    Sound sound;
    sound.path = path;
    sound.format = SampleFormat::int16;
    sound.channels = 1;
    sound.rate = rate;
    sound.frames = static_cast<std::int64_t>(samples.size());
    sound.int16_samples = std::move(samples);
    return sound;
}

// Its level swells and falls once a loop, so that a stretch of it says
// where in the loop it lies (a plain tone would, only to a period).
std::vector<std::int16_t> tone_loop()
{
    std::vector<std::int16_t> samples;
    for (std::int64_t f = 0; f < loop_frames; ++f) {
        const double t = static_cast<double>(f);
        const double swell = 1 + 0.25 * std::sin(2 * std::numbers::pi * t / static_cast<double>(loop_frames));
        samples.push_back(static_cast<std::int16_t>(
            std::lrint(tone_level * swell * std::sin(2 * std::numbers::pi * t / period))));
    }
    return samples;
}

// The tone's own largest step from one sample to the next.
const double tone_step = 2 * 1.25 * tone_level * std::sin(std::numbers::pi / period) + 2;

// How many samples place a stretch in the loop.
constexpr std::size_t placing = 10 * period;

class BackgroundPlayback : public ::testing::Test {
protected:
    BackgroundPlayback()
        : pulse(dir.path() / "pulse", rate, 1)
        , recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log")
    {
        recorder.wait_for_flow(200ms, 10s);
    }

    ScratchDir dir;
    PrivatePulse pulse;
    MonitorRecorder recorder;
};

// Where in the loop the recording's sample `at` lies: the phase whose tone
// matches a period of it exactly.
std::optional<std::int64_t> loop_phase(const std::vector<std::int16_t>& recording, std::size_t at,
                                       const std::vector<std::int16_t>& loop)
{
    for (std::int64_t phase = 0; phase < loop_frames; ++phase) {
        bool same = true;
        for (std::size_t k = 0; k < placing && same; ++k)
            same = recording[at + k] == loop[static_cast<std::size_t>((phase + static_cast<std::int64_t>(k)) % loop_frames)];
        if (same)
            return phase;
    }
    return std::nullopt;
}

// Three seconds of a tone loop with two sounds over it: the loop is heard
// sample for sample across its seams, with no gap and no step beyond the
// tone's own, the sounds added exactly where they fell, on their targets;
// the report says where the loop was at each sound's first frame, and
// background_under said so before.
TEST_F(BackgroundPlayback, TheLoopRunsWithoutASeamUnderTwoSounds)
{
    const std::vector<std::int16_t> loop = tone_loop();
    const Sound sound = mono("step.wav", std::vector<std::int16_t>(rate / 5, sound_level));
    SoundOutput output;
    output.open(format_of(sound));
    ASSERT_TRUE(output.wait_until_running(5s));
    const auto begun = MonitorRecorder::Clock::now();
    output.start_background(mono("tone.wav", loop), 0.0, 0ms);
    ASSERT_TRUE(output.background_running());

    struct Played {
        MonitorRecorder::Clock::time_point target;
        std::optional<Sound> under;
        PlaybackReport report;
    };
    std::vector<Played> played;
    for (const auto wait : {700ms, 900ms}) {
        std::this_thread::sleep_for(wait);
        Played one;
        one.target = MonitorRecorder::Clock::now() + 300ms;
        one.under = output.background_under(one.target, sound.frames);
        output.schedule(sound, one.target);
        one.report = output.wait_until_heard();
        played.push_back(std::move(one));
    }
    std::this_thread::sleep_until(begun + 3s);
    const auto ended = MonitorRecorder::Clock::now();
    recorder.wait_until(ended + 300ms, 10s);

    // From a little after the start (the tone then plays at its gain) to the end.
    const MonitorRecorder::Span span = recorder.between(begun + 100ms, ended);
    const std::vector<std::int16_t>& heard = span.samples;
    ASSERT_GT(heard.size(), static_cast<std::size_t>(2 * rate));
    std::size_t start = 0;
    while (start < heard.size() && std::abs(heard[start]) < 100)
        ++start;
    ASSERT_LT(start + rate + placing, heard.size()) << "the tone was not heard; server log:\n" << pulse.log_tail();
    const std::optional<std::int64_t> phase = loop_phase(heard, start + period, loop);
    ASSERT_TRUE(phase.has_value()) << "the recording is not the tone";

    // Walks the recording as the loop from that phase: each departure is a
    // sound's first sample, which must then be exactly the sum.
    std::vector<std::int64_t> onsets;
    std::vector<std::int64_t> phases_at_onset;
    std::int64_t differing = 0;
    double largest_step = 0;
    std::int64_t position = *phase;
    std::size_t sound_left = 0;
    bool was_in_sound = false;
    for (std::size_t i = start + period; i < heard.size(); ++i) {
        const int under = loop[static_cast<std::size_t>(position)];
        if (sound_left == 0 && heard[i] != under && onsets.size() < played.size() &&
            heard[i] == under + sound_level) {
            onsets.push_back(span.first + static_cast<std::int64_t>(i));
            phases_at_onset.push_back(position);
            sound_left = static_cast<std::size_t>(sound.frames);
        }
        const bool in_sound = sound_left > 0;
        differing += heard[i] != under + (in_sound ? sound_level : 0) ? 1 : 0;
        // The sound's own edges aside, no step is larger than the tone's.
        if (in_sound == was_in_sound)
            largest_step = std::max(largest_step, std::abs(static_cast<double>(heard[i]) - heard[i - 1]));
        was_in_sound = in_sound;
        if (sound_left > 0)
            --sound_left;
        position = (position + 1) % loop_frames;
    }
    EXPECT_EQ(differing, 0) << "samples that are neither the loop nor the loop and a sound";
    EXPECT_LE(largest_step, tone_step);
    ASSERT_EQ(onsets.size(), played.size());

    for (std::size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE("sound " + std::to_string(i + 1));
        const Played& one = played[i];
        ASSERT_TRUE(one.report.background_at_s.has_value());
        EXPECT_EQ(std::llround(*one.report.background_at_s * rate), phases_at_onset[i]);
        EXPECT_EQ(one.report.clipped_samples, 0);
        const double off_target =
            std::chrono::duration<double, std::milli>(recorder.time_of(onsets[i]) - one.target).count();
        std::cout << "sound " << i + 1 << ": heard " << off_target << " ms after its target, loop at frame "
                  << phases_at_onset[i] << "\n";
        // As the stream's other sounds (realtime_playback_test.cpp): the
        // server's delay steps by up to about ten milliseconds.
        EXPECT_LT(std::abs(off_target), 25.0);
        // What background_under said would lie under it, in the loop's own
        // samples: the loop from where the line then put the onset.
        ASSERT_TRUE(one.under.has_value());
        ASSERT_EQ(one.under->frames, sound.frames);
        // The stream's first channel (the sink takes the stream's mean).
        std::vector<std::int16_t> under;
        for (std::size_t k = 0; k < one.under->float32_samples.size();
             k += static_cast<std::size_t>(one.under->channels))
            under.push_back(static_cast<std::int16_t>(std::lrint(one.under->float32_samples[k] * 32768.0f)));
        const std::optional<std::int64_t> predicted = loop_phase(under, 0, loop);
        ASSERT_TRUE(predicted.has_value()) << "background_under is not the loop near its onset";
        std::cout << "  background_under put it " << *predicted - phases_at_onset[i] << " frames off\n";
        // A reading between the two may move the line by a frame or two.
        EXPECT_LE(std::abs(*predicted - phases_at_onset[i]), 24);
    }

    output.stop_background(20ms);
    EXPECT_FALSE(output.background_running());
    EXPECT_FALSE(output.background_under(MonitorRecorder::Clock::now(), 10).has_value());
}

// A sound of another sample format reopens the stream: the background goes
// on in the new one, from where it was, and the gain set carries over.
TEST_F(BackgroundPlayback, AReopenedStreamTakesTheBackgroundOn)
{
    const std::vector<std::int16_t> loop = tone_loop();
    SoundOutput output;
    const Sound word = mono("word.wav", std::vector<std::int16_t>(rate / 10, 0));
    output.open(format_of(word));
    ASSERT_TRUE(output.wait_until_running(5s));
    output.start_background(mono("tone.wav", loop), 0.0, 10ms);
    output.set_background_gain(-6.0206, 0ms);
    std::this_thread::sleep_for(300ms);

    Sound other;
    other.path = "float.wav";
    other.format = SampleFormat::float32;
    other.channels = 1;
    other.rate = rate;
    other.frames = rate / 10;
    other.float32_samples.assign(static_cast<std::size_t>(other.frames), 0.0f);
    output.schedule(other, std::nullopt);
    output.wait_until_heard();
    ASSERT_TRUE(output.background_running());
    std::this_thread::sleep_for(500ms);
    const auto now = MonitorRecorder::Clock::now();
    recorder.wait_until(now + 200ms, 10s);
    const MonitorRecorder::Span span = recorder.between(now - 300ms, now);
    double sum = 0;
    for (const std::int16_t x : span.samples)
        sum += static_cast<double>(x) * x;
    const double rms = std::sqrt(sum / static_cast<double>(span.samples.size()));
    // Half the tone's amplitude, through the new stream.
    EXPECT_NEAR(rms, tone_level / 2 / std::sqrt(2.0) * std::sqrt(1 + 0.25 * 0.25 / 2), 100);
    output.stop_background(10ms);
}

}  // namespace
}  // namespace tovrin::media
