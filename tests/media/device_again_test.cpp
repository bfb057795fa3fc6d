// A device lost between presentations and another plugged in: the sound
// server goes away and comes back, and a PCM that was not there when the
// program started appears in ALSA's configuration, as a USB headset does.
// PortAudio lists only the devices it found when it started, so after a
// failure the sound system must start afresh. A process of its own: its
// ALSA configuration, and a restart of PortAudio.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/sound.hpp"
#include "media/sounddevices.hpp"
#include "media/soundoutput.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "test_signal.hpp"

namespace tovrin::media {
namespace {

constexpr int rate = 48000;

bool listed(const std::string& name)
{
    const std::vector<ListedDevice> devices = output_devices();
    return std::any_of(devices.begin(), devices.end(), [&](const ListedDevice& device) { return device.name == name; });
}

TEST(DeviceAgain, AfterAFailedSoundTheSoundSystemStartsAfreshAndFindsNewDevices)
{
    tovrin::testing::ScratchDir dir;
    realtime::PrivatePulse pulse(dir.path() / "pulse", rate, 2);
    std::filesystem::create_directories("picwav");
    tovrin::testing::write_wav("picwav/tone.wav", rate, 1, tovrin::testing::test_signal(1, rate / 10));
    const auto play = [](SoundOutput& output) {
        output.schedule(read_sound("picwav", "tone.wav", "int16"), std::nullopt);
        return output.wait_until_heard();
    };

    SoundOutput output;
    ASSERT_NO_THROW(play(output)) << pulse.log_tail();
    output.between_sounds();
    EXPECT_EQ(output.audio_restarts(), 0) << "a sound heard needs no restart";

    pulse.stop();
    EXPECT_THROW(play(output), PlaybackError) << "a sound on a lost device was passed off as heard";
    {
        std::ofstream asoundrc(dir.path() / "pulse" / "home" / ".asoundrc", std::ios::app);
        asoundrc << "pcm.tovrin_headset { type pulse }\n";
    }
    pulse.start();
    ASSERT_FALSE(listed("tovrin_headset"));
    output.between_sounds();
    EXPECT_EQ(output.audio_restarts(), 1);
    EXPECT_TRUE(listed("tovrin_headset")) << "the device plugged in since the start was not found";
    EXPECT_NO_THROW(play(output)) << pulse.log_tail();
}

}  // namespace
}  // namespace tovrin::media
