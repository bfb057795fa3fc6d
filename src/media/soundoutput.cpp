#include "soundoutput.hpp"

#include "audiosystem.hpp"
#include "clockfit.hpp"
#include "soundconvert.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include <portaudio.h>

#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#include <pthread.h>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <vector>
#define TOVRIN_ALSA 1
#endif

namespace tovrin::media {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double seconds_of(Clock::time_point time)
{
    return Seconds(time.time_since_epoch()).count();
}

Clock::time_point time_point_of(double seconds)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Seconds(seconds)));
}

std::string failure(std::string_view call, const std::string& what, std::string_view why)
{
    return std::string(call) + " failed for \"" + what + "\": " + std::string(why);
}

enum State : int { idle, armed, playing, done };

// The device is there but takes no further stream: a card opened directly
// while another stream of this process holds it.
class DeviceBusy : public PlaybackError {
public:
    using PlaybackError::PlaybackError;
};

// How long a sound server may leave a new stream's first buffer untaken: a
// PulseAudio sink that had no other stream sleeps for up to its longest
// period, two seconds (measured: 0.7-0.85 s for the first stream of an idle
// null sink, 1.8 s for one opened just after the last one closed).
constexpr auto server_asleep = std::chrono::milliseconds(2500);

#ifdef TOVRIN_ALSA
// The threads of this process that PulseAudio's client library runs its
// connection to the server on (ALSA's pulse device makes one per stream).
std::vector<pid_t> sound_server_threads()
{
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "threaded-ml")
            threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return threads;
}

// Through ALSA's pulse device the samples reach the server by way of that
// thread, so one starved at normal priority breaks the sound up however high
// the device's own thread runs (measured: gaps of 8-160 ms under load). It
// gets the same real-time priority, where the system allows it. Whether the
// stream made one: whether it plays through the server.
bool raise_new_sound_server_threads(const std::vector<pid_t>& before)
{
    bool any = false;
    for (const pid_t thread : sound_server_threads()) {
        if (std::find(before.begin(), before.end(), thread) != before.end())
            continue;
        any = true;
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
        sched_setscheduler(thread, SCHED_FIFO, &priority);
    }
    return any;
}
#endif

}  // namespace

// What the device's thread and the control threads share while a stream
// runs. The device's thread only copies samples, reads the clock and stores
// atomics.
struct SoundOutput::Engine {
    explicit Engine(const StreamFormat& stream_format)
        : format(stream_format)
        , frame_bytes((stream_format.format == SampleFormat::int16 ? sizeof(std::int16_t) : sizeof(float)) *
                      static_cast<std::size_t>(stream_format.channels))
        , block_frames(std::max(1, stream_format.rate / 4))
    {
    }

    static constexpr double at_once = -std::numeric_limits<double>::infinity();

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags status, void* engine)
    {
        static_cast<Engine*>(engine)->fill(static_cast<unsigned char*>(output), static_cast<std::int64_t>(frames),
                                           *time, status);
        return paContinue;
    }

    ClockLine line() const
    {
        ClockLine line;
        unsigned before = 0;
        do {
            before = fit_sequence.load(std::memory_order_acquire);
            line.origin = fit_origin.load(std::memory_order_relaxed);
            line.drift = fit_drift.load(std::memory_order_relaxed);
            line.reference = fit_reference.load(std::memory_order_relaxed);
            line.residual = fit_residual.load(std::memory_order_relaxed);
            line.readings = fit_readings.load(std::memory_order_relaxed);
            line.blocks = fit_blocks.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
        } while ((before & 1u) != 0 || before != fit_sequence.load(std::memory_order_relaxed));
        return line;
    }

    double time_of(std::int64_t frame) const { return time_of(frame, line()); }

    double time_of(std::int64_t frame, const ClockLine& line) const
    {
        return line.origin + line.drift * static_cast<double>(frame - line.reference) +
               static_cast<double>(frame) / format.rate;
    }

    // The frame that leaves the device at `seconds` of the steady clock.
    std::int64_t frame_at(double seconds, const ClockLine& line) const
    {
        const double per_frame = 1.0 / format.rate + line.drift;
        return std::llround((seconds - line.origin + line.drift * static_cast<double>(line.reference)) / per_frame);
    }

    std::size_t bytes(std::int64_t frames) const { return static_cast<std::size_t>(frames) * frame_bytes; }

    void fill(unsigned char* out, std::int64_t count, const PaStreamCallbackTimeInfo& time,
              PaStreamCallbackFlags status)
    {
#ifdef TOVRIN_ALSA
        if (!thread_known.load(std::memory_order_relaxed)) {
            thread = pthread_self();
            thread_known.store(true, std::memory_order_release);
        }
#endif
        const double now = seconds_of(Clock::now());
        const std::int64_t first = frames_written.load(std::memory_order_relaxed);
        if (count > largest_callback.load(std::memory_order_relaxed))
            largest_callback.store(count, std::memory_order_relaxed);
        int current = state.load(std::memory_order_acquire);
        if (!warm && first >= warm_frames) {
            // The readings while the device filled its buffer for the first
            // time were taken before it began to play, and run early.
            envelope.reset();
            watch.reset();
            warm = true;
        }
        if ((status & paOutputUnderflow) != 0) {
            // The device ran dry and played silence it was not given: the
            // frames counted so far no longer tell when the next ones leave.
            envelope.reset();
            ++clock_steps;
            if (current == playing)
                underflows.fetch_add(1, std::memory_order_relaxed);
        }
        double doubt = warm ? watch.note(first, count, now) : 0;
        // A break-up the device reports (JACK's late cycle, ALSA's
        // underrun) played silence of its own for at least a buffer; one
        // while a new stream fills its buffer is its start, not a jump.
        if (warm && (status & paOutputUnderflow) != 0)
            doubt = std::max(doubt, static_cast<double>(count) / format.rate);
        const int steps_before = envelope.steps();
        note_reading(first, now, time);
        if (envelope.steps() != steps_before)
            doubt = std::max(doubt, envelope.last_step());
        if (doubt > 0)
            note_doubt(now, doubt, current == armed || current == playing);

        std::memset(out, 0, bytes(count));
        if ((current == armed || current == playing) && abandon.load(std::memory_order_acquire)) {
            abandoned.store(true, std::memory_order_relaxed);
            state.store(done, std::memory_order_release);
            current = done;
        }
        std::int64_t offset = 0;
        if (current == armed) {
            const double target_time = target.load(std::memory_order_relaxed);
            // Until the device plays the stream at its pace (a new stream's
            // first buffer may wait for a sleeping server), its clock is not
            // known: a target is placed only after that, and a sound due
            // meanwhile starts late and says so, never early or late unseen.
            if (!warm && target_time != at_once) {
                frames_written.store(first + count, std::memory_order_release);
                return;
            }
            const std::int64_t start =
                target_time == at_once ? first : frame_at(target_time, published);
            if (start >= first + count) {
                frames_written.store(first + count, std::memory_order_release);
                return;
            }
            // The target lies between two frames and is rounded to one: a
            // start one frame after that is on time.
            if (start + 1 < first && target_time != at_once)
                late_by.store(static_cast<double>(first - start) / format.rate, std::memory_order_relaxed);
            offset = std::max<std::int64_t>(0, start - first);
            onset_frame.store(first + offset, std::memory_order_relaxed);
            onset_time.store(time_of(first + offset, published), std::memory_order_relaxed);
            steps_at_onset.store(clock_steps + envelope.steps(),
                                 std::memory_order_relaxed);
            position = 0;
            state.store(playing, std::memory_order_release);
            current = playing;
        }
        if (current == playing) {
            const std::int64_t copied = std::min(count - offset, sound_frames - position);
            std::memcpy(out + bytes(offset), sound_samples + bytes(position), bytes(copied));
            position += copied;
            if (position == sound_frames) {
                // With nothing to play, the sound ends where it starts.
                last_frame.store(first + offset + std::max<std::int64_t>(0, copied - 1), std::memory_order_relaxed);
                state.store(done, std::memory_order_release);
            }
        }
        frames_written.store(first + count, std::memory_order_release);
    }

    // Keeps every move of the last seconds, and the largest of the sound under way.
    void note_doubt(double now, double doubt, bool sound_under_way)
    {
        recent_moves.note(now, doubt);
        if (sound_under_way && doubt > doubt_during.load(std::memory_order_relaxed))
            doubt_during.store(doubt, std::memory_order_relaxed);
    }

    // One reading of the device's delay: when this buffer's first frame will
    // leave it, on the steady clock.
    void note_reading(std::int64_t first, double now, const PaStreamCallbackTimeInfo& time)
    {
        double delay = time.outputBufferDacTime - time.currentTime;
        if (time.outputBufferDacTime <= 0 || time.currentTime <= 0 || !(delay >= 0 && delay < 10))
            delay = output_latency;
        envelope.add(first, now + delay - static_cast<double>(first) / format.rate, block_frames);
        steps.store(clock_steps + envelope.steps(), std::memory_order_relaxed);
        published = envelope.fit();
        fit_sequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        fit_origin.store(published.origin, std::memory_order_relaxed);
        fit_drift.store(published.drift, std::memory_order_relaxed);
        fit_reference.store(published.reference, std::memory_order_relaxed);
        fit_residual.store(published.residual, std::memory_order_relaxed);
        fit_readings.store(published.readings, std::memory_order_relaxed);
        fit_blocks.store(published.blocks, std::memory_order_relaxed);
        fit_sequence.fetch_add(1, std::memory_order_release);
    }

    // Set before the stream starts.
    const StreamFormat format;
    const std::size_t frame_bytes;
    const std::int64_t block_frames;
    PaStream* stream = nullptr;
    double output_latency = 0.1;
    bool asked_for_realtime = false;
    // Whether the delay readings are a sound server's estimate, which
    // settles over the stream's first seconds.
    bool server_estimate = false;
    // Whether every sound plays on this stream, fitted to its rate and
    // channels, rather than on one of its own format.
    bool shared = false;

    // Control threads only, under the SoundOutput's mutex.
    bool closed = false;
    std::atomic<bool> failed{false};

    // Handed over to the device's thread: written while the state is idle or
    // done, published by the store of `armed`.
    const unsigned char* sound_samples = nullptr;
    std::int64_t sound_frames = 0;
    std::atomic<double> target{at_once};
    std::atomic<bool> abandon{false};
    std::atomic<int> state{idle};

    // Back from the device's thread, published by the store of `done`.
    std::atomic<std::int64_t> onset_frame{0};
    std::atomic<double> onset_time{0};       // by the line when the onset was placed
    std::atomic<int> steps_at_onset{0};
    std::atomic<int> steps{0};               // the clock's steps so far: break-ups and jumps
    std::atomic<std::int64_t> last_frame{0};
    std::atomic<double> late_by{0};
    std::atomic<int> underflows{0};
    // The most frames one callback was asked for: the buffer the device
    // really runs with, where the stream left it to the host.
    std::atomic<std::int64_t> largest_callback{0};
    // The device's clock moving unlike its readings: the moves of the last
    // seconds, and the largest while the sound was armed or playing.
    static constexpr double doubt_lookback = 2.0;
    RecentMoves recent_moves;
    std::atomic<double> doubt_during{0};
    std::atomic<bool> abandoned{false};
    std::atomic<std::int64_t> frames_written{0};
#ifdef TOVRIN_ALSA
    std::atomic<bool> thread_known{false};
    pthread_t thread{};
#endif

    // The clock's line, as last fitted, for the control threads.
    std::atomic<unsigned> fit_sequence{0};
    std::atomic<double> fit_origin{0};
    std::atomic<double> fit_drift{0};
    std::atomic<std::int64_t> fit_reference{0};
    std::atomic<double> fit_residual{0};
    std::atomic<int> fit_readings{0};
    std::atomic<int> fit_blocks{0};
    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);

    // The device's thread's own.
    int clock_steps = 0;
    std::int64_t warm_frames = 0;
    bool warm = false;
    std::int64_t position = 0;
    LowerEnvelope envelope;
    ClockWatch watch{0.1, 1};   // set for the stream before it starts
    ClockLine published;
};

struct SoundOutput::Scheduled {
    Sound sound;
    std::optional<Clock::time_point> onset;
    Clock::time_point handed_at;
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
#ifdef TOVRIN_ALSA
    const std::vector<pid_t> earlier_threads = sound_server_threads();
#endif
    const PaError error = Pa_OpenStream(&engine->stream, nullptr, &parameters, format.rate,
                                        paFramesPerBufferUnspecified, paNoFlag, &Engine::callback, engine.get());
    if (error == paDeviceUnavailable)
        throw DeviceBusy(failure("Pa_OpenStream", what, describe(format) + ": " + refusal_text(device, error)));
    if (error != paNoError)
        throw PlaybackError(failure("Pa_OpenStream", what, describe(format) + ": " + refusal_text(device, error)));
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
        throw PlaybackError(failure("Pa_StartStream", what, portaudio_text(started)));
    }
    device_description_ = device.describe();
    if (!device.fallback_note.empty())
        device_description_ += "; " + device.fallback_note;
    device_description_ += engine->shared ? "; one stream for every sound, " + describe(format) +
                                                ": a sound of another rate is converted to it, a mono one "
                                                "plays on both channels"
                                          : "; each sound on a stream of its own rate and channel count, " +
                                                describe(format) + " now";
    return engine;
}

// A change of format closes the stream before only once the next one runs:
// a sound server left with no stream sleeps for up to its longest period
// (two seconds for PulseAudio's sinks) and takes a new stream's samples only
// when it next wakes, long after the sound was due (measured on a null
// sink: 1.8 s after a close, 51 ms with the old stream still open).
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
        const auto limit = Clock::now() + std::chrono::milliseconds(600);
        std::this_thread::sleep_until(std::min(time_point_of(until), limit));
    }
    Pa_AbortStream(engine_->stream);
    Pa_CloseStream(engine_->stream);
    note_stream_closed();
    engine_->closed = true;
    engine_->failed.store(true);
    engine_.reset();
}

void SoundOutput::schedule(Sound sound, std::optional<Clock::time_point> onset)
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
    next->handed_at = Clock::now();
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
    engine.state.store(armed, std::memory_order_release);
    // The previous sound is done or was never started: the device's thread no
    // longer reads it.
    scheduled_ = std::move(next);
}

void SoundOutput::check_running(const std::shared_ptr<Engine>& engine, const std::string& path)
{
    const std::lock_guard lock(mutex_);
    if (engine->closed || engine != engine_)
        throw PlaybackError(failure("Pa_IsStreamActive", path, "the stream was closed before the sound's end"));
    const PaError active = Pa_IsStreamActive(engine->stream);
    if (active == 1)
        return;
    engine->failed.store(true);
    if (active < 0)
        throw PlaybackError(failure("Pa_IsStreamActive", path, portaudio_text(active)));
    throw PlaybackError(failure("Pa_IsStreamActive", path, "the device stopped before the sound's end"));
}

PlaybackReport SoundOutput::wait_until_heard()
{
    std::shared_ptr<Engine> engine;
    std::uint64_t serial = 0;
    std::string path;
    std::optional<Clock::time_point> onset;
    Clock::time_point deadline;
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
        const auto length = std::chrono::duration_cast<Clock::duration>(
            Seconds(static_cast<double>(scheduled_->sound.frames) / std::max(1, scheduled_->sound.rate)));
        deadline = std::max(scheduled_->handed_at, onset.value_or(scheduled_->handed_at)) + length +
                   std::chrono::seconds(2) + server_asleep;
    }
    const auto collect = [&] {
        const std::lock_guard lock(mutex_);
        if (scheduled_ && scheduled_->serial == serial)
            scheduled_->collected = true;
    };
    const auto abandoned = [&] {
        collect();
        return PlaybackError("the sound \"" + path + "\" was abandoned");
    };
    const auto stopped = [&](const char* why) {
        engine->failed.store(true);
        collect();
        return PlaybackError(failure("Pa_IsStreamActive", path, why));
    };

    std::int64_t written = engine->frames_written.load();
    auto progressed = Clock::now();
    const auto stall = std::chrono::duration_cast<Clock::duration>(Seconds(1.0 + 2 * engine->output_latency));
    // A stream that has not yet taken more than its first buffer may be
    // waiting for the server to wake.
    const auto first_stall = stall + server_asleep;
    // An abandoned sound ends here too, once the device's thread has
    // silenced it and no longer reads it.
    while (engine->state.load(std::memory_order_acquire) != done) {
        try {
            check_running(engine, path);
        } catch (const PlaybackError&) {
            collect();
            throw;
        }
        const auto now = Clock::now();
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
        const auto now = Clock::now();
        if (now >= end)
            break;
        if (engine->abandon.load())
            throw abandoned();
        if (now > deadline)
            throw stopped("the device stopped taking samples before the sound's end");
        std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(5)));
    }

    const ClockLine line = engine->line();
    // A later line is the better one, unless the clock has stepped since
    // the onset (a break-up during the sound): then the line at the onset.
    report.first_sample = time_point_of(engine->steps.load() == engine->steps_at_onset.load()
                                            ? engine->time_of(engine->onset_frame.load(), line)
                                            : engine->onset_time.load());
    report.last_sample = time_point_of(engine->time_of(last, line));
    report.underflows = engine->underflows.load();
    double doubt = engine->doubt_during.load();
    doubt = std::max(doubt, engine->recent_moves.largest_since(seconds_of(report.first_sample) -
                                                                Engine::doubt_lookback));
    if (const double loose = loose_fit_doubt(line); loose > doubt) {
        doubt = loose;
        report.clock_scatter = std::chrono::duration_cast<Clock::duration>(Seconds(line.residual));
    }
    if (const double young = engine->server_estimate ? young_line_doubt(line) : 0.0; young > doubt) {
        doubt = young;
        report.clock_scatter = {};
        report.clock_followed = std::chrono::duration_cast<Clock::duration>(
            Seconds(static_cast<double>(line.blocks) * static_cast<double>(engine->block_frames) / engine->format.rate));
    }
    report.clock_doubt = std::chrono::duration_cast<Clock::duration>(Seconds(doubt));
    if (onset && engine->late_by.load() > 0)
        report.late = std::max(report.first_sample - *onset,
                               std::chrono::duration_cast<Clock::duration>(Seconds(engine->late_by.load())));
#ifdef TOVRIN_ALSA
    if (engine->asked_for_realtime) {
        report.realtime = false;
        if (engine->thread_known.load(std::memory_order_acquire)) {
            int policy = SCHED_OTHER;
            sched_param priority{};
            if (pthread_getschedparam(engine->thread, &policy, &priority) == 0)
                report.realtime = policy == SCHED_FIFO || policy == SCHED_RR;
        }
    }
#endif

    collect();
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

bool SoundOutput::wait_until_running(Clock::duration limit) const
{
    std::shared_ptr<Engine> engine;
    {
        const std::lock_guard lock(mutex_);
        engine = engine_;
    }
    const auto deadline = Clock::now() + limit;
    while (engine && engine->frames_written.load() < engine->warm_frames) {
        if (Clock::now() >= deadline || engine->failed.load())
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

}  // namespace tovrin::media
