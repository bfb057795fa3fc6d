#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tovrin::media {

struct DecodedJpeg {
    QImage picture;        // as stored: the orientation is not applied
    QSize stored;          // the whole picture's size, before any shrinking
    int orientation = 1;   // EXIF orientation 1 to 8; 1 without one, or with one unreadable
};

// The least size to decode a picture to, told its stored size and EXIF
// orientation once the header has been read.
using LeastSize = std::function<QSize(QSize stored, int orientation)>;

// Decodes a JPEG with libjpeg-turbo at the smallest of its DCT scaling
// factors that still leaves at least `at_least` pixels on both axes (or at
// full size if none of the shrinking factors does), so that a large photo is
// never decoded whole; all of its data is still read. Gives
// Format_Grayscale8 for grey JPEGs and Format_RGB888 for the rest; CMYK and
// YCCK come to RGB as Qt brings them. Returns nothing if libjpeg cannot read
// the data, for the caller to try another decoder; throws PictureError
// naming `path` if any of libjpeg's warnings says that the data ends early
// or is corrupt, and lets harmless ones (padding before a marker) pass.
std::optional<DecodedJpeg> decode_jpeg_shrunk(const std::string& path, const QByteArray& data,
                                              const LeastSize& at_least);

// The Orientation tag (1 to 8) of an APP1 marker's EXIF data (from "Exif\0\0"
// on); 1 where there is none or it cannot be read, since a damaged tag must
// not keep a picture from being shown.
int exif_orientation_of(const unsigned char* app1, std::size_t size);

// Whether `data` starts as a JPEG does.
bool looks_like_jpeg(const QByteArray& data);

}  // namespace tovrin::media
