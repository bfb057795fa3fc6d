#include "audiosystem.hpp"

#include "soundserver.hpp"

#include <algorithm>
#include <cstdio>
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
    // The next host API in PortAudio's own order that has an output.
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex api = 0; api < count; ++api) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        if (api == wasapi || info == nullptr || info->defaultOutputDevice == paNoDevice)
            continue;
        OutputDevice device = device_at(info->defaultOutputDevice);
        device.fallback_note = "WASAPI has no output device; sounds play through " + device.host_api + " instead";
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
    if (device.direct || device.rate <= 0)
        return sound;
    StreamFormat stream = sound;
    stream.rate = device.rate;
    // A mono sound plays on both sides; a device of one channel, or of fewer
    // than the sound has, is asked for the sound's own count.
    if (device.max_channels >= 2)
        stream.channels = std::max(2, sound.channels);
    return stream;
}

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
    if (device.exclusive) {
        // Read by PortAudio only, during the calls these parameters go to.
        static PaWasapiStreamInfo exclusive_mode = [] {
            PaWasapiStreamInfo wasapi{};
            wasapi.size = sizeof wasapi;
            wasapi.hostApiType = paWASAPI;
            wasapi.version = 1;
            wasapi.flags = static_cast<unsigned long>(paWinWasapiExclusive);
            return wasapi;
        }();
        parameters.hostApiSpecificStreamInfo = &exclusive_mode;
    }
#endif
    return parameters;
}

std::string refusal_text(const OutputDevice& device, PaError error)
{
    std::string text = portaudio_text(error);
    if (!device.exclusive)
        return text;
    if (error == paInvalidSampleRate || error == paInvalidChannelCount || error == paSampleFormatNotSupported)
        return text + " (in WASAPI's exclusive mode the device plays only the formats its driver takes, with no "
                      "mixer to convert: convert the sounds to a format it takes, or leave out --exclusive to "
                      "play through the system's mixer)";
    if (error == paDeviceUnavailable)
        return text + " (in WASAPI's exclusive mode the device takes one program at a time: another holds it, "
                      "or Windows' sound settings do not let programs take exclusive control of it)";
    return text + " (asked in WASAPI's exclusive mode, which the device refused: leave out --exclusive to play "
                  "through the system's mixer)";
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
