#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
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

    int swidth = 0;             // the working area: the screen less 10 each way
    int sheight = 0;
    QSize picture;              // every picture's size on screen
    QRect counter;              // mycanvas
    QRect next_button;
    QRect frame;                // the 2 x 2 grid of choice buttons
    std::array<QRect, 4> choice_buttons;  // 1 top left .. 4 bottom right, border included
};

inline WindowLayout window_layout(QSize screen)
{
    WindowLayout layout;
    constexpr int pad_x = WindowLayout::pad_x;
    constexpr int pad_y = WindowLayout::pad_y;
    layout.swidth = screen.width() - 10;
    layout.sheight = screen.height() - 10;
    layout.picture = picture_size(layout.swidth, layout.sheight);
    layout.counter = QRect(pad_x + layout.swidth - 100, pad_y, 30, 20);
    layout.next_button = QRect(pad_x + layout.swidth - 200, pad_y + layout.sheight - 170, 130, 100);

    const QSize button = layout.picture + QSize(2 * WindowLayout::choice_border, 2 * WindowLayout::choice_border);
    const QSize grid(2 * button.width(), 2 * button.height());
    // Stacked at the top of the padded interior, centred across it.
    const int interior_width = layout.swidth - 2 * pad_x;
    layout.frame = QRect(QPoint(pad_x + (interior_width - grid.width()) / 2, pad_y), grid);
    for (std::size_t k = 0; k < 4; ++k) {
        const int column = static_cast<int>(k % 2);
        const int row = static_cast<int>(k / 2);
        layout.choice_buttons[k] = QRect(layout.frame.topLeft() + QPoint(column * button.width(), row * button.height()),
                                         button);
    }
    return layout;
}

}  // namespace tovrin
