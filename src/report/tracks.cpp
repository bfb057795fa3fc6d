/*
 * Rebuilds each adaptive track from its trial rows, recomputes its threshold estimate and renders
 * the result as an HTML section. summarize_tracks gathers rows into runs by session, subject and
 * track, reads the rule from the settings text, works out the level after the last trial and
 * passes both to estimate_from_rows. goal_of_settings derives the percent correct at which that
 * rule settles. tracks_section_html then sets the recomputed figures beside those of the `track
 * end` row and states differences. A figure that can't be given has an empty `db` and a reason in
 * `why_none`, which the page prints in its place.
 */
#include "tracks.hpp"

#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <string_view>
#include <tuple>

#include "markup.hpp"
#include "plots.hpp"
#include "support/text.hpp"

namespace tovrin::report {
namespace {

// The figures are written to a hundredth of a dB: closer than that is one.
constexpr double same_db = 0.005 + 1e-9;

// Looks a key up in text such as "track_rule=1up-2down;track_min_db=-20". The first match wins,
// spaces are not trimmed, and a key with nothing after its "=" gives an empty string and not
// nullopt.
std::optional<std::string> setting(const std::string& settings, std::string_view key)
{
    std::string_view rest = settings;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view pair = rest.substr(0, end);
        // The "=" has to follow the key at once, so a longer key that begins with the same letters
        // doesn't match.
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=')
            return std::string(pair.substr(key.size() + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The whole text must be one finite number. from_chars also reads "inf" and "nan", which would
// spread through the means and limits, so they are turned away here.
std::optional<double> number(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whole numbers only: "6x", "6.5" and empty text give nullopt, and an estimator key with such a
// number ends up as unknown.
std::optional<int> whole(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

struct Mean {
    double mean = 0;
    double sd = 0;  // population form
};

// Needs at least one value, since it divides by n; the callers below check for that or add a value
// first. For -6 and -4 the mean is -5 and the SD 1, and a single value has an SD of 0.
Mean mean_of(const std::vector<double>& values)
{
    const double n = static_cast<double>(values.size());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return {mean, std::sqrt(squares / n)};
}

// "−6.0" with a true minus sign; "+6.0" where asked.
std::string db(double value, bool sign = false, int decimals = 1)
{
    // Half of the last printed digit. Anything nearer to zero is printed as plain zero, so -0.004
    // at two decimals reads "0.00" and not "−0.00", and 0.004 gets no plus sign.
    const double half = 0.5 * std::pow(10.0, -decimals);
    const std::string text = fixed(std::abs(value) < half ? 0.0 : value, decimals);
    if (text.starts_with('-'))
        return "\u2212" + text.substr(1);
    return sign && value >= half ? "+" + text : text;
}

// "2026-12-15T19:20:03+08:00" as "2026-12-15 19:20:03 (UTC+08:00)", as the sessions read.
std::string session_time(const std::string& session)
{
    if (session.empty())
        return "an unrecorded time";
    // A length of 25 fits a time in whole seconds with a "+hh:mm" offset, whose last six
    // characters start at 19. Any other form is shown as it was written.
    if (session.size() == 25 && session[10] == 'T')
        return session.substr(0, 10) + " " + session.substr(11, 8) + " (UTC" + session.substr(19) + ")";
    return session;
}

std::string percent(double value)
{
    return fixed(value, 1) + " %";
}

}  // namespace

// `levels` holds the presented trials in order, and `next_db` is the level that would have
// followed. Every branch names its estimator before it can return, so the page can say what was
// tried even when there is no figure.
TrackFigure estimate_from_rows(const std::vector<TrackLevel>& levels, double next_db, bool next_at_limit,
                               const std::string& key, const StepSchedule& schedule)
{
    TrackFigure figure;
    // A key is a kind with an optional number, as in "reversals:6". Without a colon the kind is
    // the whole key and n is empty, so "reversals" alone matches no numbered branch and is
    // reported as unknown.
    const std::size_t colon = key.find(':');
    const std::string kind = key.substr(0, colon);
    const std::optional<int> n =
        colon == std::string::npos ? std::nullopt : whole(std::string_view(key).substr(colon + 1));
    // A level reached by a move held at a limit, or whose own answer asked
    // to go past one, says only that the threshold may lie beyond it.
    const auto at_limit = [&](std::size_t i) { return levels[i].saturated || (i > 0 && levels[i - 1].saturated); };
    std::vector<double> used;
    bool limit = false;
    // Adds a level to the average and remembers whether it touched a limit. One such level is
    // enough to withhold the figure, since the mean would lean towards the limit and not the
    // threshold.
    const auto take = [&](std::size_t i) {
        used.push_back(levels[i].snr_db);
        limit = limit || at_limit(i);
    };
    std::vector<std::size_t> reversals;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i].reversal)
            reversals.push_back(i);

    if (kind == "reversals" && n && *n >= 1) {
        figure.estimator = "mean of last " + std::to_string(*n) + " reversals";
        // Too few reversals give no figure instead of a mean over those there are. This also keeps
        // the subtraction below from wrapping.
        if (reversals.size() < static_cast<std::size_t>(*n)) {
            figure.why_none = "only " + std::to_string(reversals.size()) + " reversals, " + std::to_string(*n) +
                              " needed";
            return figure;
        }
        // With reversals at -4, -5 and -7 and n = 2, the start is 3 - 2 = 1, and -5 and -7 average
        // to -6.
        for (std::size_t r = reversals.size() - static_cast<std::size_t>(*n); r < reversals.size(); ++r)
            take(reversals[r]);
    } else if (kind == "trials" && n && *n >= 1) {
        // N presented trials are followed by a level N+1 that is known but was not presented. With
        // 5 trials and "trials:3", last is 6 and the mean covers trials 3, 4 and 5 and the next
        // level.
        const int last = static_cast<int>(levels.size()) + 1;
        figure.estimator = "mean of trials " + std::to_string(*n) + " to " + std::to_string(last);
        // Trial A itself presented: N+1 alone is no mean of trials.
        if (*n >= last) {
            figure.why_none = "only " + std::to_string(levels.size()) + " trials";
            return figure;
        }
        // Trials are found by their place in `levels`, so trial 3 is index 2 as long as the rows
        // start at trial 1 and leave no gap.
        for (std::size_t i = static_cast<std::size_t>(*n - 1); i < levels.size(); ++i)
            take(i);
        used.push_back(next_db);  // trial N+1, never presented
        // The next level has no entry in `levels`, so its limit mark comes in as an argument and
        // not through at_limit.
        limit = limit || next_at_limit;
    } else if (kind == "balanced" && n && *n >= 0) {
        // Up and down reversals are averaged apart and then together, so that an uneven number of
        // them doesn't pull the estimate. Ups at -2 and -4 with one down at -6 give (-3 + -6) / 2
        // = -4.5, where a plain mean would give -4.
        figure.estimator = "mean of the up and the down reversals' means, skipping the first " + std::to_string(*n);
        std::vector<double> ups, downs;
        // Skipping more reversals than there are leaves both groups empty, which the test after
        // the loop reports.
        for (std::size_t r = static_cast<std::size_t>(*n); r < reversals.size(); ++r) {
            const std::size_t i = reversals[r];
            limit = limit || at_limit(i);
            used.push_back(levels[i].snr_db);
            (levels[i].direction == "up" ? ups : downs).push_back(levels[i].snr_db);
        }
        if (ups.empty() || downs.empty()) {
            figure.why_none = "no up or no down reversal after skipping " + std::to_string(*n);
            return figure;
        }
        if (limit) {
            figure.why_none = "a level averaged was held at a limit";
            return figure;
        }
        figure.db = (mean_of(ups).mean + mean_of(downs).mean) / 2;
        // The SD is taken over all the reversals used, around their plain mean and not around the
        // balanced estimate.
        figure.sd_db = mean_of(used).sd;
        return figure;
    } else if (key == "median-at-min-step") {
        figure.estimator = "median of the levels at the smallest step";
        if (schedule.weighted) {
            figure.why_none = "a weighted rule has no step schedule";
            return figure;
        }
        // The settings' smallest step is preferred, because a track can end before reaching it.
        // Without it the smallest step seen in the rows stands in, and infinity remains when no
        // trial moved, which matches no step below.
        double smallest = INFINITY;
        if (schedule.smallest_db)
            smallest = *schedule.smallest_db;
        else
            for (const TrackLevel& level : levels)
                if (level.step_db && *level.step_db > 0)
                    smallest = std::min(smallest, *level.step_db);
        // Compared with a small tolerance, since steps parsed from text or computed may differ in
        // their last bits.
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i].step_db && std::abs(*levels[i].step_db - smallest) < 1e-9)
                take(i);
        if (used.empty()) {
            figure.why_none = "no trial moved";
            return figure;
        }
        if (limit) {
            figure.why_none = "a level used was held at a limit";
            return figure;
        }
        std::vector<double> sorted = used;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t half = sorted.size() / 2;
        // An even count has no middle value, so the two around the middle are averaged: -8, -6,
        // -5, -3 gives -5.5.
        figure.db = sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
        figure.sd_db = mean_of(used).sd;
        return figure;
    } else {
        // The key is kept as the estimator's name so that the page shows what the settings asked
        // for. It is free text, and the page escapes it.
        figure.estimator = key;
        figure.why_none = "`" + key + "` is no estimator the report knows";
        return figure;
    }
    // Reached by the reversals and the trials estimators; the other two return from their own
    // branches.
    if (limit) {
        figure.why_none = "a level averaged was held at a limit";
        return figure;
    }
    const Mean m = mean_of(used);
    figure.db = m.mean;
    figure.sd_db = m.sd;
    return figure;
}

// A weighted rule, given by its two step sizes, is tried before a counting rule such as
// "1up-2down". With neither, or with a rule that can't be read, there is no goal.
std::optional<TrackGoal> goal_of_settings(const std::string& settings)
{
    double p = 0;  // P(correct) the rule converges on
    const auto up_db = setting(settings, "track_up_db");
    const auto down_db = setting(settings, "track_down_db");
    if (up_db && down_db && number(*up_db) && number(*down_db) && *number(*up_db) + *number(*down_db) > 0) {
        // Kaernbach: the expected move is nil where P·down = (1 − P)·up.
        p = *number(*up_db) / (*number(*up_db) + *number(*down_db));
    } else if (const auto rule = setting(settings, "track_rule")) {
        const std::size_t up_at = rule->find("up-"), down_at = rule->find("down");
        if (up_at == std::string::npos || down_at == std::string::npos)
            return std::nullopt;
        const auto up = whole(std::string_view(*rule).substr(0, up_at));
        // For "1up-2down" up_at is 1 and down_at is 5, so the text before gives 1 and the one
        // character at 4 gives 2.
        const auto down = whole(std::string_view(*rule).substr(up_at + 3, down_at - up_at - 3));
        if (!up || !down || *up < 1 || *down < 1)
            return std::nullopt;
        // Steady where a run of `down` right answers is as likely to come
        // first as a run of `up` wrong ones (Levitt's P^down = 0.5 for one
        // up); the chance the right run comes first, with q = 1 - P, is
        // P^(d-1) (1 - q^u) / (P^(d-1) + q^(u-1) - P^(d-1) q^(u-1)).
        const auto right_first = [&](double right) {
            const double a = std::pow(right, *down - 1), b = std::pow(1 - right, *up - 1);
            return a * (1 - std::pow(1 - right, *up)) / (a + b - a * b);
        };
        double low = 0, high = 1;
        // The chance of the right run coming first rises with P, so halving finds the one crossing
        // of 0.5. Sixty halvings narrow the interval to about 1e-18, finer than a double can tell
        // near these values.
        for (int i = 0; i < 60; ++i) {
            const double mid = (low + high) / 2;
            (right_first(mid) < 0.5 ? low : high) = mid;
        }
        p = (low + high) / 2;
    } else {
        return std::nullopt;
    }
    TrackGoal goal;
    goal.percent_correct = 100 * p;
    // Takes out the guesses among four pictures: 70.7 % correct becomes (0.707 - 0.25) / 0.75,
    // about 60.9 % of words identified. A target below chance is held at 0.
    goal.intelligibility = 100 * std::max(0.0, (p - 0.25) / 0.75);
    // Half a point is allowed, because a rule seldom lands on 50 % exactly.
    goal.is_srt = std::abs(goal.intelligibility - 50) <= 0.5;
    return goal;
}

std::vector<TrackRun> summarize_tracks(const std::vector<Trial>& trials)
{
    std::vector<TrackRun> runs;
    // Maps a track to its position in `runs`, since pointers into the vector would not survive its
    // growth. `levels` and `settings` use the same positions, so runs may be dropped only after
    // the last loop has used them.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
    // Keyed by trial number, which puts the levels in trial order and merges the rows of one trial
    // whatever order they come in.
    std::map<std::size_t, std::map<int, TrackLevel>> levels;
    std::map<std::size_t, std::string> settings;
    for (const Trial& trial : trials) {
        if (!trial.track_trial || trial.is_press_apart() || trial.is_practice())
            continue;
        const auto key = std::make_tuple(trial.session, trial.subject, trial.track);
        auto [at, added] = index.try_emplace(key, runs.size());
        if (added) {
            TrackRun run;
            run.session = trial.session;
            run.subject = trial.subject;
            run.track = trial.track;
            runs.push_back(std::move(run));
        }
        TrackRun& run = runs[at->second];
        // The last row that has settings wins, and an empty cell doesn't wipe out what an earlier
        // row gave.
        if (!trial.settings.empty())
            settings[at->second] = trial.settings;
        // The end row holds the program's own figures and no trial. They are kept in the end_
        // fields for comparison and don't enter the recomputation.
        if (trial.is_track_end()) {
            run.ended = true;
            run.end_db = trial.track_estimate_db;
            run.end_estimator = trial.track_estimator;
            run.end_sd_db = trial.track_sd_db;
            run.end_next_db = trial.track_next_db;
            run.end_target = trial.track_target;
            run.end_reason = trial.reason;
            continue;
        }
        // A row without an SNR can't place a level. If a track has no other rows and no end row
        // either, it is dropped at the end.
        if (!trial.snr_db)
            continue;
        // A presentation's last row holds its outcome and the move it made.
        TrackLevel& level = levels[at->second][*trial.track_trial];
        // Every field is written again for each row of the trial, so nothing from an earlier row
        // is left in the level.
        level.trial = *trial.track_trial;
        level.snr_db = *trial.snr_db;
        level.correct = trial.correct == "Y";
        level.step_db = trial.step_db;
        level.direction = trial.direction;
        level.reversal = trial.reversal;
        level.saturated = trial.saturated;
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        TrackRun& run = runs[r];
        for (const auto& [number, level] : levels[r])
            run.levels.push_back(level);
        const std::string& s = settings[r];
        // Rows without settings, or settings that name no estimator, fall back to the mean of the
        // last six reversals.
        run.estimator_key = setting(s, "track_estimate").value_or("reversals:6");
        StepSchedule schedule;
        // The presence of both keys is enough here, while goal_of_settings also needs them to be
        // readable numbers.
        schedule.weighted = setting(s, "track_up_db").has_value() && setting(s, "track_down_db").has_value();
        if (const auto steps = setting(s, "track_steps_db")) {
            std::string_view rest = *steps;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                // For "4,2,1" the smallest is 1. Entries that aren't numbers are skipped, and if
                // none is readable smallest_db stays empty and the rows decide.
                if (const auto step = number(std::string(rest.substr(0, comma))))
                    schedule.smallest_db = std::min(schedule.smallest_db.value_or(*step), *step);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
        run.goal = goal_of_settings(s);
        if (!run.levels.empty()) {
            const TrackLevel& last = run.levels.back();
            // Repeats the move the last trial asked for: from -6 with a step of 2 down it is -8.
            // Without a step or a direction the level stays where it was.
            double next = last.snr_db;
            if (last.step_db && last.direction == "up")
                next += *last.step_db;
            else if (last.step_db && last.direction == "down")
                next -= *last.step_db;
            // A missing limit turns into empty text, which number() rejects, so missing and
            // unreadable limits are treated alike.
            const auto low = number(setting(s, "track_min_db").value_or(""));
            const auto high = number(setting(s, "track_max_db").value_or(""));
            // With both limits known the move is cut short at them, so a step of 4 down from -18
            // with a lower limit of -20 gives -20. With one limit missing nothing is clamped.
            if (low && high)
                next = std::clamp(next, *low, *high);
            else if (last.saturated && run.end_next_db)
                next = *run.end_next_db;  // the limits unknown: the row's level stands
            run.next_db = next;
            run.next_at_limit = last.saturated;
            // Has to come after the next level is settled, because the trials estimator averages
            // it in.
            run.figure = estimate_from_rows(run.levels, next, last.saturated, run.estimator_key, schedule);
        } else {
            // Left for a track that has an end row but no levels; the page shows this reason and
            // leaves out the plot.
            run.figure.why_none = "no trial of it was presented";
        }
    }
    // A track whose rows are all practice or presses apart is none.
    std::erase_if(runs, [](const TrackRun& run) { return run.levels.empty() && !run.ended; });
    return runs;
}

namespace {

// The reason is escaped because it can quote the estimator key from the settings.
std::string figure_text(const TrackFigure& figure)
{
    if (!figure.db)
        return "none (" + escaped(figure.why_none) + ")";
    return db(*figure.db, true, 2) + " dB SNR" +
           (figure.sd_db ? " (SD " + db(*figure.sd_db, false, 2) + " dB)" : std::string());
}

// Where the page's figure and the program's differ, the page says so.
std::string comparison_text(const TrackRun& run)
{
    // The cases go from least to most to compare: no end row, no estimate on either side, then the
    // figures one by one. Code below may therefore take it that an end row was read.
    if (!run.ended)
        return "<p class=\"note\">The session ended before this track did: there is no <code>track end</code> "
               "row, and the estimate above is computed by the report from the trials presented.</p>\n";
    if (!run.figure.db && !run.end_db)
        return "<p>The <code>track end</code> row gives no estimate either" +
               (run.end_reason.empty() ? std::string() : " (" + escaped(run.end_reason) + ")") + ".</p>\n";
    std::vector<std::string> differences;
    // An estimate on one side only is a difference in itself, and testing that first means both
    // are present when they are subtracted. A recomputed -6.125 against a written -6.13 counts as
    // the same, while -6.14 doesn't.
    if (run.figure.db.has_value() != run.end_db.has_value() ||
        (run.figure.db && std::abs(*run.figure.db - *run.end_db) > same_db))
        differences.push_back("the estimate " + (run.end_db ? db(*run.end_db, true, 2) + " dB"
                                                          : "none (" + escaped(run.end_reason) + ")"));
    // The SD and the next level are compared only where both sides have them, so a blank cell in
    // the end row is not called a difference.
    if (run.figure.sd_db && run.end_sd_db && std::abs(*run.figure.sd_db - *run.end_sd_db) > same_db)
        differences.push_back("the SD " + db(*run.end_sd_db, false, 2) + " dB");
    if (run.next_db && run.end_next_db && std::abs(*run.next_db - *run.end_next_db) > same_db)
        differences.push_back("the next level " + db(*run.end_next_db, true, 2) + " dB");
    if (differences.empty())
        return "<p>The <code>track end</code> row gives the same figures" +
               (run.end_estimator.empty() ? std::string() : " (" + escaped(run.end_estimator) + ")") + ".</p>\n";
    std::string text;
    // Joins the parts as "a", "a and b" or "a, b and c".
    for (std::size_t i = 0; i < differences.size(); ++i)
        text += (i == 0 ? "" : i + 1 == differences.size() ? " and " : ", ") + differences[i];
    return "<p class=\"note\">The <code>track end</code> row differs from the report's recomputation: it "
           "gives " + text + (run.end_estimator.empty() ? std::string() : " (" + escaped(run.end_estimator) + ")") +
           ".</p>\n";
}

std::string plot_html(const TrackRun& run)
{
    TrackPlot plot;
    for (const TrackLevel& level : run.levels)
        plot.points.push_back({level.trial, level.snr_db, level.correct, level.reversal, level.saturated});
    if (run.next_db)
        plot.next_db = run.next_db;
    // An empty estimate is passed on as it is, so a track without a figure is still plotted.
    plot.estimate_db = run.figure.db;
    const std::string svg = track_svg(plot);
    // fromRawData borrows the bytes of `svg` without copying, so `svg` has to live until toBase64
    // has made its own. Base64 has no quotes or angle brackets, so the image fits in the attribute
    // without escaping and the page needs no second file.
    const QByteArray base64 = QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())).toBase64();
    return "<figure><img class=\"plot\" width=\"" + std::to_string(plot_width) + "\" height=\"" +
           std::to_string(track_height) +
           "\" alt=\"The track's SNR in dB by trial, reversals and saturations marked, with its estimate\" "
           "src=\"data:image/svg+xml;base64," + base64.toStdString() +
           "\"><figcaption>The SNR of each trial: filled circles answered right, open ones wrong; a square "
           "around a reversal, a triangle where the move was held at a limit (saturated); the last point, "
           "crossed, is the level trial N+1 would have had; the dashed line is the estimate.</figcaption>"
           "</figure>\n";
}

}  // namespace

std::string tracks_section_html(const std::vector<TrackRun>& runs)
{
    // Without tracks the section is left out whole, heading included, so the caller can append the
    // result unconditionally.
    if (runs.empty())
        return {};
    std::string html =
        "<section class=\"tracks\">\n<h2>Adaptive tracks</h2>\n"
        "<p>Each subject's track in each session, the SNR of every trial as its rows give it. The estimate is "
        "recomputed here from those rows by the estimator the settings name (<code>track_estimate</code>) and "
        "compared with the program's own, on the <code>track end</code> row. With four pictures a guess is "
        "right a quarter of the time, P(correct) = 0.25 + 0.75 · p, p the share of words identified: a rule's "
        "target in percent correct is not its intelligibility, and the SRT (p = 50 %) lies at 62.5 % "
        "correct.</p>\n";
    for (const TrackRun& run : runs) {
        // The subject, track and session come from the data file and are escaped before they enter
        // the markup; the fixed words around them are not.
        html += "<h3>Subject " + (run.subject.empty() ? std::string("(no ID set)") : "“" + escaped(run.subject) + "”") +
                (run.track.empty() ? std::string() : ", track “" + escaped(run.track) + "”") + ", session of " +
                escaped(session_time(run.session)) + "</h3>\n";
        html += "<table class=\"list\">\n";
        html += "<tr><th>Trials</th><td>" + std::to_string(run.levels.size()) + ", " +
                std::to_string(std::count_if(run.levels.begin(), run.levels.end(),
                                             [](const TrackLevel& l) { return l.reversal; })) +
                " reversals, " +
                std::to_string(std::count_if(run.levels.begin(), run.levels.end(),
                                             [](const TrackLevel& l) { return l.saturated; })) +
                " saturated</td></tr>\n";
        html += "<tr><th>Estimate</th><td>" + figure_text(run.figure) + ", " + escaped(run.figure.estimator) +
                (run.ended ? std::string() : " <strong>(computed: the track did not end)</strong>") + "</td></tr>\n";
        if (run.next_db)
            html += "<tr><th>Next level</th><td>" + db(*run.next_db, true, 2) + " dB SNR</td></tr>\n";
        std::string target;
        // The goal worked out from the settings is preferred. The end row's own wording is used
        // when the settings give no rule that can be read, and a fixed text when that is empty
        // too.
        if (run.goal) {
            target = percent(run.goal->percent_correct) + " correct, " + percent(run.goal->intelligibility) +
                     " intelligibility";
            // Here the target is compared in words identified, not in percent correct: a 1up-1down
            // rule settles at 50 % correct, which is 33.3 % intelligibility and so below the SRT.
            target += run.goal->is_srt ? ": the SRT"
                                       : run.goal->intelligibility < 50 ? ": below the SRT (50 %)"
                                                                        : ": above the SRT (50 %)";
        } else {
            target = escaped(run.end_target.empty() ? std::string("not known: the rows name no rule") : run.end_target);
        }
        html += "<tr><th>Target</th><td>" + target + "</td></tr>\n</table>\n";
        if (run.goal && !run.goal->is_srt)
            html += "<p class=\"note\">This rule's target is not the SRT: the estimate is the SNR of " +
                    percent(run.goal->percent_correct) + " correct (" + percent(run.goal->intelligibility) +
                    " of words identified), not of 62.5 % correct.</p>\n";
        html += comparison_text(run);
        // A track known by its end row alone has no points to draw.
        if (!run.levels.empty())
            html += plot_html(run);
    }
    return html + "</section>\n";
}

}  // namespace tovrin::report
