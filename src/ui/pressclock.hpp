#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/steady.hpp"
#include "eventclock.hpp"

namespace tovrin::ui {

// One input event as the program's event filter received it.
struct InputStamp {
    std::uint64_t event_ms = 0;                        // the window system's own stamp; 0 if it gave none
    std::chrono::steady_clock::time_point received{};  // when the filter saw it
};

// Where the time of a press is taken from.
enum class PressTimeSource {
    // The window system's stamp, mapped onto the steady clock: X11 stamps
    // input with the server's time of the press, to the millisecond.
    window_system,
    // The steady clock when the program receives the event: Windows stamps
    // input with GetMessageTime(), which moves only once a system tick
    // (10-16 ms), so its stamp can be a tick early; the GUI thread is idle
    // while a press is awaited and receives it at once.
    receipt,
};

#ifdef _WIN32
inline constexpr PressTimeSource platform_press_time_source = PressTimeSource::receipt;
#else
inline constexpr PressTimeSource platform_press_time_source = PressTimeSource::window_system;
#endif

// Puts the presses on the choice buttons and the clicks of Next on the
// steady clock, from whichever source keeps them to the millisecond here.
class PressClock {
public:

    explicit PressClock(PressTimeSource source = platform_press_time_source)
        : source_(source)
    {
    }

    // Every input event, as it is received: the window system's stamps teach
    // the mapping.
    void observe(const InputStamp& input);

    // When a press happened, asked when its click is handled at `now`;
    // nothing where that is not known (no stamp, or a made-up one).
    std::optional<SteadyTime> press_time(const InputStamp& press, SteadyTime now) const;

    // When the pause after a click of Next starts, for the release that
    // clicked it (if seen), its handler running at `now`.
    SteadyTime click_time(const std::optional<InputStamp>& release, SteadyTime now) const;

private:
    PressTimeSource source_;
    EventClock events_;
};

}  // namespace tovrin::ui
