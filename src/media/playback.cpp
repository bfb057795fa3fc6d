#include "playback.hpp"

#include "support/utf8_path.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

// Declares sf_wchar_open on Windows in the libsndfile versions that hide it.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <portaudio.h>
#include <sndfile.h>

#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#include <pthread.h>
#include <sched.h>
#define TOVRIN_ALSA 1
#endif

namespace tovrin::media {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

std::string failure(std::string_view call, const std::string& path, std::string_view why)
{
    return std::string(call) + " failed for \"" + path + "\": " + std::string(why);
}

// PortAudio's text, with the host API's own where PortAudio has none better.
std::string portaudio_text(PaError error)
{
    std::string text = Pa_GetErrorText(error);
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (error == paUnanticipatedHostError && host != nullptr && host->errorText != nullptr)
        text += std::string(": ") + host->errorText;
    return text;
}

void check(PaError error, std::string_view call, const std::string& path)
{
    if (error != paNoError)
        throw PlaybackError(failure(call, path, portaudio_text(error)));
}

const char* format_name(SampleFormat format)
{
    return format == SampleFormat::int16 ? "int16" : "float32";
}

// libsndfile hands a floating-point file's samples to a 16-bit read without
// scaling (so they come out as -1, 0 or 1), and its scaling option scales to
// the file's own peak, which changes the level. Such files are read as
// floating point and scaled here as libsndfile scales 16-bit to float.
std::int16_t to_int16(float sample)
{
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// One open libsndfile handle, closed on every way out.
class SoundFile {
public:
    explicit SoundFile(const std::string& path)
        : path_(path)
    {
#ifdef _WIN32
        file_ = sf_wchar_open(utf8_path(path).c_str(), SFM_READ, &info_);
#else
        file_ = sf_open(path.c_str(), SFM_READ, &info_);
#endif
        if (file_ == nullptr)
            throw PlaybackError(failure("sf_open", path_, sf_strerror(nullptr)));
    }
    ~SoundFile() { sf_close(file_); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    const SF_INFO& info() const { return info_; }

    bool holds_floating_point() const
    {
        const int subtype = info_.format & SF_FORMAT_SUBMASK;
        return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    }

    // Fills `samples` with whole frames; returns how many frames came.
    sf_count_t read(std::vector<std::int16_t>& samples)
    {
        if (!holds_floating_point())
            return checked_read(sf_readf_short(file_, samples.data(), frames_of(samples)));
        std::vector<float> floats(samples.size());
        const sf_count_t frames = read(floats);
        std::transform(floats.begin(), floats.end(), samples.begin(), to_int16);
        return frames;
    }
    sf_count_t read(std::vector<float>& samples)
    {
        return checked_read(sf_readf_float(file_, samples.data(), frames_of(samples)));
    }

private:
    template <typename Sample>
    sf_count_t frames_of(const std::vector<Sample>& samples) const
    {
        return static_cast<sf_count_t>(samples.size()) / info_.channels;
    }

    sf_count_t checked_read(sf_count_t frames) const
    {
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            throw PlaybackError(failure("sf_readf", path_, sf_strerror(file_)));
        return frames;
    }

    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

template <typename Sample>
std::vector<Sample> read_samples(SoundFile& file, std::int64_t& frames)
{
    const auto channels = static_cast<std::size_t>(file.info().channels);
    std::vector<Sample> samples(static_cast<std::size_t>(frames) * channels);
    // A file may hold fewer frames than its header claims; keep what is there.
    frames = file.read(samples);
    samples.resize(static_cast<std::size_t>(frames) * channels);
    return samples;
}

// PortAudio, started once for the whole process: starting it probes every
// device, which is slow and, on Linux, fills the console with the sound
// system's messages. A failed start is tried again at the next sound.
class PortAudioLibrary {
public:
    static void start(const std::string& path) { static const PortAudioLibrary library(path); }

private:
    explicit PortAudioLibrary(const std::string& path) { check(Pa_Initialize(), "Pa_Initialize", path); }
    ~PortAudioLibrary() { Pa_Terminate(); }
};

// What the device's thread and ours share while a stream runs. The device's
// thread only copies samples and notes times in atomics: no locks, no
// allocation, no calls that may wait.
class Feed {
public:
    static constexpr double never = std::numeric_limits<double>::infinity();
    static constexpr double at_once = -std::numeric_limits<double>::infinity();

    Feed(const void* samples, std::int64_t frames, std::size_t frame_bytes, int rate)
        : samples_(static_cast<const unsigned char*>(samples))
        , frames_(frames)
        , frame_bytes_(frame_bytes)
        , rate_(rate)
    {
    }

    // When, on the stream's clock, the first sample is to leave the device:
    // `never` (silence) until set, `at_once` for the next buffer.
    void set_onset(double stream_time) { target_.store(stream_time); }

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags status, void* feed)
    {
        static_cast<Feed*>(feed)->fill(static_cast<unsigned char*>(output), static_cast<std::int64_t>(frames),
                                       time->outputBufferDacTime, status);
        return paContinue;
    }

    bool started() const { return started_.load(std::memory_order_acquire); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    double onset() const { return onset_.load(); }
    double last() const { return last_.load(); }
    double late() const { return late_.load(); }
    int underflows() const { return underflows_.load(); }
    int rate() const { return rate_; }
    std::int64_t frames() const { return frames_; }

#ifdef TOVRIN_ALSA
    // The device's thread, once it has run; for asking its priority.
    std::optional<pthread_t> thread() const
    {
        if (!thread_known_.load(std::memory_order_acquire))
            return std::nullopt;
        return thread_;
    }
#endif

private:
    void fill(unsigned char* out, std::int64_t count, double dac_time, PaStreamCallbackFlags status)
    {
#ifdef TOVRIN_ALSA
        if (!thread_known_.load(std::memory_order_relaxed)) {
            thread_ = pthread_self();
            thread_known_.store(true, std::memory_order_release);
        }
#endif
        if ((status & paOutputUnderflow) != 0) {
            // The device ran dry: what it played before no longer tells when
            // the next frames leave it.
            estimates_ = 0;
            if (position_ > 0 && position_ < frames_)
                underflows_.fetch_add(1);
        }
        const double first_frame_time = smoothed_time(dac_time);
        frames_out_ += count;
        std::int64_t offset = 0;
        if (!started_.load(std::memory_order_relaxed)) {
            offset = frames_until_onset(first_frame_time, count);
            if (offset >= count) {
                std::memset(out, 0, bytes(count));
                return;
            }
            onset_.store(first_frame_time + static_cast<double>(offset) / rate_);
            started_.store(true, std::memory_order_release);
        }
        std::memset(out, 0, bytes(offset));
        const std::int64_t copied = std::min(count - offset, frames_ - position_);
        std::memcpy(out + bytes(offset), samples_ + bytes(position_), bytes(copied));
        std::memset(out + bytes(offset + copied), 0, bytes(count - offset - copied));
        position_ += copied;
        if (position_ == frames_ && !finished_.load(std::memory_order_relaxed)) {
            // With nothing to play, the sound ends where it starts.
            const std::int64_t last_offset = std::max<std::int64_t>(offset, offset + copied - 1);
            last_.store(first_frame_time + static_cast<double>(last_offset) / rate_);
            finished_.store(true, std::memory_order_release);
        }
    }

    // Where the onset falls in this buffer; a time already past starts it at
    // once and notes by how much it is late.
    std::int64_t frames_until_onset(double first_frame_time, std::int64_t count)
    {
        const double target = target_.load();
        if (target == never)
            return count;
        if (target == at_once)
            return 0;
        const double frames_ahead = std::ceil((target - first_frame_time) * rate_ - 1e-6);
        if (frames_ahead >= static_cast<double>(count))
            return count;
        if (frames_ahead < 0) {
            late_.store(-frames_ahead / rate_);
            return 0;
        }
        return static_cast<std::int64_t>(frames_ahead);
    }

    // The device's time for a buffer's first frame wavers by milliseconds
    // from call to call; the frames themselves go out evenly. So each call
    // gives an estimate of when frame zero went out, and the median of the
    // recent ones times this buffer.
    double smoothed_time(double dac_time)
    {
        const double origin = dac_time - static_cast<double>(frames_out_) / rate_;
        origins_[next_origin_] = origin;
        next_origin_ = (next_origin_ + 1) % origins_.size();
        estimates_ = std::min(estimates_ + 1, origins_.size());
        // The newest `estimates_` entries lie just before next_origin_, cyclically.
        std::array<double, window> recent{};
        for (std::size_t i = 0; i < estimates_; ++i)
            recent[i] = origins_[(next_origin_ + origins_.size() - 1 - i) % origins_.size()];
        const auto middle = recent.begin() + static_cast<std::ptrdiff_t>(estimates_ / 2);
        std::nth_element(recent.begin(), middle, recent.begin() + static_cast<std::ptrdiff_t>(estimates_));
        return *middle + static_cast<double>(frames_out_) / rate_;
    }

    std::size_t bytes(std::int64_t frames) const { return static_cast<std::size_t>(frames) * frame_bytes_; }

    static constexpr std::size_t window = 15;

    const unsigned char* samples_;
    const std::int64_t frames_;
    const std::size_t frame_bytes_;
    const int rate_;

    std::atomic<double> target_{never};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<double> onset_{0};
    std::atomic<double> last_{0};
    std::atomic<double> late_{0};
    std::atomic<int> underflows_{0};
#ifdef TOVRIN_ALSA
    std::atomic<bool> thread_known_{false};
    pthread_t thread_{};
#endif
    static_assert(std::atomic<double>::is_always_lock_free);

    // The device's thread's own.
    std::int64_t position_ = 0;
    std::int64_t frames_out_ = 0;
    std::array<double, window> origins_{};
    std::size_t next_origin_ = 0;
    std::size_t estimates_ = 0;
};

// The stream's clock and the steady clock read together.
struct ClockPair {
    double stream = 0;
    Clock::time_point steady;
};

// The tightest of a few readings: a thread put aside between two reads would
// pair the clocks wrongly by as long as it waited.
ClockPair read_clocks(PaStream* stream)
{
    ClockPair best;
    auto widest = Clock::duration::max();
    for (int reading = 0; reading < 5; ++reading) {
        const auto before = Clock::now();
        const double stream_time = Pa_GetStreamTime(stream);
        const auto after = Clock::now();
        if (after - before < widest) {
            widest = after - before;
            best = {stream_time, before + (after - before) / 2};
        }
    }
    return best;
}

Clock::time_point steady_time(double stream_time, const ClockPair& now)
{
    return now.steady + std::chrono::duration_cast<Clock::duration>(Seconds(stream_time - now.stream));
}

double stream_time(Clock::time_point steady, const ClockPair& now)
{
    return now.stream + Seconds(steady - now.steady).count();
}

#ifdef TOVRIN_ALSA
bool is_alsa_device(PaDeviceIndex device)
{
    const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDeviceInfo(device)->hostApi);
    return host != nullptr && host->type == paALSA;
}
#endif

PaStreamParameters output_parameters(const Sound& sound)
{
    PaStreamParameters parameters{};
    parameters.device = Pa_GetDefaultOutputDevice();
    if (parameters.device == paNoDevice)
        throw PlaybackError(failure("Pa_GetDefaultOutputDevice", sound.path, "no default output device"));
    parameters.channelCount = sound.channels;
    parameters.sampleFormat = sound.format == SampleFormat::int16 ? paInt16 : paFloat32;
    // The onset and the end are timed by the device's clock whatever its
    // buffer, so the buffer can be deep enough to ride out a busy moment.
    constexpr double least_latency = 0.1;
    parameters.suggestedLatency =
        std::max(Pa_GetDeviceInfo(parameters.device)->defaultHighOutputLatency, least_latency);
    return parameters;
}

std::string describe(const Sound& sound)
{
    return std::to_string(sound.channels) + " channels, " + format_name(sound.format) + ", " +
           std::to_string(sound.rate) + " Hz";
}

// A callback stream on the default device, fed by `feed`, closed on every
// way out.
class OutputStream {
public:
    OutputStream(const Sound& sound, Feed& feed)
        : path_(sound.path)
    {
        const PaStreamParameters parameters = output_parameters(sound);
        const PaError error = Pa_OpenStream(&stream_, nullptr, &parameters, sound.rate,
                                            paFramesPerBufferUnspecified, paNoFlag, &Feed::callback, &feed);
        if (error != paNoError)
            throw PlaybackError(failure("Pa_OpenStream", path_, describe(sound) + ": " + portaudio_text(error)));
#ifdef TOVRIN_ALSA
        // Where the system refuses, PortAudio carries on at normal priority;
        // realtime() tells.
        if (is_alsa_device(parameters.device)) {
            PaAlsa_EnableRealtimeScheduling(stream_, 1);
            asked_for_realtime_ = true;
        }
#endif
    }
    ~OutputStream()
    {
        if (stream_ != nullptr)
            Pa_CloseStream(stream_);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool is_open() const { return stream_ != nullptr; }
    PaStream* get() const { return stream_; }
    bool asked_for_realtime() const { return asked_for_realtime_; }

    void start() { check(Pa_StartStream(stream_), "Pa_StartStream", path_); }

    // Whether the stream still runs; an error or a stop by the device says no.
    void check_running() const
    {
        const PaError active = Pa_IsStreamActive(stream_);
        if (active < 0)
            check(active, "Pa_IsStreamActive", path_);
        if (active == 0)
            throw PlaybackError(failure("Pa_IsStreamActive", path_, "the device stopped before the sound's end"));
    }

    // The sound has been heard; what the device still holds is silence.
    void close()
    {
        PaStream* stream = std::exchange(stream_, nullptr);
        const PaError aborted = Pa_AbortStream(stream);
        const PaError closed = Pa_CloseStream(stream);
        check(aborted, "Pa_AbortStream", path_);
        check(closed, "Pa_CloseStream", path_);
    }

private:
    std::string path_;
    PaStream* stream_ = nullptr;
    bool asked_for_realtime_ = false;
};

}  // namespace

SampleFormat sample_format(const std::string& dtypeq)
{
    if (dtypeq == "int16")
        return SampleFormat::int16;
    if (dtypeq == "float32")
        return SampleFormat::float32;
    throw PlaybackError("unsupported sample format \"" + dtypeq + "\": use \"int16\" or \"float32\"");
}

Sound read_sound(const std::string& wavpath, const std::string& wavfilename,
                 const std::string& dtypeq)
{
    Sound sound;
    sound.format = sample_format(dtypeq);
    sound.path = wavpath + "/" + wavfilename;
    SoundFile file(sound.path);
    sound.channels = file.info().channels;
    sound.rate = file.info().samplerate;
    sound.frames = file.info().frames;
    if (sound.format == SampleFormat::int16)
        sound.int16_samples = read_samples<std::int16_t>(file, sound.frames);
    else
        sound.float32_samples = read_samples<float>(file, sound.frames);
    return sound;
}

struct Playback::Impl {
    explicit Impl(Sound&& played)
        : sound(std::move(played))
        , feed(samples(), sound.frames, frame_bytes(), sound.rate)
        , stream(sound, feed)
    {
    }

    const void* samples() const
    {
        return sound.format == SampleFormat::int16 ? static_cast<const void*>(sound.int16_samples.data())
                                                   : static_cast<const void*>(sound.float32_samples.data());
    }

    std::size_t frame_bytes() const
    {
        const std::size_t sample_bytes = sound.format == SampleFormat::int16 ? sizeof(std::int16_t) : sizeof(float);
        return sample_bytes * static_cast<std::size_t>(sound.channels);
    }

    // The device's idea of its own delay may run a little short; stopping the
    // stream the moment its clock passes the end could cut the last frames.
    // So it plays silence for one more buffer's time before it closes, after
    // play_to_end has returned and the caller has moved on.
    void linger() noexcept
    {
        try {
            const PaStreamInfo* info = Pa_GetStreamInfo(stream.get());
            const double margin = info != nullptr ? info->outputLatency : 0.1;
            const double until = feed.last() + margin;
            const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(margin + 0.5));
            while (Pa_GetStreamTime(stream.get()) < until && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stream.close();
        } catch (...) {
            // The sound has been heard; the stream closes with the object.
        }
    }

    void start(std::optional<Clock::time_point> onset)
    {
        stream.start();
        started_at = Clock::now();
        asked = onset.has_value();
        feed.set_onset(onset ? stream_time(*onset, read_clocks(stream.get())) : Feed::at_once);
        wait_deadline = std::max(started_at, onset.value_or(started_at)) + sound_length() + std::chrono::seconds(2);
    }

    Clock::duration sound_length() const
    {
        return std::chrono::duration_cast<Clock::duration>(
            Seconds(static_cast<double>(sound.frames) / sound.rate));
    }

    // Sleeps until the device's clock has passed the sound's last frame.
    // Reading that clock may take a lock that the device's thread needs too,
    // so it is read only once the last frame has been handed over (a buffer
    // ahead of the end), and often only in the last millisecond.
    void wait_until_heard()
    {
        while (!feed.finished()) {
            check_in_time();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double end = feed.last() + 1.0 / sound.rate;
        while (true) {
            const double remaining = end - Pa_GetStreamTime(stream.get());
            if (remaining <= 0)
                return;
            check_in_time();
            constexpr double early = 0.001;
            std::this_thread::sleep_for(Seconds(remaining > 1.5 * early ? remaining - early : 0.0002));
        }
    }

    void check_in_time() const
    {
        stream.check_running();
        if (Clock::now() > wait_deadline)
            throw PlaybackError(failure("Pa_IsStreamActive", sound.path,
                                        "the device stopped taking samples before the sound's end"));
    }

    // Whether the device's thread got the real-time priority asked for.
    bool realtime() const
    {
#ifdef TOVRIN_ALSA
        if (!stream.asked_for_realtime())
            return true;
        if (const auto thread = feed.thread()) {
            int policy = SCHED_OTHER;
            sched_param priority{};
            if (pthread_getschedparam(*thread, &policy, &priority) == 0)
                return policy == SCHED_FIFO || policy == SCHED_RR;
        }
        return false;
#else
        return true;
#endif
    }

    PlaybackReport report() const
    {
        const ClockPair now = read_clocks(stream.get());
        PlaybackReport report;
        report.first_sample = steady_time(feed.onset(), now);
        report.last_sample = steady_time(feed.last(), now);
        report.underflows = feed.underflows();
        if (asked)
            report.late = std::chrono::duration_cast<Clock::duration>(Seconds(feed.late()));
        report.realtime = realtime();
        return report;
    }

    // Declared in this order so that the stream closes before the samples go.
    Sound sound;
    Feed feed;
    OutputStream stream;
    bool started = false;
    bool played = false;
    bool asked = false;
    Clock::time_point started_at;
    Clock::time_point wait_deadline;
};

Playback::Playback(const Sound& sound)
    : Playback(Sound(sound))
{
}

Playback::Playback(Sound&& sound)
{
    PortAudioLibrary::start(sound.path);
    impl_ = std::make_unique<Impl>(std::move(sound));
}

Playback::~Playback()
{
    if (impl_->played)
        impl_->linger();
}

void Playback::start(std::optional<Clock::time_point> onset)
{
    if (impl_->started || !impl_->stream.is_open())
        throw PlaybackError("\"" + impl_->sound.path + "\" has already been started by this stream");
    impl_->started = true;
    impl_->start(onset);
}

PlaybackReport Playback::play_to_end()
{
    if (impl_->played)
        throw PlaybackError("\"" + impl_->sound.path + "\" has already been played by this stream");
    if (!impl_->started)
        start();
    impl_->played = true;
    impl_->wait_until_heard();
    return impl_->report();
}

void prepare_playback() noexcept
{
    try {
        PortAudioLibrary::start("");
    } catch (...) {
        // Tried again, and reported, at the first sound.
    }
}

PlaybackReport playsti(const std::string& wavpath, const std::string& wavfilename,
                       const std::string& dtypeq)
{
    Playback playback(read_sound(wavpath, wavfilename, dtypeq));
    return playback.play_to_end();
}

}  // namespace tovrin::media
