#include "task/taskstate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/error_of.hpp"
#ifndef _WIN32
#include "support/forked_child.hpp"
#endif
#include "taskfiles/responselog.hpp"

namespace tovrin::task {
namespace {

using taskfiles::text_form;
using testing::ScratchDir;

constexpr const char* header = "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";

// A row of the item list for item `n` whose answer cell holds `ans`.
std::string row(const std::string& n, const std::string& ans)
{
    return n + ",s" + n + ".wav,a" + n + ".png,b" + n + ".png,c" + n + ".png,d" + n + ".png," + ans + "\n";
}

using testing::error_of;

class Task : public ::testing::Test {
protected:
    ScratchDir dir;
    TaskSettings settings;
    TaskState state{"selkar.txt", 2024};

    void load(const std::string& content, const std::string& name = "tovrin.csv")
    {
        ScratchDir::write(name, content);
        settings.csvfile = name;
        readcsv(settings, state);
    }
    // The log's lines, each ending in \n (tests/windows checks Windows' CR LF).
    static std::string log()
    {
        std::string lines = ScratchDir::read("selkar.txt");
#ifdef _WIN32
        for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;)
            lines.erase(at, 1);
#endif
        return lines;
    }
};

TEST_F(Task, PoolOfOneIsDrawnAndKept)
{
    load(std::string(header) + row("007", "2"));
    state.picksti();
    EXPECT_EQ(state.showno, 1);
    EXPECT_EQ(text_form(state.itemno), "7");
    EXPECT_EQ(state.sound_file(), "s007.wav");
    EXPECT_EQ(state.picture_file(1), "a007.png");
    EXPECT_EQ(state.picture_file(4), "d007.png");
    EXPECT_EQ(state.choose3.raw, "c007.png");
    ASSERT_TRUE(state.ans.has_value());
    EXPECT_EQ(text_form(*state.ans), "2");
    EXPECT_TRUE(state.dropsti());
    EXPECT_EQ(state.to_show.size(), 1u);
}

TEST_F(Task, PoolOfThreeGivesEachItemOnce)
{
    ScratchDir::write("tovrin.csv", std::string(header) + row("1", "1") + row("2", "2") + row("3", "3"));
    std::set<std::string> first_draws;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        TaskState run("selkar.txt", seed);
        readcsv(settings, run);
        std::set<std::string> drawn;
        std::vector<bool> last;
        for (int n = 0; n < 3; ++n) {
            run.picksti();
            drawn.insert(text_form(run.itemno));
            if (n == 0)
                first_draws.insert(text_form(run.itemno));
            last.push_back(run.dropsti());
        }
        EXPECT_EQ(drawn.size(), 3u) << "seed " << seed;
        EXPECT_EQ(last, (std::vector<bool>{false, false, true})) << "seed " << seed;
        EXPECT_EQ(run.showno, 3);
        ASSERT_EQ(run.to_show.size(), 1u);
        EXPECT_EQ(text_form(run.to_show[0].at("itemno")), text_form(run.itemno));
    }
    EXPECT_EQ(first_draws.size(), 3u);
}

// A failed item leaves the pool for good, the last one too, so that the
// task can end without it.
TEST_F(Task, RetiredItemsLeaveThePoolUntilItIsEmpty)
{
    load(std::string(header) + row("1", "1") + row("2", "2"));
    EXPECT_THROW(state.retire_current(), TaskError);
    EXPECT_EQ(state.to_show.size(), 2u);
    state.picksti();
    const std::string first = text_form(state.itemno);
    EXPECT_FALSE(state.retire_current());
    ASSERT_EQ(state.to_show.size(), 1u);
    EXPECT_NE(text_form(state.to_show[0].at("itemno")), first);
    state.picksti();
    EXPECT_TRUE(state.retire_current());
    EXPECT_TRUE(state.to_show.empty());
    EXPECT_EQ(state.showno, 2);
    EXPECT_EQ(state.score, 0);
}

TEST_F(Task, DrawIsUniform)
{
    load(std::string(header) + row("1", "1") + row("2", "2") + row("3", "3") + row("4", "4"));
    std::map<std::string, int> counts;
    for (int n = 0; n < 4000; ++n) {
        state.picksti();
        ++counts[text_form(state.itemno)];
    }
    ASSERT_EQ(counts.size(), 4u);
    for (const auto& [item, count] : counts)
        EXPECT_TRUE(count > 850 && count < 1150) << "item " << item << " drawn " << count << " times";
}

TEST_F(Task, RunsAreSeededFromEntropy)
{
    std::string content = header;
    for (int n = 1; n <= 10; ++n)
        content += row(std::to_string(n), "1");
    ScratchDir::write("tovrin.csv", content);
    const auto draws = [&] {
        TaskState run;
        readcsv(settings, run);
        std::string order;
        for (int n = 0; n < 20; ++n) {
            run.picksti();
            order += text_form(run.itemno) + " ";
        }
        return order;
    };
    EXPECT_NE(draws(), draws());
}

TEST_F(Task, ScoresAndLogsEveryResponse)
{
    load(std::string(header) + row("12", "2"));
    state.setsubno("S01");
    state.picksti();
    EXPECT_EQ(state.scoreresp(2), 'Y');
    EXPECT_EQ(state.scoreresp(1), 'N');
    state.scoreresp(2);
    EXPECT_EQ(state.score, 2);
    EXPECT_TRUE(state.dropsti());
    state.scoreresp(2);  // after the last item, still against it
    EXPECT_EQ(state.score, 3);
    EXPECT_EQ(state.subno, "S01");
    EXPECT_EQ(log(), "Sub_ID: S01\n12,2,Y\n12,1,N\n12,2,Y\n12,2,Y\n");
}

TEST_F(Task, AnswersCompareByValue)
{
    struct Case {
        std::string rows;  // the first row is drawn; the others shape the column types
        std::string line;  // logged for a press of choice 2
    };
    const Case cases[] = {
        {row("1", "2") + row("9", "3"), "1,2,Y\n"},
        {row("1", "2") + row("9", ""), "1,2,Y\n"},     // one empty cell makes the column fractions
        {row("1", "2.0") + row("9", "3"), "1,2,Y\n"},
        {row("1", "2") + row("9", "x"), "1,2,Y\n"},    // text: the digit as written
        {row("1", " 2 ") + row("9", "x"), "1,2,N\n"},
        {row("1", "NA") + row("9", "2"), "1,2,N\n"},   // an empty answer names no choice
        {row("1", "3") + row("9", "2"), "1,2,N\n"},
        {row("007", "2"), "7,2,Y\n"},
        {row("a12", "2"), "a12,2,Y\n"},
        {"\"a,1\",s.wav,a,b,c,d,2\n", "a,1,2,Y\n"},     // itemno written unchanged
    };
    state.setsubno("000");  // so that only response lines follow
    for (const Case& c : cases) {
        load(header + c.rows);
        state.to_show.resize(1);
        std::filesystem::remove("selkar.txt");
        const int score_before = state.score;
        state.picksti();
        state.scoreresp(2);
        EXPECT_EQ(log(), c.line) << c.rows;
        EXPECT_EQ(state.score - score_before, c.line.ends_with(",Y\n") ? 1 : 0) << c.rows;
    }
}

TEST_F(Task, EmptyAnswerCellMarksOnlyItsItemWrong)
{
    load(std::string(header) + row("1", "2") + row("2", "") + row("3", "4"));
    const std::map<std::string, int> presses = {{"1", 2}, {"2", 4}, {"3", 4}};
    for (int n = 0; n < 3; ++n) {
        state.picksti();
        state.scoreresp(presses.at(text_form(state.itemno)));
        state.dropsti();
    }
    EXPECT_EQ(state.score, 2);
    const std::string lines = log();
    EXPECT_NE(lines.find("1,2,Y\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2,4,N\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("3,4,Y\n"), std::string::npos) << lines;
}

// Excel holds the log open, a scanner locks it: its lines wait, in order,
// and go in with the next line it takes; the operator hears of it twice.
TEST_F(Task, LinesTheLogRefusesWaitInOrderAndGoInWhenItTakesThem)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    load(std::string(header) + row("1", "2"));
    std::vector<std::string> told;
    state.file_notice = [&](const std::string& line) { told.push_back(line); };
    std::filesystem::create_symlink("/dev/full", "selkar.txt");
    state.picksti();
    EXPECT_EQ(state.scoreresp(2), 'Y');
    EXPECT_EQ(state.score, 1);
    EXPECT_TRUE(state.log_waiting());
    EXPECT_EQ(state.log_problem(), "selkar.txt: cannot be written: No space left on device");
    state.setsubno("S2");  // waits too, and goes before S2's responses
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("selkar.txt: cannot be written: No space left on device; the line waits"),
              std::string::npos)
        << told[0];

    std::filesystem::remove("selkar.txt");
    EXPECT_EQ(state.scoreresp(1), 'N');
    EXPECT_FALSE(state.log_waiting());
    EXPECT_EQ(log(), "Sub_ID: 000\n1,2,Y\nSub_ID: S2\n1,1,N\n");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "selkar.txt: written again; the 3 lines that waited are in it now, in order");
    EXPECT_FALSE(state.set_aside_waiting_lines(std::chrono::system_clock::now()));
}

// Lines that never went in are put beside the log at the end, in order, or,
// where even that fails, given to the operator to copy.
TEST_F(Task, LinesStillWaitingAtTheEndArePutBesideTheLog)
{
    load(std::string(header) + row("1", "2"));
    std::filesystem::create_directory("selkar.txt");  // cannot be opened as a file
    state.setsubno("S1");
    state.picksti();
    state.scoreresp(2);
    const auto now = std::chrono::system_clock::now();
    const std::optional<std::string> told = state.set_aside_waiting_lines(now);
    ASSERT_TRUE(told);
    const std::regex set_aside(R"(selkar\.txt: 2 line\(s\) could not be written \(selkar\.txt: cannot be opened[^)]*\); )"
                               R"(they are in (selkar\.unwritten-\d{8}-\d{6}\.txt), in order)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*told, match, set_aside)) << *told;
    std::string lines = ScratchDir::read(match[1].str());
    std::erase(lines, '\r');
    EXPECT_EQ(lines, "Sub_ID: S1\n1,2,Y\n");
    EXPECT_FALSE(state.log_waiting());
    EXPECT_FALSE(state.set_aside_waiting_lines(now));  // told once

#ifndef _WIN32
    // A folder that takes nothing: the lines are in the message itself.
    std::filesystem::create_directory("ro");
    std::filesystem::permissions("ro", std::filesystem::perms(0555));
    TaskState run("ro/selkar.txt", 1);
    run.to_show = state.to_show;
    run.picksti();
    const auto result = testing::run_unprivileged([&] {
        run.scoreresp(2);
        return run.set_aside_waiting_lines(now).value_or("nothing told");
    });
    if (result.status == testing::cannot_drop_privileges)
        GTEST_SKIP() << "cannot become an unprivileged user";
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("nor put in a file beside it (ro/selkar.unwritten-"), std::string::npos)
        << result.output;
    EXPECT_TRUE(result.output.ends_with("here they are:\nSub_ID: 000\n1,2,Y\n")) << result.output;
    EXPECT_FALSE(std::filesystem::exists("ro/selkar.txt"));
#endif
}

TEST_F(Task, TwoRunsAppendToOneLog)
{
    load(std::string(header) + row("1", "1"));
    for (const char* subject : {"A", "B"}) {
        TaskState run("selkar.txt");
        readcsv(settings, run);
        run.setsubno(subject);
        run.picksti();
        run.scoreresp(1);
    }
    EXPECT_EQ(log(), "Sub_ID: A\n1,1,Y\nSub_ID: B\n1,1,Y\n");
}

TEST_F(Task, NewItemListKeepsCountAndScore)
{
    load(std::string(header) + row("1", "1") + row("2", "1") + row("3", "1"));
    for (int n = 0; n < 2; ++n) {
        state.picksti();
        state.scoreresp(1);
        state.dropsti();
    }
    load(std::string(header) + row("7", "1") + row("8", "1"), "other.csv");
    EXPECT_EQ(state.showno, 2);
    EXPECT_EQ(state.score, 2);
    ASSERT_EQ(state.to_show.size(), 2u);
    EXPECT_EQ(text_form(state.to_show[0].at("itemno")), "7");
    EXPECT_EQ(text_form(state.to_show[1].at("itemno")), "8");

    settings.csvfile = "broken.csv";
    ScratchDir::write("broken.csv", "a\n1\n1,2,3\n");
    EXPECT_THROW(readcsv(settings, state), taskfiles::ItemListError);
    EXPECT_EQ(state.to_show.size(), 2u);
}

TEST_F(Task, ReadsTovrin1OnlyWhenTheListDoesNotExist)
{
    const std::string one_item = std::string(header) + row("1", "1");
    ScratchDir::write("tovrin1.csv", one_item);
    for (const char* missing : {"tovrin.csv", "other.csv"}) {
        settings.csvfile = missing;
        readcsv(settings, state);
        ASSERT_EQ(state.to_show.size(), 1u) << missing;
        EXPECT_EQ(text_form(state.to_show[0].at("itemno")), "1");
        EXPECT_EQ(settings.csvfile, missing);
    }
    // A list that exists but cannot be loaded is an error, never a reason to fall back.
    ScratchDir::write("bad.csv", "a\n1\n1,2,3\n");
    ScratchDir::write("empty.csv", "");
    std::filesystem::create_directory("folder.csv");
    for (const char* broken : {"bad.csv", "empty.csv", "folder.csv"}) {
        settings.csvfile = broken;
        EXPECT_THROW(readcsv(settings, state), taskfiles::ItemListError) << broken;
        EXPECT_EQ(state.to_show.size(), 1u) << broken;
    }
}

// The per-trial data file names the list that was read: the fallback when
// it was read, and the last list loaded when a later one failed to load.
TEST_F(Task, KeepsTheNameOfTheFileActuallyRead)
{
    ScratchDir::write("tovrin1.csv", std::string(header) + row("1", "1"));
    settings.csvfile = "tovrin.csv";
    EXPECT_EQ(readcsv(settings, state), "tovrin1.csv");
    EXPECT_EQ(state.loadedcsv, "tovrin1.csv");
    load(std::string(header) + row("2", "2"), "other.csv");
    EXPECT_EQ(state.loadedcsv, "other.csv");
    ScratchDir::write("bad.csv", "a\n1\n1,2,3\n");
    settings.csvfile = "bad.csv";
    EXPECT_THROW(readcsv(settings, state), taskfiles::ItemListError);
    EXPECT_EQ(state.loadedcsv, "other.csv");
}

// Without a subject line of its own a run's responses would follow the
// last subject line of an earlier run, and be credited to that subject.
TEST_F(Task, FirstResponseOfARunWithoutASubjectLineIsPrecededByOne)
{
    load(std::string(header) + row("5", "2"));
    ScratchDir::write("selkar.txt", "Sub_ID: earlier\n4,1,N\n");
    state.picksti();
    state.scoreresp(2);
    state.scoreresp(1);
    EXPECT_EQ(log(), "Sub_ID: earlier\n4,1,N\nSub_ID: 000\n5,2,Y\n5,1,N\n");

    // A run that set its subject writes no second subject line.
    std::filesystem::remove("selkar.txt");
    TaskState run("selkar.txt", 1);
    readcsv(settings, run);
    run.setsubno("S7");
    run.picksti();
    run.scoreresp(2);
    EXPECT_EQ(log(), "Sub_ID: S7\n5,2,Y\n");
}

// The seed is recorded in every row: the same seed gives the same order.
TEST_F(Task, RecordedSeedRepeatsTheOrder)
{
    ScratchDir::write("tovrin.csv", std::string(header) + row("1", "1") + row("2", "2") +
                                        row("3", "3") + row("4", "4") + row("5", "1"));
    const auto order_of = [&](TaskState& run) {
        readcsv(settings, run);
        std::string order;
        for (bool last = false; !last;) {
            run.picksti();
            order += text_form(run.itemno);
            last = run.dropsti();
        }
        return order;
    };
    TaskState first("selkar.txt");
    TaskState again("selkar.txt", first.seed());
    EXPECT_EQ(order_of(again), order_of(first));
    // Held exactly by every reader, R's doubles too.
    EXPECT_LT(first.seed(), std::uint64_t{1} << 53);
}

TEST_F(Task, FailsWhenTovrin1FailsToo)
{
    const auto error_of_readcsv = [&](const std::string& csvfile) {
        settings.csvfile = csvfile;
        return error_of<taskfiles::ItemListError>([&] { readcsv(settings, state); });
    };
    EXPECT_EQ(error_of_readcsv("tovrin.csv"),
              "tovrin1.csv: cannot be read: No such file or directory "
              "(read because tovrin.csv does not exist)");
    EXPECT_EQ(error_of_readcsv("tovrin1.csv"), "tovrin1.csv: cannot be read: No such file or directory");
    ScratchDir::write("tovrin1.csv", "a\n\xFF\n");
    EXPECT_EQ(error_of_readcsv("tovrin.csv"),
              "tovrin1.csv: line 2: not valid UTF-8 (read because tovrin.csv does not exist)");
    EXPECT_TRUE(state.to_show.empty());
}

TEST_F(Task, FailuresLeaveWhatHappenedBefore)
{
    EXPECT_EQ(error_of<TaskError>([&] { state.scoreresp(1); }),
              "no item has been drawn yet, so there is no answer to score against");
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));

    load(header);
    EXPECT_EQ(error_of<TaskError>([&] { state.picksti(); }),
              "there is no item to draw: the item list has no items");
    EXPECT_EQ(state.showno, 1);

    load("itemno,wavfile,choice1,choice2,choice3,choice4\n5,s.wav,a,b,c,d\n");
    EXPECT_EQ(error_of<TaskError>([&] { state.picksti(); }), "the item list has no column ans");
    EXPECT_EQ(state.showno, 2);
    ASSERT_TRUE(state.current_card.has_value());
    EXPECT_EQ(text_form(state.itemno), "5");
    EXPECT_EQ(state.choose4.raw, "d");
    EXPECT_FALSE(state.ans.has_value());
}

TEST_F(Task, FileNameCellsMustHoldText)
{
    load(std::string(header) + "7,12,a.png,b.png,,d.png,1\n8,13,a.png,b.png,c.png,d.png,2\n");
    state.to_show.resize(1);
    state.picksti();
    EXPECT_EQ(error_of<TaskError>([&] { (void)state.sound_file(); }),
              "item 7: column wavfile holds no file name");
    EXPECT_EQ(error_of<TaskError>([&] { (void)state.picture_file(3); }),
              "item 7: column choice3 holds no file name");
    EXPECT_EQ(state.picture_file(2), "b.png");
}

// A row with a `practice` cell after the seven columns.
std::string practice_row(const std::string& n, const std::string& practice)
{
    std::string line = row(n, "2");
    line.insert(line.size() - 1, "," + practice);
    return line;
}

// Practice items come first, at random among themselves, then the rest;
// the seed repeats both orders, and a list without practice items is drawn
// as it is with practice off.
TEST_F(Task, PracticeItemsComeFirstInTheSeedsOrder)
{
    ScratchDir::write("tovrin.csv", std::string("itemno,wavfile,choice1,choice2,choice3,choice4,ans,practice\n") +
                                        practice_row("1", "0") + practice_row("p1", "1") + practice_row("2", "") +
                                        practice_row("p2", "01") + practice_row("3", "2") +
                                        practice_row("p3", " 1") + practice_row("4", "yes"));
    std::size_t practice_items = 3;
    const auto order_of = [&](std::uint64_t seed, bool practice_first) {
        TaskState run("selkar.txt", seed);
        run.practice_first = practice_first;
        readcsv(settings, run);
        std::vector<std::string> order;
        for (bool last = false; !last;) {
            run.picksti();
            order.push_back(text_form(run.itemno));
            EXPECT_EQ(run.practicing(), practice_first && order.back()[0] == 'p');
            last = run.dropsti();
            EXPECT_EQ(run.practice_left(), practice_first && order.size() < practice_items);
        }
        return order;
    };
    std::set<std::vector<std::string>> practice_orders;
    std::set<std::vector<std::string>> main_orders;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        const auto order = order_of(seed, true);
        ASSERT_EQ(order.size(), 7u);
        const std::vector<std::string> practice(order.begin(), order.begin() + 3);
        const std::vector<std::string> main(order.begin() + 3, order.end());
        EXPECT_EQ(std::set(practice.begin(), practice.end()), (std::set<std::string>{"p1", "p2", "p3"}));
        EXPECT_EQ(std::set(main.begin(), main.end()), (std::set<std::string>{"1", "2", "3", "4"}));
        EXPECT_EQ(order_of(seed, true), order);
        practice_orders.insert(practice);
        main_orders.insert(main);
    }
    EXPECT_GT(practice_orders.size(), 1u);
    EXPECT_GT(main_orders.size(), 1u);

    // Off, practice items are drawn among the rest.
    bool mixed = false;
    for (std::uint64_t seed = 0; seed < 20 && !mixed; ++seed) {
        const auto order = order_of(seed, false);
        mixed = order[0][0] != 'p' || order[1][0] != 'p' || order[2][0] != 'p';
    }
    EXPECT_TRUE(mixed);

    ScratchDir::write("tovrin.csv", std::string(header) + row("1", "1") + row("2", "2") + row("3", "3") +
                                        row("4", "4"));
    practice_items = 0;
    for (std::uint64_t seed = 0; seed < 5; ++seed)
        EXPECT_EQ(order_of(seed, true), order_of(seed, false)) << "seed " << seed;
}

// The log has no field for practice: its lines, and the end box's score,
// are the main items' alone.
TEST_F(Task, PracticeResponsesAreMarkedButNeitherScoredNorLogged)
{
    state.practice_first = true;
    load(std::string("itemno,wavfile,choice1,choice2,choice3,choice4,ans,practice\n") + practice_row("p1", "1") +
         practice_row("1", "0"));
    state.picksti();
    EXPECT_EQ(text_form(state.itemno), "p1");
    EXPECT_EQ(state.scoreresp(2), 'Y');
    EXPECT_EQ(state.scoreresp(1), 'N');
    EXPECT_EQ(state.score, 0);
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_FALSE(state.dropsti());
    EXPECT_FALSE(state.practice_left());

    state.picksti();
    EXPECT_EQ(text_form(state.itemno), "1");
    EXPECT_EQ(state.scoreresp(2), 'Y');
    EXPECT_EQ(state.score, 1);
    EXPECT_EQ(log(), "Sub_ID: 000\n1,2,Y\n");

    // Off, the same item is one like any other.
    TaskState off("other.txt", 7);
    readcsv(settings, off);
    off.picksti();
    off.scoreresp(2);
    off.dropsti();
    off.picksti();
    off.scoreresp(2);
    EXPECT_EQ(off.score, 2);
    // Both responses logged, whatever the platform's line ends.
    const std::string lines = ScratchDir::read("other.txt");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_NE(lines.find("p1,2,Y"), std::string::npos) << lines;
}

}  // namespace
}  // namespace tovrin::task

namespace tovrin::task {
namespace {

// A line break in the ID would split the subject line and forge a response
// line; any other control character has no business in a log line either.
TEST_F(Task, SubjectIdWithAControlCharacterIsRefusedAndNotLogged)
{
    struct Case {
        const char* id;
        bool refused;
    };
    const Case cases[] = {
        {"A7", false},         {"王小明", false},     {"S 01-b", false},
        {"L1\n1,2,Y\nSub_ID: EVIL", true},           {"S01\n", true},
        {"S01\r", true},       {"a\tb", true},        {"a\x7f", true},
        {"a\xc2\x85", true},   // NEL
        {"a\xe2\x80\xa8", true},  // line separator
        {"a\xc2\xa0", false},  // no-break space is printable
    };
    state.setsubno("S00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // On Windows a character the code page lacks is refused too (its own test).
        const bool refused = c.refused || taskfiles::unloggable_character(c.id).has_value();
        EXPECT_EQ(subject_id_problem(c.id).has_value(), refused);
        if (refused) {
            EXPECT_THROW(state.setsubno(c.id), TaskError);
            EXPECT_EQ(state.subno, "S00");
        }
    }
    EXPECT_EQ(log(), "Sub_ID: S00\n");
}

}  // namespace
}  // namespace tovrin::task
