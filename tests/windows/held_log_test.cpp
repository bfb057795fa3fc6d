// A spreadsheet that has the log open lets no other program write it: the
// lines wait on disk beside it, where anyone may read them, and go in once
// it lets go.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"
#include "taskfiles/backlog.hpp"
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
    EXPECT_FALSE(log.add("8,1,N\r\n", write, {}));
    EXPECT_FALSE(log.add("9,2,Y\r\n", write, {}));
    EXPECT_EQ(log.waiting_file(), "selkar.waiting.txt");
    EXPECT_EQ(ScratchDir::read("selkar.waiting.txt"), "8,1,N\r\n9,2,Y\r\n");
    // Held by this copy: another one starting in the folder leaves it.
    EXPECT_TRUE(Leftover::beside("selkar.txt").empty());

    CloseHandle(spreadsheet);
    EXPECT_TRUE(log.add("5,3,N\r\n", write, {}));
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\r\n8,1,N\r\n9,2,Y\r\n5,3,N\r\n");
    EXPECT_FALSE(std::filesystem::exists("selkar.waiting.txt"));
}

}  // namespace
}  // namespace tovrin::taskfiles
