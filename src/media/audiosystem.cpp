#include "audiosystem.hpp"

#include "soundserver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

// Set by the build where the libraries PortAudio probes through are linked.
#ifdef TOVRIN_HAVE_ALSA_LIB
#include <alsa/asoundlib.h>
#endif
#ifdef TOVRIN_HAVE_JACK_LIB
#include <jack/jack.h>
#endif
#ifdef _WIN32
#include <pa_win_wasapi.h>
#endif

namespace tovrin::media {

namespace {

#ifdef TOVRIN_HAVE_ALSA_LIB
void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef TOVRIN_HAVE_JACK_LIB
void ignore_jack(const char*) {}
// JACK's own default, once the probe is over: a JACK device in use may still
// have something to say.
void print_jack(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
}
#endif

// The probe asks every device ALSA's configuration names (most of them absent
// on any one machine) and tries to reach a JACK server; each failure is
// printed by the library. None concerns the device that will be used, which
// is opened after the probe with the libraries' messages back on.
class QuietProbe {
public:
    QuietProbe()
    {
#ifdef TOVRIN_HAVE_ALSA_LIB
        snd_lib_error_set_handler(ignore_alsa);
#endif
#ifdef TOVRIN_HAVE_JACK_LIB
        jack_set_error_function(ignore_jack);
        jack_set_info_function(ignore_jack);
#endif
    }
    ~QuietProbe()
    {
#ifdef TOVRIN_HAVE_ALSA_LIB
        snd_lib_error_set_handler(nullptr);
#endif
#ifdef TOVRIN_HAVE_JACK_LIB
        jack_set_error_function(print_jack);
        jack_set_info_function(print_jack);
#endif
    }
    QuietProbe(const QuietProbe&) = delete;
    QuietProbe& operator=(const QuietProbe&) = delete;
};

std::mutex start_mutex;
bool started = false;
int open_streams = 0;   // under start_mutex

// ALSA's devices that mix every stream into a sound server's or a card's
// one rate; every other device leads to a card as it is (a card opened
// directly is "<card>: <device> (hw:0,0)", others name a card's outputs or
// a lab's own PCM).
bool alsa_mixes(const std::string& name)
{
    for (const char* mixer : {"default", "pulse", "pipewire", "jack", "dmix", "sysdefault"})
        if (name == mixer)
            return true;
    return false;
}

// Every host API of Windows plays through its audio engine or a driver that
// would spread a mono stream over the speakers as it likes.
bool windows_host_api(PaHostApiTypeId type)
{
    return type == paWASAPI || type == paMME || type == paDirectSound || type == paWDMKS || type == paASIO;
}

std::string host_api_name(PaHostApiIndex index)
{
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    return info != nullptr && info->name != nullptr ? info->name : "an unknown host API";
}

OutputDevice device_at(PaDeviceIndex index)
{
    OutputDevice device;
    device.index = index;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    device.name = info != nullptr && info->name != nullptr ? info->name : "the default output device";
    device.host_api = info != nullptr ? host_api_name(info->hostApi) : "an unknown host API";
    if (info == nullptr)
        return device;
    device.rate = static_cast<int>(info->defaultSampleRate);
    device.max_channels = info->maxOutputChannels;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    if (api != nullptr && api->type == paWASAPI)
        device.mixer_rate = device.rate;
    if (api != nullptr && api->type == paALSA && !alsa_mixes(device.name))
        device.direct = true;
    if (api != nullptr && windows_host_api(api->type))
        device.upmix_mono = true;
    return device;
}

#ifdef _WIN32
// MME, PortAudio's default on Windows, adds tens of milliseconds and its own
// timing; WASAPI in shared mode plays alongside the lab's other sounds.
OutputDevice preferred_windows_device()
{
    const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
    if (wasapi >= 0) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(wasapi);
        if (info != nullptr && info->defaultOutputDevice != paNoDevice)
            return device_at(info->defaultOutputDevice);
    }
    // A faulty default endpoint is left without a default (the bundle's
    // PortAudio skips it): WASAPI may still have other outputs.
    bool other_outputs = false;
    for (PaDeviceIndex index = 0; wasapi >= 0 && index < Pa_GetDeviceCount(); ++index)
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
            info != nullptr && info->hostApi == wasapi && info->maxOutputChannels > 0)
            other_outputs = true;
    // The next host API in PortAudio's own order that has an output.
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex api = 0; api < count; ++api) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        if (api == wasapi || info == nullptr || info->defaultOutputDevice == paNoDevice)
            continue;
        OutputDevice device = device_at(info->defaultOutputDevice);
        device.fallback_note = std::string(other_outputs ? "WASAPI has no default output device (name one with "
                                                           "--sound-device)"
                                                         : "WASAPI has no output device") +
                               "; sounds play through " + device.host_api + " instead";
        return device;
    }
    return {};
}
#endif

PaDeviceIndex default_output_index()
{
#ifdef _WIN32
    return preferred_windows_device().index;
#else
    return Pa_GetDefaultOutputDevice();
#endif
}

PaHostApiIndex preferred_host_api()
{
#ifdef _WIN32
    return Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
#else
    return Pa_GetDefaultHostApi();
#endif
}

}  // namespace

// The list as the rest of the program asks for it (sounddevices.hpp).
std::vector<ListedDevice> output_devices()
{
    start_audio();
    return listed_devices();
}

std::vector<ListedDevice> listed_devices()
{
    std::vector<ListedDevice> devices;
    const PaDeviceIndex default_index = default_output_index();
    const PaHostApiIndex preferred = preferred_host_api();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr || info->maxOutputChannels <= 0 || info->name == nullptr)
            continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        ListedDevice device;
        device.index = index;
        device.name = info->name;
        device.host_api = host_api_name(info->hostApi);
        device.alsa = api != nullptr && api->type == paALSA;
        device.preferred_api = info->hostApi == preferred;
        device.is_default = index == default_index;
        devices.push_back(std::move(device));
    }
    return devices;
}

void start_audio()
{
    const std::lock_guard lock(start_mutex);
    if (started)
        return;
    PaError error = paNoError;
    {
        const QuietProbe quiet;
        error = Pa_Initialize();
    }
    if (error != paNoError)
        throw PlaybackError("the sound system could not start (Pa_Initialize failed: " + portaudio_text(error) +
                            "); no sound can be played");
    started = true;
}

bool restart_audio()
{
    {
        const std::lock_guard lock(start_mutex);
        if (open_streams > 0)
            return false;
        if (started)
            Pa_Terminate();
        started = false;
    }
    start_audio();
    return true;
}

void note_stream_opened()
{
    const std::lock_guard lock(start_mutex);
    ++open_streams;
}

void note_stream_closed()
{
    const std::lock_guard lock(start_mutex);
    --open_streams;
}

std::string OutputDevice::describe() const
{
    if (exclusive)
        return name + " (" + host_api + ", exclusive mode, at each sound's own rate)";
    if (server)
        return name + " (" + host_api + ", through the sound server, whose sink runs at " + std::to_string(rate) +
               " Hz)";
    if (mixer_rate > 0)
        return name + " (" + host_api + ", shared mode, mixer at " + std::to_string(mixer_rate) + " Hz)";
    return name + " (" + host_api + ")";
}

namespace {

// Never the default in its place: its timing would pass for the named one's.
OutputDevice chosen_device(const SoundDevice& named)
{
    if (named.name) {
        const std::vector<ListedDevice> devices = listed_devices();
        const std::optional<std::size_t> found = find_device(devices, *named.name);
        if (!found)
            throw PlaybackError(unknown_device_message(*named.name, devices));
        return device_at(devices[*found].index);
    }
#ifdef _WIN32
    OutputDevice device = preferred_windows_device();
#else
    OutputDevice device;
    if (const PaDeviceIndex index = Pa_GetDefaultOutputDevice(); index != paNoDevice)
        device = device_at(index);
#endif
    if (device.index == paNoDevice)
        throw PlaybackError(no_output_device_message());
    return device;
}

bool is_wasapi(const OutputDevice& device)
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    return api != nullptr && api->type == paWASAPI;
}

}  // namespace

OutputDevice output_device(const SoundDevice& named)
{
    OutputDevice device = chosen_device(named);
    if (named.exclusive) {
        // Never the shared mixer in its place: its timing would pass for
        // the exclusive stream's.
        if (!is_wasapi(device))
            throw PlaybackError("--exclusive asks for WASAPI's exclusive mode, which only Windows' WASAPI devices "
                                "have; " + device.describe() + " is not one: leave out --exclusive, or name a "
                                "WASAPI device (tovrin --sound-devices lists them)");
        device.exclusive = true;
        device.mixer_rate = 0;
        device.direct = true;
    }
    // Only WASAPI has it; elsewhere the console says it is not honoured.
    device.raw = named.raw && is_wasapi(device);
    // ALSA's pulse device (and the default one that leads to it) takes any
    // rate and reports 44100 Hz; the server converts to its sink's.
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (api != nullptr && api->type == paALSA && (device.name == "pulse" || device.name == "default")) {
        if (const std::optional<int> rate = sound_server_rate()) {
            device.rate = *rate;
            device.server = true;
        }
    }
    return device;
}

StreamFormat stream_shape(const OutputDevice& device, const StreamFormat& sound)
{
    const bool fitted = !device.direct && device.rate > 0;
    StreamFormat stream = sound;
    if (fitted)
        stream.rate = device.rate;
    // A mono sound plays on both sides; a device of one channel, or of fewer
    // than the sound has, is asked for the sound's own count.
    if (device.max_channels >= 2 && (fitted || (device.upmix_mono && sound.channels == 1)))
        stream.channels = std::max(2, sound.channels);
    return stream;
}

#ifdef _WIN32
namespace {

PaWasapiStreamInfo wasapi_mode(bool exclusive, bool raw)
{
    PaWasapiStreamInfo wasapi{};
    wasapi.size = sizeof wasapi;
    wasapi.hostApiType = paWASAPI;
    wasapi.version = 1;
    wasapi.flags = exclusive ? static_cast<unsigned long>(paWinWasapiExclusive) : 0;
    wasapi.streamOption = raw ? eStreamOptionRaw : eStreamOptionNone;
    return wasapi;
}

}  // namespace
#endif

PaStreamParameters stream_parameters(const OutputDevice& device, int channels, SampleFormat format)
{
    PaStreamParameters parameters{};
    parameters.device = device.index;
    parameters.channelCount = channels;
    parameters.sampleFormat = format == SampleFormat::int16 ? paInt16 : paFloat32;
    // Sounds are placed by the device's clock whatever its buffer, so the
    // buffer can be deep enough to ride out a busy moment.
    constexpr double least_latency = 0.1;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    parameters.suggestedLatency = std::max(info != nullptr ? info->defaultHighOutputLatency : 0.0, least_latency);
#ifdef _WIN32
    if (device.exclusive || device.raw) {
        // Read by PortAudio only, during the calls these parameters go to:
        // one for each of exclusive, raw, and both, made once for every thread.
        static PaWasapiStreamInfo modes[3] = {wasapi_mode(true, false), wasapi_mode(false, true),
                                              wasapi_mode(true, true)};
        parameters.hostApiSpecificStreamInfo = &modes[(device.exclusive ? 1 : 0) + (device.raw ? 2 : 0) - 1];
    }
#endif
    return parameters;
}

namespace {

// WASAPI's codes (audioclient.h), which PortAudio 19.6 folds into one.
constexpr unsigned long audclnt_e_unsupported_format = 0x88890008;
constexpr unsigned long audclnt_e_device_in_use = 0x8889000A;
constexpr unsigned long audclnt_e_exclusive_mode_not_allowed = 0x8889000E;

}  // namespace

long wasapi_host_error()
{
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host == nullptr)
        return 0;
    // -1 until a host API has set it, which is no value of the enumeration.
    int type = 0;
    static_assert(sizeof type == sizeof host->hostApiType);
    std::memcpy(&type, &host->hostApiType, sizeof type);
    return type == paWASAPI ? host->errorCode : 0;
}

std::string refusal_text(const OutputDevice& device, PaError error, long host_error)
{
    std::string text = portaudio_text(error);
    if (!device.exclusive)
        return text;
    const unsigned long code = static_cast<unsigned long>(host_error) & 0xFFFFFFFFul;
    if (error == paInvalidSampleRate || error == paInvalidChannelCount || error == paSampleFormatNotSupported ||
        (error == paInvalidDevice && code == audclnt_e_unsupported_format))
        return text + " (in WASAPI's exclusive mode the device plays only the formats its driver takes, with no "
                      "mixer to convert: convert the sounds to a format it takes, or leave out --exclusive to "
                      "play through the system's mixer)";
    if (error == paDeviceUnavailable || (error == paInvalidDevice && code == audclnt_e_device_in_use))
        return text + " (in WASAPI's exclusive mode the device takes one program at a time: another holds it, "
                      "or Windows' sound settings do not let programs take exclusive control of it)";
    if (error == paInvalidDevice && code == audclnt_e_exclusive_mode_not_allowed)
        return text + " (Windows' sound settings do not let programs take exclusive control of this device: "
                      "tick \"Allow applications to take exclusive control of this device\" in its properties' "
                      "Advanced tab, or leave out --exclusive)";
    return text + " (asked in WASAPI's exclusive mode, which the device refused: leave out --exclusive to play "
                  "through the system's mixer)";
}

std::string exclusive_formats_taken(const OutputDevice& device, SampleFormat format)
{
    static constexpr int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    std::vector<int> channel_counts{1, 2};
    if (device.max_channels > 2)
        channel_counts.push_back(device.max_channels);
    std::string taken;
    for (const int channels : channel_counts) {
        std::vector<int> fit;
        const PaStreamParameters parameters = stream_parameters(device, channels, format);
        for (const int rate : rates)
            if (Pa_IsFormatSupported(nullptr, &parameters, rate) == paFormatIsSupported)
                fit.push_back(rate);
        if (fit.empty())
            continue;
        std::string list;
        for (std::size_t i = 0; i < fit.size(); ++i)
            list += (i == 0 ? "" : i + 1 == fit.size() ? " or " : ", ") + std::to_string(fit[i]);
        taken += std::string(taken.empty() ? "" : "; ") + std::to_string(channels) +
                 (channels == 1 ? " channel" : " channels") + " at " + list + " Hz";
    }
    std::string asked;
    for (std::size_t i = 0; i < channel_counts.size(); ++i)
        asked += (i == 0 ? "" : i + 1 == channel_counts.size() ? " or " : ", ") + std::to_string(channel_counts[i]);
    if (taken.empty())
        return "in exclusive mode it takes none of " + asked + " channels at " + std::to_string(rates[0]) + " to " +
               std::to_string(std::end(rates)[-1]) + " Hz";
    return "in exclusive mode it takes " + taken;
}

std::string portaudio_text(PaError error)
{
    std::string text = Pa_GetErrorText(error);
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (error == paUnanticipatedHostError && host != nullptr && host->errorText != nullptr)
        text += std::string(": ") + host->errorText;
    return text;
}

}  // namespace tovrin::media
