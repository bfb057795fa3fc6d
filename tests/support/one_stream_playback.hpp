#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "media/soundoutput.hpp"

// Playing one sound on a stream of its own, for the tests and benchmarks
// that measure a sound by itself; the program keeps one stream per session.
namespace tovrin::testing {

using media::PlaybackReport;
using media::Sound;

// One sound on an output stream of its own, opened when the object is made
// and ready to start. Opening is the slow part; start and play_to_end are
// quick to begin. For a session, SoundOutput keeps one stream for every sound.
class Playback {
public:
    using Clock = std::chrono::steady_clock;

    explicit Playback(const Sound& sound);
    explicit Playback(Sound&& sound);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Starts the stream, playing silence until the sound's first sample
    // leaves the device at `onset`, or at once if no time is given or the
    // time has passed (then the report says how late). Optional before
    // play_to_end; a second call throws.
    void start(std::optional<Clock::time_point> onset = std::nullopt);

    // Plays the whole buffer once (starting it at once if start was not
    // called) and returns when the device's clock has passed its last frame;
    // a second call throws. The stream plays silence for one more buffer's
    // time and closes when the object goes.
    PlaybackReport play_to_end();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts PortAudio, once per process, which probes every device and can take
// seconds: done at start-up, it is not done in the pause before the first
// sound. A failure is left for the first sound to report.
void prepare_playback() noexcept;

// read_sound, open a stream of its own, play to the end, close.
PlaybackReport playsti(const std::string& wavpath, const std::string& wavfilename,
             const std::string& dtypeq);

}  // namespace tovrin::testing
