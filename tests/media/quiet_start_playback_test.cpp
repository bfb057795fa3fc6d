// Its own process: the sound libraries read their configuration once, at the
// first start of PortAudio, which must come after the environment below.

#include "media/outputdevice.hpp"
#include "media/soundoutput.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace tovrin::media {
namespace {

using testing::ScratchDir;

// Standard output and error into a file while it lives.
class CapturedOutput {
public:
    explicit CapturedOutput(const std::filesystem::path& file)
        : file_(file)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedOutput() { restore(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text()
    {
        restore();
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    void restore()
    {
        if (saved_out_ < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }

    std::filesystem::path file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// As on a lab machine whose sound card is missing or whose sound server is
// down: ALSA probes every device its configuration names and reaches no
// sound server, JACK finds no server either. The libraries print dozens of
// lines about devices that are not there; none of them may reach the
// console, where the program's own message must stand alone.
TEST(QuietStart, AMachineWithoutSoundPrintsOnlyTheProgramsOwnLines)
{
    const ScratchDir dir;
    std::filesystem::create_directories("home");
    ScratchDir::write("client.conf", "autospawn = no\n");
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "no-server").string()).c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (dir.path() / "client.conf").c_str(), 1);
    for (const char* name : {"ALSA_CONFIG_PATH", "JACK_DEFAULT_SERVER", "PULSE_RUNTIME_PATH"})
        ::unsetenv(name);

    CapturedOutput output(dir.path() / "console.txt");
    std::optional<std::string> probe_error;
    std::optional<std::string> open_error;
    try {
        OutputDeviceProbe probe;
    } catch (const PlaybackError& error) {
        probe_error = error.what();
    }
    try {
        SoundOutput sound;
        sound.open({1, 44100, SampleFormat::int16});
    } catch (const PlaybackError& error) {
        open_error = error.what();
    }
    const std::string printed = output.text();

    EXPECT_EQ(printed, "");
    // Where the machine has a sound card after all, only the quiet is tested.
    if (probe_error) {
        const std::string expected =
            "no sound output device found: no sound can be played; connect speakers or headphones, or enable "
            "a sound output in the system's sound settings, and start tovrin again";
        EXPECT_EQ(*probe_error, expected);
        EXPECT_EQ(open_error.value_or(""), expected);
    }
}

}  // namespace
}  // namespace tovrin::media
