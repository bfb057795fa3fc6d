#include "outputdevice.hpp"

#include <portaudio.h>

namespace tovrin::media {

OutputDeviceProbe::OutputDeviceProbe()
{
    if (const PaError error = Pa_Initialize(); error != paNoError)
        throw PlaybackError(std::string("Pa_Initialize failed: ") + Pa_GetErrorText(error));
    device_ = Pa_GetDefaultOutputDevice();
    if (device_ == paNoDevice) {
        Pa_Terminate();
        throw PlaybackError("Pa_GetDefaultOutputDevice failed: there is no default output device");
    }
}

OutputDeviceProbe::~OutputDeviceProbe()
{
    Pa_Terminate();
}

std::string OutputDeviceProbe::device_name() const
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_);
    return info != nullptr && info->name != nullptr ? info->name : "the default output device";
}

std::optional<std::string> OutputDeviceProbe::refusal(int channels, int rate, SampleFormat format) const
{
    PaStreamParameters parameters{};
    parameters.device = device_;
    parameters.channelCount = channels;
    parameters.sampleFormat = format == SampleFormat::int16 ? paInt16 : paFloat32;
    parameters.suggestedLatency = Pa_GetDeviceInfo(device_)->defaultHighOutputLatency;
    const PaError answer = Pa_IsFormatSupported(nullptr, &parameters, rate);
    if (answer == paFormatIsSupported)
        return std::nullopt;
    return std::string(Pa_GetErrorText(answer));
}

}  // namespace tovrin::media
