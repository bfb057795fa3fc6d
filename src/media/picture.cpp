#include "picture.hpp"

#include <QFile>
#include <QImageReader>
#include <QString>

#include <cstdint>

#include <stb_image_resize.h>

namespace tovrin::media {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why, const QString& detail)
{
    throw PictureError("picture \"" + path + "\" " + why + " (" + detail.toStdString() + ")");
}

QImage read_picture(const std::string& path)
{
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.exists() ? "cannot be read" : "does not exist", file.errorString());
    // Given a device rather than a name, the reader judges the format by
    // content alone, so a PNG named .jpg still reads.
    QImageReader reader(&file);
    QImage picture = reader.read();
    if (picture.isNull())
        fail(path, reader.error() == QImageReader::DeviceError ? "cannot be read" : "is not a picture",
             reader.errorString());
    return picture;
}

// Palette pictures keep their own colours: every target pixel takes the index
// of the source pixel under its centre.
QImage nearest_neighbour(const QImage& indexed, QSize size)
{
    QImage scaled(size, QImage::Format_Indexed8);
    scaled.setColorTable(indexed.colorTable());
    const std::int64_t source_w = indexed.width(), source_h = indexed.height();
    for (int y = 0; y < size.height(); ++y) {
        const uchar* source_line = indexed.constScanLine(static_cast<int>((2 * y + 1) * source_h / (2 * size.height())));
        uchar* line = scaled.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            line[x] = source_line[(2 * x + 1) * source_w / (2 * size.width())];
    }
    return scaled;
}

struct PixelLayout {
    QImage::Format format;
    int channels;
    int alpha_channel;
};

PixelLayout layout_for(const QImage& picture)
{
    if (picture.hasAlphaChannel())
        return {QImage::Format_RGBA8888, 4, 3};
    if (picture.format() == QImage::Format_Grayscale8 || picture.format() == QImage::Format_Grayscale16)
        return {QImage::Format_Grayscale8, 1, STBIR_ALPHA_CHANNEL_NONE};
    return {QImage::Format_RGB888, 3, STBIR_ALPHA_CHANNEL_NONE};
}

// Catmull-Rom on both axes; stb widens the filter when it shrinks, so fine
// detail averages out instead of aliasing. With an alpha channel stb weights
// the colours by alpha, so fully transparent pixels lend no colour.
QImage catmull_rom(const std::string& path, const QImage& picture, QSize size)
{
    const PixelLayout layout = layout_for(picture);
    const QImage source = picture.convertToFormat(layout.format);
    QImage scaled(size, layout.format);
    if (source.isNull() || scaled.isNull())
        throw PictureError("picture \"" + path + "\" is too large to scale");
    const int done = stbir_resize(source.constBits(), source.width(), source.height(),
                                  static_cast<int>(source.bytesPerLine()), scaled.bits(), size.width(),
                                  size.height(), static_cast<int>(scaled.bytesPerLine()), STBIR_TYPE_UINT8,
                                  layout.channels, layout.alpha_channel, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                  STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                                  nullptr);
    if (done == 0)
        throw PictureError("picture \"" + path + "\" is too large to scale");
    return scaled;
}

}  // namespace

QSize picture_size(int swidth, int sheight)
{
    // Fractional part dropped, as the layout of the task window expects.
    return {static_cast<int>(swidth / 2.6), static_cast<int>(sheight / 2.3)};
}

QImage picresize(const std::string& picdir, const std::string& name, QSize size)
{
    const std::string path = picdir + name;
    if (size.isEmpty())
        throw PictureError("picture \"" + path + "\" cannot be scaled to " + std::to_string(size.width()) + " x " +
                           std::to_string(size.height()) + " pixels");
    const QImage picture = read_picture(path);
    if (picture.size() == size)
        return picture;
    if (picture.format() == QImage::Format_Indexed8 || picture.depth() == 1)
        return nearest_neighbour(picture.convertToFormat(QImage::Format_Indexed8), size);
    return catmull_rom(path, picture, size);
}

}  // namespace tovrin::media
