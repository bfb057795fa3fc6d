// A word in noise as the device is given it, through the whole window: the
// masker's lead and lag around the word, the ear, the trigger at the word's
// first frame, the row's record of it, and a mix that would clip refused
// before anything is played.
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/trial_rows.hpp"
#include "support/wav_file.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

constexpr int rate = 22050;
constexpr int word_frames = 2205;

class WordInNoise : public WindowTest {
protected:
    void start_with(const taskfiles::LabSettings& lab)
    {
        session = std::make_unique<ui::Session>();
        session->lab = lab;
        window = std::make_unique<ui::TaskWindow>(QSize(800, 600), *session, dialogs);
        window->show();
    }

    // One item whose cells after `ans` are `extra` (under `extra_header`),
    // the word TaskFiles' tone and the masker a second of white noise.
    static void write_noise_task(const std::string& extra_header, const std::string& extra)
    {
        TaskFiles::write_task(1);
        std::string csv = ScratchDir::read("tovrin.csv");
        const auto header_end = csv.find('\n');
        csv.insert(header_end, "," + extra_header);
        csv.insert(csv.size() - 1, "," + extra);
        ScratchDir::write("tovrin.csv", csv);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0F, 0.1F);
        std::vector<float> masker(static_cast<std::size_t>(rate));
        for (float& sample : masker)
            sample = noise(random);
        write_wav("picwav/noise.wav", rate, 1, masker);
    }

    static double sample(const Recording& recording, std::int64_t frame, int channel)
    {
        const auto i = static_cast<std::size_t>(frame * recording.channels + channel);
        return recording.format == "S16_LE" ? recording.int16_samples[i] / 32768.0
                                            : static_cast<double>(recording.float32_samples[i]);
    }

    static double rms(const Recording& recording, std::int64_t from, std::int64_t to, int channel)
    {
        double sum = 0;
        for (std::int64_t frame = from; frame < to; ++frame)
            sum += sample(recording, frame, channel) * sample(recording, frame, channel);
        return std::sqrt(sum / static_cast<double>(to - from));
    }
};

TEST_F(WordInNoise, TheMaskerLeadsAndTrailsTheWordOnItsEarWithTheTriggerAtTheWordsFirstFrame)
{
    write_noise_task("snr_db,ear", "0,left");
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.masker_lead_ms = 500;
    lab.masker_lag_ms = 200;
    lab.masker_ramp_ms = 20;
    lab.trigger_channel = 4;
    start_with(lab);
    press_next();

    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording);
    ASSERT_GE(recording->channels, 4);
    const std::int64_t lead = rate / 2;
    const std::int64_t lag = rate / 5;
    // The ramps' silent first and last frames are left out of the recording.
    EXPECT_NEAR(static_cast<double>(recording->frames), static_cast<double>(lead + word_frames + lag), 2.0);
    // The word is where taking its own samples out leaves the least: the
    // masker alone (gain 0 dB on the word: the SNR set the masker).
    const auto residual = [&](std::int64_t at) {
        double word_sum = 0;
        double masker_sum = 0;
        for (std::int64_t i = 0; i < word_frames; ++i) {
            const double word = 8000 * std::cos(0.05 * static_cast<double>(i)) / 32768.0;
            const double masker = sample(*recording, at + i, 0) - word;
            word_sum += word * word;
            masker_sum += masker * masker;
        }
        return std::make_pair(masker_sum, 10 * std::log10(word_sum / masker_sum));
    };
    std::int64_t word_at = lead - 3;
    for (std::int64_t at = lead - 3; at <= lead + 1; ++at)
        if (residual(at).first < residual(word_at).first)
            word_at = at;
    EXPECT_NEAR(residual(word_at).second, 0.0, 0.5) << "the SNR of the word against the masker under it";
    // Channel 4 (index 3) is the trigger: full scale from the word's first frame.
    int pulse_frames = 0;
    std::int64_t pulse_start = -1;
    for (std::int64_t frame = 0; frame < recording->frames; ++frame)
        if (sample(*recording, frame, 3) > 0.99) {
            if (pulse_start < 0)
                pulse_start = frame;
            ++pulse_frames;
        }
    EXPECT_EQ(pulse_start, word_at) << "the trigger is at the word's first frame";
    EXPECT_EQ(pulse_frames, static_cast<int>(std::lround(0.005 * rate)));
    EXPECT_EQ(rms(*recording, 0, recording->frames, 1), 0.0) << "a left-ear word and its masker leave the right ear";

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    const TrialRecord& row = rows[0];
    EXPECT_EQ(row.at("snr_db"), "0.00");
    EXPECT_EQ(row.at("ear"), "left");
    EXPECT_EQ(row.at("masker"), "noise.wav");
    EXPECT_EQ(row.at("level_unit"), "dBFS");
    EXPECT_EQ(row.at("clipped_samples"), "0");
    EXPECT_FALSE(row.at("masker_start_s").empty());
    EXPECT_NEAR(std::stod(row.at("masker_level_db")), std::stod(row.at("speech_level_db")), 0.01);
    // The word's first sample, not the masker's, is the one-second target.
    EXPECT_NEAR(std::stod(row.at("onset_ms")), 1000.0, 100.0);
    EXPECT_NEAR(std::stod(row.at("sound_ms")), 1000.0 * (word_frames - 1) / rate, 1.0);
}

TEST_F(WordInNoise, AMixThatWouldClipFailsUnplayedAndSaysWhy)
{
    write_noise_task("snr_db", "-12");
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.speech_level_db = -3.0;
    start_with(lab);
    press_next();

    EXPECT_FALSE(played_something());
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "failed");
    EXPECT_NE(rows[0].at("reason").find("would clip"), std::string::npos) << rows[0].at("reason");
    EXPECT_EQ(rows[0].at("snr_db"), "-12.00");
}

TEST_F(WordInNoise, AWordWithoutNoiseSettingsPlaysAsItsFileAndItsLevelIsRecorded)
{
    TaskFiles::write_task(1);
    start_with({});
    press_next();

    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->frames, word_frames);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("level_unit"), "dBFS");
    EXPECT_EQ(rows[0].at("snr_db"), "");
    EXPECT_EQ(rows[0].at("masker"), "");
    // A cosine of amplitude 8000 of 32768.
    EXPECT_NEAR(std::stod(rows[0].at("speech_level_db")), 20 * std::log10(8000.0 / 32768.0 / std::sqrt(2.0)), 0.05);
}

}  // namespace
}  // namespace tovrin::testing
