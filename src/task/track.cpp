#include "task/track.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

namespace tovrin::task {

namespace {

bool weighted(const TrackRule& rule) { return rule.up_db.has_value() && rule.down_db.has_value(); }

double clamp_to(const TrackRule& rule, double db) { return std::clamp(db, rule.min_db, rule.max_db); }

// Population form: the spread of the levels themselves, not an estimate of a
// wider population's, as APEX's results viewer gives it.
double population_sd(const std::vector<double>& v)
{
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    double sum = 0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

double mean_of(const std::vector<double>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

std::string fmt(const char* pattern, int n)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

// A level is suspect where a held move produced it or its own answer asked to
// go beyond a limit: the listener's true level may lie past it.
bool at_limit(const std::vector<TrackTrial>& t, std::size_t i)
{
    return t[i].saturated || (i > 0 && t[i - 1].saturated);
}

int parse_count(const std::string& named, const std::string& text)
{
    std::size_t used = 0;
    int n = 0;
    try {
        n = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || n < 0)
        throw std::invalid_argument("track estimator \"" + named + "\": \"" + text +
                                    "\" is not a whole number of 0 or more");
    return n;
}

}  // namespace

Track::Track(TrackRule rule) : rule_(std::move(rule))
{
    if (rule_.steps_db.empty()) rule_.steps_db = {2.0};
    if (rule_.up < 1) rule_.up = 1;
    if (rule_.down < 1) rule_.down = 1;
    if (rule_.step_after < 1) rule_.step_after = 1;
    level_ = clamp_to(rule_, rule_.start_db);
    first_correct_ = !rule_.repeat_first_until_correct;
}

int Track::reversals() const { return reversals_; }

bool Track::done() const
{
    const bool by_reversals = rule_.stop_reversals > 0 && reversals_ >= rule_.stop_reversals;
    const bool by_trials = rule_.stop_trials > 0 && static_cast<int>(trials_.size()) >= rule_.stop_trials;
    const bool by_errors =
        rule_.stop_errors > 0 &&
        std::count_if(trials_.begin(), trials_.end(), [](const TrackTrial& t) { return !t.correct; }) >=
            rule_.stop_errors;
    return by_reversals || by_trials || by_errors;
}

const TrackTrial& Track::answer(bool correct)
{
    TrackTrial t;
    t.trial = static_cast<int>(trials_.size()) + 1;
    t.snr_db = level_;
    t.correct = correct;

    // The step in force for this trial's move counts what came BEFORE it:
    // the reversals made so far, or the trials answered before this one. So
    // the move that makes a reversal still takes the old step, and with
    // `step_after = 3` trials the 4th trial is the first to move by the
    // second step (HINT's "2 dB from the 4th trial").
    const int count = rule_.step_after_kind == TrackRule::StepAfter::reversals ? reversals_ : t.trial - 1;
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(count / rule_.step_after),
                                             rule_.steps_db.size() - 1);
    const double scheduled = rule_.steps_db[index];

    double move = 0;  // signed, + is up (easier)
    bool counts_as_reversal = true;
    if (!first_correct_) {
        // The first level again, each time easier, until the listener gets
        // one: the track proper starts at the correct answer.
        if (!correct) {
            t.step_db = weighted(rule_) ? *rule_.up_db : rule_.steps_db.front();
            move = t.step_db;
            counts_as_reversal = false;
        } else {
            first_correct_ = true;
        }
    }
    if (first_correct_ && counts_as_reversal) {
        if (weighted(rule_)) {
            t.step_db = correct ? *rule_.down_db : *rule_.up_db;
            move = correct ? -t.step_db : t.step_db;
        } else {
            t.step_db = scheduled;
            if (correct) {
                wrong_run_ = 0;
                if (++correct_run_ >= rule_.down) {
                    correct_run_ = 0;
                    move = -scheduled;
                }
            } else {
                correct_run_ = 0;
                if (++wrong_run_ >= rule_.up) {
                    wrong_run_ = 0;
                    move = scheduled;
                }
            }
        }
    }

    if (move != 0) {
        t.direction = move > 0 ? "up" : "down";
        if (counts_as_reversal) {
            t.reversal = !last_direction_.empty() && t.direction != last_direction_;
            if (t.reversal) ++reversals_;
            last_direction_ = t.direction;
        }
        const double wanted = level_ + move;
        level_ = clamp_to(rule_, wanted);
        t.saturated = level_ != wanted;
    }
    trials_.push_back(t);
    return trials_.back();
}

TrackEstimate estimate(const Track& track, const std::string& named)
{
    const auto colon = named.find(':');
    const std::string name = named.substr(0, colon);
    const auto& t = track.trials();

    TrackEstimate out;
    out.next_db = track.level();

    std::vector<std::size_t> used;  // indices into t; t.size() stands for trial N+1
    if (name == "reversals" && colon != std::string::npos) {
        const int k = parse_count(named, named.substr(colon + 1));
        out.estimator = fmt(k == 1 ? "mean of last %d reversal" : "mean of last %d reversals", k);
        std::vector<std::size_t> rev;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i].reversal) rev.push_back(i);
        if (k == 0 || static_cast<int>(rev.size()) < k) {
            out.why_none = fmt("%d reversals made, ", static_cast<int>(rev.size())) +
                           fmt("%d needed", std::max(k, 1));
            return out;
        }
        used.assign(rev.end() - k, rev.end());
    } else if (name == "trials" && colon != std::string::npos) {
        const int a = parse_count(named, named.substr(colon + 1));
        out.estimator = fmt("mean of trials %d to N+1", a);
        const int n = static_cast<int>(t.size());
        if (a < 1 || a > n) {
            out.why_none = fmt("%d trials made, ", n) + fmt("trial %d needed", std::max(a, 1));
            return out;
        }
        for (int i = a - 1; i <= n; ++i) used.push_back(static_cast<std::size_t>(i));
    } else if (name == "balanced" && colon != std::string::npos) {
        const int s = parse_count(named, named.substr(colon + 1));
        out.estimator = fmt("mean of up and of down reversals after the first %d", s);
        std::vector<std::size_t> up, down;
        int seen = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (!t[i].reversal || seen++ < s) continue;
            (t[i].direction == "up" ? up : down).push_back(i);
        }
        if (up.empty() || down.empty()) {
            out.why_none = fmt("%d reversals made, ", seen) +
                           fmt("at least one up and one down after the first %d needed", s);
            return out;
        }
        for (std::size_t i : up) if (at_limit(t, i)) { out.why_none = fmt("reversal at trial %d was at a limit", t[i].trial); return out; }
        for (std::size_t i : down) if (at_limit(t, i)) { out.why_none = fmt("reversal at trial %d was at a limit", t[i].trial); return out; }
        std::vector<double> lu, ld, all;
        for (std::size_t i : up) lu.push_back(t[i].snr_db);
        for (std::size_t i : down) ld.push_back(t[i].snr_db);
        all = lu;
        all.insert(all.end(), ld.begin(), ld.end());
        out.db = (mean_of(lu) + mean_of(ld)) / 2;
        out.sd_db = population_sd(all);
        return out;
    } else if (named == "median-at-min-step") {
        out.estimator = "median of the levels at the smallest step";
        if (weighted(track.rule())) {
            out.why_none = "a weighted rule has no step schedule";
            return out;
        }
        const double smallest = *std::min_element(track.rule().steps_db.begin(), track.rule().steps_db.end());
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i].step_db == smallest) used.push_back(i);
        if (used.empty()) {
            out.why_none = "no trial reached the smallest step";
            return out;
        }
    } else {
        throw std::invalid_argument("track estimator \"" + named +
                                    "\": not reversals:K, trials:A, balanced:S or median-at-min-step");
    }

    std::vector<double> levels;
    for (std::size_t i : used) {
        if (i == t.size()) {
            if (!t.empty() && t.back().saturated) {
                out.why_none = "trial N+1 is at a limit";
                return out;
            }
            levels.push_back(out.next_db);
            continue;
        }
        if (at_limit(t, i)) {
            out.why_none = fmt("trial %d among the levels used was at a limit", t[i].trial);
            return out;
        }
        levels.push_back(t[i].snr_db);
    }
    if (named == "median-at-min-step") {
        std::vector<double> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t m = sorted.size() / 2;
        out.db = sorted.size() % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
    } else {
        out.db = mean_of(levels);
    }
    out.sd_db = population_sd(levels);
    return out;
}

namespace {

// The chance that `down` correct answers in a row come before `up` wrong ones
// in a row, with P(correct) = p on every trial (the runs problem: with
// q = 1 - p it is p^(d-1)(1 - q^u) / (p^(d-1) + q^(u-1) - p^(d-1) q^(u-1))).
double down_first(double p, int up, int down)
{
    const double q = 1 - p;
    const double a = std::pow(p, down - 1);
    const double b = std::pow(q, up - 1);
    return a * (1 - std::pow(q, up)) / (a + b - a * b);
}

}  // namespace

TrackTarget target_of(const TrackRule& rule, int choices)
{
    double p = 0.5;
    if (weighted(rule)) {
        // Kaernbach: steady where the expected move is zero,
        // P·down_db = (1 - P)·up_db.
        p = *rule.up_db / (*rule.up_db + *rule.down_db);
    } else {
        // The level is steady where the next move is as likely down as up;
        // with one up this is Levitt's P^down = 0.5.
        double lo = 0, hi = 1;
        const int up = std::max(rule.up, 1), down = std::max(rule.down, 1);
        for (int i = 0; i < 100; ++i) {
            const double mid = (lo + hi) / 2;
            (down_first(mid, up, down) < 0.5 ? lo : hi) = mid;
        }
        p = (lo + hi) / 2;
    }
    TrackTarget out;
    out.percent_correct = 100 * p;
    const double chance = choices >= 2 ? 1.0 / choices : 0.0;
    out.intelligibility = 100 * std::max(0.0, (p - chance) / (1 - chance));
    out.is_srt = std::abs(out.intelligibility - 50) <= 0.5;
    return out;
}

std::string TrackTarget::describe() const
{
    char buf[128];
    const char* where = is_srt ? "the SRT (50 %)" : intelligibility > 50 ? "above the SRT (50 %)" : "below the SRT (50 %)";
    std::snprintf(buf, sizeof buf, "%.1f %% correct, %.1f %% intelligibility: %s", percent_correct, intelligibility,
                  where);
    return buf;
}

}  // namespace tovrin::task
