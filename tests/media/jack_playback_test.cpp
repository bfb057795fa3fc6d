// The session's stream on a clock that does not lie: JACK's dummy driver,
// whose cycles run on the monotonic clock and whose late cycles are xruns
// that JACK reports. A recorder client times every sample the device got, so
// what is left of a sound's error here is the program's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/realtime/jack_recorder.hpp"
#include "support/realtime/private_jack.hpp"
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
        // A change of format opens a stream of the sound's own format here;
        // what that costs is hidden in the pause, if it is warm in time.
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
        // The device got the file's own samples, on each of its channels.
        const auto& interleaved = stimulus.channels == 1 ? mono : stereo;
        for (int channel = 0; channel < JackRecorder::channels; ++channel) {
            const auto heard = jack_rig.recorder.samples(channel, onset->index, frames);
            const auto expected = channel < stimulus.channels ? channel_of(interleaved, stimulus.channels, channel)
                                                              : std::vector<float>(static_cast<std::size_t>(frames));
            EXPECT_EQ(heard, expected) << "channel " << channel + 1 << " differs from the file";
        }
    }
}

// The device stalls for 300 ms in the pause (its server is stopped, as a
// machine that swaps or a server that loses its time slice stops it): a
// real device would play every later frame that much later, and the
// program, whose readings of the device's delay do not move, must not pass
// the sound off as on time. (JACK's dummy driver then runs the missed cycles
// at once under their own times, which no real device can, and reports an
// xrun; so the recording cannot tell where a real device would have played
// the sound, and only the report is checked.)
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

// The server runs at one rate and PortAudio does not convert: a sound of
// another rate fails with the rate named, before anything is heard.
TEST(JackSession, ASoundOfAnotherRateThanTheServersFailsNamingItsRate)
{
    rig();
    std::filesystem::create_directories("picwav");
    tovrin::testing::write_wav("picwav/slow.wav", 22050, 1, tovrin::testing::test_signal(1, 2205));
    SoundOutput output(std::string(PrivateJack::device));
    try {
        output.schedule(read_sound("picwav", "slow.wav", "int16"), Clock::now() + 1s);
        FAIL() << "a 22050 Hz sound was taken by a 48000 Hz server";
    } catch (const PlaybackError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find("22050"), std::string::npos) << what;
        EXPECT_NE(what.find("picwav/slow.wav"), std::string::npos) << what;
    }
}

}  // namespace
}  // namespace tovrin::media
