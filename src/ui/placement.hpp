#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <string>

class QScreen;
class QWidget;

namespace tovrin::ui {

// The screen that the task window is sized for and placed on.
struct TaskScreen {
    QSize screen;              // its size in the window system's pixels (logical ones where it scales)
    QSize working;             // the window's client area: swidth x sheight
    QRect work_area;           // where the window lies whole, frame and all; null: where the system puts it
    double pixel_ratio = 1.0;  // the screen's device pixels per window-system pixel (1.25 at 120 DPI)
    QScreen* on = nullptr;     // the screen itself, where there is one
    QMargins frame;            // the frame and the menu bar's height as measured before the window was made
    int menu_bar = 0;
};

// A screen of `size` with nothing around it: the working area 10 less each
// way, the window placed by the window system.
TaskScreen plain_screen(QSize size);

// The screen the task goes on: the primary one, which Windows calls the main
// display and puts the taskbar's clock on. The window is sized from that
// screen alone, so that it never spans two monitors of different sizes. Its
// frame and menu bar are measured on a window of its kind that is never
// shown, so that the window fits the work area before it is first shown.
TaskScreen primary_task_screen();

// `window`, made but not yet shown, put on its screen's work area: centred,
// its frame inside. Nothing where the screen has no work area.
void place_on_screen(QWidget& window, const TaskScreen& screen);

// Where the window lies, frame and all, on which screen: the console's
// line, for the operator and for the tests that check it.
std::string placement_line(const QWidget& window, const TaskScreen& screen);

}  // namespace tovrin::ui
