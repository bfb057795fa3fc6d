// The check of speech in noise, in-process: the worst start point of a
// looping masker against every start point tried, and each item's
// findings from settings filled in here and sound files of a scratch folder.
#include "check/noise_check.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tovrin::check {
namespace {

namespace fs = std::filesystem;
using Ear = taskfiles::LabSettings::Ear;

// Builds a sound in memory, without a file, from uniform noise between -amplitude and +amplitude.
// The same seed gives the same sound again, so a failing case can be repeated.
media::Sound random_sound(int channels, std::int64_t frames, unsigned seed, double amplitude)
{
    media::Sound sound;
    sound.path = "s.wav";
    sound.format = media::SampleFormat::float32;
    sound.channels = channels;
    sound.rate = 16000;
    sound.frames = frames;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    // Counts samples, not frames: 30 frames of 2 channels take 60 samples.
    for (std::int64_t i = 0; i < frames * channels; ++i)
        sound.float32_samples.push_back(static_cast<float>(uniform(random)));
    return sound;
}

// Checks the search for the worst start against brute force: the same plan is mixed at each start
// point and the largest peak kept. That is affordable because the sounds are a few dozen frames
// long.
TEST(WorstMix, NoStartPointPeaksHigherThanTheOneFound)
{
    // The cases vary which samples can meet: on opposite ears the word and the masker do not add
    // up, on a shared ear they do, and a louder left earphone can move the peak to the other side.
    struct Case {
        const char* name;
        int word_channels;
        media::Ear ear;
        int masker_channels;
        media::Ear masker_ear;
        double left_db;
        std::int64_t lead;
    } cases[] = {
        {"both ears", 1, media::Ear::both, 1, media::Ear::both, 0, 7},
        {"word left, masker right", 1, media::Ear::left, 1, media::Ear::right, 0, 7},
        {"stereo word and masker", 2, media::Ear::both, 2, media::Ear::both, 0, 3},
        {"stereo word on one ear", 2, media::Ear::right, 1, media::Ear::both, 0, 0},
        {"left earphone louder", 1, media::Ear::both, 2, media::Ear::left, 4, 5},
    };
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 5; ++seed) {
            // The masker's 23 frames are fewer than the word's 30, so it has to loop within the
            // mix, whatever its start. Its seed is shifted by 100 so that the two sounds do not
            // come from the same sequence.
            const media::Sound word = random_sound(c.word_channels, 30, seed, 0.6);
            const media::Sound masker = random_sound(c.masker_channels, 23, seed + 100, 0.5);
            // The plan keeps a pointer to the masker, which must outlive it. The ramp is 2 frames
            // or the lead if that is shorter, so a case with a lead of 0 has a ramp of 0.
            media::MixPlan plan{.channels = 3, .word_gain_db = 1, .ear = c.ear, .masker = &masker,
                                .masker_gain_db = -2, .masker_ear = c.masker_ear, .left_db = c.left_db,
                                // The ramps inside the lead and the lag, as the settings keep them.
                                .lead_frames = c.lead, .lag_frames = 4, .ramp_frames = std::min<std::int64_t>(2, c.lead)};
            const WorstMix worst = worst_mix(word, plan);
            double largest = 0;
            // The starts 0 to 22 are all there are, since the masker loops and a start of 23 would
            // be 0 again.
            for (std::int64_t start = 0; start < masker.frames; ++start) {
                plan.masker_start = start;
                largest = std::max(largest, media::mix(word, plan).peak);
            }
            // The peak must agree in both directions: a lower one means a missed start point, a
            // higher one a mix that no start gives. The 1e-6 leaves room for rounding.
            EXPECT_NEAR(worst.mixed.peak, largest, 1e-6) << c.name << ", seed " << seed;
            EXPECT_GE(worst.mixed.peak, largest - 1e-6) << c.name << ", seed " << seed;
        }
}

// A scratch task folder: a tone word, a noise masker and a silent one.
class NoiseCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir_ / "picwav");
        // One second of 1000 Hz at 16000 frames per second has 16 samples a period, so every
        // fourth of a period falls on a sample. The crest is 0.25 * 32767 = 8191.75, rounded to
        // 8192, which is exactly 0.25 of 32768.
        std::vector<std::int16_t> tone;
        for (int i = 0; i < 16000; ++i)
            tone.push_back(static_cast<std::int16_t>(std::lround(
                0.25 * 32767 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0))));
        testing::write_wav(dir_ / "picwav/word.wav", 16000, 1, tone);
        // Three seconds of noise from a fixed seed. With 48000 draws the largest sample comes very
        // close to the bound of 0.25, which the peak computed in a later test relies on.
        std::mt19937 random(9);
        std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
        std::vector<float> noise;
        for (int i = 0; i < 48000; ++i)
            noise.push_back(uniform(random));
        testing::write_wav(dir_ / "picwav/noise.wav", 16000, 1, noise);
        // All samples are zero, so the file can be read but has no level that a gain could raise.
        testing::write_wav(dir_ / "picwav/hush.wav", 16000, 1, std::vector<float>(1600, 0.0f));
        settings_.wavpath = (dir_ / "picwav").string();
        // The findings quote this name, and the expected texts below contain it.
        settings_.device = "the test's device";
        settings_.device_channels = 2;
    }
    // Runs after a failed assertion too, so no scratch folder is left behind.
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<Finding> check(const std::string& rows, const taskfiles::LabSettings& lab,
                               const std::optional<taskfiles::Calibration>& calibration = std::nullopt)
    {
        const LoadedList list = taskfiles::parse_item_list_file(
            "itemno,wavfile,choice1,choice2,choice3,choice4,ans,masker,snr_db,ear,speech_level_db\n" + rows,
            "tovrin.csv");
        return check_noise(list, lab, calibration, settings_);
    }

    fs::path dir_ = testing::fresh_directory("tovrin-noise-check-");
    NoiseCheckSettings settings_;
};

// Gives one line for each finding and an empty string for none, so comparing with "" asserts that
// there were no findings.
std::string all(const std::vector<Finding>& findings)
{
    std::string text;
    for (const Finding& finding : findings)
        text += format_finding(finding) + "\n";
    return text;
}

TEST_F(NoiseCheck, EachItemsMixAndWhatItNeeds)
{
    // word -15 dBFS (peak 0.25); noise -15.6 dBFS (peak 0.25).
    taskfiles::LabSettings lab;
    // The masker for rows whose masker cell is empty; gone.wav and hush.wav in the cases below
    // take its place.
    lab.masker = "noise.wav";
    // In the quiet case the word is raised to an RMS of 0 dBFS. A sine's peak is the square root
    // of 2 times its RMS, hence the +3.01 dB and the negative headroom.
    struct Case {
        const char* name;
        std::string row;
        int device_channels;
        std::string expected;   // empty: no finding
    } cases[] = {
        {"in noise, headroom to spare", "1,word.wav,a,b,c,d,1,,0,,\n", 2, ""},
        // The masker 20 dB above the word: its peak of 0.25 becomes 2.5.
        {"in noise beyond full scale", "1,word.wav,a,b,c,d,1,,-20,,\n", 2,
         "tovrin.csv: line 2: error: item 1: \"word.wav\" with \"noise.wav\" at an SNR of -20.0 dB at -15.1 dBFS "
         "would clip: its peak where the masker starts at "},
        {"a word raised beyond full scale in quiet", "1,word.wav,a,b,c,d,1,,quiet,,0\n", 2,
         "item 1: \"word.wav\" at 0.0 dBFS would clip: its peak is +3.01 dB re full scale, a headroom of -3.01 dB"},
        {"a masker that is not there", "1,word.wav,a,b,c,d,1,gone.wav,0,,\n", 2, "picwav/gone.wav: error: the masker of item 1 "},
        {"a silent masker", "1,word.wav,a,b,c,d,1,hush.wav,0,,\n", 2, "is silent: it has no level to set"},
        {"a cell that is no SNR", "1,word.wav,a,b,c,d,1,,loud,,\n", 2,
         "tovrin.csv: line 2: error: item 1: column snr_db holds `loud`"},
        {"one ear on a device of one channel", "1,word.wav,a,b,c,d,1,,0,left,\n", 1,
         "item 1 plays on one ear, but the test's device has a single output channel"},
        {"one ear on two channels", "1,word.wav,a,b,c,d,1,,0,left,\n", 2, ""},
    };
    for (const Case& c : cases) {
        settings_.device_channels = c.device_channels;
        const std::vector<Finding> findings = check(c.row, lab);
        // The empty text needs its own branch: find("") succeeds in any string, so a case that
        // expects no finding would pass with findings present.
        if (c.expected.empty())
            EXPECT_TRUE(findings.empty()) << c.name << ":\n" << all(findings);
        else
            EXPECT_NE(all(findings).find(c.expected), std::string::npos) << c.name << ":\n" << all(findings);
    }
}

TEST_F(NoiseCheck, ThePeakReportedIsTheMixsAtItsWorstStart)
{
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    // Set for the lab this time, with the row's snr_db cell left empty, so the setting must reach
    // the item.
    lab.snr_db = -20;
    const std::vector<Finding> findings = check("1,word.wav,a,b,c,d,1,,,,\n", lab);
    // Stops here if the count is wrong, as findings[0] is read below.
    ASSERT_EQ(findings.size(), 1u) << all(findings);
    // The word's peak and the masker's, raised to 20 dB above the word, at once.
    const double word_db = media::level_db(media::read_sound(settings_.wavpath, "word.wav", "int16"));
    const double masker_db = media::level_db(media::read_sound(settings_.wavpath, "noise.wav", "float32"));
    // The word keeps its level and its peak of 0.25. The masker is raised from its own level to 20
    // dB above the word's; were the two levels equal, that would be a factor of 10 and a sum of
    // 2.75. The sum is reached because the tone crests every 8 samples, in alternating sign, so
    // some start puts the noise's largest sample on a crest of its sign.
    const double worst = 0.25 + 0.25 * std::pow(10.0, (word_db + 20 - masker_db) / 20);
    const std::string& text = findings[0].text;
    const auto at = text.find("is +");
    // Without this stop, npos + 4 would wrap around to 3 and a number would be read from the wrong
    // place.
    ASSERT_NE(at, std::string::npos) << text;
    const double peak_db = std::stod(text.substr(at + 4));
    // The text gives the peak to two decimals, so it can be off by 0.005 from rounding alone.
    EXPECT_NEAR(peak_db, 20 * std::log10(worst), 0.01) << text;
    // The advice must name the same excess as the peak; its first four characters are compared.
    EXPECT_NE(text.find("lower speech_level_db or masker_level_db by " + text.substr(at + 4, 4)), std::string::npos)
        << text;
}

// An item on a track is mixed at both of the track's limits, whatever its
// own SNR cell says, and a clip names the item and the limit; a practice
// item is on no track and keeps its own SNR; an item in quiet on a track
// has no masker to set.
TEST_F(NoiseCheck, ATracksItemsAreMixedAtBothLimits)
{
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.track = true;
    lab.practice = true;
    lab.track_rule.min_db = -20;
    lab.track_rule.max_db = 20;
    // The fixture's check() has no practice column in its header, so this test brings its own. It
    // has no masker column either, which leaves the masker to the lab's settings.
    const auto list_of = [](const std::string& rows) {
        return taskfiles::parse_item_list_file(
            "itemno,wavfile,choice1,choice2,choice3,choice4,ans,snr_db,practice\n" + rows, "tovrin.csv");
    };
    // The item's own SNR of 10 dB would leave ample headroom, so the clip found can come only from
    // the track's lower limit.
    std::string text = all(check_noise(list_of("1,word.wav,a,b,c,d,1,10,\n"), lab, std::nullopt, settings_));
    EXPECT_NE(text.find("tovrin.csv: line 2: error: item 1: \"word.wav\" with \"noise.wav\" at an SNR of -20.0 dB "
                        "(track_min_db, the track's limit) at -15.1 dBFS would clip"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("or raise track_min_db"), std::string::npos) << text;
    // At the upper limit of 20 dB the masker is far below the word and nothing clips, so that
    // limit must not be mentioned.
    EXPECT_EQ(text.find("track_max_db"), std::string::npos) << text;

    // Raising the limit to -6 dB takes away the track item's clip; the second row, marked as
    // practice, still asks for -20.
    lab.track_rule.min_db = -6;
    text = all(check_noise(list_of("1,word.wav,a,b,c,d,1,10,\n2,word.wav,a,b,c,d,1,-20,1\n"), lab, std::nullopt,
                           settings_));
    // The practice item's own SNR of -20 dB clips; the track's item does not at -6.
    EXPECT_NE(text.find("item 2: \"word.wav\" with \"noise.wav\" at an SNR of -20.0 dB at"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("item 1"), std::string::npos) << text;

    // The quiet row is not just skipped: a track works by changing the SNR, and without a masker
    // there is none to change.
    text = all(check_noise(list_of("1,word.wav,a,b,c,d,1,quiet,\n"), lab, std::nullopt, settings_));
    EXPECT_NE(text.find("item 1 is on a track but has no masker"), std::string::npos) << text;
}

TEST_F(NoiseCheck, TheTriggerAndTheCalibrationAgainstWhatThereIs)
{
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.trigger_channel = 4;
    settings_.device_channels = 2;
    // The finding is laid to tovrin.ini, where the channel is set, and not to a line of the item
    // list.
    EXPECT_NE(all(check("1,word.wav,a,b,c,d,1,,0,,\n", lab))
                  .find("tovrin.ini: error: `trigger_channel` is 4, but the test's device has 2 output channels"),
              std::string::npos);
    // Channels count from 1, so channel 4 is the last one that a device of 4 has.
    settings_.device_channels = 4;
    EXPECT_EQ(all(check("1,word.wav,a,b,c,d,1,,0,,\n", lab)), "");

    lab.trigger_channel = 0;
    // The right ear is left without a measurement, which is a finding only for an item that plays
    // there.
    taskfiles::Calibration left_only;
    left_only.left.emplace();
    left_only.left->transducer = "TDH-39";
    left_only.left->level_db = -20;
    left_only.left->reading_db_spl = 80;
    // With a calibration the last cell is a level in dB SPL, here 60; without one, the 0 of an
    // earlier test was in dBFS.
    EXPECT_NE(all(check("1,word.wav,a,b,c,d,1,,0,right,60\n", lab, left_only))
                  .find("item 1: tovrin-calibration.ini has no measurement for the right ear"),
              std::string::npos);
    // 100 dB SPL at full scale: 90 dB SPL is -10 dBFS, the tone's peak
    // 0.45; the noise 3 dB above it peaks at 0.77 and the two clip.
    EXPECT_EQ(all(check("1,word.wav,a,b,c,d,1,,quiet,left,90\n", lab, left_only)), "");
    EXPECT_NE(all(check("1,word.wav,a,b,c,d,1,,-3,left,90\n", lab, left_only)).find("at 90.0 dB SPL would clip"),
              std::string::npos);
}

}  // namespace
}  // namespace tovrin::check
