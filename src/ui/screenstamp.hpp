#pragma once

#include <functional>
#include <optional>

#include "support/steady.hpp"
#include "task/presentationrecord.hpp"

namespace tovrin::ui {

// What stamping the pictures' showing needs of the window system's
// compositor: Windows' DWM, or none (X11, where the program has none to
// wait for).
struct Compositor {
    // Blocks until the compositor has put what the window drew into a frame
    // for the screen; false where it cannot (no compositor, composition off,
    // the call failed), at once.
    std::function<bool()> wait_for_frame;
    // The screen's refresh period in milliseconds, where the system gives it.
    std::function<std::optional<double>()> refresh_ms;
};

// This system's: DwmFlush and DwmGetCompositionTimingInfo on Windows while
// composition is on (always from Windows 8 on); nothing elsewhere.
Compositor system_compositor();

// When pictures that were just painted are on their way to the screen, as
// far as the program can tell: once the compositor's frame holds them where
// it can wait for one, else at once, when the window system has the pixels.
task::PicturesShown stamp_shown(const Compositor& compositor,
                                const std::function<SteadyTime()>& now = [] { return SteadyClock::now(); });

}  // namespace tovrin::ui
