#include "media/playback.hpp"
#include "support/alsa_capture.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using tovrin::media::Playback;
using tovrin::media::PlaybackError;
using tovrin::media::SampleFormat;
using tovrin::media::playsti;
using tovrin::media::read_sound;
using tovrin::testing::AlsaCapture;
using tovrin::testing::ScratchDir;

// Distinct values per channel and the two extremes up front, so that a lost
// channel, a swapped channel, clipping or any change of level shows.
std::vector<std::int16_t> test_signal(int channels, int frames)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    std::uint32_t state = 12345;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

template <typename Sample>
void write_wav(const std::string& path, int subtype, int channels, int rate, const std::vector<Sample>& samples)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | subtype;
    std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
    if constexpr (std::is_same_v<Sample, float>)
        ASSERT_EQ(sf_writef_float(file.get(), samples.data(), frames), frames);
    else
        ASSERT_EQ(sf_writef_short(file.get(), samples.data(), frames), frames);
}

std::vector<float> as_float(const std::vector<std::int16_t>& samples)
{
    std::vector<float> floats;
    for (const std::int16_t sample : samples)
        floats.push_back(static_cast<float>(sample) / 32768.0f);
    return floats;
}

class PlaybackTest : public ::testing::Test {
protected:
    PlaybackTest()
        : capture(AlsaCapture::instance())
    {
        std::filesystem::create_directories("picwav");
        capture.clear();
    }

    AlsaCapture& capture;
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
    for (const PlayedCase& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        const int frames = 4099;   // not a whole number of any buffer, so a lost tail shows
        const std::vector<std::int16_t> source = test_signal(c.channels, frames);
        if (c.subtype != SF_FORMAT_PCM_16)
            write_wav("picwav/" + c.wavfilename, c.subtype, c.channels, c.rate, as_float(source));
        else
            write_wav("picwav/" + c.wavfilename, SF_FORMAT_PCM_16, c.channels, c.rate, source);

        playsti("picwav", c.wavfilename, c.dtypeq);

        const auto recording = capture.last_recording();
        ASSERT_TRUE(recording);
        EXPECT_EQ(recording->channels, c.channels);
        EXPECT_EQ(recording->rate, c.rate);
        EXPECT_EQ(recording->frames, frames);
        if (c.dtypeq == "int16") {
            EXPECT_EQ(recording->format, "S16_LE");
            EXPECT_EQ(recording->int16_samples, source);
        } else {
            EXPECT_EQ(recording->format, "FLOAT_LE");
            EXPECT_EQ(recording->float32_samples, as_float(source));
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
        write_wav("picwav/float.wav", c.subtype, 2, 44100, source);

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
    write_wav("picwav/a.wav", SF_FORMAT_PCM_16, 2, 22050, source);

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
    write_wav("picwav/b.wav", SF_FORMAT_PCM_16, 2, 11025, test_signal(2, 300));
    const auto sound = read_sound("picwav", "b.wav", "float32");
    EXPECT_EQ(sound.path, "picwav/b.wav");
    EXPECT_EQ(sound.format, SampleFormat::float32);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.rate, 11025);
    EXPECT_EQ(sound.frames, 300);
    EXPECT_EQ(sound.float32_samples.size(), 600u);
    EXPECT_TRUE(sound.int16_samples.empty());
}

struct FailingCase {
    const char* label;
    std::string wavfilename;
    std::string dtypeq;
    std::string message;   // the whole message, or the start of it if it ends in "..."
};

TEST_F(PlaybackTest, FailsBeforeAnySoundIsHeard)
{
    write_wav("picwav/good.wav", SF_FORMAT_PCM_16, 1, 22050, test_signal(1, 100));
    ScratchDir::write("picwav/text.wav", "itemno,wavfile\n1,a.wav\n");
    write_wav("picwav/many.wav", SF_FORMAT_PCM_16, 200, 22050, test_signal(200, 10));

    const FailingCase cases[] = {
        {"missing file", "missing.wav", "int16",
         "sf_open failed for \"picwav/missing.wav\": System error : No such file or directory."},
        {"text file named .wav", "text.wav", "int16",
         "sf_open failed for \"picwav/text.wav\": Format not recognised."},
        {"int32", "good.wav", "int32", "unsupported sample format \"int32\": use \"int16\" or \"float32\""},
        {"xyz", "good.wav", "xyz", "unsupported sample format \"xyz\": use \"int16\" or \"float32\""},
        {"no device takes 200 channels", "many.wav", "float32",
         "Pa_OpenStream failed for \"picwav/many.wav\": 200 channels, float32, 22050 Hz: "
         "Invalid number of channels"},
    };
    for (const FailingCase& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        try {
            playsti("picwav", c.wavfilename, c.dtypeq);
            ADD_FAILURE() << "played";
        } catch (const PlaybackError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_FALSE(capture.last_recording());
    }
}

}  // namespace
