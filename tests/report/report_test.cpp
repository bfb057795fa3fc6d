// The report's figures from a data file with known figures, how the reader
// meets old, new and broken files, and the command as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "report/trials.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovrin::report;
using tovrin::testing::ScratchDir;
using tovrin::testing::by_condition;
using tovrin::testing::two_sessions;

// 24 columns, the first eleven up to answer. Tests below write their rows by position against this
// order, so a column added, dropped or moved here means counting the commas in those rows again.
const std::string header =
    "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,"
    "event,choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,sound_ms,"
    "pictures_ms,underflows,time,reason\r\n";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ReportFigures, EachSessionNewestFirstWithItsCounts)
{
    // Neither the order in the file nor the clock time as written puts S1 first: S2's rows come
    // first and read 09:30 against 09:00. Only the instants do, 09:00+01:00 being 08:00 UTC and
    // 09:30+02:00 being 07:30 UTC.
    const auto sessions = summarize_sessions(parse_trials(two_sessions, "selkar_trials.csv"));
    ASSERT_EQ(sessions.size(), 2u);
    const SessionSummary& s1 = sessions[0];
    EXPECT_EQ(s1.subject, "S1") << "08:00 UTC is newer than 09:30+02:00";
    // The presses split without remainder into the four groups below: 3 first seen, 1 before the
    // pictures, 1 on the placeholders and 1 after the failure make 6. The presentation without a
    // response stands outside this sum.
    EXPECT_EQ(s1.presses, 6u);
    EXPECT_EQ(s1.first_seen, 3u);
    EXPECT_EQ(s1.first_seen_correct, 2u);
    EXPECT_EQ(s1.before_pictures, 1u);
    EXPECT_EQ(s1.on_placeholders, 1u);
    EXPECT_EQ(s1.after_failure, 1u);
    EXPECT_EQ(s1.no_response, 1u);
    ASSERT_EQ(s1.failed.size(), 1u);
    EXPECT_EQ(s1.failed[0].reason, "pic/菱形.png: cannot be read, the file is empty");
    // Presentation 2's and 6's times are on two rows each but count once.
    EXPECT_EQ(s1.presentations, 6u);
    // One fewer than the presentations, because the failed presentation 6 has an empty pictures_ms
    // on both of its rows.
    EXPECT_EQ(s1.pictures_ms.size(), 5u);
    // Onsets are judged against 1000 ms with 1 ms allowed either way: 1003.5 is late by 3.5, while
    // 999.5 is early by 0.5 and so counts as on time.
    EXPECT_EQ(s1.late_starts, 1u);
    EXPECT_EQ(s1.early_starts, 0u);
    // broken_up counts sounds and break_ups adds up their underflows: presentation 3 alone has
    // underflows, 2 of them, which gives 1 and 2.
    EXPECT_EQ(s1.broken_up, 1u);
    EXPECT_EQ(s1.break_ups, 2u);
    EXPECT_EQ(timing_verdict(s1),
              "Not every sound whole and on time: 1 of 6 sounds started more than 1 ms late (the "
              "latest 3.5 ms late); 1 of 6 sounds broke up (2 break-ups in all); 1 presentation failed.");

    const SessionSummary& s2 = sessions[1];
    EXPECT_EQ(s2.subject, "S2");
    EXPECT_EQ(s2.first_seen, 2u);
    EXPECT_EQ(s2.first_seen_correct, 1u);
    // S2's rows come from the header without an underflows column, and that absence does not spoil
    // the verdict; its onsets are 1000.0 and 1000.3.
    EXPECT_EQ(timing_verdict(s2), "Every sound whole and within 1 ms of its time.");
}

// A strict session's presses that are no response come before and after its
// responses, without times of their own: they count nowhere, and the times
// of their presentations still do.
TEST(ReportFigures, PressesRecordedApartAreNeitherScoredNorTimed)
{
    // Makes one row under header, with the presentation number used as the item too. The rest has
    // to hold the twelve cells from choice to reason, that is eleven commas, or its values land
    // under the wrong columns.
    const auto line = [](const std::string& presentation, const std::string& event, const std::string& rest) {
        return "2026-12-16T10:00:00+01:00,S3,tovrin.csv," + presentation + "," + presentation + ",a.wav," +
               "方形.png,圓形.png,星形.png,心形.png,2," + event + "," + rest + "\r\n";
    };
    const std::string file =
        header + line("1", "early press", "3,,,,,,,,,,2026-12-16T10:00:01.000+01:00,") +
        line("1", "early next", ",,,,,,,,,,2026-12-16T10:00:01.100+01:00,") +
        line("1", "response", "2,圓形.png,Y,1,Y,500.0,1000.0,700.0,10.0,0,2026-12-16T10:00:02.000+01:00,") +
        line("1", "double click", "2,,,,,,,,,,2026-12-16T10:00:02.100+01:00,") +
        line("1", "placeholder press", "4,,,,,,,,,,2026-12-16T10:00:03.000+01:00,") +
        line("2", "early press", "1,,,,,,,,,,2026-12-16T10:00:05.000+01:00,") +
        line("2", "failed", ",,,,,,1000.4,700.0,,0,,picwav/a.wav: cannot be read") +
        line("2", "placeholder press", "1,,,,,,,,,,2026-12-16T10:00:07.000+01:00,");
    const auto trials = parse_trials(file, "selkar_trials.csv");
    // The presses recorded apart are still parsed into trials of their own; it is the summaries
    // that pass over them.
    ASSERT_EQ(trials.size(), 8u);
    const auto sessions = summarize_sessions(trials);
    ASSERT_EQ(sessions.size(), 1u);
    const SessionSummary& s = sessions[0];
    // Of the eight rows one is a response and one a failure; the other six are presses recorded
    // apart and must not raise this count.
    EXPECT_EQ(s.presses, 1u);
    EXPECT_EQ(s.first_seen, 1u);
    EXPECT_EQ(s.first_seen_correct, 1u);
    EXPECT_EQ(s.rt_correct, std::vector<double>{500.0});
    EXPECT_TRUE(s.rt_incorrect.empty());
    // The counts are unsigned, so the sum is zero only if each of them is. That includes
    // after_failure, although a placeholder press follows the failed row of presentation 2.
    EXPECT_EQ(s.before_pictures + s.on_placeholders + s.after_failure + s.no_response, 0u);
    EXPECT_EQ(s.presentations, 2u) << "each presentation's times count, though a press apart came first";
    // Both presentations begin with a row whose onset_ms is empty. The time has to come from the
    // later row that holds it, so taking the first row of a presentation would lose both values.
    EXPECT_EQ(s.onset_ms, (std::vector<double>{1000.0, 1000.4}));
    EXPECT_EQ(s.failed.size(), 1u);
    const auto items = summarize_items(trials);
    // Item and presentation numbers are the same in this file: item 1 has the single response, and
    // item 2 has nothing but a failure and presses apart.
    for (const ItemSummary& item : items)
        EXPECT_EQ(item.first_seen, item.item == "1" ? 1u : 0u) << item.item;
    EXPECT_NO_THROW(report_html({"selkar_trials.csv", trials, {}, {}}));
}

TEST(ReportFigures, TheTextGivesPercentMedianAndVerdict)
{
    // The scored times are 500, 600 and 700, which gives median 600 and quartiles 550 and 650. The
    // correct ones are 500 and 600: median 550, and quartiles a quarter of the way in from each
    // end, 525 and 575.
    const std::string html = report_html({"selkar_trials.csv", parse_trials(two_sessions, "x"), {}, {}});
    for (const char* part :
         {"2 of 3 (66.7%)", "median 600.0 ms, interquartile range 550.0–650.0 ms (n = 3)",
          "Correct: median 550.0 ms, interquartile range 525.0–575.0 ms (n = 2)",
          "1 of 6 sounds started more than 1 ms late (the latest 3.5 ms late)",
          "Every sound whole and within 1 ms of its time.", "5 of 6 sounds started within 1 ms",
          "pic/菱形.png: cannot be read, the file is empty", "@page { size: A4"})
        EXPECT_TRUE(contains(html, part)) << part;
    EXPECT_LT(html.find("subject “S1”"), html.find("subject “S2”"));
    EXPECT_FALSE(contains(html, "<script")) << "the page runs nothing";
    // The search is for the bare letters, so an SVG namespace, which is itself a URL, would trip
    // it as well if a plot wrote it out in the page.
    EXPECT_FALSE(contains(html, "http")) << "the page loads nothing";
}

TEST(ReportFigures, ItemsHardestFirstWithTheirMostChosenWrongPicture)
{
    // Both sessions are pooled by item: item 2 is wrong in each (0 of 2), item 1 right in each (2
    // of 2), item 3 right in its one response. Items 4, 5 and 6 have no scored response and so no
    // percentage to sort by.
    const auto items = summarize_items(parse_trials(two_sessions, "x"));
    std::vector<std::string> order;
    for (const ItemSummary& item : items)
        order.push_back(item.item);
    // 0%, then 100% of two before 100% of one, then those never scored.
    EXPECT_EQ(order, (std::vector<std::string>{"2", "1", "3", "4", "5", "6"}));
    EXPECT_EQ(items[0].first_seen, 2u);
    // S1's second press on item 2 was correct but came on the placeholders, so it does not lift
    // this figure from 0.
    EXPECT_EQ(items[0].correct, 0u);
    EXPECT_EQ(items[0].most_chosen_wrong, "圓形.png");
    EXPECT_EQ(items[0].most_chosen_wrong_count, 2u);
    EXPECT_EQ(items[0].target_picture, "方形.png");
    // With no wrong choice among the scored responses the name stays empty.
    EXPECT_EQ(items[1].most_chosen_wrong, "");
}

// A response whose log line could never be written (a character the code
// page cannot hold) has no `correct`: it is listed apart, in no score, no
// reaction time and no wrong choice, though it is still a press.
TEST(ReportFigures, AResponseWithoutItsLogLineIsListedApartNotScored)
{
    const std::string start = "2026-01-01T10:00:00+00:00,A,tovrin.csv,";
    const std::string content =
        "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,picture4,answer,event,"
        "choice,chosen_picture,correct,response_number,pictures_shown,rt_ms,onset_ms,talker\r\n" +
        start + "1,1,a.wav,方形.png,圓形.png,星形.png,心形.png,2,response,2,圓形.png,Y,1,Y,500.0,1000.0,f1\r\n" +
        start + "2,2,b.wav,方形.png,圓形.png,星形.png,心形.png,4,response,2,圓形.png,,1,Y,700.0,1000.0,f1\r\n" +
        start + "3,3,c.wav,方形.png,圓形.png,星形.png,心形.png,1,response,1,方形.png,,1,Y,800.0,1000.0,m1\r\n";
    const auto trials = parse_trials(content, "selkar_trials.csv");
    const auto sessions = summarize_sessions(trials);
    ASSERT_EQ(sessions.size(), 1u);
    const SessionSummary& s = sessions[0];
    EXPECT_EQ(s.presses, 3u);
    EXPECT_EQ(s.first_seen, 1u);
    EXPECT_EQ(s.first_seen_correct, 1u);
    EXPECT_EQ(s.not_logged, 2u);
    EXPECT_EQ(s.rt_correct, std::vector<double>{500.0});
    EXPECT_TRUE(s.rt_incorrect.empty());
    EXPECT_EQ(s.presentations, 3u) << "their sounds are timed like the rest";
    for (const ItemSummary& item : summarize_items(trials)) {
        SCOPED_TRACE(item.item);
        EXPECT_EQ(item.first_seen, item.item == "1" ? 1u : 0u);
        EXPECT_EQ(item.most_chosen_wrong, "") << "no choice of theirs was scored wrong";
    }
    const auto tables = summarize_conditions(trials);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].rows.size(), 2u);
    EXPECT_EQ(tables[0].rows[0].first_seen, 1u);
    EXPECT_EQ(tables[0].rows[1].first_seen, 0u);

    ScratchDir dir;
    ScratchDir::write("selkar_trials.csv", content);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run_report({{"."}, std::nullopt}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(out.str(), "2 responses whose log line could never be written not scored")) << out.str();
    const std::string html = ScratchDir::read("selkar_report.html");
    for (const char* part : {"<th scope=\"row\">Correct</th><td>1 of 1 (100.0%)</td>",
                             "<th scope=\"row\">Not scored: its log line could never be written</th><td>2</td>",
                             "Correct: median 500.0 ms, interquartile range 500.0–500.0 ms (n = 1). Incorrect: none."})
        EXPECT_TRUE(contains(html, part)) << part;
}

// A row is practice only where its settings turned practice on and its
// `practice` cell marks it, as the session itself scored it: a list with a
// `practice` column run without the setting has every item scored.
TEST(ReportFigures, PracticeIsApartOnlyWhereTheSettingsTurnedItOn)
{
    const struct {
        const char* name;
        std::string columns;  // after other_columns
        std::string cells;    // other_columns and on
        bool practice;
    } cases[] = {
        {"no settings file", ",settings", ",", false},
        {"practice on", ",settings", ",instructions=a.txt;practice=on;practice_feedback=on", true},
        {"practice off", ",settings", ",practice=off", false},
        {"only its feedback on", ",settings", ",practice_feedback=on", false},
        {"kept in other_columns", "", "\"{\"\"settings\"\":\"\"practice=on\"\"}\"", true},
        {"other_columns without it", "", "\"{\"\"snr\"\":\"\"5\"\"}\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = "2026-01-01T10:00:00+00:00,A,tovrin.csv,";
        const std::string content =
            "session,subject,item_list,presentation,item,event,choice,correct,response_number,pictures_shown,"
            "rt_ms,practice,cond,other_columns" + c.columns + "\r\n" +
            start + "1,p1,response,2,Y,1,Y,900.0,1,a," + c.cells + "\r\n" +
            start + "2,1,response,2,N,1,Y,600.0,0,a," + c.cells + "\r\n" +
            start + "3,2,response,2,Y,1,Y,500.0,0,b," + c.cells + "\r\n";
        const auto trials = parse_trials(content, "selkar_trials.csv");
        ASSERT_EQ(trials.size(), 3u);
        EXPECT_EQ(trials[0].is_practice(), c.practice);
        const auto sessions = summarize_sessions(trials);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].first_seen, c.practice ? 2u : 3u);
        EXPECT_EQ(sessions[0].first_seen_correct, c.practice ? 1u : 2u);
        EXPECT_EQ(sessions[0].practice_first_seen, c.practice ? 1u : 0u);
        const auto items = summarize_items(trials);
        EXPECT_EQ(std::any_of(items.begin(), items.end(), [](const ItemSummary& item) { return item.item == "p1"; }),
                  !c.practice);
        const auto tables = summarize_conditions(trials);
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].column, "cond");
        ASSERT_FALSE(tables[0].rows.empty());
        EXPECT_EQ(tables[0].rows[0].value, "a");
        EXPECT_EQ(tables[0].rows[0].first_seen, c.practice ? 1u : 2u);
        const std::string html = report_html({"selkar_trials.csv", trials, {}, {}});
        EXPECT_EQ(contains(html, "Practice items, kept out"), c.practice);
        EXPECT_TRUE(contains(html, c.practice ? "1 of 2 (50.0%)" : "2 of 3 (66.7%)"));
    }
}

// Each column that splits the responses into conditions, by subject and for
// all together, with practice rows apart; columns of one value, of file
// names or of practice marks split nothing.
TEST(ReportConditions, EachConditionColumnBySubjectWithPracticeApart)
{
    const auto trials = parse_trials(by_condition, "selkar_trials.csv");
    ASSERT_EQ(trials.size(), 10u);
    EXPECT_TRUE(trials[2].is_practice());
    EXPECT_FALSE(trials[4].is_practice());
    ASSERT_NE(trials[4].list_cell("snr"), nullptr) << "read from other_columns";
    EXPECT_EQ(*trials[4].list_cell("snr"), "-5");

    const auto tables = summarize_conditions(trials);
    ASSERT_EQ(tables.size(), 2u);
    struct Expected {
        const char* subject;  // nullptr: all subjects
        const char* value;
        std::size_t scored, correct;
        std::optional<double> median, median_correct;
    };
    const auto check = [](const ConditionTable& table, const std::vector<Expected>& expected) {
        SCOPED_TRACE(table.column);
        ASSERT_EQ(table.rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ConditionFigures& row = table.rows[i];
            const Expected& e = expected[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(row.all_subjects, e.subject == nullptr);
            if (e.subject != nullptr) {
                EXPECT_EQ(row.subject, e.subject);
            }
            EXPECT_EQ(row.value, e.value);
            EXPECT_EQ(row.first_seen, e.scored);
            EXPECT_EQ(row.correct, e.correct);
            EXPECT_EQ(row.median_rt, e.median);
            EXPECT_EQ(row.median_rt_correct, e.median_correct);
        }
    };
    const std::optional<double> none;
    // In numeric order; B's session, before the column, has no value.
    EXPECT_EQ(tables[0].column, "snr");
    check(tables[0], {{"A", "-5", 2, 1, 700.0, 600.0},
                      {"A", "5", 2, 2, 600.0, 600.0},
                      {"A", "10", 0, 0, none, none},
                      {"B", "", 2, 1, 700.0, 400.0},
                      {nullptr, "-5", 2, 1, 700.0, 600.0},
                      {nullptr, "5", 2, 2, 600.0, 600.0},
                      {nullptr, "10", 0, 0, none, none},
                      {nullptr, "", 2, 1, 700.0, 400.0}});
    EXPECT_EQ(tables[1].column, "speaker");
    check(tables[1], {{"A", "f1", 2, 2, 550.0, 550.0},
                      {"A", "m1", 2, 1, 750.0, 700.0},
                      {"B", "f1", 1, 1, 400.0, 400.0},
                      {"B", "m1", 1, 0, 1000.0, none},
                      {nullptr, "f1", 3, 3, 500.0, 500.0},
                      {nullptr, "m1", 3, 1, 800.0, 700.0}});

    // The session's score leaves practice out and gives it a line of its own.
    const auto sessions = summarize_sessions(trials);
    ASSERT_EQ(sessions.size(), 2u);
    const SessionSummary& a = sessions[0];
    EXPECT_EQ(a.subject, "A");
    EXPECT_EQ(a.presses, 5u);
    EXPECT_EQ(a.first_seen, 4u);
    EXPECT_EQ(a.first_seen_correct, 3u);
    EXPECT_EQ(a.on_placeholders, 1u);
    EXPECT_EQ(a.no_response, 1u);
    EXPECT_EQ(a.rt_correct.size() + a.rt_incorrect.size(), 4u);
    EXPECT_EQ(a.practice_presses, 2u);
    EXPECT_EQ(a.practice_first_seen, 2u);
    EXPECT_EQ(a.practice_correct, 1u);
    EXPECT_EQ(a.presentations, 7u) << "practice sounds are timed like the rest";
    for (const ItemSummary& item : summarize_items(trials))
        EXPECT_NE(item.item[0], 'p') << "practice items are not in the items' table";

    const std::string html = report_html({"selkar_trials.csv", trials, {}, {}});
    for (const char* part : {"<h2>By condition, over all sessions read</h2>", "By <code>snr</code>",
                             "By <code>speaker</code>", "3 of 4 (75.0%)",
                             "Practice items, kept out of these figures and of the reaction times: 2 presses, 2 "
                             "scored, 1 correct (50.0%)",
                             "<em>All subjects</em>"})
        EXPECT_TRUE(contains(html, part)) << part;
    for (const char* part : {"By <code>block</code>", "By <code>recording</code>", "By <code>practice</code>"})
        EXPECT_FALSE(contains(html, part)) << part;
    EXPECT_LT(html.find("By condition"), html.find("Items, over all sessions"));
}

TEST(ReportConditions, AColumnOfMoreThanTwelveValuesOrWithoutFurtherColumnsSplitsNothing)
{
    // Builds one session in which each row has an item and a talker value of its own, so the
    // number of distinct values is the one thing that changes between calls. The reader has no
    // field for talker and takes it as a column of the item list.
    const auto with_values = [](int count) {
        std::string content = "session,subject,item,event,correct,response_number,pictures_shown,rt_ms,talker\n";
        for (int n = 0; n < count; ++n)
            content += "2026-01-01T10:00:00+00:00,A," + std::to_string(n) + ",response,Y,1,Y,500.0,t" +
                       std::to_string(n) + "\n";
        return parse_trials(content, "x.csv");
    };
    // The two sides of the limit: twelve values still make a table, thirteen do not.
    EXPECT_EQ(summarize_conditions(with_values(12)).size(), 1u);
    EXPECT_TRUE(summarize_conditions(with_values(13)).empty());
    // Files without the list's columns (the two-session file has one column
    // this reader does not know, of one value) get a line saying so.
    EXPECT_TRUE(summarize_conditions(parse_trials(two_sessions, "x")).empty());
    const std::string html = report_html({"selkar_trials.csv", parse_trials(two_sessions, "x"), {}, {}});
    EXPECT_TRUE(contains(html, "No column of the item list splits the responses into conditions"));
    EXPECT_FALSE(contains(html, "Practice items"));
}

TEST(ReportFigures, SpreadIsRsDefaultQuantile)
{
    // The input is unsorted on purpose. A quantile p lies at position (n - 1) * p of the sorted
    // values, counted from 0 and interpolated: for the lower quartile 3 * 0.25 = 0.75, so 1 + 0.75
    // = 1.75; for the upper 2.25, so 3 + 0.25 = 3.25.
    const auto spread = spread_of({4, 1, 3, 2});
    ASSERT_TRUE(spread);
    EXPECT_DOUBLE_EQ(spread->median, 2.5);
    EXPECT_DOUBLE_EQ(spread->lower_quartile, 1.75);
    EXPECT_DOUBLE_EQ(spread->upper_quartile, 3.25);
    // No values give no spread at all, not a spread of zeros.
    EXPECT_FALSE(spread_of({}));
}

TEST(ReportVerdict, SaysWhatWasNotWholeOrOnTime)
{
    // Filled in by hand with just the fields the verdict needs, which reaches the early case that
    // the two-session file does not contain.
    SessionSummary early;
    early.presentations = 1;
    early.early_starts = 1;
    EXPECT_EQ(timing_verdict(early),
              "Not every sound whole and on time: 1 of 1 sound started more than 1 ms early.");
    // Zero presentations must not read as every sound on time.
    EXPECT_EQ(timing_verdict(SessionSummary{}), "No sound times were recorded.");
}

TEST(ReportReader, ReadsOldAndNewerFilesByColumnName)
{
    // A file of a version before the timing columns: a row short of a cell
    // (cut, so left out), one with cells beyond the header; then empty
    // cells, and a row without the timing columns.
    const std::string content =
        "session,subject,presentation,item,event,correct,response_number,pictures_shown,rt_ms\n"
        "2026-01-01T10:00:00+00:00,A,1,7,response,Y,1,Y\n"
        "2026-01-01T10:00:00+00:00,A,2,8,response,N,1,Y,812.5,extra,cells\n"
        "2026-01-01T10:00:00+00:00,,,,no response,,,,\n"
        "2026-01-01T10:00:00+00:00,A,3,9,response,Y,1,Y,\n"
        "2026-01-01T10:00:00+00:00,A,4,6,interrupted,,,N,\n";
    std::vector<std::size_t> cut_short;
    const auto trials = parse_trials(content, "old.csv", &cut_short);
    EXPECT_EQ(cut_short, std::vector<std::size_t>{2});
    ASSERT_EQ(trials.size(), 4u);
    EXPECT_EQ(trials[0].rt_ms, 812.5);
    EXPECT_EQ(trials[0].line, 3u);
    EXPECT_FALSE(trials[1].presentation);
    EXPECT_EQ(trials[2].item, "9");
    EXPECT_FALSE(trials[2].rt_ms);
    EXPECT_FALSE(trials[2].onset_ms);
    const auto sessions = summarize_sessions(trials);
    ASSERT_EQ(sessions.size(), 2u) << "a row without subject stands apart";
    EXPECT_EQ(timing_verdict(sessions[0]), "No sound times were recorded.");
    // The window closed during presentation 4: neither unanswered nor failed.
    EXPECT_EQ(sessions[0].interrupted + sessions[1].interrupted, 1u);
    EXPECT_EQ(sessions[0].no_response + sessions[1].no_response, 1u) << "only the row without subject";
    EXPECT_TRUE(parse_trials("", "empty.csv").empty());
    EXPECT_TRUE(parse_trials(header, "header-only.csv").empty());
}

// A sound whose times the device's clock put in doubt is never counted as on
// time, whether the file has the doubt's column or, begun before it existed,
// keeps it in other_columns.
TEST(ReportReader, SoundsInDoubtAreNeverPassedOffAsOnTime)
{
    const std::string start = "2026-01-01T10:00:00+00:00,A,tovrin.csv,";
    // Both files describe the same two presentations with an onset of exactly 1000.0 and no
    // underflows, so the doubt of 36.3 ms on the second is all that can spoil the verdict. Inside
    // other_columns it is JSON within a quoted CSV cell, hence the doubled quotes.
    for (const auto& [what, content] : std::vector<std::pair<std::string, std::string>>{
             {"its own column",
              "session,subject,item_list,presentation,event,onset_ms,underflows,other_columns,onset_doubt_ms\n" +
                  start + "1,no response,1000.0,0,,\n" + start + "2,no response,1000.0,0,,36.3\n"},
             {"other_columns",
              "session,subject,item_list,presentation,event,onset_ms,underflows,other_columns\n" + start +
                  "1,no response,1000.0,0,\n" + start +
                  "2,no response,1000.0,0,\"{\"\"onset_doubt_ms\"\":\"\"36.3\"\"}\"\n"}}) {
        SCOPED_TRACE(what);
        const auto trials = parse_trials(content, "doubt.csv");
        ASSERT_EQ(trials.size(), 2u);
        // An empty cell, or no entry in other_columns, means no doubt was recorded and leaves the
        // field without a value.
        EXPECT_FALSE(trials[0].onset_doubt_ms);
        EXPECT_EQ(trials[1].onset_doubt_ms, 36.3);
        const auto sessions = summarize_sessions(trials);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(timing_verdict(sessions[0]),
                  "Not every sound whole and on time: 1 of 2 sounds' times are in doubt, since the sound "
                  "device's clock jumped, its delay readings scattered or its stream had only begun (by up to "
                  "36.3 ms).");
    }
}

// A next subject in the same run counts presentations from 1 again: a failed
// presentation of the first subject leaves the second's presses scored. The
// lab's settings come from their column or, in an older file, other_columns.
TEST(ReportReader, NextSubjectInOneRunAndTheSettingsInForce)
{
    // All three subjects share this session time, so it takes the subject as well to keep their
    // sessions apart.
    const std::string start = "2026-01-01T10:00:00+00:00,";
    const std::string content =
        "session,subject,item_list,presentation,item,answer,event,choice,correct,response_number,pictures_shown,"
        "rt_ms,other_columns,settings\n" +
        start + "A,tovrin.csv,1,1,2,failed,,,,,,,keyboard=on\n" +
        start + "B,tovrin.csv,1,1,2,response,2,Y,1,Y,500.0,,keyboard=on\n" +
        start + "C,tovrin.csv,1,1,2,response,2,Y,1,Y,500.0,\"{\"\"settings\"\":\"\"next_key=\\\\;x=\\\"\"\"\"}\",\n";
    const auto trials = parse_trials(content, "next.csv");
    ASSERT_EQ(trials.size(), 3u);
    EXPECT_EQ(trials[0].settings, "keyboard=on");
    // The cell is unescaped twice: CSV first halves the doubled quotes, then JSON turns the
    // escaped backslash and the escaped quote into single characters. Leaving out either step
    // would leave extra characters in the value.
    EXPECT_EQ(trials[2].settings, "next_key=\\;x=\"");
    const auto sessions = summarize_sessions(trials);
    ASSERT_EQ(sessions.size(), 3u);
    // B is looked up by name, since sessions that began at the same time give no order to rely on.
    for (const SessionSummary& s : sessions)
        if (s.subject == "B") {
            EXPECT_EQ(s.first_seen, 1u);
            // A's failure and B's press share session time and presentation number 1. Matching
            // them without the subject would count B's press as made after a failure.
            EXPECT_EQ(s.after_failure, 0u);
            EXPECT_EQ(s.settings, "keyboard=on");
        }
    const std::string html = report_html({"next.csv", trials, {}, {}});
    EXPECT_TRUE(contains(html, "<p>Settings (tovrin.ini): <code>keyboard=on</code></p>")) << html;
}

// The mix's cells come back for the analysis by SNR, from their columns or
// an older file's other_columns; an older file whose item list had a column
// of the name (`snr_db` of "quiet" or "-6 dB") is read, not refused, while
// a row the mix wrote must hold numbers where it has its levels.
TEST(ReportReader, TheMixComesBackFromItsColumnsOrOtherColumns)
{
    const std::string start = "2026-01-01T10:00:00+00:00,A,tovrin.csv,";
    const std::string content =
        "session,subject,item_list,presentation,event,other_columns,snr_db,speech_level_db,masker_level_db,"
        "level_unit,masker,masker_start_s,ear,clipped_samples,calibration\n" +
        start + "1,no response,,-6.00,65.00,71.00,dB SPL,babble.wav,3.250000,left,0,\"TDH-39, 2027-01-03\"\n" +
        start + "2,no response,,,65.00,,dB SPL,,,both,0,\"TDH-39, 2027-01-03\"\n" +
        "session,subject,item_list,presentation,event,other_columns\n" + start +
        "3,no response,\"{\"\"snr_db\"\":\"\"12.00\"\",\"\"level_unit\"\":\"\"dBFS\"\",\"\"clipped_samples\"\":"
        "\"\"5120\"\"}\"\n";
    const auto trials = parse_trials(content, "noise.csv");
    ASSERT_EQ(trials.size(), 3u);
    EXPECT_EQ(trials[0].snr_db, -6.0);
    EXPECT_EQ(trials[0].speech_level_db, 65.0);
    EXPECT_EQ(trials[0].masker_level_db, 71.0);
    EXPECT_EQ(trials[0].level_unit, "dB SPL");
    EXPECT_EQ(trials[0].masker, "babble.wav");
    EXPECT_EQ(trials[0].masker_start_s, 3.25);
    EXPECT_EQ(trials[0].ear, "left");
    EXPECT_EQ(trials[0].clipped_samples, 0);
    EXPECT_EQ(trials[0].calibration, "TDH-39, 2027-01-03");
    EXPECT_FALSE(trials[1].snr_db);
    EXPECT_FALSE(trials[1].masker_level_db);
    EXPECT_EQ(trials[2].snr_db, 12.0);
    EXPECT_EQ(trials[2].level_unit, "dBFS");
    EXPECT_EQ(trials[2].clipped_samples, 5120);

    const std::string older = "session,subject,item_list,presentation,event,snr_db\n" + start +
                              "1,no response,quiet\n" + start + "2,no response,-6 dB\n" + start +
                              "3,no response,-6\n";
    const auto old_trials = parse_trials(older, "old.csv");
    ASSERT_EQ(old_trials.size(), 3u);
    EXPECT_FALSE(old_trials[0].snr_db);
    EXPECT_FALSE(old_trials[1].snr_db);
    EXPECT_EQ(old_trials[2].snr_db, -6.0);

    const std::string wrong = "session,subject,item_list,presentation,event,snr_db,level_unit\n" + start +
                              "1,no response,-6dB,dBFS\n";
    EXPECT_EQ(tovrin::testing::error_of<ReportError>([&] { parse_trials(wrong, "t.csv"); }),
              "t.csv: line 2: column `snr_db` holds `-6dB`, which is not a number");
}

// A track's cells come back for its plot and its estimate: a presentation's
// place and move, a track end's estimate; an older file whose item list had
// a `track` column gives no track.
TEST(ReportReader, TheTrackComesBackFromItsColumns)
{
    const std::string start = "2026-01-01T10:00:00+00:00,A,tovrin.csv,";
    const std::string content =
        "session,subject,item_list,presentation,event,reason,snr_db,level_unit,track,track_trial,step_db,"
        "direction,reversal,saturated,track_estimate_db,track_estimator,track_next_db,track_sd_db,track_target\n" +
        start + "1,no response,,-6.00,dBFS,talker A,3,4.00,up,Y,Y,,,,,\n" +
        start + "0,track end,,,,talker A,20,,,,,-1.73,mean of trials 5 to 21,-3.00,1.85,50.0 % correct\n" +
        start + "0,track end,a limit is among the levels averaged,,,1,9,,,,,,mean of last 6 reversals,30.00,,t\n";
    const auto trials = parse_trials(content, "track.csv");
    ASSERT_EQ(trials.size(), 3u);
    EXPECT_EQ(trials[0].track, "talker A");
    EXPECT_EQ(trials[0].track_trial, 3);
    EXPECT_EQ(trials[0].step_db, 4.0);
    EXPECT_EQ(trials[0].direction, "up");
    EXPECT_TRUE(trials[0].reversal);
    EXPECT_TRUE(trials[0].saturated);
    EXPECT_FALSE(trials[0].is_track_end());
    EXPECT_TRUE(trials[1].is_track_end());
    EXPECT_EQ(trials[1].track_trial, 20);
    EXPECT_EQ(trials[1].track_estimate_db, -1.73);
    EXPECT_EQ(trials[1].track_estimator, "mean of trials 5 to 21");
    EXPECT_EQ(trials[1].track_next_db, -3.0);
    EXPECT_EQ(trials[1].track_sd_db, 1.85);
    EXPECT_EQ(trials[1].track_target, "50.0 % correct");
    EXPECT_FALSE(trials[1].reversal);
    EXPECT_FALSE(trials[2].track_estimate_db);
    EXPECT_EQ(trials[2].reason, "a limit is among the levels averaged");

    const std::string older = "session,subject,item_list,presentation,event,track,step_db\n" + start +
                              "1,no response,B side,big\n";
    const auto old_trials = parse_trials(older, "old.csv");
    ASSERT_EQ(old_trials.size(), 1u);
    EXPECT_EQ(old_trials[0].track, "");
    EXPECT_FALSE(old_trials[0].step_db);
}

// A session killed while writing a row leaves it cut short, and the next
// session's rows follow on lines of their own: the report leaves the cut row
// out and says which line it was.
TEST(ReportReader, RowCutShortBySessionsEndIsLeftOutAndNamed)
{
    const std::string whole =
        "2026-01-01T10:00:00+00:00,A,t.csv,1,7,a.wav,p1,p2,p3,p4,2,response,2,p2,Y,1,Y,512.5,1000.0,300.0,"
        "12.5,0,2026-01-01T10:00:05.000+00:00,\r\n";
    const std::string content = header + whole + whole.substr(0, 52) + "\r\n" + whole;
    std::vector<std::size_t> cut_short;
    const auto trials = parse_trials(content, "selkar_trials.csv", &cut_short);
    ASSERT_EQ(trials.size(), 2u);
    EXPECT_EQ(trials[1].line, 4u);
    EXPECT_EQ(cut_short, std::vector<std::size_t>{3});
    // Cut inside its reaction time, the row still reads, 27 ms for 512.5:
    // it is left out all the same.
    const std::string in_a_number = whole.substr(0, whole.find(",512.5,") + 3);
    cut_short.clear();
    const auto kept = parse_trials(header + in_a_number + "\r\n" + whole, "selkar_trials.csv", &cut_short);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].line, 3u);
    EXPECT_EQ(cut_short, std::vector<std::size_t>{2});
    // Without a place to say so, the row is an error naming its line.
    EXPECT_NE(tovrin::testing::error_of<ReportError>([&] { parse_trials(content, "t.csv"); }).find("t.csv: line 3: "),
              std::string::npos);

    ScratchDir dir;
    ScratchDir::write("selkar_trials.csv", content);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run_report({{"."}, std::nullopt}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(out.str(), "1 row cut short by a session that ended while writing (line 3) left out"))
        << out.str();
    EXPECT_TRUE(contains(ScratchDir::read("selkar_report.html"), "(line 3) left out."));
}

TEST(ReportReader, BadInputNamesFileAndLine)
{
    const std::string row = "2026-01-01T10:00:00+00:00,A,l.csv,1,1,a.wav,p,q,r,s,1,";
    const struct {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"not a number", header + row + "response,1,p,Y,1,Y,fast,,,,,,\r\n",
         "t.csv: line 2: column `rt_ms` holds `fast`, which is not a number of milliseconds"},
        {"not a whole number", header + row + "response,1,p,Y,1.5,Y,,,,,,,\r\n",
         "t.csv: line 2: column `response_number` holds `1.5`, which is not a whole number"},
        {"unknown event", header + "\r\n" + row + "pressed,1,p,Y,1,Y,,,,,,,\r\n",
         "t.csv: line 3: column `event` holds `pressed`, which is not `response`, `no response`, `failed`, `interrupted` or `track end`"},
        {"quote not closed", header + row + "failed,,,,,,,,,,,,,\"never closed\r\n",
         "t.csv: line 2: a quoted field is not closed"},
        {"not UTF-8", header + row + "failed,,,,,,,,,,,,,\xff\r\n", "t.csv: line 2: the text is not UTF-8"},
        {"no header", row + "response,1,p,Y,1,Y,,,,,,,\r\n",
         "t.csv: line 1: the first row is not a header starting with `session`: not a per-trial data file"},
        {"header without event", "session,subject\r\nx,y\r\n",
         "t.csv: line 1: the header has no column `event`: not a per-trial data file"},
        // A spreadsheet's save: said so, not a quote or a header out of place.
        {"re-saved with ';'", "session;subject;event\r\n2026-01-01T10:00:00+00:00;A;response\r\n",
         "t.csv: line 1: its cells are separated by \";\", not \",\" (as Excel and LibreOffice save CSV where "
         "the decimal mark is a comma)"},
        {"re-saved with ';', quoted", "\xEF\xBB\xBF\"session\";\"subject\";\"event\"\r\n",
         "t.csv: line 1: its cells are separated by \";\", not \",\" (as Excel and LibreOffice save CSV where "
         "the decimal mark is a comma)"},
        {"re-saved with tabs", "session\tsubject\tevent\n",
         "t.csv: line 1: its cells are separated by tabs, not \",\" (as a spreadsheet saves text)"},
        {"re-saved as UTF-16", std::string("\xFF\xFEs\0e\0s\0", 8),
         "t.csv: line 1: the text is UTF-16, not UTF-8 (as a spreadsheet saves \"Unicode Text\")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tovrin::testing::error_of<ReportError>([&] { parse_trials(c.content, "t.csv"); }),
                  c.message)
            << c.name;
}

// The built program, as a user runs it: its exit status, what it printed.
struct ProgramRun {
    // Stays -1 when the program did not exit by itself, for example when a signal ended it, so it
    // matches no real exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// The arguments go to the shell unquoted and are split there into words. Both output files land in
// the current directory and are overwritten by the next run, so a test needs a ScratchDir in place
// first. The function does not get in the way of the namespace tovrin, since a name before :: is
// not looked up among functions.
ProgramRun tovrin(const std::string& arguments)
{
    // std::system() returns a wait status, not the exit code, which has to be taken out with the
    // POSIX macros.
    const int raw = std::system((std::string("'" TOVRIN_BINARY "' ") + arguments +
                                 " >stdout.txt 2>stderr.txt").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ScratchDir::read("stdout.txt"),
            ScratchDir::read("stderr.txt")};
}

// A correct response of subject A's one session, at presentation and item
// `presentation`, under short_header.
const std::string short_header =
    "session,subject,item_list,presentation,item,event,choice,correct,response_number,pictures_shown,rt_ms\r\n";

std::string response_row(int presentation)
{
    const std::string number = std::to_string(presentation);
    return "2026-01-01T10:00:00+00:00,A,tovrin.csv," + number + "," + number + ",response,2,Y,1,Y," +
           std::to_string(500 + presentation) + ".0\r\n";
}

// What the page says of a session's presses.
std::string presses_cell(std::size_t presses)
{
    return "<tr><th scope=\"row\">Presses of a picture</th><td>" + std::to_string(presses) + "</td></tr>";
}

// A spreadsheet re-saved the data file with ';' during a session, whose
// later rows went to selkar_trials-2.csv: the report is of those rows, and
// says which file it left out, what it looks like and what to do.
TEST(ReportFiles, AFileReSavedWithSemicolonsIsNamedWithWhatToDoAndTheRestReported)
{
    ScratchDir scratch;
    // As LibreOffice saves it: text quoted, the decimal mark a comma.
    const std::string resaved =
        "\"session\";\"subject\";\"item_list\";\"presentation\";\"item\";\"event\";\"choice\";\"correct\";"
        "\"response_number\";\"pictures_shown\";\"rt_ms\"\r\n"
        "2026-01-01T10:00:00+00:00;\"A\";\"tovrin.csv\";1;1;\"response\";2;\"Y\";1;\"Y\";501,0\r\n";
    ScratchDir::write("task/selkar_trials.csv", resaved);
    ScratchDir::write("task/selkar_trials-2.csv", short_header + response_row(2) + response_row(3));

    const ProgramRun run = tovrin("--report task");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "Wrote task/selkar_report.html (2 rows of task/selkar_trials-2.csv)\n");
    for (const char* said :
         {"tovrin: not in the report: task/selkar_trials.csv: line 1: its cells are separated by \";\", not \",\" "
          "(as Excel and LibreOffice save CSV where the decimal mark is a comma).",
          "put back a copy of the file from before the spreadsheet saved it",
          "save it from the spreadsheet again as CSV UTF-8 with \",\" between cells"})
        EXPECT_TRUE(contains(run.err, said)) << said << "\n" << run.err;
    const std::string html = ScratchDir::read("task/selkar_report.html");
    EXPECT_TRUE(contains(html, "<p class=\"note\"><strong>Not in this report:</strong> task/selkar_trials.csv: "
                               "line 1: its cells are separated by &quot;;&quot;"))
        << html;
    EXPECT_TRUE(contains(html, "From <code>task/selkar_trials-2.csv</code>: 2 rows, 1 session")) << html;
    EXPECT_TRUE(contains(html, presses_cell(2))) << html;

    // Nothing else to report: the reason and what to do, and no report.
    fs::remove("task/selkar_trials-2.csv");
    fs::remove("task/selkar_report.html");
    const ProgramRun alone = tovrin("--report task");
    EXPECT_EQ(alone.status, 2);
    EXPECT_TRUE(contains(alone.err, "tovrin: task/selkar_trials.csv: line 1: its cells are separated by \";\""))
        << alone.err;
    EXPECT_TRUE(contains(alone.err, "put back a copy of the file")) << alone.err;
    EXPECT_FALSE(fs::exists("task/selkar_report.html"));
}

// A folder is its selkar_trials.csv, then the files beside it by number;
// a session's rows in several of them count once each, and a row that an
// earlier file holds too (the same cells, in any order of columns) once.
TEST(ReportFiles, AFolderIsItsMainFileThenTheNumberedOnesWithEachRowOnce)
{
    ScratchDir scratch;
    ScratchDir::write("selkar_trials.csv", short_header + response_row(1) + response_row(2));
    ScratchDir::write("selkar_trials-2.csv", short_header + response_row(3));
    // Columns in another order; its first row is main's second.
    ScratchDir::write("selkar_trials-3.csv",
                      "session,item_list,subject,presentation,item,event,choice,correct,response_number,"
                      "pictures_shown,rt_ms\r\n"
                      "2026-01-01T10:00:00+00:00,tovrin.csv,A,2,2,response,2,Y,1,Y,502.0\r\n"
                      "2026-01-01T10:00:00+00:00,tovrin.csv,A,4,4,response,2,Y,1,Y,504.0\r\n");
    // As a spreadsheet's CSV UTF-8 has it: a byte order mark, LF line ends.
    std::string tenth = "\xEF\xBB\xBF" + short_header + response_row(5);
    std::erase(tenth, '\r');
    ScratchDir::write("selkar_trials-10.csv", tenth);
    // None of these is one of the folder's data files.
    for (const char* other : {"selkar_trials-x.csv", "selkar_trials-2.csv.bak", "selkar_trials-.csv",
                              "selkar_trials.unwritten-20261216-091500.csv", "other_trials-4.csv"})
        ScratchDir::write(other, "not a data file\r\n");

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_report({}, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "Wrote selkar_report.html (5 rows: 2 of selkar_trials.csv, 1 of selkar_trials-2.csv, "
                         "1 of selkar_trials-3.csv (and 1 that an earlier file holds too), 1 of "
                         "selkar_trials-10.csv)\n");
    const std::string html = ScratchDir::read("selkar_report.html");
    EXPECT_TRUE(contains(html, "From <code>selkar_trials.csv</code> (2 rows), <code>selkar_trials-2.csv</code> "
                               "(1 row), <code>selkar_trials-3.csv</code> (1 row; 1 row more that an earlier file "
                               "holds too, counted once) and <code>selkar_trials-10.csv</code> (1 row): 5 rows, "
                               "1 session"))
        << html;
    EXPECT_TRUE(contains(html, presses_cell(5))) << html;
    EXPECT_TRUE(contains(html, "Correct</th><td>5 of 5 (100.0%)")) << html;
}

// Data files and folders named on the command line: each file once, however
// named; the report beside them, or in the working directory where they lie
// in several folders; a file that is not there is named and the rest reported.
TEST(ReportFiles, FilesAndFoldersNamedAreEachReadOnce)
{
    ScratchDir scratch;
    ScratchDir::write("task/selkar_trials.csv", short_header + response_row(1));
    ScratchDir::write("task/selkar_trials-2.csv", short_header + response_row(2));
    ScratchDir::write("other/selkar_trials.csv", short_header + response_row(3));
    fs::create_directory("empty");
    const struct {
        std::vector<std::string> paths;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"task/selkar_trials-2.csv"}, 0, "Wrote task/selkar_report.html (1 row of task/selkar_trials-2.csv)\n", ""},
        {{"task", "task/selkar_trials.csv", "./task/selkar_trials-2.csv", "task/"}, 0,
         "Wrote task/selkar_report.html (2 rows: 1 of task/selkar_trials.csv, 1 of task/selkar_trials-2.csv)\n", ""},
        {{"other", "task/selkar_trials-2.csv", "task/selkar_trials.csv"}, 0,
         "Wrote selkar_report.html (3 rows: 1 of other/selkar_trials.csv, 1 of task/selkar_trials-2.csv, 1 of "
         "task/selkar_trials.csv)\n",
         ""},
        {{"task/selkar_trials-2.csv", "task/selkar_trials-3.csv"}, 1,
         "Wrote task/selkar_report.html (1 row of task/selkar_trials-2.csv)\n",
         "tovrin: not in the report: task/selkar_trials-3.csv: does not exist\n"},
        {{"task/selkar_trials.csv", "empty"}, 1, "Wrote selkar_report.html (1 row of task/selkar_trials.csv)\n",
         "tovrin: not in the report: no per-trial data file: empty/selkar_trials.csv does not exist (a session "
         "writes it beside the response log at its first trial)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front() + ", " + std::to_string(c.paths.size()) + " paths");
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(run_report({c.paths, std::nullopt}, out, err), c.status) << err.str();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
    fs::remove("selkar_report.html");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_report({{"task", "other"}, "both.html"}, out, err), 0) << err.str();
    EXPECT_TRUE(contains(ScratchDir::read("both.html"), presses_cell(3)));
    EXPECT_FALSE(fs::exists("selkar_report.html"));
}

TEST(ReportCommand, WritesTheReportOrSaysWhichFileStoppedIt)
{
    ScratchDir scratch;
    fs::create_directory("task");

    // The folder exists but is still empty, so this is the case of the missing data file.
    const ProgramRun missing = tovrin("--report task");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.err, "task/selkar_trials.csv does not exist")) << missing.err;

    // Line 2 is a row cut short, which is left out; line 3 is no row at all.
    ScratchDir::write("task/selkar_trials.csv", header + "2026-01-01T10:00:00+00:00,A,tovrin.csv,1,1\r\n"
                                                         "oops\r\n");
    const ProgramRun bad = tovrin("--report task");
    EXPECT_EQ(bad.status, 2);
    // The word oops fills the session cell and leaves the event empty, which is why the message
    // quotes nothing between its marks.
    EXPECT_TRUE(contains(bad.err, "task/selkar_trials.csv: line 3: column `event` holds ``")) << bad.err;
    // A run that fails leaves no report behind, not even a partial one.
    EXPECT_FALSE(fs::exists("task/selkar_report.html"));

    // Rows without the item's cells get them from the item list.
    ScratchDir::write("task/tovrin.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                                         "1,貓.wav,a.png,b.png,c.png,d.png,3\n");
    // Replaces the broken file. The new one has no sound, picture or answer columns, so the item's
    // labels have to come from row 1 of tovrin.csv, where ans 3 points to choice3, c.png.
    ScratchDir::write("task/selkar_trials.csv",
                      "session,subject,item_list,presentation,item,event,choice,chosen_picture,correct,"
                      "response_number,pictures_shown,rt_ms\r\n"
                      "2026-01-01T10:00:00+00:00,A,tovrin.csv,1,1,response,3,c.png,Y,1,Y,640.0\r\n");
    const ProgramRun good = tovrin("--report task");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(contains(good.out, "task/selkar_report.html")) << good.out;
    const std::string html = ScratchDir::read("task/selkar_report.html");
    EXPECT_TRUE(contains(html, "<td>1</td><td class=\"file\">貓.wav</td><td class=\"file\">c.png</td>")) << "labels from the item list";
    EXPECT_TRUE(contains(html, "This verdict is the program's own estimate")) << html;
    EXPECT_TRUE(contains(html, "No timing test was run in this folder")) << html;

    // The folder's latest timing test stands beside the program's own verdict.
    ScratchDir::write("task/selkar_timing.csv",
                      "time,output_device,mode,clicks,heard,sd_ms,p99_ms,max_ms,underruns,verdict\r\n"
                      "2026-01-01T09:00:00+00:00,old (ALSA),shared,100,12,9.00,30.00,31.00,4,not steady\r\n"
                      "2026-01-01T09:30:00+00:00,card (ALSA),shared,100,100,0.21,0.50,0.61,0,steady\r\n");
    // The timing file has two tests, the older first; the report must take the one of 09:30 and
    // say nothing of the other.
    ASSERT_EQ(tovrin("--report task").status, 0);
    const std::string with_test = ScratchDir::read("task/selkar_report.html");
    EXPECT_TRUE(contains(with_test, "latest timing test (<code>selkar_timing.csv</code>, 2026-01-01T09:30:00+00:00, "
                                    "card (ALSA), shared mode): steady; 100 of 100 clicks heard back, their starts "
                                    "SD 0.21 ms, 99th percentile 0.50 ms, maximum 0.61 ms"))
        << with_test;
    EXPECT_FALSE(contains(with_test, "old (ALSA)"));

    const ProgramRun elsewhere = tovrin("--report task --out other.html");
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    // The path given to --out is taken from the current directory, not from the task folder.
    EXPECT_TRUE(fs::exists("other.html"));

    // Missing folders on the way to the output are not created; the run ends with the same status
    // 2 as for bad input.
    const ProgramRun unwritable = tovrin("--report task --out no/such/folder/r.html");
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_TRUE(contains(unwritable.err, "no/such/folder/r.html: cannot be written")) << unwritable.err;

    // Refused for the missing --report alone: the named file can be written, as the run above has
    // shown.
    const ProgramRun stray = tovrin("--out other.html");
    EXPECT_EQ(stray.status, 2);
    EXPECT_TRUE(contains(stray.err, "--out goes with --report")) << stray.err;
}

}  // namespace
