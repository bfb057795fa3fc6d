#pragma once

// What the device's clock says of one sound once it has been heard, and the
// rules that put its times in doubt. Only the media layer's own sources
// include this header.

#include <cstdint>
#include <optional>

#include "media/soundoutput.hpp"

namespace tovrin::media {

// `report` with the times of the sound whose last frame, `last`, the
// engine's clock has passed: when its first and last sample left the
// device, how late it started against `onset`, and how far its times may be
// off (a move of the clock around it, a loose fit, a young line).
PlaybackReport heard_report(const SoundOutput::Engine& engine, std::int64_t last,
                            std::optional<SteadyClock::time_point> onset, PlaybackReport report);

}  // namespace tovrin::media
