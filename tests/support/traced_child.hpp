#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::testing {

// A forked child, traced by this process, that is held just before its first
// write() to one file: the test can then act while the child is in the middle
// of its work, at exactly that point, without any hook in the code under test.
class ChildHeldAtWrite {
public:
    // The exit status of a child that this process may not trace.
    static constexpr int cannot_trace = 78;

    // Runs `body` in the child; its result is the child's exit status.
    ChildHeldAtWrite(const std::function<int()>& body, const std::filesystem::path& file)
        : file_(std::filesystem::absolute(file))
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Where tracing is forbidden (some containers), stopping would hang.
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(cannot_trace);
            ::raise(SIGSTOP);
            ::_exit(body());  // no exit handlers: the child shares the parent's
        }
        int status = 0;
        if (pid_ < 0 || ::waitpid(pid_, &status, 0) != pid_)
            return;
        if (!WIFSTOPPED(status)) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = 0;
            return;
        }
        ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        run_to_write();
    }
    ~ChildHeldAtWrite() { finish(); }
    ChildHeldAtWrite(const ChildHeldAtWrite&) = delete;
    ChildHeldAtWrite& operator=(const ChildHeldAtWrite&) = delete;

    bool held() const { return held_; }

    // Lets the child go on untraced; its exit status, or -1 if it did not exit.
    int finish()
    {
        if (pid_ <= 0)
            return exit_status_;
        if (held_)
            ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        held_ = false;
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
            exit_status_ = WEXITSTATUS(status);
        pid_ = 0;
        return exit_status_;
    }

private:
    void run_to_write()
    {
        int pass_signal = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, as_data(pass_signal)) != 0)
                return;
            pass_signal = 0;
            int status = 0;
            if (::waitpid(pid_, &status, 0) != pid_)
                return;
            if (!WIFSTOPPED(status)) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = 0;
                return;
            }
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass_signal = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, as_data(sizeof info), &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
                writes_to_file(info.entry.args[0])) {
                held_ = true;
                return;
            }
        }
    }

    bool writes_to_file(std::uint64_t fd) const
    {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
        return !error && target == file_;
    }

    static void* as_data(std::uintptr_t value) { return reinterpret_cast<void*>(value); }
    static void* as_data(int value) { return as_data(static_cast<std::uintptr_t>(value)); }

    std::filesystem::path file_;
    pid_t pid_ = -1;
    bool held_ = false;
    int exit_status_ = -1;
};

}  // namespace tovrin::testing
