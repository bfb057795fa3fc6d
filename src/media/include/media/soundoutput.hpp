#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/steady.hpp"
#include "media/sound.hpp"
#include "media/sounddevices.hpp"

namespace tovrin::media {

// What the device's clock said about one playback, mapped onto the steady
// clock: when the sound reached the subject, and whether it broke up.
struct PlaybackReport {
    std::chrono::steady_clock::time_point first_sample;  // first sample left the device
    std::chrono::steady_clock::time_point last_sample;   // last sample left the device
    int underflows = 0;  // break-ups the device reported while the sound played
    // How much later than asked the first sample left: the device was not
    // fed in time. Zero when no time was asked for.
    std::chrono::steady_clock::duration late{};
    // Whether the device's thread ran at real-time priority; false where the
    // system refused it.
    bool realtime = true;
    // Where `realtime` is false and the system said why, for the console
    // (Windows' Multimedia Class Scheduler Service and its error); empty
    // where the refusal is only seen (Linux).
    std::string realtime_refusal;
    // How far the first and last sample may be off: the device's clock
    // moved in a way that its delay readings did not follow, from two
    // seconds before the first sample to the report (the device stalled or
    // ran ahead, or its readings stepped), or the readings scattered, or
    // the stream was too young (below). Zero while the clock held.
    std::chrono::steady_clock::duration clock_doubt{};
    // How widely the delay readings that place the sound scatter about the
    // line through them (root mean square), where that scatter alone puts
    // its times in doubt; zero where it does not.
    std::chrono::steady_clock::duration clock_scatter{};
    // How long the stream's clock had been followed when the sound ended,
    // where that was too short for a sound server's delay estimate to
    // settle and so alone puts its times in doubt; zero where it does not.
    std::chrono::steady_clock::duration clock_followed{};
    // What the device got: the stream's rate, whether the sound's rate was
    // converted to it, and how many samples that conversion held at full
    // scale.
    int stream_rate = 0;
    bool resampled = false;
    std::int64_t clipped_in_conversion = 0;
    // Samples that the sound and the background under it summed beyond
    // full scale, held at it; 0 without a background.
    std::int64_t clipped_samples = 0;
    // Where the background was, in seconds of its file, at the sound's
    // first sample; none without one.
    std::optional<double> background_at_s;
};

// How well the stream's frame numbers map onto the steady clock now.
struct ClockFit {
    double residual = 0;   // seconds: how far the readings the fit rests on lie from it
    int readings = 0;      // callbacks it rests on; 0 before the stream has run
    int blocks = 0;        // quarter seconds of them, at most LowerEnvelope::most_blocks
};

// The stream that runs now, as the device took it.
struct OutputStreamInfo {
    int rate = 0;
    std::int64_t buffer_frames = 0;   // the most frames one callback was asked for so far
    double output_latency = 0;        // seconds, as the device reports it
};

// One output stream for the session: opened once, it runs and plays silence
// between sounds, and every sound starts at a frame computed from its target
// time. Where a mixer or server converts every stream to its own rate
// anyway, the stream runs at that rate and every sound is fitted to it
// (stream_shape); only a change of sample format reopens it. On a direct
// device a sound of another format gets a stream of its own format in its
// place. The count of frames written is the stream's own clock; every
// callback's reading of the device's delay maps it onto the steady clock,
// through a line fitted to the earliest readings, since a late wake-up can
// only make a reading later.
//
// The control methods may be called from different threads (each returns at
// once but wait_until_heard). The device's thread takes no lock, allocates
// nothing and waits for nothing: a sound is handed over through atomics.
class SoundOutput {
public:

    // Starts PortAudio once per process (cheap if already started); opens
    // nothing. Every stream plays on `device`. Throws PlaybackError if a
    // device is named and the sound system has none of that name.
    explicit SoundOutput(SoundDevice device = {});
    // Stops and closes the stream once the last sound's tail has left; never throws.
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Opens and starts the stream that sounds of `format` play on unless it
    // already runs; reopens on a different one or after the device failed, closing
    // the stream before once the new one runs (first, on a device that
    // takes one stream at a time). Asked while a sound is under way, it
    // takes effect at between_sounds() once that sound has been heard.
    // `for_path` names the sound it is opened for in an error; by default the
    // device. Throws PlaybackError.
    void open(const StreamFormat& format, const std::string& for_path = {});

    // Hands `sound` over to start at `onset` on the steady clock: at once if
    // nullopt or already past (then the report says how late). Fits it to
    // the stream (converting its rate where it differs, which takes a few
    // milliseconds a second of sound), opening or reopening for its format
    // first if needed; then returns.
    // Throws PlaybackError if the stream cannot be opened or a sound is still
    // under way.
    void schedule(Sound sound, std::optional<SteadyClock::time_point> onset);

    // What waits for the end of a sound, once it has been reported: the
    // reopen that open() was asked for while it played; after a failed
    // stream, the sound system started afresh where no stream is open (it
    // then finds a device plugged in since, or one that came back) and the
    // stream opened again. A failure is left for the next sound to report.
    // Takes as long as a reopen: call it off the GUI thread.
    void between_sounds();
    // How often between_sounds has started the sound system afresh.
    int audio_restarts() const;

    // Blocks until the scheduled sound's last frame has left the device by
    // its clock, and reports when its first and last sample did. Throws
    // PlaybackError if nothing was scheduled, if the device stops (the
    // stream is reopened at the next use) or if the sound was abandoned.
    PlaybackReport wait_until_heard();

    // From any thread: silences the scheduled sound at the device's next
    // callback and makes wait_until_heard return then, throwing
    // PlaybackError "... abandoned" (the sound is under way until the
    // device's thread has let go of it); a
    // sound handed over after it, until resume(), is abandoned likewise
    // (one still being read when the window closed).
    void abandon();
    // Sounds handed over from now on play again.
    void resume();

    // Blocks until the stream has taken more than its first buffer, that
    // is, until the device plays it at its pace, or for `limit`; whether it
    // does.
    bool wait_until_running(SteadyClock::duration limit) const;

    ClockFit clock_fit() const;

    // What a sound of `sound`'s format plays in: the running stream where
    // it takes it, else the stream it would be opened in.
    StreamFormat stream_for(const StreamFormat& sound) const;

    // A background (a continuous masker, a calibration signal) under every
    // sound from now on: `loop` repeated without a seam, at `gain_db`,
    // faded in over `ramp`; fitted to the stream as a sound is (opening it
    // where none runs); replaces one that runs (fading that out first).
    // Every gain change is a raised-cosine ramp. The callback sums it under
    // the sound in float and holds each sample at full scale. A reopened
    // stream takes it up where the closed one left it, faded in over 20 ms;
    // one that cannot carry it (fewer channels than the loop) ends it.
    // Throws PlaybackError.
    void start_background(Sound loop, double gain_db, SteadyClock::duration ramp);
    // Its gain from the next callback on, ramped over `ramp`. Throws
    // PlaybackError where none runs.
    void set_background_gain(double gain_db, SteadyClock::duration ramp);
    // Fades it out over `ramp` and drops it; returns once it is silent.
    void stop_background(SteadyClock::duration ramp);
    bool background_running() const;
    // The background as it will sound, at its gain, under `frames` frames
    // from the one the clock places at `onset`: for finding a clip before a
    // sound is handed over. In the stream's channels, float32; none
    // without a background.
    std::optional<Sound> background_under(SteadyClock::time_point onset, std::int64_t frames) const;

    // The device the stream plays on, "<device> (<host API>)", once opened;
    // on Windows followed by why it is not WASAPI's, where it is not.
    std::string device_description() const;
    // Nothing before a stream was opened.
    std::optional<OutputStreamInfo> stream_info() const;

    struct Engine;

private:
    struct Scheduled;
    struct Background;

    std::shared_ptr<Engine> start_engine(const StreamFormat& format, const std::string& for_path);
    void open_locked(const StreamFormat& format, const std::string& for_path);
    StreamFormat stream_for_locked(const StreamFormat& sound) const;
    void close_locked() noexcept;
    bool runs_in_locked(const StreamFormat& format) const;
    bool sound_under_way_locked() const;
    void check_running(const std::shared_ptr<Engine>& engine, const std::string& path);
    void install_background_locked(Sound fitted, double start_s, double ramp_s);
    void detach_background_locked() noexcept;

    const SoundDevice device_;
    mutable std::mutex mutex_;
    std::shared_ptr<Engine> engine_;
    std::unique_ptr<Scheduled> scheduled_;
    std::uint64_t schedules_ = 0;
    bool stopped_ = false;   // abandon() until resume()
    std::optional<StreamFormat> wanted_;
    // The format last opened for, and whether that stream failed or could not be opened.
    std::optional<StreamFormat> last_format_;
    bool last_failed_ = false;
    int audio_restarts_ = 0;
    std::string device_description_;
    std::unique_ptr<Background> background_;
    // Backgrounds the device's thread did not let go of in time: kept until
    // the stream is closed.
    std::vector<std::unique_ptr<Background>> retired_;
};

}  // namespace tovrin::media
