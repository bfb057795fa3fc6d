#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media/sounddevices.hpp"

namespace tovrin::ui {

class Dialogs;
struct Session;

// What the command line asks of the task's start, beyond the device.
struct TaskStart {
    std::optional<std::string> subject;    // set as the Setup menu sets it
    std::optional<std::string> item_list;  // loaded as if chosen from the Setup menu
    std::optional<std::uint64_t> seed;     // of the random order; from entropy if none
    media::SoundDevice sound_device;
};

// Before the window is built: the task folder's tovrin.ini into session.lab
// and the item list that `start` names. False when the settings file is
// wrong: every problem is then on standard error and in a box, and the task
// must not start.
bool prepare_session(Session& session, const TaskStart& start, Dialogs& dialogs);

// Once the window stands: the subject that `start` names, with its line in
// the response log.
void begin_session(Session& session, const TaskStart& start);

// The task in the working directory until its window closes: start-up, the
// window and the event loop of the QApplication that the caller made.
// Returns the exit status: 1 when the task could not start.
int run_task(const TaskStart& start, Dialogs& dialogs);

}  // namespace tovrin::ui
