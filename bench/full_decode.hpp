#pragma once

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <stb_image_resize.h>

#include <stdexcept>
#include <string>

namespace tovrin::bench {

// The plain way to a choice picture, kept to measure and check the fast one
// against: Qt decodes the whole picture, stb_image_resize scales it with
// Catmull-Rom in floating point, colours weighted by alpha.
inline QImage full_decode_resize(const std::string& path, QSize size)
{
    QImageReader reader(QString::fromStdString(path));
    const QImage picture = reader.read();
    if (picture.isNull())
        throw std::runtime_error(path + ": " + reader.errorString().toStdString());
    const bool alpha = picture.hasAlphaChannel();
    const bool grey = picture.format() == QImage::Format_Grayscale8 || picture.format() == QImage::Format_Grayscale16;
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : grey ? QImage::Format_Grayscale8
                                                                          : QImage::Format_RGB888;
    const QImage source = picture.convertToFormat(format);
    QImage scaled(size, format);
    const int channels = alpha ? 4 : grey ? 1 : 3;
    if (stbir_resize(source.constBits(), source.width(), source.height(), static_cast<int>(source.bytesPerLine()),
                     scaled.bits(), size.width(), size.height(), static_cast<int>(scaled.bytesPerLine()),
                     STBIR_TYPE_UINT8, channels, alpha ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                     STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR,
                     nullptr) == 0)
        throw std::runtime_error(path + ": cannot be scaled");
    return scaled;
}

}  // namespace tovrin::bench
