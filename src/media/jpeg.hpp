#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>
#include <string>

namespace tovrin::media {

// Decodes a JPEG with libjpeg-turbo at the smallest of its DCT scaling
// factors that still leaves at least `at_least` pixels on both axes (or at
// full size if none of the shrinking factors does), so that a large photo is
// never decoded whole; all of its data is still read. Gives
// Format_Grayscale8 for grey JPEGs and Format_RGB888 for the rest; CMYK and
// YCCK come to RGB as Qt brings them. Returns nothing if libjpeg cannot read
// the data, for the caller to try another decoder; throws PictureError
// naming `path` if any of libjpeg's warnings says that the data ends early
// or is corrupt, and lets harmless ones (padding before a marker) pass.
std::optional<QImage> decode_jpeg_shrunk(const std::string& path, const QByteArray& data, QSize at_least);

// Whether `data` starts as a JPEG does.
bool looks_like_jpeg(const QByteArray& data);

}  // namespace tovrin::media
