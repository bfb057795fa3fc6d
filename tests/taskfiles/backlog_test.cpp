// Entries that a file refuses wait on disk beside it, so that a session
// killed while they wait loses none: the next start puts them in first.
#include "taskfiles/backlog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

class Waiting : public ::testing::Test {
protected:
    ScratchDir dir;
    std::vector<std::string> told;  // the operator's console
    Notice notice = [this](const std::string& line) { told.push_back(line); };
    Backlog<std::string>::Write write = [](const std::string& line) { append_log_line("selkar.txt", line); };

    static Backlog<std::string> log_lines() { return {"selkar.txt", "line", waiting_lines()}; }
    // As when a spreadsheet holds it: the log cannot be opened for writing.
    static void hold_log() { std::filesystem::create_directory("selkar.txt"); }
    static void free_log() { std::filesystem::remove("selkar.txt"); }

    static std::vector<std::string> files_here()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Waiting, EveryRefusedEntryIsOnDiskAtOnceUntilTheFileTakesThem)
{
    Backlog<std::string> log = log_lines();
    hold_log();
    EXPECT_FALSE(log.add("Sub_ID: 1\n", write, notice));
    EXPECT_EQ(log.waiting_file(), "selkar.waiting.txt");
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "Sub_ID: 1\n");
    EXPECT_FALSE(log.add("5,2,Y\n", write, notice));
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "Sub_ID: 1\n5,2,Y\n");

    free_log();
    EXPECT_TRUE(log.add("6,1,N\n", write, notice));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n5,2,Y\n6,1,N\n");
    EXPECT_EQ(log.waiting_file(), "");
    EXPECT_EQ(files_here(), std::vector<std::string>{"selkar.txt"});
}

// The file takes some and refuses again (a scanner's lock comes and goes):
// the waiting file holds only what still waits, never what is in the file.
TEST_F(Waiting, APartlyTakenBacklogKeepsOnlyWhatStillWaits)
{
    bool refuse_b = false;
    const Backlog<std::string>::Write choosy = [&](const std::string& line) {
        if (refuse_b && line == "b\n")
            throw LogWriteError("selkar.txt: cannot be opened for appending: locked");
        write(line);
    };
    Backlog<std::string> log = log_lines();
    hold_log();
    log.add("a\n", choosy, notice);
    log.add("b\n", choosy, notice);
    free_log();
    refuse_b = true;
    EXPECT_FALSE(log.add("c\n", choosy, notice));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "a\n");
    ASSERT_FALSE(log.waiting_file().empty());
    EXPECT_EQ(ScratchDir::read(log.waiting_file()), "b\nc\n");
    EXPECT_EQ(files_here(), (std::vector<std::string>{"selkar.txt", log.waiting_file()}));

    refuse_b = false;
    EXPECT_TRUE(log.flush(choosy, notice));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "a\nb\nc\n");
    EXPECT_EQ(files_here(), std::vector<std::string>{"selkar.txt"});
}

// Killed while lines wait (the backlog goes without its end): they are on
// disk, and the next start puts them in before anything of its own.
TEST_F(Waiting, AKilledSessionsLinesGoInFirstAtTheNextStart)
{
    {
        Backlog<std::string> killed = log_lines();
        hold_log();
        killed.add("Sub_ID: 1\n", write, notice);
        killed.add("5,2,Y\n", write, notice);
    }
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "Sub_ID: 1\n5,2,Y\n");

    free_log();
    ScratchDir::write("selkar.txt", "Sub_ID: 0\n");
    told.clear();
    Backlog<std::string> next = log_lines();
    next.take_leftovers("selkar.txt", write, notice);
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 0\nSub_ID: 1\n5,2,Y\n");
    EXPECT_EQ(files_here(), std::vector<std::string>{"selkar.txt"});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "selkar.txt: the 2 lines that an earlier session left waiting in selkar.waiting.txt (it never "
                       "ended: killed, crashed or without power) are in it now, in order, before this session's.");
    next.add("Sub_ID: 2\n", write, notice);
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 0\nSub_ID: 1\n5,2,Y\nSub_ID: 2\n");
}

// Still held at the next start: the earlier lines wait there, this
// session's behind them, all on disk, and go in together.
TEST_F(Waiting, LeftoverLinesTheFileStillRefusesWaitBeforeThisSessions)
{
    hold_log();
    log_lines().add("5,2,Y\n", write, notice);
    told.clear();
    Backlog<std::string> next = log_lines();
    next.take_leftovers("selkar.txt", write, notice);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("selkar.txt: the 1 line that an earlier session left waiting in "
                                    "selkar.waiting.txt (it never ended: killed, crashed or without power) cannot "
                                    "go in yet (selkar.txt: cannot be opened"))
        << told[0];
    EXPECT_FALSE(next.add("Sub_ID: 2\n", write, notice));
    EXPECT_EQ(ScratchDir::read(next.waiting_file()), "5,2,Y\nSub_ID: 2\n");

    free_log();
    EXPECT_TRUE(next.add("6,1,N\n", write, notice));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "5,2,Y\nSub_ID: 2\n6,1,N\n");
    EXPECT_EQ(told.back(), "selkar.txt: written again; the 2 lines that waited are in it now, in order");
    EXPECT_EQ(files_here(), std::vector<std::string>{"selkar.txt"});
}

// A power cut in the middle of a line's write to the waiting file: the
// whole lines go in, the cut one is named on the console.
TEST_F(Waiting, ALeftoverCutShortLosesOnlyTheLineBeingWritten)
{
    ScratchDir::write("selkar.waiting.txt", "Sub_ID: 1\n5,2,Y\n6,1");
    Backlog<std::string> next = log_lines();
    next.take_leftovers("selkar.txt", write, notice);
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n5,2,Y\n");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].ends_with(" The last line there was cut short when that session ended, and is left out: 6,1"))
        << told[0];
    EXPECT_EQ(files_here(), std::vector<std::string>{"selkar.txt"});
}

// Another copy of the program runs in the folder with lines waiting: a
// second copy starting there leaves them to it.
TEST_F(Waiting, TheWaitingFileOfARunningCopyIsLeftAlone)
{
    Backlog<std::string> running = log_lines();
    hold_log();
    running.add("5,2,Y\n", write, notice);
    free_log();
    told.clear();

    Backlog<std::string> starting = log_lines();
    starting.take_leftovers("selkar.txt", write, notice);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "5,2,Y\n");
}

// At the normal end the waiting file is what is left beside the log, under
// the name that the operator copies from; no later start takes it up.
TEST_F(Waiting, AtTheEndTheWaitingFileBecomesTheUnwrittenOne)
{
    Backlog<std::string> log = log_lines();
    hold_log();
    log.add("Sub_ID: 1\n", write, notice);
    log.add("5,2,Y\n", write, notice);
    const auto said = log.set_aside(write, notice, std::chrono::system_clock::now());
    ASSERT_TRUE(said);
    const std::regex set_aside(R"(selkar\.txt: 2 line\(s\) could not be written \(selkar\.txt: cannot be opened[^)]*\); )"
                               R"(they are in (selkar\.unwritten-\d{8}-\d{6}\.txt), in order)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*said, match, set_aside)) << *said;
    EXPECT_EQ(ScratchDir::read(match[1].str()), "Sub_ID: 1\n5,2,Y\n");
    EXPECT_EQ(files_here(), (std::vector<std::string>{"selkar.txt", match[1].str()}));

    free_log();
    log_lines().take_leftovers("selkar.txt", write, notice);
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
}

// Where not even the waiting file can be made, the operator hears that a
// kill would lose the lines; they still go in, in order, once they can.
TEST_F(Waiting, LinesThatCannotBeKeptOnDiskAreToldToBeInMemoryOnly)
{
    Backlog<std::string> log("gone/selkar.txt", "line", waiting_lines());
    const Backlog<std::string>::Write into_gone = [](const std::string& line) {
        append_log_line("gone/selkar.txt", line);
    };
    EXPECT_FALSE(log.add("5,2,Y\n", into_gone, notice));
    EXPECT_FALSE(log.add("6,1,N\n", into_gone, notice));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].starts_with("gone/selkar.waiting.txt: cannot be made: ")) << told[1];
    EXPECT_TRUE(told[1].ends_with("; the lines that wait for gone/selkar.txt are kept in memory only until the "
                                  "program ends: killed or without power before then, it loses them"))
        << told[1];
    EXPECT_EQ(log.waiting_file(), "");

    std::filesystem::create_directory("gone");
    EXPECT_TRUE(log.flush(into_gone, notice));
    EXPECT_EQ(ScratchDir::read("gone/selkar.txt"), "5,2,Y\n6,1,N\n");
}

}  // namespace
}  // namespace tovrin::taskfiles
