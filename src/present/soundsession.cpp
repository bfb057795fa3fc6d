/*
 * Keeps one sound output open and turns what it reports into console lines. A format probe and
 * stream opening can run ahead on a background thread, so the stream may already be open when the
 * first sound is due. Waiting for the output joins that thread, then tells a stored refusal and
 * the device's name, then waits on the output itself. The thread and the caller share the refusal
 * text under a mutex; what has already been announced is remembered so that it isn't repeated.
 */
#include "present/soundsession.hpp"

#include "support/text.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace tovrin::present {

// Members are initialised in the order the class declares them, not the order listed here:
// exclusive_ has to be declared ahead of output_ to be read before the device is moved from.
SoundSession::SoundSession(media::SoundDevice device, Reporting& reporting)
    : reporting_(reporting)
    , exclusive_(device.exclusive)
    , output_(std::move(device))
{
}

SoundSession::~SoundSession()
{
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    finish_warm();
}

void SoundSession::finish_warm()
{
    // False before the first warm and again after a join, so repeated calls do nothing.
    if (warming_.joinable())
        warming_.join();
}

// Only the first item that names a sound is probed: with cells "", "a.wav", "b.wav" it is a.wav.
// If none does, no thread is started.
void SoundSession::warm(const task::TaskSettings& settings, const std::vector<task::Item>& pool, int channels)
{
    for (const task::Item& item : pool) {
        const auto cell = item.find("wavfile");
        if (cell == item.end() || cell->second.raw.empty())
            continue;
        // One reopen at a time: a second change waits for the first.
        finish_warm();
        // The strings are copied because settings and pool are the caller's and may change while
        // the thread runs; this stays valid because the destructor joins.
        warming_ = std::thread([this, wavpath = settings.wavpath, name = cell->second.raw,
                                dtypeq = settings.dtypeq, channels] {
            // An exception that left the thread's function would end the program, so both handlers
            // stay.
            try {
                media::StreamFormat format = media::probe_format(wavpath, name, dtypeq);
                // The larger count wins: a mono file with channels at 2 opens two, a stereo file
                // with channels at 1 keeps two.
                format.channels = std::max(format.channels, channels);
                output_.open(format);
            } catch (const media::PlaybackError& error) {
                // Else said, with the file's name, when that sound is
                // presented; a refused exclusive mode is the device's,
                // whatever the sound.
                if (exclusive_) {
                    // announce_device can be called without a join, while this thread still runs.
                    const std::lock_guard lock(warm_mutex_);
                    warm_refusal_ = std::string("Sound output: ") + error.what();
                }
            } catch (...) {
                // Anything else (a sound that cannot be read) is its presentation's to report.
            }
        });
        return;
    }
}

bool SoundSession::wait_until_running(std::chrono::steady_clock::duration limit)
{
    // Joined first, so that a refusal is already stored when it is announced. The limit covers
    // only the output's own wait, not this join.
    finish_warm();
    announce_device();
    return output_.wait_until_running(limit);
}

void SoundSession::announce_device()
{
    std::optional<std::string> refusal;
    {
        const std::lock_guard lock(warm_mutex_);
        // Swapping empties the stored refusal, so it is told once, and the lock is released before
        // the console is written to.
        refusal.swap(warm_refusal_);
    }
    if (refusal)
        reporting_.console_line(*refusal);
    std::string device = output_.device_description();
    // After a failure the sound system was started afresh: the device it
    // found is named again, whichever it is.
    if (const int restarts = output_.audio_restarts(); restarts != announced_restarts_) {
        // The count is compared, not added up: two restarts between calls give one line.
        announced_restarts_ = restarts;
        reporting_.console_line("The sound system was started afresh after the sound failed, to find the device "
                                "again.");
        // Without this, finding the same device again would be taken for old news below.
        announced_device_.clear();
    }
    if (device.empty() || device == announced_device_)
        return;
    reporting_.console_line("Sound output: " + device);
    announced_device_ = std::move(device);
}

// The presentation goes on as it would.
void SoundSession::report_playback(const media::PlaybackReport& report, const std::string& label)
{
    if (report.late > std::chrono::steady_clock::duration::zero()) {
        // A floating-point duration keeps the fraction: 1500 microseconds give 1.5, not 1.
        const double late_ms = std::chrono::duration<double, std::milli>(report.late).count();
        reporting_.console_line("The " + label + " started " + fixed(late_ms, 1) + " ms late.");
    }
    if (report.clock_doubt > std::chrono::steady_clock::duration::zero()) {
        const std::string text = fixed(std::chrono::duration<double, std::milli>(report.clock_doubt).count(), 1);
        // The first cause that applies is the one told: a short following time hides any scatter,
        // and a jump is named only when both are zero.
        if (report.clock_followed > std::chrono::steady_clock::duration::zero()) {
            const std::string followed = fixed(std::chrono::duration<double>(report.clock_followed).count(), 1);
            reporting_.console_line("The " + label + " may be up to " + text +
                                    " ms off the times the data file gives: the device's clock had been "
                                    "followed for only " + followed + " s, too little for a sound server's "
                                    "delay estimate to settle.");
        } else if (report.clock_scatter > std::chrono::steady_clock::duration::zero()) {
            const std::string scatter =
                fixed(std::chrono::duration<double, std::milli>(report.clock_scatter).count(), 2);
            reporting_.console_line("The " + label + " may be up to " + text +
                                    " ms off the times the data file gives: the device's delay readings "
                                    "scattered by " + scatter + " ms about its clock.");
        } else {
            reporting_.console_line("The " + label + " may be up to " + text +
                                    " ms off the times the data file gives: the device's clock jumped by that "
                                    "much around it.");
        }
    }
    // Counted apart from clipped_samples below, so one sound can give both lines.
    if (report.clipped_in_conversion > 0)
        reporting_.console_line("The " + label + " was clipped: converting it to the stream's " +
                                std::to_string(report.stream_rate) + " Hz put " +
                                std::to_string(report.clipped_in_conversion) +
                                " samples beyond full scale, which were held at it; lower its level.");
    // A continuous masker under the word summed beyond full scale where the
    // check before it was handed over did not foresee it: the row counts them.
    if (report.clipped_samples > 0)
        reporting_.console_line("The " + label + " was clipped: with the masker under it, " +
                                std::to_string(report.clipped_samples) +
                                " samples went beyond full scale and were held at it (the row's clipped_samples); "
                                "lower the masker's or the word's level.");
    if (report.underflows > 0)
        reporting_.console_line("The " + label + " broke up " + std::to_string(report.underflows) +
                                (report.underflows == 1 ? " time" : " times") +
                                ": the device ran out of samples while it played.");
    // Once per session: it holds for every sound after.
    if (!report.realtime && !realtime_refusal_told_) {
        // Nothing here resets it, so later sounds stay silent on this even if their reason
        // differs.
        realtime_refusal_told_ = true;
        reporting_.console_line(!report.realtime_refusal.empty()
                                    ? report.realtime_refusal
                                    : "The system refused real-time scheduling for the sound device's thread; "
                                      "sounds play at normal priority.");
    }
}

}  // namespace tovrin::present
