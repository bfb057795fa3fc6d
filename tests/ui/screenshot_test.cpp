// The task window as the documentation pictures it: the bundled example
// with a portrait camera photo among the pictures, their shape kept, on a
// 1280 x 1024 screen, after the first press of Next. With
// TOVRIN_TASK_SCREENSHOT set to a file name it writes the window there as a
// PNG (scripts/make-task-screenshot.sh); either way it checks that the photo
// is shown upright and letterboxed.
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <filesystem>

#include "../media/test_pictures.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

// 600 x 900, upright: sky, sun, hills and a tree, in the smooth shading of a
// photo.
QImage portrait_photo()
{
    QImage photo(600, 900, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(215, 230, 245));
    painter.fillRect(photo.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 215, 90));
    painter.drawEllipse(QPointF(450, 160), 60, 60);
    QPainterPath hills(QPointF(0, 640));
    hills.cubicTo(150, 560, 380, 700, 600, 600);
    hills.lineTo(600, 900);
    hills.lineTo(0, 900);
    hills.closeSubpath();
    QLinearGradient grass(0, 560, 0, 900);
    grass.setColorAt(0, QColor(100, 165, 70));
    grass.setColorAt(1, QColor(45, 100, 40));
    painter.setBrush(grass);
    painter.drawPath(hills);
    painter.setBrush(QColor(110, 75, 45));
    painter.drawRect(QRectF(270, 420, 50, 240));
    painter.setBrush(QColor(40, 120, 50));
    painter.drawEllipse(QPointF(295, 380), 130, 150);
    painter.setBrush(QColor(60, 145, 60));
    painter.drawEllipse(QPointF(260, 330), 70, 80);
    return photo;
}

TEST_F(WindowTest, ScreenshotOfALetterboxedPortraitPhoto)
{
    const std::filesystem::path example(TOVRIN_EXAMPLE_DIR);
    for (const char* folder : {"pic", "picwav"})
        std::filesystem::copy(example / folder, folder, std::filesystem::copy_options::recursive);
    // Stored on its side, as a camera held upright stores it, with the EXIF
    // orientation that turns it back.
    const QImage sideways = portrait_photo().transformed(QTransform().rotate(270));
    ScratchDir::write("pic/photo.jpg", with_exif_orientation(jpeg_file(sideways, JpegLayout::baseline), 6));
    // Two items alike, so that Next is still enabled after the first.
    ScratchDir::write("tovrin.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                                    "1,圓形.wav,方形.png,photo.jpg,星形.png,六邊形.png,2\n"
                                    "2,圓形.wav,方形.png,photo.jpg,星形.png,六邊形.png,2\n");

    const QSize screen(1280, 1024);
    session = std::make_unique<ui::Session>();
    session->lab.keep_picture_shape = true;
    session->lab.language = taskfiles::LabSettings::Language::english;
    window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
    window->show_task();
    press_next();

    QPushButton* button = choice_button(2);
    const int border = WindowLayout::choice_border;
    const QImage area = button->grab().toImage().copy(QRect(QPoint(border, border), button->iconSize()));
    const QColor around = button->palette().color(QPalette::Button);
    EXPECT_TRUE(same_colour(area.pixelColor(2, area.height() / 2), around)) << "letterboxed";
    const QColor top = area.pixelColor(area.width() / 2, 3);
    EXPECT_GT(top.blue(), top.green()) << "sky on top: upright";

    if (const char* file = std::getenv("TOVRIN_TASK_SCREENSHOT")) {
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(file), "PNG")) << file;
    }
}

}  // namespace
}  // namespace tovrin::testing
