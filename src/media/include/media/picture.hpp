#pragma once

#include <QImage>
#include <QSize>
#include <string>

#include "media/picture_error.hpp"

namespace tovrin::media {

// How a picture fills the size it is shown at.
enum class PictureFit {
    // Resampled to exactly that size whatever its shape, as stored.
    stretch,
    // Turned upright as its EXIF orientation asks, then resampled to the
    // largest size inside that keeps its shape (fitted_size); the button
    // around it shows the rest.
    keep_shape,
};

// Reads picdir + name (nothing trimmed) and resamples it to `size` as `fit`
// asks. A JPEG is shrunk while it is decoded, so a camera photo is never
// decoded whole. Throws PictureError naming the file if it is missing,
// unreadable, not a picture, truncated or damaged, or too large to decode.
// Safe to call from any thread.
QImage picresize(const std::string& picdir, const std::string& name, QSize size,
                 PictureFit fit = PictureFit::stretch);

// The largest size inside `area` with the shape of `picture` (rounded to
// whole pixels, at least 1 each way).
QSize fitted_size(QSize picture, QSize area);

// Whether an EXIF orientation (5 to 8) turns the picture a quarter, so that
// its width is shown upright as its height.
constexpr bool turns_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// `picture`, as stored, turned and mirrored as EXIF orientation 1 to 8 asks.
QImage upright(const QImage& picture, int orientation);

// Reads picdir + name and decodes it as picresize does before it scales,
// with the same errors: a JPEG shrunk while it is decoded to no less than
// `at_least` on both axes (picresize asks for twice its target; all of the
// data is still read and judged), any other picture whole.
QImage decode_picture(const std::string& picdir, const std::string& name, QSize at_least);

// What a picture's header says, read without decoding its pixels.
struct PictureInfo {
    QSize size;            // natural size in pixels
    int orientation = 1;   // EXIF orientation, 1 to 8 (1 when there is none); applied when the shape is kept
    std::string format;    // lower case, as Qt names it: "jpeg", "png", "gif"...
};

// Throws PictureError naming the file if it is missing, unreadable or not
// a picture. Safe to call from any thread.
PictureInfo probe_picture(const std::string& path);

// Loads Qt's picture format plugins now, on the calling thread. Qt loads
// them at the first read otherwise, and first reads on several threads at
// once have crashed inside Qt (under Wine, with 8 threads and more): call it
// once before pictures are read in parallel.
void load_picture_formats();

}  // namespace tovrin::media
