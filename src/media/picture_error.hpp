#pragma once

#include "picture.hpp"

#include <QSize>

#include <string>

namespace tovrin::media {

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
