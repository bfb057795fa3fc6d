#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.hpp"

namespace tovrin::realtime {

// A JACK server of this process's own on the dummy driver: its cycles run on
// the monotonic clock, one period at a time, and a cycle that comes late is
// an xrun that JACK reports to every client, never time lost unseen. It is
// the clock that does not lie, against which the program's own part of the
// timing is measured.
//
// The server has a name of its own, which this process's environment (and
// its children's) is pointed at, so construct it before the first
// Pa_Initialize of the process: PortAudio looks for JACK only then.
class PrivateJack {
public:
    PrivateJack(const std::filesystem::path& folder, int rate = 48000, int period = 512);
    ~PrivateJack() = default;
    PrivateJack(const PrivateJack&) = delete;
    PrivateJack& operator=(const PrivateJack&) = delete;

    // What PortAudio calls the server's playback ports: the device name for
    // --sound-device.
    static constexpr const char* device = "system";

    const std::string& server_name() const { return name_; }
    pid_t server_pid() const { return server_->pid(); }
    int rate() const { return rate_; }

    // The last lines of the server's output, for failure reports.
    std::string log_tail() const;

private:
    void wait_until_ready();

    std::filesystem::path folder_;
    std::string name_;
    int rate_;
    std::optional<ChildProcess> server_;
};

}  // namespace tovrin::realtime
