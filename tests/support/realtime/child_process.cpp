/*
 * Starts a program by fork and exec, and stops and reaps it later. The constructor finds the path
 * and builds argv before the fork, then waits on a pipe until the exec has gone through or its
 * errno arrives. From then on pid_ holds the state: positive for a child not yet reaped, -1 once
 * it is gone, so that no signal goes to a pid the system may have given to another process.
 */
#include "child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrin::realtime {

namespace {

std::string find_on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/usr/bin:/bin", 13 characters long, the entries start at 0 and 9; start then becomes
    // 14 and the loop ends. The <= still tries an empty last entry, which stands for the current
    // folder.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    throw std::runtime_error(program + " not found on PATH (scripts/install-deps.sh installs it)");
}

// Runs in the child between fork and exec, so only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char* const* argv, int stdout_fd, int stderr_fd,
                             int report_fd, pid_t parent)
{
    // Goes with us even if we are killed; the check covers a parent that died
    // before the request was made.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    // The mask is inherited through exec; ours may hold back SIGTERM.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(stdout_fd >= 0 ? stdout_fd : null_fd, STDOUT_FILENO);
    ::dup2(stderr_fd >= 0 ? stderr_fd : null_fd, STDERR_FILENO);
    ::execv(path, argv);
    // Reached only when execv has failed, as it does not return otherwise.
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int stdout_fd, int stderr_fd)
    : program_(program)
{
    const std::string path = find_on_path(program);
    // argv points into these strings, so the vector must not change between here and the fork.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // A close-on-exec pipe tells a failed exec apart from a quick exit.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
    // Taken before the fork: if the parent dies early, the child's getppid names whoever adopted
    // it and differs from this.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        exec_child(path.c_str(), argv.data(), stdout_fd, stderr_fd, report[1], parent);
    ::close(report[1]);
    if (pid_ < 0) {
        ::close(report[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    }
    int error = 0;
    // Returns 0 bytes once the exec closes the child's end, or the errno if it failed. Our own
    // write end has to be closed by now, or the end of the pipe would not show.
    const auto got = ::read(report[0], &error, sizeof error);
    ::close(report[0]);
    // A constructor that throws gets no destructor call, so the failed child is reaped here.
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("cannot run " + path + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::running()
{
    if (pid_ < 0)
        return false;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop()
{
    // Also reaps a child that has already exited, which leaves nothing to signal.
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string log_tail(const std::filesystem::path& log, std::size_t lines)
{
    std::ifstream in(log);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    std::ostringstream tail;
    // Of 25 lines with 20 wanted, starts at 5. The comparison comes first because the unsigned
    // difference would wrap for a shorter log.
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail << "  " << all[i] << "\n";
    return tail.str();
}

}  // namespace tovrin::realtime
