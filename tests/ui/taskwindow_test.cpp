#include <QLabel>
#include <QRegularExpression>
#include <set>
#include <sstream>

#include "media/outputdevice.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The device that the test's recorder listens to, ALSA's default or under
// Wine the sound server that WASAPI plays to, and the one stream that the
// task's sounds (22050 Hz, mono) are fitted to there.
std::string device_line()
{
#ifdef _WIN32
    const std::string device = "PulseAudio (Windows WASAPI, shared mode, mixer at 44100 Hz)";
#else
    const std::string device = "default (ALSA)";
#endif
    const media::StreamFormat stream =
        media::OutputDeviceProbe().stream_for({1, 22050, media::SampleFormat::int16});
    return "Sound output: " + device + "; one stream for every sound, " + media::describe(stream) +
           ": a sound of another rate is converted to it, a mono one plays on both channels\n";
}

TEST_F(WindowTest, StartUpEchoesTheWorkingAreaAndLaysOutTheWidgets)
{
    TaskFiles::write_task(3);
    const std::string device = device_line();
    CaptureStdout();
    start({800, 600});
    // The stream is opened at start, on the test's recorded default output,
    // and named once it runs, before the window shows, as the program waits.
    window->wait_for_sound_output();
    EXPECT_EQ(GetCapturedStdout(), "Screen width: 790\nScreen height: 590\nThe screen is 800 x 600 pixels, as the data "
                                   "file's screen_width and screen_height say; the working area is 10 less each "
                                   "way.\n" +
                                   device);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("辨識作業"));
    QWidget* client = window->centralWidget();
    EXPECT_EQ(client->size(), QSize(790, 590));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window must not be resizable";

    // Positions are the padded interior's (50, 20) plus the placed offsets.
    EXPECT_EQ(widget("mycanvas")->geometry(), QRect(740, 20, 30, 20));
    EXPECT_EQ(widget("introlabel")->pos(), QPoint(50, 20));
    EXPECT_EQ(next_button()->geometry(), QRect(640, 440, 130, 100));
    EXPECT_EQ(next_button()->text(), QStringLiteral("下一題"));
    EXPECT_EQ(next_button()->font().pointSize(), 22);
    EXPECT_EQ(widget<QLabel>("introlabel")->text(),
              QStringLiteral("請先設定受測者編號，再按[下一題] 聽題目，然後在四個選項中選出所聽到的。"));
    EXPECT_EQ(counter(), QStringLiteral("0"));

    // Pictures of 303 x 256 (790 / 2.6, 590 / 2.3) in a ridge border of 6,
    // in a gapless 2 x 2 grid centred at the top of the interior.
    const QSize button(315, 268);
    QWidget* frame = widget("frame");
    EXPECT_EQ(frame->geometry(), QRect(80, 20, 630, 536));
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const QPoint cell(((k - 1) % 2) * button.width(), ((k - 1) / 2) * button.height());
        EXPECT_EQ(choice_button(k)->geometry(), QRect(cell, button));
        EXPECT_EQ(choice_button(k)->iconSize(), QSize(303, 256));
    }
    EXPECT_TRUE(shows_placeholders());

    // The instruction line and the Next button lie above the choice grid.
    const auto stacking = client->children();
    EXPECT_LT(stacking.indexOf(frame), stacking.indexOf(widget("introlabel")));
    EXPECT_LT(stacking.indexOf(frame), stacking.indexOf(next_button()));
}

TEST_F(WindowTest, StartUpFailsWithoutItemListOrPlaceholder)
{
    TaskFiles::write_task(1, {2}, "other.csv");
    EXPECT_THROW(start(), std::exception) << "no tovrin.csv nor tovrin1.csv";

    TaskFiles::write_task(1);
    std::filesystem::remove("pic/qq.png");
    try {
        start();
        FAIL() << "a missing placeholder must stop the start";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("qq.png"), std::string::npos) << error.what();
    }
}

// Excel re-saved the data file with ";" between cells: before the first
// subject, the operator reads where this session's rows go instead.
TEST_F(WindowTest, DataFileWhoseHeaderCannotTakeRowsIsNamedAtStartUp)
{
    TaskFiles::write_task(1, {1});
    ScratchDir::write("selkar_trials.csv", "session;subject;item\r\n");
    CaptureStderr();
    start();
    const std::string console = GetCapturedStderr();
    EXPECT_NE(console.find("This session writes them to selkar_trials-2.csv beside it."), std::string::npos)
        << console;
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, QStringLiteral("warn"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("selkar_trials-2.csv")));
    press_next();
    press_choice(1);
    EXPECT_TRUE(std::filesystem::exists("selkar_trials-2.csv"));
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), "session;subject;item\r\n");
}

TEST_F(WindowTest, OneItemTaskEndsAfterTheFirstResponse)
{
    TaskFiles::write_task(1, {3});
    start();
    bool buttons_enabled_under_box = false;
    dialogs.while_box_shown = [&] { buttons_enabled_under_box = choice_button(1)->isEnabled(); };

    press_next();
    EXPECT_FALSE(widget("introlabel")->isVisible());
    EXPECT_FALSE(next_button()->isEnabled());
    EXPECT_EQ(counter(), QStringLiteral("1"));
    EXPECT_EQ(shown_item(1), 1);
    EXPECT_TRUE(played_something());

    press_choice(3);
    EXPECT_TRUE(shows_placeholders());
    EXPECT_EQ(log(), "Sub_ID: 000\n1,3,Y\n");
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("The end"));
    EXPECT_EQ(dialogs.boxes()[0].text, QStringLiteral("辨識作業完畢，共聽對 1 題，請檢視記錄檔!"));
    EXPECT_TRUE(buttons_enabled_under_box) << "the buttons are disabled once the box is closed";
    for (int k = 1; k <= 4; ++k)
        EXPECT_FALSE(choice_button(k)->isEnabled());
}

TEST_F(WindowTest, ThreeItemTaskPresentsEachItemOnceThenShowsTheScore)
{
    TaskFiles::write_task(3, {1, 2, 3});
    start();
    std::set<int> presented;
    std::string expected_log = "Sub_ID: 000\n";  // no subject was set
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(next_button()->isEnabled());
        press_next();
        EXPECT_EQ(counter(), QString::number(round));
        const std::optional<int> item = shown_item(3);
        ASSERT_TRUE(item.has_value());
        presented.insert(*item);
        // Right for items 1 and 2, wrong for item 3 (whose answer is 3).
        press_choice(*item == 3 ? 4 : *item);
        expected_log += std::to_string(*item) + (*item == 3 ? ",4,N\n" : "," +
                        std::to_string(*item) + ",Y\n");
        EXPECT_EQ(dialogs.boxes().size(), round == 3 ? 1u : 0u);
    }
    EXPECT_EQ(presented, (std::set<int>{1, 2, 3}));
    EXPECT_FALSE(next_button()->isEnabled());
    EXPECT_EQ(log(), expected_log);
    EXPECT_EQ(dialogs.boxes().back().text,
              QStringLiteral("辨識作業完畢，共聽對 2 題，請檢視記錄檔!"));
    EXPECT_FALSE(choice_button(4)->isEnabled());
}

TEST_F(WindowTest, SecondNextWithoutResponseReplacesThePictures)
{
    TaskFiles::write_task(3);
    start();
    press_next();
    const std::optional<int> first = shown_item(3);
    press_next();
    const std::optional<int> second = shown_item(3);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(counter(), QStringLiteral("2"));
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
}

TEST_F(WindowTest, ResponseBeforeTheFirstItemIsReportedAndChangesNothing)
{
    TaskFiles::write_task(2);
    start();
    CaptureStderr();
    press_choice(2);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("resp2: "), std::string::npos) << report;
    EXPECT_TRUE(shows_placeholders());
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(WindowTest, MissingSoundKeepsTheCounterAndTheItem)
{
    TaskFiles::write_task(1);
    std::filesystem::remove("picwav/" + TaskFiles::sound_name(1));
    CaptureStdout();
    start();
    CaptureStderr();
    press_next();
    const std::string report = GetCapturedStderr();
    const std::string console = GetCapturedStdout();
    EXPECT_EQ(console.find("Sound output: "), std::string::npos) << "no stream was opened: " << console;
    EXPECT_NE(report.find("nextsti: "), std::string::npos);
    EXPECT_NE(report.find("s1.wav"), std::string::npos) << report;
    EXPECT_EQ(counter(), QStringLiteral("0"));
    EXPECT_TRUE(shows_placeholders());
    EXPECT_TRUE(next_button()->isEnabled());
    EXPECT_EQ(session->state.to_show.size(), 1u);
    EXPECT_FALSE(SoundCapture::instance().last_recording().has_value());

    TaskFiles::write_sound(TaskFiles::sound_name(1));
    const std::string device = device_line();
    CaptureStdout();
    press_next();
    EXPECT_NE(GetCapturedStdout().find(device), std::string::npos)
        << "the device is named once a sound has opened the stream";
    EXPECT_EQ(counter(), QStringLiteral("2")) << "the failed presentation was counted";
    EXPECT_EQ(shown_item(1), 1);
}

#ifndef _WIN32
// The device chosen at start plays the task's sounds and is the one the
// console names; one the system does not have stops the start before the
// window is built, and nothing is written. The device chosen is a PCM of
// the recorder's own, which only ALSA has.
TEST_F(WindowTest, ChosenSoundDevicePlaysTheTaskOrStopsTheStart)
{
    TaskFiles::write_task(1, {3});
    try {
        start({800, 600}, std::string("no-such-card"));
        FAIL() << "an unknown device must stop the start";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("no sound output device is named \"no-such-card\""),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_FALSE(std::filesystem::exists("selkar_trials.csv"));

    CaptureStdout();
    start({800, 600}, std::string(SoundCapture::named_pcm));
    press_next();
    // The console names the device; a line on the device's clock may follow
    // the sound, as the machine's load has it, and is not this test's.
    const std::string console = GetCapturedStdout();
    // A direct device: the sound on a stream of its own shape.
    const std::string named = "Screen width: 790\nScreen height: 590\nThe screen is 800 x 600 pixels, as the data "
                              "file's screen_width and screen_height say; the working area is 10 less each way.\n"
                              "Sound output: " +
                              std::string(SoundCapture::named_pcm) +
                              " (ALSA); each sound on a stream of its own rate and channel count, " +
                              media::describe({1, 22050, media::SampleFormat::int16}) + " now\n";
    ASSERT_TRUE(console.starts_with(named)) << console;
    std::istringstream rest(console.substr(named.size()));
    for (std::string line; std::getline(rest, line);)
        EXPECT_TRUE(line.starts_with("The sound \"") && line.find(" may be up to ") != std::string::npos) << line;
    EXPECT_TRUE(SoundCapture::instance().last_named_recording());
    EXPECT_FALSE(SoundCapture::instance().last_recording());
    EXPECT_EQ(shown_item(1), 1);
}
#endif

TEST_F(WindowTest, MissingPictureIsReportedAfterTheSoundAndKeepsThePictures)
{
    TaskFiles::write_task(2);
    std::filesystem::remove("pic/" + TaskFiles::picture_name(1, 3));
    std::filesystem::remove("pic/" + TaskFiles::picture_name(2, 3));
    start();
    CaptureStderr();
    press_next();
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("_3.png"), std::string::npos) << report;
    EXPECT_TRUE(played_something()) << "the sound played before the failure";
    EXPECT_EQ(counter(), QStringLiteral("1"));
    EXPECT_TRUE(shows_placeholders());
    EXPECT_TRUE(next_button()->isEnabled());
    EXPECT_EQ(session->state.to_show.size(), 2u) << "the item is not retired";
}

#ifndef _WIN32  // a full disk is Linux's /dev/full
// No box in front of the subject while the log refuses lines: they wait,
// are scored, and at the end go beside the log, which a box then names.
TEST_F(WindowTest, UnwritableLogIsToldOnTheConsoleAndItsLinesGoBesideItAtTheEnd)
{
    TaskFiles::write_task(1, {1});
    std::filesystem::create_symlink("/dev/full", "selkar.txt");
    start();
    press_next();
    CaptureStderr();
    press_choice(1);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("selkar.txt: cannot be written: No space left on device; the line waits"),
              std::string::npos)
        << report;
    EXPECT_EQ(session->state.score, 1);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, QStringLiteral("The end"));

    CaptureStderr();
    window->close();
    const std::string at_exit = GetCapturedStderr();
    EXPECT_NE(at_exit.find("selkar.txt: 2 line(s) could not be written"), std::string::npos) << at_exit;
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].kind, QStringLiteral("warn"));
    EXPECT_TRUE(dialogs.boxes()[1].text.contains(QStringLiteral("selkar.unwritten-")));
}
#endif

TEST(CounterView, ShowsWholeCountsInsideItsArea)
{
    QWidget parent;
    ui::CounterView counter(&parent);
    for (const char* count : {"0", "7", "10", "123"}) {
        SCOPED_TRACE(count);
        counter.setText(QString::fromLatin1(count));
        const QRect text = counter.text_rect();
        EXPECT_GE(text.left(), 0);
        EXPECT_LE(text.right(), counter.width() - 1);
        EXPECT_EQ(counter.size(), QSize(30, 20));
    }
}

}  // namespace
}  // namespace tovrin::testing
