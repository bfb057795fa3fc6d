/*
 * The constructor makes both requests and keeps whether each was granted; the destructor undoes
 * just the granted ones, and off Windows neither does anything.
 */
#include "support/timer_and_power.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#endif

namespace tovrin {

#ifdef _WIN32

namespace {
constexpr UINT timer_period_ms = 1;
}

TimerAndPower::TimerAndPower()
    : timer_raised_(timeBeginPeriod(timer_period_ms) == TIMERR_NOERROR),
      kept_awake_(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) != 0)
{
}

TimerAndPower::~TimerAndPower()
{
    // ES_CONTINUOUS alone clears the display and system requests.
    if (kept_awake_)
        SetThreadExecutionState(ES_CONTINUOUS);
    // Must name the period that timeBeginPeriod got.
    if (timer_raised_)
        timeEndPeriod(timer_period_ms);
}

#else

TimerAndPower::TimerAndPower() = default;
TimerAndPower::~TimerAndPower() = default;

#endif

}  // namespace tovrin
