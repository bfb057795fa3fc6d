#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

namespace tovrin::realtime {

// Records what the program plays on a JACK server, to the sample, with the
// time at which each sample leaves the device by JACK's own cycle clock.
//
// A client of its own with an input port per playback channel of the
// server: every output port of the program's PortAudio client is connected,
// as soon as PortAudio has connected it to the server's playback port N, to
// input N as well, so that each channel is recorded as the device gets it.
// The program's client runs before this one in every cycle,
// so a buffer recorded in a cycle is the one the program wrote in it, and
// its first sample leaves the device at the cycle's start
// (`jack_get_cycle_times`) plus the playback ports' latency, the same delay
// that PortAudio reports to the program. JACK's time is the raw monotonic
// clock in microseconds (CLOCK_MONOTONIC_RAW, checked at the start), which
// runs off the steady clock by as much as the system's time keeping slews it
// (hundreds of parts per million were seen): a thread of the recorder reads
// both clocks side by side every few milliseconds, and JACK's times are
// mapped onto the steady clock through the nearest such pair.
class JackRecorder {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int channels = 2;

    // `seconds`: how much it can hold; what comes after is not recorded.
    JackRecorder(const std::string& server, int seconds, std::string program_client = "PortAudio");
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    int rate() const { return rate_; }
    // Cycles that JACK reported late, while recording.
    int xruns() const { return xruns_.load(); }
    // Whether JACK reported a late cycle between `from` and `to`: its cycle
    // times, which the recording is timed by, are not to be trusted then.
    bool xrun_between(Clock::time_point from, Clock::time_point to) const;

    // Blocks until a cycle that began at or after `when` has been recorded;
    // throws after `timeout`.
    void wait_until(Clock::time_point when, Clock::duration timeout) const;

    struct Sample {
        std::int64_t index = 0;      // from the recording's start
        Clock::time_point leaves{};  // when it leaves the device
    };
    // The first sample of channel 1 of at least `threshold` in magnitude
    // that left the device between `from` and `to`.
    std::optional<Sample> first_loud(Clock::time_point from, Clock::time_point to, float threshold) const;
    // `count` samples of channel `channel` (0 or 1) from `first` on (fewer
    // where the recording ends).
    std::vector<float> samples(int channel, std::int64_t first, std::int64_t count) const;
    // When sample `index` left the device; the index must have been recorded.
    Clock::time_point leaves_at(std::int64_t index) const;

private:
    struct Cycle {
        std::int64_t first_sample = 0;
        jack_nframes_t frames = 0;
        jack_time_t start_usecs = 0;
        jack_time_t next_usecs = 0;
    };

    static int process(jack_nframes_t frames, void* recorder);
    static int xrun(void* recorder);
    void connect_program_ports();
    std::size_t cycle_of(std::int64_t index, std::size_t cycles) const;
    void pair_clocks();
    Clock::time_point steady_of(double jack_usecs) const;

    // JACK's clock against the steady clock, read side by side.
    struct ClockPair {
        double jack_usecs = 0;
        Clock::time_point steady{};
    };

    std::string program_client_;
    jack_client_t* client_ = nullptr;
    jack_port_t* inputs_[channels] = {};
    int rate_ = 0;
    double latency_seconds_ = 0;

    // Written by JACK's thread only, read up to the published counts.
    std::vector<float> samples_[channels];
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> cycle_count_{0};
    std::int64_t sample_count_ = 0;
    std::atomic<int> xruns_{0};
    static constexpr int most_xruns = 256;
    std::atomic<std::int64_t> xrun_at_[most_xruns] = {};   // steady clock's ticks

    std::vector<ClockPair> pairs_;
    std::atomic<std::size_t> pair_count_{0};

    std::atomic<bool> stop_{false};
    std::thread connector_;
};

}  // namespace tovrin::realtime
