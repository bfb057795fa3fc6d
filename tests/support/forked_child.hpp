#pragma once

#include <csignal>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::testing {

// What a forked child reported: its exit status and the text it returned.
struct ChildResult {
    int status = -1;  // exit status, or -1 if it did not exit normally
    std::string output;
};

// Exit status of a child that could not become an unprivileged user.
inline constexpr int cannot_drop_privileges = 77;

// Runs `body` in a forked child and hands its text back through a pipe, so
// that a test can change limits or users without touching its own process.
inline ChildResult run_in_child(const std::function<std::string()>& body)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        const std::string output = body();
        const bool sent = ::write(pipe_ends[1], output.data(), output.size()) ==
                          static_cast<ssize_t>(output.size());
        ::_exit(sent ? 0 : 1);  // no exit handlers: the child shares the parent's
    }
    ::close(pipe_ends[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// As run_in_child, but the child first becomes the user and group nobody
// (65534) when it runs as root, since root writes into read-only folders.
inline ChildResult run_unprivileged(const std::function<std::string()>& body)
{
    return run_in_child([&] {
        if (::geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(cannot_drop_privileges);
        }
        return body();
    });
}

}  // namespace tovrin::testing
