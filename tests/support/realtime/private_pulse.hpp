#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.hpp"

namespace tovrin::realtime {

// Whether a sound server answers on its Unix socket yet.
bool accepts_connections(const std::filesystem::path& socket_path);

// A PulseAudio server of this process's own, whose only sink is a null sink:
// it takes samples at the rate of the system clock, as a sound card would,
// and its monitor gives them back for recording. ALSA's file device, which
// the tests use, writes as fast as it is fed and so cannot show when a sound
// was heard.
//
// Everything lives in `folder`: the server's configuration, socket, state
// and log, and a HOME whose .asoundrc sends ALSA's default device to the
// server. The environment of this process (and of its children) is pointed
// there, so construct it before the first Pa_Initialize of the process.
class PrivatePulse {
public:
    PrivatePulse(const std::filesystem::path& folder, int rate, int channels);
    ~PrivatePulse() = default;
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    static constexpr const char* sink = "tovrin_timing";
    static std::string monitor() { return std::string(sink) + ".monitor"; }

    pid_t server_pid() const { return server_->pid(); }

    // The last lines of the server's log, for failure reports.
    std::string log_tail() const;

    // Stops the server, as a sound device lost: its clients' streams fail.
    void stop();
    // Starts it again where it was, as the device found again.
    void start();

private:
    void write_configuration(int rate, int channels) const;
    void point_environment_here() const;
    void launch();
    void wait_until_ready();

    std::filesystem::path folder_;
    std::optional<ChildProcess> server_;
};

}  // namespace tovrin::realtime
