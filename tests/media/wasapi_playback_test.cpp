#include "media/outputdevice.hpp"
#include "media/sound.hpp"
#include "media/soundconvert.hpp"
#include "support/one_stream_playback.hpp"
#include "support/recorded_samples.hpp"
#include "media/soundoutput.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "support/sound_capture.hpp"
#include "support/utf8_path.hpp"
#include "support/wav_file.hpp"
#include "test_signal.hpp"

#include <gtest/gtest.h>
#include <portaudio.h>
#include <sndfile.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Windows' own sound path under Wine: WASAPI (shared mode) into the sound
// server's null sink, whose monitor the runner records in the sink's format
// (16-bit, its rate and channels in TOVRIN_TEST_MONITOR). What reaches it
// must be every sample of the file, in order, at its own level.
namespace {

using tovrin::media::PlaybackError;
using tovrin::media::SoundOutput;
using tovrin::testing::playsti;
using tovrin::media::probe_format;
using tovrin::media::read_sound;
using tovrin::testing::ScratchDir;
using tovrin::testing::SoundCapture;
using tovrin::testing::as_float;
using tovrin::testing::test_signal;
using tovrin::testing::write_wav;

// How many silent frames the recording has beyond `expected`, if it is
// `expected` with only silent frames put in between; nothing if a sample is
// lost, changed or out of order. Under load, Wine's feed to the sound
// server now and then runs dry and the server plays silence meanwhile: that
// is Wine's, not the program's, and Windows reports it where Wine does not.
std::optional<std::int64_t> silence_inserted(const std::vector<std::int16_t>& recorded,
                                             const std::vector<std::int16_t>& expected, int channels)
{
    const auto width = static_cast<std::ptrdiff_t>(channels);
    auto r = recorded.begin();
    auto e = expected.begin();
    std::int64_t inserted = 0;
    while (e != expected.end()) {
        if (recorded.end() - r < width)
            return std::nullopt;
        if (std::equal(e, e + width, r)) {
            e += width;
        } else if (std::all_of(r, r + width, [](std::int16_t sample) { return sample == 0; })) {
            ++inserted;
        } else {
            return std::nullopt;
        }
        r += width;
    }
    if (r != recorded.end())
        return std::nullopt;
    return inserted;
}

// Each sample twice, as a mono sound reaches a stereo sink.
std::vector<std::int16_t> on_both_channels(const std::vector<std::int16_t>& mono)
{
    std::vector<std::int16_t> stereo;
    for (const std::int16_t sample : mono) {
        stereo.push_back(sample);
        stereo.push_back(sample);
    }
    return stereo;
}

struct Shape {
    int rate = 0;
    int channels = 0;
};

// The sink's rate and channels, as the runner names them.
Shape sink_shape()
{
    const std::string monitor = std::getenv("TOVRIN_TEST_MONITOR");
    const auto first = monitor.find(';');
    const auto second = monitor.find(';', first + 1);
    return {std::stoi(monitor.substr(first + 1, second - first - 1)), std::stoi(monitor.substr(second + 1))};
}

class WasapiPlayback : public ::testing::Test {
protected:
    WasapiPlayback()
        : capture(SoundCapture::instance())
    {
        std::filesystem::create_directories("picwav");
        capture.clear();
    }

    SoundCapture& capture;
    ScratchDir scratch;
};

struct PlayedCase {
    const char* label;
    const char* name;
    int channels;
    int subtype;   // the WAV file's sample type
    const char* dtypeq;
};

// At the sink's own rate nothing is resampled, so every sample must arrive
// as it is in the file, whatever the file's channels and sample type.
TEST_F(WasapiPlayback, EverySampleArrivesInOrderAtItsOwnLevel)
{
    const Shape shape = sink_shape();
    ASSERT_EQ(shape.channels, 2) << "the runner's sink is stereo";
    const PlayedCase cases[] = {
        {"stereo int16", "stereo.wav", 2, SF_FORMAT_PCM_16, "int16"},
        {"stereo, 16-bit read as float32, Chinese name", "貓 叫聲.wav", 2, SF_FORMAT_PCM_16, "float32"},
        {"stereo float file as int16", "float.wav", 2, SF_FORMAT_FLOAT, "int16"},
        {"mono int16, heard on both channels", "mono.wav", 1, SF_FORMAT_PCM_16, "int16"},
    };
    for (const PlayedCase& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        const int frames = 4099;   // not a whole number of any buffer, so a lost tail shows
        const std::vector<std::int16_t> source = test_signal(c.channels, frames);
        const std::string path = std::string("picwav/") + c.name;
        if (c.subtype != SF_FORMAT_PCM_16)
            write_wav(tovrin::utf8_path(path), shape.rate, c.channels, as_float(source), c.subtype);
        else
            write_wav(tovrin::utf8_path(path), shape.rate, c.channels, source);

        playsti("picwav", c.name, c.dtypeq);

        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        const std::vector<std::int16_t> expected = c.channels == 2 ? source : on_both_channels(source);
        const std::optional<std::int64_t> silence = silence_inserted(recording->int16_samples, expected, 2);
        ASSERT_TRUE(silence.has_value()) << "a sample is lost, changed or out of order";
        EXPECT_EQ(recording->frames, frames + *silence);
        if (*silence > 0)
            std::cout << "WARNING: " << c.label << ": every sample arrived, with " << *silence
                      << " frames of silence from the sound server inside the sound (Wine's feed ran dry)\n";
    }
}

// One stream for the session: sounds in turn, each whole and in order, the
// later one started at a time of the steady clock.
TEST_F(WasapiPlayback, OneOutputPlaysSoundsInTurn)
{
    const int rate = sink_shape().rate;
    const std::vector<std::int16_t> first = test_signal(2, 3000);
    std::vector<std::int16_t> second = test_signal(2, 2000);
    for (std::int16_t& sample : second)
        sample = static_cast<std::int16_t>(sample / 2 | 1);   // told apart from the first, never silent
    write_wav("picwav/first.wav", rate, 2, first);
    write_wav("picwav/second.wav", rate, 2, second);
    {
        SoundOutput output;
        output.open(probe_format("picwav", "first.wav", "int16"));
        output.schedule(read_sound("picwav", "first.wav", "int16"), std::nullopt);
        const auto heard = output.wait_until_heard();
        EXPECT_EQ(heard.underflows, 0);
        output.schedule(read_sound("picwav", "second.wav", "int16"),
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        output.wait_until_heard();
    }
    const auto recording = capture.last_recording();
    ASSERT_TRUE(recording);
    std::vector<std::int16_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    // Between them only the stream's silence, about 0.2 s of it.
    const std::optional<std::int64_t> silence = silence_inserted(recording->int16_samples, both, 2);
    ASSERT_TRUE(silence.has_value()) << "a sample is lost, changed or out of order";
    EXPECT_GT(*silence, rate / 10);
}

TEST_F(WasapiPlayback, MissingFileFailsBeforeAnySoundIsHeard)
{
    EXPECT_THROW(playsti("picwav", "missing.wav", "int16"), PlaybackError);
    EXPECT_FALSE(capture.last_recording());
}

// Wine's WASAPI over PulseAudio refuses exclusive mode for every format (a
// real PC's device takes the formats its driver takes): the sound fails and
// says why, and is never played through the shared mixer instead.
TEST_F(WasapiPlayback, ExclusiveModeThatTheDeviceRefusesFailsAndSaysWhy)
{
    write_wav("picwav/a.wav", sink_shape().rate, 2, test_signal(2, 3000));
    SoundOutput output(tovrin::media::SoundDevice(std::nullopt, true));
    const std::string error = tovrin::testing::error_of<PlaybackError>([&] {
        output.schedule(read_sound("picwav", "a.wav", "int16"), std::nullopt);
        output.wait_until_heard();
    });
    EXPECT_NE(error.find("WASAPI's exclusive mode"), std::string::npos) << error;
    EXPECT_NE(error.find("picwav/a.wav"), std::string::npos) << error;
    // PortAudio 19.6's Pa_OpenStream says "Invalid device" whatever the
    // device refused; asked first, the device says which, and what it takes.
    EXPECT_EQ(error.find("Invalid device"), std::string::npos) << error;
    EXPECT_NE(error.find("Invalid sample rate"), std::string::npos) << error;
    EXPECT_NE(error.find("in exclusive mode it takes none of 1 or 2 channels at 8000 to 192000 Hz"),
              std::string::npos)
        << error;
    EXPECT_FALSE(capture.last_recording());
}

// PortAudio asks Windows for the device's thread's MMCSS registration and
// for raw mode, and tells neither; the program asks it afterwards. Wine
// registers every thread it is asked to.
TEST_F(WasapiPlayback, TheThreadsRegistrationAndRawModeAreReported)
{
    const std::vector<std::int16_t> source = test_signal(2, 3000);
    write_wav("picwav/a.wav", sink_shape().rate, 2, source);
    tovrin::media::SoundDevice raw;
    raw.raw = true;
    std::string description;
    {
        SoundOutput output(raw);
        output.schedule(read_sound("picwav", "a.wav", "int16"), std::nullopt);
        const auto heard = output.wait_until_heard();
        EXPECT_TRUE(heard.realtime) << heard.realtime_refusal;
        EXPECT_EQ(heard.realtime_refusal, "");
        description = output.device_description();
    }
    // Wine's prefix says Windows 7 to GetVersion(), which PortAudio goes by:
    // it asks for no raw mode, and the console says so.
    EXPECT_NE(description.find("raw_audio = on is not honoured: PortAudio sets it only on Windows 8.1 or later, "
                               "and Windows told it it is "),
              std::string::npos)
        << description;
    // The sound plays as without it.
    const auto recording = capture.last_recording();
    ASSERT_TRUE(recording);
    EXPECT_TRUE(silence_inserted(recording->int16_samples, source, 2).has_value());
}

// The bundle's libsndfile reads what Debian's does: FLAC, Ogg Vorbis and Opus
// (and MP3, which it cannot write: the bundle's end-to-end run plays one
// made by lame) reach the sink whole, as the program fits them to its one
// stream. A FLAC file that does not decode is said to be damaged.
TEST_F(WasapiPlayback, CompressedFormatsPlayAsOnLinux)
{
    struct Case {
        const char* file;
        int format;
        int rate;
        int channels;
    };
    const int rate = sink_shape().rate;
    const Case cases[] = {
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, 2},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, rate, 1},
        {"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        capture.clear();
        const int frames = c.rate * 3 / 10;
        std::vector<std::int16_t> tone;   // 440 Hz at half of full scale, not silent at its start
        for (int i = 0; i < frames; ++i) {
            const double phase = 0.5 + 2.0 * std::numbers::pi * 440.0 * i / c.rate;
            tone.insert(tone.end(), static_cast<std::size_t>(c.channels),
                        static_cast<std::int16_t>(std::lrint(16384.0 * std::sin(phase))));
        }
        try {
            if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
                tovrin::testing::write_flac("picwav/" + std::string(c.file), c.rate, c.channels, tone);
            else
                tovrin::testing::write_encoded("picwav/" + std::string(c.file), c.rate, c.channels, c.format,
                                               as_float(tone));
        } catch (const std::runtime_error& e) {
            ASSERT_EQ(c.format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG) << e.what();
            std::cout << "[ SKIPPED  ] " << c.file << ": " << e.what() << '\n';
            continue;
        }
        const tovrin::media::Sound sound = read_sound("picwav", c.file, "int16");
        EXPECT_EQ(sound.rate, c.rate);
        EXPECT_EQ(sound.frames, frames);
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
            EXPECT_EQ(sound.int16_samples, tone);
        }

        playsti("picwav", c.file, "int16");

        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        const tovrin::media::StreamFormat stream = tovrin::media::OutputDeviceProbe().stream_for(
            {c.channels, c.rate, tovrin::media::SampleFormat::int16});
        // The recorder drops silence at both ends, as a decoder may start or end with some.
        std::vector<std::int16_t> expected = tovrin::media::fitted_to(sound, stream).int16_samples;
        tovrin::testing::trim_silence(expected, 2);
        const std::optional<std::int64_t> silence = silence_inserted(recording->int16_samples, expected, 2);
        ASSERT_TRUE(silence.has_value()) << "a sample is lost, changed or out of order";
        if (*silence > 0)
            std::cout << "WARNING: " << c.file << ": every sample arrived, with " << *silence
                      << " frames of silence from the sound server inside the sound (Wine's feed ran dry)\n";
    }

    ScratchDir::write("picwav/broken.flac", std::string("fLaC") + std::string(60, '\x01'));
    const std::string error =
        tovrin::testing::error_of<PlaybackError>([] { playsti("picwav", "broken.flac", "int16"); });
    EXPECT_NE(error.find("It begins as a FLAC file does, but could not be decoded: it may be damaged or cut short"),
              std::string::npos)
        << error;
}

// The bundle's PortAudio times each callback by the device's clock where
// WASAPI gives it (IAudioClock's position, the capture packet's stamp) and by
// the padding where it does not, or where TOVRIN_WASAPI_TIME asks for
// PortAudio 19.6's own times (padding, of both; output-padding, of the
// output's only); it counts which, for this test to say what Wine gives.
// Whichever it took, each time must lie on the right side of the
// callback's: output to come, input past.
struct Timed {
    std::atomic<int> callbacks{0};
    std::atomic<int> wrong_side{0};
    std::atomic<double> least{1e9};   // the least delay, as the clock fit keeps it
    bool output = true;

    static int call(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags, void* self)
    {
        auto& timed = *static_cast<Timed*>(self);
        const double delay = timed.output ? time->outputBufferDacTime - time->currentTime
                                          : time->currentTime - time->inputBufferAdcTime;
        if (!(delay >= 0 && delay < 1))
            timed.wrong_side.fetch_add(1);
        // Past the stream's first half second, whose readings run early while it starts.
        if (timed.callbacks.fetch_add(1) > 50 && delay < timed.least.load())
            timed.least.store(delay);
        return paContinue;
    }
};

TEST(WasapiDeviceTime, EachCallbackSaysWhichClockTimedIt)
{
    using TimeForms = PaError (*)(PaStream*, unsigned long*);
    ASSERT_EQ(Pa_Initialize(), paNoError);
    const auto forms_of = reinterpret_cast<TimeForms>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"libportaudio.dll"), "PaWasapi_GetTimeForms")));
    ASSERT_NE(forms_of, nullptr) << "the bundle's PortAudio lacks its device-time patch";
    const PaHostApiInfo* wasapi = Pa_GetHostApiInfo(Pa_HostApiTypeIdToHostApiIndex(paWASAPI));
    ASSERT_NE(wasapi, nullptr);
    struct Asked {
        const wchar_t* value;
        const char* name;
        bool output_padded;
        bool input_padded;
    };
    for (const Asked asked : {Asked{nullptr, "", false, false}, Asked{L"padding", "padding", true, true},
                              Asked{L"output-padding", "output-padding", true, false}}) {
        SetEnvironmentVariableW(L"TOVRIN_WASAPI_TIME", asked.value);
        for (const bool output : {true, false}) {
            const bool padding_only = output ? asked.output_padded : asked.input_padded;
            std::string what = output ? "output" : "input";
            if (*asked.name != 0)
                what += std::string(", TOVRIN_WASAPI_TIME=") + asked.name;
            SCOPED_TRACE(what);
            const PaDeviceIndex device = output ? wasapi->defaultOutputDevice : wasapi->defaultInputDevice;
            ASSERT_NE(device, paNoDevice);
            PaStreamParameters parameters{};
            parameters.device = device;
            parameters.channelCount = output ? 2 : 1;
            parameters.sampleFormat = paFloat32;
            parameters.suggestedLatency = output ? 0.1 : Pa_GetDeviceInfo(device)->defaultLowInputLatency;
            Timed timed;
            timed.output = output;
            PaStream* stream = nullptr;
            ASSERT_EQ(Pa_OpenStream(&stream, output ? nullptr : &parameters, output ? &parameters : nullptr,
                                    sink_shape().rate, paFramesPerBufferUnspecified, paNoFlag, &Timed::call, &timed),
                      paNoError);
            ASSERT_EQ(Pa_StartStream(stream), paNoError);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            unsigned long forms[4] = {};
            EXPECT_EQ(forms_of(stream, forms), paNoError);
            Pa_StopStream(stream);
            Pa_CloseStream(stream);
            const unsigned long by_clock = output ? forms[0] : forms[2];
            const unsigned long by_padding = output ? forms[1] : forms[3];
            std::cout << what << ": " << by_clock << " host callbacks timed by the device's clock, " << by_padding
                      << " by the padding; " << timed.callbacks.load() << " callbacks, " << timed.wrong_side.load()
                      << " on the wrong side of their own time; least delay " << 1000 * timed.least.load()
                      << " ms\n";
            EXPECT_GT(by_clock + by_padding, 0u);
            if (padding_only) {
                EXPECT_EQ(by_clock, 0u);
            }
            EXPECT_GT(timed.callbacks.load(), 10);
            EXPECT_EQ(timed.wrong_side.load(), 0);
        }
    }
    SetEnvironmentVariableW(L"TOVRIN_WASAPI_TIME", nullptr);
    Pa_Terminate();
}

}  // namespace
