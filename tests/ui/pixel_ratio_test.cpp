// Pictures on a scaled screen (Windows at 125 %: QT_SCALE_FACTOR=1.25, as
// the ctest entry ui.PicturesAtDevicePixels runs this): made once, at the
// screen's own pixels, and drawn as they are. Scaled at the layout's size,
// they were scaled a second time on their way to the screen; drawn by Qt at
// the border's half pixel, they were filtered once more. Either blurred.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "media/picture.hpp"
#include "layout/window_layout.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

// Fine detail at `size`, so that any resampling shows: stripes one pixel
// wide and a diagonal edge.
void write_detailed_placeholder(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool stripe = x % 2 == 0;
            const bool above = x * 9 > y * 13;
            image.setPixelColor(x, y, QColor(stripe ? 230 : 20, above ? 200 : 40, (x * 255) / image.width()));
        }
    ASSERT_TRUE(image.save(QStringLiteral("pic/qq.png"), "PNG"));
}

// The mean difference per channel between `shot` at `offset` and `expected`.
double mean_difference(const QImage& shot, const QImage& expected, QPoint offset)
{
    double sum = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QColor a = shot.pixelColor(x + offset.x(), y + offset.y());
            const QColor b = expected.pixelColor(x, y);
            sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        }
    return sum / (3.0 * expected.width() * expected.height());
}

TEST_F(WindowTest, PicturesReachTheScreenAtItsOwnPixels)
{
    TaskFiles::write_task(1);
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // The screen's size of the picture: the one it is taken over unchanged at.
    const QSize logical = picture_size(790, 590);
    write_detailed_placeholder(logical * ratio);
    ui::TaskScreen screen = ui::plain_screen({800, 600});
    screen.pixel_ratio = ratio;
    session = std::make_unique<ui::Session>();
    window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QPushButton* button = widget<QPushButton>("choose1_button");
    const QImage shot = button->grab().toImage();
    ASSERT_NEAR(shot.width(), button->width() * ratio, 1.0);
    const QImage expected = media::picresize("pic/", "qq.png", logical * ratio);
    // Where the icon lands within the border, to a pixel or two either way.
    const int border = static_cast<int>(WindowLayout::choice_border * ratio);
    double best = std::numeric_limits<double>::max();
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint at(border + dx, border + dy);
            if (at.x() < 0 || at.y() < 0 || at.x() + expected.width() > shot.width() ||
                at.y() + expected.height() > shot.height())
                continue;
            best = std::min(best, mean_difference(shot, expected, at));
        }
    EXPECT_LT(best, 1.0) << "at a pixel ratio of " << ratio
                         << ", the button does not show the picture as made for the screen's pixels";
    EXPECT_DOUBLE_EQ(window->pixel_ratio(), ratio);
}

}  // namespace
}  // namespace tovrin::testing
