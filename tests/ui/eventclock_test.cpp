#include "ui/eventclock.hpp"

#include <gtest/gtest.h>

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST(EventClock, LearnsTheOffsetFromTheEventsHandledSoonest)
{
    const Steady::time_point t0{1000s};
    EventClock clock;
    EXPECT_FALSE(clock.to_steady(5, t0).has_value()) << "no event seen yet";

    // Window-system time 5000 ms happened at t0; handled 3 ms, 40 ms and
    // 0.4 ms late.
    clock.observe(5000, t0 + 3ms);
    clock.observe(5100, t0 + 140ms);
    clock.observe(5200, t0 + 200ms + 400us);
    // A press made at 5300 and handled a second later, after a sound.
    const auto mapped = clock.to_steady(5300, t0 + 1300ms);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_NEAR(ms(*mapped - t0), 300.0, 0.5);
}

TEST(EventClock, FollowsTheWrapOfA32BitClock)
{
    const Steady::time_point t0{50s};
    EventClock clock;
    const std::uint64_t before_wrap = 0xFFFFFF00u;
    clock.observe(before_wrap, t0);
    clock.observe(0x10, t0 + 272ms);  // 256 + 16 ms later, past the wrap
    const auto mapped = clock.to_steady(0x20, t0 + 400ms);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_NEAR(ms(*mapped - t0), 288.0, 0.01);
}

TEST(EventClock, FollowsAWindowSystemClockThatRunsSlow)
{
    // The window system's clock loses 100 ppm: the offset grows 0.1 ms a second.
    const Steady::time_point t0{0s};
    EventClock clock;
    for (int second = 0; second <= 3600; second += 10) {
        const auto at = t0 + std::chrono::seconds(second);
        const auto event_ms = static_cast<std::uint64_t>(second * 1000 * (1 - 100e-6));
        clock.observe(event_ms, at + 200us);
    }
    const auto event_ms = static_cast<std::uint64_t>(3600 * 1000 * (1 - 100e-6));
    const auto mapped = clock.to_steady(event_ms, t0 + 3601s);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_NEAR(ms(*mapped - (t0 + 3600s)), 0.0, 2.0);
}

TEST(EventClock, RefusesATimeInTheFuture)
{
    const Steady::time_point t0{10s};
    EventClock clock;
    clock.observe(1000, t0);
    EXPECT_TRUE(clock.to_steady(1500, t0 + 500ms).has_value());
    EXPECT_FALSE(clock.to_steady(9000, t0 + 500ms).has_value());
}

}  // namespace
}  // namespace tovrin::ui
