#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tovrin::media {

// A line through the stream's clock: frame `frame` leaves the device at
// origin + drift * (frame - reference) + frame / rate seconds of the steady clock.
struct ClockLine {
    double origin = 0;
    double drift = 0;   // seconds per frame that the device runs off its nominal rate
    std::int64_t reference = 0;
    double residual = 0;
    int readings = 0;
    // Quarter seconds of readings in the line's window, one left out of
    // the fit among them: how long the line has followed the stream.
    int blocks = 0;
};

// The earliest readings of a sliding window, one per quarter second of
// frames, and the line through them. Every reading is the device's delay
// added to a clock read when the callback ran: a late callback makes a
// reading later, never earlier, so each block's earliest reading is its
// truest. The line's slope follows the device's clock where it runs off the
// steady clock (a sound server's can, by hundreds of parts per million).
// Fixed storage: it runs on the device's thread.
class LowerEnvelope {
public:
    static constexpr std::size_t most_blocks = 24;   // six seconds at a quarter second each

    // `window`: how many of the latest blocks the line rests on, at most most_blocks.
    explicit LowerEnvelope(std::size_t window = most_blocks)
        : window_(std::clamp<std::size_t>(window, 1, most_blocks))
    {
    }

    void reset() { count_ = 0; }

    // How often the device's clock has stepped: frames written before a step
    // no longer map onto the steady clock by the line fitted after it.
    int steps() const { return steps_; }
    // How far, in seconds, the last step moved the line.
    double last_step() const { return last_step_; }

    void add(std::int64_t frame, double origin, std::int64_t block_frames)
    {
        const std::int64_t block = frame / block_frames;
        if (count_ == 0 || block != blocks_[newest()].block) {
            if (const double step = jump(); step > 0) {
                keep_only_newest();
                ++steps_;
                last_step_ = step;
            }
            if (count_ == window_)
                oldest_ = (oldest_ + 1) % capacity;
            else
                ++count_;
            blocks_[newest()] = {block, frame, origin, 1};
            return;
        }
        Block& current = blocks_[newest()];
        ++current.readings;
        if (origin < current.origin) {
            current.origin = origin;
            current.frame = frame;
        }
    }

    ClockLine fit() const
    {
        ClockLine line;
        if (count_ == 0)
            return line;
        line.reference = blocks_[newest()].frame;
        std::array<bool, capacity> used{};
        used.fill(true);
        // Fitted twice: a block whose every reading came late (the machine
        // was busy for a quarter second) lies well above the others and is
        // left out of the second fit.
        for (int pass = 0; pass < 2; ++pass) {
            fit_once(line, used);
            if (pass == 0 && !drop_outlier(line, used))
                break;
        }
        line.blocks = static_cast<int>(count_);
        return line;
    }

private:
    struct Block {
        std::int64_t block = 0;
        std::int64_t frame = 0;
        double origin = 0;
        int readings = 0;
    };
    static constexpr std::size_t capacity = most_blocks;
    // Below this many blocks (a second) the slope is too uncertain to follow.
    static constexpr std::size_t least_for_slope = 4;

    std::size_t newest() const { return (oldest_ + count_ - 1) % capacity; }

    // How far the block just completed lies after the line through the ones
    // before it, where that is well after (else 0): each block's earliest
    // reading is late only if every callback of a quarter second was, so
    // such a step is the device losing time (a break-up the host API did not
    // flag), and the blocks before it no longer describe the stream.
    double jump() const
    {
        if (count_ < 3)
            return 0;
        LowerEnvelope before = *this;
        --before.count_;
        const ClockLine line = before.fit();
        constexpr double step = 0.002;
        const double off = deviation(line, count_ - 1);
        return off > step ? off : 0;
    }

    void keep_only_newest()
    {
        const Block last = blocks_[newest()];
        oldest_ = 0;
        count_ = 1;
        blocks_[0] = last;
    }
    const Block& at(std::size_t i) const { return blocks_[(oldest_ + i) % capacity]; }

    double deviation(const ClockLine& line, std::size_t i) const
    {
        const Block& block = at(i);
        return block.origin - (line.origin + line.drift * static_cast<double>(block.frame - line.reference));
    }

    void fit_once(ClockLine& line, const std::array<bool, capacity>& used) const
    {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        double lowest = std::numeric_limits<double>::infinity();
        line.readings = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            if (!used[i])
                continue;
            const double x = static_cast<double>(at(i).frame - line.reference);
            const double y = at(i).origin;
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            lowest = std::min(lowest, y);
            line.readings += at(i).readings;
        }
        const double spread = n * sxx - sx * sx;
        if (n >= static_cast<double>(least_for_slope) && spread > 0) {
            // y is large (the steady clock's seconds); centring keeps precision.
            const double mean_x = sx / n;
            const double mean_y = sy / n;
            double cxx = 0, cxy = 0;
            for (std::size_t i = 0; i < count_; ++i) {
                if (!used[i])
                    continue;
                const double dx = static_cast<double>(at(i).frame - line.reference) - mean_x;
                cxx += dx * dx;
                cxy += dx * (at(i).origin - mean_y);
            }
            line.drift = cxy / cxx;
            line.origin = mean_y - line.drift * mean_x;
        } else {
            line.drift = 0;
            line.origin = lowest;
        }
        double squares = 0;
        for (std::size_t i = 0; i < count_; ++i)
            if (used[i])
                squares += deviation(line, i) * deviation(line, i);
        line.residual = n > 0 ? std::sqrt(squares / n) : 0;
    }

    bool drop_outlier(const ClockLine& line, std::array<bool, capacity>& used) const
    {
        if (count_ <= least_for_slope)
            return false;
        std::size_t worst = count_;
        double worst_deviation = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            const double d = deviation(line, i);
            if (d > worst_deviation) {
                worst_deviation = d;
                worst = i;
            }
        }
        constexpr double noticeable = 0.0002;
        if (worst == count_ || worst_deviation < std::max(noticeable, 3 * line.residual))
            return false;
        used[worst] = false;
        return true;
    }

    std::array<Block, capacity> blocks_{};
    std::size_t window_;
    int steps_ = 0;
    double last_step_ = 0;
    std::size_t oldest_ = 0;
    std::size_t count_ = 0;
};

// How far, in seconds, a sound placed by `line` may be off because the
// readings it rests on scatter widely about it (0 where they do not). Late
// wake-ups cannot scatter them, since each block keeps its earliest; a delay
// estimate that wanders both ways does, as a sound server's does under heavy
// load. The threshold and the factor are measured (docs/timing.md, "When the
// device's clock jumps").
inline double loose_fit_doubt(const ClockLine& line)
{
    constexpr double loose = 0.0002;
    constexpr double times = 8.0;
    return line.residual > loose ? times * line.residual : 0.0;
}

// How far, in seconds, a sound placed by `line` may be off because the line
// is young, where the delay readings are a sound server's estimate (0 once
// the line rests on its whole window). Such an estimate settles over the
// stream's first seconds (PulseAudio's smooths five seconds of its timing
// reports), and readings that agree with one another show nothing of it;
// every change of format opens a young stream, a second before its sound.
// The figures behind it: docs/timing.md, "When the device's clock jumps".
inline double young_line_doubt(const ClockLine& line)
{
    constexpr double young = 0.008;
    return line.blocks < static_cast<int>(LowerEnvelope::most_blocks) ? young : 0.0;
}

// Watches a stream's callbacks for what the device's delay readings may not
// show: a callback that comes later than the frames queued before it could
// cover (the device ran dry, or its server stalled, and every later frame is
// heard that much later), and frames taken faster than time passes, by more
// than the device's buffer can hold (its clock ran ahead, or frames were
// dropped). Either way, frames no longer leave when the line says; how far
// they may be off is what `note` returns. Fixed storage: it runs on the
// device's thread.
class ClockWatch {
public:
    // `buffer`: the device's output latency, in seconds; `rate`: frames a second.
    ClockWatch(double buffer, int rate)
        : buffer_(buffer)
        , rate_(rate)
    {
    }

    void reset() { count_ = 0; }

    // One callback of `frames` frames from `first` on, read at `now` (the
    // steady clock's seconds). Returns 0, or how far in seconds the device's
    // clock moved that the buffer cannot explain.
    double note(std::int64_t first, std::int64_t frames, double now)
    {
        double doubt = 0;
        if (count_ > 0) {
            const Reading& last = readings_[newest()];
            // What was queued at the last callback lasts this long at most.
            const double covered = static_cast<double>(first - last.first) / rate_ + buffer_;
            if (now - last.now > covered + margin)
                doubt = now - last.now - covered;
            // Over the last second or so: when the oldest reading was taken,
            // at most its own frames were played; now, all but a buffer's
            // worth of the frames before this callback's have been. More
            // than time allows is a clock that ran ahead.
            const Reading& oldest = readings_[oldest_];
            const double played = static_cast<double>(first - oldest.first - oldest.frames) / rate_ - buffer_;
            const double ahead = played - (now - oldest.now);
            if (ahead > margin)
                doubt = std::max(doubt, ahead);
        }
        add({first, frames, now});
        return doubt;
    }

private:
    struct Reading {
        std::int64_t first = 0;
        std::int64_t frames = 0;
        double now = 0;
    };
    // Below this, the readings' own jitter (a thread that woke a little
    // late) could account for it.
    static constexpr double margin = 0.005;
    static constexpr std::size_t capacity = 64;
    static constexpr double span = 1.0;   // seconds of readings kept for the rate

    std::size_t newest() const { return (oldest_ + count_ - 1) % capacity; }

    void add(const Reading& reading)
    {
        if (count_ == capacity) {
            oldest_ = (oldest_ + 1) % capacity;
            --count_;
        }
        readings_[(oldest_ + count_) % capacity] = reading;
        ++count_;
        while (count_ > 2 && reading.now - readings_[(oldest_ + 1) % capacity].now > span) {
            oldest_ = (oldest_ + 1) % capacity;
            --count_;
        }
    }

    double buffer_;
    int rate_;
    std::array<Reading, capacity> readings_{};
    std::size_t oldest_ = 0;
    std::size_t count_ = 0;
};

// The clock's moves of the last seconds, kept per quarter second, so that a
// smaller move within the look-back is not lost behind a larger, older one.
// The device's thread notes; any thread asks. Fixed storage, no lock: each
// slot is published through its own sequence count.
class RecentMoves {
public:
    // A move of `size` seconds noticed at `at` (the steady clock's seconds).
    void note(double at, double size)
    {
        const auto quarter = static_cast<std::int64_t>(std::floor(at / width));
        Slot& slot = slots_[static_cast<std::size_t>(((quarter % count) + count) % count)];
        const double kept = slot.quarter.load(std::memory_order_relaxed) == quarter
                                ? slot.size.load(std::memory_order_relaxed)
                                : 0.0;
        slot.sequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slot.quarter.store(quarter, std::memory_order_relaxed);
        slot.size.store(std::max(kept, size), std::memory_order_relaxed);
        slot.sequence.fetch_add(1, std::memory_order_release);
    }

    // The largest move noticed at or after `since`, to the quarter second
    // (one in the quarter that holds `since` counts); at most `count`
    // quarters back.
    double largest_since(double since) const
    {
        const auto first = static_cast<std::int64_t>(std::floor(since / width));
        double largest = 0;
        for (const Slot& slot : slots_) {
            std::int64_t quarter = 0;
            double size = 0;
            unsigned before = 0;
            do {
                before = slot.sequence.load(std::memory_order_acquire);
                quarter = slot.quarter.load(std::memory_order_relaxed);
                size = slot.size.load(std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_acquire);
            } while ((before & 1u) != 0 || before != slot.sequence.load(std::memory_order_relaxed));
            if (quarter >= first)
                largest = std::max(largest, size);
        }
        return largest;
    }

    static constexpr double width = 0.25;
    static constexpr std::int64_t count = 16;   // four seconds

private:
    struct Slot {
        std::atomic<unsigned> sequence{0};
        std::atomic<std::int64_t> quarter{std::numeric_limits<std::int64_t>::min()};
        std::atomic<double> size{0};
    };
    std::array<Slot, count> slots_{};
};

}  // namespace tovrin::media
