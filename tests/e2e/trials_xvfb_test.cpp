// The trial file's reaction times, checked with real input events: the X
// server's XTest extension makes mouse presses that the window receives as
// any press, stamped with the server's own time. The task window runs in this
// process on the xcb platform, under the Xvfb that trials_under_xvfb.sh
// starts, and plays on a PulseAudio null sink that keeps real time, so that
// a press can be made while the sound plays. A lab's study with every
// setting of its tovrin.ini is pressed through here too, with the server's
// key events as well, and what it puts on the screen read back from the
// screen itself.
#include <QApplication>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "layout/window_layout.hpp"
#include "media/clockfit.hpp"
#include "media/test_pictures.hpp"
#include "support/realtime/monitor_recorder.hpp"
#ifdef TOVRIN_JACK_RIG
#include "support/realtime/jack_recorder.hpp"
#include "support/realtime/private_jack.hpp"
#endif
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/trial_rows.hpp"
#include "support/wav_file.hpp"
#include "taskfiles/trialfile.hpp"
#include "ui/choicecover.hpp"
#include "ui/dialogs.hpp"
#include "ui/language.hpp"
#include "ui/session.hpp"
#include "ui/setupmenus.hpp"
#include "ui/startup.hpp"
#include "ui/taskwindow.hpp"
#include "ui/task_files.hpp"
#include "ui/scripted_dialogs.hpp"

namespace tovrin::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Presses on the X server, through a connection of its own (one per thread).
class FakeMouse {
public:
    FakeMouse() : display_(XOpenDisplay(nullptr))
    {
        if (display_ == nullptr)
            throw std::runtime_error("cannot open the X display");
    }
    ~FakeMouse() { XCloseDisplay(display_); }
    FakeMouse(const FakeMouse&) = delete;
    FakeMouse& operator=(const FakeMouse&) = delete;

    void move_to(const QWidget* widget, int offset = 0)
    {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        XTestFakeMotionEvent(display_, -1, centre.x() + offset, centre.y(), CurrentTime);
        XSync(display_, False);
    }
    // Returns once the server has taken the press, so its time is known.
    void press()
    {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
    }
    void release()
    {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    void click(const QWidget* widget)
    {
        move_to(widget);
        press();
        release();
    }
    // As a person clicks: the button is let go some 60 ms after the press.
    void click_like_a_person(const QWidget* widget)
    {
        move_to(widget);
        press();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        release();
    }
    void click_like_a_person_at(QPoint global)
    {
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        XSync(display_, False);
        press();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        release();
    }

private:
    Display* display_;
};

// Key presses on the X server, as a person types them: held some 60 ms.
// They go to the window with the input focus.
class FakeKeyboard {
public:
    FakeKeyboard() : display_(XOpenDisplay(nullptr))
    {
        if (display_ == nullptr)
            throw std::runtime_error("cannot open the X display");
    }
    ~FakeKeyboard() { XCloseDisplay(display_); }
    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    void type_like_a_person(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(display_, key);
        if (code == 0)
            throw std::runtime_error("the X server has no key for keysym " + std::to_string(key));
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // The keypad types digits only with Num Lock on; a second tap turns it off.
    void tap_num_lock() { type_like_a_person(XK_Num_Lock); }

private:
    Display* display_;
};

// The window, frame and menu bar included, inside the primary screen's work
// area, with Next on it.
void expect_whole_on_the_work_area(const ui::TaskWindow& window)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(work.contains(frame)) << "the window's frame " << frame.width() << " x " << frame.height() << " at ("
                                      << frame.x() << ", " << frame.y() << ") is not inside the work area "
                                      << work.width() << " x " << work.height();
    const auto* next = window.findChild<const QWidget*>(QStringLiteral("next_button"));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(work.contains(QRect(next->mapToGlobal(QPoint(0, 0)), next->size())));
}

class TrialsUnderX : public ::testing::Test {
public:
    ScratchDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::Session> session;
    std::unique_ptr<ui::TaskWindow> window;
    FakeMouse mouse;

    void start(int items, const media::SoundDevice& device = {})
    {
        TaskFiles::write_task(items, {1});
        // One-second sounds, so that presses can fall inside them.
        for (int item = 1; item <= items; ++item)
            TaskFiles::write_sound(TaskFiles::sound_name(item), 22050);
        session = std::make_unique<ui::Session>();
        // As the program makes and shows it: where it puts itself, unmoved.
        window = std::make_unique<ui::TaskWindow>(ui::primary_task_screen(), *session, dialogs, device);
        window->show_task();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        expect_whole_on_the_work_area(*window);
        idle_with_the_mouse_moving(button("next_button"));
    }

    // A recording of what the program played, as the onset session reads it.
    struct Heard {
        Steady::time_point at;   // when the first loud sample was played
        double doubt_ms = 0;     // how much later than that the recording may put it
        bool known = true;       // false: the recording's own clock failed around it
    };
    struct Recording {
        std::function<void(Steady::time_point)> wait_until;   // until what was played by then is in
        std::function<std::optional<Heard>(Steady::time_point, Steady::time_point)> first_loud;
        double late_bound_ms;    // how much later than its row says, beyond its doubt, a sound may be heard
        double early_bound_ms;   // how much earlier, where its row puts nothing in doubt
        int rate = 22050;        // of the sounds: one that the device plays as it is
    };
    void every_sound_starts_a_second_after_its_click(const Recording& recording,
                                                     const media::SoundDevice& device);

    // The window learns the window system's clock from the events that it
    // handles at once; a subject moving the mouse gives it plenty of them.
    void idle_with_the_mouse_moving(const QWidget* towards)
    {
        for (int i = 0; i < 40; ++i) {
            mouse.move_to(towards, i % 5);
            QTest::qWait(10);
        }
    }

    QPushButton* button(const char* name) const
    {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QPushButton* choice(int k) const
    {
        return button(("choose" + std::to_string(k) + "_button").c_str());
    }

    Steady::time_point wait_for_pictures()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window->presentation_times().pictures_shown.has_value(); }, 20000));
        return window->presentation_times().pictures_shown.value_or(Steady::time_point{});
    }

    // Opens the menu bar's menu and picks the entry, by pointer as an
    // operator does.
    void pick(const char* menu_name, const char* entry_name)
    {
        auto* menu = window->findChild<QMenu*>(QString::fromLatin1(menu_name));
        auto* entry = window->findChild<QAction*>(QString::fromLatin1(entry_name));
        ASSERT_TRUE(menu != nullptr && entry != nullptr);
        QMenuBar* bar = window->menuBar();
        mouse.click_like_a_person_at(
            bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        QTest::qWait(50);
        mouse.click_like_a_person_at(menu->mapToGlobal(menu->actionGeometry(entry).center()));
        QTest::qWait(100);
    }

    // One presentation: Next, then the pictures; the subject's mouse moves.
    void present()
    {
        pictures_before = window->presentation_times().pictures_shown;
        mouse.click_like_a_person(button("next_button"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto shown = window->presentation_times().pictures_shown;
                return shown.has_value() && shown != pictures_before;
            },
            20000));
        idle_with_the_mouse_moving(choice(1));
    }
    std::optional<Steady::time_point> pictures_before;

    static std::string now_iso()
    {
        return taskfiles::iso8601(std::chrono::system_clock::now(), true);
    }

    std::vector<TrialRecord> wait_for_rows(std::size_t count)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return trial_rows().size() >= count; }, 20000))
            << "the trial file did not reach " << count << " rows";
        return trial_rows();
    }
};

TEST_F(TrialsUnderX, ReactionTimeIsTheTimeFromThePicturesToThePress)
{
    start(2);
    mouse.click(button("next_button"));
    const Steady::time_point shown = wait_for_pictures();
    idle_with_the_mouse_moving(choice(2));

    std::this_thread::sleep_until(shown + 1000ms);
    const auto before = Steady::now();
    mouse.press();
    const auto after = Steady::now();
    // Handled late on purpose: the reaction time must not depend on it.
    std::this_thread::sleep_for(100ms);
    mouse.release();

    const auto rows = wait_for_rows(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("choice"), "2");
    EXPECT_EQ(rows[0].at("pictures_shown"), "Y");
    ASSERT_FALSE(rows[0].at("rt_ms").empty());
    const double rt = std::stod(rows[0].at("rt_ms"));
    std::cout << "rt_ms " << rt << " for a press taken by the server " << ms(before - shown)
              << " to " << ms(after - shown) << " ms after the pictures\n";
    EXPECT_GE(rt, ms(before - shown) - 5.0);
    EXPECT_LE(rt, ms(after - shown) + 5.0);
    // How well the sound was delivered is the machine's to say; it is there,
    // and never early: the sound is placed at click + 1 s, and the figure is
    // read later from the stream's clock fit, which may have moved by a
    // fraction of a millisecond since (it said 999.9 on a busy machine).
    EXPECT_GE(std::stod(rows[0].at("onset_ms")), 999.0);
    EXPECT_FALSE(rows[0].at("sound_ms").empty());
    EXPECT_FALSE(rows[0].at("pictures_ms").empty());
}

// Keys named on the keypad, typed on the server's keypad.
TEST_F(TrialsUnderX, KeypadKeysActAsTheirButtons)
{
    TaskFiles::write_task(2, {1});
    for (int item = 1; item <= 2; ++item)
        TaskFiles::write_sound(TaskFiles::sound_name(item), 22050);
    session = std::make_unique<ui::Session>();
    session->lab.keyboard = true;
    session->lab.choice_keys = {"Num+1", "Num+2", "Num+3", "Num+4"};
    session->lab.next_key = "Num+0";
    window = std::make_unique<ui::TaskWindow>(QGuiApplication::primaryScreen()->size(), *session, dialogs);
    window->show_task();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    idle_with_the_mouse_moving(button("next_button"));
    FakeKeyboard keys;
    keys.tap_num_lock();
    struct NumLockOff {
        FakeKeyboard& keys;
        ~NumLockOff() { keys.tap_num_lock(); }
    } restore{keys};

    keys.type_like_a_person(XK_KP_0);
    wait_for_pictures();
    idle_with_the_mouse_moving(choice(1));
    keys.type_like_a_person(XK_KP_2);
    const auto rows = wait_for_rows(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("choice"), "2");
    EXPECT_FALSE(rows[0].at("rt_ms").empty());
}

TEST_F(TrialsUnderX, PressDuringTheSoundIsQueuedNegativeAndUnseen)
{
    start(2);
    mouse.click(button("next_button"));
    const auto clicked = Steady::now();
    // The window is busy with the pause and the sound; a second connection
    // presses choice 1 halfway through the sound.
    const QWidget* target = choice(1);
    Steady::time_point pressed{};
    Steady::time_point taken{};
    std::thread subject([&] {
        FakeMouse own;
        own.move_to(target);
        std::this_thread::sleep_until(clicked + 1500ms);
        pressed = Steady::now();
        own.press();
        taken = Steady::now();
        own.release();
    });
    const Steady::time_point shown = wait_for_pictures();
    subject.join();
    auto rows = wait_for_rows(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("pictures_shown"), "N");
    ASSERT_FALSE(rows[0].at("rt_ms").empty());
    const double rt = std::stod(rows[0].at("rt_ms"));
    EXPECT_LT(rt, 0.0);
    std::cout << "rt_ms " << rt << " for a press taken by the server " << ms(pressed - shown)
              << " to " << ms(taken - shown) << " ms after the pictures\n";
    EXPECT_GE(rt, ms(pressed - shown) - 5.0);
    EXPECT_LE(rt, ms(taken - shown) + 5.0) << "the server took the press "
                                           << ms(taken - pressed) << " ms after it was sent";
    EXPECT_EQ(rows[0].at("response_number"), "1");

    // Again, now on the placeholders.
    QTest::qWait(200);
    mouse.click(choice(3));
    rows = wait_for_rows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("response_number"), "2");
    EXPECT_EQ(rows[1].at("pictures_shown"), "N");
    EXPECT_GT(std::stod(rows[1].at("rt_ms")), 0.0);
}

// A run in which nobody set a subject ID first, then an ID set from the
// menu between two presentations, then a third presentation left
// unanswered when the operator leaves through Help > exit: every row carries
// the subject of when its item was shown, and the last one is written on
// the way out.
TEST_F(TrialsUnderX, SubjectsFollowThePresentationsAndExitWritesTheLastRow)
{
    start(3);
    present();
    mouse.click_like_a_person(choice(1));
    wait_for_rows(1);

    dialogs.answers.push_back(QStringLiteral("S02"));
    const std::string before_set = now_iso();
    pick("setup_menu", "subject_action");
    const std::string after_set = now_iso();
    ASSERT_EQ(session->state.subno, "S02");

    present();
    mouse.click_like_a_person(choice(2));
    wait_for_rows(2);
    present();  // left unanswered
    dialogs.answers.push_back(QStringLiteral("S03"));
    pick("setup_menu", "subject_action");
    pick("help_menu", "exit_action");

    const auto rows = wait_for_rows(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("subject"), "000");
    EXPECT_LT(rows[0].at("presentation_time"), before_set);
    EXPECT_EQ(rows[1].at("event"), "response");
    EXPECT_EQ(rows[1].at("subject"), "S02");
    EXPECT_GT(rows[1].at("presentation_time"), after_set);
    EXPECT_EQ(rows[2].at("event"), "no response");
    EXPECT_EQ(rows[2].at("presentation"), "3");
    EXPECT_EQ(rows[2].at("subject"), "S02") << "shown before S03 was set";
    // The log credits the first response to the run's own default subject.
    EXPECT_EQ(ScratchDir::read("selkar.txt"),
              "Sub_ID: 000\n" + rows[0].at("item") + ",1," + rows[0].at("correct") +
                  "\nSub_ID: S02\n" + rows[1].at("item") + ",2," + rows[1].at("correct") +
                  "\nSub_ID: S03\n");
}

// The window system turns a quick second press into a double-click event;
// the button clicks on it as well, so both presses are responses, each
// timed by its own event.
TEST_F(TrialsUnderX, DoubleClickIsTwoResponsesEachWithItsOwnTime)
{
    start(2);
    present();
    mouse.move_to(choice(3));
    mouse.press();
    mouse.release();
    std::this_thread::sleep_for(100ms);
    mouse.press();
    mouse.release();

    const auto rows = wait_for_rows(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("choice"), "3");
    EXPECT_EQ(rows[1].at("choice"), "3");
    EXPECT_EQ(rows[1].at("response_number"), "2");
    ASSERT_FALSE(rows[0].at("rt_ms").empty());
    ASSERT_FALSE(rows[1].at("rt_ms").empty()) << "the double-click has no time of its own";
    const double gap = std::stod(rows[1].at("rt_ms")) - std::stod(rows[0].at("rt_ms"));
    std::cout << "double-click: " << gap << " ms between the two presses\n";
    EXPECT_GE(gap, 95.0);
    EXPECT_LE(gap, 200.0);
}

// The log cannot take the press's line: the press still has its row, with
// no mark and the error, and its presentation gets no "no response" row.
// The log cannot be opened for two presses (a spreadsheet or a scanner holds
// it), then can: no box comes up in front of the subject, every press is
// scored and has its row, and the log takes the lines in order once it can.
TEST_F(TrialsUnderX, LogLinesThatWaitedForTheLogGoInInOrder)
{
    start(3);
    present();
    std::filesystem::create_directory("selkar.txt");
    mouse.click_like_a_person(choice(2));
    wait_for_rows(1);
    present();
    mouse.click_like_a_person(choice(1));
    wait_for_rows(2);
    std::filesystem::remove("selkar.txt");
    present();
    mouse.click_like_a_person(choice(4));

    const auto rows = wait_for_rows(3);
    ASSERT_EQ(rows.size(), 3u);
    std::string lines = "Sub_ID: 000\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("event"), "response");
        EXPECT_FALSE(rows[i].at("correct").empty());
        EXPECT_FALSE(rows[i].at("rt_ms").empty());
        EXPECT_EQ(rows[i].at("reason").find("selkar.txt: cannot be opened") == 0, i < 2) << rows[i].at("reason");
        lines += rows[i].at("item") + "," + rows[i].at("choice") + "," + rows[i].at("correct") + "\n";
    }
    std::string log = ScratchDir::read("selkar.txt");
    std::erase(log, '\r');
    EXPECT_EQ(log, lines);
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << "no box before the end";
    EXPECT_EQ(boxes[0].title, QStringLiteral("The end"));
}

bool has_chinese(const QString& text)
{
    static const QRegularExpression chinese(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{3400}-\\x{4dbf}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return text.contains(chinese);
}

// Every text of the window and its menus that is not English.
std::vector<std::string> chinese_texts(const QWidget& window)
{
    QStringList texts{window.windowTitle()};
    for (const auto* label : window.findChildren<QLabel*>())
        texts << label->text();
    for (const auto* button : window.findChildren<QPushButton*>())
        texts << button->text();
    for (const auto* menu : window.findChildren<QMenu*>())
        texts << menu->title();
    for (const auto* action : window.findChildren<QAction*>())
        texts << action->text();
    for (const auto* cover : window.findChildren<ui::ChoiceCover*>())
        texts << cover->text();
    std::vector<std::string> chinese;
    for (const QString& text : texts)
        if (has_chinese(text))
            chinese.push_back(text.toStdString());
    return chinese;
}

bool alike(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

// Full screen on an X server without a window manager, as a lab's kiosk
// may run: the window covers the whole screen, the task's colour to its
// edges, with no strip of the bare screen beside it.
TEST_F(TrialsUnderX, FullScreenCoversTheWholeScreenWithoutAWindowManager)
{
    TaskFiles::write_task(1, {1});
    TaskFiles::write_sound(TaskFiles::sound_name(1), 22050);
    session = std::make_unique<ui::Session>();
    session->lab.fullscreen = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    window = std::make_unique<ui::TaskWindow>(screen->size(), *session, dialogs);
    window->show_task();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect whole = screen->geometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == whole; }, 5000))
        << "the window lies at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << ", "
        << window->frameGeometry().width() << " x " << window->frameGeometry().height();
    const QColor task_colour(0xf7, 0xd6, 0xc3);
    const std::array<QPoint, 4> corners{QPoint(1, 1), QPoint(whole.width() - 2, 1), QPoint(1, whole.height() - 2),
                                        QPoint(whole.width() - 2, whole.height() - 2)};
    for (const QPoint& at : corners) {
        QColor seen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                seen = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
                return alike(seen, task_colour);
            },
            5000))
            << "the screen at " << at.x() << "," << at.y() << " shows " << seen.name().toStdString();
    }
}

// A lab's study from start to end, as its subject meets it: the task
// folder's tovrin.ini turns on strict presses, pictures that keep their
// shape, the keys, English, an instruction text and practice with its
// feedback; the session starts as the program starts it (the settings read,
// the English texts installed, the subject from the command line) and is
// pressed through with the X server's own key and button events.
TEST_F(TrialsUnderX, ALabsStudyWithEverySettingFromInstructionsToTheEnd)
{
    // Items 1 and 2 are for practice, 3 to 5 the main items, with a
    // portrait photo as their third picture; every answer is 2.
    TaskFiles::write_task(5, {2});
    const QImage sideways = portrait_photo().transformed(QTransform().rotate(270));
    ScratchDir::write("pic/photo.jpg", with_exif_orientation(jpeg_file(sideways, JpegLayout::baseline), 6));
    std::string csv = "itemno,wavfile,choice1,choice2,choice3,choice4,ans,practice\n";
    for (int item = 1; item <= 5; ++item) {
        csv += std::to_string(item) + "," + TaskFiles::sound_name(item);
        for (int k = 1; k <= 4; ++k)
            csv += "," + (k == 3 && item >= 3 ? std::string("photo.jpg") : TaskFiles::picture_name(item, k));
        csv += item <= 2 ? ",2,1\n" : ",2,0\n";
    }
    ScratchDir::write("tovrin.csv", csv);
    ScratchDir::write("instructions.txt", "Listen to each word, then pick its picture.\r\nPress Next to begin.\r\n");
    ScratchDir::write("tovrin.ini", "; the tone study\r\n"
                                    "strict_presses = on\r\n"
                                    "picture_shape = keep\r\n"
                                    "keyboard = on\r\n"
                                    "choice_keys = D,F,J,K\r\n"
                                    "next_key = Space\r\n"
                                    "language = en\r\n"
                                    "instructions = instructions.txt\r\n"
                                    "practice = on\r\n"
                                    "practice_feedback = on\r\n"
                                    "feedback_ms = 800\r\n");

    session = std::make_unique<ui::Session>();
    ui::TaskStart task_start;
    task_start.subject = "S07";
    ASSERT_TRUE(ui::prepare_session(*session, task_start, dialogs));
    const ui::InterfaceLanguage language(session->lab.language);
    ASSERT_TRUE(language.english());
    window = std::make_unique<ui::TaskWindow>(QGuiApplication::primaryScreen()->size(), *session, dialogs);
    ui::begin_session(*session, task_start);
    window->wait_for_sound_output();
    window->show_task();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Keys go to the window that has the input focus, as the subject's would.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    idle_with_the_mouse_moving(button("next_button"));
    FakeKeyboard keys;

    const auto cover = [&](const char* name) { return window->findChild<ui::ChoiceCover*>(name); };
    const auto showing = [&](const char* name) { return cover(name) != nullptr && cover(name)->isVisible(); };
    const auto wait_for_new_pictures = [&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto shown = window->presentation_times().pictures_shown;
                return shown.has_value() && shown != pictures_before;
            },
            20000))
            << "the pictures did not come up";
        idle_with_the_mouse_moving(choice(1));
    };
    // The mark of a practice response is up, then gone by itself.
    const auto feedback_comes_and_goes = [&](const char* mark) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return showing("practice_feedback"); }, 5000)) << mark;
        if (cover("practice_feedback") != nullptr) {
            EXPECT_EQ(cover("practice_feedback")->text().toStdString(), mark);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !showing("practice_feedback"); }, 5000)) << mark;
    };

    // The instructions, in English, before anything is presented.
    ASSERT_TRUE(showing("instructions_screen"));
    EXPECT_EQ(cover("instructions_screen")->text().toStdString(),
              "Listen to each word, then pick its picture.\nPress Next to begin.");
    EXPECT_EQ(window->windowTitle().toStdString(), "Identification task");
    EXPECT_EQ(button("next_button")->text().toStdString(), "Next");
    EXPECT_EQ(chinese_texts(*window), std::vector<std::string>{});

    // Practice 1: Next clicked, the answer typed.
    present();
    EXPECT_FALSE(showing("instructions_screen"));
    keys.type_like_a_person(XK_f);
    wait_for_rows(1);
    feedback_comes_and_goes("Correct");

    // Practice 2: a picture pressed during the pause, then a wrong answer
    // clicked; then the word that the main items follow.
    pictures_before = window->presentation_times().pictures_shown;
    mouse.click_like_a_person(button("next_button"));
    mouse.click_like_a_person(choice(1));
    wait_for_rows(2);
    wait_for_new_pictures();
    mouse.click_like_a_person(choice(1));
    wait_for_rows(3);
    feedback_comes_and_goes("Wrong");
    EXPECT_TRUE(QTest::qWaitFor([&] { return showing("practice_over"); }, 5000));
    EXPECT_EQ(chinese_texts(*window), std::vector<std::string>{});

    // Main item A: Next by its key, the photo letterboxed on the screen,
    // the answer typed, then a press on the placeholders.
    pictures_before = window->presentation_times().pictures_shown;
    keys.type_like_a_person(XK_space);
    wait_for_new_pictures();
    EXPECT_FALSE(showing("practice_over"));
    {
        // What the screen shows in the third button's picture area: the
        // photo upright in its own shape, centred, the button's colour on
        // either side.
        const QPushButton* photo_button = choice(3);
        const int border = WindowLayout::choice_border;
        const QRect area(photo_button->mapToGlobal(QPoint(border, border)), photo_button->iconSize());
        const QColor around = photo_button->palette().color(QPalette::Button);
        QImage seen;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                seen = QGuiApplication::primaryScreen()
                           ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                           .toImage();
                return !seen.isNull() && !alike(seen.pixelColor(seen.width() / 2, seen.height() / 2), around);
            },
            5000))
            << "the photo did not reach the screen";
        const int row = seen.height() / 2;
        int first = -1;
        int last = -1;
        for (int x = 0; x < seen.width(); ++x)
            if (!alike(seen.pixelColor(x, row), around)) {
                first = first < 0 ? x : first;
                last = x;
            }
        EXPECT_GT(first, 0) << "the button's colour left of the photo";
        EXPECT_LT(last, seen.width() - 1) << "the button's colour right of the photo";
        EXPECT_NEAR(last - first + 1, seen.height() * 2 / 3, 3) << "the photo's shape, 2:3";
        EXPECT_NEAR((first + last) / 2.0, (seen.width() - 1) / 2.0, 2.0) << "centred";
        const QColor top = seen.pixelColor(seen.width() / 2, 3);
        const QColor bottom = seen.pixelColor(seen.width() / 2, seen.height() - 4);
        EXPECT_GT(top.blue(), top.green() + 20) << "sky on top: upright";
        EXPECT_GT(bottom.green(), bottom.blue() + 20) << "grass below";
    }
    keys.type_like_a_person(XK_f);
    wait_for_rows(4);
    EXPECT_FALSE(showing("practice_feedback")) << "no mark for a main item";
    mouse.click_like_a_person(choice(4));
    wait_for_rows(5);

    // Main items B and C: a wrong answer clicked, a right one typed.
    present();
    mouse.click_like_a_person(choice(1));
    wait_for_rows(6);
    present();
    keys.type_like_a_person(XK_f);

    const auto rows = wait_for_rows(7);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes().empty(); }, 10000)) << "no end box";
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title.toStdString(), "The end");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "The identification task is finished. Correct answers: 2. Please check the log file!")
        << "the main items' score alone";
    EXPECT_EQ(chinese_texts(*window), std::vector<std::string>{});

    ASSERT_EQ(rows.size(), 7u);
    struct Expected {
        const char* event;
        int presentation;
        const char* practice;
        const char* choice;
        const char* correct;
    };
    const Expected expected[] = {
        {"response", 1, "1", "2", "Y"},          {"early press", 2, "1", "1", ""},
        {"response", 2, "1", "1", "N"},          {"response", 3, "0", "2", "Y"},
        {"placeholder press", 3, "0", "4", ""},  {"response", 4, "0", "1", "N"},
        {"response", 5, "0", "2", "Y"},
    };
    const std::string in_force = "strict_presses=on;picture_shape=keep;keyboard=on;choice_keys=D,F,J,K;"
                                 "next_key=Space;language=en;instructions=instructions.txt;practice=on;"
                                 "practice_feedback=on;feedback_ms=800";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].at("event"), expected[i].event);
        EXPECT_EQ(rows[i].at("presentation"), std::to_string(expected[i].presentation));
        EXPECT_EQ(rows[i].at("practice"), expected[i].practice);
        EXPECT_EQ(rows[i].at("choice"), expected[i].choice);
        EXPECT_EQ(rows[i].at("correct"), expected[i].correct);
        EXPECT_EQ(rows[i].at("subject"), "S07");
        EXPECT_EQ(rows[i].at("settings"), in_force);
        const int item = std::stoi(rows[i].at("item"));
        EXPECT_EQ(item <= 2, expected[i].presentation <= 2) << "practice first, then the main items";
    }
    EXPECT_EQ(rows[1].at("item"), rows[2].at("item"));
    EXPECT_NE(rows[0].at("item"), rows[2].at("item"));
    EXPECT_FALSE(rows[3].at("rt_ms").empty()) << "a typed answer is timed";

    // The log has the main responses only.
    std::string log = ScratchDir::read("selkar.txt");
    std::erase(log, '\r');
    EXPECT_EQ(log, "Sub_ID: S07\n" + rows[3].at("item") + ",2,Y\n" + rows[5].at("item") + ",1,N\n" +
                       rows[6].at("item") + ",2,Y\n");
}

// What the subject does around one presentation, as people use the program.
enum class Sequence { picture, picture_then_placeholder, press_in_pause, press_in_sound, menu_between };

const char* name_of(Sequence sequence)
{
    switch (sequence) {
    case Sequence::picture: return "Next, a picture";
    case Sequence::picture_then_placeholder: return "Next, a picture, a placeholder";
    case Sequence::press_in_pause: return "Next, a press during the pause";
    case Sequence::press_in_sound: return "Next, a press during the sound";
    case Sequence::menu_between: return "a menu, then Next, a picture";
    }
    return "";
}

// Clicks Next, and a picture where the sequence says, on a thread of their
// own (as a subject's hand is), so that the window's thread is free to take
// them at once; returns when the server took Next's release, bracketed.
struct Click {
    Steady::time_point before;
    Steady::time_point after;
    Steady::time_point mid() const { return before + (after - before) / 2; }
};

// A person's click of Next: pressed, and released some 60 ms later, the
// release bracketed by the clock.
Click click_next(FakeMouse& hand, const QWidget* next)
{
    Click click;
    hand.move_to(next);
    hand.press();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    click.before = Steady::now();
    hand.release();
    click.after = Steady::now();
    return click;
}

// Whether the window has taken the subject's click of Next, its press time
// moved on from `before`, and ended the presentation it began. Its events
// reach the window a moment after the hand has let go: until then the
// window is still settled from the presentation before, whose times a test
// would read for this one.
bool click_taken_and_presented(const ui::TaskWindow& window, Steady::time_point before,
                               const std::atomic<bool>& done)
{
    return done.load() && window.presentation_times().press != before && window.settled();
}

// Ten presentations after the sequences a session takes, each sound held to
// click + 1 s and to its own row by the recording.
void TrialsUnderX::every_sound_starts_a_second_after_its_click(const Recording& recording,
                                                               const media::SoundDevice& device)
{
    constexpr int items = 10;
    start(items, device);
    // Short tones at full level from their first sample, so that the onset
    // in the recording is exact.
    for (int item = 1; item <= items; ++item)
        TaskFiles::write_sound(TaskFiles::sound_name(item), recording.rate * 3 / 10, recording.rate);

    const std::vector<Sequence> sequences = {
        Sequence::picture, Sequence::picture_then_placeholder, Sequence::press_in_pause,
        Sequence::press_in_sound, Sequence::menu_between, Sequence::picture,
        Sequence::picture_then_placeholder, Sequence::press_in_pause, Sequence::press_in_sound,
        Sequence::menu_between};
    std::vector<Click> clicks;
    std::vector<std::optional<Steady::time_point>> reported;
    std::vector<media::ClockFit> fits;
    for (const Sequence sequence : sequences) {
        SCOPED_TRACE(name_of(sequence));
        if (sequence == Sequence::menu_between) {
            pick("setup_menu", "audio_format_action");
            // It goes once closed.
            QPointer<ui::AudioFormatDialog> dialog = window->findChild<ui::AudioFormatDialog*>();
            ASSERT_FALSE(dialog.isNull());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
            mouse.click_like_a_person(dialog->findChild<QPushButton*>());
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 5000));
        }
        const QWidget* next = button("next_button");
        const QWidget* picture = choice(2);
        Click click;
        std::atomic<bool> done{false};
        const auto press_before = window->presentation_times().press;
        std::thread subject([&] {
            FakeMouse hand;
            click = click_next(hand, next);
            if (sequence == Sequence::press_in_pause || sequence == Sequence::press_in_sound) {
                std::this_thread::sleep_until(click.after + std::chrono::milliseconds(
                                                                sequence == Sequence::press_in_pause ? 400 : 1150));
                hand.move_to(picture);
                hand.press();
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                hand.release();
            }
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return click_taken_and_presented(*window, press_before, done); }, 20000));
        subject.join();
        clicks.push_back(click);
        // What the program took for the sound's first sample at the device:
        // what its row's onset_ms says, on the steady clock.
        const auto& times = window->presentation_times();
        reported.push_back(times.sound ? std::optional(times.sound->first_sample) : std::nullopt);
        fits.push_back(window->clock_fit());
        idle_with_the_mouse_moving(choice(2));
        if (sequence == Sequence::picture || sequence == Sequence::picture_then_placeholder ||
            sequence == Sequence::menu_between)
            mouse.click_like_a_person(choice(2));
        if (sequence == Sequence::picture_then_placeholder) {
            QTest::qWait(300);
            mouse.click_like_a_person(choice(3));
        }
        QTest::qWait(300);
    }
    // A second after the last sound, so that the recording's own timing
    // can be checked around it.
    recording.wait_until(Steady::now() + std::chrono::milliseconds(1200));

    // The program's own onset of each presentation, from its rows. Some
    // presentations have two rows, so a count of rows can be reached before
    // the last presentation's row is in: wait for that row itself.
    const std::string last = std::to_string(sequences.size());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto written = trial_rows();
            return std::any_of(written.begin(), written.end(),
                               [&](const TrialRecord& row) { return row.at("presentation") == last; });
        },
        20000))
        << "no row of presentation " << last;
    const auto rows = trial_rows();
    std::map<int, double> onset_ms;
    std::map<int, double> doubt_ms;
    for (const auto& row : rows) {
        if (!row.at("onset_ms").empty())
            onset_ms[std::stoi(row.at("presentation"))] = std::stod(row.at("onset_ms"));
        if (!row.at("onset_doubt_ms").empty())
            doubt_ms[std::stoi(row.at("presentation"))] = std::stod(row.at("onset_doubt_ms"));
    }

    double worst = 0;
    double worst_own = 0;
    double worst_late_claim = 0;
    double worst_early_claim = 0;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        SCOPED_TRACE(std::string(name_of(sequences[i])) + ", presentation " + std::to_string(i + 1));
        const auto loud = recording.first_loud(clicks[i].after + std::chrono::milliseconds(500),
                                               clicks[i].after + std::chrono::milliseconds(2500));
        ASSERT_TRUE(loud.has_value()) << "no sound within 2.5 s of the click";
        const auto heard = loud->at;
        if (!loud->known) {
            std::cout << name_of(sequences[i]) << ": the recording's clock failed around it; not held to it\n";
            continue;
        }
        const double off = ms(heard - clicks[i].mid()) - 1000.0;
        const int presentation = static_cast<int>(i) + 1;
        ASSERT_TRUE(onset_ms.count(presentation));
        const double own_off = onset_ms[presentation] - ms(heard - clicks[i].mid());
        const double doubt = doubt_ms.count(presentation) ? doubt_ms[presentation] : 0.0;
        ASSERT_TRUE(reported[i].has_value());
        // The row's claim against the recording, free of the click's own
        // bracket: where the row puts nothing in doubt, its sound must have
        // been heard where the program said, to the recording's precision.
        const double claim_off = ms(heard - *reported[i]);
        std::cout << name_of(sequences[i]) << ": heard " << off << " ms off click + 1 s (click taken within "
                  << ms(clicks[i].after - clicks[i].before) << " ms); its onset_ms " << onset_ms[presentation]
                  << " is " << own_off << " ms off the recording, its first sample heard " << claim_off
                  << " ms after the program's report; onset_doubt_ms " << doubt << "; the recording's doubt "
                  << loud->doubt_ms << " ms; the program's clock fit " << fits[i].residual * 1000
                  << " ms off its " << fits[i].readings << " readings of " << fits[i].blocks
                  << " quarter seconds\n";
        // Beyond what the row itself says its times may be off by, and what
        // the recording's own times may be late by there.
        const double late_claim = claim_off - doubt - loud->doubt_ms;
        worst_late_claim = std::max(worst_late_claim, late_claim);
        if (doubt == 0)
            worst_early_claim = std::max(worst_early_claim, -claim_off);
        // A sound whose row puts its times in doubt by as much as they are
        // off was told, not passed off as on time.
        if (doubt > 0 && doubt + 25.0 >= std::abs(own_off))
            continue;
        worst = std::max(worst, std::abs(off));
        worst_own = std::max(worst_own, std::abs(own_off));
    }
    std::cout << "worst: " << worst << " ms off click + 1 s; onset_ms worst " << worst_own
              << " ms off the recording; a row at worst heard " << worst_late_claim
              << " ms later than it says, beyond its onset_doubt_ms and the recording's own doubt; a row "
                 "without doubt at worst heard "
              << worst_early_claim << " ms earlier than it says\n";
    // No row passes off as on time a sound heard late: not beyond its
    // onset_doubt_ms and what the recording's own times may be off by.
    EXPECT_LE(worst_late_claim, recording.late_bound_ms);
    EXPECT_LE(worst_early_claim, recording.early_bound_ms);
    // Each is printed above. The bound catches a sound started late (by 85
    // to 920 ms in these sequences once); the aim is a millisecond, which
    // most of them meet, but the delay that the sound server reports through
    // ALSA's PulseAudio device steps by up to about ten milliseconds at its
    // corrections, which no tighter bound survives.
    EXPECT_LE(worst, 25.0);
    EXPECT_LE(worst_own, 25.0);
}

// Through the sound server, recorded from its null sink's monitor, whose
// times hold to a few hundredths of a millisecond here (its arrivals about
// the line through the second around). No row says on time a sound heard
// more than 2 ms later, beyond its doubt. Measured without doubt: at most
// 0.33 ms quiet, 1.9 ms with a build and two busy loops beside it, where
// the server's delay readings scattered (up to 7.6 ms off where they
// scattered by more than 0.2 ms, which puts the row in doubt by eight times
// as much). A row placed on a clock line that rests on less than its six
// seconds (the first seconds of the stream, or after a step) rests on the
// server's young delay estimate, which nothing in its readings shows: one
// was heard 2.25 ms late with two busy loops and a build beside it, its
// readings scattered by 0.11 ms, and such rows are now in doubt. A sound
// heard early by a few milliseconds without doubt has been seen in the
// first seconds of a session with two busy loops beside it (3.5 to 4.6 ms,
// the same young estimate); the bound that every timing test keeps holds
// for it.
TEST_F(TrialsUnderX, EverySoundStartsASecondAfterItsClickWhateverCameBefore)
{
    realtime::MonitorRecorder recorder(realtime::PrivatePulse::monitor(), 22050, dir.path() / "parec.log");
    recorder.wait_for_flow(std::chrono::milliseconds(500), std::chrono::seconds(20));
    const Recording recording{
        [&](Steady::time_point when) { recorder.wait_until(when, std::chrono::seconds(5)); },
        [&](Steady::time_point from, Steady::time_point to) -> std::optional<Heard> {
            const auto span = recorder.between(from, to);
            const auto loud = std::find_if(span.samples.begin(), span.samples.end(),
                                           [](std::int16_t sample) { return std::abs(sample) > 2000; });
            if (loud == span.samples.end())
                return std::nullopt;
            const auto index = span.first + (loud - span.samples.begin());
            const auto mapping = recorder.check_mapping(index);
            return Heard{recorder.time_of(index), std::max(0.0, ms(mapping.above_line)) + 3 * ms(mapping.residual)};
        },
        2.0, 25.0};
    every_sound_starts_a_second_after_its_click(recording, {});
}

#ifdef TOVRIN_JACK_RIG
realtime::PrivateJack* the_jack = nullptr;

// The same session on JACK's dummy driver, whose clock does not lie,
// recorded to the sample by its own cycle times: what is left is the
// program's own part, which holds to a tenth of a millisecond in the
// benchmark. A row may be off by half a millisecond either way; where JACK
// reported a late cycle of its own around a sound, the recording's times
// are not known and that row is not held to them.
TEST_F(TrialsUnderX, EverySoundStartsASecondAfterItsClickOnAClockThatDoesNotLie)
{
    ASSERT_NE(the_jack, nullptr);
    realtime::JackRecorder recorder(the_jack->server_name(), 120);
    const Recording recording{
        [&](Steady::time_point when) { recorder.wait_until(when, std::chrono::seconds(10)); },
        [&](Steady::time_point from, Steady::time_point to) -> std::optional<Heard> {
            const auto sample = recorder.first_loud(from, to, 2000.0F / 32768);
            if (!sample)
                return std::nullopt;
            const bool late_cycle = recorder.xrun_between(sample->leaves - std::chrono::seconds(2), sample->leaves);
            return Heard{sample->leaves, 0.0, !late_cycle};
        },
        0.5, 0.5, the_jack->rate()};
    every_sound_starts_a_second_after_its_click(recording, realtime::PrivateJack::device);
    if (recorder.xruns() > 0)
        std::cout << "JACK reported " << recorder.xruns() << " late cycles during the session\n";
}
#endif

// The sounds of a real item list in one session: recorded at different
// rates, mono and stereo, 16-bit, float and FLAC, each a tone of its own
// pitch at a steady level from its first sample to its last, so that its
// start, its length, its pitch and any gap can be read from the recording.
struct MixedSound {
    int rate;
    int channels;
    enum Kind { int16_wav, float_wav, flac } kind;
    double hertz;
};
constexpr MixedSound mixed_sounds[] = {
    {16000, 1, MixedSound::int16_wav, 500}, {44100, 2, MixedSound::int16_wav, 700},
    {48000, 2, MixedSound::float_wav, 900}, {22050, 1, MixedSound::flac, 1100},
    {32000, 1, MixedSound::float_wav, 1300},
};
constexpr double mixed_level = 8000;
constexpr double mixed_ms = 300.0;

void write_mixed_sound(const std::string& name, const MixedSound& sound)
{
    const auto frames = static_cast<std::size_t>(sound.rate * mixed_ms / 1000);
    std::vector<float> floats;
    std::vector<std::int16_t> shorts;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // A cosine: at full level from its first sample.
        const double value = mixed_level * std::cos(2 * M_PI * sound.hertz * static_cast<double>(frame) / sound.rate);
        for (int channel = 0; channel < sound.channels; ++channel) {
            floats.push_back(static_cast<float>(value / 32768));
            shorts.push_back(static_cast<std::int16_t>(std::lround(value)));
        }
    }
    const std::string path = "picwav/" + name;
    if (sound.kind == MixedSound::float_wav)
        write_wav(path, sound.rate, sound.channels, floats);
    else if (sound.kind == MixedSound::flac)
        write_flac(path, sound.rate, sound.channels, shorts);
    else
        write_wav(path, sound.rate, sound.channels, shorts);
}

// Two processes that keep both cores busy while they live, as a lab's PC is
// with a virus scan and an update beside the task.
class BusyLoops {
public:
    BusyLoops()
    {
        for (pid_t& pid : pids_) {
            pid = fork();
            if (pid == 0) {
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : pids_)
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::array<pid_t, 2> pids_{};
};

// One sound in the recording: where its tone is loud, and its pitch.
struct HeardTone {
    std::int64_t start = 0;    // first sample above half the tone's level
    std::int64_t length = 0;   // to its last such sample
    double hertz = 0;          // from its zero crossings
};

// The tones in `span`: runs of samples whose level (the loudest within half
// a period of the lowest tone) is above half the tones' level; a gap would
// split one in two.
std::vector<HeardTone> tones_in(const realtime::MonitorRecorder::Span& span, int rate)
{
    const auto& s = span.samples;
    const auto loud = [](std::int16_t sample) { return std::abs(sample) > mixed_level / 2; };
    const auto half_period = static_cast<std::ptrdiff_t>(rate / 500 / 2 + 2);
    std::vector<HeardTone> tones;
    std::ptrdiff_t at = 0;
    const auto size = static_cast<std::ptrdiff_t>(s.size());
    while (at < size) {
        while (at < size && !loud(s[static_cast<std::size_t>(at)]))
            ++at;
        if (at == size)
            break;
        const std::ptrdiff_t first = at;
        std::ptrdiff_t last = at;
        // The run goes on while a loud sample follows within half a period.
        for (std::ptrdiff_t next = at + 1; next < size && next - last <= half_period; ++next)
            if (loud(s[static_cast<std::size_t>(next)]))
                last = next;
        int crossings = 0;
        for (std::ptrdiff_t i = first + 1; i <= last; ++i)
            if ((s[static_cast<std::size_t>(i - 1)] < 0) != (s[static_cast<std::size_t>(i)] < 0))
                ++crossings;
        HeardTone tone;
        tone.start = span.first + first;
        tone.length = last - first + 1;
        tone.hertz = crossings / 2.0 / (static_cast<double>(tone.length) / rate);
        tones.push_back(tone);
        at = last + 1;
    }
    return tones;
}

// A session whose sounds change rate, channels and file format from item to
// item, in int16 and then, set from the audio-format dialog, in float32, on
// the one stream the session opens at the sink's rate: every sound is heard
// whole at its own pitch, none fails or starts late, none is in doubt once
// its stream has played for six seconds, and each starts a second after its
// click. `low_latency` false leaves the sound server at its default
// latency, as on a lab's PC where the program is its only client (a
// recorder that asks for small fragments keeps the server awake); the
// recording then times its samples only to the server's period, and each
// sound's start is held to the clicks by the sink's own count of samples.
void mixed_format_session(TrialsUnderX& test, bool low_latency)
{
    constexpr int rate = 22050;   // the private sink's and the recording's
    realtime::MonitorRecorder recorder(realtime::PrivatePulse::monitor(), rate,
                                       test.dir.path() / "parec-mixed.log", low_latency);
    recorder.wait_for_flow(std::chrono::milliseconds(500), std::chrono::seconds(20));
    constexpr int items = 6 * static_cast<int>(std::size(mixed_sounds));
    constexpr int switch_at = items / 2 + 1;
    TaskFiles::write_task(items, {1});
    std::map<std::string, MixedSound> sound_files;
    for (int item = 1; item <= items; ++item) {
        const MixedSound& sound = mixed_sounds[static_cast<std::size_t>(item - 1) % std::size(mixed_sounds)];
        write_mixed_sound(TaskFiles::sound_name(item), sound);
        sound_files.emplace(TaskFiles::sound_name(item), sound);
    }
    // TOVRIN_E2E_QUIET=1 leaves them out, for the quiet machine's figures.
    std::optional<BusyLoops> busy;
    if (std::getenv("TOVRIN_E2E_QUIET") == nullptr)
        busy.emplace();
    // The stream opens as the window is made, and again when the dialog
    // changes the sample format: each is young for its first six seconds.
    std::vector<Steady::time_point> streams_opened{Steady::now()};
    test.session = std::make_unique<ui::Session>();
    test.window = std::make_unique<ui::TaskWindow>(ui::primary_task_screen(), *test.session, test.dialogs);
    test.window->wait_for_sound_output();  // as the program does before it shows the window
    test.window->show_task();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(test.window.get()));
    expect_whole_on_the_work_area(*test.window);
    test.idle_with_the_mouse_moving(test.button("next_button"));

    std::vector<Click> clicks;
    for (int presentation = 1; presentation <= items; ++presentation) {
        if (presentation == switch_at) {
            test.pick("setup_menu", "audio_format_action");
            QPointer<ui::AudioFormatDialog> dialog = test.window->findChild<ui::AudioFormatDialog*>();
            ASSERT_FALSE(dialog.isNull());
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
            dialog->entry2()->setText(QStringLiteral("float32"));
            streams_opened.push_back(Steady::now());
            test.mouse.click_like_a_person(dialog->findChild<QPushButton*>());
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 5000));
            ASSERT_EQ(test.session->settings.dtypeq, "float32");
            // The operator hands the task back to the subject.
            for (int i = 0; i < 4; ++i)
                test.idle_with_the_mouse_moving(test.button("next_button"));
        }
        const QWidget* next = test.button("next_button");
        Click click;
        std::atomic<bool> done{false};
        const auto press_before = test.window->presentation_times().press;
        std::thread subject([&] {
            FakeMouse hand;
            click = click_next(hand, next);
            done = true;
        });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return click_taken_and_presented(*test.window, press_before, done); }, 20000));
        subject.join();
        clicks.push_back(click);
        test.idle_with_the_mouse_moving(test.choice(2));
        test.mouse.click_like_a_person(test.choice(2));
        QTest::qWait(200);
    }
    recorder.wait_until(Steady::now() + std::chrono::milliseconds(300), std::chrono::seconds(5));

    const auto rows = test.wait_for_rows(static_cast<std::size_t>(items));
    std::map<int, const TrialRecord*> shown;
    for (const auto& row : rows) {
        EXPECT_NE(row.at("event"), "failed") << row.at("sound") << ": " << row.at("reason");
        if (row.at("event") == "response")
            shown[std::stoi(row.at("presentation"))] = &row;
    }
    const auto span = recorder.between(clicks.front().after, clicks.back().after + std::chrono::milliseconds(2500));
    const std::vector<HeardTone> heard = tones_in(span, rate);
    const auto run_ms = [](std::int64_t samples) { return 1000.0 * static_cast<double>(samples) / rate; };
    ASSERT_EQ(heard.size(), clicks.size()) << "one sound per presentation, none broken up";

    // Where each sound started by the sink's own count of samples, against
    // its click + 1 s: the same for every sound, but for what the program
    // got wrong. The sink's clock drifts from the steady clock by a
    // fraction of a millisecond over the session.
    std::vector<double> by_sink(clicks.size());
    for (std::size_t i = 0; i < clicks.size(); ++i)
        by_sink[i] = run_ms(heard[i].start - heard[0].start) - ms(clicks[i].mid() - clicks[0].mid());
    std::vector<double> sorted = by_sink;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double common = sorted[sorted.size() / 2];

    double worst = 0;
    double worst_absolute = 0;
    int in_doubt_young = 0;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        const int presentation = static_cast<int>(i) + 1;
        SCOPED_TRACE("presentation " + std::to_string(presentation));
        ASSERT_TRUE(shown.count(presentation)) << "no response row";
        const TrialRecord& row = *shown[presentation];
        ASSERT_TRUE(sound_files.count(row.at("sound"))) << row.at("sound");
        const MixedSound& file = sound_files.at(row.at("sound"));
        const double doubt = row.at("onset_doubt_ms").empty() ? 0.0 : std::stod(row.at("onset_doubt_ms"));
        const auto mapping = recorder.check_mapping(heard[i].start);
        const double recording_doubt = std::max(0.0, ms(mapping.above_line)) + 3 * ms(mapping.residual);
        // With small fragments the recording's arrival times hold to a
        // millisecond; at the server's default only its count of samples
        // does, against the clicks, around what most sounds share.
        const double off = low_latency ? ms(recorder.time_of(heard[i].start) - clicks[i].mid()) - 1000.0
                                       : by_sink[i] - common;
        const double absolute = ms(recorder.time_of(heard[i].start) - clicks[i].mid()) - 1000.0;
        const auto opened = *std::prev(std::upper_bound(streams_opened.begin(), streams_opened.end(), clicks[i].mid()));
        const bool young = clicks[i].mid() - opened < std::chrono::seconds(6);
        std::cout << row.at("sound") << " (" << file.rate << " Hz, " << file.channels << " ch, "
                  << (presentation < switch_at ? "int16" : "float32") << "): heard " << run_ms(heard[i].length)
                  << " ms at " << heard[i].hertz << " Hz, " << off << " ms off click + 1 s ("
                  << absolute << " by the recording's arrival times); onset_ms " << row.at("onset_ms")
                  << ", onset_doubt_ms " << (row.at("onset_doubt_ms").empty() ? "none" : row.at("onset_doubt_ms"))
                  << ", the recording's doubt " << recording_doubt << " ms, stream_rate " << row.at("stream_rate")
                  << ", resampled "
                  << (row.at("resampled").empty() ? "no" : row.at("resampled")) << (young ? " (young stream)" : "")
                  << "\n";
        // The tone's last loud sample is within a third of its period of the end.
        EXPECT_NEAR(run_ms(heard[i].length), mixed_ms, 2.0) << "not heard whole";
        EXPECT_NEAR(heard[i].hertz, file.hertz, file.hertz * 0.01) << "not at its own pitch";
        EXPECT_EQ(row.at("stream_rate"), std::to_string(rate));
        EXPECT_EQ(row.at("resampled"), file.rate == rate ? "" : "Y");
        ASSERT_FALSE(row.at("onset_ms").empty());
        EXPECT_NEAR(std::stod(row.at("onset_ms")), 1000.0, 2.0) << "the program's own figure";
        if (young)
            in_doubt_young += row.at("onset_doubt_ms").empty() ? 0 : 1;
        else
            EXPECT_EQ(row.at("onset_doubt_ms"), "") << "in doubt on a stream that has played for six seconds";
        // Beyond what its row says it may be off by, and the recording's own doubt there.
        worst = std::max(worst, std::abs(off) - doubt - (low_latency ? recording_doubt : 0.0));
        worst_absolute = std::max(worst_absolute, std::abs(absolute));
    }
    std::cout << "worst: " << worst << " ms off click + 1 s beyond the doubts, " << worst_absolute
              << " ms by the recording's arrival times; " << in_doubt_young
              << " rows in doubt on a stream younger than six seconds\n";
    // A start late by a buffer or a reopen is tens of milliseconds and more.
    EXPECT_LE(worst, 2.0);
    // The recording's arrival times: to 2 ms with small fragments, to the
    // server's period at its default.
    EXPECT_LE(worst_absolute, low_latency ? 3.0 : 30.0);
}

TEST_F(TrialsUnderX, SoundsOfMixedFormatsPlayWholeOnTimeWithAWakefulServer)
{
    mixed_format_session(*this, true);
}

TEST_F(TrialsUnderX, SoundsOfMixedFormatsPlayWholeOnTimeWithTheServerAtItsDefaultLatency)
{
    mixed_format_session(*this, false);
}

}  // namespace
}  // namespace tovrin::testing

int main(int argc, char** argv)
{
    // Before PortAudio starts: the sound goes to a null sink that keeps time.
    const auto folder = tovrin::testing::fresh_directory("tovrin-trials-pulse-");
    int result = 1;
    {
        tovrin::realtime::PrivatePulse pulse(folder, 22050, 1);
#ifdef TOVRIN_JACK_RIG
        // Also before PortAudio starts, which is when it looks for JACK.
        tovrin::realtime::PrivateJack jack(folder / "jack");
        tovrin::testing::the_jack = &jack;
#endif
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
