/*
 * Writes test audio through libsndfile. The public functions differ only in the sample type they
 * take and the format bits they pick; they all hand over to write_samples, which checks that the
 * samples form whole frames, gets an open file from open_for_writing, writes everything in one
 * call and closes it explicitly. A failure at any of these steps ends in an exception, and the
 * owning handle then closes a file that is still open.
 */
#include "support/wav_file.hpp"

// Declares sf_wchar_open on Windows in the libsndfile versions that hide it.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <sndfile.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tovrin::testing {

namespace {

using SoundFile = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

SoundFile open_for_writing(const std::filesystem::path& path, int rate, int channels,
                           int format)
{
    // A bare file name has no parent path, so there is no folder to create for it.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // A format that already names a container is taken as it stands; one with only a sample type
    // becomes WAV. SF_FORMAT_PCM_16 turns into SF_FORMAT_WAV | SF_FORMAT_PCM_16, while
    // SF_FORMAT_FLAC | SF_FORMAT_PCM_16 passes unchanged.
    info.format = (format & SF_FORMAT_TYPEMASK) != 0 ? format : SF_FORMAT_WAV | format;
#ifdef _WIN32
    // Here path.c_str() is a wide string, which sf_open does not take.
    SoundFile file(sf_wchar_open(path.c_str(), SFM_WRITE, &info), &sf_close);
#else
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
#endif
    // A failed open leaves no handle to ask, so sf_strerror(nullptr) supplies the reason.
    if (!file)
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    return file;
}

// `write` is called with the handle, the samples and a frame count, and must return the frames it
// wrote; its sample type has to match Sample.
template <typename Sample, typename Write>
void write_samples(const std::filesystem::path& path, int rate, int channels, int format,
                   std::span<const Sample> samples, Write write)
{
    // The channel test comes first because a remainder by zero is undefined. With 2 channels, 7
    // samples leave one over and throw before the file is opened, so an existing file keeps its
    // content; an empty span passes as 0 frames.
    if (channels <= 0 || samples.size() % static_cast<std::size_t>(channels) != 0)
        throw std::invalid_argument(path.string() + ": " + std::to_string(samples.size()) +
                                    " samples do not make whole frames of " +
                                    std::to_string(channels) + " channels");
    SoundFile file = open_for_writing(path, rate, channels, format);
    // The sf_writef functions count frames, not samples: 8 samples in 2 channels are 4 frames.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels));
    const sf_count_t written = write(file.get(), samples.data(), frames);
    if (written != frames)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::to_string(written) +
                                 " of " + std::to_string(frames) + " frames written: " +
                                 sf_strerror(file.get()));
    // The header gets its final sizes only when the file is closed.
    if (sf_close(file.release()) != 0)
        throw std::runtime_error("cannot finish " + path.string());
}

}  // namespace

void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const std::int16_t> samples)
{
    write_samples(path, rate, channels, SF_FORMAT_PCM_16, samples, &sf_writef_short);
}

void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const float> samples)
{
    write_samples(path, rate, channels, SF_FORMAT_FLOAT, samples, &sf_writef_float);
}

void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const float> samples, int subtype)
{
    write_samples(path, rate, channels, subtype, samples, &sf_writef_float);
}

void write_flac(const std::filesystem::path& path, int rate, int channels,
                std::span<const std::int16_t> samples)
{
    write_samples(path, rate, channels, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, samples, &sf_writef_short);
}

void write_encoded(const std::filesystem::path& path, int rate, int channels, int format,
                   std::span<const float> samples)
{
    write_samples(path, rate, channels, format, samples, &sf_writef_float);
}

}  // namespace tovrin::testing
