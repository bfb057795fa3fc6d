#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "media/playback.hpp"
#include "support/realtime/monitor_recorder.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"

namespace tovrin::media {
namespace {

using namespace std::chrono_literals;
using realtime::MonitorRecorder;
using realtime::PrivatePulse;
using testing::ScratchDir;

constexpr int rate = 44100;
constexpr int tone_frames = rate * 3 / 10;  // 0.3 s
constexpr std::int16_t level = 8000;

// A square wave, so that its first and last samples stand out exactly.
void write_tone(const char* path)
{
    std::vector<std::int16_t> samples(tone_frames);
    for (int i = 0; i < tone_frames; ++i)
        samples[static_cast<std::size_t>(i)] = (i / 50) % 2 == 0 ? level : -level;
    testing::write_wav(path, rate, 1, samples);
}

// On a device that plays in real time (ALSA's file device takes everything at
// once and cannot show this), the sound is heard to its last sample, and
// playsti returns only once that sample has been played.
TEST(RealTimePlayback, HearsEverySampleBeforeReturning)
{
    ScratchDir dir;
    std::filesystem::create_directories("picwav");
    write_tone("picwav/tone.wav");
    const PrivatePulse pulse(dir.path() / "pulse", rate, 1);
    MonitorRecorder recorder(PrivatePulse::monitor(), rate, dir.path() / "pulse" / "parec.log");
    recorder.wait_for_flow(200ms, 10s);

    const auto called = MonitorRecorder::Clock::now();
    playsti("picwav", "tone.wav", "int16");
    const auto returned = MonitorRecorder::Clock::now();
    recorder.wait_until(returned + 500ms, 10s);

    const MonitorRecorder::Span span = recorder.between(called, returned + 250ms);
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::size_t i = 0; i < span.samples.size(); ++i) {
        if (std::abs(span.samples[i]) >= level / 2) {
            if (first < 0)
                first = static_cast<std::int64_t>(i);
            last = static_cast<std::int64_t>(i);
        }
    }
    ASSERT_GE(first, 0) << "nothing was heard; server log:\n" << pulse.log_tail();
    EXPECT_EQ(last - first + 1, tone_frames) << "every sample, the last ones too";
    EXPECT_LE(recorder.time_of(span.first + last), returned + 5ms)
        << "playsti returned before the sound had ended";
}

}  // namespace
}  // namespace tovrin::media
