#pragma once

#include <optional>
#include <vector>

namespace tovrin::taskfiles {

// An adaptive track's rule, as tovrin.ini sets it (its keys `track_*`).
struct TrackRule {
    // n-down/m-up: `down` correct answers in a row move the level down one
    // step, `up` wrong ones in a row move it up.
    int up = 1;
    int down = 1;
    // Weighted up-down (Kaernbach): where both are set, every wrong answer
    // moves up by up_db and every correct one down by down_db, and
    // `steps_db` is not used.
    std::optional<double> up_db = {};
    std::optional<double> down_db = {};
    // The step schedule: steps_db[i] once `step_after` reversals (or
    // trials) have been made i times over; the last entry holds from then.
    std::vector<double> steps_db{2.0};
    enum class StepAfter { reversals, trials };
    StepAfter step_after_kind = StepAfter::reversals;
    int step_after = 2;
    double start_db = 12;
    double min_db = -30;   // a step beyond a limit is held at it, the trial flagged saturated
    double max_db = 30;
    int stop_reversals = 0;   // 0: no such stop; with both set, the first reached ends it
    int stop_trials = 0;
    int stop_errors = 0;      // 0: no such stop; wrong answers in all, as AAST counts them
    // The first level is presented again until it is answered correctly
    // (those trials move the level up by the first step, and are not
    // reversals).
    bool repeat_first_until_correct = false;
};

}  // namespace tovrin::taskfiles
