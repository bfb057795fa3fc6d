#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/trials.hpp"

namespace tovrin::report {

// One presented trial of a track as its row gives it.
struct TrackLevel {
    int trial = 0;
    double snr_db = 0;
    bool correct = false;
    std::optional<double> step_db;
    std::string direction;  // "up", "down" or ""
    bool reversal = false;
    bool saturated = false;
};

// A threshold recomputed from the rows alone.
struct TrackFigure {
    std::optional<double> db;
    std::string estimator;  // "mean of last 6 reversals"
    std::optional<double> sd_db;
    std::string why_none;
};

// What the settings say of the steps: a weighted rule has no schedule;
// the schedule's smallest step (none known: the rows' smallest).
struct StepSchedule {
    bool weighted = false;
    std::optional<double> smallest_db;
};

// `key` as tovrin.ini's `track_estimate`: "reversals:K", "trials:A",
// "balanced:S" or "median-at-min-step"; `next_db` the level trial N+1 would
// have had, `next_at_limit` that level held at a limit. A level held at a
// limit or whose answer asked past one, among those used, gives no figure,
// as does an unknown key; why_none says why.
TrackFigure estimate_from_rows(const std::vector<TrackLevel>& levels, double next_db, bool next_at_limit,
                               const std::string& key, const StepSchedule& schedule = {});

// What the rule converges on with four pictures.
struct TrackGoal {
    double percent_correct = 0;
    double intelligibility = 0;  // percent
    bool is_srt = false;
};
// From the row's settings (`track_rule=1up-2down` or `track_up_db`,
// `track_down_db`); none where they name no rule.
std::optional<TrackGoal> goal_of_settings(const std::string& settings);

// One subject's track in one session.
struct TrackRun {
    std::string session;
    std::string subject;
    std::string track;
    std::vector<TrackLevel> levels;  // by trial
    std::optional<double> next_db;   // recomputed
    bool next_at_limit = false;
    std::string estimator_key;      // `track_estimate` in the settings
    TrackFigure figure;              // recomputed
    std::optional<TrackGoal> goal;
    bool ended = false;              // a `track end` row came
    // That row's own figures.
    std::optional<double> end_db;
    std::string end_estimator;
    std::optional<double> end_sd_db;
    std::optional<double> end_next_db;
    std::string end_target;
    std::string end_reason;
};

// The tracks the rows hold, in the order met; none in files or studies
// without them. Practice items and presses apart are left out.
std::vector<TrackRun> summarize_tracks(const std::vector<Trial>& trials);

// The section "Adaptive tracks" of the page, or nothing without tracks.
std::string tracks_section_html(const std::vector<TrackRun>& runs);

}  // namespace tovrin::report
