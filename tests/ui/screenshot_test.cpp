// The task window as the documentation pictures it: the bundled example
// with a portrait camera photo among the pictures, their shape kept, its
// texts in English, on a 1280 x 1024 screen, after the first press of Next.
// With TOVRIN_TASK_SCREENSHOT set to a file name it writes the window there
// as a PNG (scripts/make-task-screenshot.sh); either way it checks that the
// photo is shown upright and letterboxed.
#include <QLabel>
#include <cstdlib>
#include <filesystem>

#include "../media/test_pictures.hpp"
#include "ui/language.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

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
    // As the program does: the English texts installed before the window is made.
    const ui::InterfaceLanguage language(session->lab.language);
    ASSERT_TRUE(language.english());
    window = std::make_unique<ui::TaskWindow>(screen, *session, dialogs);
    window->show_task();
    press_next();
    EXPECT_EQ(next_button()->text(), QStringLiteral("Next"));
    EXPECT_TRUE(widget<QLabel>("introlabel")->text().startsWith(QStringLiteral("Set the subject ID first.")));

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
