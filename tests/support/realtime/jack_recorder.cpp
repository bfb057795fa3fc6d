/*
 * Records what the program sends to the playback ports and tells when a sample leaves, on the
 * steady clock. JACK's process callback appends samples and a record of the cycle, while a
 * connector thread wires the ports and pairs readings of the raw and steady clocks. Queries go
 * from a sample index to its cycle, to JACK's time, and through the nearest pair to steady time.
 * The buffers get their full size in the constructor; writers publish entries by a release store
 * of a count, and readers load that count with acquire and stay below it, so no lock is needed.
 */
#include "jack_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <time.h>

namespace tovrin::realtime {

namespace {

using Clock = std::chrono::steady_clock;

// In microseconds like jack_get_time, with the nanoseconds kept as a fraction: 2 s and 500 ns give
// 2000000.5.
double raw_usecs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

constexpr std::chrono::milliseconds pairing_period(2);

}  // namespace

JackRecorder::JackRecorder(const std::string& server, int seconds, std::string program_client)
    : program_client_(std::move(program_client))
{
    jack_status_t status{};
    client_ = jack_client_open("tovrin_recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (client_ == nullptr)
        throw std::runtime_error("the recorder cannot reach the JACK server \"" + server + "\" (status " +
                                 std::to_string(status) + ")");
    rate_ = static_cast<int>(jack_get_sample_rate(client_));
    // The mapping onto the steady clock holds only if JACK's clock is the raw one.
    const double before = raw_usecs();
    // Read between two raw readings, so on the same clock it must fall between them; 1000 us of
    // slack is allowed on either side.
    const auto jack_now = static_cast<double>(jack_get_time());
    const double after = raw_usecs();
    if (jack_now + 1000 < before || jack_now > after + 1000) {
        jack_client_close(client_);
        throw std::runtime_error("JACK's clock is not CLOCK_MONOTONIC_RAW: it reads " +
                                 std::to_string(jack_now) + " us against " + std::to_string(before) + " us");
    }
    // For 10 seconds this is 10 * 1000 / 2 + 16 = 5016 pairs. A pass lasts at least the 2 ms
    // sleep, so they do not run out sooner.
    pairs_.resize(static_cast<std::size_t>(seconds) * 1000 / pairing_period.count() + 16);
    // steady_of needs at least one pair, so the first is taken before anything can be recorded.
    pair_clocks();
    // What PortAudio adds to a buffer's time to tell when it leaves: the
    // latency of the server's first playback port.
    if (jack_port_t* playback = jack_port_by_name(client_, "system:playback_1"); playback != nullptr) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(playback, JackPlaybackLatency, &range);
        // Frames over frames per second: 960 at 48000 Hz are 0.02 s. Without such a port the
        // latency keeps its initial value.
        latency_seconds_ = static_cast<double>(range.max) / rate_;
    }
    // Sized here because process runs on the real-time thread, where an allocation could make a
    // cycle late.
    for (auto& channel : samples_)
        channel.resize(static_cast<std::size_t>(seconds) * static_cast<std::size_t>(rate_));
    // Enough records for cycles of 16 frames or more: 480000 samples give 30001. With shorter
    // cycles the records fill up first, and process stops there.
    cycles_.resize(samples_[0].size() / 16 + 1);
    bool registered = true;
    for (int channel = 0; channel < channels; ++channel) {
        inputs_[channel] = jack_port_register(client_, ("in_" + std::to_string(channel + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        registered = registered && inputs_[channel] != nullptr;
    }
    // Activation comes last, since process may run from then on and uses the ports and buffers set
    // up above.
    if (!registered || jack_set_process_callback(client_, &JackRecorder::process, this) != 0 ||
        jack_set_xrun_callback(client_, &JackRecorder::xrun, this) != 0 || jack_activate(client_) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("the recorder cannot set up its JACK client");
    }
    connector_ = std::thread([this] {
        while (!stop_.load()) {
            pair_clocks();
            connect_program_ports();
            std::this_thread::sleep_for(pairing_period);
        }
    });
}

JackRecorder::~JackRecorder()
{
    // The connector uses client_, so it has to end before the client is closed.
    stop_.store(true);
    if (connector_.joinable())
        connector_.join();
    jack_deactivate(client_);
    jack_client_close(client_);
}

void JackRecorder::pair_clocks()
{
    const std::size_t count = pair_count_.load(std::memory_order_relaxed);
    // Once the pairs are full, later times are reckoned from the last one.
    if (count == pairs_.size())
        return;
    // The tightest of a few brackets: a preemption between the readings
    // would put the pair off by as long as it lasted.
    ClockPair best;
    // Wider than any real bracket, so the first attempt is taken and best is set.
    double narrowest = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const double raw_before = raw_usecs();
        const auto steady = Clock::now();
        const double raw_after = raw_usecs();
        if (raw_after - raw_before < narrowest) {
            narrowest = raw_after - raw_before;
            // The middle of the bracket halves the possible error: readings of 100.0 and 100.4 us
            // give 100.2, at most 0.2 off.
            best = {(raw_before + raw_after) / 2, steady};
        }
    }
    pairs_[count] = best;
    // Only after the pair is written, so that a reader who sees the new count also sees the pair.
    pair_count_.store(count + 1, std::memory_order_release);
}

Clock::time_point JackRecorder::steady_of(double jack_usecs) const
{
    const std::size_t count = pair_count_.load(std::memory_order_acquire);
    const auto end = pairs_.begin() + static_cast<std::ptrdiff_t>(count);
    // Finds the first pair at or after the time, then steps back if the one before is nearer or
    // none follows. With pairs at 1000 and 3000 us, 1800 goes to the first and 2400 to the second.
    auto nearest = std::lower_bound(pairs_.begin(), end, jack_usecs,
                                    [](const ClockPair& p, double t) { return p.jack_usecs < t; });
    if (nearest == end || (nearest != pairs_.begin() &&
                           jack_usecs - (nearest - 1)->jack_usecs < nearest->jack_usecs - jack_usecs))
        nearest = nearest == pairs_.begin() ? nearest : nearest - 1;
    // Adds the signed distance from the pair: +800 us for 1800, -600 us for 2400. A near pair
    // keeps this short, as the steady clock is rate-adjusted and the raw one is not.
    return nearest->steady + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double, std::micro>(jack_usecs - nearest->jack_usecs));
}

void JackRecorder::connect_program_ports()
{
    const std::string pattern = "^" + program_client_ + "[^:]*:out_";
    const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (ports == nullptr)
        return;
    for (const char** port = ports; *port != nullptr; ++port) {
        jack_port_t* source = jack_port_by_name(client_, *port);
        if (source == nullptr)
            continue;
        for (int channel = 0; channel < channels; ++channel) {
            const std::string playback = "system:playback_" + std::to_string(channel + 1);
            const char* own = jack_port_name(inputs_[channel]);
            // An output is recorded on the channel whose playback port it feeds, and connected
            // only once although this runs on every pass.
            if (jack_port_connected_to(source, playback.c_str()) && !jack_port_connected_to(source, own))
                jack_connect(client_, *port, own);
        }
    }
    jack_free(ports);
}

int JackRecorder::process(jack_nframes_t frames, void* self)
{
    auto& recorder = *static_cast<JackRecorder*>(self);
    const std::size_t cycle = recorder.cycle_count_.load(std::memory_order_relaxed);
    // A cycle that does not fit whole is left out, which keeps records and samples in step.
    // Returning 0 keeps the client active.
    if (cycle == recorder.cycles_.size() ||
        recorder.sample_count_ + frames > static_cast<std::int64_t>(recorder.samples_[0].size()))
        return 0;
    Cycle record;
    record.first_sample = recorder.sample_count_;
    record.frames = frames;
    jack_nframes_t current_frames = 0;
    float period_usecs = 0;
    jack_get_cycle_times(recorder.client_, &current_frames, &record.start_usecs, &record.next_usecs,
                         &period_usecs);
    for (int channel = 0; channel < channels; ++channel) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder.inputs_[channel], frames));
        std::memcpy(recorder.samples_[channel].data() + recorder.sample_count_, in, frames * sizeof(float));
    }
    recorder.sample_count_ += frames;
    recorder.cycles_[cycle] = record;
    // Publishes the samples and the record together; the readers take the end of the recording
    // from the last published cycle, not from sample_count_.
    recorder.cycle_count_.store(cycle + 1, std::memory_order_release);
    return 0;
}

int JackRecorder::xrun(void* self)
{
    auto& recorder = *static_cast<JackRecorder*>(self);
    // fetch_add returns the count before this xrun, which is its slot; beyond most_xruns the xrun
    // is counted without a time.
    const int n = recorder.xruns_.fetch_add(1);
    if (n < most_xruns)
        recorder.xrun_at_[n].store(Clock::now().time_since_epoch().count());
    return 0;
}

bool JackRecorder::xrun_between(Clock::time_point from, Clock::time_point to) const
{
    // The count can exceed the number of slots, hence the minimum.
    const int n = std::min(xruns_.load(), most_xruns);
    for (int i = 0; i < n; ++i) {
        const Clock::time_point at{Clock::duration(xrun_at_[i].load())};
        if (at >= from && at <= to)
            return true;
    }
    return false;
}

void JackRecorder::wait_until(Clock::time_point when, Clock::duration timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const std::size_t cycles = cycle_count_.load(std::memory_order_acquire);
        // Compares the cycle's start without the latency. A sample that leaves at `when` was taken
        // in earlier by that latency, so it is recorded by the time this holds.
        if (cycles > 0 && steady_of(static_cast<double>(cycles_[cycles - 1].start_usecs)) >= when)
            return;
        if (Clock::now() > deadline)
            throw std::runtime_error("the JACK recording did not reach the time asked for: the server stalled, "
                                     "or the recording is full");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::size_t JackRecorder::cycle_of(std::int64_t index, std::size_t cycles) const
{
    const auto end = cycles_.begin() + static_cast<std::ptrdiff_t>(cycles);
    // Finds the first cycle that starts after the index; the one before holds it. With cycles at
    // 0, 256 and 512, index 300 gives 1. An index past the end gives the last cycle, a negative
    // one the first.
    const auto after = std::upper_bound(cycles_.begin(), end, index,
                                        [](std::int64_t i, const Cycle& c) { return i < c.first_sample; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (after - cycles_.begin()) - 1));
}

Clock::time_point JackRecorder::leaves_at(std::int64_t index) const
{
    const std::size_t cycles = cycle_count_.load(std::memory_order_acquire);
    if (cycles == 0)
        throw std::runtime_error("nothing has been recorded");
    const Cycle& c = cycles_[cycle_of(index, cycles)];
    // Spreads the cycle's length over its frames: 5120 us for 256 frames are 20 us each, so the
    // tenth sample after the first leaves 200 us later.
    const double per_sample = static_cast<double>(c.next_usecs - c.start_usecs) / c.frames;
    return steady_of(static_cast<double>(c.start_usecs) + per_sample * static_cast<double>(index - c.first_sample) +
                     latency_seconds_ * 1e6);
}

std::optional<JackRecorder::Sample> JackRecorder::first_loud(Clock::time_point from, Clock::time_point to,
                                                             float threshold) const
{
    const std::size_t cycles = cycle_count_.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < cycles; ++k) {
        const Cycle& c = cycles_[k];
        const auto start = steady_of(static_cast<double>(c.start_usecs) + latency_seconds_ * 1e6);
        const auto next = steady_of(static_cast<double>(c.next_usecs) + latency_seconds_ * 1e6);
        if (next < from)
            continue;
        // Cycles are in order of time, so no later one can reach back into the window.
        if (start > to)
            break;
        for (jack_nframes_t i = 0; i < c.frames; ++i) {
            const std::int64_t index = c.first_sample + i;
            if (std::abs(samples_[0][static_cast<std::size_t>(index)]) < threshold)
                continue;
            const auto leaves = leaves_at(index);
            // A cycle on the edge of the window also holds samples outside it, so the sample's own
            // time decides.
            if (leaves >= from && leaves <= to)
                return Sample{index, leaves};
        }
    }
    return std::nullopt;
}

std::vector<float> JackRecorder::samples(int channel, std::int64_t first, std::int64_t count) const
{
    const std::size_t cycles = cycle_count_.load(std::memory_order_acquire);
    const std::int64_t recorded = cycles == 0 ? 0 : cycles_[cycles - 1].first_sample + cycles_[cycles - 1].frames;
    // Cuts the range to what is recorded, so the result may be shorter than asked for. With 1000
    // samples, first 900 and count 200 give 100; first -50 and count 200 give samples 0 to 149.
    const std::int64_t end = std::clamp<std::int64_t>(first + count, 0, recorded);
    // Bounded by end, so that a range wholly past the recording comes out empty and not reversed.
    first = std::clamp<std::int64_t>(first, 0, end);
    const auto& recorded_channel = samples_[channel];
    return {recorded_channel.begin() + first, recorded_channel.begin() + end};
}

}  // namespace tovrin::realtime
