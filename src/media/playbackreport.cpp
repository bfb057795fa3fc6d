/*
 * Turns the engine's clock fit and counters into the report for one sound. The first and last
 * sample times come from the fitted line, then three sources of doubt compete and the largest
 * becomes clock_doubt. Lateness, clipping and thread priority are filled in after that, and fields
 * that no branch touches keep what the caller passed in.
 */
#include "playbackreport.hpp"

#include <algorithm>
#include <cmath>

#include "soundengine.hpp"

#ifdef TOVRIN_ALSA
#include <pthread.h>
#include <sched.h>
#endif

namespace tovrin::media {

PlaybackReport heard_report(const SoundOutput::Engine& engine, std::int64_t last,
                            std::optional<SteadyClock::time_point> onset, PlaybackReport report)
{
    // One copy of the line serves both times and the doubts, so they all describe the same fit.
    const ClockLine line = engine.line();
    // A later line is the better one, unless the clock has stepped since
    // the onset (a break-up during the sound): then the line at the onset.
    report.first_sample = time_point_of(engine.steps.load() == engine.steps_at_onset.load()
                                            ? engine.time_of(engine.onset_frame.load(), line)
                                            : engine.onset_time.load());
    report.last_sample = time_point_of(engine.time_of(last, line));
    report.underflows = engine.underflows.load();
    double doubt = engine.doubt_during.load();
    // Needs first_sample already set, since the search for clock moves starts doubt_lookback
    // seconds before it.
    doubt = std::max(doubt, engine.recent_moves.largest_since(seconds_of(report.first_sample) -
                                                               SoundOutput::Engine::doubt_lookback));
    if (const double loose = loose_fit_doubt(line); loose > doubt) {
        doubt = loose;
        report.clock_scatter = std::chrono::duration_cast<SteadyClock::duration>(Seconds(line.residual));
    }
    // A winning young line clears clock_scatter, so the report explains only the larger doubt.
    // clock_followed is blocks times block length over rate: 100 blocks of 480 frames at 48000 Hz
    // give 1 s.
    if (const double young = engine.server_estimate ? young_line_doubt(line) : 0.0; young > doubt) {
        doubt = young;
        report.clock_scatter = {};
        report.clock_followed = std::chrono::duration_cast<SteadyClock::duration>(
            Seconds(static_cast<double>(line.blocks) * static_cast<double>(engine.block_frames) / engine.format.rate));
    }
    report.clock_doubt = std::chrono::duration_cast<SteadyClock::duration>(Seconds(doubt));
    if (onset && engine.late_by.load() > 0)
        report.late = std::max(report.first_sample - *onset,
                               std::chrono::duration_cast<SteadyClock::duration>(Seconds(engine.late_by.load())));
    report.clipped_samples = engine.clipped.load();
    // NaN means no loop position was recorded, and background_at_s is then left alone.
    if (const double at = engine.loop_at_onset.load(); !std::isnan(at))
        report.background_at_s = at;
    if (!engine.realtime_refusal.empty()) {
        report.realtime = false;
        report.realtime_refusal = engine.realtime_refusal;
    }
#ifdef TOVRIN_ALSA
    // Starts from false: only a known thread whose policy reads back as FIFO or RR counts as
    // real-time.
    if (engine.asked_for_realtime) {
        report.realtime = false;
        if (engine.thread_known.load(std::memory_order_acquire)) {
            int policy = SCHED_OTHER;
            sched_param priority{};
            if (pthread_getschedparam(engine.thread, &policy, &priority) == 0)
                report.realtime = policy == SCHED_FIFO || policy == SCHED_RR;
        }
    }
#endif
    return report;
}

}  // namespace tovrin::media
