/*
 * Scores word recognition by SNR and writes it as a section of the HTML report. summarize_by_snr
 * sorts the scored trials into groups by subject and condition, counts the responses at each SNR
 * and has a psychometric function fitted to the counts. snr_section_html then gives each group a
 * heading, a table, a sentence on the fit and a plot. Responses in quiet have a line of their own
 * that goes into the table but not into the fit or the plot. Subjects, conditions, units and
 * calibrations come from data files, so they pass through escaped() on their way into the page.
 */
#include "bysnr.hpp"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "markup.hpp"
#include "plots.hpp"
#include "support/text.hpp"

namespace tovrin::report {
namespace {

// SNRs are written to a hundredth of a dB: "6", "+6" and "6.00" are one.
long long snr_key(double snr_db)
{
    // Whole numbers make safe map keys where doubles could differ in their last bits, and they
    // sort by SNR: -2.5 gives -250 and comes before 6, which gives 600.
    return std::llround(snr_db * 100);
}

void add_once(std::vector<std::string>& list, const std::string& value)
{
    // Keeps the order in which values were first met; the search is linear, which suits lists of a
    // few units or calibrations.
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// One group while its rows are being counted. The map holds the SNRs in rising order and the quiet
// line stands apart, which is how the finished group gets its lines by SNR with quiet last.
struct GroupTally {
    SnrGroup group;
    std::map<long long, SnrLine> in_noise;
    SnrLine quiet;
};

// "−6.0" with a true minus sign, as the page's other figures read.
std::string db(double value)
{
    // Values that would round to zero are set to it first, so -0.04 reads "0.0" and not "-0.0".
    const std::string text = fixed(std::abs(value) < 0.05 ? 0.0 : value, 1);
    return text.starts_with('-') ? "\u2212" + text.substr(1) : text;
}

std::string signed_db(double value)
{
    const std::string text = db(value);
    // The limit matches the one in db(): 0.04 reads "0.0" without a plus, 0.3 reads "+0.3".
    return value >= 0.05 ? "+" + text : text;
}

std::string percent_text(std::size_t part, std::size_t whole)
{
    // A dash where there is nothing to divide by; otherwise 7 of 9 gives "77.8%".
    if (whole == 0)
        return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

constexpr const char* unbounded = "not bounded by the data";

// A 95 % interval whose either end may be free.
std::string interval_text(const std::optional<double>& low, const std::optional<double>& high, const char* unit,
                          std::string (*number)(double))
{
    // `number` formats the limits, so the SRT can have db()'s minus sign and the slope plain
    // figures. With only an upper limit of 2 the text is "below 2.0 dB, its lower end not bounded
    // by the data"; with neither limit the last return gives the bare phrase.
    if (low && high)
        return number(*low) + " to " + number(*high) + " " + unit;
    if (high)
        return "below " + number(*high) + " " + unit + ", its lower end " + unbounded;
    if (low)
        return "above " + number(*low) + " " + unit + ", its upper end " + unbounded;
    return unbounded;
}

std::string slope_number(double value)
{
    return fixed(value, 1);
}

std::string levels_text(const SnrGroup& group)
{
    std::string text;
    if (group.level_units.empty())
        return "The rows give no level unit.";
    // Rows of calibrated and uncalibrated sessions can meet in one group. Their levels have
    // different zero points, while an SNR is a difference and keeps its meaning.
    if (group.level_units.size() > 1) {
        text = "Speech levels in ";
        for (std::size_t i = 0; i < group.level_units.size(); ++i)
            text += (i == 0 ? "" : " and ") + escaped(group.level_units[i]);
        text += ": sessions with and without a calibration are mixed here, so the levels do not compare; "
                "the SNRs do.";
    } else if (group.level_units.front() == "dB SPL") {
        text = "Speech levels in dB SPL";
    } else if (group.level_units.front() == "dBFS") {
        text = "Speech levels in dBFS (dB re the RMS of full scale: no calibration was in force)";
    } else {
        text = "Speech levels in " + escaped(group.level_units.front());
    }
    if (!group.calibrations.empty()) {
        text += "; calibration ";
        for (std::size_t i = 0; i < group.calibrations.size(); ++i)
            text += std::string(i == 0 ? "" : ", ") + "<code>" + escaped(group.calibrations[i]) + "</code>";
    }
    return text + ".";
}

std::string fit_text(const SnrGroup& group)
{
    // Counts the SNRs that have responses, quiet left out, to tell a group without any data in
    // noise from one that merely could not be fitted.
    std::size_t snrs = 0;
    bool all_above = true, all_below = true;
    for (const SnrLine& line : group.lines)
        if (line.snr_db && line.responses > 0) {
            ++snrs;
            const double share = static_cast<double>(line.correct) / static_cast<double>(line.responses);
            // 0.625 is the score at the SRT, 0.25 + 0.75 / 2. Both comparisons include it, so a
            // score of 5 out of 8 counts towards either side.
            all_above = all_above && share >= 0.625;
            all_below = all_below && share <= 0.625;
        }
    if (snrs == 0)
        return "<p>No scored response in noise: no function fitted.</p>\n";
    const PsychometricFit& fit = group.fit;
    if (!fit.fitted)
        return "<p>No function fitted: the responses in noise are at one SNR only, and a function's SRT and "
               "slope need at least two.</p>\n";
    std::string text = "<p>Fitted: SRT ";
    // A fit can succeed and still leave the SRT or the slope free, so each is tested by itself.
    text += fit.srt_db ? "<strong>" + db(*fit.srt_db) + " dB</strong>" : std::string(unbounded);
    text += " (95 % CI " + interval_text(fit.srt_low_db, fit.srt_high_db, "dB", &db) + "); slope ";
    text += fit.slope ? "<strong>" + slope_number(*fit.slope) + " %/dB</strong>" : std::string(unbounded);
    text += " (95 % CI " + interval_text(fit.slope_low, fit.slope_high, "%/dB", &slope_number) + ").";
    // Says on which side a free SRT lies. Where scores fall on both sides of 62.5 % neither
    // sentence applies and none is added.
    if (!fit.srt_db && all_above)
        text += " Every SNR's score is at or above 62.5 %: the SRT lies below the SNRs tested.";
    else if (!fit.srt_db && all_below)
        text += " No SNR's score is above 62.5 %: the SRT lies above the SNRs tested.";
    return text + "</p>\n";
}

std::string plot_html(const SnrGroup& group)
{
    // Takes the same lines as fit_text: those in noise with at least one response, so the division
    // below has a divisor above zero.
    PsychometricPlot plot;
    for (const SnrLine& line : group.lines)
        if (line.snr_db && line.responses > 0)
            plot.points.push_back({*line.snr_db,
                                   100.0 * static_cast<double>(line.correct) / static_cast<double>(line.responses),
                                   line.responses});
    if (plot.points.empty())
        return {};
    // The curve has its own SRT, apart from the one reported, so a line can be drawn even where
    // the data do not bound the SRT. In that case srt_db is empty and the dashed mark is left out.
    if (group.fit.fitted) {
        plot.curve_srt_db = group.fit.curve_srt_db;
        plot.curve_slope = group.fit.curve_slope;
    }
    plot.srt_db = group.fit.srt_db;
    const std::string svg = psychometric_svg(plot);
    // fromRawData wraps the bytes of `svg` without copying them, so `svg` has to live until
    // toBase64 has made its own copy. Embedding the image as base64 keeps the page in one file and
    // needs no escaping inside the attribute.
    const QByteArray base64 = QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())).toBase64();
    return "<figure><img class=\"plot\" width=\"" + std::to_string(plot_width) + "\" height=\"" +
           std::to_string(psychometric_height) +
           "\" alt=\"Percent correct against SNR in dB, with the fitted function\" "
           "src=\"data:image/svg+xml;base64," +
           base64.toStdString() +
           "\"><figcaption>Percent correct at each SNR (points), the fitted function (line) and its SRT "
           "(dashed, where the data bound it); the dotted line is chance.</figcaption></figure>\n";
}

}  // namespace

std::vector<SnrGroup> summarize_by_snr(const std::vector<Trial>& trials)
{
    // The flag in the middle of the key is true where the rows have no condition column. It keeps
    // a missing column apart from an empty cell and sorts a subject's groups with a condition
    // first, since false comes before true.
    std::map<std::tuple<std::string, bool, std::string>, GroupTally> tallies;
    bool any_in_noise = false;
    for (const Trial& trial : trials) {
        // A row in quiet has its level's unit and no SNR; one of a file
        // before the mix's columns has neither.
        if ((!trial.snr_db && trial.level_unit.empty()) || !trial.is_scored() || trial.is_practice())
            continue;
        const std::string* condition = trial.list_cell("condition");
        // The first row of a group creates its tally; later rows write the same subject and
        // condition again, which changes nothing.
        GroupTally& tally = tallies[{trial.subject, condition == nullptr, condition ? *condition : std::string()}];
        tally.group.subject = trial.subject;
        tally.group.has_condition = condition != nullptr;
        tally.group.condition = condition ? *condition : std::string();
        SnrLine* line = &tally.quiet;
        if (trial.snr_db) {
            line = &tally.in_noise[snr_key(*trial.snr_db)];
            // Taken from the key and not from the row, so the label does not depend on which row
            // came last: 6.004 and 6 both show as 6.
            line->snr_db = static_cast<double>(snr_key(*trial.snr_db)) / 100;
            any_in_noise = true;
        }
        ++line->responses;
        // Rows without a verdict were skipped above, so whatever is not "Y" here counts as wrong.
        line->correct += trial.correct == "Y" ? 1u : 0u;
        if (trial.speech_level_db) {
            // value_or starts both ends at the first row's level, so the two are set together: a
            // line with a lowest level has a highest one too.
            line->lowest_level_db = std::min(line->lowest_level_db.value_or(*trial.speech_level_db), *trial.speech_level_db);
            line->highest_level_db =
                std::max(line->highest_level_db.value_or(*trial.speech_level_db), *trial.speech_level_db);
        }
        add_once(tally.group.level_units, trial.level_unit);
        add_once(tally.group.calibrations, trial.calibration);
    }
    std::vector<SnrGroup> groups;
    // Decided after all rows are read: one response in noise from any subject keeps every group,
    // including those with quiet rows only.
    if (!any_in_noise)
        return groups;
    for (auto& [key, tally] : tallies) {
        std::vector<SnrCount> counts;
        for (const auto& [snr, line] : tally.in_noise) {
            tally.group.lines.push_back(line);
            // Only lines in noise become counts, in rising order of SNR.
            counts.push_back({*line.snr_db, line.responses, line.correct});
        }
        if (tally.quiet.responses > 0)
            tally.group.lines.push_back(tally.quiet);
        // A group with quiet rows only passes an empty list here, while other groups may have
        // noise.
        tally.group.fit = fit_psychometric(counts);
        groups.push_back(std::move(tally.group));
    }
    return groups;
}

std::string snr_section_html(const std::vector<SnrGroup>& groups)
{
    if (groups.empty())
        return {};
    // The guess rate, the 62.5 % and the 3.84 are written out in this prose. Whoever changes
    // guess_rate or the fit has to change the text with them.
    std::string html =
        "<section class=\"snr\">\n<h2>Percent correct by SNR</h2>\n"
        "<p>The scored responses of each subject at each signal-to-noise ratio (the word's level against the "
        "masker's, in dB), over all sessions read, by the item list's <code>condition</code> where it has one; "
        "practice items are left out, and responses in quiet are shown apart and not fitted.</p>\n"
        "<p>The function fitted is P(correct) = 0.25 + 0.75 · F(SNR), with F(x) = 1 / (1 + exp(−4 s (x − SRT) "
        "/ 100)) logistic: 0.25 is the guess rate of four pictures, F the share of words identified. The SRT "
        "is the SNR where half the words are identified (P(correct) = 62.5 %); the slope s is that of F at the "
        "SRT, in % of intelligibility per dB (the slope of percent correct there is 0.75 s). Both are fitted "
        "by maximum likelihood to the binomial counts at each SNR (GSL's Nelder–Mead simplex); their 95 % "
        "confidence intervals are those of the profile likelihood (where twice the log-likelihood, the other "
        "figure fitted again, falls 3.84 below its best). A figure or a limit that the data leave free (all "
        "correct, all at chance, a step steeper than the SNRs' spacing can tell) reads \"not bounded by the "
        "data\". Levels are dB re the RMS of full scale (dBFS: a full-scale sine is −3.01 dB) or, through a "
        "calibration, dB SPL: that figure plus the calibration's dB SPL of a full-scale-RMS signal.</p>\n";
    for (const SnrGroup& group : groups) {
        // An empty subject or condition cell is named as such, and a group whose rows lack the
        // condition column is headed "all items".
        html += "<h3>Subject " +
                (group.subject.empty() ? std::string("(no ID set)") : "“" + escaped(group.subject) + "”") +
                (group.has_condition
                     ? ", condition " + (group.condition.empty() ? std::string("<em>(empty)</em>")
                                                                 : "“" + escaped(group.condition) + "”")
                     : std::string(", all items")) +
                "</h3>\n";
        // One line with a level is enough to give the table the column; lines without one then
        // show a dash.
        const bool levels = std::any_of(group.lines.begin(), group.lines.end(),
                                        [](const SnrLine& line) { return line.lowest_level_db.has_value(); });
        // With several units in the group no single one fits the column, so its heading says only
        // "dB".
        const std::string unit = group.level_units.size() == 1 ? escaped(group.level_units.front()) : "dB";
        html += "<table class=\"list\">\n<caption>" + levels_text(group) +
                "</caption>\n<tr><th>SNR (dB)</th><th>Scored responses</th><th>Correct</th><th>% correct</th>";
        if (levels)
            html += "<th>Speech level (" + unit + ")</th>";
        html += "</tr>\n";
        for (const SnrLine& line : group.lines) {
            html += "<tr><td class=\"n\">" + (line.snr_db ? signed_db(*line.snr_db) : std::string("quiet")) +
                    "</td><td class=\"n\">" + std::to_string(line.responses) + "</td><td class=\"n\">" +
                    std::to_string(line.correct) + "</td><td class=\"n\">" +
                    percent_text(line.correct, line.responses) + "</td>";
            if (levels) {
                std::string level = "–";
                // Shows a range only where the ends differ by at least 0.05 dB: -25.00 and -24.98
                // give one figure, not the same one twice.
                if (line.lowest_level_db)
                    level = db(*line.lowest_level_db) +
                            (*line.highest_level_db - *line.lowest_level_db >= 0.05
                                 ? "–" + db(*line.highest_level_db)
                                 : std::string());
                html += "<td class=\"n\">" + level + "</td>";
            }
            html += "</tr>\n";
        }
        html += "</table>\n";
        html += fit_text(group);
        html += plot_html(group);
    }
    return html + "</section>\n";
}

}  // namespace tovrin::report
