#pragma once

#include "task/taskstate.hpp"

namespace tovrin::ui {

// The task settings and the task state live for the whole run and belong to
// no window; the window and the menus work on them.
struct Session {
    task::TaskSettings settings;
    task::TaskState state{settings.respfile};
};

}  // namespace tovrin::ui
