#pragma once

#include <array>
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
    // Whether each sound plays at its own rate and channel count; else
    // every sound is fitted to one stream at the device's rate.
    bool direct() const { return direct_; }
    // The stream a sound of `sound`'s shape plays on.
    StreamFormat stream_for(const StreamFormat& sound) const;
    // The most output channels the device offers.
    int max_channels() const { return max_channels_; }

    // PortAudio's reason why the device refuses channels x rate in `format`,
    // with the same latency that playback asks for; nothing if it takes it.
    std::optional<std::string> refusal(int channels, int rate, SampleFormat format) const;

private:
    int device_ = -1;
    bool exclusive_ = false;
    bool direct_ = false;
    int rate_ = 0;
    int max_channels_ = 0;
    bool upmix_mono_ = false;
    // What the device takes in exclusive mode, per sample format, once asked.
    mutable std::array<std::optional<std::string>, 2> formats_taken_;
};

}  // namespace tovrin::media
