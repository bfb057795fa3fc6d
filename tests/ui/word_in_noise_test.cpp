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
    void start_with(const taskfiles::LabSettings& lab, const std::string& sample_format = "int16")
    {
        session = std::make_unique<ui::Session>();
        session->lab = lab;
        session->settings.dtypeq = sample_format;
        window = std::make_unique<ui::TaskWindow>(QSize(800, 600), *session, dialogs);
        window->show();
    }

    // Items whose cells after `ans` are `extra` (under `extra_header`), one
    // an item, each word TaskFiles' tone; the masker a second of white noise.
    static void write_noise_task(const std::string& extra_header, const std::vector<std::string>& extra)
    {
        TaskFiles::write_task(static_cast<int>(extra.size()));
        const std::string written = ScratchDir::read("tovrin.csv");
        std::string csv;
        std::size_t line = 0;
        for (std::size_t start = 0; start < written.size();) {
            const std::size_t end = written.find('\n', start);
            csv += written.substr(start, end - start) + "," + (line == 0 ? extra_header : extra[line - 1]) + "\n";
            start = end + 1;
            ++line;
        }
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

// Linux only, where the recording is what the program gave the device: under
// Wine the sink is of two channels, which a trigger's stream cannot open on
// (--check refuses that), and its monitor holds the sink's conversion.
#ifndef _WIN32
TEST_F(WordInNoise, TheMaskerLeadsAndTrailsTheWordOnItsEarWithTheTriggerAtTheWordsFirstFrame)
{
    write_noise_task("snr_db,ear", {"0,left"});
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.masker_lead_ms = 500;
    lab.masker_lag_ms = 200;
    lab.masker_ramp_ms = 20;
    lab.trigger_channel = 4;
    start_with(lab, "float32");
    press_next();
    press_choice(1);
    // Closed, the stream has written all of its recording.
    window.reset();

    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording);
    ASSERT_GE(recording->channels, 4);
    ASSERT_EQ(recording->format, "FLOAT_LE");
    // Mixed at the stream's rate, which may be the device's.
    const int out_rate = recording->rate;
    const double step = 0.05 * rate / out_rate;
    const std::int64_t lead = out_rate / 2;
    const std::int64_t lag = out_rate / 5;
    const std::int64_t word = (word_frames * out_rate + rate - 1) / rate;
    // The ramp's first and last frames are silent and left out of the recording.
    EXPECT_NEAR(static_cast<double>(recording->frames), static_cast<double>(lead + word + lag), 2.0);
    // Channel 4 (index 3) is the trigger: full scale from the word's first frame.
    int pulse_frames = 0;
    std::int64_t pulse_start = -1;
    for (std::int64_t frame = 0; frame < recording->frames; ++frame)
        if (sample(*recording, frame, 3) > 0.99) {
            if (pulse_start < 0)
                pulse_start = frame;
            ++pulse_frames;
        }
    EXPECT_EQ(pulse_start, lead - 1) << "the trigger is at the word's first frame, after the masker's lead";
    EXPECT_EQ(pulse_frames, static_cast<int>(std::lround(0.005 * out_rate)));
    EXPECT_EQ(rms(*recording, 0, recording->frames, 1), 0.0) << "a left-ear word and its masker leave the right ear";
    // The word's own samples (gain 0 dB: the SNR set the masker) taken out
    // of its span leave the masker, at the word's level.
    double word_sum = 0;
    double masker_sum = 0;
    for (std::int64_t i = 0; i < word; ++i) {
        const double own = 8000 * std::cos(step * static_cast<double>(i)) / 32768.0;
        const double masker = sample(*recording, pulse_start + i, 0) - own;
        word_sum += own * own;
        masker_sum += masker * masker;
    }
    EXPECT_NEAR(10 * std::log10(word_sum / masker_sum), 0.0, 0.5) << "the SNR of the word against the masker under it";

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

#endif

TEST_F(WordInNoise, AMixThatWouldClipFailsUnplayedAndSaysWhy)
{
    write_noise_task("snr_db", {"-12"});
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.speech_level_db = -3.0;
    start_with(lab);
    press_next();
    window.reset();

    EXPECT_FALSE(played_something());
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "failed");
    EXPECT_NE(rows[0].at("reason").find("would clip"), std::string::npos) << rows[0].at("reason");
    EXPECT_EQ(rows[0].at("snr_db"), "-12.00");
}

#ifndef _WIN32
TEST_F(WordInNoise, AContinuousMaskerRunsUnderEveryWordAndFadesForAQuietOne)
{
    write_noise_task("snr_db", {"0", "quiet"});
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.masker_mode = taskfiles::LabSettings::MaskerMode::continuous;
    lab.trigger_channel = 3;
    start_with(lab, "float32");
    for (int presentation = 0; presentation < 2; ++presentation) {
        press_next();
        press_choice(1);
    }
    const auto rows = trial_rows();
    window.reset();

    ASSERT_EQ(rows.size(), 2u);
    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording);
    ASSERT_GE(recording->channels, 3);
    // Each word's first frame, from its trigger (channel 3), in the order presented.
    std::vector<std::int64_t> words;
    for (std::int64_t frame = 0; frame < recording->frames; ++frame)
        if (sample(*recording, frame, 2) > 0.99 && (frame == 0 || sample(*recording, frame - 1, 2) < 0.99))
            words.push_back(frame);
    ASSERT_EQ(words.size(), 2u);
    const int out_rate = recording->rate;
    const double step = 0.05 * rate / out_rate;
    const std::int64_t word = (word_frames * out_rate + rate - 1) / rate;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool quiet = rows[i].at("item") == "2";
        double word_sum = 0;
        double masker_sum = 0;
        for (std::int64_t k = 0; k < word; ++k) {
            const double own = 8000 * std::cos(step * static_cast<double>(k)) / 32768.0;
            const double masker = sample(*recording, words[i] + k, 0) - own;
            word_sum += own * own;
            masker_sum += masker * masker;
        }
        const double snr = 10 * std::log10(word_sum / masker_sum);
        if (quiet) {
            EXPECT_GT(snr, 30.0) << "the masker is faded out under a quiet item's word (what is left: the word's conversion)";
            EXPECT_EQ(rows[i].at("masker"), "");
        } else {
            EXPECT_NEAR(snr, 0.0, 0.5) << "the masker under the word in noise";
            EXPECT_EQ(rows[i].at("masker"), "noise.wav");
            EXPECT_FALSE(rows[i].at("masker_start_s").empty());
        }
        EXPECT_EQ(rows[i].at("clipped_samples"), "0");
    }
    // Between the first word in noise and the window's close the masker never stops.
    const std::int64_t first_noise = words[rows[0].at("item") == "1" ? 0 : 1];
    EXPECT_GT(rms(*recording, first_noise + word, first_noise + word + out_rate / 10, 0), 0.01);
}

#endif

TEST_F(WordInNoise, AWordWithoutNoiseSettingsPlaysAsItsFileAndItsLevelIsRecorded)
{
    TaskFiles::write_task(1);
    start_with({});
    press_next();
    press_choice(1);
    window.reset();

    const auto recording = SoundCapture::instance().last_recording();
    ASSERT_TRUE(recording);
    EXPECT_NEAR(static_cast<double>(recording->frames), static_cast<double>(word_frames) * recording->rate / rate, 2.0);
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
