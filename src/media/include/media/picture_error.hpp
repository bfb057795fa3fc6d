#pragma once

#include <QSize>

#include <stdexcept>
#include <string>

namespace tovrin::media {

// A picture that cannot be shown: missing, unreadable, damaged, too large.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `picture "<path>" <why>`, then the decoder's own words if it gave any.
inline PictureError picture_error(const std::string& path, const std::string& why, const std::string& detail = {})
{
    return PictureError("picture \"" + path + "\" " + why + (detail.empty() ? "" : " (" + detail + ")"));
}

inline PictureError too_large_error(const std::string& path, QSize natural)
{
    return picture_error(path, "is too large: " + std::to_string(natural.width()) + " \u00d7 " +
                                   std::to_string(natural.height()) + " pixels");
}

}  // namespace tovrin::media
