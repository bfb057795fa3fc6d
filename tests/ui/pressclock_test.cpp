#include "ui/pressclock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <string>

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A window system that stamps input as Windows' GetMessageTime() does: with
// a millisecond count that moves only once a system tick, and gives the tick
// in force when the input happened.
struct TickClock {
    static constexpr double tick_ms = 15.625;
    static constexpr std::uint64_t start_ms = 7'000'000;  // any count but 0, which means none
    Steady::time_point zero{1000s};                       // its count's start on the steady clock

    std::uint64_t stamp(Steady::time_point at) const
    {
        const double since = ms(at - zero);
        return start_ms + static_cast<std::uint64_t>(std::floor(std::floor(since / tick_ms) * tick_ms));
    }
};

Steady::time_point at_ms(Steady::time_point zero, double offset)
{
    return zero + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::milli>(offset));
}

// The mouse moves for two seconds before the press, each move received
// 0.3 ms after it happened: what the program sees of the window system's
// clock before a press.
void observe_moves(PressClock& clock, const TickClock& system)
{
    for (double t = 0; t < 2000; t += 7.3) {
        const auto happened = at_ms(system.zero, t);
        clock.observe({system.stamp(happened), happened + 300us});
    }
}

TEST(PressClock, ReceiptKeepsPressesToTheMillisecondWhereStampsMoveByTicks)
{
    const TickClock system;
    struct Case {
        double into_tick_ms;  // how far into a tick the press happened
        double received_after_ms;
    };
    const Case cases[] = {
        {0.1, 0.0}, {2.0, 1.0}, {5.5, 0.4}, {8.0, 0.0}, {11.2, 0.7}, {14.0, 1.0}, {15.6, 0.2},
    };
    double worst_old_ms = 0;
    for (const Case& c : cases) {
        const double happened_ms = 140 * TickClock::tick_ms + c.into_tick_ms;  // after the moves
        const std::string name = "press " + std::to_string(c.into_tick_ms) + " ms into a tick";
        SCOPED_TRACE(name);
        const auto happened = at_ms(system.zero, happened_ms);
        const InputStamp press{system.stamp(happened), at_ms(happened, c.received_after_ms)};
        const auto handled = press.received + 50us;

        PressClock stamped(PressTimeSource::window_system);
        PressClock received(PressTimeSource::receipt);
        for (PressClock* clock : {&stamped, &received}) {
            observe_moves(*clock, system);
            clock->observe(press);
        }

        const auto by_receipt = received.press_time(press, handled);
        ASSERT_TRUE(by_receipt.has_value());
        EXPECT_LE(std::abs(ms(*by_receipt - happened)), 2.0) << "press time by receipt";
        // The same event as the release that clicked Next: the pause starts
        // when it happened, give or take its receipt.
        EXPECT_LE(std::abs(ms(received.click_time(press, handled) - happened)), 2.0) << "click time by receipt";

        const auto by_stamp = stamped.press_time(press, handled);
        ASSERT_TRUE(by_stamp.has_value());
        worst_old_ms = std::max(worst_old_ms, std::abs(ms(*by_stamp - happened)));
        worst_old_ms = std::max(worst_old_ms, std::abs(ms(stamped.click_time(press, handled) - happened)));
    }
    // Mapped, the tick stamp puts a press late in its tick most of a tick early.
    EXPECT_GT(worst_old_ms, 2.0) << "the mapped tick stamps held within 2 ms: the simulation shows nothing";
}

TEST(PressClock, AWindowSystemStampOfZeroIsNoStamp)
{
    const Steady::time_point t0{50s};
    PressClock clock(PressTimeSource::window_system);
    clock.observe({5000, t0});
    clock.observe({0, t0 + 10ms});
    const InputStamp unstamped{0, t0 + 20ms};
    EXPECT_FALSE(clock.press_time(unstamped, t0 + 21ms).has_value());
    EXPECT_EQ(clock.click_time(unstamped, t0 + 21ms), t0 + 21ms) << "the handler's own time";
    EXPECT_EQ(clock.click_time(std::nullopt, t0 + 21ms), t0 + 21ms);
}

}  // namespace
}  // namespace tovrin::ui
