#pragma once

#include <QSize>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"

namespace tovrin::check {

// The screen the task is checked for, and where its size came from.
struct Screen {
    QSize size;
    std::string source;   // "from --screen", "the primary screen's", ...
};

// "1366x768" (or with × or X); nothing if it is not a size.
std::optional<QSize> parse_screen_size(const std::string& text);

// The primary screen's size when a display is there, else 1920 x 1080.
// Needs that no QCoreApplication exists yet; leaves a suitable one behind,
// which the picture decoders use to find their plug-ins.
Screen detect_screen_and_start_qt();

// Starts Qt without a display, for when the screen's size is given.
void start_qt_without_display();

// Whether the Next button covers part of picture 4's button on that screen,
// with the window laid out as the session lays it out (`keep_picture_shape`
// moves the grid clear of the button).
std::vector<Finding> check_screen(const Screen& screen, bool keep_picture_shape = false);

}  // namespace tovrin::check
