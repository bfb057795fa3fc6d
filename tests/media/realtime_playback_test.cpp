#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "media/outputdevice.hpp"
#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "support/one_stream_playback.hpp"
#include "support/realtime/child_process.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

namespace tovrin::media {
namespace {

using namespace std::chrono_literals;
using realtime::ChildProcess;
using testing::Playback;
using testing::playsti;
using testing::prepare_playback;
using realtime::MonitorRecorder;
using realtime::PrivatePulse;
using testing::ScratchDir;

constexpr int rate = 44100;
constexpr std::int16_t level = 8000;

// A square wave, so that its first and last samples stand out exactly and a
// silent sample inside it can only be a gap.
std::vector<std::int16_t> square_wave(int frames)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 50) % 2 == 0 ? level : static_cast<std::int16_t>(-level);
    return samples;
}

void write_sound(const char* path, const std::vector<std::int16_t>& samples)
{
    testing::write_wav(path, rate, 1, samples);
}

double ms(std::int64_t samples)
{
    return 1000.0 * static_cast<double>(samples) / rate;
}

// How a recording departs from the sound it should hold: the silences inside
// it (where, how long) and the samples that differ.
struct Hearing {
    std::int64_t first = -1;   // index of the sound's first sample in the recording
    std::int64_t last = -1;    // and of its last
    std::int64_t differing = 0;
    std::int64_t missing = 0;  // samples the recording ends without
    std::ostringstream gaps;
    int gap_count = 0;

    bool whole() const { return first >= 0 && gap_count == 0 && differing == 0 && missing == 0; }

    std::string describe() const
    {
        if (first < 0)
            return "nothing was heard";
        std::ostringstream text;
        text << gap_count << " gap(s)" << gaps.str() << "; " << differing << " sample(s) differ; " << missing
             << " missing at the end";
        return text.str();
    }
};

Hearing hear(const std::vector<std::int16_t>& recording, const std::vector<std::int16_t>& sound)
{
    Hearing hearing;
    const auto silent = [](std::int16_t sample) { return std::abs(sample) < level / 2; };
    std::size_t at = 0;
    while (at < recording.size() && silent(recording[at]))
        ++at;
    if (at == recording.size())
        return hearing;
    hearing.first = static_cast<std::int64_t>(at);
    std::size_t played = 0;
    while (played < sound.size() && at < recording.size()) {
        if (silent(recording[at])) {
            const std::size_t start = at;
            while (at < recording.size() && silent(recording[at]))
                ++at;
            if (at == recording.size())
                break;
            ++hearing.gap_count;
            hearing.gaps << "; " << ms(static_cast<std::int64_t>(at - start)) << " ms of silence before sample "
                         << played << " (" << ms(static_cast<std::int64_t>(played)) << " ms into the sound)";
            continue;
        }
        if (recording[at] != sound[played])
            ++hearing.differing;
        ++at;
        ++played;
    }
    hearing.missing = static_cast<std::int64_t>(sound.size() - played);
    hearing.last = static_cast<std::int64_t>(at) - 1;
    return hearing;
}

// A null sink of our own that keeps real time, recorded from its monitor.
class RealTimePlayback : public ::testing::Test {
protected:
    RealTimePlayback()
        : pulse(dir.path() / "pulse", rate, 1)
        , recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log")
    {
        std::filesystem::create_directories("picwav");
        recorder.wait_for_flow(200ms, 10s);
        // As the task window does at start-up.
        prepare_playback();
    }

    ScratchDir dir;
    PrivatePulse pulse;
    MonitorRecorder recorder;
};

// ALSA's file device takes everything at once and cannot show this: the
// sound is heard to its last sample, and playsti returns only once that
// sample has been played.
TEST_F(RealTimePlayback, HearsEverySampleBeforeReturning)
{
    const std::vector<std::int16_t> tone = square_wave(rate * 3 / 10);
    write_sound("picwav/tone.wav", tone);

    const auto called = MonitorRecorder::Clock::now();
    playsti("picwav", "tone.wav", "int16");
    const auto returned = MonitorRecorder::Clock::now();
    recorder.wait_until(returned + 500ms, 10s);

    const MonitorRecorder::Span span = recorder.between(called, returned + 250ms);
    const Hearing hearing = hear(span.samples, tone);
    ASSERT_TRUE(hearing.whole()) << hearing.describe() << "; server log:\n" << pulse.log_tail();
    EXPECT_LE(recorder.time_of(span.first + hearing.last), returned + 5ms)
        << "playsti returned before the sound had ended";
}

// A busy loop per core at normal priority, as long as the object lives.
class BusyMachine {
public:
    BusyMachine()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            loops_.push_back(std::make_unique<ChildProcess>(
                "sh", std::vector<std::string>{"-c", "while :; do :; done"}, -1, -1));
    }

private:
    std::vector<std::unique_ptr<ChildProcess>> loops_;
};

// As the task window plays it: started during the pause, due a second later,
// while every core is busy. The device's thread outranks the load, so the
// sound comes out whole, in order, and where the report says.
TEST_F(RealTimePlayback, HearsEverySampleInOrderWhileTheMachineIsBusy)
{
    const std::vector<std::int16_t> tone = square_wave(rate);
    write_sound("picwav/tone.wav", tone);
    const BusyMachine busy;

    const auto pressed = MonitorRecorder::Clock::now();
    Playback playback(read_sound("picwav", "tone.wav", "int16"));
    playback.start(pressed + 1s);
    const PlaybackReport report = playback.play_to_end();
    const auto returned = MonitorRecorder::Clock::now();
    recorder.wait_until(returned + 500ms, 10s);

    const MonitorRecorder::Span span = recorder.between(pressed, returned + 250ms);
    const Hearing hearing = hear(span.samples, tone);
    ASSERT_TRUE(hearing.whole()) << hearing.describe();
    EXPECT_EQ(report.underflows, 0);
    EXPECT_EQ(report.late, MonitorRecorder::Clock::duration::zero());
    const auto heard_first = recorder.time_of(span.first + hearing.first);
    const auto heard_last = recorder.time_of(span.first + hearing.last);
    // The pulse device's own idea of its delay is good to a few milliseconds,
    // beyond what the report itself says its times may be off by and what
    // the recording's own times may be late by there (its arrivals, with
    // every core busy, about the line through them).
    const auto recording_doubt = [&](std::int64_t index) {
        const MonitorRecorder::MappingCheck mapping = recorder.check_mapping(index);
        return std::max(mapping.above_line, MonitorRecorder::Clock::duration::zero()) + 3 * mapping.residual;
    };
    EXPECT_LT(std::chrono::abs(report.first_sample - heard_first),
              10ms + report.clock_doubt + recording_doubt(span.first + hearing.first));
    EXPECT_LT(std::chrono::abs(report.last_sample - heard_last),
              10ms + report.clock_doubt + recording_doubt(span.first + hearing.last));
}

// As a session plays them: one stream, warm before the first sound, each
// sound handed over at a "click" and due a set time later, while every core
// is busy. Each is heard whole and on its target where the recording says
// (not where the program thinks), and the program's own report agrees with
// the recording. The aim is a millisecond; through ALSA's PulseAudio device
// the server's reported delay steps by up to about ten at its corrections,
// so the bound asserted is one that a late start (tens of milliseconds and
// more) cannot pass, and the figures are printed.
TEST_F(RealTimePlayback, TenSoundsOnOneStreamLandOnTheirTargets)
{
    const std::vector<std::int16_t> tone = square_wave(rate / 10);
    write_sound("picwav/tone.wav", tone);
    const BusyMachine busy;
    SoundOutput output;
    output.open(probe_format("picwav", "tone.wav", "int16"));

    struct Played {
        MonitorRecorder::Clock::time_point target;
        PlaybackReport report;
    };
    std::vector<Played> played;
    const auto begun = MonitorRecorder::Clock::now();
    for (int i = 0; i < 10; ++i) {
        // Uneven pauses, as a person clicks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * i));
        const auto target = MonitorRecorder::Clock::now() + 500ms;
        output.schedule(read_sound("picwav", "tone.wav", "int16"), target);
        played.push_back({target, output.wait_until_heard()});
    }
    recorder.wait_until(MonitorRecorder::Clock::now() + 500ms, 10s);
    const ClockFit fit = output.clock_fit();

    std::ostringstream figures;
    for (std::size_t i = 0; i < played.size(); ++i) {
        SCOPED_TRACE("sound " + std::to_string(i + 1));
        const Played& sound = played[i];
        const MonitorRecorder::Span span = recorder.between(sound.target - 100ms, sound.target + 200ms);
        const Hearing hearing = hear(span.samples, tone);
        ASSERT_TRUE(hearing.whole()) << hearing.describe();
        const auto heard = recorder.time_of(span.first + hearing.first);
        const double off_target = std::chrono::duration<double, std::milli>(heard - sound.target).count();
        const double report_error =
            std::chrono::duration<double, std::milli>(sound.report.first_sample - heard).count();
        figures << "sound " << i + 1 << ": heard " << off_target << " ms after its target; report off by "
                << report_error << " ms\n";
        EXPECT_LT(std::abs(off_target), 25.0);
        EXPECT_LT(std::abs(report_error), 25.0);
        // A step of the server's reported delay can move a target frame
        // behind the one being written, by as much as the step: the program
        // says so (a fresh-clone run met 1.5 ms under steps of 20 ms), and
        // the bound is the one above.
        EXPECT_LT(sound.report.late, 25ms);
        EXPECT_EQ(sound.report.underflows, 0);
    }
    EXPECT_GT(played.back().target, begun);
    std::cout << figures.str() << "clock fit: residual " << fit.residual * 1000 << " ms over " << fit.readings
              << " callbacks\n";
}

// The sounds of a real item list: recorded or synthesized at different
// rates, in mono and stereo, as 16-bit, float and FLAC files, in one session.
struct MixedSound {
    const char* name;
    int rate;
    int channels;
    enum Kind { int16_wav, float_wav, flac } kind;
};

constexpr MixedSound mixed_sounds[] = {
    {"a.wav", 22050, 1, MixedSound::int16_wav}, {"b.wav", 44100, 2, MixedSound::int16_wav},
    {"c.wav", 48000, 2, MixedSound::float_wav}, {"d.flac", 16000, 1, MixedSound::flac},
    {"e.wav", 22050, 1, MixedSound::int16_wav},
};
constexpr auto mixed_length = 200ms;

// A steady level from the first sample to the last: the program converts
// each to the stream's rate and the server mixes stereo down, and a level
// survives both, so that its start, its length and any silence inside it
// can be read.
void write_mixed_sound(const MixedSound& sound)
{
    const auto frames = static_cast<std::size_t>(sound.rate * mixed_length / 1s);
    const std::size_t samples = frames * static_cast<std::size_t>(sound.channels);
    const std::string path = std::string("picwav/") + sound.name;
    if (sound.kind == MixedSound::float_wav)
        testing::write_wav(path, sound.rate, sound.channels,
                           std::vector<float>(samples, static_cast<float>(level) / 32768.0f));
    else if (sound.kind == MixedSound::flac)
        testing::write_flac(path, sound.rate, sound.channels, std::vector<std::int16_t>(samples, level));
    else
        testing::write_wav(path, sound.rate, sound.channels, std::vector<std::int16_t>(samples, level));
}

// With the recorder asking for small fragments the server wakes every 2 ms
// for all its clients; a lab's PC has no such client beside the program, and
// the server then wakes only as the program's own stream asks.
class MixedFormatSession : public ::testing::TestWithParam<bool> {
protected:
    MixedFormatSession()
        : pulse(dir.path() / "pulse", rate, 1)
        , recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log", GetParam())
    {
        for (const MixedSound& sound : mixed_sounds)
            write_mixed_sound(sound);
        recorder.wait_for_flow(200ms, 10s);
        prepare_playback();
    }

    ScratchDir dir;
    PrivatePulse pulse;
    MonitorRecorder recorder;
};

// Every sound at its own rate and channel count, in both sample formats, in
// an order that changes the sound's rate or channel count at every sound and
// its sample format once: each is played whole, reported heard, and starts
// on its target. The one stream takes every sound of a sample format, fitted
// to the server's rate; only the change to float32 reopens it.
TEST_P(MixedFormatSession, EverySoundPlaysWholeOnItsTargetWhateverItsFormat)
{
    const int stream_rate = OutputDeviceProbe().stream_for({1, 22050, SampleFormat::int16}).rate;
    SoundOutput output;
    output.open(probe_format("picwav", mixed_sounds[0].name, "int16"));
    struct Played {
        std::string what;
        bool resampled = false;   // what its report should say
        bool first_of_its_format = false;
        MonitorRecorder::Clock::time_point target;
        PlaybackReport report;
    };
    std::vector<Played> played;
    int i = 0;
    for (const char* dtypeq : {"int16", "float32"}) {
        for (const MixedSound& sound : mixed_sounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150 + 53 * (i++ % 4)));
            const auto target = MonitorRecorder::Clock::now() + 1s;
            Sound read = read_sound("picwav", sound.name, dtypeq);
            const std::string what = std::string(sound.name) + " as " + dtypeq + " (" + describe(format_of(read)) + ")";
            const bool first = &sound == &mixed_sounds[0];
            output.schedule(std::move(read), target);
            try {
                played.push_back({what, sound.rate != stream_rate, first, target, output.wait_until_heard()});
            } catch (const PlaybackError& error) {
                ADD_FAILURE() << what << ": " << error.what() << "\nserver log:\n" << pulse.log_tail();
                played.push_back({what, sound.rate != stream_rate, first, target, {}});
            }
        }
    }
    recorder.wait_until(MonitorRecorder::Clock::now() + 500ms, 10s);

    const auto silent = [](std::int16_t sample) { return std::abs(sample) < level / 2; };
    std::ostringstream figures;
    std::optional<std::int64_t> first_before;
    MonitorRecorder::Clock::time_point target_before;
    // Whether a sound of this sample format's run has found its stream older
    // than a stream opened for one sound can be.
    bool stream_outlived_a_sound = false;
    for (std::size_t n = 0; n < played.size(); ++n) {
        const Played& sound = played[n];
        SCOPED_TRACE(sound.what);
        const MonitorRecorder::Span span = recorder.between(sound.target - 300ms, sound.target + 600ms);
        const auto start = std::find_if_not(span.samples.begin(), span.samples.end(), silent);
        ASSERT_NE(start, span.samples.end()) << "nothing was heard";
        const auto end = std::find_if(start, span.samples.end(), silent);
        const double heard_ms = ms(end - start);
        const auto rest = std::find_if_not(end, span.samples.end(), silent);
        const std::int64_t first = span.first + (start - span.samples.begin());
        const double off =
            std::chrono::duration<double, std::milli>(recorder.time_of(first) - sound.target).count();
        // From the sound before by the sink's own clock, against the time
        // between their targets: a late start shows whatever the recording's
        // delivery, and over seconds the sink's drift is a fraction of a
        // millisecond.
        const double step =
            first_before ? ms(first - *first_before) -
                               std::chrono::duration<double, std::milli>(sound.target - target_before).count()
                         : 0.0;
        first_before = first;
        target_before = sound.target;
        figures << sound.what << ": heard " << heard_ms << " ms, starting " << off << " ms off its target, "
                << step << " ms off the sound before\n";
        EXPECT_NEAR(heard_ms, 200.0, 2.0) << "not heard whole";
        EXPECT_EQ(rest, span.samples.end()) << "a gap inside the sound, " << ms(rest - end) << " ms";
        EXPECT_EQ(sound.report.stream_rate, stream_rate);
        EXPECT_EQ(sound.report.resampled, sound.resampled);
        // A stream opened in the pause places its sound by a clock known for
        // less than a second, through a server whose reported delay steps by
        // up to about ten milliseconds (a fresh-clone run met 10.5 ms): the
        // bound is one that a late start, tens of milliseconds and more,
        // cannot pass, as elsewhere; the figures are printed.
        EXPECT_LT(sound.report.late, 25ms);
        EXPECT_LT(std::abs(step), 25.0);
        // The first sound of each sample format comes on a young stream,
        // whose clock rests on the server's unsettled delay estimate: its
        // report says its times are in doubt, and by as much as they are off.
        if (sound.first_of_its_format) {
            EXPECT_GT(sound.report.clock_doubt, PlaybackReport{}.clock_doubt);
        }
        // Later ones find the same stream older: followed for longer than a
        // sound's pause, or for the clock's whole window, when youth no
        // longer puts it in doubt. A stream reopened for each sound never is.
        if (!sound.first_of_its_format &&
            (sound.report.clock_doubt == PlaybackReport{}.clock_doubt || sound.report.clock_followed > 2500ms))
            stream_outlived_a_sound = true;
        const bool run_ends = n + 1 == played.size() || played[n + 1].first_of_its_format;
        if (run_ends) {
            EXPECT_TRUE(stream_outlived_a_sound) << "every sound of this sample format came on a young stream";
            stream_outlived_a_sound = false;
        }
        const double report_off =
            std::chrono::duration<double, std::milli>(sound.report.first_sample - recorder.time_of(first)).count();
        const double doubt = std::chrono::duration<double, std::milli>(sound.report.clock_doubt).count();
        figures << "  its report " << report_off << " ms off the recording, in doubt by " << doubt
                << " ms, its stream's clock followed for "
                << std::chrono::duration<double>(sound.report.clock_followed).count() << " s\n";
        // Timed by when its samples arrive, the recording places them to
        // the sink's period: 2 ms with small fragments, tens of milliseconds
        // at the server's default.
        if (GetParam()) {
            EXPECT_LT(std::abs(off), 25.0);
            EXPECT_LE(std::abs(report_off), doubt + 2.0);
        }
    }
    std::cout << (GetParam() ? "recorder at 2 ms fragments\n" : "recorder at the server's default latency\n")
              << figures.str();
}

INSTANTIATE_TEST_SUITE_P(Recorder, MixedFormatSession, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("LowLatency") : std::string("DefaultLatency");
                         });

}  // namespace
}  // namespace tovrin::media
