#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>
#include <string>

namespace tovrin::media {

// Decodes a JPEG with TurboJPEG at the smallest of its DCT scaling factors
// that still leaves at least `at_least` pixels on both axes (or at full size
// if none of the shrinking factors does), so that a large photo is never
// decoded whole. Gives Format_Grayscale8 for grey JPEGs and Format_RGB888
// for the rest; CMYK and YCCK come to RGB as Qt brings them. Returns nothing
// if TurboJPEG cannot read the data, for the caller to try another decoder;
// throws PictureError naming `path` if the data ends early or is corrupt.
std::optional<QImage> decode_jpeg_shrunk(const std::string& path, const QByteArray& data, QSize at_least);

// Whether `data` starts as a JPEG does.
bool looks_like_jpeg(const QByteArray& data);

}  // namespace tovrin::media
