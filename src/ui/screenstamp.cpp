#include "screenstamp.hpp"

#ifdef _WIN32
#include <windows.h>
#include <dwmapi.h>
#endif

namespace tovrin::ui {

#ifdef _WIN32
Compositor system_compositor()
{
    Compositor compositor;
    compositor.wait_for_frame = [] {
        // Off only on Windows 7 without Aero; Wine has none and says so.
        BOOL composing = FALSE;
        if (FAILED(DwmIsCompositionEnabled(&composing)) || !composing)
            return false;
        // Returns once DWM has presented the frame that holds what this
        // process drew: the frame that goes out at the next vertical blank.
        return SUCCEEDED(DwmFlush());
    };
    compositor.refresh_ms = []() -> std::optional<double> {
        // For the whole desktop: from Windows 8.1 on a window may not be named.
        DWM_TIMING_INFO timing{};
        timing.cbSize = sizeof timing;
        if (FAILED(DwmGetCompositionTimingInfo(nullptr, &timing)) || timing.rateRefresh.uiNumerator == 0 ||
            timing.rateRefresh.uiDenominator == 0)
            return std::nullopt;
        return 1000.0 * timing.rateRefresh.uiDenominator / timing.rateRefresh.uiNumerator;
    };
    return compositor;
}
#else
Compositor system_compositor()
{
    return {};
}
#endif

task::PicturesShown stamp_shown(const Compositor& compositor, const std::function<SteadyTime()>& now)
{
    if (compositor.wait_for_frame && compositor.wait_for_frame())
        return {now(), task::ShownStamp::composed};
    return {now(), task::ShownStamp::painted};
}

}  // namespace tovrin::ui
