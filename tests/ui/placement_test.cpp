// Where the task window goes: the working area that a screen's work area
// leaves beside the window's frame and menu bar, and the window centred on
// the work area, never outside it.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "layout/window_layout.hpp"
#include "ui/placement.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

struct Fit {
    const char* what;
    QSize screen;
    QRect work_area;
    QMargins frame;
    int menu_bar;
    QSize working;
    double pixel_ratio = 1.0;
};

TEST(WorkingArea, LeavesRoomForTheFrameMenuBarAndTaskbar)
{
    const Fit fits[] = {
        // Windows 10 at 100 %: a 40-pixel taskbar, a 31-pixel title bar.
        {"taskbar at the bottom", {1920, 1080}, {0, 0, 1920, 1040}, {1, 31, 1, 1}, 20, {1910, 988}},
        {"taskbar on the left", {1920, 1080}, {62, 0, 1858, 1080}, {1, 31, 1, 1}, 20, {1856, 1028}},
        // An X server without a window manager: only the menu bar.
        {"no frame", {1280, 1024}, {0, 0, 1280, 1024}, {}, 21, {1270, 1003}},
        // Where the screen less 10 fits, it stays.
        {"room to spare", {800, 600}, {0, 0, 800, 600}, {2, 2, 2, 2}, 0, {790, 590}},
        // Wine at 120 DPI: 842 + 22 rounded apart came to 1053 + 28 device
        // pixels, one more than the screen's 1080.
        {"125 %", {1536, 864}, {0, 0, 1536, 864}, {0, 22, 0, 0}, 22, {1526, 819}, 1.25},
    };
    for (const Fit& fit : fits) {
        SCOPED_TRACE(fit.what);
        const QSize working = working_area(fit.screen, fit.work_area.size(), fit.frame, fit.menu_bar, fit.pixel_ratio);
        EXPECT_EQ(working, fit.working);
        // The window it makes, frame and all, fits the work area.
        const QSize outer = working.grownBy(fit.frame) + QSize(0, fit.menu_bar);
        EXPECT_TRUE(fit.work_area.contains(QRect(window_place(fit.work_area, outer), outer)));
    }
}

TEST(WorkingArea, AWindowLargerThanTheWorkAreaKeepsItsCornerInside)
{
    EXPECT_EQ(window_place({0, 40, 1024, 728}, {1000, 700}), QPoint(12, 54));
    EXPECT_EQ(window_place({1920, 0, 1280, 1024}, {1400, 1100}), QPoint(1920, 0));
}

// As the program starts it: on the primary screen, the whole window inside
// its work area, Next included.
TEST_F(WindowTest, TheTaskWindowLiesWholeOnThePrimaryScreensWorkArea)
{
    TaskFiles::write_task(1);
    const ui::TaskScreen screen = ui::primary_task_screen();
    session = std::make_unique<ui::Session>();
    window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
    window->show_task();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(work.contains(window->frameGeometry()));
    const QWidget* next = widget("next_button");
    EXPECT_TRUE(work.contains(QRect(next->mapToGlobal(QPoint(0, 0)), next->size())));
    EXPECT_EQ(QSize(window->swidth(), window->sheight()), screen.working);
}

// Full screen has the whole screen: no frame, menu bar or taskbar to leave room for.
TEST_F(WindowTest, FullScreenKeepsTheScreenLessTen)
{
    TaskFiles::write_task(1);
    ui::TaskScreen screen = ui::plain_screen({800, 600});
    screen.working = {790, 540};
    session = std::make_unique<ui::Session>();
    session->lab.fullscreen = true;
    window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
    EXPECT_EQ(QSize(window->swidth(), window->sheight()), QSize(790, 590));
}

}  // namespace
}  // namespace tovrin::testing
