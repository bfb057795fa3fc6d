#pragma once

#include <algorithm>
#include <array>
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

    void add(std::int64_t frame, double origin, std::int64_t block_frames)
    {
        const std::int64_t block = frame / block_frames;
        if (count_ == 0 || block != blocks_[newest()].block) {
            if (jumped()) {
                keep_only_newest();
                ++steps_;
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

    // Whether the block just completed lies well after the line through the
    // ones before it: each block's earliest reading is late only if every
    // callback of a quarter second was, so such a step is the device losing
    // time (a break-up the host API did not flag), and the blocks before it
    // no longer describe the stream.
    bool jumped() const
    {
        if (count_ < 3)
            return false;
        LowerEnvelope before = *this;
        --before.count_;
        const ClockLine line = before.fit();
        constexpr double step = 0.002;
        return deviation(line, count_ - 1) > step;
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
    std::size_t oldest_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tovrin::media
