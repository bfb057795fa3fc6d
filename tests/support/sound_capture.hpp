#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/realtime/child_process.hpp"
#endif

namespace tovrin::testing {

// What the default sound output was given, read back from a recording: on
// Linux the WAV file that ALSA's `file` plugin wrote during one stream; on
// Windows (under Wine) the monitor of the PulseAudio null sink that Wine's
// WASAPI plays to, which the test runner records.
struct Recording {
    // ALSA's name of the sample format the device was opened with ("S16_LE",
    // "FLOAT_LE", ...), so a conversion on the way shows up here. Under Wine
    // always the monitor's "S16_LE": WASAPI's shared mode converts whatever
    // the program gives it to the sink's format.
    std::string format;
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;
    std::vector<std::int16_t> int16_samples;   // filled when format is "S16_LE"
    std::vector<float> float32_samples;        // filled when format is "FLOAT_LE"
};

// Linux: turns the process's default ALSA output into a recorder: a
// temporary HOME whose .asoundrc sends the default PCM through the `file`
// plugin into a PulseAudio null sink of its own, which takes any channel
// count, format and rate and plays them in real time. ALSA reads that file
// when PortAudio starts, so call instance() before the first Pa_Initialize
// of the process; the capture stays until the process ends.
//
// Windows: reads the raw recording of the sink's monitor that the runner
// (scripts/test-windows-gui.sh) makes with parec while the tests run, named
// with its shape by TOVRIN_TEST_MONITOR ("<file>;<rate>;<channels>", 16-bit
// samples); without it, instance() throws.
class SoundCapture {
public:
    static SoundCapture& instance();

    // The newest recording since the last clear(), from its first sound to
    // its last (the silence a stream plays before and after a sound is left
    // out, and so are a sound's own silent first and last frames); nothing
    // if the default output has been given only silence since, or nothing at
    // all. A stream may stay open across clears: then it is what the stream
    // was given since. Clear before each playback to be sure of what you read.
    std::optional<Recording> last_recording() const;
    // Linux: both PCMs' recordings.
    void clear();

#ifndef _WIN32
    // Linux: beside the default, a PCM of this name records the same way
    // into a folder of its own: a device that a lab chooses by name.
    static constexpr const char* named_pcm = "tovrin_direct";
    // As last_recording(), of the PCM named `named_pcm`.
    std::optional<Recording> last_named_recording() const;
#endif

    // Whether the newest recording holds anything but silence yet: the
    // device is being given a sound. For waiting until a sound is under way.
    bool sound_under_way() const;

    const std::filesystem::path& directory() const { return directory_; }

private:
    SoundCapture();
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // Bytes of each recording already read by a clear().
    std::uintmax_t mark_of(const std::filesystem::path& path) const;
#ifndef _WIN32
    std::optional<Recording> newest_recording(const std::filesystem::path& directory) const;
#endif

    std::map<std::filesystem::path, std::uintmax_t> marks_;
    std::filesystem::path home_;
    std::filesystem::path directory_;
#ifdef _WIN32
    std::filesystem::path monitor_;
    int rate_ = 0;
    int channels_ = 0;
#else
    std::filesystem::path named_directory_;
    std::optional<std::string> previous_home_;
    std::optional<realtime::ChildProcess> server_;
#endif
};

}  // namespace tovrin::testing
