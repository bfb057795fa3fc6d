#pragma once

#include <QSize>
#include <optional>
#include <ostream>
#include <string>

#include "media/sounddevices.hpp"

namespace tovrin::check {

struct CheckOptions {
    std::string dir = ".";                 // the task folder: the working directory of a session
    std::string list = "tovrin.csv";       // relative to dir, as the Setup menu's item list is
    std::optional<QSize> screen;           // the screen to check the window for
    media::SoundDevice sound_device;   // the output device the session would play on; default if none
};


// Checks the task folder as a session there would use it: the item list,
// every sound and picture it names, the placeholder, the output device and
// the window on the given screen. Writes one line per finding and a summary;
// returns 0 with no errors, 1 with errors, 2 if the list cannot be used.
// Makes the task folder the working directory, as a session does.
int run_check(const CheckOptions& options, std::ostream& out);

}  // namespace tovrin::check
