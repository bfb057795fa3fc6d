/*
 * Looks up one output device at construction and answers later questions from the copied result,
 * without opening a stream. The const queries each rebuild a partial OutputDevice from those
 * copies for the shared helpers, so a helper that starts reading another field needs it filled in
 * here too.
 */
#include "media/outputdevice.hpp"

#include "audiosystem.hpp"

#include <portaudio.h>

namespace tovrin::media {

OutputDeviceProbe::OutputDeviceProbe(const SoundDevice& device)
{
    // Device indexes mean something only while PortAudio is initialized, so this precedes the
    // lookup whose index is kept.
    start_audio();
    const OutputDevice chosen = output_device(device);
    device_ = chosen.index;
    exclusive_ = chosen.exclusive;
    direct_ = chosen.direct;
    rate_ = chosen.rate;
    max_channels_ = chosen.max_channels;
    upmix_mono_ = chosen.upmix_mono;
}

StreamFormat OutputDeviceProbe::stream_for(const StreamFormat& sound) const
{
    // The index and exclusive flag keep their defaults here; only the fields set below reach
    // stream_shape.
    OutputDevice device;
    device.direct = direct_;
    device.rate = rate_;
    device.max_channels = max_channels_;
    device.upmix_mono = upmix_mono_;
    return stream_shape(device, sound);
}

// PortAudio stays started for the process: the session's sounds need it too.
OutputDeviceProbe::~OutputDeviceProbe() = default;

std::string OutputDeviceProbe::device_name() const
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
    // PortAudio gives null for an index out of range, hence the generic wording.
    return info != nullptr && info->name != nullptr ? info->name : "the default output device";
}

std::optional<std::string> OutputDeviceProbe::refusal(int channels, int rate, SampleFormat format) const
{
    OutputDevice device;
    device.index = device_;
    device.exclusive = exclusive_;
    device.max_channels = max_channels_;
    const PaStreamParameters parameters = stream_parameters(device, channels, format);
    // The null input parameters make this an output-only question.
    const PaError answer = Pa_IsFormatSupported(nullptr, &parameters, rate);
    if (answer == paFormatIsSupported)
        return std::nullopt;
    std::string text = refusal_text(device, answer, wasapi_host_error());
    if (exclusive_) {
        // The same for every refusal in one format: asked once.
        std::optional<std::string>& taken = formats_taken_[format == SampleFormat::int16 ? 0 : 1];
        if (!taken)
            taken = exclusive_formats_taken(device, format);
        text += "; " + *taken;
    }
    return text;
}

}  // namespace tovrin::media
