// The rules that decide what a device is asked for and what the console says
// of it, fed made-up devices and answers: no device needed. What Windows
// does with them is in wasapi_playback_test.cpp, under Wine where it shows.
#include "audiosystem.hpp"
#include "playbackreport.hpp"
#include "soundengine.hpp"
#include "streamgrants.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::media {
namespace {

struct ShapeCase {
    const char* name;
    bool direct;
    int rate;
    int max_channels;
    bool upmix_mono;
    StreamFormat sound;
    StreamFormat stream;
};

// A mono sound reaches both ears as the file's samples on every Windows
// path, the exclusive one and a device that reports no rate included;
// Linux's direct devices keep each sound's own channel count.
TEST(StreamShape, PutsAMonoSoundOnTwoChannelsOnEveryWindowsPath)
{
    const SampleFormat i16 = SampleFormat::int16;
    const ShapeCase cases[] = {
        {"WasapiShared", false, 48000, 2, true, {1, 44100, i16}, {2, 48000, i16}},
        {"WasapiExclusive", true, 0, 2, true, {1, 44100, i16}, {2, 44100, i16}},
        {"WasapiExclusiveStereo", true, 0, 2, true, {2, 44100, i16}, {2, 44100, i16}},
        {"WasapiExclusiveSurround", true, 0, 8, true, {6, 48000, i16}, {6, 48000, i16}},
        {"WindowsDeviceWithoutARate", false, 0, 2, true, {1, 22050, i16}, {2, 22050, i16}},
        {"WindowsMonoDevice", true, 0, 1, true, {1, 44100, i16}, {1, 44100, i16}},
        {"LinuxCardDirect", true, 0, 2, false, {1, 44100, i16}, {1, 44100, i16}},
        {"LinuxServer", false, 48000, 2, false, {1, 44100, i16}, {2, 48000, i16}},
        {"LinuxDeviceWithoutARate", false, 0, 2, false, {1, 44100, i16}, {1, 44100, i16}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputDevice device;
        device.direct = c.direct;
        device.rate = c.rate;
        device.max_channels = c.max_channels;
        device.upmix_mono = c.upmix_mono;
        EXPECT_EQ(stream_shape(device, c.sound), c.stream);
    }
}

// PortAudio 19.6 gives "Invalid device" for every refusal of an exclusive
// stream; WASAPI's own code says which it was.
TEST(ExclusiveRefusal, SaysWhatWasapisCodeMeans)
{
    OutputDevice exclusive;
    exclusive.exclusive = true;
    const struct {
        const char* name;
        PaError error;
        unsigned long host_error;
        const char* says;
    } cases[] = {
        {"FormatRefused", paInvalidDevice, 0x88890008ul, "plays only the formats its driver takes"},
        {"RateRefused", paInvalidSampleRate, 0, "plays only the formats its driver takes"},
        {"HeldByAnother", paInvalidDevice, 0x8889000Aul, "takes one program at a time"},
        {"NotAllowed", paInvalidDevice, 0x8889000Eul, "Allow applications to take exclusive control"},
        {"AnythingElse", paInvalidDevice, 0, "which the device refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = refusal_text(exclusive, c.error, static_cast<long>(static_cast<int>(c.host_error)));
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.rfind(Pa_GetErrorText(c.error), 0), 0u) << text;
    }
    // Shared mode's refusal is PortAudio's alone.
    EXPECT_EQ(refusal_text(OutputDevice{}, paInvalidDevice, static_cast<long>(static_cast<int>(0x8889000Aul))),
              Pa_GetErrorText(paInvalidDevice));
}

// A refused MMCSS registration reaches the sound's report, which the
// console tells once a session, as Linux's refused real-time priority.
TEST(StreamGrants, ARefusedRegistrationReachesTheReportWithWindowsWords)
{
    StreamGrants refused;
    refused.thread_registered = 0;
    refused.registration_error = 1552;
    refused.registration_error_text = "The specified task name is invalid";
    const std::string text = realtime_refusal(refused);
    EXPECT_NE(text.find("Multimedia Class Scheduler Service"), std::string::npos) << text;
    EXPECT_NE(text.find("error 1552, \"The specified task name is invalid\""), std::string::npos) << text;
    EXPECT_NE(text.find("normal priority"), std::string::npos) << text;

    SoundOutput::Engine engine(StreamFormat{2, 48000, SampleFormat::int16});
    engine.realtime_refusal = text;
    const PlaybackReport report = heard_report(engine, 0, std::nullopt, {});
    EXPECT_FALSE(report.realtime);
    EXPECT_EQ(report.realtime_refusal, text);

    StreamGrants granted;
    granted.thread_registered = 1;
    EXPECT_EQ(realtime_refusal(granted), "");
    EXPECT_EQ(realtime_refusal(StreamGrants{}), "");   // nothing known: nothing said
    EXPECT_TRUE(heard_report(SoundOutput::Engine(StreamFormat{2, 48000, SampleFormat::int16}), 0, std::nullopt, {})
                    .realtime);
}

TEST(StreamGrants, RawModeNotSetSaysWhy)
{
    const auto grants = [](bool asked, bool set, bool called, unsigned long result, unsigned major, unsigned minor) {
        StreamGrants g;
        g.raw_asked = asked;
        g.raw_set = set;
        g.properties_called = called;
        g.properties_result = static_cast<long>(static_cast<int>(result));
        g.windows_major = major;
        g.windows_minor = minor;
        return g;
    };
    EXPECT_EQ(raw_mode_note(grants(false, false, true, 0, 10, 0)), "");
    EXPECT_EQ(raw_mode_note(grants(true, true, true, 0, 10, 0)), "raw mode (Windows' enhancements off)");
    // Without a manifest Windows 10 says 6.2 and PortAudio asks for nothing.
    const std::string old = raw_mode_note(grants(true, false, true, 0, 6, 2));
    EXPECT_NE(old.find("raw_audio = on is not honoured"), std::string::npos) << old;
    EXPECT_NE(old.find("it is 6.2, which Windows 10 and 11 say"), std::string::npos) << old;
    // Windows itself refused the option.
    const std::string refused = raw_mode_note(grants(true, false, true, 0x80070057ul, 10, 0));
    EXPECT_NE(refused.find("Windows refused it (0x80070057)"), std::string::npos) << refused;
}

}  // namespace
}  // namespace tovrin::media
