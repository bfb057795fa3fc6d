#include "media/outputdevice.hpp"
#include "media/sound.hpp"
#include "media/soundconvert.hpp"
#include "media/sounddevices.hpp"
#include "media/soundoutput.hpp"
#include "support/one_stream_playback.hpp"
#include "support/recorded_samples.hpp"
#include "support/sound_capture.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "test_signal.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

using tovrin::media::ListedDevice;
using tovrin::media::OutputDeviceProbe;
using tovrin::testing::Playback;
using tovrin::media::PlaybackError;
using tovrin::media::PlaybackReport;
using tovrin::media::Sound;
using tovrin::media::fitted_to;
using tovrin::media::SampleFormat;
using tovrin::media::SoundOutput;
using tovrin::media::StreamFormat;
using tovrin::testing::playsti;
using tovrin::media::read_sound;
using tovrin::testing::SoundCapture;
using tovrin::testing::ScratchDir;
using tovrin::testing::as_float;
using tovrin::testing::test_signal;
using tovrin::testing::write_wav;
using tovrin::testing::error_of;

class PlaybackTest : public ::testing::Test {
protected:
    PlaybackTest()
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
    std::string wavfilename;
    int channels;
    int rate;
    int subtype;   // the WAV file's sample type
    std::string dtypeq;
};

// Each sample twice, as a mono sound reaches both channels of a stereo stream.
std::vector<std::int16_t> on_both_channels(const std::vector<std::int16_t>& mono)
{
    std::vector<std::int16_t> stereo;
    for (const std::int16_t sample : mono)
        stereo.insert(stereo.end(), 2, sample);
    return stereo;
}

PlaybackReport play_on(const tovrin::media::SoundDevice& device, const std::string& wavfilename,
                       const std::string& dtypeq)
{
    SoundOutput output(device);
    output.schedule(read_sound("picwav", wavfilename, dtypeq), std::nullopt);
    return output.wait_until_heard();
}

// The default device leads to a sound server, which mixes every stream to
// its own rate: every sound plays on a stereo stream at the device's rate, as
// it is where it already fits, else converted (fitted_to's own tests judge
// how well). The named PCM leads to the card as it is: each sound plays in
// its own channels and rate.
TEST_F(PlaybackTest, PlaysTheWholeFileInItsOwnChannelsRateAndTheChosenFormat)
{
    const PlayedCase cases[] = {
        {"mono 22050 int16", "mono.wav", 1, 22050, SF_FORMAT_PCM_16, "int16"},
        {"stereo 44100 int16, name kept as written", " 貓 叫聲.wav", 2, 44100, SF_FORMAT_PCM_16, "int16"},
        {"mono 44100, 16-bit read as float32", "狗.wav", 1, 44100, SF_FORMAT_PCM_16, "float32"},
        {"stereo 22050, 16-bit read as float32", "stereo.wav", 2, 22050, SF_FORMAT_PCM_16, "float32"},
        {"stereo 48000 float file as float32", "float.wav", 2, 48000, SF_FORMAT_FLOAT, "float32"},
        {"stereo 48000 float file as int16", "float16.wav", 2, 48000, SF_FORMAT_FLOAT, "int16"},
        {"mono 44100 double file as int16", "double16.wav", 1, 44100, SF_FORMAT_DOUBLE, "int16"},
    };
    const OutputDeviceProbe shared;
    ASSERT_FALSE(shared.direct());
    ASSERT_TRUE(OutputDeviceProbe(SoundCapture::named_pcm).direct());
    for (const PlayedCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int frames = 4099;   // not a whole number of any buffer, so a lost tail shows
        const std::vector<std::int16_t> source = test_signal(c.channels, frames);
        if (c.subtype != SF_FORMAT_PCM_16)
            write_wav("picwav/" + c.wavfilename, c.rate, c.channels, as_float(source), c.subtype);
        else
            write_wav("picwav/" + c.wavfilename, c.rate, c.channels, source);
        const bool int16 = c.dtypeq == "int16";
        const std::string alsa_format = int16 ? "S16_LE" : "FLOAT_LE";

        {
            SCOPED_TRACE("on the named PCM, at the sound's own shape");
            capture.clear();
            const PlaybackReport report = play_on(SoundCapture::named_pcm, c.wavfilename, c.dtypeq);
            EXPECT_EQ(report.stream_rate, c.rate);
            EXPECT_FALSE(report.resampled);
            const auto recording = capture.last_named_recording();
            ASSERT_TRUE(recording);
            EXPECT_EQ(recording->channels, c.channels);
            EXPECT_EQ(recording->rate, c.rate);
            EXPECT_EQ(recording->frames, frames);
            EXPECT_EQ(recording->format, alsa_format);
            if (int16)
                EXPECT_EQ(recording->int16_samples, source);
            else
                EXPECT_EQ(recording->float32_samples, as_float(source));
        }

        SCOPED_TRACE("on the default device, fitted to its one stream");
        capture.clear();
        const StreamFormat stream = shared.stream_for(
            {c.channels, c.rate, int16 ? SampleFormat::int16 : SampleFormat::float32});
        const PlaybackReport report = playsti("picwav", c.wavfilename, c.dtypeq);
        EXPECT_EQ(report.stream_rate, stream.rate);
        EXPECT_EQ(report.resampled, stream.rate != c.rate);
        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        EXPECT_EQ(recording->channels, 2);
        EXPECT_EQ(recording->rate, stream.rate);
        EXPECT_EQ(recording->format, alsa_format);
        if (stream.rate == c.rate) {
            const std::vector<std::int16_t> expected = c.channels == 1 ? on_both_channels(source) : source;
            EXPECT_EQ(recording->frames, frames);
            EXPECT_EQ(report.clipped_in_conversion, 0);
            if (int16)
                EXPECT_EQ(recording->int16_samples, expected);
            else
                EXPECT_EQ(recording->float32_samples, as_float(expected));
        } else {
            EXPECT_NEAR(static_cast<double>(recording->frames), static_cast<double>(frames) * stream.rate / c.rate,
                        1.0);
            // Every converted sample reached the device, none converted again on the way.
            const Sound fitted = fitted_to(read_sound("picwav", c.wavfilename, c.dtypeq), stream);
            EXPECT_EQ(recording->int16_samples, fitted.int16_samples);
            EXPECT_EQ(recording->float32_samples, fitted.float32_samples);
            // The test signal's full-scale noise rings beyond full scale.
            EXPECT_EQ(report.clipped_in_conversion, fitted.clipped_in_conversion);
        }
    }
}

// libsndfile left to itself reads floating-point samples into 16 bits as -1,
// 0 or 1, and its scaling option raises them to the file's peak. A float file
// in int16 must sound as loud as the 16-bit file it was made from.
TEST_F(PlaybackTest, FloatingPointFilesPlayInInt16AtTheirOwnLevel)
{
    struct Case {
        const char* label;
        int subtype;
        int halve;   // 1: full scale; 2: half of it
    };
    for (const Case& c : {Case{"32-bit float, full scale", SF_FORMAT_FLOAT, 1},
                          Case{"64-bit float, full scale", SF_FORMAT_DOUBLE, 1},
                          Case{"32-bit float, half scale", SF_FORMAT_FLOAT, 2},
                          Case{"64-bit float, half scale", SF_FORMAT_DOUBLE, 2}}) {
        SCOPED_TRACE(c.label);
        capture.clear();
        std::vector<std::int16_t> expected = test_signal(2, 3001);
        std::vector<float> source;
        for (std::int16_t& sample : expected) {
            // Even values halve exactly, so the expected samples are exact.
            sample = static_cast<std::int16_t>((sample & ~1) / c.halve);
            source.push_back(static_cast<float>(sample) / 32768.0f);
        }
        write_wav("picwav/float.wav", 44100, 2, source, c.subtype);

        playsti("picwav", "float.wav", "int16");

        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        EXPECT_EQ(recording->format, "S16_LE");
        EXPECT_EQ(recording->int16_samples, expected);
    }
}

TEST_F(PlaybackTest, OpeningPlaysNothingUntilPlayToEnd)
{
    const std::vector<std::int16_t> source = test_signal(2, 1000);
    // At the stream's rate, so that the device gets the file's own samples.
    write_wav("picwav/a.wav", OutputDeviceProbe().stream_for({2, 22050, SampleFormat::int16}).rate, 2, source);

    {
        Playback playback(read_sound("picwav", "a.wav", "int16"));
        const auto before = capture.last_recording();
        EXPECT_TRUE(!before || before->frames == 0);

        playback.play_to_end();
        EXPECT_THROW(playback.play_to_end(), PlaybackError);
    }
    // The stream closes, and the recording is complete, when the playback goes.
    const auto after = capture.last_recording();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->int16_samples, source);
}

TEST_F(PlaybackTest, ReadSoundKeepsTheFilesOwnRateAndChannels)
{
    write_wav("picwav/b.wav", 11025, 2, test_signal(2, 300));
    const auto sound = read_sound("picwav", "b.wav", "float32");
    EXPECT_EQ(sound.path, "picwav/b.wav");
    EXPECT_EQ(sound.format, SampleFormat::float32);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.rate, 11025);
    EXPECT_EQ(sound.frames, 300);
    EXPECT_EQ(sound.float32_samples.size(), 600u);
    EXPECT_TRUE(sound.int16_samples.empty());
}

// The compressed formats that labs keep their sounds in read as WAV does: at
// the file's rate and channels, as long as what was encoded and as loud
// (FLAC to the sample), and play whole. (Debian's libsndfile writes MP3
// too, with LAME.)
TEST_F(PlaybackTest, CompressedFormatsReadAndPlayAsWavDoes)
{
    struct Case {
        const char* file;
        int format;
        int rate;
        int channels;
        bool lossless;
    };
    const Case cases[] = {
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, true},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, false},
        {"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, false},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int frames = c.rate * 3 / 10;
        std::vector<std::int16_t> tone;   // 440 Hz at half of full scale, not silent at its start
        for (int i = 0; i < frames; ++i) {
            const double phase = 0.5 + 2.0 * std::numbers::pi * 440.0 * i / c.rate;
            tone.insert(tone.end(), static_cast<std::size_t>(c.channels),
                        static_cast<std::int16_t>(std::lrint(16384.0 * std::sin(phase))));
        }
        if (c.lossless)
            tovrin::testing::write_flac("picwav/" + std::string(c.file), c.rate, c.channels, tone);
        else
            tovrin::testing::write_encoded("picwav/" + std::string(c.file), c.rate, c.channels, c.format,
                                           as_float(tone));
        const Sound sound = read_sound("picwav", c.file, "int16");
        EXPECT_EQ(sound.rate, c.rate);
        EXPECT_EQ(sound.channels, c.channels);
        EXPECT_EQ(sound.frames, frames);
        if (c.lossless) {
            EXPECT_EQ(sound.int16_samples, tone);
        } else {
            // Its level by RMS, which the codec's ringing at the tone's
            // abrupt start hardly moves: 16384 / sqrt(2) for the tone.
            double energy = 0.0;
            for (const std::int16_t sample : sound.int16_samples)
                energy += static_cast<double>(sample) * sample;
            EXPECT_NEAR(std::sqrt(energy / static_cast<double>(sound.int16_samples.size())), 11585.0, 600.0);
        }

        capture.clear();
        const PlaybackReport report = playsti("picwav", c.file, "int16");
        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        const Sound fitted =
            fitted_to(sound, OutputDeviceProbe().stream_for({c.channels, c.rate, SampleFormat::int16}));
        EXPECT_EQ(report.stream_rate, fitted.rate);
        // The recorder drops silence at both ends, as a decoder may start or end with some.
        std::vector<std::int16_t> expected = fitted.int16_samples;
        tovrin::testing::trim_silence(expected, 2);
        EXPECT_EQ(recording->int16_samples, expected);
    }
}

// What Debian's libsndfile says of a FLAC file it cannot decode.
constexpr const char* flac_failure = "Error : unknown error in flac decoder.";

struct FailingCase {
    const char* label;
    std::string wavfilename;
    std::string dtypeq;
    std::string message;   // the whole message, or the start of it if it ends in "..."
};

TEST_F(PlaybackTest, FailsBeforeAnySoundIsHeard)
{
    write_wav("picwav/good.wav", 22050, 1, test_signal(1, 100));
    ScratchDir::write("picwav/text.wav", "itemno,wavfile\n1,a.wav\n");
    ScratchDir::write("picwav/broken.flac", std::string("fLaC") + std::string(60, '\x01'));
    tovrin::testing::write_encoded("picwav/whole.opus", 48000, 1, SF_FORMAT_OGG | SF_FORMAT_OPUS,
                                   as_float(test_signal(1, 4800)));
    ScratchDir::write("picwav/short.opus", ScratchDir::read("picwav/whole.opus").substr(0, 40));
    write_wav("picwav/many.wav", 22050, 200, test_signal(200, 10));

    const FailingCase cases[] = {
        {"missing file", "missing.wav", "int16",
         "sf_open failed for \"picwav/missing.wav\": System error : No such file or directory."},
#ifndef _WIN32
        // (Windows refuses `?` in a name with a reason of its own.)
        {"a name whose letters an encoding lost", "??.wav", "int16",
         "sf_open failed for \"picwav/??.wav\": System error : No such file or directory. Its name has `?` where "
         "letters were: the item list was likely saved in an encoding that cannot hold them (a spreadsheet's CSV "
         "export); save it again as CSV UTF-8."},
#endif
        {"text file named .wav", "text.wav", "int16",
         "sf_open failed for \"picwav/text.wav\": Format not recognised."},
        // Both builds read FLAC and Ogg: a file that does not decode is not
        // said to be in a format they lack.
        {"a damaged FLAC file", "broken.flac", "int16",
         "sf_open failed for \"picwav/broken.flac\": " + std::string(flac_failure) +
             " It begins as a FLAC file does, but could not be decoded: it may be damaged or cut short; make it "
             "again from its source."},
        {"an Ogg Opus file cut short", "short.opus", "int16",
         "sf_open failed for \"picwav/short.opus\": File contains data in an unimplemented format. It begins as an "
         "Ogg Opus file does, but could not be decoded: it may be damaged or cut short; make it again from its "
         "source."},
        {"int32", "good.wav", "int32", "unsupported sample format \"int32\": use \"int16\" or \"float32\""},
        {"xyz", "good.wav", "xyz", "unsupported sample format \"xyz\": use \"int16\" or \"float32\""},
        // Named as the stream it asked for, at the device's rate.
        {"no device takes 200 channels", "many.wav", "float32",
         "Pa_OpenStream failed for \"picwav/many.wav\": " +
             describe(OutputDeviceProbe().stream_for({200, 22050, SampleFormat::float32})) +
             ": Invalid number of channels"},
    };
    for (const FailingCase& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        EXPECT_EQ(error_of<PlaybackError>([&] { playsti("picwav", c.wavfilename, c.dtypeq); }),
                  c.message);
        EXPECT_FALSE(capture.last_recording());
    }
}

// One stream for many sounds: each plays whole, fitted to the stream, and
// no change of rate or channel count reopens it; a change of sample format
// does, and the stream before closes once the new one runs.
TEST_F(PlaybackTest, OneOutputPlaysSoundsInTurnAndReopensOnlyForAnotherSampleFormat)
{
    const StreamFormat stream = OutputDeviceProbe().stream_for({2, 44100, SampleFormat::int16});
    const std::vector<std::int16_t> stereo = test_signal(2, 3001);
    write_wav("picwav/mono.wav", stream.rate / 2, 1, test_signal(1, 2000));
    write_wav("picwav/stereo.wav", stream.rate, 2, stereo);
    const Sound mono = fitted_to(read_sound("picwav", "mono.wav", "int16"), stream);
    {
        SoundOutput output;
        output.open(tovrin::media::probe_format("picwav", "mono.wav", "int16"));
        output.schedule(read_sound("picwav", "mono.wav", "int16"), std::nullopt);
        const PlaybackReport first = output.wait_until_heard();
        EXPECT_EQ(first.stream_rate, stream.rate);
        EXPECT_TRUE(first.resampled);
        EXPECT_THROW(output.wait_until_heard(), PlaybackError) << "a sound is heard once";
        output.schedule(read_sound("picwav", "mono.wav", "int16"), std::chrono::steady_clock::now());
        output.wait_until_heard();
        output.schedule(read_sound("picwav", "stereo.wav", "int16"), std::nullopt);
        const PlaybackReport last = output.wait_until_heard();
        EXPECT_EQ(last.stream_rate, stream.rate);
        EXPECT_FALSE(last.resampled);

        output.open(tovrin::media::probe_format("picwav", "stereo.wav", "float32"));
        // The int16 stream has closed and its recording is whole: one
        // recording from the first sound to the last, the stream never
        // reopened between them (a reopen writes the file anew).
        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        EXPECT_EQ(recording->format, "S16_LE");
        EXPECT_EQ(recording->channels, 2);
        EXPECT_EQ(recording->rate, stream.rate);
        const std::vector<std::int16_t>& heard = recording->int16_samples;
        ASSERT_GT(heard.size(), 2 * mono.int16_samples.size() + stereo.size());
        EXPECT_TRUE(std::equal(mono.int16_samples.begin(), mono.int16_samples.end(), heard.begin()))
            << "the first sound is not where the recording starts";
        EXPECT_TRUE(std::equal(stereo.rbegin(), stereo.rend(), heard.rbegin()))
            << "the last sound is not where the recording ends";

        capture.clear();
        output.schedule(read_sound("picwav", "stereo.wav", "float32"), std::nullopt);
        output.wait_until_heard();
    }
    const auto reopened = capture.last_recording();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->format, "FLOAT_LE");
    EXPECT_EQ(reopened->rate, stream.rate);
    EXPECT_EQ(reopened->float32_samples, as_float(stereo));
}

// The task window's thread waits for the sound while the GUI thread may
// close the window: the wait ends at once, the sound stops, and the stream
// takes the next sound.
TEST_F(PlaybackTest, AbandoningFromAnotherThreadEndsTheWaitAndTheSound)
{
    using namespace std::chrono_literals;
    write_wav("picwav/long.wav", 22050, 1, test_signal(1, 22050 * 5));
    write_wav("picwav/short.wav", 22050, 1, test_signal(1, 500));
    SoundOutput output;
    output.schedule(read_sound("picwav", "long.wav", "int16"), std::nullopt);
    EXPECT_EQ(error_of<PlaybackError>([&] { output.schedule(read_sound("picwav", "short.wav", "int16"), {}); }),
              "\"picwav/short.wav\" cannot start: \"picwav/long.wav\" is still playing");

    const auto asked = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        output.abandon();
    });
    EXPECT_EQ(error_of<PlaybackError>([&] { output.wait_until_heard(); }),
              "the sound \"picwav/long.wav\" was abandoned");
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

    // The stop holds for a sound handed over after it (one that was still
    // being read when the window closed), until the next presentation.
    EXPECT_EQ(error_of<PlaybackError>([&] { output.schedule(read_sound("picwav", "short.wav", "int16"), {}); }),
              "the sound \"picwav/short.wav\" was abandoned");
    output.resume();
    output.schedule(read_sound("picwav", "short.wav", "int16"), std::nullopt);
    const auto report = output.wait_until_heard();
    EXPECT_EQ(report.underflows, 0);
    EXPECT_LE(report.first_sample, report.last_sample);
}

// Asked to reopen while a sound plays, the stream lets the sound finish and
// reopens once it has been reported: a change of format never cuts a sound
// nor holds back its pictures.
TEST_F(PlaybackTest, OpeningInAnotherFormatWaitsUntilTheSoundHasBeenHeard)
{
    write_wav("picwav/a.wav", 22050, 1, test_signal(1, 11025));
    write_wav("picwav/b.wav", 48000, 2, test_signal(2, 4800));
    const OutputDeviceProbe probe;
    const StreamFormat float_stream = probe.stream_for({2, 48000, SampleFormat::float32});
    const Sound a = fitted_to(read_sound("picwav", "a.wav", "int16"),
                              probe.stream_for({1, 22050, SampleFormat::int16}));
    {
        SoundOutput output;
        output.schedule(read_sound("picwav", "a.wav", "int16"), std::nullopt);
        output.open(StreamFormat{2, 48000, SampleFormat::float32});
        output.wait_until_heard();
        // The report is not kept waiting for the reopen, which comes when
        // asked for after it.
        ASSERT_TRUE(output.stream_info());
        EXPECT_EQ(output.stream_info()->rate, a.rate);
        output.between_sounds();
        ASSERT_TRUE(output.stream_info());
        EXPECT_EQ(output.stream_info()->rate, float_stream.rate);
        // Reopened once heard: the stream before has closed with the whole
        // sound in its recording.
        const auto heard = capture.last_recording();
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->format, "S16_LE");
        EXPECT_EQ(heard->int16_samples, a.int16_samples);
        capture.clear();   // the next recording is the reopened stream's
        // Heard on the stream as reopened, which a sound of its format shows.
        output.schedule(read_sound("picwav", "b.wav", "float32"), std::nullopt);
        output.wait_until_heard();
    }
    const auto reopened = capture.last_recording();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->channels, 2);
    EXPECT_EQ(reopened->rate, float_stream.rate);
    EXPECT_EQ(reopened->format, "FLOAT_LE");
}

// A device chosen by name gets every sound of the stream, through a reopen
// for another format too, and the default gets none: nothing falls back. The
// named PCM is a direct one, where each sound has a stream of its own shape.
TEST_F(PlaybackTest, ANamedDevicePlaysEverySoundAndTheDefaultNone)
{
    const std::vector<std::int16_t> mono = test_signal(1, 2000);
    const std::vector<std::int16_t> stereo = test_signal(2, 3001);
    write_wav("picwav/mono.wav", 22050, 1, mono);
    write_wav("picwav/stereo.wav", 44100, 2, stereo);
    {
        SoundOutput output(SoundCapture::named_pcm);
        const auto own_shape = [](int channels, int rate) {
            return std::string(SoundCapture::named_pcm) +
                   " (ALSA); each sound on a stream of its own rate and channel count, " +
                   describe(StreamFormat{channels, rate, SampleFormat::int16}) + " now";
        };
        output.schedule(read_sound("picwav", "mono.wav", "int16"), std::nullopt);
        const PlaybackReport first = output.wait_until_heard();
        EXPECT_EQ(first.stream_rate, 22050);
        EXPECT_FALSE(first.resampled);
        EXPECT_EQ(output.device_description(), own_shape(1, 22050));
        // The plugin writes its file in blocks: all of it once the stream closes.
        EXPECT_TRUE(capture.last_named_recording());

        // The reopened stream writes its file anew.
        output.schedule(read_sound("picwav", "stereo.wav", "int16"), std::nullopt);
        const PlaybackReport second = output.wait_until_heard();
        EXPECT_EQ(second.stream_rate, 44100);
        EXPECT_FALSE(second.resampled);
        EXPECT_EQ(output.device_description(), own_shape(2, 44100));
    }
    const auto reopened = capture.last_named_recording();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->channels, 2);
    EXPECT_EQ(reopened->rate, 44100);
    EXPECT_EQ(reopened->int16_samples, stereo);
    EXPECT_FALSE(capture.last_recording());
}

// A name the system does not have stops the output and the check's probe
// at once, with the name and the devices there are.
TEST_F(PlaybackTest, AnUnknownDeviceNameIsRefusedWithTheDevicesThereAre)
{
    const std::string expected_start = "no sound output device is named \"no-such-card\"; the sound output devices are: ";
    for (const std::string& message :
         {error_of<PlaybackError>([] { SoundOutput output(std::string("no-such-card")); }),
          error_of<PlaybackError>([] { OutputDeviceProbe probe(std::string("no-such-card")); })}) {
        EXPECT_TRUE(message.starts_with(expected_start)) << message;
        EXPECT_NE(message.find(std::string(SoundCapture::named_pcm) + " (ALSA)"), std::string::npos) << message;
        EXPECT_NE(message.find("default (ALSA) [default]"), std::string::npos) << message;
    }
    EXPECT_FALSE(capture.last_recording());
    EXPECT_FALSE(capture.last_named_recording());
}

// How a name finds its device: PortAudio's name whole, or the device string
// that ALSA's names of a card's devices end in; where host APIs share a name
// (Windows), the one the default is taken from.
TEST(SoundDeviceNames, FindTheDeviceTheyName)
{
    const std::vector<ListedDevice> devices = {
        {0, "HDA Intel PCH: ALC3246 Analog (hw:0,0)", "ALSA", true, true, false},
        {1, "HDA Intel PCH: HDMI 0 (hw:0,3)", "ALSA", true, true, false},
        {2, "lab_direct", "ALSA", true, true, false},
        {3, "default", "ALSA", true, true, true},
        {4, "Speakers (Realtek(R) Audio)", "MME", false, false, false},
        {5, "Speakers (Realtek(R) Audio)", "Windows WASAPI", false, true, false},
        {6, "Out (hw:1,0)", "JACK Audio Connection Kit", false, false, false},
    };
    struct Case {
        const char* name;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"HDA Intel PCH: ALC3246 Analog (hw:0,0)", 0},
        {"hw:0,0", 0},
        {"hw:0,3", 1},
        {"lab_direct", 2},
        {"default", 3},
        {"Speakers (Realtek(R) Audio)", 5},   // WASAPI's, though MME lists it first
        // Not a device's whole name nor an ALSA device's string.
        {"hw:0", std::nullopt},
        {"0,0", std::nullopt},
        {"HW:0,0", std::nullopt},
        {"ALC3246 Analog", std::nullopt},
        {"(hw:0,0)", std::nullopt},
        {"Realtek(R) Audio", std::nullopt},
        {"hw:1,0", std::nullopt},   // parentheses of a name that is not ALSA's
        {"lab", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovrin::media::find_device(devices, c.name), c.found);
    }
    // Without the preferred host API's, the first that has the name.
    EXPECT_EQ(tovrin::media::find_device({devices[4], devices[6]}, "Speakers (Realtek(R) Audio)"), 0u);
}

}  // namespace
