#pragma once

// What Windows granted a WASAPI stream once it started, and how the console
// words what it did not. Only the media layer's own sources include this
// header.

#include <string>

#include <portaudio.h>

namespace tovrin::media {

struct StreamGrants {
    // Whether the device's thread runs under Windows' Multimedia Class
    // Scheduler Service: 1 yes, 0 refused (with Windows' error), -1 unknown.
    int thread_registered = -1;
    unsigned long registration_error = 0;
    std::string registration_error_text;   // Windows' words for it, if any
    // Raw mode, asked for: whether PortAudio set it on the audio client,
    // whether it called Windows to (only where it takes Windows for 8 or
    // later) and Windows' answer.
    bool raw_asked = false;
    bool raw_set = false;
    bool properties_called = false;
    long properties_result = 0;
    // What GetVersion() tells this process, which is what PortAudio goes by:
    // without a manifest that names Windows 10, Windows 10 and 11 say 6.2.
    unsigned windows_major = 0;
    unsigned windows_minor = 0;
};

// Why the device's thread runs at normal priority, for the console; empty
// where it was registered or nothing is known.
std::string realtime_refusal(const StreamGrants& grants);

// For the device's description: "raw mode" where it was set, why not where
// it was asked and not set, nothing where it was not asked.
std::string raw_mode_note(const StreamGrants& grants);

// The grants of `stream`, a WASAPI stream that has started (Windows only;
// elsewhere nothing is known).
StreamGrants stream_grants(PaStream* stream, bool raw_asked);

}  // namespace tovrin::media
