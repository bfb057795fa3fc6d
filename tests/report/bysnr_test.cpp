// Percent correct by SNR: the counts of a study in noise by subject and
// condition, what the page says of each fit, and files without the
// sound's columns, which get no such section.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "report/bysnr.hpp"
#include "report/report.hpp"
#include "report/trials.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace tovrin::report;
using tovrin::testing::ScratchDir;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The part of an SnrLine that the count checks compare. An empty snr_db stands for quiet; the
// speech levels are left out and checked on their own.
struct Line {
    std::optional<double> snr_db;
    std::size_t responses;
    std::size_t correct;
};

// Keeps the group's own order, so comparing the result with a written-out list checks the order of
// the SNRs as well as the counts.
std::vector<Line> lines_of(const SnrGroup& group)
{
    std::vector<Line> lines;
    for (const SnrLine& line : group.lines)
        lines.push_back({line.snr_db, line.responses, line.correct});
    return lines;
}

// Two empty SNRs are equal, and an empty one never equals 0.0, so quiet cannot pass for 0 dB.
// Exact comparison of doubles holds here because the SNRs used, such as -6 and 3, have exact
// binary forms.
bool operator==(const Line& a, const Line& b)
{
    return a.snr_db == b.snr_db && a.responses == b.responses && a.correct == b.correct;
}

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. Correct
// comes before responses, the reverse of the field order: {-6.0, 4, 1} prints as "-6.000000: 1/4".
void PrintTo(const Line& line, std::ostream* out)
{
    *out << (line.snr_db ? std::to_string(*line.snr_db) : "quiet") << ": " << line.correct << "/" << line.responses;
}

TEST(ReportBySnr, CountsEachSubjectsConditionsScoredResponsesAtEachSnr)
{
    const std::vector<SnrGroup> groups = summarize_by_snr(parse_trials(tovrin::testing::in_noise(), "in_noise.csv"));
    // Stops the test here if the number differs, since the checks below index up to groups[2].
    ASSERT_EQ(groups.size(), 3u);

    EXPECT_EQ(groups[0].subject, "A");
    EXPECT_EQ(groups[0].condition, "babble");
    // Practice, the early press and the second press left out; quiet last.
    EXPECT_EQ(lines_of(groups[0]),
              (std::vector<Line>{{-6.0, 4, 1}, {0.0, 4, 3}, {6.0, 4, 4}, {std::nullopt, 2, 2}}));
    // Many rows name the same unit, yet one entry is expected: the list holds distinct values.
    EXPECT_EQ(groups[0].level_units, std::vector<std::string>{"dB SPL"});
    // The calibration itself contains a comma, so this also checks that the quoted CSV cell is
    // read as one value.
    EXPECT_EQ(groups[0].calibrations, std::vector<std::string>{"TDH-39 left, 2027-01-02"});
    EXPECT_TRUE(groups[0].fit.fitted);
    ASSERT_TRUE(groups[0].lines[0].lowest_level_db);
    EXPECT_EQ(*groups[0].lines[0].lowest_level_db, 65.0);

    EXPECT_EQ(groups[1].condition, "ssn");
    // No line for 0 dB: this condition has no trial there, and an SNR without responses is not
    // listed with zero counts.
    EXPECT_EQ(lines_of(groups[1]), (std::vector<Line>{{-6.0, 2, 0}, {6.0, 2, 2}}));

    // No condition column: the subject's items together.
    EXPECT_EQ(groups[2].subject, "B");
    EXPECT_FALSE(groups[2].has_condition);
    EXPECT_EQ(lines_of(groups[2]), (std::vector<Line>{{-3.0, 3, 2}, {3.0, 3, 3}}));
    EXPECT_EQ(groups[2].level_units, std::vector<std::string>{"dBFS"});
    // B's rows end in an empty calibration cell, which must give no entry rather than an empty
    // string.
    EXPECT_TRUE(groups[2].calibrations.empty());
}

TEST(ReportBySnr, ThePageGivesTheTablesTheFitsAndTheLevelUnit)
{
    ReportInput input;
    input.source = "in_noise.csv";
    input.trials = parse_trials(tovrin::testing::in_noise(), input.source);
    const std::string html = report_html(input);
    EXPECT_TRUE(contains(html, "<h2>Percent correct by SNR</h2>"));
    EXPECT_TRUE(contains(html, "P(correct) = 0.25 + 0.75 · F(SNR)"));
    EXPECT_TRUE(contains(html, "in % of intelligibility per dB"));
    EXPECT_TRUE(contains(html, "profile likelihood"));
    EXPECT_TRUE(contains(html, "<h3>Subject “A”, condition “babble”</h3>"));
    EXPECT_TRUE(contains(html, "<h3>Subject “B”, all items</h3>"));
    EXPECT_TRUE(contains(html, "<caption>Speech levels in dB SPL; calibration <code>TDH-39 left, 2027-01-02</code>."));
    EXPECT_TRUE(contains(html, "<th>Speech level (dB SPL)</th>"));
    EXPECT_TRUE(contains(html, "<caption>Speech levels in dBFS (dB re the RMS of full scale"));
    // The minus sign in the page is the typographic one, not the hyphen of the CSV. The cells are
    // SNR, responses, correct, share and speech level: 1 of 4 gives 25.0%.
    EXPECT_TRUE(contains(html, "<tr><td class=\"n\">−6.0</td><td class=\"n\">4</td><td class=\"n\">1</td>"
                               "<td class=\"n\">25.0%</td><td class=\"n\">65.0</td></tr>"))
        << html;
    EXPECT_TRUE(contains(html, "<tr><td class=\"n\">quiet</td><td class=\"n\">2</td>"));
    EXPECT_TRUE(contains(html, "Fitted: SRT <strong>"));
    // A plot for each group with responses in noise.
    std::size_t plots = 0;
    // Each search starts one character past the last match, so every plot is counted once and the
    // loop ends.
    for (std::size_t at = html.find("alt=\"Percent correct against SNR"); at != std::string::npos;
         at = html.find("alt=\"Percent correct against SNR", at + 1))
        ++plots;
    EXPECT_EQ(plots, 3u);
}

// What the section says of a subject's counts, worked out by hand.
TEST(ReportBySnr, SaysWhereTheDataLeaveTheFitFree)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> rows;  // snr, correct
        std::vector<std::string> said;
    };
    // Makes n equal rows: times(3, "-6.00", "N") is three wrong answers at -6 dB. The parentheses
    // choose the vector constructor that takes a count and a value.
    const auto times = [](int n, const char* snr, const char* correct) {
        return std::vector<std::pair<const char*, const char*>>(static_cast<std::size_t>(n), {snr, correct});
    };
    const auto joined = [](std::vector<std::vector<std::pair<const char*, const char*>>> parts) {
        std::vector<std::pair<const char*, const char*>> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // "all at chance" has 1 of 4 correct at each SNR, exactly the guess rate of 0.25, so nothing
    // points to a rise. In "one SNR only" the 5 right and 3 wrong answers make the 8 in the table;
    // the two rows with an empty SNR are in quiet and do not count as a second SNR.
    const std::vector<Case> cases = {
        {"all correct",
         joined({times(8, "-6.00", "Y"), times(8, "0.00", "Y"), times(8, "6.00", "Y")}),
         {"Fitted: SRT not bounded by the data (95 % CI below ", ", its lower end not bounded by the data)",
          "slope not bounded by the data", "the SRT lies below the SNRs tested"}},
        {"all at chance",
         joined({times(3, "-6.00", "N"), times(1, "-6.00", "Y"), times(3, "0.00", "N"), times(1, "0.00", "Y"),
                 times(3, "6.00", "N"), times(1, "6.00", "Y")}),
         {"Fitted: SRT not bounded by the data (95 % CI above ", ", its upper end not bounded by the data)",
          "the SRT lies above the SNRs tested"}},
        {"one SNR only",
         joined({times(5, "0.00", "Y"), times(3, "0.00", "N"), times(2, "", "Y")}),
         {"No function fitted: the responses in noise are at one SNR only", "<td class=\"n\">0.0</td>"
                                                                            "<td class=\"n\">8</td>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a file of its own with a header. There are no item list columns here, so
        // noise_row is given an empty last argument and the cells match the header.
        std::string text = tovrin::testing::noise_columns + "\r\n";
        int n = 0;
        for (const auto& [snr, correct] : c.rows)
            text += tovrin::testing::noise_row("C", ++n, snr, correct, "60.00,,dBFS,n.wav,0.1,both,0,", "");
        ReportInput input;
        input.source = "case.csv";
        input.trials = parse_trials(text, input.source);
        const std::string html = report_html(input);
        for (const std::string& part : c.said)
            EXPECT_TRUE(contains(html, part)) << part << "\n" << html.substr(html.find("<h2>Percent correct"));
    }
}

// Files before the sound's columns, and studies in quiet: no section, and
// the rest of the page as before.
TEST(ReportBySnr, FilesWithoutResponsesInNoiseHaveNoSection)
{
    std::string quiet = tovrin::testing::noise_columns + "\r\n";
    for (int n = 1; n <= 3; ++n)
        quiet += tovrin::testing::noise_row("Q", n, "", "Y", "60.00,,dBFS,,,both,0,", "");
    // The first two files have no snr_db column; by_condition does carry an "snr" value inside
    // other_columns, which must not count as one. The third has the column but leaves it empty on
    // every row.
    for (const std::string& content : {tovrin::testing::two_sessions, tovrin::testing::by_condition, quiet}) {
        ReportInput input;
        input.source = "old.csv";
        input.trials = parse_trials(content, input.source);
        EXPECT_TRUE(summarize_by_snr(input.trials).empty());
        const std::string html = report_html(input);
        EXPECT_FALSE(contains(html, "Percent correct by SNR"));
        EXPECT_TRUE(contains(html, "<h3>Results</h3>"));
    }
}

TEST(ReportBySnr, TheCommandWritesTheSectionFromTheFolder)
{
    // Declared before any file is written and kept to the end of the test, because the files are
    // named without a folder and run_report is given no path.
    ScratchDir scratch;
    ScratchDir::write("selkar_trials.csv", tovrin::testing::in_noise());
    std::ostringstream out, err;
    ASSERT_EQ(run_report({}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(ScratchDir::read("selkar_report.html"), "<h2>Percent correct by SNR</h2>"));
}

}  // namespace
