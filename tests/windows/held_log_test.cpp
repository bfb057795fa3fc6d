// A spreadsheet that has the log open lets no other program write it: the
// lines wait on disk beside it, where anyone may read them, and go in once
// it lets go.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "taskfiles/backlog.hpp"
#include "taskfiles/fileio.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

TEST(HeldLog, LinesWaitBesideTheLogWhileASpreadsheetHoldsIt)
{
    ScratchDir dir;
    ScratchDir::write("selkar.txt", "Sub_ID: 1\r\n");
    // As Excel opens a file it shows: reading shared, writing not.
    const HANDLE spreadsheet = CreateFileW(L"selkar.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
    const Backlog<std::string>::Write write = [](const std::string& line) { append_log_line("selkar.txt", line); };
    Backlog<std::string> log("selkar.txt", "line", waiting_lines());
    std::vector<std::string> notices;
    const auto notice = [&notices](const std::string& text) { notices.push_back(text); };
    EXPECT_FALSE(log.add("8,1,N\r\n", write, notice));
    EXPECT_FALSE(log.add("9,2,Y\r\n", write, notice));
    // Not "Permission denied": what holds the file, and what to do.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].rfind("selkar.txt: ", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find("another program has the file open"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("close the file there"), std::string::npos) << notices[0];
    EXPECT_EQ(notices[0].find("Permission denied"), std::string::npos) << notices[0];
    EXPECT_EQ(log.waiting_file(), "selkar.waiting.txt");
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "8,1,N\r\n9,2,Y\r\n");
    // Held by this copy: another one starting in the folder leaves it.
    EXPECT_TRUE(Leftover::beside("selkar.txt").empty());

    CloseHandle(spreadsheet);
    EXPECT_TRUE(log.add("5,3,N\r\n", write, {}));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\r\n8,1,N\r\n9,2,Y\r\n5,3,N\r\n");
    EXPECT_FALSE(std::filesystem::exists("selkar.waiting.txt"));
}

// Whatever holds a file and however it is reached, the reason says so; a
// file that no program holds but none may write still gets the system's word.
TEST(HeldLog, AFileAnotherProgramHoldsIsNamedSoOnEveryWayIn)
{
    ScratchDir dir;
    ScratchDir::write("tovrin.csv", "itemno\r\n");
    ScratchDir::write("selkar_trials.csv", "trial\n");
    {
        // An editor that lets no one in at all.
        const HANDLE editor =
            CreateFileW(L"tovrin.csv", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(editor, INVALID_HANDLE_VALUE);
        const ReadResult read = read_whole_file("tovrin.csv");
        EXPECT_EQ(read.error, error_open_elsewhere);
        EXPECT_NE(system_reason(read.error).find("another program has the file open"), std::string::npos);
        CloseHandle(editor);
        EXPECT_EQ(read_whole_file("tovrin.csv").error, 0);
    }
    {
        const HANDLE spreadsheet = CreateFileW(L"selkar_trials.csv", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(spreadsheet, INVALID_HANDLE_VALUE);
        const detail::AppendResult appended = detail::append_whole("selkar_trials.csv", "row\n");
        EXPECT_FALSE(appended.written);
        EXPECT_NE(appended.problem.find("another program has the file open"), std::string::npos) << appended.problem;
        bool elsewhere = false;
        std::string problem;
        const detail::HeldFile held = detail::HeldFile::take("selkar_trials.csv", elsewhere, problem);
        EXPECT_NE(problem.find("another program has the file open"), std::string::npos) << problem;
        CloseHandle(spreadsheet);
    }
    {
        // A folder by the log's name: no program holds it, none may write it.
        std::filesystem::create_directory("folder.txt");
        const detail::AppendResult appended = detail::append_whole("folder.txt", "y\r\n");
        EXPECT_FALSE(appended.written);
        EXPECT_NE(appended.problem, "");
        EXPECT_EQ(appended.problem.find("another program"), std::string::npos) << appended.problem;
    }
}

}  // namespace
}  // namespace tovrin::taskfiles
