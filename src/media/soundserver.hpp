#pragma once

#include <chrono>
#include <optional>

// What a sound server (PulseAudio, or PipeWire through its PulseAudio
// interface) plays at. ALSA's pulse device takes any rate and says 44100 Hz,
// while the server converts every stream to its sink's own rate, by default
// with a resampler of low quality.
namespace tovrin::media {

// The rate of the server's default sink, or nothing where no server answers
// within `limit` (none runs, or this build has no client library for one).
std::optional<int> sound_server_rate(std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

}  // namespace tovrin::media
