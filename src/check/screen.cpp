/*
 * Finds the screen size that the window layout is checked against, from text or from the display,
 * and warns where the Next button would cover a picture. Both ways of starting Qt keep the
 * application object in one function-local static and call keep_decimal_point straight after
 * constructing it. Where no display can be used, a fixed size stands in.
 */
#include "check/screen.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "layout/window_layout.hpp"
#include "support/decimal_point.hpp"

namespace tovrin::check {
namespace {

constexpr QSize fallback_screen(1920, 1080);

// Qt keeps references to these for the application's whole life.
int qt_argc = 1;
char qt_name[] = "tovrin";
char* qt_argv[] = {qt_name, nullptr};

std::unique_ptr<QCoreApplication>& application()
{
    static std::unique_ptr<QCoreApplication> app;
    return app;
}

bool display_may_be_there()
{
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
#endif
}

std::string size_text(QSize size)
{
    return std::to_string(size.width()) + " × " + std::to_string(size.height());
}

}  // namespace

std::optional<QSize> parse_screen_size(const std::string& text)
{
    std::size_t separator_length = 1;
    std::size_t at = text.find_first_of("xX");
    // The sign takes more than one byte in UTF-8, so its length comes from the literal. The
    // earlier separator wins; with no x at all, `at` is npos, the largest value, and the
    // comparison still holds.
    if (const std::size_t times = text.find("×"); times != std::string::npos && times < at) {
        at = times;
        separator_length = std::string("×").size();
    }
    if (at == std::string::npos)
        return std::nullopt;
    int width = 0, height = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto w = std::from_chars(begin, begin + at, width);
    const auto h = std::from_chars(begin + at + separator_length, end, height);
    // Each number must be read to its last character: "1920x1080" passes, while "1920 x 1080"
    // stops at the space and "1920x1080px" leaves letters over. A number too large for int fails
    // through its error code.
    if (w.ec != std::errc() || w.ptr != begin + at || h.ec != std::errc() || h.ptr != end)
        return std::nullopt;
    // The working area is 10 less each way and must hold the Next button.
    if (width < 220 || height < 190 || width > 100000 || height > 100000)
        return std::nullopt;
    return QSize(width, height);
}

void start_qt_without_display()
{
    if (QCoreApplication::instance() == nullptr) {
        application() = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
        keep_decimal_point();
    }
}

Screen detect_screen_and_start_qt()
{
    const Screen fallback{fallback_screen, "no display found; --screen WxH sets another"};
    if (!display_may_be_there()) {
        start_qt_without_display();
        return fallback;
    }
#if !defined(_WIN32) && !defined(__APPLE__)
    // A display that cannot be reached must not end the check.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
#endif
    application() = std::make_unique<QGuiApplication>(qt_argc, qt_argv);
    keep_decimal_point();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QString platform = QGuiApplication::platformName();
    // Offscreen is the last choice in the list set above, so Qt lands there when neither xcb nor
    // wayland starts. Its screen is not a real one, so its size is not used.
    if (primary == nullptr || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return fallback;
    return {primary->size(), "the primary screen; --screen WxH sets another"};
}

std::vector<Finding> check_screen(const Screen& screen, bool keep_picture_shape)
{
    const WindowLayout layout = window_layout(screen.size, keep_picture_shape);
    // Index 3 is picture 4. Rectangles that merely touch have an empty intersection and give no
    // warning.
    const QRect covered = layout.next_button.intersected(layout.choice_buttons[3]);
    if (covered.isEmpty())
        return {};
    return {{0, "screen " + size_text(screen.size), 0, Severity::warning,
             "the Next button covers " + size_text(covered.size()) +
                 " pixels of picture 4 (bottom right, its border included)"}};
}

}  // namespace tovrin::check
