#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::realtime {

// A program run beside this one (the sound server, the
// recorder). It is stopped and reaped when the object goes, and the kernel
// sends it SIGTERM should this process die first, so none is left behind.
class ChildProcess {
public:
    // Looks `program` up on PATH and starts it with `arguments`; its standard
    // output and error go to the given descriptors (-1: /dev/null). Throws if
    // it cannot be found or started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 int stdout_fd, int stderr_fd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, then SIGKILL if it has not gone within two seconds; reaps it.
    void stop();

private:
    std::string program_;
    pid_t pid_ = -1;
};

// The last lines of a child's log, each indented, for failure reports.
std::string log_tail(const std::filesystem::path& log, std::size_t lines = 20);

}  // namespace tovrin::realtime
