#pragma once

#include <QRect>
#include <QSize>
#include <array>
#include <cstddef>

#include "media/picture.hpp"

namespace tovrin::ui {

// Where the task window puts its widgets, in the client area's coordinates,
// for a screen of a given size. Kept apart from the widgets so that the
// preflight check can tell what will overlap without opening a window.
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
    layout.picture = media::picture_size(layout.swidth, layout.sheight);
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

}  // namespace tovrin::ui
