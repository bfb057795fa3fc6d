/*
 * Checks that writesub and writeresp each append one whole line to a log or leave it as it was.
 * After each step the tests compare the full bytes of the file, so a stray fragment or a lost
 * earlier line shows up. Failures are real ones, forced through a full device, file permissions, a
 * file size limit and a failing close. Those that need process-wide limits or rights run in a
 * child process, which hands its result back as text or an exit status, and the parent then reads
 * the log.
 */
#include "taskfiles/responselog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

#include "support/closing_fails.hpp"
#include "support/scratch_dir.hpp"
#include "support/forked_child.hpp"
#include "support/error_of.hpp"
#include "support/traced_child.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

// Catches only LogWriteError, the error for a line that is not in the log.
std::string error_of(const std::function<void()>& append)
{
    return testing::error_of<LogWriteError>(append);
}

class ResponseLog : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(ResponseLog, AppendsSubjectAndResponseLines)
{
    writesub("selkar.txt", "000");
    writeresp("selkar.txt", "12", 3, 'Y');
    writeresp("selkar.txt", "12", 3, 'Y');    // a second press: an identical line
    writeresp("selkar.txt", "a,b", 1, 'N');   // written unchanged, four fields
    writesub("selkar.txt", "王小明");
    // Nothing is quoted or reformatted: the subject keeps its leading zeros, and the comma in a,b
    // gives that line a fourth field.
    EXPECT_EQ(ScratchDir::read("selkar.txt"),
              "Sub_ID: 000\n12,3,Y\n12,3,Y\na,b,1,N\nSub_ID: 王小明\n");
}

TEST_F(ResponseLog, KeepsEarlierLinesAndRecreatesADeletedFile)
{
    ScratchDir::write("selkar.txt", "Sub_ID: 1\n5,2,N\n");
    writesub("selkar.txt", "2");
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n5,2,N\nSub_ID: 2\n");
    // Each append has to find the file by name again. A handle kept from the earlier call would
    // write into the deleted file and the new line would be lost.
    std::filesystem::remove("selkar.txt");
    writeresp("selkar.txt", "7", 4, 'Y');
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "7,4,Y\n");
}

TEST_F(ResponseLog, LineAfterACutLineStartsOnALineOfItsOwn)
{
    // The last line has no line end, as after an interrupted write. Appending directly would run
    // the two together as 5,27,4,Y, so a line end has to go in first.
    ScratchDir::write("selkar.txt", "Sub_ID: 1\n5,2");
    writeresp("selkar.txt", "7", 4, 'Y');
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n5,2\n7,4,Y\n");
}

TEST_F(ResponseLog, FullDeviceFailsAndWritesNothing)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // The device opens normally but refuses each write for lack of space, which makes the write
    // fail rather than the opening.
    std::filesystem::create_symlink("/dev/full", "selkar.txt");
    EXPECT_EQ(error_of([] { writeresp("selkar.txt", "12", 3, 'Y'); }),
              "selkar.txt: cannot be written: No space left on device");
    EXPECT_EQ(error_of([] { writesub("selkar.txt", "000"); }),
              "selkar.txt: cannot be written: No space left on device");
    // The link is still there, so the failed append has not replaced the log with another file.
    EXPECT_TRUE(std::filesystem::is_symlink("selkar.txt"));
}

TEST_F(ResponseLog, ReadOnlyFolderFailsAndWritesNothing)
{
    std::filesystem::create_directory("ro");
    ScratchDir::write("ro/old.txt", "Sub_ID: 1\n");
    // Two separate obstacles: the folder's mode stops a new log from being created, and the file's
    // mode stops an existing one from being extended.
    std::filesystem::permissions("ro/old.txt", std::filesystem::perms(0444));
    std::filesystem::permissions("ro", std::filesystem::perms(0555));

    // Permission bits do not hold back root, so the calls run in a child without privileges. It
    // returns one string, hence the bar between the two messages.
    const auto result = testing::run_unprivileged([] {
        return error_of([] { writeresp("ro/selkar.txt", "12", 3, 'Y'); }) + "|" +
               error_of([] { writesub("ro/old.txt", "2"); });
    });
    if (result.status == testing::cannot_drop_privileges)
        GTEST_SKIP() << "cannot become an unprivileged user";
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "ro/selkar.txt: cannot be opened for appending: Permission denied|"
              "ro/old.txt: cannot be opened for appending: Permission denied");
    EXPECT_FALSE(std::filesystem::exists("ro/selkar.txt"));
    EXPECT_EQ(ScratchDir::read("ro/old.txt"), "Sub_ID: 1\n");
}

TEST_F(ResponseLog, LineCutShortIsTakenOutAgain)
{
    ScratchDir::write("selkar.txt", "Sub_ID: 1\n");
    // A file size limit three bytes past the end lets the write go part way.
    const auto result = testing::run_in_child([] {
        // By default this signal ends the process. When it is ignored, the write fails with "File
        // too large" and the code under test can react.
        std::signal(SIGXFSZ, SIG_IGN);
        // The log holds 10 bytes, so 123 still fits and the rest of 12345,3,Y does not. The hard
        // limit is lowered too and could not simply be raised again, which is why this happens in
        // a child.
        const rlimit limit{13, 13};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        return error_of([] { writeresp("selkar.txt", "12345", 3, 'Y'); });
    });
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "selkar.txt: cannot be written: File too large");
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n");
    // The parent has no such limit. Its line must follow the old one directly, with no remains of
    // 123 in between.
    writeresp("selkar.txt", "12345", 3, 'Y');
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n12345,3,Y\n");
}

// Whether another process waits for the flock on `file` (a "->" line in /proc/locks).
bool lock_is_awaited(const std::filesystem::path& file)
{
    struct stat status {};
    // A file that cannot be examined counts as not awaited, so the caller goes on polling until
    // its deadline.
    if (::stat(file.c_str(), &status) != 0)
        return false;
    // /proc/locks gives a file as major:minor:inode followed by a blank. The colon and the blank
    // keep inode 12 from matching 112 or 123.
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

TEST_F(ResponseLog, FailedAppendKeepsAnotherProcesssLine)
{
    ScratchDir::write("selkar.txt", "Sub_ID: 1\n");
    // The first instance may grow the file only 3 bytes past the second's
    // line, so its long line fails part way and is taken out again.
    testing::ChildHeldAtWrite first(
        [] {
            std::signal(SIGXFSZ, SIG_IGN);
            // The terms are the existing line, the 6 bytes of "8,1,N\n" and 3 to spare. The first
            // instance needs 45 bytes, so it fails part way whether or not the other line is
            // already there.
            const rlimit limit{10 + 6 + 3, 10 + 6 + 3};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            // The exit status is the child's only report: 0 for the expected error, 1 for another
            // outcome and 2 when the limit could not be set.
            const std::string error =
                error_of([] { writeresp("selkar.txt", std::string(40, '7'), 1, 'Y'); });
            return error == "selkar.txt: cannot be written: File too large" ? 0 : 1;
        },
        "selkar.txt");
    if (!first.held() && first.finish() == testing::ChildHeldAtWrite::cannot_trace)
        GTEST_SKIP() << "this process may not trace its children";
    ASSERT_TRUE(first.held()) << "the first instance never wrote to the log";

    // The second instance appends while the first is about to write.
    auto second = std::async(std::launch::async, [] { writeresp("selkar.txt", "8", 1, 'N'); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Goes on once the second append has either finished or is queued for the lock. Releasing the
    // first instance sooner could let it finish alone, and the two would never overlap.
    while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           !lock_is_awaited("selkar.txt"))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second instance hangs";

    // Must come before second.get(): the second append may be waiting for a lock that the first
    // gives up only after it is allowed to run on.
    EXPECT_EQ(first.finish(), 0);
    // Rethrows whatever the append threw on its thread, so a failure there fails the test.
    second.get();
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\n8,1,N\n");
}

// The line is in the file when only the close fails: a different error
// from a lost line, so that the response still counts.
TEST_F(ResponseLog, FailedCloseAfterAWholeLineIsToldApartFromALostLine)
{
    // A seccomp filter cannot be removed once installed, so it goes into a child and the test
    // process keeps a working close.
    const auto result = testing::run_in_child([] {
        if (!testing::make_every_close_fail())
            return std::string("no filter");
        try {
            writeresp("selkar.txt", "12", 3, 'Y');
        } catch (const LogWriteError& error) {
            // This handler stands first, so the expected "closing:" result also shows that
            // LogCloseError is not a kind of LogWriteError.
            return "lost: " + std::string(error.what());
        } catch (const LogCloseError& error) {
            return "closing: " + std::string(error.what());
        }
        return std::string("no error");
    });
    if (result.output == "no filter")
        GTEST_SKIP() << "the system refuses a seccomp filter";
    EXPECT_EQ(result.output, "closing: selkar.txt: was written, but closing it failed: Input/output error");
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "12,3,Y\n");
}

}  // namespace
}  // namespace tovrin::taskfiles
