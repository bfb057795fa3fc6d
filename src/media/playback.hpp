#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
};

// An output stream on the default device, opened for one sound and ready to
// start. Opening is the slow part; start and play_to_end are quick to begin.
// Keeps its own copy of the sound, which must outlive the device's thread.
class Playback {
public:
    explicit Playback(const Sound& sound);
    explicit Playback(Sound&& sound);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Starts the sound and hands the device as much of it as its buffer
    // takes, without waiting; optional before play_to_end.
    void start();

    // Plays the whole buffer once (starting it if start was not called),
    // returns when its last frame was played and closes the stream; a second
    // call throws.
    PlaybackReport play_to_end();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// read_sound, open, play to the end, close.
PlaybackReport playsti(const std::string& wavpath, const std::string& wavfilename,
             const std::string& dtypeq);

}  // namespace tovrin::media
