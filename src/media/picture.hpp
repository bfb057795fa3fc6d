#pragma once

#include <QImage>
#include <QSize>
#include <stdexcept>
#include <string>

namespace tovrin::media {

class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Pic_w = floor(swidth / 2.6), Pic_h = floor(sheight / 2.3).
QSize picture_size(int swidth, int sheight);

// Reads picdir + name (nothing trimmed) and resamples it to exactly `size`.
// Safe to call from any thread.
QImage picresize(const std::string& picdir, const std::string& name, QSize size);

}  // namespace tovrin::media
