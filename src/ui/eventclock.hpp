#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/steady.hpp"

namespace tovrin::ui {

// Maps the window system's input-event timestamps (milliseconds on a clock of
// its own, 32 bits wide on X11 and Windows) onto the steady clock.
//
// An event is handled no sooner than it happened, so every event gives an
// upper bound of the offset between the two clocks; the least of them, from
// events handled at once (mouse moves, a press while idle), is the offset to
// within the handling delay of those. The estimate creeps up by a little over
// the two clocks' worst likely drift, so that it follows a window-system
// clock that runs slow.
class EventClock {
public:

    void observe(std::uint64_t event_ms, SteadyTime handled_at);

    // Nothing until an event has been observed, or for a timestamp that maps
    // into the future of `now` (a made-up one).
    std::optional<SteadyTime> to_steady(std::uint64_t event_ms, SteadyTime now) const;

private:
    // Milliseconds, window-system clock, widened past its 32-bit wrap
    // relative to the reference event.
    std::int64_t unwrap(std::uint64_t event_ms) const;

    bool known_ = false;
    std::uint32_t reference_raw_ = 0;
    std::int64_t reference_ms_ = 0;
    std::chrono::nanoseconds offset_{};  // steady = event + offset
    SteadyTime last_update_{};
};

}  // namespace tovrin::ui
