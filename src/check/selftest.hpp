#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "media/sounddevices.hpp"

// tovrin --self-test: the program times itself on the lab's own PC. With the
// sound output led back into an input (a cable from the headphone socket to
// the line input, or a microphone at the speaker), it plays clicks as the
// task plays its sounds, each one second after it was asked for, on the
// session's kind of stream, hears them come back, and says how steady their
// starts are and what constant delay the devices leave unreported.
namespace tovrin::check {

struct SelfTestOptions {
    media::SoundDevice output;              // as the task would play
    std::optional<std::string> input;       // the system's default input if none
    int clicks = 20;
};

// One click as it went.
struct ClickResult {
    double reported_ms = 0;                 // the program's report of its start, less its target
    std::optional<double> heard_ms;         // when the input heard it, less its target
    bool flagged = false;                   // late, broken up or in doubt by the program's own account
};

// Plays the clicks and analyses them; writes its findings to `out`.
// Returns the exit status: 0 steady (SD of the heard starts at most 1 ms,
// none flagged), 1 heard but not steady, 2 not heard or not playable.
int run_self_test(const SelfTestOptions& options, std::ostream& out);

// The summary of clicks already played: the lines that run_self_test writes
// after playing, and the exit status. Apart, so that it can be tried on
// made-up clicks.
int report_self_test(const std::vector<ClickResult>& clicks, std::ostream& out);

}  // namespace tovrin::check
