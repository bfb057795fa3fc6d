#include "task/track.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::task {
namespace {

// One expected row: level presented, step in force, direction, reversal,
// saturated.
struct Row {
    double snr_db;
    double step_db;
    std::string direction;
    bool reversal;
    bool saturated;
};

struct Expect {
    std::string spec;
    std::optional<double> db;   // none: no estimate
    std::optional<double> sd_db;
};

struct Case {
    std::string name;
    TrackRule rule;
    std::string answers;  // C correct, W wrong
    std::vector<Row> rows;
    double next_db;
    bool done;
    std::vector<Expect> estimates;
};

TrackRule rule(int up, int down, std::vector<double> steps, double start)
{
    TrackRule r;
    r.up = up;
    r.down = down;
    r.steps_db = std::move(steps);
    r.start_db = start;
    return r;
}

std::vector<Case> cases()
{
    std::vector<Case> out;

    // HINT: 1-up/1-down, 4 dB, the step counting trials before this one in
    // threes, so trial 4 is the first to move by 2 dB.
    //  1  0  C down 4          -> -4
    //  2 -4  C down 4          -> -8
    //  3 -8  W up 4   rev 1    -> -4
    //  4 -4  C down 2 rev 2    -> -6
    //  5 -6  W up 2   rev 3    -> -4
    //  6 -4  W up 2            -> -2 = N+1; 6 trials: done
    // trials:5 = (-6, -4, -2) -> -4, SD sqrt(8/3); reversals:2 = (-4, -6) -> -5, SD 1;
    // balanced:0: up (-8, -6) -7, down (-4) -> -5.5; balanced:1: (-6 up, -4 down) -> -5;
    // median at 2 dB of (-4, -6, -4) -> -4.
    {
        TrackRule r = rule(1, 1, {4, 2}, 0);
        r.step_after_kind = TrackRule::StepAfter::trials;
        r.step_after = 3;
        r.stop_trials = 6;
        out.push_back({"hint", r, "CCWCWW",
                       {{0, 4, "down", false, false}, {-4, 4, "down", false, false}, {-8, 4, "up", true, false},
                        {-4, 2, "down", true, false}, {-6, 2, "up", true, false}, {-4, 2, "up", false, false}},
                       -2, true,
                       {{"trials:5", -4, 1.6329932}, {"reversals:2", -5, 1}, {"reversals:4", std::nullopt, std::nullopt},
                        {"balanced:0", -5.5, 1.6329932}, {"balanced:1", -5, 1}, {"median-at-min-step", -4, 0.942809},
                        {"trials:8", std::nullopt, std::nullopt}}});
    }

    // 1-up/2-down, steps 4 then 2 after 2 reversals; a run restarts at a
    // move and at the other answer.
    //  1  4 C (run 1)                 4
    //  2  4 C down 4                 -> 0
    //  3  0 C (run 1: the move reset it)
    //  4  0 C down 4                 -> -4
    //  5 -4 W up 4  rev 1            -> 0
    //  6  0 C (run 1)
    //  7  0 W up 4 (the wrong answer ends the correct run) -> 4
    //  8  4 C (run 1)
    //  9  4 C down 4 rev 2 (1 reversal before: still 4) -> 0
    // 10  0 W up 2  rev 3            -> 2; 3 reversals: done
    // reversals:3 = (-4, 4, 0) -> 0, SD sqrt(32/3); median at 2 dB: trial 10 alone -> 0;
    // balanced:0: up (-4, 0) -2, down (4) 4 -> 1, where the plain mean gives 0.
    {
        TrackRule r = rule(1, 2, {4, 2}, 4);
        r.stop_reversals = 3;
        out.push_back({"1u2d steps 4,2", r, "CCCCWCWCCW",
                       {{4, 4, "", false, false}, {4, 4, "down", false, false}, {0, 4, "", false, false},
                        {0, 4, "down", false, false}, {-4, 4, "up", true, false}, {0, 4, "", false, false},
                        {0, 4, "up", false, false}, {4, 4, "", false, false}, {4, 4, "down", true, false},
                        {0, 2, "up", true, false}},
                       2, true,
                       {{"reversals:3", 0, 3.2659863}, {"median-at-min-step", 0, 0}, {"balanced:0", 1, 3.2659863}}});
    }

    // Limits -2 and 10 dB, 4 dB steps, from 8.
    //  1  8 W up   12 held at 10: saturated
    //  2 10 W up   14 held at 10: saturated
    //  3 10 C down -> 6 rev 1 (its level came from a held move)
    //  4  6 C down -> 2
    //  5  2 C down -> -2 (at the limit, not beyond it)
    //  6 -2 C down -6 held at -2: saturated
    // Every estimate reaching trial 3 or 6 (or N+1 after 6) has none.
    {
        TrackRule r = rule(1, 1, {4}, 8);
        r.min_db = -2;
        r.max_db = 10;
        out.push_back({"limits", r, "WWCCCC",
                       {{8, 4, "up", false, true}, {10, 4, "up", false, true}, {10, 4, "down", true, false},
                        {6, 4, "down", false, false}, {2, 4, "down", false, false}, {-2, 4, "down", false, true}},
                       -2, false,
                       {{"reversals:1", std::nullopt, std::nullopt}, {"trials:4", std::nullopt, std::nullopt},
                        {"trials:3", std::nullopt, std::nullopt}}});
    }

    // The first level repeats until correct, 4 dB easier each time, and
    // those moves are no reversals; the track proper starts at the correct
    // answer, its first move no reversal either.
    //  1 -10 W up 4 -> -6
    //  2  -6 W up 4 -> -2
    //  3  -2 C down 4 (first move of the track) -> -6
    //  4  -6 W up 4 rev 1 -> -2
    //  5  -2 C down 4 rev 2 (1 reversal before) -> -6
    // reversals:2 = (-6, -2) -> -4, SD 2.
    {
        TrackRule r = rule(1, 1, {4, 2}, -10);
        r.repeat_first_until_correct = true;
        out.push_back({"repeat first", r, "WWCWC",
                       {{-10, 4, "up", false, false}, {-6, 4, "up", false, false}, {-2, 4, "down", false, false},
                        {-6, 4, "up", true, false}, {-2, 4, "down", true, false}},
                       -6, false, {{"reversals:2", -4, 2}, {"reversals:3", std::nullopt, std::nullopt}}});
    }

    // Weighted (AAST): -2 dB after a correct answer, +4 after a wrong one.
    //  1  0 C down 2 -> -2
    //  2 -2 C down 2 -> -4
    //  3 -4 W up 4 rev 1 -> 0
    //  4  0 C down 2 rev 2 -> -2
    // reversals:2 = (-4, 0) -> -2, SD 2; trials:3 = (-4, 0, -2) -> -2;
    // no step schedule for a median at the smallest step.
    {
        TrackRule r = rule(1, 1, {7}, 0);
        r.up_db = 4;
        r.down_db = 2;
        out.push_back({"weighted -2/+4", r, "CCWC",
                       {{0, 2, "down", false, false}, {-2, 2, "down", false, false}, {-4, 4, "up", true, false},
                        {0, 2, "down", true, false}},
                       -2, false,
                       {{"reversals:2", -2, 2}, {"trials:3", -2, 1.6329932},
                        {"median-at-min-step", std::nullopt, std::nullopt}}});
    }

    // Both stop rules: the reversal count is reached first, at trial 2.
    {
        TrackRule r = rule(1, 1, {2}, 0);
        r.stop_reversals = 1;
        r.stop_trials = 3;
        out.push_back({"stop at reversals first", r, "CW",
                       {{0, 2, "down", false, false}, {-2, 2, "up", true, false}}, 0, true, {}});
    }
    // ... and here the trial count, at trial 3.
    {
        TrackRule r = rule(1, 1, {2}, 0);
        r.stop_reversals = 5;
        r.stop_trials = 3;
        out.push_back({"stop at trials first", r, "CCC",
                       {{0, 2, "down", false, false}, {-2, 2, "down", false, false}, {-4, 2, "down", false, false}},
                       -6, true, {}});
    }
    // AAST's stop: the second wrong answer in all, not in a row.
    {
        TrackRule r = rule(1, 1, {2}, 0);
        r.stop_errors = 2;
        out.push_back({"stop at errors", r, "WCW",
                       {{0, 2, "up", false, false}, {2, 2, "down", true, false}, {0, 2, "up", true, false}}, 2, true,
                       {}});
    }
    return out;
}

TEST(Track, FollowsScriptedAnswersAsWorkedByHand)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Track track(c.rule);
        ASSERT_EQ(c.answers.size(), c.rows.size());
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            SCOPED_TRACE("trial " + std::to_string(i + 1));
            EXPECT_FALSE(track.done());
            const TrackTrial& t = track.answer(c.answers[i] == 'C');
            const Row& want = c.rows[i];
            EXPECT_EQ(t.trial, static_cast<int>(i) + 1);
            EXPECT_DOUBLE_EQ(t.snr_db, want.snr_db);
            EXPECT_DOUBLE_EQ(t.step_db, want.step_db);
            EXPECT_EQ(t.direction, want.direction);
            EXPECT_EQ(t.reversal, want.reversal);
            EXPECT_EQ(t.saturated, want.saturated);
        }
        EXPECT_DOUBLE_EQ(track.level(), c.next_db);
        EXPECT_EQ(track.done(), c.done);
        for (const Expect& e : c.estimates) {
            SCOPED_TRACE(e.spec);
            const TrackEstimate got = estimate(track, e.spec);
            EXPECT_DOUBLE_EQ(got.next_db, c.next_db);
            ASSERT_EQ(got.db.has_value(), e.db.has_value()) << got.why_none;
            if (!e.db) {
                EXPECT_FALSE(got.why_none.empty());
                continue;
            }
            EXPECT_NEAR(*got.db, *e.db, 1e-9);
            ASSERT_TRUE(got.sd_db.has_value());
            EXPECT_NEAR(*got.sd_db, *e.sd_db, 1e-6);
        }
    }
}

TEST(Track, NeverStopsWithoutAStopRule)
{
    Track track(rule(1, 1, {2}, 0));
    for (int i = 0; i < 200; ++i) track.answer(i % 3 == 0);
    EXPECT_FALSE(track.done());
}

TEST(Track, EstimatesSayWhyNone)
{
    TrackRule r = rule(1, 1, {4}, 8);
    r.max_db = 10;
    Track track(r);
    track.answer(false);  // 12 held at 10
    track.answer(true);   // reversal at 10
    EXPECT_NE(estimate(track, "trials:1").why_none.find("limit"), std::string::npos);
    EXPECT_NE(estimate(track, "reversals:3").why_none.find("1 reversals made"), std::string::npos);
    EXPECT_EQ(estimate(track, "reversals:6").estimator, "mean of last 6 reversals");
    EXPECT_EQ(estimate(track, "trials:5").estimator, "mean of trials 5 to N+1");
}

TEST(Track, RefusesAnUnknownEstimator)
{
    Track track(rule(1, 1, {2}, 0));
    for (const char* spec : {"mean", "reversals", "reversals:x", "trials:", "trials:-1", "balanced:2.5", "median"})
        EXPECT_THROW(estimate(track, spec), std::invalid_argument) << spec;
}

TEST(TrackTarget, NamesWhatEachRuleConvergesOn)
{
    struct T {
        const char* name;
        TrackRule rule;
        double percent_correct;
        double intelligibility;
        bool is_srt;
    };
    TrackRule weighted = rule(1, 1, {2}, 0);
    weighted.up_db = 4;
    weighted.down_db = 2;
    TrackRule srt = weighted;  // 5 / (5 + 3) = 62.5 % correct on four pictures
    srt.up_db = 5;
    srt.down_db = 3;
    const std::vector<T> table = {
        {"1u1d", rule(1, 1, {2}, 0), 50.0, 33.333, false},
        {"1u2d", rule(1, 2, {2}, 0), 70.711, 60.948, false},  // 0.5^(1/2)
        {"1u3d", rule(1, 3, {2}, 0), 79.370, 72.494, false},  // 0.5^(1/3)
        {"2u1d", rule(2, 1, {2}, 0), 29.289, 5.719, false},   // (1-P)^2 = 0.5
        {"weighted -2/+4", weighted, 66.667, 55.556, false},
        {"weighted -3/+5", srt, 62.5, 50.0, true},
    };
    for (const T& t : table) {
        SCOPED_TRACE(t.name);
        const TrackTarget got = target_of(t.rule, 4);
        EXPECT_NEAR(got.percent_correct, t.percent_correct, 1e-3);
        EXPECT_NEAR(got.intelligibility, t.intelligibility, 1e-3);
        EXPECT_EQ(got.is_srt, t.is_srt);
    }
    EXPECT_EQ(target_of(rule(1, 2, {2}, 0), 4).describe(),
              "70.7 % correct, 60.9 % intelligibility: above the SRT (50 %)");
    EXPECT_EQ(target_of(rule(1, 1, {2}, 0), 4).describe(),
              "50.0 % correct, 33.3 % intelligibility: below the SRT (50 %)");
}

}  // namespace
}  // namespace tovrin::task
