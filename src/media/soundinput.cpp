/*
 * Records one mono float stream from an input device into memory of a fixed size and later tells
 * when any recorded frame reached the device, on the steady clock. The constructor picks the
 * device, sizes the buffers and starts the stream, and from then on PortAudio's callback appends
 * samples, clock readings and overflow times. Other threads read while recording goes on: the
 * callback writes an entry first and then stores its count with release, and the readers look only
 * at entries below the count they loaded. Times come from a line fitted to the readings around the
 * frame asked for, not from a single callback's timing.
 */
#include "media/soundinput.hpp"

#include "audiosystem.hpp"
#include "media/clockfit.hpp"

#include <algorithm>
#include <cmath>

#include <portaudio.h>

namespace tovrin::media {

namespace {


double seconds_of(SteadyClock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

SteadyClock::time_point time_point_of(double seconds)
{
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds)));
}

// A device matches by its whole name or, on ALSA, by the part in brackets at its end: "hw:1,0"
// finds "USB Audio: - (hw:1,0)". Devices without input channels never match, so an output of the
// same name is passed over.
bool names_input(const PaDeviceInfo& info, const std::string& name)
{
    if (info.maxInputChannels <= 0 || info.name == nullptr)
        return false;
    const std::string own = info.name;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info.hostApi);
    return own == name || (api != nullptr && api->type == paALSA && own.ends_with(" (" + name + ")"));
}

// Without a name this gives the system's default input. With one, the first match in PortAudio's
// order wins, so of two devices with equal names the later cannot be reached.
PaDeviceIndex input_device(const std::optional<std::string>& name)
{
    if (!name) {
#ifdef _WIN32
        // As for the output: WASAPI's, where there is one.
        const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
        if (const PaHostApiInfo* info = wasapi >= 0 ? Pa_GetHostApiInfo(wasapi) : nullptr;
            info != nullptr && info->defaultInputDevice != paNoDevice)
            return info->defaultInputDevice;
#endif
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice)
            throw PlaybackError("no sound input device found: connect the output to an input with a cable (or a "
                                "microphone), or enable an input in the system's sound settings");
        return index;
    }
    // Collects the inputs passed over, so that the error can list the names that would have
    // worked.
    std::string there;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info == nullptr)
            continue;
        if (names_input(*info, *name))
            return index;
        if (info->maxInputChannels > 0 && info->name != nullptr)
            there += (there.empty() ? "" : ", ") + std::string(info->name);
    }
    throw PlaybackError("no sound input device is named \"" + *name + "\"" +
                        (there.empty() ? ": the system offers no input device at all"
                                       : "; the sound input devices are: " + there));
}

}  // namespace

struct SoundInput::Callback {
    static int call(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags status, void* self)
    {
        // Read before anything else, so that the work below does not add to the reading.
        const double now = seconds_of(SteadyClock::now());
        // Both times are on PortAudio's own clock; only their difference is carried over to the
        // steady clock.
        double delay = time->currentTime - time->inputBufferAdcTime;
        // The negated test also catches NaN. The -1 makes take() fall back on the stream's
        // reported latency.
        if (time->currentTime <= 0 || time->inputBufferAdcTime <= 0 || !(delay >= 0 && delay < 10))
            delay = -1;
        static_cast<SoundInput*>(self)->take(static_cast<const float*>(input), static_cast<std::int64_t>(frames),
                                             now, delay, (status & paInputOverflow) != 0);
        return paContinue;
    }
};

SoundInput::SoundInput(const std::optional<std::string>& name, int rate, double seconds)
    : rate_(rate)
{
    start_audio();
    const PaDeviceIndex device = input_device(name);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const PaHostApiInfo* api = info != nullptr ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    description_ = std::string(info != nullptr && info->name != nullptr ? info->name : "the default input device") +
                   " (" + (api != nullptr && api->name != nullptr ? api->name : "an unknown host API") + ")";
    // All buffers get their full size before the stream starts, so the callback never allocates:
    // 2.5 seconds at 48000 Hz make 120000 samples.
    samples_.resize(static_cast<std::size_t>(std::ceil(seconds * rate)));
    // Each callback that keeps samples uses one reading, so this suffices for callbacks of 16
    // frames or more; 120000 samples give 7564 readings.
    readings_.resize(samples_.size() / 16 + 64);
    overflow_times_.resize(256);

    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.05;
    PaStream* stream = nullptr;
    if (const PaError error = Pa_OpenStream(&stream, &parameters, nullptr, rate, paFramesPerBufferUnspecified,
                                            paNoFlag, &Callback::call, this);
        error != paNoError)
        throw PlaybackError("Pa_OpenStream failed for the input \"" + description_ + "\": " +
                            std::to_string(rate) + " Hz mono: " + portaudio_text(error));
    note_stream_opened();
    // Set before the stream starts, because the callback reads it without a lock.
    if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream); stream_info != nullptr &&
                                                                     stream_info->inputLatency > 0)
        input_latency_ = stream_info->inputLatency;
    // The destructor does not run when the constructor throws, so the stream is closed here.
    if (const PaError error = Pa_StartStream(stream); error != paNoError) {
        Pa_CloseStream(stream);
        note_stream_closed();
        throw PlaybackError("Pa_StartStream failed for the input \"" + description_ + "\": " + portaudio_text(error));
    }
    stream_ = stream;
}

// The stream must be gone before the members are, since the callback writes into them through the
// pointer it was given.
SoundInput::~SoundInput()
{
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    Pa_CloseStream(static_cast<PaStream*>(stream_));
    note_stream_closed();
}

// The device's thread: copies and notes, nothing more.
void SoundInput::take(const float* input, std::int64_t count, double now, double adc_delay, bool overflowed)
{
    const std::int64_t first = frames_.load(std::memory_order_relaxed);
    const std::int64_t room = static_cast<std::int64_t>(samples_.size()) - first;
    // Once the buffer is full, nothing more is kept, neither samples nor readings nor overflows.
    const std::int64_t kept = std::clamp<std::int64_t>(count, 0, room);
    if (kept <= 0)
        return;
    // A missing buffer is recorded as silence, so that later frames keep their numbers and thus
    // their times.
    if (input != nullptr)
        std::copy(input, input + kept, samples_.begin() + first);
    else
        std::fill(samples_.begin() + first, samples_.begin() + first + kept, 0.0F);
    if (overflowed) {
        overflows_.fetch_add(1, std::memory_order_relaxed);
        if (const std::size_t n = overflow_count_.load(std::memory_order_relaxed); n < overflow_times_.size()) {
            overflow_times_[n] = now;
            overflow_count_.store(n + 1, std::memory_order_release);
        }
    }
    const std::size_t reading = reading_count_.load(std::memory_order_relaxed);
    if (reading < readings_.size()) {
        const double delay = adc_delay >= 0 ? adc_delay : input_latency_;
        delay_.store(delay, std::memory_order_relaxed);
        // The origin is when frame 0 would have been captured by this reading alone: frame 48000
        // at 48000 Hz, seen at 100.0 s with a delay of 0.01 s, gives 98.99 s.
        readings_[reading] = {first, now - delay - static_cast<double>(first) / rate_};
        reading_count_.store(reading + 1, std::memory_order_release);
    }
    // Stored after the copy, so that the count never covers samples still being written.
    frames_.store(first + kept, std::memory_order_release);
}

// Compares against the times of the callbacks that reported a loss, with both ends of the reach
// included.
bool SoundInput::dropped_near(SteadyClock::time_point at, SteadyClock::duration within) const
{
    const std::size_t count = overflow_count_.load(std::memory_order_acquire);
    const double centre = seconds_of(at);
    const double reach = std::chrono::duration<double>(within).count();
    // Past the times kept, any later loss may lie near.
    if (count == overflow_times_.size() && centre + reach >= overflow_times_.back())
        return true;
    for (std::size_t i = 0; i < count; ++i)
        if (std::abs(overflow_times_[i] - centre) <= reach)
            return true;
    return false;
}

std::vector<float> SoundInput::samples(std::int64_t first, std::int64_t count) const
{
    // The end is clamped first, as the start is then held below it. With 1000 frames recorded,
    // asking for 200 from 900 gives 100; asking for 100 from -50 gives the first 50.
    const std::int64_t end = std::clamp<std::int64_t>(first + count, 0, frames());
    first = std::clamp<std::int64_t>(first, 0, end);
    return {samples_.begin() + first, samples_.begin() + end};
}

std::optional<SteadyClock::time_point> SoundInput::time_of(std::int64_t frame) const
{
    const std::size_t count = reading_count_.load(std::memory_order_acquire);
    // Only readings within three seconds on either side count, so the fit follows the device's
    // clock near this frame. Without any there is no time to give.
    const std::int64_t span = 3 * static_cast<std::int64_t>(rate_);
    LowerEnvelope envelope;
    for (std::size_t i = 0; i < count; ++i)
        if (std::abs(readings_[i].first - frame) <= span)
            envelope.add(readings_[i].first, readings_[i].origin, std::max(1, rate_ / 4));
    const ClockLine line = envelope.fit();
    if (line.readings == 0)
        return std::nullopt;
    return time_point_of(line.origin + line.drift * static_cast<double>(frame - line.reference) +
                         static_cast<double>(frame) / rate_);
}

}  // namespace tovrin::media
