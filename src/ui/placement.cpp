#include "placement.hpp"

#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>

#include "layout/window_layout.hpp"
#include "setupmenus.hpp"

namespace tovrin::ui {

namespace {

// A task window's frame margins and menu bar height on `screen`: a window of
// the same kind (a fixed-size main window with the same menu bar titles, whose
// fonts set its height) made native but never shown. Windows knows the frame at creation; an X server with a
// window manager only once it is mapped, and there it is taken as none.
struct Surround {
    QMargins frame;
    int menu_bar = 0;
};

Surround measure_surround(QScreen& screen)
{
    QMainWindow probe;
    probe.setAttribute(Qt::WA_DontShowOnScreen);
    for (const QString& title : SetupMenus::titles())
        probe.menuBar()->addMenu(title);
    auto* client = new QWidget(&probe);
    client->setFixedSize(200, 100);
    probe.setCentralWidget(client);
    probe.layout()->setSizeConstraint(QLayout::SetFixedSize);
    probe.winId();
    probe.windowHandle()->setScreen(&screen);
    const QMargins frame = probe.windowHandle()->frameMargins();
    // The window's layout gives its menu bar the height for the window's
    // width, which can be a pixel more than the bar's own size hint.
    const int width = std::min(screen.size().width() - 10,
                               screen.availableGeometry().width() - frame.left() - frame.right());
    QMenuBar* bar = probe.menuBar();
    return {frame, std::max(bar->sizeHint().height(), bar->heightForWidth(width))};
}

std::string rect_text(const QRect& rect)
{
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d at (%d, %d)", rect.width(), rect.height(), rect.x(), rect.y());
    return text;
}

}  // namespace

TaskScreen plain_screen(QSize size)
{
    TaskScreen screen;
    screen.screen = size;
    screen.working = size - QSize(10, 10);
    return screen;
}

TaskScreen primary_task_screen()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    TaskScreen screen = plain_screen(primary->size());
    screen.on = primary;
    screen.pixel_ratio = primary->devicePixelRatio();
    screen.work_area = primary->availableGeometry();
    const Surround surround = measure_surround(*primary);
    screen.frame = surround.frame;
    screen.menu_bar = surround.menu_bar;
    screen.working =
        working_area(screen.screen, screen.work_area.size(), surround.frame, surround.menu_bar, screen.pixel_ratio);
    return screen;
}

void place_on_screen(QWidget& window, const TaskScreen& screen)
{
    if (screen.work_area.isNull())
        return;
    window.winId();
    if (screen.on != nullptr)
        window.windowHandle()->setScreen(screen.on);
    window.adjustSize();
    const QMargins frame = window.windowHandle()->frameMargins();
    const QSize outer = window.size().grownBy(frame);
    // move() places a top-level window by its frame's corner.
    window.move(window_place(screen.work_area, outer));
}

std::string placement_line(const QWidget& window, const TaskScreen& screen)
{
    std::string line = "Task window: " + rect_text(window.frameGeometry()) + ", frame and all, client area " +
                       rect_text(window.geometry());
    if (screen.on != nullptr)
        line += ", on screen " + screen.on->name().toStdString() + " (the primary of " +
                std::to_string(QGuiApplication::screens().size()) + ") of " + rect_text(screen.on->geometry()) +
                ", work area " + rect_text(screen.work_area) + "; measured before: frame " +
                std::to_string(screen.frame.left()) + " " + std::to_string(screen.frame.top()) + " " +
                std::to_string(screen.frame.right()) + " " + std::to_string(screen.frame.bottom()) + ", menu bar " +
                std::to_string(screen.menu_bar);
    // to_chars: the C locale that Qt takes from the environment may write 1,25.
    std::array<char, 32> ratio{};
    const auto end = std::to_chars(ratio.data(), ratio.data() + ratio.size(), screen.pixel_ratio).ptr;
    return line + "; device pixel ratio " + std::string(ratio.data(), end);
}

}  // namespace tovrin::ui
