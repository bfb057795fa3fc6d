// The session's stream on a clock that does not lie: JACK's dummy driver,
// whose cycles run on the monotonic clock and whose late cycles are xruns
// that JACK reports. A recorder client times every sample the device got, so
// what is left of a sound's error here is the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/realtime/jack_recorder.hpp"
#include "support/realtime/private_jack.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "test_signal.hpp"

namespace tovrin::media {
namespace {

using namespace std::chrono_literals;
using realtime::JackRecorder;
using realtime::PrivateJack;
using Clock = std::chrono::steady_clock;

constexpr int rate = 48000;

double ms(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// The server and its recorder, made once and before PortAudio first starts,
// which is when it looks for JACK.
struct Rig {
    Rig()
        : jack(dir.path() / "jack", rate)
        , recorder(jack.server_name(), 120)
    {
    }
    testing::ScratchDir dir;
    PrivateJack jack;
    JackRecorder recorder;
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

struct Stimulus {
    const char* file;
    int channels;
    const char* sample_format;
};

// Channel `channel` of a sound as the device gets it in float.
std::vector<float> channel_of(const std::vector<std::int16_t>& interleaved, int channels, int channel)
{
    std::vector<float> samples;
    for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += static_cast<std::size_t>(channels))
        samples.push_back(static_cast<float>(interleaved[i]) / 32768.0F);
    return samples;
}

TEST(JackSession, EverySoundStartsOnItsTargetAndPlaysUnchangedWhateverItsChannelsAndSampleFormat)
{
    Rig& jack_rig = rig();
    const std::vector<Stimulus> session = {
        {"mono.wav", 1, "int16"},   {"stereo.wav", 2, "int16"}, {"mono.wav", 1, "float32"},
        {"stereo.wav", 2, "float32"}, {"mono.wav", 1, "int16"},
    };
    std::filesystem::create_directories("picwav");
    const int frames = rate / 5;
    const auto mono = tovrin::testing::test_signal(1, frames);
    const auto stereo = tovrin::testing::test_signal(2, frames);
    tovrin::testing::write_wav("picwav/mono.wav", rate, 1, mono);
    tovrin::testing::write_wav("picwav/stereo.wav", rate, 2, stereo);

    SoundOutput output(std::string(PrivateJack::device));
    // As the task window does before it shows, so that the first sound is
    // placed on a clock that is known.
    output.open(probe_format("picwav", session.front().file, session.front().sample_format));
    ASSERT_TRUE(output.wait_until_running(3s)) << jack_rig.jack.log_tail();
    EXPECT_NE(output.device_description().find("JACK"), std::string::npos) << output.device_description();

    struct Played {
        Clock::time_point click;
        PlaybackReport report;
    };
    std::vector<Played> played;
    const int xruns_before = jack_rig.recorder.xruns();
    for (const Stimulus& stimulus : session) {
        const auto click = Clock::now();
        output.schedule(read_sound("picwav", stimulus.file, stimulus.sample_format), click + 1s);
        // A change of sample format reopens the stream (a change of channels
        // does not); what that costs is hidden in the pause, if it is warm in time.
        const bool warm = output.wait_until_running(1s);
        std::cout << stimulus.file << " in " << stimulus.sample_format << ": handed over and its stream warm "
                  << ms(Clock::now() - click) << " ms after the click\n";
        EXPECT_TRUE(warm);
        played.push_back({click, output.wait_until_heard()});
        std::this_thread::sleep_for(150ms);
    }
    jack_rig.recorder.wait_until(Clock::now() + 200ms, 10s);
    const bool xruns = jack_rig.recorder.xruns() != xruns_before;

    for (std::size_t i = 0; i < session.size(); ++i) {
        const Stimulus& stimulus = session[i];
        const Played& p = played[i];
        SCOPED_TRACE("sound " + std::to_string(i + 1) + ", " + stimulus.file + " in " + stimulus.sample_format);
        const auto onset = jack_rig.recorder.first_loud(p.click + 900ms, p.click + 1100ms, 0.5F);
        ASSERT_TRUE(onset.has_value()) << "not heard within 100 ms of its target";
        const double error = ms(onset->leaves - (p.click + 1s));
        const double report_less_heard = ms(p.report.first_sample - onset->leaves);
        std::cout << "sound " << i + 1 << " (" << stimulus.file << ", " << stimulus.sample_format
                  << "): onset " << error << " ms off click + 1 s; the program's report " << report_less_heard
                  << " ms off the recording\n";
        if (xruns) {
            // A late cycle of the server is a break-up, never passed off.
            EXPECT_TRUE(p.report.underflows > 0 || p.report.late > Clock::duration::zero() ||
                        p.report.clock_doubt > Clock::duration::zero() || std::abs(error) < 1.0)
                << "the server reported an xrun and this sound was " << error << " ms off, its report unflagged";
            continue;
        }
        // Nor is an exact clock ever put in doubt.
        EXPECT_EQ(p.report.clock_doubt, Clock::duration::zero());
        // On this clock the program's own error is some tens of
        // microseconds; a millisecond is what a stream placed on a guess
        // (a new stream's first buffer, a reopen) would miss by.
        EXPECT_LT(std::abs(error), 1.0);
        EXPECT_LT(std::abs(report_less_heard), 0.5);
        EXPECT_EQ(p.report.late, Clock::duration::zero());
        EXPECT_EQ(p.report.underflows, 0);
        // The device got the file's own samples, on each of its channels; a
        // mono sound's on both.
        EXPECT_EQ(p.report.stream_rate, rate);
        EXPECT_FALSE(p.report.resampled);
        const auto& interleaved = stimulus.channels == 1 ? mono : stereo;
        for (int channel = 0; channel < JackRecorder::channels; ++channel) {
            const auto heard = jack_rig.recorder.samples(channel, onset->index, frames);
            const auto expected =
                channel_of(interleaved, stimulus.channels, std::min(channel, stimulus.channels - 1));
            EXPECT_EQ(heard, expected) << "channel " << channel + 1 << " differs from the file";
        }
    }
}

// The server runs at one rate and PortAudio does not convert: a sound of
// another rate is converted to the server's before it is handed over, and
// plays whole, at its own length, on both channels and on time.
TEST(JackSession, ASoundOfAnotherRateThanTheServersPlaysConvertedOnTime)
{
    Rig& jack_rig = rig();
    std::filesystem::create_directories("picwav");
    constexpr int file_rate = 22050;
    constexpr int file_frames = file_rate / 10;
    // A steady level, which the conversion keeps, so that where the sound
    // starts and ends can be read off the recording.
    constexpr float level = 0.5F;
    tovrin::testing::write_wav("picwav/slow.wav", file_rate, 1,
                               std::vector<std::int16_t>(file_frames, static_cast<std::int16_t>(level * 32768)));
    SoundOutput output(std::string(PrivateJack::device));
    output.open(probe_format("picwav", "slow.wav", "int16"));
    ASSERT_TRUE(output.wait_until_running(3s)) << jack_rig.jack.log_tail();
    const int xruns_before = jack_rig.recorder.xruns();
    const auto click = Clock::now();
    output.schedule(read_sound("picwav", "slow.wav", "int16"), click + 1s);
    const PlaybackReport report = output.wait_until_heard();
    jack_rig.recorder.wait_until(Clock::now() + 200ms, 10s);

    EXPECT_EQ(report.stream_rate, rate);
    EXPECT_TRUE(report.resampled);
    EXPECT_EQ(report.clipped_in_conversion, 0);
    const auto onset = jack_rig.recorder.first_loud(click + 900ms, click + 1100ms, level / 2);
    ASSERT_TRUE(onset.has_value()) << "not heard within 100 ms of its target";
    const std::int64_t frames = file_frames * rate / file_rate;
    for (int channel = 0; channel < JackRecorder::channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel + 1));
        const std::vector<float> heard = jack_rig.recorder.samples(channel, onset->index, frames + 100);
        const auto end =
            std::find_if(heard.begin(), heard.end(), [&](float sample) { return sample < level / 2; });
        EXPECT_NEAR(static_cast<double>(end - heard.begin()), static_cast<double>(frames), 2.0);
        EXPECT_NEAR(heard[static_cast<std::size_t>(frames / 2)], level, 0.001);
    }
    const double error = ms(onset->leaves - (click + 1s));
    std::cout << "converted sound: onset " << error << " ms off click + 1 s; the program's report "
              << ms(report.first_sample - onset->leaves) << " ms off the recording\n";
    if (jack_rig.recorder.xruns() != xruns_before) {
        // A late cycle of the server is a break-up, never passed off.
        EXPECT_TRUE(report.underflows > 0 || report.late > Clock::duration::zero() ||
                    report.clock_doubt > Clock::duration::zero() || std::abs(error) < 1.0)
            << "the server reported an xrun and the sound was " << error << " ms off, its report unflagged";
        return;
    }
    EXPECT_EQ(report.clock_doubt, Clock::duration::zero());
    EXPECT_LT(std::abs(error), 1.0);
    EXPECT_LT(std::abs(ms(report.first_sample - onset->leaves)), 0.5);
    EXPECT_EQ(report.late, Clock::duration::zero());
    EXPECT_EQ(report.underflows, 0);
}

// The device stalls for 300 ms in the pause (its server is stopped, as a
// machine that swaps or a server that loses its time slice stops it): a
// real device would play every later frame that much later, and the
// program, whose readings of the device's delay do not move, must not pass
// the sound off as on time. (JACK's dummy driver then runs the missed cycles
// at once under their own times, which no real device can, and reports an
// xrun; so the recording cannot tell where a real device would have played
// the sound, and only the report is checked.) Last in the file: in one
// process the sounds after it were heard some 8 ms off their reports.
TEST(JackSession, ADeviceThatStallsBeforeTheSoundPutsItsTimesInDoubt)
{
    Rig& jack_rig = rig();
    std::filesystem::create_directories("picwav");
    tovrin::testing::write_wav("picwav/tone.wav", rate, 1, tovrin::testing::test_signal(1, rate / 10));
    SoundOutput output(std::string(PrivateJack::device));
    output.open(probe_format("picwav", "tone.wav", "int16"));
    ASSERT_TRUE(output.wait_until_running(3s));
    std::this_thread::sleep_for(1s);
    const auto click = Clock::now();
    output.schedule(read_sound("picwav", "tone.wav", "int16"), click + 1s);
    std::this_thread::sleep_for(500ms);
    ::kill(jack_rig.jack.server_pid(), SIGSTOP);
    std::this_thread::sleep_for(300ms);
    ::kill(jack_rig.jack.server_pid(), SIGCONT);
    const PlaybackReport report = output.wait_until_heard();
    std::cout << "late " << ms(report.late) << " ms, in doubt by " << ms(report.clock_doubt) << " ms, "
              << report.underflows << " break-ups\n";
    EXPECT_TRUE(report.late >= 200ms || report.clock_doubt >= 200ms)
        << "a 300 ms stall before the sound left its times unquestioned";
}

// Abandoned while the device's thread is held (its server stopped), a sound
// is under way until that thread has silenced it: the wait ends only then,
// and no other sound is handed over meanwhile, which would overwrite what
// the device's thread was reading. After the stall test, which also stops
// the server, for the same reason.
TEST(JackSession, AnAbandonedSoundIsUnderWayUntilTheDeviceLetsGoOfIt)
{
    Rig& jack_rig = rig();
    std::filesystem::create_directories("picwav");
    tovrin::testing::write_wav("picwav/long.wav", rate, 1, tovrin::testing::test_signal(1, rate * 3));
    tovrin::testing::write_wav("picwav/short.wav", rate, 1, tovrin::testing::test_signal(1, rate / 10));
    SoundOutput output(std::string(PrivateJack::device));
    output.schedule(read_sound("picwav", "long.wav", "int16"), std::nullopt);
    std::this_thread::sleep_for(300ms);
    ::kill(jack_rig.jack.server_pid(), SIGSTOP);
    std::this_thread::sleep_for(50ms);   // the cycle under way ends
    output.abandon();
    auto waiter = std::async(std::launch::async, [&] {
        return tovrin::testing::error_of<PlaybackError>([&] { output.wait_until_heard(); });
    });
    const bool waited = waiter.wait_for(100ms) == std::future_status::timeout;
    output.resume();
    const std::string handed_over =
        tovrin::testing::error_of<PlaybackError>([&] { output.schedule(read_sound("picwav", "short.wav", "int16"), {}); });
    ::kill(jack_rig.jack.server_pid(), SIGCONT);
    EXPECT_TRUE(waited) << "the wait ended before the device's thread let go of the sound";
    EXPECT_EQ(handed_over, "\"picwav/short.wav\" cannot start: \"picwav/long.wav\" is still playing");
    EXPECT_EQ(waiter.get(), "the sound \"picwav/long.wav\" was abandoned");
    output.schedule(read_sound("picwav", "short.wav", "int16"), std::nullopt);
    EXPECT_NO_THROW(output.wait_until_heard());
}

}  // namespace
}  // namespace tovrin::media
