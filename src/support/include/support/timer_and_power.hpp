#pragma once

namespace tovrin {

// While it lives (a session): Windows' timer at 1 ms, so that waits such as
// the one for a sound's end wake within a millisecond rather than on the
// next 15.6 ms tick; and neither the display nor the system goes to sleep,
// which no mouse or key would otherwise keep away during a sound. Both are
// undone at its end, and by Windows when the process goes. On the thread
// that keeps it (the execution state is the thread's). Nothing elsewhere.
class TimerAndPower {
public:
    TimerAndPower();
    ~TimerAndPower();
    TimerAndPower(const TimerAndPower&) = delete;
    TimerAndPower& operator=(const TimerAndPower&) = delete;

    // Whether Windows took the request; true elsewhere.
    bool timer_raised() const { return timer_raised_; }
    bool kept_awake() const { return kept_awake_; }

private:
    bool timer_raised_ = true;
    bool kept_awake_ = true;
};

}  // namespace tovrin
