/*
 * Runs parec as a child process and turns the bytes it writes to a pipe into samples, each placed
 * on the steady clock. A reader thread appends samples together with timestamped running counts;
 * the waiting and query methods read both under the same mutex. Index lookups are binary searches
 * over those counts, so samples and readings only ever grow at the end. Callers first wait for
 * data to arrive, then cut out a span, then ask for the time of an index in it, which needs
 * readings later than that sample.
 */
#include "monitor_recorder.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace tovrin::realtime {

namespace {

// Small fragments keep the gap between the sink and our reads short, so the
// earliest reading comes close to the sink's own clock; they also set the
// sink's period, since parec asks for the lowest latency of its clients.
constexpr int fragment_ms = 2;

// Holds the descriptor just long enough to start the child. A failed open is not reported: fd()
// then gives -1.
class LogFile {
public:
    explicit LogFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
    }
    ~LogFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::chrono::nanoseconds samples_to_time(std::int64_t samples, int rate)
{
    // Multiplying before dividing keeps the fraction: 480 samples at 48000 give exactly 10 ms.
    // Negative counts work too, which check_mapping needs for readings before its sample.
    return std::chrono::nanoseconds(samples * 1'000'000'000 / rate);
}

}  // namespace

MonitorRecorder::MonitorRecorder(const std::string& source, int rate, const std::filesystem::path& log,
                                 bool low_latency)
    : rate_(rate)
    , sink_period_(low_latency ? std::chrono::milliseconds(fragment_ms) : std::chrono::milliseconds(0))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
    pipe_read_ = fds[0];
    const LogFile log_file(log);
    try {
        // Mono s16le has to match read_until_end, which takes every two bytes as one sample, low
        // byte first.
        std::vector<std::string> arguments{"--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                                           "--channels=1", "--device=" + source,
                                           "--client-name=tovrin_monitor_recorder"};
        if (low_latency)
            arguments.push_back("--latency-msec=" + std::to_string(fragment_ms));
        // Once parec has started, this process must give up its own write end, or read would never
        // report the end of the stream.
        parec_.emplace("parec", arguments, fds[1], log_file.fd());
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        // The destructor does not run when a constructor throws, so both pipe ends are closed by
        // hand here.
        throw;
    }
    ::close(fds[1]);
    // The meter must not be starved by the load the tests put on the
    // program (a busy loop per core): parec and the thread that times its
    // reads run at real-time priority, where the system allows it.
    sched_param priority{};
    // The lowest real-time priority already goes ahead of all normally scheduled threads. Neither
    // call's result is checked, so a refusal leaves normal scheduling.
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    ::sched_setscheduler(parec_->pid(), SCHED_FIFO, &priority);
    // Started last in the body, when the mutex, the condition variable and the vectors, declared
    // after reader_, already exist.
    reader_ = std::thread([this, priority] {
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
        read_until_end();
    });
}

MonitorRecorder::~MonitorRecorder()
{
    // The order matters: parec's end closes the write end, which lets the blocked read return and
    // the thread be joined; only then may the read end be closed.
    parec_->stop();
    if (reader_.joinable())
        reader_.join();
    ::close(pipe_read_);
}

void MonitorRecorder::read_until_end()
{
    std::vector<unsigned char> buffer(16384);
    // A read may end in the middle of a sample. Reads of 5 and then 3 bytes give two samples with
    // one byte held back, then two more, the first of them completed by that byte.
    std::optional<unsigned char> odd_byte;
    for (;;) {
        const ssize_t got = ::read(pipe_read_, buffer.data(), buffer.size());
        // Taken before the lock, so that waiting for a query to finish does not make the arrival
        // look later.
        const auto at = Clock::now();
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        // End of stream and read errors both end the recording for good, and waiters are woken so
        // that they throw instead of sitting out their timeout.
        if (got <= 0) {
            ended_ = true;
            arrived_.notify_all();
            return;
        }
        std::size_t i = 0;
        if (odd_byte) {
            samples_.push_back(static_cast<std::int16_t>(*odd_byte | (buffer[0] << 8)));
            odd_byte.reset();
            i = 1;
        }
        for (; i + 1 < static_cast<std::size_t>(got); i += 2)
            samples_.push_back(static_cast<std::int16_t>(buffer[i] | (buffer[i + 1] << 8)));
        if (i < static_cast<std::size_t>(got))
            odd_byte = buffer[i];
        // Times and counts never decrease from one reading to the next, which both binary searches
        // rely on.
        readings_.push_back({at, static_cast<std::int64_t>(samples_.size())});
        arrived_.notify_all();
    }
}

void MonitorRecorder::wait_for_flow(Clock::duration span, Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mutex_);
    const bool flowing = arrived_.wait_until(lock, deadline, [&] {
        return ended_ || (!readings_.empty() && readings_.back().at - readings_.front().at >= span);
    });
    if (ended_ || !flowing)
        throw std::runtime_error("parec delivered no steady stream of samples from the monitor");
}

void MonitorRecorder::wait_until(Clock::time_point when, Clock::duration timeout)
{
    // Counted from `when`, not from the call. If the reading is already there, the wait succeeds
    // even when the deadline has passed.
    const auto deadline = when + timeout;
    std::unique_lock lock(mutex_);
    const bool reached = arrived_.wait_until(lock, deadline, [&] {
        return ended_ || (!readings_.empty() && readings_.back().at >= when);
    });
    if (ended_ || !reached)
        throw std::runtime_error("parec stopped delivering samples");
}

MonitorRecorder::Span MonitorRecorder::between(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard lock(mutex_);
    // What had arrived by `from` was taken before it.
    const auto count_by = [&](Clock::time_point t) -> std::int64_t {
        // Finds the last reading at or before t. With 480 samples by 10 ms and 960 by 20 ms, a
        // span from 15 to 20 ms starts at 480 and holds 480 samples.
        const auto after = std::upper_bound(readings_.begin(), readings_.end(), t,
                                            [](Clock::time_point at, const Reading& r) { return at < r.at; });
        return after == readings_.begin() ? 0 : std::prev(after)->samples_so_far;
    };
    Span span;
    span.first = count_by(from);
    // Gives an empty span, not a negative length, if `to` lies before `from`.
    const std::int64_t last = std::max(span.first, count_by(to));
    span.samples.assign(samples_.begin() + span.first, samples_.begin() + last);
    return span;
}

MonitorRecorder::Clock::time_point MonitorRecorder::time_of(std::int64_t index) const
{
    std::lock_guard lock(mutex_);
    // The first reading whose count exceeds `index` is the one that brought that sample in.
    const auto arrived = std::upper_bound(readings_.begin(), readings_.end(), index,
                                          [](std::int64_t n, const Reading& r) { return n < r.samples_so_far; });
    // At 48000, a count of 1481 puts sample 1000 at 480 samples, or 10 ms, before that reading;
    // the smallest such estimate was delayed least.
    std::optional<Clock::time_point> earliest;
    for (auto reading = arrived; reading != readings_.end() && reading->samples_so_far <= index + rate_ / 4;
         ++reading) {
        // The reading's last sample was taken by its time, sample `index` that much earlier.
        const auto candidate = reading->at - samples_to_time(reading->samples_so_far - 1 - index, rate_);
        if (!earliest || candidate < *earliest)
            earliest = candidate;
    }
    if (!earliest)
        throw std::runtime_error("sample " + std::to_string(index) + " has not been recorded yet");
    return *earliest + sink_period_;
}

MonitorRecorder::MappingCheck MonitorRecorder::check_mapping(std::int64_t index) const
{
    const std::int64_t block = rate_ / 4;
    // Called before locking, since time_of takes the same non-recursive mutex. The period is taken
    // off again to compare bare arrival times.
    const Clock::time_point mapped = time_of(index) - sink_period_;
    std::lock_guard lock(mutex_);
    // Per block of samples, the earliest arrival, as the time at which
    // sample `index` would have been taken by it: seconds from `mapped`.
    std::vector<double> xs;
    std::vector<double> ys;
    std::int64_t current_block = -1;
    for (const Reading& reading : readings_) {
        const std::int64_t last = reading.samples_so_far - 1;
        if (last < index - rate_ || last > index + rate_)
            continue;
        const double x = static_cast<double>(last - index) / rate_;
        const double y = std::chrono::duration<double>(reading.at - samples_to_time(last - index, rate_) - mapped).count();
        // Numbers run from 0 upward in reading order, so -1 matches none and only the newest block
        // can still be improved.
        const std::int64_t number = (last - index + rate_) / block;
        if (number != current_block) {
            current_block = number;
            xs.push_back(x);
            ys.push_back(y);
        } else if (y < ys.back()) {
            xs.back() = x;
            ys.back() = y;
        }
    }
    // A line through two points fits exactly, so its residual would say nothing about jitter.
    if (xs.size() < 3)
        throw std::runtime_error("too few readings around sample " + std::to_string(index) + " to check its time");
    const double n = static_cast<double>(xs.size());
    double mean_x = 0, mean_y = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        mean_x += xs[i] / n;
        mean_y += ys[i] / n;
    }
    double cxx = 0, cxy = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        cxx += (xs[i] - mean_x) * (xs[i] - mean_x);
        cxy += (xs[i] - mean_x) * (ys[i] - mean_y);
    }
    const double slope = cxx > 0 ? cxy / cxx : 0;
    // x is 0 at `index`, so the line's value there is its intercept.
    const double at_index = mean_y - slope * mean_x;
    double squares = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double d = ys[i] - (at_index + slope * xs[i]);
        squares += d * d;
    }
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    // Negated because y is measured from `mapped`: a line passing 0.5 ms below it means the
    // mapping lies 0.5 ms above the line.
    return {seconds(-at_index), seconds(std::sqrt(squares / n))};
}

double MonitorRecorder::measured_rate() const
{
    std::lock_guard lock(mutex_);
    if (readings_.size() < 2)
        return 0;
    const Reading& first = readings_.front();
    const Reading& last = readings_.back();
    // The first reading's own samples are left out, as the time they took is unknown: 960 samples
    // at 0 s and 480960 at 10 s give 48000.
    return static_cast<double>(last.samples_so_far - first.samples_so_far) /
           std::chrono::duration<double>(last.at - first.at).count();
}

}  // namespace tovrin::realtime
