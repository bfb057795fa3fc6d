#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "media/sounddevices.hpp"

// tovrin --timing-test: the program times itself on the lab's own PC. With
// the sound output led back into an input (a cable from the headphone socket
// to the line input, or a microphone at the speaker), it plays clicks at
// random intervals as the task plays its sounds, each one second after it
// was asked for, on the session's own kind of stream, hears them come back,
// and says how steady their starts are and what constant delay the devices
// leave unreported. Each run is added to selkar_timing.csv in the folder.
namespace tovrin::check {

struct TimingTestOptions {
    media::SoundDevice output;              // as the task would play
    std::optional<std::string> input;       // the system's default input if none
    int clicks = 100;
    std::string dir = ".";                  // the task folder, for selkar_timing.csv (UTF-8)
};

// One click as it went.
struct ClickResult {
    double reported_ms = 0;                 // the program's report of its start, less its target
    std::optional<double> heard_ms;         // when the input heard it, less its target
    std::string flag;                       // why the program itself doubts it (late, broken up, in doubt); empty if not
    int underflows = 0;                     // break-ups the device reported while it played
    // The input dropped samples near it, which put its time heard off: not measured.
    bool near_input_loss = false;
};

// What the run was played on, as the streams took it.
struct TimingSetup {
    std::string output_device;              // "<device> (<host API>)"
    std::string input_device;
    bool exclusive = false;
    int rate = 0;
    long long buffer_frames = 0;            // the most frames one output callback was asked for
    double output_latency_ms = 0;           // as the devices report them
    double input_latency_ms = 0;
    int input_overflows = 0;                // times the input dropped samples
};

// Plays the clicks and analyses them; writes its findings to `out` and adds
// a row to DIR/selkar_timing.csv. Returns the exit status: 0 steady (every
// click heard, none flagged, SD of the heard starts at most 1 ms), 1 heard
// but not steady, 2 not heard or not playable.
int run_timing_test(const TimingTestOptions& options, std::ostream& out);

// The summary of clicks already played: the lines that run_timing_test
// writes after playing, the row for the file (without its time), and the
// exit status. Apart, so that it can be tried on made-up clicks.
struct TimingVerdict {
    int status = 2;
    std::vector<std::pair<std::string, std::string>> row;
};
TimingVerdict report_timing_test(const TimingSetup& setup, const std::vector<ClickResult>& clicks,
                                 std::ostream& out);

}  // namespace tovrin::check
