#pragma once

#include <optional>
#include <string>

#include "media/sound.hpp"
#include "media/sounddevices.hpp"

namespace tovrin::media {

// The output device the sounds would play on (the system's default or the
// one named), asked without playing anything whether it would open a stream
// of a given shape.
class OutputDeviceProbe {
public:
    // Throws PlaybackError if PortAudio cannot start, there is no default
    // output device, or none of the name given.
    explicit OutputDeviceProbe(const SoundDevice& device = {});
    ~OutputDeviceProbe();
    OutputDeviceProbe(const OutputDeviceProbe&) = delete;
    OutputDeviceProbe& operator=(const OutputDeviceProbe&) = delete;

    std::string device_name() const;
    bool exclusive() const { return exclusive_; }

    // PortAudio's reason why the device refuses channels x rate in `format`,
    // with the same latency that playback asks for; nothing if it takes it.
    std::optional<std::string> refusal(int channels, int rate, SampleFormat format) const;

private:
    int device_ = -1;
    bool exclusive_ = false;
};

}  // namespace tovrin::media
