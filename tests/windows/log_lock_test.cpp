#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/scratch_dir.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

TEST(LogLock, AppendWaitsWhileAnotherInstanceHoldsTheLog)
{
    ScratchDir dir;
    ScratchDir::write("selkar.txt", "Sub_ID: 1\r\n");
    // Another instance in the middle of its own append.
    const HANDLE other = CreateFileW(L"selkar.txt", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole_file{};
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file));

    std::promise<void> started;
    auto append = std::async(std::launch::async, [&] {
        started.set_value();
        writeresp("selkar.txt", "8", 1, 'N');
    });
    started.get_future().wait();
    // A blocked append shows only as one that does not end; without the lock
    // it would have ended (or failed on the locked range) long before this.
    EXPECT_EQ(append.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);

    UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole_file);
    CloseHandle(other);
    append.get();
    EXPECT_EQ(ScratchDir::read("selkar.txt"), "Sub_ID: 1\r\n8,1,N\r\n");
}

}  // namespace
}  // namespace tovrin::taskfiles
