/*
 * Fills the device's buffers from PortAudio's callback and lets other threads read what it did.
 * Each callback takes up pending requests for the loop and its gain, notes a clock reading, places
 * an armed sound on its frame, copies the sound, mixes the loop under it and publishes the
 * outcome. A sound's state runs from armed to playing to done, or straight to done if abandoned.
 * Requests and results cross threads through atomics; groups of values that belong together are
 * guarded by a sequence counter that is odd while they are being written.
 */
#include "soundengine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tovrin::media {

// The time is taken on entry, before any work delays it, because the clock fit rests on it. The
// stream is told to continue whether or not a sound plays, so silence and the loop go on between
// sounds.
int SoundOutput::Engine::callback(const void*, void* output, unsigned long frames,
                                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* engine)
{
    static_cast<Engine*>(engine)->fill(static_cast<unsigned char*>(output), static_cast<std::int64_t>(frames),
                                       *time, status, seconds_of(SteadyClock::now()));
    return paContinue;
}

// Retries until it has one whole fit. An odd counter means that note_reading is midway, and a
// changed one means that the fields may be mixed: a read that begins at 6 and finds 7 or 8
// afterwards starts again.
ClockLine SoundOutput::Engine::line() const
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
        // Keeps the field loads above from moving past the second look at the counter, which would
        // let a torn read pass as whole.
        std::atomic_thread_fence(std::memory_order_acquire);
    } while ((before & 1u) != 0 || before != fit_sequence.load(std::memory_order_relaxed));
    return line;
}

void SoundOutput::Engine::fill(unsigned char* out, std::int64_t count, const PaStreamCallbackTimeInfo& time,
                               PaStreamCallbackFlags status, double now)
{
#ifdef TOVRIN_ALSA
    if (!thread_known.load(std::memory_order_relaxed)) {
        // Stored before the flag's release, so a thread that sees the flag with an acquire load
        // also sees a complete handle.
        thread = pthread_self();
        thread_known.store(true, std::memory_order_release);
    }
#endif
    const std::int64_t first = frames_written.load(std::memory_order_relaxed);
    if (count > largest_callback.load(std::memory_order_relaxed))
        largest_callback.store(count, std::memory_order_relaxed);
    // The background this callback reads, marked before it is read: a
    // control thread frees one only once it is neither published nor marked.
    const LoopSamples* loop_now = nullptr;
    // If the loop was swapped between the load and the mark, the mark may have come too late to
    // protect it, so the pair is repeated. The default sequentially consistent order matters: a
    // weaker one could let the second load overtake the mark.
    do {
        loop_now = loop.load();
        loop_in_use.store(loop_now);
    } while (loop_now != loop.load());
    // The serial is compared as well because a new loop can be allocated at a freed one's address.
    // The start wraps into the loop: start 1000 in a loop of 300 frames begins at 100.
    if (loop_now != loop_playing || (loop_now != nullptr && loop_now->serial != loop_playing_serial)) {
        loop_playing = loop_now;
        loop_playing_serial = loop_now != nullptr ? loop_now->serial : 0;
        loop_position = loop_now != nullptr && loop_now->frames > 0 ? loop_now->start % loop_now->frames : 0;
    }
    // The new ramp begins at the gain the old one has reached at this frame, so a fade that
    // interrupts another makes no jump. Several requests between two callbacks merge into the
    // latest.
    if (const unsigned asked = loop_gain_asked.load(std::memory_order_acquire); asked != loop_gain_seen) {
        loop_gain_seen = asked;
        loop_ramp = GainRamp{loop_ramp.at(first), loop_gain.load(std::memory_order_relaxed), first,
                             loop_ramp_frames.load(std::memory_order_relaxed)};
    }
    const bool with_loop = loop_now != nullptr && loop_now->frames > 0;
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
        // Counted apart from the envelope's own steps; the two are added wherever a step count is
        // stored.
        ++clock_steps;
        if (current == playing)
            underflows.fetch_add(1, std::memory_order_relaxed);
    }
    // Doubt is in seconds, and the largest of the sources below is kept. An underflow counts as at
    // least one buffer: 480 frames at 48000 Hz make 0.01 s.
    double doubt = warm ? watch.note(first, count, now) : 0;
    // A break-up the device reports (JACK's late cycle, ALSA's
    // underrun) played silence of its own for at least a buffer; one
    // while a new stream fills its buffer is its start, not a jump.
    if (warm && (status & paOutputUnderflow) != 0)
        doubt = std::max(doubt, static_cast<double>(count) / format.rate);
    const int steps_before = envelope.steps();
    // Has to run before an armed sound is placed, since frame_at and time_of below work from the
    // fit that this call renews.
    note_reading(first, now, time);
    if (envelope.steps() != steps_before)
        doubt = std::max(doubt, envelope.last_step());
    if (doubt > 0)
        note_doubt(now, doubt, current == armed || current == playing);

    // Zero is silence in both sample formats. It covers whatever the sound leaves open and gives
    // the loop a base to be added to.
    std::memset(out, 0, bytes(count));
    // Checked before the start and the copy, so an abandoned sound puts nothing into this buffer.
    // The flag is stored before the state so that whoever sees done can tell why.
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
        const bool clock_unknown = !warm && target_time != at_once;
        // While the clock is unknown, `first` is only a filler: the test below then leaves the
        // sound armed for a later callback.
        const std::int64_t start =
            clock_unknown || target_time == at_once ? first : frame_at(target_time, published);
        // A start beyond this buffer also stays armed. With first 4800 and 480 frames at 48000 Hz,
        // start 5000 gives offset 200; start 4700 gives offset 0 and is late by 100 frames, about
        // 2.1 ms; start 4799 counts as on time.
        if (!clock_unknown && start < first + count) {
            // The target lies between two frames and is rounded to one: a
            // start one frame after that is on time.
            if (start + 1 < first && target_time != at_once)
                late_by.store(static_cast<double>(first - start) / format.rate, std::memory_order_relaxed);
            offset = std::max<std::int64_t>(0, start - first);
            onset_frame.store(first + offset, std::memory_order_relaxed);
            onset_time.store(time_of(first + offset, published), std::memory_order_relaxed);
            steps_at_onset.store(clock_steps + envelope.steps(),
                                 std::memory_order_relaxed);
            // loop_position still belongs to the buffer's first frame here, because the loop is
            // mixed later, so the offset is added. Without a loop the value is NaN.
            loop_at_onset.store(with_loop ? static_cast<double>((loop_position + offset) % loop_now->frames) /
                                                format.rate
                                          : std::numeric_limits<double>::quiet_NaN(),
                                std::memory_order_relaxed);
            position = 0;
            // The release comes after the onset values, so a thread that sees playing with an
            // acquire load finds them filled in.
            state.store(playing, std::memory_order_release);
            current = playing;
        }
    }
    std::int64_t sound_from = 0;
    std::int64_t sound_to = 0;
    bool sound_ends = false;
    if (current == playing) {
        // Limited by both the room left in the buffer and the sound left to play. A sound of 1000
        // frames at offset 200 in buffers of 480 is copied as 280, 480 and 240 frames, and ends in
        // the third.
        const std::int64_t copied = std::min(count - offset, sound_frames - position);
        std::memcpy(out + bytes(offset), sound_samples + bytes(position), bytes(copied));
        position += copied;
        sound_from = offset;
        sound_to = offset + copied;
        sound_ends = position == sound_frames;
    }
    // Mixed after the sound, as it adds to what is already in the buffer. The sound's range goes
    // along so that only samples held during the sound are counted.
    if (with_loop) {
        const std::int64_t held = add_loop(out, count, first, sound_from, sound_to);
        if (held > 0)
            clipped.fetch_add(held, std::memory_order_relaxed);
    }
    // Done is announced after the mixing, so the clipping count and the last frame are complete
    // for a thread that sees it.
    if (sound_ends) {
        // With nothing to play, the sound ends where it starts.
        last_frame.store(first + std::max(sound_from, sound_to - 1), std::memory_order_relaxed);
        state.store(done, std::memory_order_release);
    }
    // Makes the counter odd until the second increment, as loop_snapshot expects. The loop has
    // already advanced by now, so the position published belongs to frame first + count, which is
    // published with it.
    loop_sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    loop_serial_published.store(loop_playing_serial, std::memory_order_relaxed);
    loop_frame_published.store(first + count, std::memory_order_relaxed);
    loop_position_published.store(loop_position, std::memory_order_relaxed);
    ramp_from_published.store(loop_ramp.from, std::memory_order_relaxed);
    ramp_to_published.store(loop_ramp.to, std::memory_order_relaxed);
    ramp_start_published.store(loop_ramp.start, std::memory_order_relaxed);
    ramp_frames_published.store(loop_ramp.frames, std::memory_order_relaxed);
    loop_gain_taken.store(loop_gain_seen, std::memory_order_relaxed);
    loop_sequence.fetch_add(1, std::memory_order_release);
    frames_written.store(first + count, std::memory_order_release);
    // Dropped only after the last read of the samples, since from here on a control thread may
    // free them.
    loop_in_use.store(nullptr);
}

namespace {

// Sums the loop under `out` frame by frame in float, wrapping at its end,
// and holds each sum at full scale; counts the held samples in [from, to).
template <typename Sample>
std::int64_t sum_loop(Sample* out, int channels, std::int64_t count, std::int64_t first, std::int64_t from,
                      std::int64_t to, const Sample* loop, std::int64_t loop_frames, std::int64_t& position,
                      const GainRamp& ramp)
{
    // Summing in float keeps a 16-bit sum from wrapping: 30000 plus 10000 at gain 0.5 is 35000,
    // held at 32767. The loop must have at least one frame, and `position` must lie inside it.
    constexpr bool whole = std::is_same_v<Sample, std::int16_t>;
    constexpr float top = whole ? 32767.0f : 1.0f;
    constexpr float bottom = whole ? -32768.0f : -1.0f;
    std::int64_t held = 0;
    for (std::int64_t frame = 0; frame < count; ++frame) {
        const auto gain = static_cast<float>(ramp.at(first + frame));
        const bool counted = frame >= from && frame < to;
        Sample* at = out + frame * channels;
        const Sample* under = loop + position * channels;
        for (int channel = 0; channel < channels; ++channel) {
            float sum = static_cast<float>(at[channel]) + gain * static_cast<float>(under[channel]);
            if (sum > top || sum < bottom) {
                sum = sum > top ? top : bottom;
                // Counts samples, not frames, so a stereo frame held on both channels adds two.
                held += counted ? 1 : 0;
            }
            if constexpr (whole)
                at[channel] = static_cast<std::int16_t>(std::lrint(sum));
            else
                at[channel] = sum;
        }
        // `position` refers to the engine's own loop_position, so the next callback carries on
        // from here.
        if (++position == loop_frames)
            position = 0;
    }
    return held;
}

}  // namespace

// Needs a loop with at least one frame, which fill checks first; the modulo below would otherwise
// divide by zero.
std::int64_t SoundOutput::Engine::add_loop(unsigned char* out, std::int64_t count, std::int64_t first,
                                           std::int64_t sound_from, std::int64_t sound_to)
{
    const LoopSamples& samples = *loop_playing;
    // Silent from here on: the frames pass, nothing is summed.
    if (loop_ramp.over(first) && loop_ramp.to == 0) {
        // The position still advances, so a later fade-in joins the loop where it would have been:
        // 290 plus 480 frames in a loop of 300 gives 170.
        loop_position = (loop_position + count) % samples.frames;
        return 0;
    }
    if (format.format == SampleFormat::int16)
        return sum_loop(reinterpret_cast<std::int16_t*>(out), format.channels, count, first, sound_from, sound_to,
                        reinterpret_cast<const std::int16_t*>(samples.samples), samples.frames, loop_position,
                        loop_ramp);
    return sum_loop(reinterpret_cast<float*>(out), format.channels, count, first, sound_from, sound_to,
                    reinterpret_cast<const float*>(samples.samples), samples.frames, loop_position, loop_ramp);
}

// Reads by the same retry as line(), against the loop's counter, so that position, frame and ramp
// come from one callback.
LoopSnapshot SoundOutput::Engine::loop_snapshot() const
{
    LoopSnapshot snapshot;
    unsigned before = 0;
    do {
        before = loop_sequence.load(std::memory_order_acquire);
        snapshot.loop_serial = loop_serial_published.load(std::memory_order_relaxed);
        snapshot.frame = loop_frame_published.load(std::memory_order_relaxed);
        snapshot.position = loop_position_published.load(std::memory_order_relaxed);
        snapshot.ramp.from = ramp_from_published.load(std::memory_order_relaxed);
        snapshot.ramp.to = ramp_to_published.load(std::memory_order_relaxed);
        snapshot.ramp.start = ramp_start_published.load(std::memory_order_relaxed);
        snapshot.ramp.frames = ramp_frames_published.load(std::memory_order_relaxed);
        snapshot.gain_taken = loop_gain_taken.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
    } while ((before & 1u) != 0 || before != loop_sequence.load(std::memory_order_relaxed));
    return snapshot;
}

// The counter is raised last, with release, so a callback that sees the new number also sees the
// gain and length stored before it. The number returned is the one that gain_taken shows once a
// callback has taken this request. A negative length becomes 0.
unsigned SoundOutput::Engine::ask_loop_gain(double gain, std::int64_t ramp_frames)
{
    loop_gain.store(gain, std::memory_order_relaxed);
    loop_ramp_frames.store(std::max<std::int64_t>(0, ramp_frames), std::memory_order_relaxed);
    return loop_gain_asked.fetch_add(1, std::memory_order_release) + 1;
}

// All doubts passed in go to the recent moves, but the peak rises only while a sound is armed or
// playing.
void SoundOutput::Engine::note_doubt(double now, double doubt, bool sound_under_way)
{
    recent_moves.note(now, doubt);
    if (sound_under_way && doubt > doubt_during.load(std::memory_order_relaxed))
        doubt_during.store(doubt, std::memory_order_relaxed);
}

void SoundOutput::Engine::note_reading(std::int64_t first, double now, const PaStreamCallbackTimeInfo& time)
{
    // The time from now until this buffer's first frame leaves the device. Times that are missing,
    // negative in difference or 10 s or more apart fall back to the stream's latency; the negated
    // test also catches NaN.
    double delay = time.outputBufferDacTime - time.currentTime;
    if (time.outputBufferDacTime <= 0 || time.currentTime <= 0 || !(delay >= 0 && delay < 10))
        delay = output_latency;
    // Each reading is the moment at which frame 0 would have left, so it stays level while the
    // device keeps its nominal rate. At now 12.00 s with a delay of 0.02 s, frame 480000 at 48000
    // Hz gives 2.02; 480 frames and 0.01 s later it is 2.02 again.
    envelope.add(first, now + delay - static_cast<double>(first) / format.rate, block_frames);
    steps.store(clock_steps + envelope.steps(), std::memory_order_relaxed);
    // The callback works from this plain copy; the atomics below carry the same fit to line() on
    // other threads.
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

}  // namespace tovrin::media
