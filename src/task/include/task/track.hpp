#pragma once

#include <optional>
#include <string>
#include <vector>

#include "taskfiles/trackrule.hpp"

// An adaptive track: the SNR of each presentation from the answers so far,
// by an up-down rule, and the threshold estimated from its levels.
namespace tovrin::task {

// The rule is the settings file's (taskfiles), read there.
using TrackRule = taskfiles::TrackRule;

// One presented trial of a track, as its data file row gives it.
struct TrackTrial {
    int trial = 0;            // from 1
    double snr_db = 0;        // presented
    bool correct = false;
    // The move this answer made to the next trial's level: its size as the
    // schedule gave it, and "up", "down" or "" (no move: a count not yet reached).
    double step_db = 0;
    std::string direction;
    bool reversal = false;    // that move turned the track around
    bool saturated = false;   // that move was held at a limit
};

class Track {
public:
    explicit Track(TrackRule rule);

    const TrackRule& rule() const { return rule_; }
    // The level of the next trial.
    double level() const { return level_; }
    // Records the answer at level() and moves; returns the trial as recorded.
    const TrackTrial& answer(bool correct);
    // The stop rule is met.
    bool done() const;
    const std::vector<TrackTrial>& trials() const { return trials_; }
    int reversals() const;

private:
    TrackRule rule_;
    double level_ = 0;
    std::vector<TrackTrial> trials_;
    int correct_run_ = 0;
    int wrong_run_ = 0;
    std::string last_direction_;
    int reversals_ = 0;
    bool first_correct_ = false;
};

// A threshold from a track's levels, with what it rests on.
struct TrackEstimate {
    std::optional<double> db;     // none: see why_none
    std::string estimator;        // "mean of last 6 reversals"
    std::optional<double> sd_db;  // of the levels averaged (population form)
    double next_db = 0;           // the level trial N+1 would have had
    std::string why_none;         // too few reversals, a limit among the levels used
};

// `estimator`: "reversals:K", "trials:A", "balanced:S" or "median-at-min-step".
// Throws std::invalid_argument naming the estimator where it is none of them.
TrackEstimate estimate(const Track& track, const std::string& estimator);

// What a rule converges on with `choices` pictures: P(correct), and the
// share of words identified, p = (P - 1/choices) / (1 - 1/choices).
struct TrackTarget {
    double percent_correct = 0;
    double intelligibility = 0;   // percent
    bool is_srt = false;          // within 0.5 % of 50 % intelligibility
    std::string describe() const; // "70.7 % correct, 61.0 % intelligibility: above the SRT (50 %)"
};
TrackTarget target_of(const TrackRule& rule, int choices = 4);

}  // namespace tovrin::task
