#pragma once

#include <optional>
#include <string>

#include "media/playback.hpp"

namespace tovrin::media {

// The system's default output device, asked without playing anything
// whether it would open a stream of a given shape.
class OutputDeviceProbe {
public:
    // Throws PlaybackError if PortAudio cannot start or there is no default
    // output device.
    OutputDeviceProbe();
    ~OutputDeviceProbe();
    OutputDeviceProbe(const OutputDeviceProbe&) = delete;
    OutputDeviceProbe& operator=(const OutputDeviceProbe&) = delete;

    std::string device_name() const;

    // PortAudio's reason why the device refuses channels x rate in `format`,
    // with the same latency that playback asks for; nothing if it takes it.
    std::optional<std::string> refusal(int channels, int rate, SampleFormat format) const;

private:
    int device_ = -1;
};

}  // namespace tovrin::media
