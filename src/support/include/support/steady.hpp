#pragma once

#include <chrono>

namespace tovrin {

// The clock that every time of a presentation is on (the click, the sound's
// samples, the pictures, the presses), and its time points.
using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

}  // namespace tovrin
