#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/soundoutput.hpp"
#include "present/reporting.hpp"
#include "task/taskstate.hpp"

namespace tovrin::present {

// The session's sound as the operator follows it: the one output stream,
// warmed in the format of the pool's sounds before the first click, the
// device it plays on named once (and again when a reopen lands on another),
// and every way a sound did not reach the subject as it is in the file said
// on the console.
class SoundSession {
public:
    // Throws media::PlaybackError if `device` names one the system lacks.
    SoundSession(media::SoundDevice device, Reporting& reporting);
    // Waits for a reopen under way.
    ~SoundSession();
    SoundSession(const SoundSession&) = delete;
    SoundSession& operator=(const SoundSession&) = delete;

    media::SoundOutput& output() { return output_; }

    // Opens the stream for the first sound of `pool` now, on a thread of
    // its own, so that it runs and its clock is settled before the next
    // click; where it already runs in that format, nothing. A sound that
    // cannot be read is left for its presentation to report. A device that
    // refuses the exclusive mode asked of it is said at the next
    // announce_device.
    // A stream of at least `channels` (the ears and a trigger's) is opened.
    void warm(const task::TaskSettings& settings, const std::vector<task::Item>& pool, int channels = 0);
    // Blocks until the warm's open is done and the stream runs (the device
    // takes its samples at its pace), for at most `limit` after the open;
    // whether it does.
    bool wait_until_running(std::chrono::steady_clock::duration limit);
    // Names the device and the stream the sounds play on, once it is open
    // and again when a reopen has landed on another one or the sound system
    // was started afresh after a failure. GUI thread.
    void announce_device();
    // One console line for each way the sound `label` names did not reach
    // the subject as it is in the file.
    void report_playback(const media::PlaybackReport& report, const std::string& label);

    media::ClockFit clock_fit() const { return output_.clock_fit(); }

private:
    void finish_warm();

    Reporting& reporting_;
    bool exclusive_ = false;   // before output_, which takes the device
    media::SoundOutput output_;
    std::string announced_device_;
    int announced_restarts_ = 0;
    bool realtime_refusal_told_ = false;
    // The reopen runs off the GUI thread, which a device may keep for a
    // second or more; what it found to say waits for the GUI thread.
    std::thread warming_;
    std::mutex warm_mutex_;
    std::optional<std::string> warm_refusal_;
};

}  // namespace tovrin::present
