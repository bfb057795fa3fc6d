#include "media/soundoutput.hpp"

#include "audiosystem.hpp"
#include "failed_call.hpp"
#include "loopfit.hpp"
#include "playbackreport.hpp"
#include "soundconvert.hpp"
#include "soundengine.hpp"
#include "streamgrants.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

#include <portaudio.h>

#ifdef TOVRIN_ALSA
#include <pa_linux_alsa.h>
#include <vector>

#include "serverthreads.hpp"
#endif

namespace tovrin::media {

namespace {

// The device is there but takes no further stream: a card opened directly
// while another stream of this process holds it.
class DeviceBusy : public PlaybackError {
public:
    using PlaybackError::PlaybackError;
};

// How long a sound server may leave a new stream's first buffer untaken: a
// PulseAudio sink with no other stream sleeps for up to two seconds.
constexpr auto server_asleep = std::chrono::milliseconds(2500);

// How long a background carried over to a new stream takes to come back in.
constexpr double carried_ramp_s = 0.02;

// -infinity is silence; NaN or +infinity would play garbage at full scale.
double amplitude(double gain_db, const std::string& path)
{
    if (std::isnan(gain_db) || gain_db == std::numeric_limits<double>::infinity())
        throw PlaybackError("the background \"" + path + "\" cannot play at a gain of " + std::to_string(gain_db) +
                            " dB");
    return std::pow(10.0, gain_db / 20.0);
}

std::int64_t frames_of(SteadyClock::duration span, int rate)
{
    return std::max<std::int64_t>(0, std::llround(Seconds(span).count() * rate));
}

}  // namespace

// The background as the session holds it: its file's samples, for fitting
// to another stream, and the fitted ones that the stream now reads.
struct SoundOutput::Background {
    Sound loop;
    double gain_db = 0;
    std::shared_ptr<Engine> engine;   // none while no stream carries it
    Sound fitted;
    LoopSamples samples;
    double resume_s = 0;   // where it was when its stream closed, seconds of its file
};

struct SoundOutput::Scheduled {
    Sound sound;
    std::optional<SteadyClock::time_point> onset;
    SteadyClock::time_point handed_at;
    std::shared_ptr<Engine> engine;
    std::uint64_t serial = 0;   // which handing-over this is, for the waiter
    bool collected = false;
};

SoundOutput::SoundOutput(SoundDevice device)
    : device_(std::move(device))
{
    try {
        start_audio();
    } catch (const PlaybackError&) {
        // Reported, and tried again, when the stream is opened.
        return;
    }
    // A device named but not there is told before anything is played.
    if (device_.name || device_.exclusive)
        output_device(device_);
}

SoundOutput::~SoundOutput()
{
    const std::lock_guard lock(mutex_);
    close_locked();
    background_.reset();
    retired_.clear();
}

void SoundOutput::open(const StreamFormat& sound_format, const std::string& for_path)
{
    const std::lock_guard lock(mutex_);
    const StreamFormat format = stream_for_locked(sound_format);
    if (runs_in_locked(format)) {
        wanted_.reset();
        return;
    }
    if (sound_under_way_locked()) {
        wanted_ = format;
        return;
    }
    open_locked(format, for_path);
}

StreamFormat SoundOutput::stream_for_locked(const StreamFormat& sound) const
{
    // The running stream takes every sound it has the channels for; only a
    // change of sample format, or a sound of more channels, reopens it.
    if (engine_ && engine_->shared && !engine_->failed.load() && engine_->format.format == sound.format &&
        engine_->format.channels >= sound.channels)
        return engine_->format;
    return stream_shape(output_device(device_), sound);
}

bool SoundOutput::runs_in_locked(const StreamFormat& format) const
{
    return engine_ && engine_->format == format && !engine_->failed.load();
}

// Until the device's thread has let go of it: one abandoned is silenced only
// at its next callback, and reads its samples until then.
bool SoundOutput::sound_under_way_locked() const
{
    if (!scheduled_ || !engine_ || scheduled_->engine != engine_ || engine_->failed.load())
        return false;
    const int state = engine_->state.load(std::memory_order_acquire);
    return state == armed || state == playing;
}

std::shared_ptr<SoundOutput::Engine> SoundOutput::start_engine(const StreamFormat& format,
                                                                const std::string& for_path)
{
    start_audio();
    const OutputDevice device = output_device(device_);
    const std::string what = for_path.empty() ? device.describe() : for_path;
    auto engine = std::make_shared<Engine>(format);
    engine->shared = !device.direct;
    const PaStreamParameters parameters = stream_parameters(device, format.channels, format.format);
    if (device.exclusive) {
        // PortAudio 19.6 opens an exclusive stream the device refuses with
        // "Invalid device", whatever the reason; asked first, it says which
        // part of the format, and the device is asked what it takes instead.
        const PaError answer = Pa_IsFormatSupported(nullptr, &parameters, format.rate);
        if (answer != paFormatIsSupported)
            throw PlaybackError(failed_call("Pa_IsFormatSupported", what,
                                            describe(format) + ": " + refusal_text(device, answer) + "; " +
                                                exclusive_formats_taken(device, format.format)));
    }
#ifdef TOVRIN_ALSA
    const std::vector<pid_t> earlier_threads = sound_server_threads();
#endif
    const PaError error = Pa_OpenStream(&engine->stream, nullptr, &parameters, format.rate,
                                        paFramesPerBufferUnspecified, paNoFlag, &Engine::callback, engine.get());
    const long host_error = error != paNoError ? wasapi_host_error() : 0;
    if (error == paDeviceUnavailable)
        throw DeviceBusy(failed_call("Pa_OpenStream", what,
                                     describe(format) + ": " + refusal_text(device, error, host_error)));
    if (error != paNoError)
        throw PlaybackError(failed_call("Pa_OpenStream", what,
                                        describe(format) + ": " + refusal_text(device, error, host_error)));
    note_stream_opened();
#ifdef TOVRIN_ALSA
    // Where the system refuses, PortAudio carries on at normal priority; the
    // report tells.
    if (const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDeviceInfo(device.index)->hostApi);
        host != nullptr && host->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(engine->stream, 1);
        engine->asked_for_realtime = true;
        // Through PulseAudio's client the delay readings are the server's
        // estimate; on ALSA's own devices, a card's count of what it holds.
        engine->server_estimate = raise_new_sound_server_threads(earlier_threads);
    }
#endif
    if (const PaStreamInfo* info = Pa_GetStreamInfo(engine->stream); info != nullptr && info->outputLatency > 0)
        engine->output_latency = info->outputLatency;
    engine->warm_frames = static_cast<std::int64_t>((2 * engine->output_latency + 0.1) * format.rate);
    engine->watch = ClockWatch(engine->output_latency, format.rate);
    if (const PaError started = Pa_StartStream(engine->stream); started != paNoError) {
        Pa_CloseStream(engine->stream);
        note_stream_closed();
        throw PlaybackError(failed_call("Pa_StartStream", what, portaudio_text(started)));
    }
    device_description_ = device.describe();
    if (!device.fallback_note.empty())
        device_description_ += "; " + device.fallback_note;
    if (const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDeviceInfo(device.index)->hostApi);
        host != nullptr && host->type == paWASAPI) {
        // PortAudio asks for both silently; the thread's registration is
        // made before Pa_StartStream returns.
        const StreamGrants grants = stream_grants(engine->stream, device.raw);
        engine->realtime_refusal = realtime_refusal(grants);
        if (const std::string raw = raw_mode_note(grants); !raw.empty())
            device_description_ += "; " + raw;
    } else if (device_.raw) {
        device_description_ += "; raw_audio = on is not honoured: raw mode is WASAPI's (Windows), and this "
                               "device is " + device.host_api + "'s";
    }
    device_description_ += engine->shared ? "; one stream for every sound, " + describe(format) +
                                                ": a sound of another rate is converted to it, a mono one "
                                                "plays on both channels"
                                          : "; each sound on a stream of its own rate and channel count, " +
                                                describe(format) + " now";
    return engine;
}

// A change of format closes the stream before only once the next one runs:
// a sound server left with no stream falls asleep and takes a new stream's
// samples long after the sound was due (docs/timing.md, "How the sound is
// played").
void SoundOutput::open_locked(const StreamFormat& format, const std::string& for_path)
{
    wanted_.reset();
    last_format_ = format;
    last_failed_ = true;   // until the new stream runs
    std::shared_ptr<Engine> next;
    // An exclusive stream has the device to itself: the next one can only
    // follow it (WASAPI's refusal of a second would not say "busy").
    if (device_.exclusive)
        close_locked();
    try {
        next = start_engine(format, for_path);
    } catch (const DeviceBusy&) {
        if (!engine_)
            throw;
        // A device that takes one stream at a time, such as a card opened
        // directly, which has no server to fall asleep.
        close_locked();
        next = start_engine(format, for_path);
    }
    close_locked();
    engine_ = std::move(next);
    last_failed_ = false;
    if (background_ && !background_->engine) {
        try {
            install_background_locked(loop_fitted(background_->loop, engine_->format), background_->resume_s,
                                      carried_ramp_s);
        } catch (const PlaybackError&) {
            // A stream that cannot carry it (fewer channels than the loop):
            // the background ends, as background_running() then says.
            background_.reset();
        }
    }
}

void SoundOutput::close_locked() noexcept
{
    if (!engine_)
        return;
    // The device's idea of its own delay may run a little short: a sound
    // that has only just been heard by its clock keeps its last frames if the
    // stream plays silence for one more buffer's time before it stops.
    if (scheduled_ && scheduled_->engine == engine_ && !engine_->failed.load() &&
        engine_->state.load(std::memory_order_acquire) == done && !engine_->abandoned.load()) {
        const double until = engine_->time_of(engine_->last_frame.load()) + engine_->output_latency;
        const auto limit = SteadyClock::now() + std::chrono::milliseconds(600);
        std::this_thread::sleep_until(std::min(time_point_of(until), limit));
    }
    Pa_AbortStream(engine_->stream);
    Pa_CloseStream(engine_->stream);
    note_stream_closed();
    engine_->closed = true;
    engine_->failed.store(true);
    if (background_ && background_->engine == engine_) {
        // The next stream takes the background up where this one left it.
        const LoopSnapshot snapshot = engine_->loop_snapshot();
        const LoopSamples& samples = background_->samples;
        const std::int64_t at = snapshot.loop_serial == samples.serial ? snapshot.position : samples.start;
        background_->resume_s = static_cast<double>(at) / engine_->format.rate;
        engine_->loop.store(nullptr);
        background_->engine.reset();
        background_->fitted = {};
    }
    engine_.reset();
}

void SoundOutput::schedule(Sound sound, std::optional<SteadyClock::time_point> onset)
{
    const auto still_playing = [&] {
        return PlaybackError("\"" + sound.path + "\" cannot start: \"" + scheduled_->sound.path +
                             "\" is still playing");
    };
    StreamFormat format;
    {
        const std::lock_guard lock(mutex_);
        if (sound_under_way_locked())
            throw still_playing();
        format = stream_for_locked(format_of(sound));
    }
    // Converted outside the lock, which the device's reopen and abandon()
    // take meanwhile; in the pause, before the sound is due.
    sound = fitted_to(std::move(sound), format);
    const std::lock_guard lock(mutex_);
    if (stopped_)
        throw PlaybackError("the sound \"" + sound.path + "\" was abandoned");
    if (sound_under_way_locked())
        throw still_playing();
    if (!runs_in_locked(format))
        open_locked(format, sound.path);
    wanted_.reset();

    auto next = std::make_unique<Scheduled>();
    next->sound = std::move(sound);
    next->onset = onset;
    next->handed_at = SteadyClock::now();
    next->engine = engine_;
    next->serial = ++schedules_;
    Engine& engine = *engine_;
    const Sound& held = next->sound;
    engine.sound_samples = held.format == SampleFormat::int16
                               ? reinterpret_cast<const unsigned char*>(held.int16_samples.data())
                               : reinterpret_cast<const unsigned char*>(held.float32_samples.data());
    engine.sound_frames = held.frames;
    engine.target.store(onset ? seconds_of(*onset) : Engine::at_once, std::memory_order_relaxed);
    engine.abandon.store(false, std::memory_order_relaxed);
    engine.abandoned.store(false, std::memory_order_relaxed);
    engine.late_by.store(0, std::memory_order_relaxed);
    engine.underflows.store(0, std::memory_order_relaxed);
    engine.doubt_during.store(0, std::memory_order_relaxed);
    engine.clipped.store(0, std::memory_order_relaxed);
    engine.loop_at_onset.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    engine.state.store(armed, std::memory_order_release);
    // The previous sound is done or was never started: the device's thread no
    // longer reads it.
    scheduled_ = std::move(next);
}

void SoundOutput::check_running(const std::shared_ptr<Engine>& engine, const std::string& path)
{
    const std::lock_guard lock(mutex_);
    if (engine->closed || engine != engine_)
        throw PlaybackError(failed_call("Pa_IsStreamActive", path, "the stream was closed before the sound's end"));
    const PaError active = Pa_IsStreamActive(engine->stream);
    if (active == 1)
        return;
    engine->failed.store(true);
    if (active < 0)
        throw PlaybackError(failed_call("Pa_IsStreamActive", path, portaudio_text(active)));
    throw PlaybackError(failed_call("Pa_IsStreamActive", path, "the device stopped before the sound's end"));
}

PlaybackReport SoundOutput::wait_until_heard()
{
    std::shared_ptr<Engine> engine;
    std::uint64_t serial = 0;
    std::string path;
    std::optional<SteadyClock::time_point> onset;
    SteadyClock::time_point deadline;
    PlaybackReport report;
    {
        const std::lock_guard lock(mutex_);
        if (!scheduled_ || scheduled_->collected)
            throw PlaybackError("no sound has been handed to the output to be heard");
        engine = scheduled_->engine;
        serial = scheduled_->serial;
        path = scheduled_->sound.path;
        onset = scheduled_->onset;
        report.stream_rate = engine->format.rate;
        report.resampled = scheduled_->sound.resampled;
        report.clipped_in_conversion = scheduled_->sound.clipped_in_conversion;
        const auto length = std::chrono::duration_cast<SteadyClock::duration>(
            Seconds(static_cast<double>(scheduled_->sound.frames) / std::max(1, scheduled_->sound.rate)));
        deadline = std::max(scheduled_->handed_at, onset.value_or(scheduled_->handed_at)) + length +
                   std::chrono::seconds(2) + server_asleep;
    }
    const auto mark_collected = [&] {
        const std::lock_guard lock(mutex_);
        if (scheduled_ && scheduled_->serial == serial)
            scheduled_->collected = true;
    };
    const auto abandoned = [&] {
        mark_collected();
        return PlaybackError("the sound \"" + path + "\" was abandoned");
    };
    const auto stopped = [&](const char* why) {
        engine->failed.store(true);
        mark_collected();
        return PlaybackError(failed_call("Pa_IsStreamActive", path, why));
    };

    std::int64_t written = engine->frames_written.load();
    auto progressed = SteadyClock::now();
    const auto stall = std::chrono::duration_cast<SteadyClock::duration>(Seconds(1.0 + 2 * engine->output_latency));
    // A stream that has not yet taken more than its first buffer may be
    // waiting for the server to wake.
    const auto first_stall = stall + server_asleep;
    // An abandoned sound ends here too, once the device's thread has
    // silenced it and no longer reads it.
    while (engine->state.load(std::memory_order_acquire) != done) {
        try {
            check_running(engine, path);
        } catch (const PlaybackError&) {
            mark_collected();
            throw;
        }
        const auto now = SteadyClock::now();
        if (const std::int64_t frames = engine->frames_written.load(); frames != written) {
            written = frames;
            progressed = now;
        } else if (now - progressed > (frames >= engine->warm_frames ? stall : first_stall)) {
            throw stopped("the device stopped taking samples before the sound's end");
        }
        if (now > deadline)
            throw stopped("the device stopped taking samples before the sound's end");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (engine->abandoned.load())
        throw abandoned();

    // The last frame has been handed over; it is heard once the device's
    // clock has passed it.
    const std::int64_t last = engine->last_frame.load(std::memory_order_relaxed);
    while (true) {
        const auto end = time_point_of(engine->time_of(last + 1));
        const auto now = SteadyClock::now();
        if (now >= end)
            break;
        if (engine->abandon.load())
            throw abandoned();
        if (now > deadline)
            throw stopped("the device stopped taking samples before the sound's end");
        std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(5)));
    }

    report = heard_report(*engine, last, onset, report);
    mark_collected();
    return report;
}

void SoundOutput::between_sounds()
{
    const std::lock_guard lock(mutex_);
    if (sound_under_way_locked())
        return;
    const bool failed = last_failed_ || (engine_ && engine_->failed.load());
    if (!failed && (!wanted_ || runs_in_locked(*wanted_)))
        return;
    const std::optional<StreamFormat> format = wanted_ ? wanted_ : last_format_;
    try {
        if (failed) {
            // PortAudio's list of devices is the one it found when it
            // started; the failed stream is closed first, so that none is open.
            close_locked();
            if (restart_audio())
                ++audio_restarts_;
        }
        if (format)
            open_locked(*format, {});
    } catch (const PlaybackError&) {
        // The next sound opens the stream again and reports why it cannot.
        last_failed_ = true;
    }
}

int SoundOutput::audio_restarts() const
{
    const std::lock_guard lock(mutex_);
    return audio_restarts_;
}

void SoundOutput::resume()
{
    const std::lock_guard lock(mutex_);
    stopped_ = false;
}

void SoundOutput::abandon()
{
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (scheduled_ && scheduled_->engine)
        scheduled_->engine->abandon.store(true, std::memory_order_release);
}

bool SoundOutput::wait_until_running(SteadyClock::duration limit) const
{
    std::shared_ptr<Engine> engine;
    {
        const std::lock_guard lock(mutex_);
        engine = engine_;
    }
    const auto deadline = SteadyClock::now() + limit;
    while (engine && engine->frames_written.load() < engine->warm_frames) {
        if (SteadyClock::now() >= deadline || engine->failed.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ClockFit SoundOutput::clock_fit() const
{
    const std::lock_guard lock(mutex_);
    if (!engine_)
        return {};
    const ClockLine line = engine_->line();
    return {line.residual, line.readings, line.blocks};
}

std::string SoundOutput::device_description() const
{
    const std::lock_guard lock(mutex_);
    return device_description_;
}

std::optional<OutputStreamInfo> SoundOutput::stream_info() const
{
    const std::lock_guard lock(mutex_);
    if (!engine_)
        return std::nullopt;
    OutputStreamInfo info;
    info.rate = engine_->format.rate;
    info.buffer_frames = engine_->largest_callback.load(std::memory_order_relaxed);
    info.output_latency = engine_->output_latency;
    return info;
}

StreamFormat SoundOutput::stream_for(const StreamFormat& sound) const
{
    const std::lock_guard lock(mutex_);
    return stream_for_locked(sound);
}

void SoundOutput::install_background_locked(Sound fitted, double start_s, double ramp_s)
{
    if (fitted.frames <= 0)
        throw PlaybackError("\"" + fitted.path + "\" has no samples to play as a background");
    Background& background = *background_;
    Engine& engine = *engine_;
    background.fitted = std::move(fitted);
    const Sound& held = background.fitted;
    background.samples.samples = held.format == SampleFormat::int16
                                     ? reinterpret_cast<const unsigned char*>(held.int16_samples.data())
                                     : reinterpret_cast<const unsigned char*>(held.float32_samples.data());
    background.samples.frames = held.frames;
    background.samples.start =
        (std::llround(start_s * engine.format.rate) % held.frames + held.frames) % held.frames;
    static std::atomic<std::uint64_t> handed_over{0};
    background.samples.serial = ++handed_over;
    background.engine = engine_;
    // The samples first, then the gain: the fade starts where the loop does.
    engine.loop.store(&background.samples);
    engine.ask_loop_gain(amplitude(background.gain_db, background.loop.path),
                         std::llround(ramp_s * engine.format.rate));
}

void SoundOutput::detach_background_locked() noexcept
{
    if (!background_)
        return;
    if (const std::shared_ptr<Engine> engine = background_->engine) {
        engine->loop.store(nullptr);
        // A callback that took it before reads it to its end, a buffer at most.
        const auto limit = SteadyClock::now() + std::chrono::seconds(1);
        while (!engine->closed && engine->loop_in_use.load() == &background_->samples) {
            if (SteadyClock::now() > limit) {
                retired_.push_back(std::move(background_));
                return;
            }
            std::this_thread::yield();
        }
    }
    background_.reset();
}

void SoundOutput::start_background(Sound loop, double gain_db, SteadyClock::duration ramp)
{
    amplitude(gain_db, loop.path);
    stop_background(ramp);
    StreamFormat format;
    {
        const std::lock_guard lock(mutex_);
        format = engine_ && !engine_->failed.load() ? engine_->format : stream_for_locked(format_of(loop));
    }
    // Fitted outside the lock, as a sound is.
    Sound fitted = loop_fitted(loop, format);
    const std::lock_guard lock(mutex_);
    if (!engine_ || engine_->failed.load()) {
        open_locked(format, loop.path);
    } else if (engine_->format != format) {
        format = engine_->format;
        fitted = loop_fitted(loop, format);
    }
    detach_background_locked();
    background_ = std::make_unique<Background>();
    background_->loop = std::move(loop);
    background_->gain_db = gain_db;
    try {
        install_background_locked(std::move(fitted), 0, Seconds(ramp).count());
    } catch (const PlaybackError&) {
        background_.reset();
        throw;
    }
}

void SoundOutput::set_background_gain(double gain_db, SteadyClock::duration ramp)
{
    const std::lock_guard lock(mutex_);
    if (!background_)
        throw PlaybackError("no background plays, so its gain cannot be set");
    const double gain = amplitude(gain_db, background_->loop.path);
    background_->gain_db = gain_db;
    if (background_->engine)
        background_->engine->ask_loop_gain(gain, frames_of(ramp, background_->engine->format.rate));
}

void SoundOutput::stop_background(SteadyClock::duration ramp)
{
    std::shared_ptr<Engine> engine;
    unsigned asked = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!background_)
            return;
        engine = background_->engine;
        if (!engine || engine->failed.load()) {
            detach_background_locked();
            return;
        }
        asked = engine->ask_loop_gain(0, frames_of(ramp, engine->format.rate));
    }
    // Until the fade has been handed to the device and has left it; a
    // stream that stops meanwhile has gone silent anyway.
    const auto deadline = SteadyClock::now() + ramp + std::chrono::seconds(1) +
                          std::chrono::duration_cast<SteadyClock::duration>(Seconds(2 * engine->output_latency));
    while (SteadyClock::now() < deadline && !engine->failed.load()) {
        const LoopSnapshot snapshot = engine->loop_snapshot();
        if (static_cast<int>(snapshot.gain_taken - asked) >= 0 && snapshot.ramp.to == 0 &&
            snapshot.ramp.over(snapshot.frame)) {
            const auto heard = time_point_of(engine->time_of(snapshot.ramp.start + snapshot.ramp.frames));
            std::this_thread::sleep_until(std::min(heard, deadline));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::lock_guard lock(mutex_);
    detach_background_locked();
}

bool SoundOutput::background_running() const
{
    const std::lock_guard lock(mutex_);
    return background_ != nullptr;
}

std::optional<Sound> SoundOutput::background_under(SteadyClock::time_point onset, std::int64_t frames) const
{
    const std::lock_guard lock(mutex_);
    if (!background_ || !background_->engine || background_->engine != engine_)
        return std::nullopt;
    const Engine& engine = *engine_;
    const LoopSamples& samples = background_->samples;
    const LoopSnapshot snapshot = engine.loop_snapshot();
    // The next callback's first frame at the earliest, as a sound already
    // due starts there.
    const std::int64_t start = std::max(engine.frame_at(seconds_of(onset), engine.line()), snapshot.frame);
    const std::int64_t from = snapshot.loop_serial == samples.serial ? snapshot.position : samples.start;
    std::int64_t position = (from + (start - snapshot.frame) % samples.frames) % samples.frames;
    GainRamp ramp = snapshot.ramp;
    if (engine.loop_gain_asked.load(std::memory_order_acquire) != snapshot.gain_taken)
        ramp = GainRamp{snapshot.ramp.at(snapshot.frame), engine.loop_gain.load(), snapshot.frame,
                        engine.loop_ramp_frames.load()};

    Sound under;
    under.path = background_->loop.path;
    under.format = SampleFormat::float32;
    under.channels = engine.format.channels;
    under.rate = engine.format.rate;
    under.frames = std::max<std::int64_t>(0, frames);
    under.float32_samples.resize(static_cast<std::size_t>(under.frames * under.channels));
    const int channels = under.channels;
    const Sound& fitted = background_->fitted;
    const double scale = fitted.format == SampleFormat::int16 ? 1.0 / 32768.0 : 1.0;
    for (std::int64_t frame = 0; frame < under.frames; ++frame) {
        const double gain = ramp.at(start + frame) * scale;
        for (int channel = 0; channel < channels; ++channel) {
            const auto index = static_cast<std::size_t>(position * channels + channel);
            const double sample = fitted.format == SampleFormat::int16 ? fitted.int16_samples[index]
                                                                        : fitted.float32_samples[index];
            under.float32_samples[static_cast<std::size_t>(frame * channels + channel)] =
                static_cast<float>(gain * sample);
        }
        if (++position == samples.frames)
            position = 0;
    }
    return under;
}

}  // namespace tovrin::media
