#pragma once

// Priority for the threads through which ALSA's pulse device hands the
// samples to the sound server. Linux only; only the media layer's sources
// include this header.

#include <sys/types.h>
#include <vector>

namespace tovrin::media {

// The threads of this process that PulseAudio's client library runs its
// connection to the server on (ALSA's pulse device makes one per stream).
std::vector<pid_t> sound_server_threads();

// Through ALSA's pulse device the samples reach the server by way of that
// thread, so one starved at normal priority breaks the sound up however high
// the device's own thread runs. It gets the same real-time priority, where
// the system allows it. Whether the stream made one: whether it plays
// through the server.
bool raise_new_sound_server_threads(const std::vector<pid_t>& before);

}  // namespace tovrin::media
