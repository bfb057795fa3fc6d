#include "soundengine.hpp"

#include <algorithm>
#include <cstring>

namespace tovrin::media {

int SoundOutput::Engine::callback(const void*, void* output, unsigned long frames,
                                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* engine)
{
    static_cast<Engine*>(engine)->fill(static_cast<unsigned char*>(output), static_cast<std::int64_t>(frames),
                                       *time, status, seconds_of(SteadyClock::now()));
    return paContinue;
}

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
        std::atomic_thread_fence(std::memory_order_acquire);
    } while ((before & 1u) != 0 || before != fit_sequence.load(std::memory_order_relaxed));
    return line;
}

void SoundOutput::Engine::fill(unsigned char* out, std::int64_t count, const PaStreamCallbackTimeInfo& time,
                               PaStreamCallbackFlags status, double now)
{
#ifdef TOVRIN_ALSA
    if (!thread_known.load(std::memory_order_relaxed)) {
        thread = pthread_self();
        thread_known.store(true, std::memory_order_release);
    }
#endif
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

void SoundOutput::Engine::note_doubt(double now, double doubt, bool sound_under_way)
{
    recent_moves.note(now, doubt);
    if (sound_under_way && doubt > doubt_during.load(std::memory_order_relaxed))
        doubt_during.store(doubt, std::memory_order_relaxed);
}

void SoundOutput::Engine::note_reading(std::int64_t first, double now, const PaStreamCallbackTimeInfo& time)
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

}  // namespace tovrin::media
