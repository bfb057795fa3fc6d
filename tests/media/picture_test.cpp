/*
 * Exercises the picture code from layout sizes to error messages. Most tests make a ScratchDir
 * first, because every path they use is relative, then write pictures under pic/ and pass them to
 * picresize by folder, name and size. Results are compared with exact sizes and pixels, with
 * colours known in advance, or, through psnr, with a resize of the fully decoded picture. The
 * helpers build on one another: fitted_size is pinned by worked numbers first and then supplies
 * the expected sizes of the shape-keeping tests. Failures are judged by the text of the
 * PictureError.
 */
#include "full_decode.hpp"
#include "media/jpeg.hpp"
#include "media/picture.hpp"
#include "layout/window_layout.hpp"
#include "photo_like.hpp"
#include "support/error_of.hpp"
#ifndef _WIN32
#include "support/forked_child.hpp"
#endif
#include "support/scratch_dir.hpp"
#include "test_pictures.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <array>
#include <cmath>
#include <cstdint>
#include <future>
#include <set>
#include <utility>
#include <vector>

namespace {

using tovrin::bench::full_decode_resize;
using tovrin::bench::photo_like;
using tovrin::media::PictureError;
using tovrin::media::PictureFit;
using tovrin::media::picresize;
using tovrin::picture_size;
using tovrin::media::probe_picture;
using tovrin::testing::JpegLayout;
using tovrin::testing::ScratchDir;
using tovrin::testing::error_of;

// 307 x 260, as the first test below confirms. At namespace scope it needs no capture, so the
// lambdas that start with [] can use it too.
const QSize target = picture_size(800, 600);

// ASSERT_TRUE needs a function returning void, and on failure it leaves this function alone: the
// calling test goes on and fails again where it uses the picture.
void save(const QImage& picture, const QString& name, const char* format)
{
    // Makes the parent folder, not just pic: for "動物/貓.png" that is pic/動物. An existing folder
    // counts as success, so repeated saves are fine.
    QDir().mkpath(QFileInfo("pic/" + name).path());
    ASSERT_TRUE(picture.save("pic/" + name, format)) << name.toStdString();
}

// Red grows with x and green with y, while blue wraps at 256 and so adds sharp edges. At width
// 1200 the last column has red 1199 * 255 / 1200 = 254. A zero side divides nothing, since the
// loops then do not run.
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
    // The height tells truncation from rounding. If one share serves all three heights, 440 of
    // 1012 puts it at 0.43478 or more, which makes at least 260.87 of 600: rounding to the nearest
    // would give 261.
    EXPECT_EQ(picture_size(800, 600), QSize(307, 260));
    EXPECT_EQ(picture_size(1910, 1070), QSize(734, 465));
    EXPECT_EQ(picture_size(1270, 1012), QSize(488, 440));
}

// With the pictures' shape kept, no picture may lie under the Next button,
// nor within a few pixels of it; where none does anyway the layout is the
// one of stretched pictures.
TEST(WindowLayout, KeepsEveryPictureClearOfTheNextButtonWhenShapesAreKept)
{
    using tovrin::WindowLayout;
    using tovrin::window_layout;
    const QSize screens[] = {{800, 600},  {1024, 768}, {1280, 1024}, {1366, 768},
                             {1440, 900}, {1920, 1080}, {3840, 2160}};
    for (const QSize screen : screens) {
        SCOPED_TRACE(std::to_string(screen.width()) + " x " + std::to_string(screen.height()));
        const WindowLayout stretched = window_layout(screen);
        // The second argument asks for the layout that keeps the pictures' shape; left out, as
        // above, it gives the stretched one that serves as the reference here.
        const WindowLayout kept = window_layout(screen, true);
        for (const QRect& button : kept.choice_buttons)
            EXPECT_FALSE(button.intersects(kept.next_button));
        // Moving the frame away from the button must stop at the left padding; past that point
        // room has to come from the pictures' width, which is why the button and the picture
        // height are held equal below.
        EXPECT_GE(kept.frame.left(), WindowLayout::pad_x);
        EXPECT_EQ(kept.next_button, stretched.next_button);
        EXPECT_EQ(kept.picture.height(), stretched.picture.height());
        const int clearance = WindowLayout::next_clearance;
        // Moves the right and bottom edges outward by the clearance and leaves the left and top
        // alone. If even this larger frame misses the button, nothing was in the way and both
        // layouts must agree.
        if (!stretched.frame.adjusted(0, 0, clearance, clearance).intersects(stretched.next_button)) {
            EXPECT_EQ(kept.frame, stretched.frame);
            EXPECT_EQ(kept.picture, stretched.picture);
        }
    }
    // 1366 x 768: moved left by a little, its pictures as large as before.
    const WindowLayout laptop = window_layout({1366, 768}, true);
    EXPECT_EQ(laptop.picture, window_layout({1366, 768}).picture);
    // QRect::right() is left + width - 1, the last column inside, so the 1 gives the first column
    // outside. Equality, not an inequality, shows that the frame moved no further than it had to.
    EXPECT_EQ(laptop.frame.right() + 1 + WindowLayout::next_clearance, laptop.next_button.left());
    // 800 x 600: from the interior's left edge, the pictures narrowed to fit.
    const WindowLayout small = window_layout({800, 600}, true);
    // The frame covers columns 50 to 629. With its left edge at the limit, the width had to give
    // way, while the height of 256 is that of the stretched layout.
    EXPECT_EQ(small.frame, QRect(50, 20, 580, 536));
    EXPECT_EQ(small.picture, QSize(278, 256));
}

// The format picks the encoder and the name just the file, so the two may disagree, as in the case
// of PNG content under a .jpg name.
struct SizedCase {
    const char* label;
    QString name;
    const char* format;
    QSize size;
};

// Without a fit argument picresize stretches, so width and height scale independently. The 90 x
// 700 picture is widened to 307 and lowered to 260 in one go, and 12 x 9 grows both ways.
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
    // PNG is lossless and the right side is Qt's own reading of the file, so a single resampled
    // pixel would show as a difference.
    EXPECT_EQ(scaled, QImage("pic/exact.png"));
}

TEST(Picresize, AveragesDetailAwayWhenShrinking)
{
    // One-pixel checks: a filter that does not widen its support when it
    // shrinks picks single pixels and keeps black and white.
    ScratchDir scratch;
    // Four times the target each way, 1228 x 1040, so one result pixel stands for 16 checks, eight
    // black and eight white: a mean of 127.5. The tolerance of 3 leaves room for filter rounding,
    // not for a leaning towards either colour.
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

// The left half is red but fully transparent, the right half opaque blue. A filter that averaged
// colours without weighting them by alpha would bring red into the half-transparent pixels along
// the border.
TEST(Picresize, LendsNoColourFromTransparentPixels)
{
    ScratchDir scratch;
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(qRgba(0, 0, 255, 255));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() / 2; ++x)
            picture.setPixel(x, y, qRgba(255, 0, 0, 0));
    save(picture, "half-clear.png", "PNG");

    // Reading in ARGB32 gives colours not multiplied by alpha, so a trace of red shows at its full
    // strength even in a faint pixel.
    const QImage scaled = picresize("./pic/", "half-clear.png", target).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(scaled.size(), target);
    int opaque = 0;
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x) {
            const QRgb pixel = scaled.pixel(x, y);
            // At alpha 0 the colour cannot be seen, so it is not judged.
            if (qAlpha(pixel) > 0) {
                ASSERT_EQ(qRed(pixel), 0) << x << "," << y << " alpha " << qAlpha(pixel);
            }
            opaque += qAlpha(pixel) == 255;
        }
    // Guards against an empty pass: a wholly transparent result would skip the red check
    // everywhere. About half of the 79820 pixels should be opaque, and a third, 26606, is asked
    // for.
    EXPECT_GT(opaque, scaled.width() * scaled.height() / 3);
}

// The conversion turns palette indexes into colours. Opaque pixels come out with alpha 255, the
// same alpha that qRgb sets, so the set compares directly with a palette.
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

// The two sets must be equal, which says two things: no blended colour has appeared, and no
// palette entry has been lost.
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
        // Must come before the pixels are set: in these formats setPixel takes an index into the
        // colour table, and an index beyond the table is out of range.
        picture.setColorTable(c.palette);
        // Draws blocks of 7 x 5 pixels whose index steps along both axes. At x = 20, y = 12 the
        // sum is 2 + 2 = 4: the fifth colour of the palette case, and 4 % 2 = 0, the first, in the
        // 1-bit case.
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
    // The references are made one after the other before any thread starts, so that a difference
    // later on points to the threads.
    const QImage a = picresize("./pic/", "a.jpg", target);
    const QImage b = picresize("./pic/", "b.png", target);

    std::vector<std::future<QImage>> scaling;
    // The async policy gives each call a thread of its own instead of letting it run lazily in
    // get(). The index is captured by value, since the loop moves on while the task runs; odd
    // indexes take b.png and even ones a.jpg, mixing both formats.
    for (int i = 0; i < 8; ++i)
        scaling.push_back(std::async(std::launch::async, [i] {
            return picresize("./pic/", i % 2 ? "b.png" : "a.jpg", target);
        }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(scaling[static_cast<std::size_t>(i)].get(), i % 2 ? b : a);
}

// Peak signal-to-noise ratio over every channel of two pictures of one size.
double psnr(const QImage& a, const QImage& b)
{
    // Gives both pictures the same four bytes per pixel, so that rows compare byte by byte
    // whatever their formats were. The second picture is read by the size of the first, so callers
    // assert the sizes before they call this.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row)
        for (qsizetype i = 0; i < 4 * x.width(); ++i) {
            const double d = x.constScanLine(row)[i] - y.constScanLine(row)[i];
            squares += d * d;
        }
    // Alpha counts as a channel: between opaque pictures it adds no error but still divides, which
    // lifts the result by about 1.2 dB over a three-channel figure.
    const double mean = squares / (4.0 * x.width() * x.height());
    // Equal pictures have no error to divide by, so a fixed high value is returned. The 45 dB
    // asked for below means a mean square of 65025 / 10^4.5, about 2.06, or some 1.4 levels of 255
    // per channel.
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

TEST(Picresize, ShrinksACameraPhotoAsTheFullPictureWouldBe)
{
    // Decoded at a fraction of its size, a photo must still come out as a
    // Catmull-Rom resize of the full picture does.
    ScratchDir scratch;
    ScratchDir::write("pic/photo.jpg",
                      tovrin::testing::jpeg_file(photo_like(4000, 3000, false), JpegLayout::baseline));
    // At 1/8 the photo would be 500 x 375: too narrow for the first size and too low for the
    // second, though wide enough for it. Both sides have to be considered when the fraction is
    // chosen.
    for (const QSize button : {QSize(734, 465), QSize(488, 440)}) {
        SCOPED_TRACE(std::to_string(button.width()) + " x " + std::to_string(button.height()));
        const QImage scaled = picresize("./pic/", "photo.jpg", button);
        ASSERT_EQ(scaled.size(), button);
        EXPECT_GE(psnr(scaled, full_decode_resize("pic/photo.jpg", button)), 45.0);
    }
}

// The content is a whole file in memory, and the format is the one expected of the result, not
// that of the stored picture.
struct FormatCase {
    const char* label;
    std::string content;
    QImage::Format format;
};

TEST(Picresize, ScalesEveryKindOfPictureAsTheFullPictureWouldBe)
{
    ScratchDir scratch;
    const QImage photo = photo_like(1200, 900, false);
    const auto jpeg = [&](JpegLayout layout) { return tovrin::testing::jpeg_file(photo, layout); };
    // Encodes in memory. With no file name to go by, the encoder has to be named, and the buffer
    // has to be open for writing before save.
    const auto png = [](const QImage& picture) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return bytes.toStdString();
    };
    // The expected formats state a rule: colour without alpha comes out as RGB888, CMYK and YCCK
    // included, alpha is kept as RGBA8888, grey stays grey, and 16-bit channels are reduced to 8.
    const FormatCase cases[] = {
        {"baseline JPEG", jpeg(JpegLayout::baseline), QImage::Format_RGB888},
        {"progressive JPEG", jpeg(JpegLayout::progressive), QImage::Format_RGB888},
        {"JPEG with restart markers", jpeg(JpegLayout::restart_markers), QImage::Format_RGB888},
        {"grey JPEG", jpeg(JpegLayout::grey), QImage::Format_Grayscale8},
        {"CMYK JPEG", jpeg(JpegLayout::cmyk), QImage::Format_RGB888},
        {"YCCK JPEG", jpeg(JpegLayout::ycck), QImage::Format_RGB888},
        {"PNG with alpha", png(photo_like(1200, 900, true)), QImage::Format_RGBA8888},
        {"16-bit PNG", png(photo.convertToFormat(QImage::Format_RGBX64)), QImage::Format_RGB888},
        {"16-bit grey PNG", png(photo.convertToFormat(QImage::Format_Grayscale16)), QImage::Format_Grayscale8},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The name has no extension, so the kind of picture can be told from its content alone.
        ScratchDir::write("pic/picture", c.content);
        const QImage scaled = picresize("./pic/", "picture", target);
        ASSERT_EQ(scaled.size(), target);
        EXPECT_EQ(scaled.format(), c.format);
        EXPECT_GE(psnr(scaled, full_decode_resize("pic/picture", target)), 45.0);
    }
}

// Stretching works on the picture as stored. Orientation 6 asks for a quarter turn that would put
// the red left half on top; finding red at the left and blue at the right of the middle row shows
// that no turn was made.
TEST(Picresize, LeavesTheExifOrientationUnapplied)
{
    ScratchDir scratch;
    QImage halves(800, 600, QImage::Format_RGB32);
    halves.fill(qRgb(0, 0, 255));
    // The painter is a temporary that ends with this statement, so the painting is finished before
    // the picture is encoded.
    QPainter(&halves).fillRect(0, 0, 400, 600, qRgb(255, 0, 0));
    ScratchDir::write("pic/turned.jpg", tovrin::testing::with_exif_orientation(
                                            tovrin::testing::jpeg_file(halves, JpegLayout::baseline), 6));

    const QImage scaled = picresize("./pic/", "turned.jpg", target);
    EXPECT_GT(qRed(scaled.pixel(10, target.height() / 2)), 200);
    EXPECT_GT(qBlue(scaled.pixel(target.width() - 10, target.height() / 2)), 200);
}

struct FitCase {
    QSize picture;
    QSize area;
    QSize fitted;
};

// The tighter side fills the area and the other is rounded, with one pixel as its least. For 300 x
// 600 in 278 x 256 the ratios are 0.927 and 0.427; the smaller gives 128 x 256. For 1 x 10000 the
// width would be 0.026 and is raised to 1.
TEST(FittedSize, KeepsTheShapeInsideTheAreaToTheNearestPixel)
{
    const FitCase cases[] = {
        {{500, 500}, {307, 260}, {260, 260}},
        {{1200, 300}, {307, 260}, {307, 77}},   // 76.75
        {{90, 700}, {307, 260}, {33, 260}},     // 33.43
        {{300, 600}, {278, 256}, {128, 256}},
        {{12, 9}, {307, 260}, {307, 230}},      // enlarged: 230.25
        {{307, 260}, {307, 260}, {307, 260}},
        {{1, 10000}, {307, 260}, {1, 260}},     // never narrower than a pixel
        {{10000, 1}, {307, 260}, {307, 1}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width()) + " x " + std::to_string(c.picture.height()));
        EXPECT_EQ(tovrin::media::fitted_size(c.picture, c.area), c.fitted);
    }
}

TEST(Picresize, KeepsTheShapeOfEveryPictureWhenAsked)
{
    ScratchDir scratch;
    const SizedCase cases[] = {
        {"square PNG", "square.png", "PNG", {500, 500}},
        {"wide JPEG", "wide.jpg", "JPEG", {1200, 300}},
        {"tall BMP", "tall.bmp", "BMP", {90, 700}},
        {"small PPM, enlarged", "small.ppm", "PPM", {12, 9}},
    };
    for (const SizedCase& c : cases) {
        SCOPED_TRACE(c.label);
        save(gradient(c.size.width(), c.size.height()), c.name, c.format);
        const QImage kept = picresize("./pic/", c.name.toStdString(), target, PictureFit::keep_shape);
        // The numbers behind fitted_size are pinned by the test above, so this one asks whether
        // picresize follows it for real files.
        EXPECT_EQ(kept.size(), tovrin::media::fitted_size(c.size, target));
    }
    // A picture that already has its fitted size is taken over unchanged.
    save(gradient(200, target.height()), "fits.png", "PNG");
    // In 307 x 260 the height of 260 already fills the area and the width of 200 is below its
    // limit, so the scale is exactly 1.
    EXPECT_EQ(picresize("./pic/", "fits.png", target, PictureFit::keep_shape), QImage("pic/fits.png"));
}

// Each quadrant a colour of its own, so that every turn and mirror of the
// eight EXIF orientations shows in where the colours end up.
const QRgb quadrant_colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
// The order is that of quadrant_colours and of q in the loops below, left to right and then top to
// bottom, since the values serve as indexes into that array.
enum Quadrant { red, green, blue, yellow };

// Says for each place in the shown picture which stored quadrant belongs there. With orientation 6
// the stored left column, red over blue, becomes the top row, read as blue then red: a clockwise
// quarter turn.
struct OrientationCase {
    int orientation;
    std::array<Quadrant, 4> shown;   // top left, top right, bottom left, bottom right
};

// Allows for JPEG loss without confusion: the four colours differ from one another by 255 in at
// least one channel, so no pixel can be within 60 of two of them.
bool near_colour(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 60 && std::abs(qGreen(a) - qGreen(b)) < 60 &&
           std::abs(qBlue(a) - qBlue(b)) < 60;
}

TEST(Picresize, TurnsAPictureUprightAsItsExifOrientationAsksWhenTheShapeIsKept)
{
    ScratchDir scratch;
    // Stored 2:1 wide: red green over blue yellow.
    QImage stored(160, 80, QImage::Format_RGB32);
    QPainter painter(&stored);
    // The remainder gives the column and the quotient the row: q = 2 starts at (0, 40), the bottom
    // left.
    for (int q = 0; q < 4; ++q)
        painter.fillRect((q % 2) * 80, (q / 2) * 40, 80, 40, quadrant_colours[q]);
    painter.end();
    const std::string jpeg = tovrin::testing::jpeg_file(stored, JpegLayout::baseline);
    // How a viewer shows it, after the EXIF standard's own table.
    const OrientationCase cases[] = {
        {1, {red, green, blue, yellow}},  {2, {green, red, yellow, blue}},
        {3, {yellow, blue, green, red}},  {4, {blue, yellow, red, green}},
        {5, {red, blue, green, yellow}},  {6, {blue, red, yellow, green}},
        {7, {yellow, green, blue, red}},  {8, {green, yellow, red, blue}},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        ScratchDir::write("pic/turned.jpg",
                          tovrin::testing::with_exif_orientation(jpeg, static_cast<unsigned>(c.orientation)));
        const QImage shown = picresize("./pic/", "turned.jpg", target, PictureFit::keep_shape);
        // Orientations 5 to 8 swap the sides, so the shape to fit is 80 x 160, which gives 130 x
        // 260 in the target.
        const bool quarter = c.orientation >= 5;
        ASSERT_EQ(shown.size(), tovrin::media::fitted_size(quarter ? QSize(80, 160) : QSize(160, 80), target));
        for (int q = 0; q < 4; ++q) {
            // Picks the middle of a quadrant, at one or three quarters of each side, far from the
            // blurred borders. For q = 3 in 130 x 260 that is (97, 195).
            const QPoint centre((q % 2 * 2 + 1) * shown.width() / 4, (q / 2 * 2 + 1) * shown.height() / 4);
            EXPECT_TRUE(near_colour(shown.pixel(centre), quadrant_colours[c.shown[static_cast<std::size_t>(q)]]))
                << "quadrant " << q << " shows " << std::hex << shown.pixel(centre);
        }
    }
}

TEST(Picresize, ShrinksATurnedCameraPhotoAsTheFullPictureWouldBe)
{
    ScratchDir scratch;
    const std::string photo = tovrin::testing::jpeg_file(photo_like(4000, 3000, false), JpegLayout::baseline);
    ScratchDir::write("pic/photo.jpg", tovrin::testing::with_exif_orientation(photo, 6));
    for (const QSize button : {QSize(734, 465), QSize(488, 440)}) {
        SCOPED_TRACE(std::to_string(button.width()) + " x " + std::to_string(button.height()));
        const QImage shown = picresize("./pic/", "photo.jpg", button, PictureFit::keep_shape);
        // The reference is scaled as stored and turned afterwards, so the area is turned instead.
        // For 734 x 465 the stored photo is fitted into 465 x 734, giving 465 x 349, and the
        // turned result is 349 x 465.
        const QSize stored_fit = tovrin::media::fitted_size({4000, 3000}, button.transposed());
        ASSERT_EQ(shown.size(), stored_fit.transposed());
        const QImage reference = tovrin::media::upright(full_decode_resize("pic/photo.jpg", stored_fit), 6);
        EXPECT_GE(psnr(shown, reference), 45.0);
    }
}

// The data is a std::string because it holds zero bytes, which its own length carries along. Where
// nothing valid can be read, the expected orientation is 1, which means upright.
struct ExifCase {
    const char* label;
    std::string app1;
    int orientation;
};

// The TIFF data of an EXIF block: byte order, 42, first directory at 8,
// then `entries` of 12 bytes.
std::string exif_block(bool little, const std::vector<std::array<std::uint16_t, 4>>& entries)
{
    std::string out = "Exif";
    // Appended by count, because a string made from a literal would end at its first zero byte.
    out += std::string(2, '\0');
    // Appends two bytes in the chosen order: 0x0112 becomes 12 01 in little-endian and 01 12 in
    // big-endian data.
    const auto u16 = [&](std::uint16_t v) {
        const char high = static_cast<char>(v >> 8), low = static_cast<char>(v & 0xFF);
        out += little ? std::string{low, high} : std::string{high, low};
    };
    // Builds on u16, so the order of the halves must follow the order of the bytes: low half first
    // for little-endian, high half first otherwise.
    const auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(static_cast<std::uint16_t>(v & 0xFFFF));
            u16(static_cast<std::uint16_t>(v >> 16));
        } else {
            u16(static_cast<std::uint16_t>(v >> 16));
            u16(static_cast<std::uint16_t>(v & 0xFFFF));
        }
    };
    out += little ? "II" : "MM";
    u16(42);
    // The offset counts from the byte order mark, not from "Exif": two bytes of mark, two for 42
    // and these four make 8, so the directory follows directly.
    u32(8);
    u16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
        u16(tag);
        u16(type);
        u32(count);
        // A SHORT sits at the start of the four-byte value field in both byte orders, so the two
        // zero bytes come after it rather than before.
        u16(value);
        u16(0);
    }
    u32(0);
    return out;
}

TEST(ExifOrientation, IsReadInEitherByteOrderAndIsOneWhereItCannotBe)
{
    // The width entry comes first in the two-entry block, so the reader has to step over another
    // tag to reach the orientation.
    const std::array<std::uint16_t, 4> width_tag{0x0100, 3, 1, 640}, turned{0x0112, 3, 1, 6};
    const std::string good = exif_block(false, {width_tag, turned});
    // The block with two entries is 44 bytes long. Cutting 10 removes the closing offset and the
    // last six bytes of the orientation entry while the count still says two. The case after it
    // replaces bytes 10 to 13, the directory offset, with 0x7FFFFFFF, far past the end.
    const ExifCase cases[] = {
        {"Motorola order, after another tag", good, 6},
        {"Intel order", exif_block(true, {{0x0112, 3, 1, 8}}), 8},
        {"no orientation tag", exif_block(true, {width_tag}), 1},
        {"not a SHORT", exif_block(true, {{0x0112, 4, 1, 6}}), 1},
        {"out of range", exif_block(false, {{0x0112, 3, 1, 9}}), 1},
        {"entries cut off", good.substr(0, good.size() - 10), 1},
        {"directory beyond the end", good.substr(0, 10) + "\x7F\xFF\xFF\xFF" + good.substr(14), 1},
        {"not EXIF", "JFXX" + good.substr(4), 1},
        {"empty", "", 1},
    };
    for (const ExifCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.app1.data());
        EXPECT_EQ(tovrin::media::exif_orientation_of(bytes, c.app1.size()), c.orientation);
    }
}

TEST(ProbePicture, TellsSizeOrientationAndFormatFromTheHeader)
{
    ScratchDir scratch;
    const QImage picture = photo_like(640, 480, false);
    ScratchDir::write("pic/turned.jpg", tovrin::testing::with_exif_orientation(
                                            tovrin::testing::jpeg_file(picture, JpegLayout::baseline), 6));
    save(picture, "plain.png", "PNG");
    // Only the header of a picture too large to decode is read.
    ScratchDir::write("pic/huge.png", tovrin::testing::png_header_only(20000, 20000));

    const auto turned = probe_picture("pic/turned.jpg");
    // The size is the stored one: orientation 6 would swap the sides for display, but it is
    // reported separately and not applied here.
    EXPECT_EQ(turned.size, QSize(640, 480));
    EXPECT_EQ(turned.orientation, 6);
    EXPECT_EQ(turned.format, "jpeg");
    const auto plain = probe_picture("pic/plain.png");
    EXPECT_EQ(plain.size, QSize(640, 480));
    EXPECT_EQ(plain.orientation, 1);
    EXPECT_EQ(plain.format, "png");
    EXPECT_EQ(probe_picture("pic/huge.png").size, QSize(20000, 20000));
    EXPECT_THROW(probe_picture("pic/none.png"), PictureError);
}

// Keeps the leading share of the bytes, dropping any fraction: 0.6 of 1001 bytes is 600. The share
// must not be negative, as the product is cast to an unsigned size.
std::string cut(const std::string& content, double share)
{
    return content.substr(0, static_cast<std::size_t>(static_cast<double>(content.size()) * share));
}

TEST(Picresize, RefusesAPictureWhoseDataEndsEarly)
{
    // A JPEG cut short decodes with its lower part grey and only a warning;
    // the subject must not see it as if it were the picture.
    ScratchDir scratch;
    const QImage photo = photo_like(1200, 900, false);
    const std::string jpeg = tovrin::testing::jpeg_file(photo, JpegLayout::baseline);
    const std::string progressive = tovrin::testing::jpeg_file(photo, JpegLayout::progressive);
    const auto saved = [&](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, format);
        return bytes.toStdString();
    };
    const std::string png = saved("PNG");
    const std::string bmp = saved("BMP");
    // Taking two bytes off the end removes just the end marker, FF D9. Such a file still has all
    // its picture data and is nevertheless expected to be refused as truncated.
    const std::pair<std::string, std::string> cases[] = {
        {"cut.jpg", cut(jpeg, 0.6)},
        {"cut-at-the-end.jpg", jpeg.substr(0, jpeg.size() - 2)},
        {"cut-in-the-header.jpg", jpeg.substr(0, 300)},
        {"cut-progressive.jpg", cut(progressive, 0.6)},
        {"cut.png", cut(png, 0.6)},
        {"cut.bmp", cut(bmp, 0.6)},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        ScratchDir::write("pic/" + name, content);
        const std::string error = error_of<PictureError>([&] { picresize("./pic/", name, target); });
        // Compares the start alone, because the reason in the brackets comes out differently from
        // one format to another.
        EXPECT_TRUE(error.starts_with("picture \"./pic/" + name + "\" is truncated (")) << error;
    }
}

TEST(Picresize, TakesPaddingBeforeTheEndOfAJpegAsCameraFilesHaveIt)
{
    ScratchDir scratch;
    const std::string jpeg = tovrin::testing::jpeg_file(gradient(640, 480), JpegLayout::baseline);
    // Puts 16 zero bytes between the picture data and the end marker. The marker is still there,
    // which sets this file apart from the truncated ones above.
    ScratchDir::write("pic/padded.jpg", jpeg.substr(0, jpeg.size() - 2) + std::string(16, '\0') + "\xFF\xD9");
    EXPECT_EQ(picresize("./pic/", "padded.jpg", target).size(), target);
}

// libjpeg warns of harmless oddities as of damage, and goes on after both;
// every warning is judged, not only the first.
TEST(Picresize, JudgesEveryJpegWarningByWhatItDoesToThePicture)
{
    ScratchDir scratch;
    const std::string jpeg = tovrin::testing::jpeg_file(photo_like(640, 480, false), JpegLayout::baseline);
    // The byte positions used below hold just for a file that opens with this segment, so the test
    // stops here if it does not.
    ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xE0");  // the JFIF segment, right after the start
    // The length in bytes 4 and 5, high byte first, counts itself, so 4 plus the length is the
    // first byte after the segment: 20 for the usual 16. The casts to uint8_t keep a byte of 0x80
    // or more from turning negative.
    const std::size_t after_jfif =
        4 + (static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[4])) << 8 | static_cast<std::uint8_t>(jpeg[5]));
    std::string newer_jfif = jpeg;
    // After the marker and the length come the five bytes of "JFIF" and its zero, so byte 11 is
    // the major version.
    newer_jfif[11] = '\x02';  // "unknown JFIF revision number 2.01"
    // "4 extraneous bytes before marker 0xdb", as some editors write them.
    const std::string padded = jpeg.substr(0, after_jfif) + std::string(4, '\0') + jpeg.substr(after_jfif);
    // A restart marker in the middle of a scan that has none.
    std::string marker_in_scan = jpeg;
    // Overwrites two bytes instead of inserting them, so the file keeps its length and its end
    // marker: it is damaged but not cut short.
    marker_in_scan.replace(jpeg.size() / 2, 2, "\xFF\xD5");

    ScratchDir::write("pic/plain.jpg", jpeg);
    const QImage plain = picresize("./pic/", "plain.jpg", target);
    for (const auto& [name, content] : {std::pair{"newer-jfif.jpg", newer_jfif}, std::pair{"padded.jpg", padded}}) {
        SCOPED_TRACE(name);
        ScratchDir::write(std::string("pic/") + name, content);
        // Equal to the last pixel: a harmless warning may neither refuse the picture nor alter it.
        EXPECT_EQ(picresize("./pic/", name, target), plain);
    }
    // The first two files give a harmless warning before the one about their missing end, so a
    // reader that judged the first warning alone would let them through.
    const std::pair<std::string, std::string> refused[] = {
        {"newer-jfif-cut.jpg", cut(newer_jfif, 0.6)},
        {"padded-cut.jpg", cut(padded, 0.6)},
        {"marker-in-scan.jpg", marker_in_scan},
    };
    for (const auto& [name, content] : refused) {
        SCOPED_TRACE(name);
        ScratchDir::write("pic/" + name, content);
        const std::string error = error_of<PictureError>([&] { picresize("./pic/", name, target); });
        const std::string why = name == "marker-in-scan.jpg" ? "is damaged (Corrupt JPEG data: " : "is truncated (";
        EXPECT_TRUE(error.starts_with("picture \"./pic/" + name + "\" " + why)) << error;
    }
}

TEST(Picresize, SaysAPictureTooLargeToDecodeIsTooLarge)
{
    ScratchDir scratch;
    ScratchDir::write("pic/huge.png", tovrin::testing::png_header_only(20000, 20000));
    // The file has a header and no picture data, so the size has to be refused from the header;
    // otherwise the message would be about missing data.
    EXPECT_EQ(error_of<PictureError>([] { picresize("./pic/", "huge.png", target); }),
              "picture \"./pic/huge.png\" is too large: 20000 \u00d7 20000 pixels");
}

// A bitmap's header may claim any size: the sums over it must not overflow
// (UBSan stops a signed overflow), and the picture is refused, not drawn.
TEST(Picresize, RefusesABitmapHeaderOfImpossibleSize)
{
    ScratchDir scratch;
    // The largest positive side, its negative, and 65536, whose square is 2^32 and would wrap to 0
    // in 32 bits, making the picture look empty rather than huge.
    for (const std::int32_t side : {std::int32_t{0x7fffffff}, std::int32_t{-0x7fffffff}, std::int32_t{65536}}) {
        // 14 bytes of file header and 40 of information header, with no pixels after them.
        std::string bmp(54, '\0');
        // Writes the low byte first, as BMP wants: 54 in four bytes is 36 00 00 00.
        const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                bmp[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
        };
        bmp[0] = 'B';
        bmp[1] = 'M';
        put(2, 54, 4);                                // file size as claimed
        put(10, 54, 4);                               // pixel data offset
        put(14, 40, 4);                               // BITMAPINFOHEADER
        // The cast keeps the bits, so -0x7fffffff is written as 0x80000001 and reads back as the
        // same negative number.
        put(18, static_cast<std::uint32_t>(side), 4);  // width
        put(22, static_cast<std::uint32_t>(side), 4);  // height
        put(26, 1, 2);                                // planes
        put(28, 32, 2);                               // bits per pixel
        ScratchDir::write("pic/huge.bmp", bmp);
        const std::string error = error_of<PictureError>([] { picresize("./pic/", "huge.bmp", target); });
        EXPECT_TRUE(error.starts_with("picture \"./pic/huge.bmp\" ")) << side << ": " << error;
    }
}

// Exact, with no tolerance. A picture without pixels counts as flat grey too, so the tests that
// use this check the size as well.
bool is_flat_grey(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != qRgb(128, 128, 128))
                return false;
    return true;
}

// A progressive JPEG is decoded from coefficients of the whole picture,
// whatever size it is shown at: one whose coefficients would take more than
// Qt's reader takes is refused from its header, before any is decoded.
TEST(Picresize, RefusesAProgressiveJpegTooLargeToHold)
{
    ScratchDir scratch;
    // 12000 x 12000 x 3 components x 2 bytes per coefficient.
    std::string jpeg = tovrin::testing::flat_grey_jpeg(12000, 12000);   // 864 MB of coefficients
    // Turns the baseline frame marker, FF C0, into the progressive one, FF C2, by changing its
    // second byte.
    jpeg[jpeg.find("\xFF\xC0") + 1] = '\xC2';   // progressive
    // After the two marker bytes come two of length, one component count and two for each of three
    // components, so byte 11 is the first coefficient of the scan and byte 12 the last. Making the
    // last 0 leaves the DC coefficient alone.
    jpeg[jpeg.find("\xFF\xDA") + 12] = '\0';    // its first scan: the DC coefficients
    ScratchDir::write("pic/progressive.jpg", jpeg);
    EXPECT_EQ(error_of<PictureError>([] { picresize("./pic/", "progressive.jpg", target); }),
              "picture \"./pic/progressive.jpg\" is too large: 12000 \u00d7 12000 pixels");
}

TEST(Picresize, ShrinksAHugeJpegWithoutDecodingItWhole)
{
    ScratchDir scratch;
    // 48 megapixels: more than Qt's reader takes.
    ScratchDir::write("pic/48mpx.jpg", tovrin::testing::flat_grey_jpeg(8000, 6000));
    const QImage scaled = picresize("./pic/", "48mpx.jpg", target);
    EXPECT_EQ(scaled.size(), target);
    EXPECT_TRUE(is_flat_grey(scaled));
    // As the preflight check decodes it: 1/8 of it, the least not below the target.
    EXPECT_EQ(tovrin::media::decode_picture("./pic/", "48mpx.jpg", target).size(), QSize(1000, 750));

    // 20000 x 20000 would take 1.2 GB decoded; the peak memory of a process
    // of its own tells whether it was.
    ScratchDir::write("pic/huge.jpg", tovrin::testing::flat_grey_jpeg(20000, 20000));
#ifdef _WIN32
    // No fork to measure a process of its own with: the result only.
    const QImage huge = picresize("./pic/", "huge.jpg", target);
    EXPECT_EQ(huge.size(), target);
    EXPECT_TRUE(is_flat_grey(huge));
#else
    // The peak of a process never falls, so memory used by earlier tests would hide the growth if
    // it were measured here. The child reports through text: 1 or 0 for the picture, then the
    // growth.
    const auto child = tovrin::testing::run_in_child([] {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const QImage huge = picresize("./pic/", "huge.jpg", target);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // On Linux ru_maxrss is in kilobytes, so the division gives megabytes. Size and colour are
        // folded into one flag, written as 1 or 0.
        return std::to_string(huge.size() == target && is_flat_grey(huge)) + " " +
               std::to_string((after.ru_maxrss - before.ru_maxrss) / 1024);
    });
    ASSERT_EQ(child.status, 0);
    int right = 0;
    long grown_mb = 0;
    // Both numbers must be read, or the zeros set above would pass for a growth of nothing.
    ASSERT_EQ(std::sscanf(child.output.c_str(), "%d %ld", &right, &grown_mb), 2) << child.output;
    EXPECT_EQ(right, 1);
    // Decoded at 1/8 the picture is 2500 x 2500, about 19 MB at three bytes a pixel, so the limit
    // leaves ample room and is still far below the 1.2 GB of the whole.
    EXPECT_LT(grown_mb, 200);
#endif
}

struct FailingCase {
    const char* label;
    std::string name;
    std::string message;
    bool system_reason = false;   // the reason in brackets is the system's own text
};

TEST(Picresize, NamesThePathAndWhyItFails)
{
    ScratchDir scratch;
    ScratchDir::write("pic/empty.png", "");
    ScratchDir::write("pic/text.png", "itemno,wavfile,choice1\n1,a.wav,b.png\n");
    // A folder with a picture's name exists and yet cannot be read as a file, so it needs a
    // message other than the one for a missing file.
    QDir().mkpath("pic/folder.png");
    const FailingCase cases[] = {
        {"missing", "none.png", "picture \"./pic/none.png\" does not exist (No such file or directory)", true},
        {"empty", "empty.png", "picture \"./pic/empty.png\" is not a picture (Unsupported image format)"},
        {"text", "text.png", "picture \"./pic/text.png\" is not a picture (Unsupported image format)"},
        {"folder", "folder.png", "picture \"./pic/folder.png\" cannot be read (file to open is a directory)", true},
    };
    for (const FailingCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string message = error_of<PictureError>([&] { picresize("./pic/", c.name, target); });
#ifdef _WIN32
        // Windows words the system's reason in the user's language.
        if (c.system_reason) {
            // Compares up to the opening bracket, which still covers the path and the program's
            // own wording.
            EXPECT_EQ(message.substr(0, message.find(" (")), c.message.substr(0, c.message.find(" (")));
            continue;
        }
#endif
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
