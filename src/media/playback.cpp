#include "playback.hpp"

#include "support/utf8_path.hpp"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string_view>
#include <utility>

// Declares sf_wchar_open on Windows in the libsndfile versions that hide it.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <portaudio.h>
#include <sndfile.h>

namespace tovrin::media {

namespace {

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

    // Fills `samples` with whole frames; returns how many frames came.
    sf_count_t read(std::vector<std::int16_t>& samples)
    {
        return checked_read(sf_readf_short(file_, samples.data(), frames_of(samples)));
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

// Pa_Initialize for as long as a stream may be open.
class PortAudioSession {
public:
    explicit PortAudioSession(const std::string& path)
    {
        check(Pa_Initialize(), "Pa_Initialize", path);
    }
    ~PortAudioSession() { Pa_Terminate(); }
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;
};

PaStreamParameters output_parameters(const Sound& sound)
{
    PaStreamParameters parameters{};
    parameters.device = Pa_GetDefaultOutputDevice();
    if (parameters.device == paNoDevice)
        throw PlaybackError(failure("Pa_GetDefaultOutputDevice", sound.path, "no default output device"));
    parameters.channelCount = sound.channels;
    parameters.sampleFormat = sound.format == SampleFormat::int16 ? paInt16 : paFloat32;
    // Blocking writes of a whole sound gain nothing from low latency.
    parameters.suggestedLatency = Pa_GetDeviceInfo(parameters.device)->defaultHighOutputLatency;
    return parameters;
}

// A blocking output stream (no callback), closed on every way out; closing a
// stream that still runs discards what is left, as Pa_AbortStream would.
class OutputStream {
public:
    explicit OutputStream(const Sound& sound)
        : path_(sound.path)
    {
        const PaStreamParameters parameters = output_parameters(sound);
        const PaError error = Pa_OpenStream(&stream_, nullptr, &parameters, sound.rate,
                                            paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr);
        if (error != paNoError)
            throw PlaybackError(failure("Pa_OpenStream", path_, describe(sound) + ": " + portaudio_text(error)));
    }
    ~OutputStream()
    {
        if (stream_ != nullptr)
            Pa_CloseStream(stream_);
    }
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    bool is_open() const { return stream_ != nullptr; }

    void start()
    {
        check(Pa_StartStream(stream_), "Pa_StartStream", path_);
        buffer_frames_ = Pa_GetStreamWriteAvailable(stream_);
    }

    // Frames that fit before a write waits: the whole buffer, since it is empty.
    long buffer_frames() const { return buffer_frames_; }

    // Pa_StopStream on ALSA drops what the device still holds, cutting off the
    // sound's last tens of milliseconds; so wait until the device has taken
    // every frame. The deadline keeps a device that stalls from hanging us.
    void wait_until_played(int rate)
    {
        const double buffer_seconds = static_cast<double>(buffer_frames_) / rate;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(buffer_seconds + 1.0);
        while (std::chrono::steady_clock::now() < deadline) {
            const long writable = Pa_GetStreamWriteAvailable(stream_);
            if (writable < 0 || writable >= buffer_frames_)
                return;
            Pa_Sleep(1);
        }
    }

    // Latency PortAudio reports for the open stream, in seconds.
    double output_latency() const
    {
        const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
        return info != nullptr ? info->outputLatency : 0.0;
    }

    int underflows() const { return underflows_; }

    void write(const void* samples, std::int64_t frames, std::size_t frame_bytes)
    {
        // Pieces keep the count within unsigned long, which is 32 bits on Windows.
        constexpr std::int64_t piece = 1 << 16;
        const auto* bytes = static_cast<const unsigned char*>(samples);
        for (std::int64_t done = 0; done < frames; done += piece) {
            const std::int64_t count = std::min(piece, frames - done);
            const PaError error = Pa_WriteStream(stream_, bytes + done * frame_bytes,
                                                 static_cast<unsigned long>(count));
            // The samples still play after an underflow, but the sound broke up.
            if (error == paOutputUnderflowed)
                ++underflows_;
            else
                check(error, "Pa_WriteStream", path_);
        }
    }

    // Pa_StopStream returns once every written frame has been played.
    void stop() { check(Pa_StopStream(stream_), "Pa_StopStream", path_); }

    void close()
    {
        PaStream* stream = std::exchange(stream_, nullptr);
        check(Pa_CloseStream(stream), "Pa_CloseStream", path_);
    }

private:
    static std::string describe(const Sound& sound)
    {
        return std::to_string(sound.channels) + " channels, " + format_name(sound.format) + ", " +
               std::to_string(sound.rate) + " Hz";
    }

    std::string path_;
    PaStream* stream_ = nullptr;
    long buffer_frames_ = 0;
    int underflows_ = 0;
};

template <typename Sample>
std::vector<Sample> read_samples(SoundFile& file, std::int64_t& frames)
{
    std::vector<Sample> samples(static_cast<std::size_t>(frames) * file.info().channels);
    // A file may hold fewer frames than its header claims; keep what is there.
    frames = file.read(samples);
    samples.resize(static_cast<std::size_t>(frames) * file.info().channels);
    return samples;
}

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
        , session(sound.path)
        , stream(sound)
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

    // Declared in this order so that the stream closes before PortAudio ends
    // and the samples go last.
    Sound sound;
    PortAudioSession session;
    OutputStream stream;
    std::int64_t frames_written = -1;  // -1 until started
    std::chrono::steady_clock::time_point started;
};

Playback::Playback(const Sound& sound)
    : Playback(Sound(sound))
{
}

Playback::Playback(Sound&& sound)
    : impl_(std::make_unique<Impl>(std::move(sound)))
{
}

Playback::~Playback() = default;

void Playback::start()
{
    if (impl_->frames_written >= 0 || !impl_->stream.is_open())
        throw PlaybackError("\"" + impl_->sound.path + "\" has already been started by this stream");
    impl_->stream.start();
    impl_->started = std::chrono::steady_clock::now();
    // Filling the empty buffer does not block, and the device then has the
    // sound's beginning however busy this thread's process gets meanwhile.
    impl_->frames_written =
        std::min<std::int64_t>(impl_->stream.buffer_frames(), impl_->sound.frames);
    impl_->stream.write(impl_->samples(), impl_->frames_written, impl_->frame_bytes());
}

PlaybackReport Playback::play_to_end()
{
    if (!impl_->stream.is_open())
        throw PlaybackError("\"" + impl_->sound.path + "\" has already been played by this stream");
    if (impl_->frames_written < 0)
        start();
    const auto* rest = static_cast<const unsigned char*>(impl_->samples()) +
                       static_cast<std::size_t>(impl_->frames_written) * impl_->frame_bytes();
    impl_->stream.write(rest, impl_->sound.frames - impl_->frames_written, impl_->frame_bytes());
    impl_->frames_written = impl_->sound.frames;
    impl_->stream.wait_until_played(impl_->sound.rate);
    // The device holds the last frames for its latency after taking them.
    const auto latency = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(impl_->stream.output_latency()));
    PlaybackReport report;
    report.first_sample = impl_->started + latency;
    report.last_sample = std::chrono::steady_clock::now() + latency;
    report.underflows = impl_->stream.underflows();
    impl_->stream.stop();
    impl_->stream.close();
    return report;
}

PlaybackReport playsti(const std::string& wavpath, const std::string& wavfilename,
                       const std::string& dtypeq)
{
    Playback playback(read_sound(wavpath, wavfilename, dtypeq));
    return playback.play_to_end();
}

}  // namespace tovrin::media
