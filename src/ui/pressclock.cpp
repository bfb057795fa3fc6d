#include "pressclock.hpp"

namespace tovrin::ui {

void PressClock::observe(const InputStamp& input)
{
    if (source_ == PressTimeSource::window_system && input.event_ms != 0)
        events_.observe(input.event_ms, input.received);
}

std::optional<SteadyTime> PressClock::press_time(const InputStamp& press, SteadyTime now) const
{
    if (source_ == PressTimeSource::receipt)
        return press.received;
    if (press.event_ms == 0)
        return std::nullopt;
    return events_.to_steady(press.event_ms, now);
}

// The pause is timed from the handler, which runs at once on an idle GUI
// thread. With X11's stamps: where the stamp of the click says that the
// thread woke late, from that stamp (it resolves only whole milliseconds);
// a stamp that puts the click far back is not believed, since a made-up one
// (test tools count their own) would start the sound late by as much. A
// stamp a tick coarse cannot tell a late wake-up from its own coarseness
// and would start the pause up to a tick early: there the release's receipt
// is the click.
SteadyTime PressClock::click_time(const std::optional<InputStamp>& release, SteadyTime now) const
{
    if (!release)
        return now;
    if (source_ == PressTimeSource::receipt)
        return release->received < now ? release->received : now;
    if (release->event_ms == 0)
        return now;
    const auto stamped = events_.to_steady(release->event_ms, now);
    constexpr auto woke_late = std::chrono::milliseconds(1);
    constexpr auto believable = std::chrono::milliseconds(100);
    if (stamped && now - *stamped > woke_late && now - *stamped <= believable)
        return *stamped;
    return now;
}

}  // namespace tovrin::ui
