#include "support/alsa_capture.hpp"
#include "support/scratch_dir.hpp"

#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tovrin::testing {

namespace {

// %f puts the format the PCM was opened with into the name: the plugin's WAV
// header says "integer PCM" even for float samples, so the header cannot.
constexpr const char* recording_prefix = "recording-";
constexpr const char* recording_suffix = ".wav";

void write_asoundrc(const std::filesystem::path& home, const std::filesystem::path& directory)
{
    std::ofstream out(home / ".asoundrc", std::ios::trunc);
    out << "pcm.!default {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"" << (directory / (std::string(recording_prefix) + "%f" + recording_suffix)).string() << "\"\n"
           "    format \"wav\"\n"
           "}\n";
    if (!out)
        throw std::runtime_error("cannot write " + (home / ".asoundrc").string());
}

bool is_recording(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name.starts_with(recording_prefix) && name.ends_with(recording_suffix);
}

std::string format_of(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name.substr(std::strlen(recording_prefix),
                       name.size() - std::strlen(recording_prefix) - std::strlen(recording_suffix));
}

int bytes_per_sample(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

template <typename Sample>
std::vector<Sample> samples_from(const std::vector<unsigned char>& bytes)
{
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
}

using SoundFile = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

Recording read_recording(const std::filesystem::path& path)
{
    // The plugin writes the header with the first samples: a stream that was
    // opened but never written to leaves an empty file, a recording of nothing.
    if (std::filesystem::file_size(path) == 0) {
        Recording nothing;
        nothing.format = format_of(path);
        return nothing;
    }
    SF_INFO info{};
    const SoundFile file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
    if (!file)
        throw std::runtime_error("cannot read recording " + path.string() + ": " + sf_strerror(nullptr));
    Recording recording;
    recording.format = format_of(path);
    recording.channels = info.channels;
    recording.rate = info.samplerate;
    recording.frames = info.frames;
    // Raw bytes, since libsndfile would take the float samples for integers.
    const int width = bytes_per_sample(info);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(info.frames * info.channels * width));
    const sf_count_t got = sf_read_raw(file.get(), bytes.data(), static_cast<sf_count_t>(bytes.size()));
    if (got != static_cast<sf_count_t>(bytes.size()))
        throw std::runtime_error("recording " + path.string() + " is shorter than its header says");
    if (recording.format == "S16_LE" && width == 2)
        recording.int16_samples = samples_from<std::int16_t>(bytes);
    else if (recording.format == "FLOAT_LE" && width == 4)
        recording.float32_samples = samples_from<float>(bytes);
    else if (recording.format == "S16_LE" || recording.format == "FLOAT_LE")
        throw std::runtime_error("recording " + path.string() + " has " + std::to_string(width) +
                                 "-byte samples in its header");
    return recording;
}

}  // namespace

AlsaCapture& AlsaCapture::instance()
{
    static AlsaCapture capture;
    return capture;
}

AlsaCapture::AlsaCapture()
    : home_(fresh_directory("tovrin-alsa-"))
    , directory_(home_ / "recordings")
{
    std::filesystem::create_directories(directory_);
    write_asoundrc(home_, directory_);
    if (const char* home = std::getenv("HOME"))
        previous_home_ = home;
    setenv("HOME", home_.c_str(), 1);
    // ALSA also reads $XDG_CONFIG_HOME/alsa/asoundrc, which could override ours.
    unsetenv("XDG_CONFIG_HOME");
}

AlsaCapture::~AlsaCapture()
{
    if (previous_home_)
        setenv("HOME", previous_home_->c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

std::optional<Recording> AlsaCapture::last_recording() const
{
    std::optional<std::filesystem::path> newest;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
        if (is_recording(entry.path()) &&
            (!newest || entry.last_write_time() > std::filesystem::last_write_time(*newest)))
            newest = entry.path();
    }
    if (!newest)
        return std::nullopt;
    return read_recording(*newest);
}

void AlsaCapture::clear()
{
    for (const auto& entry : std::filesystem::directory_iterator(directory_))
        if (is_recording(entry.path()))
            std::filesystem::remove(entry.path());
}

}  // namespace tovrin::testing
