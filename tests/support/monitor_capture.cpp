#include "support/recorded_samples.hpp"
#include "support/sound_capture.hpp"
#include "support/utf8_path.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Under Wine the program plays through WASAPI to a PulseAudio null sink that
// the runner started; the runner records the sink's monitor into one raw
// file for the whole run. Each clear() marks how much of it has been read.
namespace tovrin::testing {

namespace {

std::uintmax_t size_of(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// What the program has played so far reaches the file through the sink,
// the monitor and parec's buffer: waits until a quarter second more of the
// sink's stream has arrived, as it does at the pace of its clock.
void catch_up(const std::filesystem::path& monitor, int rate, int channels)
{
    const auto quarter_second = static_cast<std::uintmax_t>(2 * channels * rate / 4);
    const std::uintmax_t wanted = size_of(monitor) + quarter_second;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (size_of(monitor) < wanted) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the recording " + monitor.string() + " stopped growing: is parec running?");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SoundCapture& SoundCapture::instance()
{
    static SoundCapture capture;
    return capture;
}

SoundCapture::SoundCapture()
{
    const char* shape = std::getenv("TOVRIN_TEST_MONITOR");
    if (shape == nullptr)
        throw std::runtime_error("TOVRIN_TEST_MONITOR names no recording of the sound server's monitor "
                                 "(scripts/test-windows-gui.sh sets it)");
    std::istringstream fields(shape);
    std::string file, rate, channels;
    std::getline(fields, file, ';');
    std::getline(fields, rate, ';');
    std::getline(fields, channels, ';');
    monitor_ = utf8_path(file);
    rate_ = std::atoi(rate.c_str());
    channels_ = std::atoi(channels.c_str());
    if (rate_ <= 0 || channels_ <= 0)
        throw std::runtime_error(std::string("TOVRIN_TEST_MONITOR is not <file>;<rate>;<channels>: ") + shape);
    directory_ = monitor_.parent_path();
    marks_[monitor_] = size_of(monitor_);
}

SoundCapture::~SoundCapture() = default;

std::optional<Recording> SoundCapture::last_recording() const
{
    catch_up(monitor_, rate_, channels_);
    const auto frame_bytes = static_cast<std::uintmax_t>(2 * channels_);
    const std::uintmax_t begin = mark_of(monitor_) / frame_bytes * frame_bytes;
    const std::uintmax_t end = size_of(monitor_) / frame_bytes * frame_bytes;
    std::vector<unsigned char> data(static_cast<std::size_t>(end > begin ? end - begin : 0));
    std::ifstream in(monitor_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(begin));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));

    Recording recording;
    recording.format = "S16_LE";
    recording.channels = channels_;
    recording.rate = rate_;
    recording.int16_samples = samples_from<std::int16_t>(data);
    recording.frames = trim_silence(recording.int16_samples, channels_);
    if (recording.frames == 0)
        return std::nullopt;
    return recording;
}

bool SoundCapture::sound_under_way() const
{
    const std::uintmax_t begin = mark_of(monitor_);
    const std::uintmax_t end = size_of(monitor_);
    std::string samples(static_cast<std::size_t>(end > begin ? end - begin : 0), '\0');
    std::ifstream in(monitor_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(begin));
    in.read(samples.data(), static_cast<std::streamsize>(samples.size()));
    return samples.find_first_not_of('\0') != std::string::npos;
}

// Also what was played just before belongs to the past: the end of an
// earlier test's sound can reach the sink long after it was given on a busy
// machine (Wine's feed to the server runs late), so the mark waits for a
// quarter second of silence at the recording's end, a few seconds at most.
void SoundCapture::clear()
{
    catch_up(monitor_, rate_, channels_);
    const auto quarter_second = static_cast<std::uintmax_t>(2 * channels_ * rate_ / 4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        const std::uintmax_t end = size_of(monitor_);
        const std::uintmax_t begin = end > quarter_second ? end - quarter_second : 0;
        std::string tail(static_cast<std::size_t>(end - begin), '\0');
        std::ifstream in(monitor_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(begin));
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (tail.find_first_not_of('\0') == std::string::npos || std::chrono::steady_clock::now() > deadline) {
            marks_[monitor_] = end;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::uintmax_t SoundCapture::mark_of(const std::filesystem::path& path) const
{
    const auto mark = marks_.find(path);
    return mark == marks_.end() ? 0 : mark->second;
}

}  // namespace tovrin::testing
