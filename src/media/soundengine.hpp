#pragma once

// The device's side of the session's one stream: what its real-time callback
// does to each buffer and how it publishes the clock line that the control
// threads read. Only the media layer's own sources include this header.

#include "media/clockfit.hpp"
#include "media/soundoutput.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include <portaudio.h>

#if __has_include(<pa_linux_alsa.h>)
#include <pthread.h>
#define TOVRIN_ALSA 1
#endif

namespace tovrin::media {

using Seconds = std::chrono::duration<double>;

inline double seconds_of(SteadyClock::time_point time)
{
    return Seconds(time.time_since_epoch()).count();
}

inline SteadyClock::time_point time_point_of(double seconds)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(Seconds(seconds)));
}

// A background's samples in the stream's shape, and the frame of them it
// begins at. Kept by the control threads for as long as the device's
// thread may read it.
struct LoopSamples {
    const unsigned char* samples = nullptr;
    std::int64_t frames = 0;
    std::int64_t start = 0;
    // Which handing-over this is: a later one may reuse an earlier's address.
    std::uint64_t serial = 0;
};

// A change of the background's gain: raised-cosine from `from` to `to`
// (linear amplitudes) over `frames` stream frames from frame `start`, which
// starts and ends without a corner in the envelope.
struct GainRamp {
    double from = 0;
    double to = 0;
    std::int64_t start = 0;
    std::int64_t frames = 0;

    bool over(std::int64_t frame) const { return frame >= start + frames; }
    double at(std::int64_t frame) const
    {
        if (over(frame))
            return to;
        if (frame <= start)
            return from;
        const double x = static_cast<double>(frame - start) / static_cast<double>(frames);
        return from + (to - from) * (0.5 - 0.5 * std::cos(std::numbers::pi * x));
    }
};

// Where the background stood after a callback, for the control threads.
struct LoopSnapshot {
    std::uint64_t loop_serial = 0;   // 0: none
    std::int64_t frame = 0;      // the stream's next frame
    std::int64_t position = 0;   // the loop's frame there
    GainRamp ramp;
    unsigned gain_taken = 0;     // the last gain request the callback took
};

// A sound's way through the engine: handed over (armed), its first frame
// placed (playing), its last frame handed to the device or abandoned (done).
enum EngineState : int { idle, armed, playing, done };

// What the device's thread and the control threads share while a stream
// runs. The device's thread only copies samples, reads the clock and stores
// atomics.
struct SoundOutput::Engine {
    explicit Engine(const StreamFormat& stream_format)
        : format(stream_format)
        , frame_bytes((stream_format.format == SampleFormat::int16 ? sizeof(std::int16_t) : sizeof(float)) *
                      static_cast<std::size_t>(stream_format.channels))
        , block_frames(std::max(1, stream_format.rate / 4))
    {
    }

    static constexpr double at_once = -std::numeric_limits<double>::infinity();

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags status, void* engine);

    ClockLine line() const;

    double time_of(std::int64_t frame) const { return time_of(frame, line()); }

    double time_of(std::int64_t frame, const ClockLine& line) const
    {
        return line.origin + line.drift * static_cast<double>(frame - line.reference) +
               static_cast<double>(frame) / format.rate;
    }

    // The frame that leaves the device at `seconds` of the steady clock.
    std::int64_t frame_at(double seconds, const ClockLine& line) const
    {
        const double per_frame = 1.0 / format.rate + line.drift;
        return std::llround((seconds - line.origin + line.drift * static_cast<double>(line.reference)) / per_frame);
    }

    std::size_t bytes(std::int64_t frames) const { return static_cast<std::size_t>(frames) * frame_bytes; }

    // `now`: the steady clock's seconds when the callback ran (a model's
    // own in the tests, which drive a stream without a device).
    void fill(unsigned char* out, std::int64_t count, const PaStreamCallbackTimeInfo& time,
              PaStreamCallbackFlags status, double now);

    // The background, summed under what the buffer holds; the samples held
    // at full scale between `sound_from` and `sound_to`, where the sound plays.
    std::int64_t add_loop(unsigned char* out, std::int64_t count, std::int64_t first, std::int64_t sound_from,
                          std::int64_t sound_to);
    LoopSnapshot loop_snapshot() const;
    // From a control thread: the background's gain (linear) from the next
    // callback on, over `ramp_frames`; the request's number.
    unsigned ask_loop_gain(double gain, std::int64_t ramp_frames);

    // Keeps every move of the last seconds, and the largest of the sound under way.
    void note_doubt(double now, double doubt, bool sound_under_way);

    // One reading of the device's delay: when this buffer's first frame will
    // leave it, on the steady clock.
    void note_reading(std::int64_t first, double now, const PaStreamCallbackTimeInfo& time);

    // Set before the stream starts.
    const StreamFormat format;
    const std::size_t frame_bytes;
    const std::int64_t block_frames;
    PaStream* stream = nullptr;
    double output_latency = 0.1;
    bool asked_for_realtime = false;
    // Why the device's thread runs at normal priority, where the system
    // said so when the stream started (Windows' MMCSS); empty if it did not.
    std::string realtime_refusal;
    // Whether the delay readings are a sound server's estimate, which
    // settles over the stream's first seconds.
    bool server_estimate = false;
    // Whether every sound plays on this stream, fitted to its rate and
    // channels, rather than on one of its own format.
    bool shared = false;

    // Control threads only, under the SoundOutput's mutex.
    bool closed = false;
    std::atomic<bool> failed{false};

    // Handed over to the device's thread: written while the state is idle or
    // done, published by the store of `armed`.
    const unsigned char* sound_samples = nullptr;
    std::int64_t sound_frames = 0;
    std::atomic<double> target{at_once};
    std::atomic<bool> abandon{false};
    std::atomic<int> state{idle};

    // Back from the device's thread, published by the store of `done`.
    std::atomic<std::int64_t> onset_frame{0};
    std::atomic<double> onset_time{0};       // by the line when the onset was placed
    std::atomic<int> steps_at_onset{0};
    std::atomic<int> steps{0};               // the clock's steps so far: break-ups and jumps
    std::atomic<std::int64_t> last_frame{0};
    std::atomic<double> late_by{0};
    std::atomic<int> underflows{0};
    // The most frames one callback was asked for: the buffer the device
    // really runs with, where the stream left it to the host.
    std::atomic<std::int64_t> largest_callback{0};
    // The device's clock moving unlike its readings: the moves of the last
    // seconds, and the largest while the sound was armed or playing.
    static constexpr double doubt_lookback = 2.0;
    RecentMoves recent_moves;
    std::atomic<double> doubt_during{0};
    std::atomic<bool> abandoned{false};
    std::atomic<std::int64_t> frames_written{0};

    // The background: its samples published by the store of `loop`, which
    // the device's thread marks as in use (`loop_in_use`) for as long as a
    // callback reads them; its gain asked for by the store of `loop_gain_asked`.
    std::atomic<const LoopSamples*> loop{nullptr};
    std::atomic<const LoopSamples*> loop_in_use{nullptr};
    std::atomic<double> loop_gain{0};
    std::atomic<std::int64_t> loop_ramp_frames{0};
    std::atomic<unsigned> loop_gain_asked{0};
    // Back from the device's thread, for the sound under way: the samples
    // held at full scale and the loop's place at its first frame, in
    // seconds (NaN without a background), published by the store of `done`.
    std::atomic<std::int64_t> clipped{0};
    std::atomic<double> loop_at_onset{std::numeric_limits<double>::quiet_NaN()};
    // The background's state after each callback, under a sequence count.
    std::atomic<unsigned> loop_sequence{0};
    std::atomic<std::uint64_t> loop_serial_published{0};
    std::atomic<std::int64_t> loop_frame_published{0};
    std::atomic<std::int64_t> loop_position_published{0};
    std::atomic<double> ramp_from_published{0};
    std::atomic<double> ramp_to_published{0};
    std::atomic<std::int64_t> ramp_start_published{0};
    std::atomic<std::int64_t> ramp_frames_published{0};
    std::atomic<unsigned> loop_gain_taken{0};
#ifdef TOVRIN_ALSA
    std::atomic<bool> thread_known{false};
    pthread_t thread{};
#endif

    // The clock's line, as last fitted, for the control threads.
    std::atomic<unsigned> fit_sequence{0};
    std::atomic<double> fit_origin{0};
    std::atomic<double> fit_drift{0};
    std::atomic<std::int64_t> fit_reference{0};
    std::atomic<double> fit_residual{0};
    std::atomic<int> fit_readings{0};
    std::atomic<int> fit_blocks{0};
    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);

    // The device's thread's own.
    int clock_steps = 0;
    std::int64_t warm_frames = 0;
    bool warm = false;
    std::int64_t position = 0;
    const LoopSamples* loop_playing = nullptr;
    std::uint64_t loop_playing_serial = 0;
    std::int64_t loop_position = 0;
    unsigned loop_gain_seen = 0;
    GainRamp loop_ramp;
    LowerEnvelope envelope;
    ClockWatch watch{0.1, 1};   // set for the stream before it starts
    ClockLine published;
};

}  // namespace tovrin::media
