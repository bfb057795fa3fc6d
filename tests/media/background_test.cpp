#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "loopfit.hpp"
#include "playbackreport.hpp"
#include "soundengine.hpp"

// The background under every sound, through the device's callback as the
// device would call it, without one.
namespace tovrin::media {
namespace {

constexpr int rate = 48000;

// A stream of `Sample`s driven buffer by buffer.
template <typename Sample>
struct Rig {
    explicit Rig(int channels = 2)
        : engine(StreamFormat{channels, rate,
                              std::is_same_v<Sample, float> ? SampleFormat::float32 : SampleFormat::int16})
    {
    }

    std::vector<Sample> run(std::int64_t frames)
    {
        std::vector<Sample> out(static_cast<std::size_t>(frames * engine.format.channels));
        PaStreamCallbackTimeInfo time{};
        time.currentTime = now;
        time.outputBufferDacTime = now + 0.02;
        engine.fill(reinterpret_cast<unsigned char*>(out.data()), frames, time, 0, now);
        now += static_cast<double>(frames) / rate;
        return out;
    }

    // Runs `frames` in buffers of the sizes given in turn, and joins them.
    std::vector<Sample> run_in(std::int64_t frames, const std::vector<std::int64_t>& sizes)
    {
        std::vector<Sample> all;
        for (std::size_t i = 0; frames > 0; ++i) {
            const std::int64_t n = std::min(frames, sizes[i % sizes.size()]);
            const std::vector<Sample> part = run(n);
            all.insert(all.end(), part.begin(), part.end());
            frames -= n;
        }
        return all;
    }

    void loop_under(const std::vector<Sample>& samples, double gain, std::int64_t ramp_frames = 0,
                    std::int64_t start = 0)
    {
        loop.samples = reinterpret_cast<const unsigned char*>(samples.data());
        loop.frames = static_cast<std::int64_t>(samples.size()) / engine.format.channels;
        loop.start = start;
        loop.serial = ++serial;
        engine.loop.store(&loop);
        engine.ask_loop_gain(gain, ramp_frames);
    }

    void play(const std::vector<Sample>& samples)
    {
        engine.sound_samples = reinterpret_cast<const unsigned char*>(samples.data());
        engine.sound_frames = static_cast<std::int64_t>(samples.size()) / engine.format.channels;
        engine.target.store(SoundOutput::Engine::at_once);
        engine.clipped.store(0);
        engine.loop_at_onset.store(std::numeric_limits<double>::quiet_NaN());
        engine.state.store(EngineState::armed);
    }

    PlaybackReport report() const { return heard_report(engine, engine.last_frame.load(), std::nullopt, {}); }

    SoundOutput::Engine engine;
    LoopSamples loop;
    std::uint64_t serial = 0;
    double now = 1000;
};

// Interleaved stereo whose every sample is distinct: frame f, channel c.
std::vector<std::int16_t> numbered(std::int64_t frames, int base)
{
    std::vector<std::int16_t> samples;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c)
            samples.push_back(static_cast<std::int16_t>(base + 10 * f + c));
    return samples;
}

// The loop runs under the sound sample for sample, wraps from its last frame
// to its first whatever the buffers' sizes, and says where it was at the
// sound's first frame; the sound's frames are where they were without it.
TEST(Background, SumsUnderTheSoundAndWrapsWithoutASeam)
{
    Rig<std::int16_t> rig;
    const std::vector<std::int16_t> loop = numbered(7, 1000);
    const std::vector<std::int16_t> sound = numbered(11, 20000);
    rig.loop_under(loop, 1.0);
    const std::vector<std::int16_t> before = rig.run_in(10, {3, 4});   // the loop alone: frames 0..9
    rig.play(sound);
    const std::vector<std::int16_t> during = rig.run_in(16, {5, 2, 6});
    ASSERT_EQ(rig.engine.state.load(), EngineState::done);

    for (std::int64_t f = 0; f < 10; ++f)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(before[static_cast<std::size_t>(2 * f + c)], loop[static_cast<std::size_t>(2 * (f % 7) + c)])
                << "frame " << f;
    for (std::int64_t f = 0; f < 16; ++f)
        for (int c = 0; c < 2; ++c) {
            const auto at = static_cast<std::size_t>(2 * f + c);
            const int under = loop[static_cast<std::size_t>(2 * ((10 + f) % 7) + c)];
            const int word = f < 11 ? sound[at] : 0;
            EXPECT_EQ(during[at], word + under) << "frame " << f << " channel " << c;
        }
    const PlaybackReport report = rig.report();
    ASSERT_TRUE(report.background_at_s.has_value());
    EXPECT_DOUBLE_EQ(*report.background_at_s, 3.0 / rate);   // stream frame 10 is the loop's frame 3
    EXPECT_EQ(report.clipped_samples, 0);
    EXPECT_EQ(rig.engine.last_frame.load(), 10 + 10);

    // Without a background the report says so, and the sound plays as it is.
    Rig<std::int16_t> quiet;
    quiet.play(sound);
    const std::vector<std::int16_t> alone = quiet.run(11);
    EXPECT_EQ(alone, sound);
    EXPECT_FALSE(quiet.report().background_at_s.has_value());
}

// A gain change is a raised cosine over the ramp's frames, from wherever
// the gain stood, and ends exactly at the new gain.
TEST(Background, GainChangesFollowARaisedCosineFromWhereTheGainStands)
{
    Rig<float> rig(1);
    const std::vector<float> loop(101, 0.5f);
    rig.loop_under(loop, 1.0, 200);
    const std::vector<float> rise = rig.run_in(300, {64, 37});
    for (std::int64_t f = 0; f < 300; ++f) {
        const double expected = f >= 200 ? 0.5 : 0.5 * (0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(f) / 200.0));
        ASSERT_NEAR(rise[static_cast<std::size_t>(f)], expected, 1e-6) << "frame " << f;
    }
    // Back up to 1 over 100 frames, asked half-way down to silence.
    rig.engine.ask_loop_gain(0.0, 100);
    const std::vector<float> falling = rig.run(50);
    const float stood = falling.back();
    rig.engine.ask_loop_gain(1.0, 100);
    const std::vector<float> after = rig.run_in(150, {30});
    EXPECT_NEAR(after.front(), stood, 0.01);
    for (std::size_t f = 1; f < after.size(); ++f)
        EXPECT_LE(std::abs(after[f] - after[f - 1]), 0.5 * std::numbers::pi / 2 / 100 * 0.5 + 1e-6) << f;
    EXPECT_LT(after.front(), 0.26f);
    EXPECT_FLOAT_EQ(after.back(), 0.5f);
    EXPECT_FLOAT_EQ(after[100], 0.5f);
}

// A sum beyond full scale is held at it, in both sample formats; only the
// sound's own samples count toward its report, and the next sound counts
// afresh.
TEST(Background, HoldsSumsAtFullScaleAndCountsThoseUnderTheSound)
{
    {
        Rig<float> rig;
        const std::vector<float> loop(2 * 5, 0.5f);
        // Frames 0-3: clear; 4-7: beyond +1 on the left, below -1 on the right.
        std::vector<float> sound;
        for (int f = 0; f < 8; ++f) {
            sound.push_back(f < 4 ? 0.25f : 0.75f);
            sound.push_back(f < 4 ? -0.25f : -1.75f);
        }
        rig.loop_under(loop, 1.0);
        rig.play(sound);
        const std::vector<float> out = rig.run(12);
        EXPECT_FLOAT_EQ(out[0], 0.75f);
        EXPECT_FLOAT_EQ(out[8], 1.0f);
        EXPECT_FLOAT_EQ(out[9], -1.0f);   // -1.75 + 0.5, held
        EXPECT_EQ(rig.report().clipped_samples, 8);
        // The background alone at a gain beyond full scale is held too, but
        // no sound plays: nothing to count.
        rig.engine.ask_loop_gain(3.0, 0);
        const std::vector<float> loud = rig.run(4);
        EXPECT_FLOAT_EQ(loud[0], 1.0f);
        EXPECT_EQ(rig.report().clipped_samples, 8);
        const std::vector<float> clear(2 * 3, 0.0f);
        rig.play(clear);
        rig.engine.ask_loop_gain(1.0, 0);
        rig.run(6);
        EXPECT_EQ(rig.report().clipped_samples, 0);
    }
    {
        Rig<std::int16_t> rig;
        const std::vector<std::int16_t> loop{20000, -20000};
        rig.loop_under(loop, 1.0);
        const std::vector<std::int16_t> sound{20000, -20000, 12767, -12768, 10, -10};
        rig.play(sound);
        const std::vector<std::int16_t> out = rig.run(3);
        EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 20010, -20010}));
        EXPECT_EQ(rig.report().clipped_samples, 2);
    }
}

// A background started while a sound plays comes in at its own first
// frame under the rest of it; one stopped leaves the rest as it is.
TEST(Background, StartsAndStopsUnderASoundUnderWay)
{
    Rig<std::int16_t> rig;
    const std::vector<std::int16_t> sound = numbered(30, 100);
    const std::vector<std::int16_t> loop = numbered(4, 5000);
    rig.play(sound);
    std::vector<std::int16_t> out = rig.run(10);
    rig.loop_under(loop, 1.0, 0, 2);   // begins at the loop's frame 2
    const std::vector<std::int16_t> middle = rig.run(10);
    rig.engine.loop.store(nullptr);
    const std::vector<std::int16_t> rest = rig.run(10);
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), rest.begin(), rest.end());
    for (std::int64_t f = 0; f < 30; ++f)
        for (int c = 0; c < 2; ++c) {
            const auto at = static_cast<std::size_t>(2 * f + c);
            const int under = f >= 10 && f < 20 ? loop[static_cast<std::size_t>(2 * ((f - 10 + 2) % 4) + c)] : 0;
            EXPECT_EQ(out[at], sound[at] + under) << "frame " << f;
        }
    EXPECT_EQ(rig.engine.state.load(), EngineState::done);
    // None was there at its first frame.
    EXPECT_FALSE(rig.report().background_at_s.has_value());
    EXPECT_EQ(rig.engine.loop_in_use.load(), nullptr);   // let go after each callback
}

// Another loop handed over at the same address still starts from its own
// start frame: the device's thread tells them apart.
TEST(Background, ALoopHandedOverAgainStartsAfresh)
{
    Rig<std::int16_t> rig(1);
    const std::vector<std::int16_t> loop{1, 2, 3, 4, 5};
    rig.loop_under(loop, 1.0);
    EXPECT_EQ(rig.run(3), (std::vector<std::int16_t>{1, 2, 3}));
    rig.loop_under(loop, 1.0, 0, 1);
    EXPECT_EQ(rig.run(6), (std::vector<std::int16_t>{2, 3, 4, 5, 1, 2}));
    const LoopSnapshot snapshot = rig.engine.loop_snapshot();
    EXPECT_EQ(snapshot.loop_serial, rig.serial);
    EXPECT_EQ(snapshot.frame, 9);
    EXPECT_EQ(snapshot.position, 2);
}

// A loop converted to the stream's rate still runs on from its last frame
// into its first: the step there is no larger than the tone's own.
TEST(Background, ALoopOfAnotherRateWrapsWithoutASeam)
{
    const struct {
        int from;
        int to;
        std::int64_t frames;   // a whole number of 1 kHz periods
    } cases[] = {{44100, 48000, 4410}, {48000, 44100, 480}, {16000, 48000, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Sound tone;
        tone.path = "tone.wav";
        tone.format = SampleFormat::float32;
        tone.channels = 1;
        tone.rate = c.from;
        tone.frames = c.frames;
        for (std::int64_t f = 0; f < c.frames; ++f)
            tone.float32_samples.push_back(
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(f) / c.from)));
        const Sound fitted = loop_fitted(tone, StreamFormat{2, c.to, SampleFormat::int16});
        ASSERT_EQ(fitted.frames, c.frames * c.to / c.from);
        ASSERT_EQ(fitted.channels, 2);
        ASSERT_EQ(fitted.format, SampleFormat::int16);
        const double own_step = 0.5 * 32768 * 2 * std::sin(std::numbers::pi * 1000.0 / c.to);
        const auto& s = fitted.int16_samples;
        const auto at = [&](std::int64_t f) { return static_cast<double>(s[static_cast<std::size_t>(2 * f)]); };
        double largest = 0;
        for (std::int64_t f = 1; f < fitted.frames; ++f)
            largest = std::max(largest, std::abs(at(f) - at(f - 1)));
        const double seam = std::abs(at(0) - at(fitted.frames - 1));
        EXPECT_LE(largest, own_step * 1.01 + 2);
        EXPECT_LE(seam, own_step * 1.01 + 2);
        // And the level is the tone's all through, the ends included.
        EXPECT_NEAR(std::abs(at(0)), 0, 40);
    }
}

// Without a background there is nothing to set, stop or forecast; a gain
// that is not a number of dB is refused before anything plays, naming the file.
TEST(Background, AGainThatIsNoNumberOfDecibelsIsRefused)
{
    SoundOutput output;
    EXPECT_FALSE(output.background_running());
    EXPECT_FALSE(output.background_under(SteadyClock::now(), 100).has_value());
    output.stop_background(std::chrono::milliseconds(10));
    EXPECT_THROW(output.set_background_gain(-10, {}), PlaybackError);
    Sound loop;
    loop.path = "babble.wav";
    loop.channels = 1;
    loop.rate = rate;
    loop.frames = 4;
    loop.int16_samples = {1, 2, 3, 4};
    for (const double gain : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        try {
            output.start_background(loop, gain, {});
            ADD_FAILURE() << "a gain of " << gain << " dB was taken";
        } catch (const PlaybackError& error) {
            EXPECT_NE(std::string(error.what()).find("\"babble.wav\""), std::string::npos) << error.what();
        }
    }
    EXPECT_FALSE(output.background_running());
    EXPECT_FALSE(output.stream_info().has_value());   // nothing was opened
}

}  // namespace
}  // namespace tovrin::media
