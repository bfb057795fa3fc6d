// A session raises Windows' timer and keeps the display and the system
// awake, and lets both go at its end.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/timer_and_power.hpp"

namespace tovrin {
namespace {

constexpr EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

// SetThreadExecutionState gives back the thread's state before the call;
// asking with ES_CONTINUOUS alone clears it, so each probe puts it back.
EXECUTION_STATE execution_state()
{
    const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(state);
    return state;
}

TEST(TimerAndPower, TheSessionKeepsThePcAwakeWithAFineTimerAndLetsGoAtItsEnd)
{
    SetThreadExecutionState(ES_CONTINUOUS);
    {
        const TimerAndPower session;
        EXPECT_TRUE(session.timer_raised());
        EXPECT_TRUE(session.kept_awake());
        EXPECT_EQ(execution_state() & awake, awake);
    }
    EXPECT_EQ(execution_state() & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), 0u);
    // Raised and lowered in pairs: one more pair is taken as the first was.
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
}

}  // namespace
}  // namespace tovrin
