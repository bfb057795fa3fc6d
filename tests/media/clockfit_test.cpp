#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "media/clockfit.hpp"

namespace tovrin::media {
namespace {

constexpr int rate = 44100;
constexpr std::int64_t callback_frames = 1024;
constexpr std::int64_t block_frames = rate / 4;

// A device whose frame f truly leaves at start + drift * f + f / rate; each
// callback reads it late by what `late` says, as a thread that woke late does.
struct Device {
    double start = 5000.0;   // the steady clock's seconds are large
    double drift = 0;
    std::int64_t step_at = -1;   // from this frame on, every frame leaves `step` later
    double step = 0;

    double origin_of(std::int64_t frame) const
    {
        return start + drift * static_cast<double>(frame) + (step_at >= 0 && frame >= step_at ? step : 0);
    }
};

// Where the fitted line puts `frame`, less where the device plays it, in ms.
double error_ms(const ClockLine& line, const Device& device, std::int64_t frame)
{
    const double fitted = line.origin + line.drift * static_cast<double>(frame - line.reference);
    return 1000 * (fitted - device.origin_of(frame));
}

template <typename Late>
ClockLine feed(LowerEnvelope& envelope, const Device& device, std::int64_t frames, Late late)
{
    for (std::int64_t first = 0; first < frames; first += callback_frames)
        envelope.add(first, device.origin_of(first) + late(first), block_frames);
    return envelope.fit();
}

// Late wake-ups only ever add; the earliest readings carry the line, and a
// device running hundreds of parts per million off its rate is followed.
TEST(ClockFit, FollowsTheEarliestReadingsAndTheDevicesRate)
{
    struct Case {
        const char* what;
        double drift;
        double worst_lateness;   // seconds
    };
    for (const Case c : {Case{"punctual", 0, 0}, Case{"late by up to 5 ms", 0, 0.005},
                         Case{"fast by 400 ppm, late by up to 5 ms", 400e-6 / rate, 0.005},
                         Case{"slow by 300 ppm, late by up to 20 ms", -300e-6 / rate, 0.020}}) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(1);
        std::uniform_real_distribution<double> lateness(0, c.worst_lateness);
        Device device;
        device.drift = c.drift;
        LowerEnvelope envelope;
        // Every eighth callback is on time; the rest are late by up to the worst.
        const ClockLine line = feed(envelope, device, 10 * rate, [&](std::int64_t first) {
            return (first / callback_frames) % 8 == 0 ? 0.0 : lateness(random);
        });
        EXPECT_NEAR(error_ms(line, device, 10 * rate), 0, 0.05);
        // A sound placed a second ahead lands where the device plays it.
        EXPECT_NEAR(error_ms(line, device, 11 * rate), 0, 0.05);
        EXPECT_LT(line.residual, 0.0001);
        EXPECT_EQ(loose_fit_doubt(line), 0);
        EXPECT_GT(line.readings, 0);
        EXPECT_EQ(envelope.steps(), 0);
    }
}

// A delay estimate that wanders both ways, a second at a time, as a sound
// server's does under heavy load: the earliest readings no longer pin the
// device down. Where it wanders by up to 2 ms, a sound placed on the line a
// second ahead is never more than 2 ms further off than the doubt says (the
// end-to-end aim); a wider wander is always put in doubt, though by less
// than it may be off, since the readings cannot tell how far they all are.
TEST(ClockFit, ReadingsThatWanderPutTheLineInDoubt)
{
    for (const double wander : {0.001, 0.002, 0.004, 0.008}) {
        SCOPED_TRACE("wandering by up to " + std::to_string(wander * 1000) + " ms");
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> estimate(-wander, wander);
            std::uniform_real_distribution<double> lateness(0, 0.005);
            std::vector<double> per_second(12);
            for (double& off : per_second)
                off = estimate(random);
            Device device;
            LowerEnvelope envelope;
            const ClockLine line = feed(envelope, device, 10 * rate, [&](std::int64_t first) {
                return per_second[static_cast<std::size_t>(first / rate)] + lateness(random);
            });
            // As a stream's report takes it: a step of the readings, or their scatter.
            const double doubt_ms =
                1000 * std::max(loose_fit_doubt(line), envelope.steps() > 0 ? envelope.last_step() : 0.0);
            if (wander <= 0.002) {
                EXPECT_LE(std::abs(error_ms(line, device, 11 * rate)), 2.0 + doubt_ms) << "seed " << seed;
            } else {
                EXPECT_GT(doubt_ms, 0) << "seed " << seed;
            }
        }
    }
}

// A quarter second whose every callback came late (the machine was busy)
// does not move the line, nor make it young again; the device losing time
// (it ran dry and played silence of its own) is a step the line follows,
// from its new start.
TEST(ClockFit, LeavesOutABusyQuarterSecondAndFollowsAStep)
{
    Device device;
    device.drift = 200e-6 / rate;
    {
        LowerEnvelope envelope;
        const std::int64_t busy_from = 6 * rate;
        const ClockLine line = feed(envelope, device, 8 * rate, [&](std::int64_t first) {
            return first >= busy_from && first < busy_from + block_frames ? 0.0015 : 0.0;
        });
        EXPECT_NEAR(error_ms(line, device, 9 * rate), 0, 0.05);
        EXPECT_EQ(line.blocks, static_cast<int>(LowerEnvelope::most_blocks));
        EXPECT_EQ(young_line_doubt(line), 0);
    }
    {
        device.step_at = 6 * rate;
        device.step = 0.030;
        LowerEnvelope envelope;
        const ClockLine line = feed(envelope, device, 9 * rate, [](std::int64_t) { return 0.0; });
        EXPECT_EQ(envelope.steps(), 1);
        EXPECT_NEAR(envelope.last_step(), 0.030, 0.0005);
        EXPECT_NEAR(error_ms(line, device, 10 * rate), 0, 0.05);
        EXPECT_LT(line.blocks, static_cast<int>(LowerEnvelope::most_blocks));
        EXPECT_GT(young_line_doubt(line), 0);
    }
}

// A shorter window rests on fewer blocks, on the latest ones.
TEST(ClockFit, AShorterWindowForgetsSooner)
{
    Device device;
    LowerEnvelope six_seconds;
    LowerEnvelope one_second(4);
    const auto punctual = [](std::int64_t) { return 0.0; };
    const ClockLine longer = feed(six_seconds, device, 10 * rate, punctual);
    const ClockLine shorter = feed(one_second, device, 10 * rate, punctual);
    EXPECT_GT(longer.readings, 4 * shorter.readings);
    EXPECT_NEAR(error_ms(shorter, device, 11 * rate), 0, 0.05);
}

// The watch sees what the delay readings may hide: a stall that the frames
// queued before it cannot cover, and frames taken faster than time passes.
// A device that fills its buffer at once when it starts, and callbacks that
// wake a few milliseconds late, are neither.
TEST(ClockWatch, TellsAStallOrAClockRunningAheadFromABusyThread)
{
    constexpr double buffer = 0.1;
    constexpr double period = static_cast<double>(callback_frames) / rate;
    struct Case {
        const char* what;
        // When callback `n` runs, in seconds after the first; nothing: on time.
        double (*offset)(int n);
        double least_doubt;   // seconds; 0: none may be told
        double most_doubt;
    };
    const Case cases[] = {
        {"on time, the buffer filled at once at the start",
         [](int n) { return n < 4 ? 0.0001 * n : (n - 4) * period + 4 * period; }, 0, 0},
        {"every callback up to 4 ms late", [](int n) { return n * period + 0.004 * ((n * 7) % 5) / 4; }, 0, 0},
        {"a stall of 300 ms at the 100th callback",
         [](int n) { return n * period + (n >= 100 ? 0.3 : 0.0); }, 0.3 - buffer - period, 0.3 - buffer + 0.001},
        {"100 callbacks' frames taken in a tenth of their time from the 100th",
         [](int n) {
             return n < 100 ? n * period : n < 200 ? 100 * period + (n - 100) * period / 10 : n * period - 90 * period;
         },
         0.3, 100 * period},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockWatch watch(buffer, rate);
        double largest = 0;
        for (int n = 0; n < 400; ++n)
            largest = std::max(largest, watch.note(n * callback_frames, callback_frames, 5000.0 + c.offset(n)));
        if (c.least_doubt == 0) {
            EXPECT_EQ(largest, 0);
        } else {
            EXPECT_GE(largest, c.least_doubt);
            EXPECT_LE(largest, c.most_doubt);
        }
    }
}

// A smaller move shortly before a sound is not lost behind a larger one
// that came before it; moves older than the look-back are forgotten.
TEST(RecentMoves, KeepsEveryMoveOfTheLookBack)
{
    struct Case {
        const char* label;
        std::vector<std::pair<double, double>> moves;   // at, size
        double since;
        double largest;
    };
    const Case cases[] = {
        {"a 6 ms move 1.5 s before, a 30 ms one 3 s before", {{5000.0, 0.030}, {5001.5, 0.006}}, 5001.0, 0.006},
        {"both within", {{5000.0, 0.030}, {5001.5, 0.006}}, 4999.9, 0.030},
        {"a later smaller one in the same quarter", {{5001.5, 0.030}, {5001.6, 0.006}}, 5001.0, 0.030},
        {"nothing since", {{5000.0, 0.030}}, 5001.0, 0.0},
        {"kept to the quarter that holds the start", {{5001.05, 0.004}}, 5001.1, 0.004},
        {"a slot used again after four seconds", {{5000.0, 0.030}, {5004.0, 0.002}}, 5003.0, 0.002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecentMoves moves;
        for (const auto& [at, size] : c.moves)
            moves.note(at, size);
        EXPECT_DOUBLE_EQ(moves.largest_since(c.since), c.largest);
    }
}

}  // namespace
}  // namespace tovrin::media
