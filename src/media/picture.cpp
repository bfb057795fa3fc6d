#include "media/picture.hpp"

#include "jpeg.hpp"
#include "lost_encoding.hpp"
#include "media/picture_error.hpp"
#include "resample.hpp"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <array>
#include <limits>
#include <cstdlib>
#include <cstdint>
#include <optional>

namespace tovrin::media {

namespace {

// Why `file` at `path` did not open; a name no file has, that looks like
// letters an encoding lost, says so.
PictureError open_failure(const std::string& path, const QFile& file)
{
    if (file.exists())
        return picture_error(path, "cannot be read", file.errorString().toStdString());
    PictureError missing = picture_error(path, "does not exist", file.errorString().toStdString());
    if (const std::string hint = lost_encoding_hint(path); !hint.empty())
        return PictureError(missing.what() + (". " + hint));
    return missing;
}

QByteArray read_file(const std::string& path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw open_failure(path, file);
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw picture_error(path, "cannot be read", file.errorString().toStdString());
    return data;
}

// Bytes the reader would allocate for the decoded picture, from its header.
std::int64_t decoded_bytes(QSize natural, QImage::Format format)
{
    const int depth = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytes_per_line = (std::int64_t{natural.width()} * depth + 31) / 32 * 4;
    return bytes_per_line * natural.height();
}

std::uint32_t little_endian(const QByteArray& data, qsizetype at, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

// Qt's BMP reader fills rows missing at the end of the file with black and
// says nothing. For uncompressed bitmaps the header tells how long the pixel
// data must be.
void refuse_cut_bitmap(const std::string& path, const QByteArray& data)
{
    constexpr std::uint32_t uncompressed = 0, bit_fields = 3;
    if (data.size() < 54 || !data.startsWith("BM") || little_endian(data, 14, 4) < 40)
        return;
    const std::uint32_t compression = little_endian(data, 30, 4);
    if (compression != uncompressed && compression != bit_fields)
        return;
    const std::int64_t width = static_cast<std::int32_t>(little_endian(data, 18, 4));
    const std::int64_t height = static_cast<std::int32_t>(little_endian(data, 22, 4));
    const std::int64_t bits = little_endian(data, 28, 2);
    const std::int64_t row_bytes = (std::abs(width) * bits + 31) / 32 * 4;
    const std::int64_t offset = little_endian(data, 10, 4);
    // A header may claim sides of 2^31: the product would overflow.
    const std::int64_t rows = std::abs(height);
    if (row_bytes > 0 && rows > (std::numeric_limits<std::int64_t>::max() - offset) / row_bytes)
        throw too_large_error(path, QSize(static_cast<int>(std::abs(width)), static_cast<int>(rows)));
    const std::int64_t needed = offset + row_bytes * rows;
    if (data.size() < needed)
        throw picture_error(path, "is truncated",
                            "pixel data ends after " + std::to_string(data.size()) + " of " +
                                std::to_string(needed) + " bytes");
}

int exif_orientation(QImageIOHandler::Transformations transformation)
{
    // EXIF orientations 1 to 8, as Qt's JPEG reader maps them.
    static constexpr std::array<QImageIOHandler::Transformation, 8> by_orientation{
        QImageIOHandler::TransformationNone,      QImageIOHandler::TransformationMirror,
        QImageIOHandler::TransformationRotate180, QImageIOHandler::TransformationFlip,
        QImageIOHandler::TransformationFlipAndRotate90, QImageIOHandler::TransformationRotate90,
        QImageIOHandler::TransformationMirrorAndRotate90, QImageIOHandler::TransformationRotate270,
    };
    for (std::size_t i = 0; i < by_orientation.size(); ++i)
        if (transformation == by_orientation[i])
            return static_cast<int>(i) + 1;
    return 1;
}

// A picture as decoded, before any scaling.
struct Decoded {
    QImage picture;
    QSize stored;          // the whole picture's size, before a JPEG's shrinking
    int orientation = 1;   // what the reader left to apply; 1 if it applied it itself
};

// Qt's reader says a picture over its allocation limit is unreadable; the
// header tells the size before anything is decoded. Any other failure after
// a readable header means the data ends early or is damaged.
Decoded read_with_qt(const std::string& path, const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        throw picture_error(path, "is not a picture", reader.errorString().toStdString());
    const QSize natural = reader.size();
    const std::int64_t limit = std::int64_t{QImageReader::allocationLimit()} << 20;
    if (natural.isValid() && limit > 0 && decoded_bytes(natural, reader.imageFormat()) > limit)
        throw too_large_error(path, natural);
    // Read before the pixels: some readers know it only from the header.
    const int orientation = reader.autoTransform() ? 1 : exif_orientation(reader.transformation());
    QImage picture = reader.read();
    if (picture.isNull())
        throw picture_error(path, "is truncated", reader.errorString().toStdString());
    const QSize stored = picture.size();
    return {std::move(picture), stored, orientation};
}

QImage working_copy(const QImage& picture)
{
    if (picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (picture.format() == QImage::Format_Grayscale8 || picture.format() == QImage::Format_Grayscale16)
        return picture.convertToFormat(QImage::Format_Grayscale8);
    return picture.convertToFormat(QImage::Format_RGB888);
}

QImage scale(const std::string& path, const QImage& picture, QSize size)
{
    if (picture.format() == QImage::Format_Indexed8 || picture.depth() == 1) {
        QImage scaled = resample_nearest(picture, size);
        if (scaled.isNull())
            throw too_large_error(path, picture.size());
        return scaled;
    }
    const QImage source = working_copy(picture);
    QImage scaled = source.isNull() ? QImage() : resample_cubic(source, size);
    if (scaled.isNull())
        throw too_large_error(path, picture.size());
    // Shown as straight alpha, as the picture was before it was weighted.
    if (scaled.format() == QImage::Format_RGBA8888_Premultiplied)
        scaled.convertTo(QImage::Format_RGBA8888);
    return scaled;
}

Decoded decode(const std::string& path, const LeastSize& at_least)
{
    const QByteArray data = read_file(path);
    if (looks_like_jpeg(data))
        if (std::optional<DecodedJpeg> jpeg = decode_jpeg_shrunk(path, data, at_least))
            return {std::move(jpeg->picture), jpeg->stored, jpeg->orientation};
    refuse_cut_bitmap(path, data);
    return read_with_qt(path, data);
}

}  // namespace

QImage decode_picture(const std::string& picdir, const std::string& name, QSize at_least)
{
    return decode(picdir + name, [at_least](QSize, int) { return at_least; }).picture;
}

QSize fitted_size(QSize picture, QSize area)
{
    if (picture.isEmpty() || area.isEmpty())
        return area;
    const std::int64_t w = picture.width(), h = picture.height();
    const std::int64_t area_w = area.width(), area_h = area.height();
    // Whole numbers throughout, so that the window and the check agree to the pixel.
    if (w * area_h <= h * area_w) {
        const auto width = static_cast<int>((w * area_h * 2 + h) / (h * 2));
        return {std::clamp(width, 1, area.width()), area.height()};
    }
    const auto height = static_cast<int>((h * area_w * 2 + w) / (w * 2));
    return {area.width(), std::clamp(height, 1, area.height())};
}

QImage upright(const QImage& picture, int orientation)
{
    // As EXIF orders them: mirror and flip first, then a quarter turn clockwise.
    const bool mirror = orientation == 2 || orientation == 3 || orientation == 7;
    const bool flip = orientation == 3 || orientation == 4 || orientation == 5;
    QImage turned = mirror || flip ? picture.mirrored(mirror, flip) : picture;
    if (orientation == 5 || orientation == 6 || orientation == 7)
        return turned.transformed(QTransform().rotate(90));
    if (orientation == 8)
        return turned.transformed(QTransform().rotate(270));
    return turned;
}

QImage picresize(const std::string& picdir, const std::string& name, QSize size, PictureFit fit)
{
    const std::string path = picdir + name;
    if (size.isEmpty())
        throw picture_error(path, "cannot be scaled to " + std::to_string(size.width()) + " x " +
                                      std::to_string(size.height()) + " pixels");
    if (fit == PictureFit::stretch) {
        // Twice the target size keeps the cubic filter's result as if from
        // the full picture, while decoding a fraction of the pixels.
        const QImage picture = decode_picture(picdir, name, size * 2);
        if (picture.size() == size)
            return picture;
        return scale(path, picture, size);
    }
    // Fitted and scaled as stored, then turned: turning the smaller picture
    // costs least. A JPEG is shrunk to twice its fitted size, as above.
    const auto stored_fit = [size](QSize stored, int orientation) {
        return fitted_size(stored, turns_quarter(orientation) ? size.transposed() : size);
    };
    const Decoded decoded =
        decode(path, [&](QSize stored, int orientation) { return stored_fit(stored, orientation) * 2; });
    const QSize fitted = stored_fit(decoded.stored, decoded.orientation);
    QImage picture = decoded.picture.size() == fitted ? decoded.picture : scale(path, decoded.picture, fitted);
    return decoded.orientation == 1 ? picture : upright(picture, decoded.orientation);
}

PictureInfo probe_picture(const std::string& path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        throw open_failure(path, file);
    QImageReader reader(&file);
    const QSize natural = reader.size();
    if (!reader.canRead() || !natural.isValid())
        throw picture_error(path, "is not a picture", reader.errorString().toStdString());
    return {natural, exif_orientation(reader.transformation()), reader.format().toLower().toStdString()};
}

void load_picture_formats()
{
    static const bool loaded = [] {
        QImageReader::supportedImageFormats();
        return true;
    }();
    (void)loaded;
}

}  // namespace tovrin::media
