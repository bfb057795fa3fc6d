#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <array>
#include <cstddef>

namespace tovrin {

// Where the task window puts its widgets, in the client area's coordinates,
// for a screen of a given size. Widget-free, so that the window and the
// preflight check share one piece of arithmetic: the check tells what will
// overlap, and decodes pictures for the size shown, without opening a window.

// Pic_w = floor(swidth / 2.6), Pic_h = floor(sheight / 2.3).
inline QSize picture_size(int swidth, int sheight)
{
    // Fractional part dropped, as the layout below expects.
    return {static_cast<int>(swidth / 2.6), static_cast<int>(sheight / 2.3)};
}

struct WindowLayout {
    static constexpr int pad_x = 50;          // inner padding left and right
    static constexpr int pad_y = 20;          // inner padding top and bottom
    static constexpr int choice_border = 6;   // ridge around every picture
    static constexpr int next_clearance = 10; // between the Next button and the grid, when it must clear it

    int swidth = 0;             // the working area: the screen less 10 each way
    int sheight = 0;
    QSize picture;              // every picture's size on screen
    QRect counter;              // mycanvas
    QRect next_button;
    QRect frame;                // the 2 x 2 grid of choice buttons
    std::array<QRect, 4> choice_buttons;  // 1 top left .. 4 bottom right, border included
};

namespace layout_detail {

// The 2 x 2 grid of choice buttons for `layout.picture`, its left edge at `left`.
inline void place_grid(WindowLayout& layout, int left)
{
    const QSize button = layout.picture + QSize(2 * WindowLayout::choice_border, 2 * WindowLayout::choice_border);
    layout.frame = QRect(QPoint(left, WindowLayout::pad_y), QSize(2 * button.width(), 2 * button.height()));
    for (std::size_t k = 0; k < 4; ++k) {
        const int column = static_cast<int>(k % 2);
        const int row = static_cast<int>(k / 2);
        layout.choice_buttons[k] = QRect(layout.frame.topLeft() + QPoint(column * button.width(), row * button.height()),
                                         button);
    }
}

}  // namespace layout_detail

// `clear_of_next`: the pictures keep their shape, and a picture must never
// lie under the Next button. Where the centred grid would reach under it,
// the grid moves left, as far as the padded interior's edge, and only if
// that is not enough do its pictures narrow (their height stays). On a
// screen about 1500 pixels wide or more nothing changes.
// `working` is the client area (swidth x sheight).
inline WindowLayout working_area_layout(QSize working, bool clear_of_next = false)
{
    WindowLayout layout;
    constexpr int pad_x = WindowLayout::pad_x;
    constexpr int pad_y = WindowLayout::pad_y;
    layout.swidth = working.width();
    layout.sheight = working.height();
    layout.picture = picture_size(layout.swidth, layout.sheight);
    layout.counter = QRect(pad_x + layout.swidth - 100, pad_y, 30, 20);
    layout.next_button = QRect(pad_x + layout.swidth - 200, pad_y + layout.sheight - 170, 130, 100);

    // Stacked at the top of the padded interior, centred across it.
    const int interior_width = layout.swidth - 2 * pad_x;
    const int grid_width = 2 * (layout.picture.width() + 2 * WindowLayout::choice_border);
    layout_detail::place_grid(layout, pad_x + (interior_width - grid_width) / 2);
    if (!clear_of_next)
        return layout;

    constexpr int clearance = WindowLayout::next_clearance;
    if (!layout.frame.adjusted(0, 0, clearance, clearance).intersects(layout.next_button))
        return layout;
    const int right_limit = layout.next_button.left() - clearance;
    if (right_limit - pad_x < grid_width) {
        const int button_width = (right_limit - pad_x) / 2;
        layout.picture.setWidth(std::max(1, button_width - 2 * WindowLayout::choice_border));
    }
    const int narrowed_width = 2 * (layout.picture.width() + 2 * WindowLayout::choice_border);
    layout_detail::place_grid(layout, std::max(pad_x, right_limit - narrowed_width));
    return layout;
}

// The layout for a screen of `screen`'s size, the working area 10 less each way.
inline WindowLayout window_layout(QSize screen, bool clear_of_next = false)
{
    return working_area_layout(screen - QSize(10, 10), clear_of_next);
}

// The working area of a window that must lie whole, its frame and menu bar
// too, inside `work_area` (the screen less the taskbar): the screen less 10
// each way where that fits, else as much as the work area leaves. Sized
// from the screen alone, a window at 1920 x 1080 is taller than the screen
// and its Next button lies under the taskbar. On a scaled screen
// (`pixel_ratio` 1.25) the frame, the menu bar and the client area are each
// rounded to the screen's pixels, which can come to one more than the work
// area: there a pixel is left over for it.
inline QSize working_area(QSize screen, QSize work_area, QMargins frame, int menu_bar, double pixel_ratio = 1.0)
{
    const int rounding = pixel_ratio == static_cast<int>(pixel_ratio) ? 0 : 1;
    const int room_w = work_area.width() - frame.left() - frame.right() - rounding;
    const int room_h = work_area.height() - frame.top() - frame.bottom() - menu_bar - rounding;
    return {std::max(1, std::min(screen.width() - 10, room_w)), std::max(1, std::min(screen.height() - 10, room_h))};
}

// Where the window's frame goes: centred on the work area, its top left
// corner inside it even if the frame is larger.
inline QPoint window_place(QRect work_area, QSize frame)
{
    return {work_area.x() + std::max(0, (work_area.width() - frame.width()) / 2),
            work_area.y() + std::max(0, (work_area.height() - frame.height()) / 2)};
}

}  // namespace tovrin
