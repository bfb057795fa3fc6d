#include "report/tracks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "report/report.hpp"
#include "report/trials.hpp"
#include "fixture.hpp"
#include "support/scratch_dir.hpp"
#include "task/track.hpp"

namespace {

using tovrin::report::TrackLevel;
using tovrin::testing::hand_track;
using tovrin::testing::ScratchDir;
using tovrin::testing::track_file;

std::vector<TrackLevel> levels_of(std::size_t count)
{
    std::vector<TrackLevel> levels;
    for (std::size_t i = 0; i < count; ++i) {
        TrackLevel level;
        level.trial = static_cast<int>(i) + 1;
        level.snr_db = hand_track[i].snr;
        level.correct = hand_track[i].correct;
        level.step_db = 2;
        level.direction = hand_track[i].correct ? "down" : "up";
        level.reversal = hand_track[i].reversal;
        levels.push_back(level);
    }
    return levels;
}

// Each estimator against its figure by hand; too few reversals or trials,
// and a level reached by a move held at a limit, give none and say why.
TEST(TrackEstimate, EachEstimatorGivesItsHandWorkedFigure)
{
    struct Case {
        std::string key;
        std::optional<double> db;
        std::optional<double> sd;
        std::string estimator_or_why;
    };
    const Case cases[] = {
        // 0, 4, 0, 2: mean 1.5, squares about it 2.25 + 6.25 + 2.25 + 0.25 = 11, / 4.
        {"reversals:4", 1.5, std::sqrt(11.0 / 4), "mean of last 4 reversals"},
        // Trials 5 to 10 and trial 11's level: 0 2 4 2 0 2 0, sum 10, squares 28.
        {"trials:5", 10.0 / 7, std::sqrt(28.0 / 7 - 100.0 / 49), "mean of trials 5 to 11"},
        // After 2: ups 0, 0 and downs 4, 2: (0 + 3) / 2.
        {"balanced:2", 1.5, std::sqrt(11.0 / 4), "skipping the first 2"},
        // All ten at 2 dB: 0 0 0 2 2 2 2 2 4 4, median 2; mean 1.8, squares 52.
        {"median-at-min-step", 2.0, std::sqrt(5.2 - 1.8 * 1.8), "median"},
        {"reversals:7", std::nullopt, std::nullopt, "only 6 reversals, 7 needed"},
        {"trials:11", std::nullopt, std::nullopt, "only 10 trials"},
        {"balanced:5", std::nullopt, std::nullopt, "no up or no down reversal after skipping 5"},
        {"trials:x", std::nullopt, std::nullopt, "`trials:x` is no estimator"},
    };
    const auto levels = levels_of(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto figure = tovrin::report::estimate_from_rows(levels, 0, false, c.key);
        ASSERT_EQ(figure.db.has_value(), c.db.has_value()) << figure.why_none;
        if (c.db) {
            EXPECT_NEAR(*figure.db, *c.db, 1e-9);
            EXPECT_NEAR(*figure.sd_db, *c.sd, 1e-9);
            EXPECT_NE(figure.estimator.find(c.estimator_or_why), std::string::npos) << figure.estimator;
        } else {
            EXPECT_NE(figure.why_none.find(c.estimator_or_why), std::string::npos) << figure.why_none;
        }
    }

    // Trial 6's move up held at a limit: trial 7's level (a reversal) only
    // bounds the threshold, so the reversals' mean and the trials' are none.
    auto held = levels;
    held[5].saturated = true;
    for (const std::string key : {"reversals:4", "trials:5", "balanced:2", "median-at-min-step"}) {
        SCOPED_TRACE(key);
        const auto figure = tovrin::report::estimate_from_rows(held, 0, false, key);
        EXPECT_FALSE(figure.db);
        EXPECT_NE(figure.why_none.find("limit"), std::string::npos) << figure.why_none;
    }
    // Trial 2 asked past a limit: its level and trial 3's (a reversal) only
    // bound the threshold, so the mean from trial 2 is none but the last 3
    // reversals' (4, 0, 2) stands.
    auto early_held = levels;
    early_held[1].saturated = true;
    EXPECT_NEAR(*tovrin::report::estimate_from_rows(early_held, 0, false, "reversals:3").db, 2.0, 1e-9);
    EXPECT_FALSE(tovrin::report::estimate_from_rows(early_held, 0, false, "trials:2").db);
    EXPECT_NEAR(*tovrin::report::estimate_from_rows(early_held, 0, false, "trials:4").db, 12.0 / 8, 1e-9);
    // Trial N+1's level held: the trials' mean is none.
    auto last_held = levels;
    last_held[9].saturated = true;
    EXPECT_FALSE(tovrin::report::estimate_from_rows(last_held, 0, true, "trials:5").db);

    // The median at the schedule's smallest step: 1 dB, which no trial of
    // this track took, gives none; a weighted rule has no schedule.
    EXPECT_FALSE(tovrin::report::estimate_from_rows(levels, 0, false, "median-at-min-step", {false, 1.0}).db);
    EXPECT_NE(tovrin::report::estimate_from_rows(levels, 0, false, "median-at-min-step", {true, {}})
                  .why_none.find("weighted"),
              std::string::npos);
}

// What each rule converges on with four pictures (Levitt; Kaernbach for
// the weighted one), and where that is the SRT.
TEST(TrackEstimate, TheRulesTargetInPercentCorrectAndIntelligibility)
{
    struct Case {
        std::string settings;
        double percent_correct;
        double intelligibility;
        bool srt;
    };
    const Case cases[] = {
        {"track=on;track_rule=1up-1down;track_steps_db=2", 50.0, 100.0 / 3, false},
        {"track_rule=1up-2down", 70.71, 60.95, false},
        {"track_rule=1up-3down", 79.37, 72.50, false},
        {"track_up_db=4;track_down_db=2", 66.67, 55.56, false},
        // Up 3, down 1.8: P = 3 / 4.8 = 62.5 %, the SRT on four pictures.
        {"track_up_db=3;track_down_db=1.8", 62.5, 50.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const auto goal = tovrin::report::goal_of_settings(c.settings);
        ASSERT_TRUE(goal);
        EXPECT_NEAR(goal->percent_correct, c.percent_correct, 0.01);
        EXPECT_NEAR(goal->intelligibility, c.intelligibility, 0.01);
        EXPECT_EQ(goal->is_srt, c.srt);
    }
    EXPECT_FALSE(tovrin::report::goal_of_settings("practice=on"));
}

// The tracks come from the rows per subject and track; a cut-off track gets
// its estimate, marked; a track end row that differs is said to; a file
// without tracks gets no section.
TEST(TrackReport, RecomputesEachTrackAndComparesWithItsEndRow)
{
    const auto trials = tovrin::report::parse_trials(track_file(), "selkar_trials.csv");
    const auto runs = tovrin::report::summarize_tracks(trials);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].subject, "A");
    EXPECT_EQ(runs[0].track, "talker 1");
    EXPECT_EQ(runs[0].levels.size(), 10u);
    EXPECT_TRUE(runs[0].ended);
    EXPECT_NEAR(*runs[0].figure.db, 1.5, 1e-9);
    EXPECT_NEAR(*runs[0].next_db, 0.0, 1e-9);
    // Cut off after trial 7: reversals 0, 2, 0, 4, and trial 8 would be at 2.
    EXPECT_FALSE(runs[1].ended);
    EXPECT_NEAR(*runs[1].figure.db, 1.5, 1e-9);
    EXPECT_NEAR(*runs[1].next_db, 2.0, 1e-9);
    EXPECT_EQ(runs[2].end_db, 1.0);

    const std::string page = tovrin::report::report_html({"selkar_trials.csv", trials, {}, {}});
    const std::size_t at = page.find("<h2>Adaptive tracks</h2>");
    ASSERT_NE(at, std::string::npos);
    const std::string section = page.substr(at, page.find("</section>", at) - at);
    const auto part = [&](const std::string& subject) {
        const std::size_t from = section.find("Subject “" + subject + "”");
        const std::size_t to = section.find("<h3>", from + 1);
        return section.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    EXPECT_NE(part("A").find("+1.50 dB SNR (SD 1.66 dB), mean of last 4 reversals"), std::string::npos) << part("A");
    EXPECT_NE(part("A").find("gives the same figures"), std::string::npos);
    EXPECT_NE(part("A").find("50.0 % correct, 33.3 % intelligibility: below the SRT"), std::string::npos);
    EXPECT_NE(part("A").find("not the SRT"), std::string::npos);
    EXPECT_NE(part("B").find("computed: the track did not end"), std::string::npos);
    EXPECT_NE(part("B").find("no <code>track end</code>"), std::string::npos);
    EXPECT_NE(part("C").find("differs from the report's recomputation: it gives the estimate +1.00 dB"),
              std::string::npos) << part("C");
    EXPECT_EQ(section.find("Subject “D”"), std::string::npos);
    // One plot per track.
    std::size_t plots = 0;
    for (std::size_t i = section.find("<img"); i != std::string::npos; i = section.find("<img", i + 1))
        ++plots;
    EXPECT_EQ(plots, 3u);

    // Older files and studies without a track.
    const std::string older = "session,subject,item_list,presentation,event,correct,snr_db\n"
                              "2026-01-01T10:00:00+00:00,A,tovrin.csv,1,response,Y,-3\n";
    const auto old_trials = tovrin::report::parse_trials(older, "old.csv");
    EXPECT_TRUE(tovrin::report::summarize_tracks(old_trials).empty());
    EXPECT_EQ(tovrin::report::report_html({"old.csv", old_trials, {}, {}}).find("Adaptive tracks"),
              std::string::npos);
}

// The recipe of the given language in the tracks' page, as a reader copies it.
std::string recipe(const std::string& language)
{
    std::ifstream in(TOVRIN_DOCS_DIR "/adaptive-tracks.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    const std::string fence = "```" + language + "\n";
    const std::size_t from = page.find(fence);
    if (from == std::string::npos)
        return {};
    const std::size_t start = from + fence.size();
    return page.substr(start, page.find("```", start) - start);
}

// The recipe's lines by subject: its estimate and next level, "NA" for none.
std::map<std::string, std::pair<std::string, std::string>> run_recipe(const std::string& command)
{
    std::map<std::string, std::pair<std::string, std::string>> figures;
    EXPECT_EQ(std::system((command + " >recipe.out 2>recipe.err").c_str()), 0) << ScratchDir::read("recipe.err");
    std::istringstream lines(ScratchDir::read("recipe.out"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "session,subject,track,estimator,estimate_db,sd_db,next_db");
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        if (cells.size() == 7)
            figures[cells[1]] = {cells[4], cells[6]};
    }
    return figures;
}

void expect_report_figures(const std::map<std::string, std::pair<std::string, std::string>>& figures,
                           const std::vector<tovrin::report::TrackRun>& runs)
{
    ASSERT_EQ(figures.size(), runs.size());
    for (const auto& run : runs) {
        SCOPED_TRACE(run.subject);
        const auto& [db, next] = figures.at(run.subject);
        if (run.figure.db)
            EXPECT_NEAR(std::stod(db), *run.figure.db, 1e-4);
        else
            EXPECT_EQ(db, "NA");
        EXPECT_NEAR(std::stod(next), *run.next_db, 1e-4);
    }
}

// A fixture with each estimator's case: A by the reversals, B cut off, by
// the trials, C balanced, E a track held at its limit (no estimate), F by
// the median at the smallest step.
std::string recipe_file()
{
    std::string text = track_file();
    const auto swap = [&](const std::string& subject, const std::string& key) {
        const std::string from = "," + subject + ",tovrin.csv,";
        std::size_t at = 0;
        while ((at = text.find(from, at)) != std::string::npos) {
            const std::size_t line_end = text.find('\n', at);
            const std::size_t s = text.find("track_estimate=reversals:4", at);
            if (s < line_end)
                text.replace(s, std::string("track_estimate=reversals:4").size(), "track_estimate=" + key);
            at = text.find('\n', at);
        }
    };
    swap("B", "trials:3");
    swap("C", "balanced:1");
    // F: A's track again, by the median at the smallest step.
    std::istringstream lines(track_file());
    for (std::string line; std::getline(lines, line);)
        if (line.find(",A,tovrin.csv,") != std::string::npos) {
            line.replace(line.find(",A,"), 3, ",F,");
            line.replace(line.find("reversals:4"), 11, "median-at-min-step");
            text += line + "\n";
        }
    const std::string held_settings =
        "track=on;track_rule=1up-1down;track_steps_db=2;track_min_db=-10;track_max_db=4;track_estimate=trials:1";
    text += "2027-01-03T10:00:00+00:00,E,tovrin.csv,1,response,,N," + held_settings +
            ",4.00,dBFS,talker 1,1,2.00,up,,Y,,,,,\n"
            "2027-01-03T10:00:00+00:00,E,tovrin.csv,2,response,,Y," + held_settings +
            ",4.00,dBFS,talker 1,2,2.00,down,,,,,,,\n";
    return text;
}

// The page's pandas and R recipes recompute the report's figures from the
// rows: each one runs where its language is installed.
TEST(TrackRecipes, PandasAndRGiveTheReportsFigures)
{
    ScratchDir dir;
    const std::string file = recipe_file();
    ScratchDir::write("selkar_trials.csv", file);
    const auto runs = tovrin::report::summarize_tracks(tovrin::report::parse_trials(file, "selkar_trials.csv"));
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_NEAR(*runs[3].figure.db, 2.0, 1e-9);  // F
    EXPECT_FALSE(runs[4].figure.db);               // E: held at its limit

    bool ran = false;
    const std::string python = recipe("python");
    ASSERT_FALSE(python.empty());
    ScratchDir::write("recompute_tracks.py", python);
    for (const char* interpreter : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(interpreter) + " -c 'import pandas' >/dev/null 2>&1").c_str()) == 0) {
            SCOPED_TRACE(interpreter);
            expect_report_figures(run_recipe(std::string(interpreter) + " recompute_tracks.py selkar_trials.csv"), runs);
            ran = true;
            break;
        }
    const std::string r = recipe("r");
    ASSERT_FALSE(r.empty());
    ScratchDir::write("recompute_tracks.R", r);
    if (std::system("Rscript --version >/dev/null 2>&1") == 0) {
        SCOPED_TRACE("R");
        expect_report_figures(run_recipe("Rscript recompute_tracks.R selkar_trials.csv"), runs);
        ran = true;
    }
    if (!ran)
        GTEST_SKIP() << "neither python3 with pandas nor R is installed";
}

// The report's recomputation from the rows agrees with the program's own
// figures (task::estimate, the track's next level, its target) on tracks
// a seeded listener answers, limits reached and not, for every rule kind.
TEST(TrackReport, TheRowsGiveTheProgramsOwnFigures)
{
    struct Case {
        std::string settings;
        tovrin::task::TrackRule rule;
    };
    const auto rule_of = [](int up, int down, std::vector<double> steps, double min_db) {
        tovrin::task::TrackRule rule;
        rule.up = up;
        rule.down = down;
        rule.steps_db = std::move(steps);
        rule.min_db = min_db;
        rule.max_db = 12;
        rule.stop_trials = 30;
        return rule;
    };
    auto weighted = rule_of(1, 1, {2}, -4);
    weighted.up_db = 4;
    weighted.down_db = 2;
    const Case cases[] = {
        {"track_rule=1up-1down;track_steps_db=4,2;track_min_db=-20;track_max_db=12", rule_of(1, 1, {4, 2}, -20)},
        {"track_rule=1up-2down;track_steps_db=4,2,1;track_min_db=-2;track_max_db=12", rule_of(1, 2, {4, 2, 1}, -2)},
        {"track_rule=1up-3down;track_steps_db=2;track_min_db=-20;track_max_db=12", rule_of(1, 3, {2}, -20)},
        {"track_rule=2up-1down;track_steps_db=2;track_min_db=-20;track_max_db=12", rule_of(2, 1, {2}, -20)},
        {"track_up_db=4;track_down_db=2;track_min_db=-4;track_max_db=12", weighted},
    };
    int estimates = 0, limited = 0;
    std::mt19937 answers(44);
    for (const Case& c : cases) {
        for (int run = 0; run < 20; ++run) {
            tovrin::task::Track track(c.rule);
            std::vector<tovrin::report::Trial> rows;
            while (!track.done()) {
                // Right more often the easier the level (P from 0.25 to 1).
                const double p = 0.25 + 0.75 / (1 + std::exp(-0.4 * track.level()));
                const auto& t = track.answer(std::uniform_real_distribution<double>(0, 1)(answers) < p);
                tovrin::report::Trial row;
                row.session = "2027-01-03T10:00:00+00:00";
                row.subject = std::to_string(run);
                row.event = "response";
                row.correct = t.correct ? "Y" : "N";
                row.settings = c.settings;
                row.snr_db = t.snr_db;
                row.track = "1";
                row.track_trial = t.trial;
                row.step_db = t.step_db;
                row.direction = t.direction;
                row.reversal = t.reversal;
                row.saturated = t.saturated;
                rows.push_back(row);
            }
            const auto goal = tovrin::report::goal_of_settings(c.settings);
            const auto target = tovrin::task::target_of(c.rule);
            ASSERT_TRUE(goal);
            EXPECT_NEAR(goal->percent_correct, target.percent_correct, 1e-6) << c.settings;
            EXPECT_NEAR(goal->intelligibility, target.intelligibility, 1e-6) << c.settings;
            for (const std::string key : {"reversals:6", "trials:5", "balanced:2", "median-at-min-step"}) {
                SCOPED_TRACE(c.settings + " " + key + " run " + std::to_string(run));
                for (auto& row : rows)
                    row.settings = c.settings + ";track_estimate=" + key;
                const auto runs = tovrin::report::summarize_tracks(rows);
                ASSERT_EQ(runs.size(), 1u);
                const auto program = tovrin::task::estimate(track, key);
                EXPECT_NEAR(*runs[0].next_db, program.next_db, 1e-9);
                ASSERT_EQ(runs[0].figure.db.has_value(), program.db.has_value())
                    << "report: " << runs[0].figure.why_none << "; program: " << program.why_none;
                if (program.db) {
                    ++estimates;
                    EXPECT_NEAR(*runs[0].figure.db, *program.db, 1e-9);
                    EXPECT_NEAR(*runs[0].figure.sd_db, *program.sd_db, 1e-9);
                } else if (program.why_none.find("limit") != std::string::npos) {
                    ++limited;
                }
            }
        }
    }
    // The cases reach both: estimates, and tracks held at a limit.
    EXPECT_GT(estimates, 100);
    EXPECT_GT(limited, 5);
}

}  // namespace
