#pragma once

#include <cstdint>
#include <optional>

#include "task/taskstate.hpp"
#include "taskfiles/calibration.hpp"
#include "taskfiles/labsettings.hpp"

namespace tovrin::ui {

// The task settings and the task state live for the whole run and belong to
// no window; the window and the menus work on them.
struct Session {
    Session() = default;
    // The order of items that `seed` gives, as a run that recorded it had.
    explicit Session(std::uint64_t seed) : state(settings.respfile, seed) {}

    task::TaskSettings settings;
    // What the task folder's tovrin.ini turns on; the task's own flow without it.
    taskfiles::LabSettings lab;
    // The task folder's tovrin-calibration.ini: levels are dB SPL with it.
    std::optional<taskfiles::Calibration> calibration;
    task::TaskState state{settings.respfile};
};

}  // namespace tovrin::ui
