#pragma once

// How the media layer words a library call that failed. Only its own
// sources include this header.

#include <string>
#include <string_view>

namespace tovrin::media {

// "<call> failed for "<what>": <why>", naming the file or device it was for.
inline std::string failed_call(std::string_view call, std::string_view what, std::string_view why)
{
    return std::string(call) + " failed for \"" + std::string(what) + "\": " + std::string(why);
}

}  // namespace tovrin::media
