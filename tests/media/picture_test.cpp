#include "media/picture.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <future>
#include <set>
#include <vector>

namespace {

using tovrin::media::PictureError;
using tovrin::media::picresize;
using tovrin::media::picture_size;
using tovrin::testing::ScratchDir;
using tovrin::testing::error_of;

const QSize target = picture_size(800, 600);

void save(const QImage& picture, const QString& name, const char* format)
{
    QDir().mkpath(QFileInfo("pic/" + name).path());
    ASSERT_TRUE(picture.save("pic/" + name, format)) << name.toStdString();
}

QImage gradient(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256));
    return picture;
}

TEST(PictureSize, DropsTheFractionOfTheWorkingAreaShare)
{
    EXPECT_EQ(picture_size(800, 600), QSize(307, 260));
    EXPECT_EQ(picture_size(1910, 1070), QSize(734, 465));
    EXPECT_EQ(picture_size(1270, 1012), QSize(488, 440));
}

struct SizedCase {
    const char* label;
    QString name;
    const char* format;
    QSize size;
};

TEST(Picresize, StretchesEveryPictureToExactlyTheTargetSize)
{
    ScratchDir scratch;
    const SizedCase cases[] = {
        {"square PNG", "square.png", "PNG", {500, 500}},
        {"wide JPEG", "wide.jpg", "JPEG", {1200, 300}},
        {"tall BMP", "tall.bmp", "BMP", {90, 700}},
        {"small PPM, enlarged", "small.ppm", "PPM", {12, 9}},
        {"PNG content under a .jpg name", "png-inside.jpg", "PNG", {640, 480}},
        {"sub-folder and Chinese name", "動物/貓.png", "PNG", {400, 300}},
    };
    for (const SizedCase& c : cases) {
        SCOPED_TRACE(c.label);
        save(gradient(c.size.width(), c.size.height()), c.name, c.format);
        const QImage scaled = picresize("./pic/", c.name.toStdString(), target);
        EXPECT_EQ(scaled.size(), target);
    }
}

TEST(Picresize, TakesOverAPictureOfTheTargetSizeUnchanged)
{
    ScratchDir scratch;
    save(gradient(target.width(), target.height()), "exact.png", "PNG");
    const QImage scaled = picresize("./pic/", "exact.png", target);
    EXPECT_EQ(scaled, QImage("pic/exact.png"));
}

TEST(Picresize, AveragesDetailAwayWhenShrinking)
{
    // One-pixel checks: a filter that does not widen its support when it
    // shrinks picks single pixels and keeps black and white.
    ScratchDir scratch;
    QImage checks(4 * target.width(), 4 * target.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < checks.height(); ++y)
        for (int x = 0; x < checks.width(); ++x)
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    save(checks, "checks.png", "PNG");

    const QImage scaled = picresize("./pic/", "checks.png", target);
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x)
            ASSERT_NEAR(qGray(scaled.pixel(x, y)), 128, 3) << x << "," << y;
}

TEST(Picresize, LendsNoColourFromTransparentPixels)
{
    ScratchDir scratch;
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 255, 255));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() / 2; ++x)
            picture.setPixel(x, y, qRgba(255, 0, 0, 0));
    save(picture, "half-clear.png", "PNG");

    const QImage scaled = picresize("./pic/", "half-clear.png", target).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(scaled.size(), target);
    int opaque = 0;
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) {
            const QRgb pixel = scaled.pixel(x, y);
            if (qAlpha(pixel) > 0) {
                ASSERT_EQ(qRed(pixel), 0) << x << "," << y << " alpha " << qAlpha(pixel);
            }
            opaque += qAlpha(pixel) == 255;
        }
    EXPECT_GT(opaque, scaled.width() * scaled.height() / 3);
}

std::set<QRgb> colours_of(const QImage& picture)
{
    std::set<QRgb> colours;
    const QImage rgb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            colours.insert(rgb.pixel(x, y));
    return colours;
}

struct PaletteCase {
    const char* label;
    QImage::Format format;
    QList<QRgb> palette;
};

TEST(Picresize, KeepsOnlyThePaletteOfPaletteAndOneBitPictures)
{
    ScratchDir scratch;
    const PaletteCase cases[] = {
        {"palette", QImage::Format_Indexed8,
         {qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(250, 250, 0), qRgb(0, 0, 0)}},
        {"1-bit", QImage::Format_Mono, {qRgb(255, 255, 255), qRgb(90, 40, 0)}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.label);
        QImage picture(333, 222, c.format);
        picture.setColorTable(c.palette);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, static_cast<uint>((x / 7 + y / 5) % c.palette.size()));
        save(picture, "palette.png", "PNG");

        const QImage scaled = picresize("./pic/", "palette.png", target);
        EXPECT_EQ(scaled.size(), target);
        const std::set<QRgb> palette(c.palette.begin(), c.palette.end());
        EXPECT_EQ(colours_of(scaled), palette);
    }
}

TEST(Picresize, ScalesOnSeveralThreadsAtOnce)
{
    ScratchDir scratch;
    save(gradient(900, 700), "a.jpg", "JPEG");
    save(gradient(300, 500), "b.png", "PNG");
    const QImage a = picresize("./pic/", "a.jpg", target);
    const QImage b = picresize("./pic/", "b.png", target);

    std::vector<std::future<QImage>> scaling;
    for (int i = 0; i < 8; ++i)
        scaling.push_back(std::async(std::launch::async, [i] {
            return picresize("./pic/", i % 2 ? "b.png" : "a.jpg", target);
        }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(scaling[static_cast<std::size_t>(i)].get(), i % 2 ? b : a);
}

struct FailingCase {
    const char* label;
    std::string name;
    std::string message;
};

TEST(Picresize, NamesThePathAndWhyItFails)
{
    ScratchDir scratch;
    ScratchDir::write("pic/empty.png", "");
    ScratchDir::write("pic/text.png", "itemno,wavfile,choice1\n1,a.wav,b.png\n");
    QDir().mkpath("pic/folder.png");
    const FailingCase cases[] = {
        {"missing", "none.png", "picture \"./pic/none.png\" does not exist (No such file or directory)"},
        {"empty", "empty.png", "picture \"./pic/empty.png\" is not a picture (Unsupported image format)"},
        {"text", "text.png", "picture \"./pic/text.png\" is not a picture (Unsupported image format)"},
        {"folder", "folder.png", "picture \"./pic/folder.png\" cannot be read (file to open is a directory)"},
    };
    for (const FailingCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(error_of<PictureError>([&] { picresize("./pic/", c.name, target); }), c.message);
    }
}

}  // namespace
