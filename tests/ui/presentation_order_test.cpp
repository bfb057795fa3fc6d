#include <chrono>
#include <csignal>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using ::testing::internal::GetCapturedStderr;

// Both presentation orders fail at the same steps and leave the window in the
// same state: a sound failure after the pause with the counter unchanged; a
// picture failure after the sound and the new count, with the buttons as they
// were; the item kept in the pool either way.
class PresentationOrderTest : public WindowTest,
                              public ::testing::WithParamInterface<ui::PresentationOrder> {
protected:
    void start_in_order()
    {
        start();
        window->set_presentation_order(GetParam());
    }

    // Presses Next and returns the report and how long the press took.
    std::pair<std::string, std::chrono::milliseconds> press_next_failing()
    {
        CaptureStderr();
        const auto begin = std::chrono::steady_clock::now();
        press_next();
        const auto took = std::chrono::steady_clock::now() - begin;
        return {GetCapturedStderr(),
                std::chrono::duration_cast<std::chrono::milliseconds>(took)};
    }
};

TEST_P(PresentationOrderTest, MissingSoundFailsAfterThePauseWithTheCounterUnchanged)
{
    TaskFiles::write_task(1);
    std::filesystem::remove("picwav/" + TaskFiles::sound_name(1));
    start_in_order();
    const auto [report, took] = press_next_failing();
    EXPECT_NE(report.find("s1.wav"), std::string::npos) << report;
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << "the pause comes before the failure";
    EXPECT_EQ(counter(), QStringLiteral("0"));
    EXPECT_FALSE(SoundCapture::instance().last_recording().has_value());
    EXPECT_TRUE(shows_placeholders());
    EXPECT_EQ(session->state.to_show.size(), 1u);
}

TEST_P(PresentationOrderTest, PictureFailuresComeAfterTheSoundAndTheCount)
{
    struct Case {
        const char* name;
        const char* choice3;  // the item list's cell for choice 3
        const char* reported;
    };
    for (const Case& c : {Case{"missing file", "absent.png", "absent.png"},
                          Case{"empty cell", "", "choice3"},
                          Case{"not a picture", "s1.wav", "s1.wav"}}) {
        SCOPED_TRACE(c.name);
        ScratchDir case_dir;
        SoundCapture::instance().clear();
        TaskFiles::write_task(2);
        ScratchDir::write("tovrin.csv",
                          "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                          "1,s1.wav,p1_1.png,p1_2.png," + std::string(c.choice3) + ",p1_4.png,1\n"
                          "2,s1.wav,p2_1.png,p2_2.png," + std::string(c.choice3) + ",p2_4.png,1\n");
        // The picture of the sound folder is a sound, not a picture.
        std::filesystem::copy_file("picwav/s1.wav", "pic/s1.wav");
        start_in_order();
        const auto [report, took] = press_next_failing();
        EXPECT_NE(report.find(c.reported), std::string::npos) << report;
        EXPECT_TRUE(played_something()) << "the sound was played first";
        EXPECT_EQ(counter(), QStringLiteral("1")) << "the count is shown before the pictures";
        EXPECT_TRUE(shows_placeholders());
        EXPECT_TRUE(next_button()->isEnabled());
        EXPECT_EQ(session->state.to_show.size(), 2u);
        window.reset();
        session.reset();
    }
}

TEST_P(PresentationOrderTest, TrialPresentsTheDrawnItem)
{
    TaskFiles::write_task(2);
    start_in_order();
    press_next();
    EXPECT_TRUE(played_something());
    const std::optional<int> shown = shown_item(2);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(session->state.itemno.raw, std::to_string(*shown));
    EXPECT_EQ(counter(), QStringLiteral("1"));
}

// Stopping a process from outside is POSIX's (SIGSTOP), and Wine's WASAPI
// reports no break-up to PortAudio.
#ifndef _WIN32
// Stops this whole process for a moment once the sound is under way, as a
// busy machine may: the device runs dry and says so.
void stall_once_the_sound_is_under_way()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SoundCapture::instance().sound_under_way()) {
        if (std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const pid_t test = ::getpid();
    const pid_t staller = ::fork();
    if (staller == 0) {
        ::kill(test, SIGSTOP);
        ::usleep(800'000);
        ::kill(test, SIGCONT);
        ::_exit(0);
    }
    ::waitpid(staller, nullptr, 0);
}

TEST_P(PresentationOrderTest, BreakUpOfTheSoundIsReportedWithTheItemAndFile)
{
    TaskFiles::write_task(1);
    TaskFiles::write_sound(TaskFiles::sound_name(1), 3 * 22050);
    start_in_order();
    std::thread staller(stall_once_the_sound_is_under_way);
    CaptureStdout();
    press_next();
    const std::string console = GetCapturedStdout();
    staller.join();
    EXPECT_NE(console.find("The sound \"picwav/s1.wav\" of item 1 broke up"), std::string::npos) << console;
    ASSERT_TRUE(window->presentation_times().sound.has_value());
    EXPECT_GE(window->presentation_times().sound->underflows, 1);
    EXPECT_EQ(counter(), QStringLiteral("1")) << "the presentation goes on";
    EXPECT_TRUE(shown_item(1).has_value());
}
#endif

INSTANTIATE_TEST_SUITE_P(Orders, PresentationOrderTest,
                         ::testing::Values(ui::PresentationOrder::overlapped,
                                           ui::PresentationOrder::sequential),
                         order_name);

}  // namespace
}  // namespace tovrin::testing
