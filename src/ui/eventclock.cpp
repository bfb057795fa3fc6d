/*
 * Keeps a running estimate of the offset between event timestamps and the steady clock. observe
 * lowers it at once to a smaller bound and otherwise raises it slowly; to_steady applies it
 * without changing any state. Both widen timestamps through unwrap, relative to the last observed
 * event.
 */
#include "eventclock.hpp"

namespace tovrin::ui {
namespace {

// 200 ppm: more than quartz oscillators drift, less than any handling delay
// would add in a session.
constexpr std::int64_t creep_per_ms_ns = 200;
// A press cannot be handled before it happened; allow for rounding to ms.
constexpr auto future_slack = std::chrono::milliseconds(2);

}  // namespace

std::int64_t EventClock::unwrap(std::uint64_t event_ms) const
{
    const auto raw = static_cast<std::uint32_t>(event_ms);
    // The subtraction wraps modulo 2^32: from reference 4294967290 to event 5 is +11. An older
    // event gives a negative step; the two must lie within 2^31 ms, about 24 days.
    const auto step = static_cast<std::int32_t>(raw - reference_raw_);
    return reference_ms_ + step;
}

void EventClock::observe(std::uint64_t event_ms, SteadyTime handled_at)
{
    if (!known_) {
        known_ = true;
        reference_raw_ = static_cast<std::uint32_t>(event_ms);
        reference_ms_ = 0;
        offset_ = handled_at.time_since_epoch();
        last_update_ = handled_at;
        return;
    }
    const std::int64_t event = unwrap(event_ms);
    const auto bound = handled_at.time_since_epoch() - std::chrono::milliseconds(event);
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(handled_at - last_update_).count();
    // After 1000 ms the offset may have risen by 200000 ns, 0.2 ms; time running backwards adds
    // nothing.
    const auto crept = offset_ + std::chrono::nanoseconds(creep_per_ms_ns * (elapsed_ms > 0 ? elapsed_ms : 0));
    offset_ = bound < crept ? bound : crept;
    last_update_ = handled_at;
    // Moved only after unwrap has used the old reference.
    reference_raw_ = static_cast<std::uint32_t>(event_ms);
    reference_ms_ = event;
}

std::optional<SteadyTime> EventClock::to_steady(std::uint64_t event_ms,
                                                            SteadyTime now) const
{
    if (!known_)
        return std::nullopt;
    const SteadyTime mapped{std::chrono::duration_cast<SteadyTime::duration>(
        std::chrono::milliseconds(unwrap(event_ms)) + offset_)};
    if (mapped > now + future_slack)
        return std::nullopt;
    return mapped;
}

}  // namespace tovrin::ui
