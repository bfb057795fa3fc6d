// The trial file's reaction times, checked with real input events: the X
// server's XTest extension makes mouse presses that the window receives as
// any press, stamped with the server's own time. The task window runs in this
// process on the xcb platform, under the Xvfb that trials_under_xvfb.sh
// starts, and plays on a PulseAudio null sink that keeps real time, so that
// a press can be made while the sound plays.
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/trial_rows.hpp"
#include "ui/dialogs.hpp"
#include "ui/session.hpp"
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

private:
    Display* display_;
};

class TrialsUnderX : public ::testing::Test {
protected:
    ScratchDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::Session> session;
    std::unique_ptr<ui::TaskWindow> window;
    FakeMouse mouse;

    void start(int items)
    {
        TaskFiles::write_task(items, {1});
        // One-second sounds, so that presses can fall inside them.
        for (int item = 1; item <= items; ++item)
            TaskFiles::write_sound(TaskFiles::sound_name(item), 22050);
        session = std::make_unique<ui::Session>();
        window = std::make_unique<ui::TaskWindow>(QGuiApplication::primaryScreen()->size(),
                                                  *session, dialogs);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        idle_with_the_mouse_moving(button("next_button"));
    }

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
    // How well the sound was delivered is the machine's to say; it is there.
    EXPECT_GE(std::stod(rows[0].at("onset_ms")), 1000.0);
    EXPECT_FALSE(rows[0].at("sound_ms").empty());
    EXPECT_FALSE(rows[0].at("pictures_ms").empty());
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

}  // namespace
}  // namespace tovrin::testing

int main(int argc, char** argv)
{
    // Before PortAudio starts: the sound goes to a null sink that keeps time.
    const auto folder = tovrin::testing::fresh_directory("tovrin-trials-pulse-");
    int result = 1;
    {
        tovrin::realtime::PrivatePulse pulse(folder, 22050, 1);
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
