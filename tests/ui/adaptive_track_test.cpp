// An adaptive track through the whole window: each item's SNR from the
// answers so far, the move on its row, the track's end row once its stop
// rule is met, and what it converged on in the end box.
#include <random>
#include <string>
#include <vector>

#include "support/trial_rows.hpp"
#include "support/wav_file.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

class AdaptiveTrack : public WindowTest {
protected:
    void start_with(const taskfiles::LabSettings& lab)
    {
        session = std::make_unique<ui::Session>();
        session->lab = lab;
        window = std::make_unique<ui::TaskWindow>(QSize(800, 600), *session, dialogs);
        window->show();
    }

    static void write_masker()
    {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0F, 0.02F);
        std::vector<float> masker(22050);
        for (float& sample : masker)
            sample = noise(random);
        write_wav("picwav/noise.wav", 22050, 1, masker);
    }
};

TEST_F(AdaptiveTrack, EachSnrFollowsTheAnswersAndTheTrackEndsAtItsStopRule)
{
    // Every item's answer is choice 2: pressing 2 is right, 1 wrong.
    TaskFiles::write_task(6);
    write_masker();
    taskfiles::LabSettings lab;
    lab.masker = "noise.wav";
    lab.track = true;
    lab.track_rule.steps_db = {2.0};
    lab.track_rule.start_db = 6;
    lab.track_rule.stop_trials = 4;
    // The console's lines (not its errors) go to standard output.
    ::testing::internal::CaptureStdout();
    start_with(lab);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // A 1-up/1-down track on four pictures settles below the SRT, and says so.
    EXPECT_NE(console.find("The rule converges on 50.0 % correct, 33.3 % intelligibility: below the SRT"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("Warning: this rule does not converge on the SRT"), std::string::npos) << console;
    // 1-up/1-down, 2 dB: right at 6 (down), right at 4 (down), wrong at 2
    // (up: a reversal), right at 4 (down: a reversal), then the track ends.
    const int answers[] = {2, 2, 1, 2};
    for (const int choice : answers) {
        press_next();
        press_choice(choice);
    }
    EXPECT_FALSE(next_button()->isEnabled()) << "the track's end ends the task";
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        const char* snr;
        const char* direction;
        const char* reversal;
    };
    const Expected expected[] = {{"6.00", "down", ""}, {"4.00", "down", ""}, {"2.00", "up", "Y"}, {"4.00", "down", "Y"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("event"), "response");
        EXPECT_EQ(rows[i].at("track"), "1");
        EXPECT_EQ(rows[i].at("track_trial"), std::to_string(i + 1));
        EXPECT_EQ(rows[i].at("snr_db"), expected[i].snr);
        EXPECT_EQ(rows[i].at("direction"), expected[i].direction);
        EXPECT_EQ(rows[i].at("reversal"), expected[i].reversal);
        EXPECT_EQ(rows[i].at("saturated"), "");
        EXPECT_EQ(rows[i].at("masker"), "noise.wav");
    }
    EXPECT_EQ(rows[4].at("event"), "track end");
    EXPECT_EQ(rows[4].at("track"), "1");
    EXPECT_EQ(rows[4].at("track_next_db"), "2.00");
    EXPECT_FALSE(rows[4].at("track_target").empty());
    const auto boxes = dialogs.boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().text.contains(QStringLiteral("Track 1: "))) << boxes.back().text.toStdString();
}

}  // namespace
}  // namespace tovrin::testing
