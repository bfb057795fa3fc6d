#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::media {

class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { int16, float32 };

// "int16" or "float32"; anything else throws PlaybackError naming the value.
SampleFormat sample_format(const std::string& dtypeq);

// A whole sound file in memory, interleaved.
struct Sound {
    std::string path;   // where it was read from, for error messages
    SampleFormat format = SampleFormat::int16;
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;
    std::vector<std::int16_t> int16_samples;   // used when format == int16
    std::vector<float> float32_samples;        // used when format == float32
};

// Reads wavpath + "/" + wavfilename whole, in the format that dtypeq names.
Sound read_sound(const std::string& wavpath, const std::string& wavfilename,
                 const std::string& dtypeq);

// What the device's clock said about one playback, mapped onto the steady
// clock: when the sound reached the subject, and whether it broke up.
struct PlaybackReport {
    std::chrono::steady_clock::time_point first_sample;  // first sample left the device
    std::chrono::steady_clock::time_point last_sample;   // last sample left the device
    int underflows = 0;  // break-ups the device reported while the sound played
    // How much later than asked the first sample left: the device was not
    // fed in time. Zero when no time was asked for.
    std::chrono::steady_clock::duration late{};
    // Whether the device's thread ran at real-time priority; false where the
    // system refused it.
    bool realtime = true;
};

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

}  // namespace tovrin::media
