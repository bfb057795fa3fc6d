#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "check/calibrate.hpp"
#include "check/check.hpp"
#include "check/timingtest.hpp"
#include "media/sounddevices.hpp"
#include "report/report.hpp"
#include "ui/startup.hpp"

namespace tovrin {

enum class Action { start_task, check, report, timing_test, calibrate, list_sound_devices, help, version, usage_error };

struct Command {
    Action action = Action::start_task;
    media::SoundDevice sound_device;   // for start_task; the default device if none
    ui::TaskStart task;                // for start_task: --subject, --list, --seed and the device
    check::CheckOptions check;
    report::ReportOptions report;
    check::TimingTestOptions timing_test;
    check::CalibrateOptions calibrate;
    std::string error;                     // for usage_error
};

// The arguments after the program's name, in UTF-8. Qt's own options (such
// as -platform offscreen) go with starting the task, which passes them on to
// Qt; any other argument that is not this program's is a usage error, so that
// a mistyped option never starts a session as if it had not been given.
Command parse_command_line(const std::vector<std::string>& arguments);

// The program's arguments after its name, in UTF-8 (on Windows from the
// wide-character command line, so that any folder name comes through).
std::vector<std::string> command_line_arguments(int argc, char* argv[]);

std::string usage();

// Carries out every action but start_task and returns the exit status.
int run_command(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace tovrin
