#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace tovrin::realtime {

// Records a PulseAudio source (a null sink's monitor) with parec, as raw mono
// 16-bit samples, and tells when the sink played each of them.
//
// The reader thread notes the time of every read with the count of samples
// read so far. A sample can only arrive after the sink mixed it, and every
// delay on the way (the server's fragments, the pipe, the scheduler) only
// adds: the earliest time that the readings just after a sample allow for it
// is when the sink mixed it. The null sink mixes one period ahead of its own
// clock, and parec's small fragments make that period short (2 ms); adding it
// gives the time at which the sink counts the sample as played. Only
// readings of the next quarter second are used, since the sink's clock runs
// a little off the system's (the null sink counts its periods in whole
// microseconds).
class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock;

    // Recorded samples, numbered from the start of the recording.
    struct Span {
        std::int64_t first = 0;
        std::vector<std::int16_t> samples;
    };

    // parec's own messages go to `log`. It asks the server for small
    // fragments (2 ms), which makes the server wake often for every client;
    // `low_latency` false leaves the server its default, as on a PC where
    // the program is its only client: then the recording tells what was
    // played, but its times only to the server's own period.
    MonitorRecorder(const std::string& source, int rate, const std::filesystem::path& log, bool low_latency = true);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Blocks until samples have come in steadily for `span`; throws after `timeout`.
    void wait_for_flow(Clock::duration span, Clock::duration timeout);
    // Blocks until a read made at or after `when` has come in.
    void wait_until(Clock::time_point when, Clock::duration timeout);

    // Every sample the sink took between `from` and `to`, and a few before;
    // wait_until(to) first.
    Span between(Clock::time_point from, Clock::time_point to) const;
    // When the sink played sample `index`; wait a quarter second after it.
    Clock::time_point time_of(std::int64_t index) const;
    // How far time_of(index) lies after a line fitted to the earliest
    // arrivals of each quarter second within a second either side, and how
    // far those earliest arrivals lie from that line (root mean square):
    // whether the recording's own mapping onto the steady clock jitters.
    // Wait a second after the sample.
    struct MappingCheck {
        Clock::duration above_line{};
        Clock::duration residual{};
    };
    MappingCheck check_mapping(std::int64_t index) const;
    // Samples the sink took per second of the system's steady clock, from
    // the first and the last reading.
    double measured_rate() const;

private:
    struct Reading {
        Clock::time_point at;
        std::int64_t samples_so_far;
    };

    void read_until_end();
    void wait_for(Clock::time_point when, Clock::duration timeout, const char* what);

    int rate_;
    std::chrono::nanoseconds sink_period_;
    int pipe_read_ = -1;
    std::optional<ChildProcess> parec_;
    std::thread reader_;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::int16_t> samples_;
    std::vector<Reading> readings_;
    bool ended_ = false;
};

}  // namespace tovrin::realtime
