#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/steady.hpp"

namespace tovrin::media {

// One input stream recorded whole into memory, mono, each frame timed on the
// steady clock as the output's frames are: every callback's reading of the
// device's capture delay is kept, and a frame's time comes from a line
// through the earliest readings around it (a late callback only makes a
// reading later). For the timing test, which hears the program's own sounds
// come back through a cable or a microphone.
class SoundInput {
public:

    // Opens and starts a mono stream at `rate` on the input device `name`
    // (PortAudio's name exactly, or an ALSA device's string in its name's
    // parentheses), or the system's default input; holds `seconds` at most.
    // Throws PlaybackError naming the device and PortAudio's reason.
    SoundInput(const std::optional<std::string>& name, int rate, double seconds);
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    // "<device> (<host API>)"
    const std::string& device_description() const { return description_; }
    int rate() const { return rate_; }
    // Seconds from the input to the callback, as the last callback's times
    // gave it (or the stream's latency where they gave none).
    double latency() const { return delay_.load(std::memory_order_relaxed); }
    std::int64_t frames() const { return frames_.load(std::memory_order_acquire); }
    // Times the device dropped input because it was not read in time.
    int overflows() const { return overflows_.load(); }
    // Whether the device dropped input within `within` of `at`: the frames
    // around it are timed by readings on both sides of the loss, and come
    // out late by what it dropped.
    bool dropped_near(SteadyClock::time_point at, SteadyClock::duration within) const;

    // Up to `count` recorded samples from `first` on.
    std::vector<float> samples(std::int64_t first, std::int64_t count) const;
    // When frame `frame` reached the device's input, by the readings of
    // three seconds either side of it; nothing before any reading.
    std::optional<SteadyClock::time_point> time_of(std::int64_t frame) const;

private:
    struct Reading {
        std::int64_t first = 0;   // the callback's first frame
        double origin = 0;        // steady seconds at which frame 0 was captured, by this reading
    };

    struct Callback;   // PortAudio's, in the source
    void take(const float* input, std::int64_t count, double now, double adc_delay, bool overflowed);

    void* stream_ = nullptr;
    std::string description_;
    int rate_ = 0;
    double input_latency_ = 0.05;
    std::vector<float> samples_;
    std::vector<Reading> readings_;
    std::atomic<std::int64_t> frames_{0};
    std::atomic<std::size_t> reading_count_{0};
    std::atomic<int> overflows_{0};
    std::vector<double> overflow_times_;   // steady seconds, the first overflow_times_.size()
    std::atomic<std::size_t> overflow_count_{0};
    std::atomic<double> delay_{0};
};

}  // namespace tovrin::media
