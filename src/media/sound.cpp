#include "media/sound.hpp"

#include "failed_call.hpp"
#include "lost_encoding.hpp"
#include "support/utf8_path.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <cwchar>
#include <optional>
#include <string_view>
#include <utility>

// Declares sf_wchar_open on Windows in the libsndfile versions that hide it.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <sndfile.h>

namespace tovrin::media {

namespace {

const char* format_name(SampleFormat format)
{
    return format == SampleFormat::int16 ? "int16" : "float32";
}

// libsndfile hands a floating-point file's samples to a 16-bit read without
// scaling (so they come out as -1, 0 or 1), and its scaling option scales to
// the file's own peak, which changes the level. Such files are read as
// floating point and scaled here as libsndfile scales 16-bit to float.
std::int16_t to_int16(float sample)
{
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// A compressed format that libsndfile reads through a codec library of its
// own, known by the file's first bytes. A libsndfile built without that
// library fails with a reason that does not say so; one with it fails only
// on a damaged file, whose reason does not say that either.
struct CompressedFormat {
    const char* name = "";   // as a sentence names it: "a FLAC file"
    int major = 0;           // libsndfile's container
    int subtype = 0;         // and codec, where the container has several
};

std::optional<CompressedFormat> compressed_format_of(const std::string& path)
{
    std::ifstream in(utf8_path(path), std::ios::binary);
    std::array<char, 36> head{};
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string_view bytes(head.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < 4)
        return std::nullopt;
    if (bytes.starts_with("fLaC"))
        return CompressedFormat{"a FLAC file", SF_FORMAT_FLAC, 0};
    if (bytes.starts_with("OggS")) {
        // The first page's packet names the codec, 28 bytes in.
        const std::string_view packet = bytes.substr(std::min<std::size_t>(28, bytes.size()));
        if (packet.starts_with("OpusHead"))
            return CompressedFormat{"an Ogg Opus file", SF_FORMAT_OGG, SF_FORMAT_OPUS};
        if (packet.starts_with("\x01vorbis"))
            return CompressedFormat{"an Ogg Vorbis file", SF_FORMAT_OGG, SF_FORMAT_VORBIS};
        return CompressedFormat{"an Ogg file", SF_FORMAT_OGG, 0};
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.starts_with("ID3") || (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0))
        return CompressedFormat{"an MP3 file", SF_FORMAT_MPEG, 0};
    return std::nullopt;
}

// Whether the libsndfile in use lists the format's container and codec.
bool library_reads(const CompressedFormat& format)
{
    const auto lists = [](int count_command, int item_command, int mask, int wanted) {
        int count = 0;
        sf_command(nullptr, count_command, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, item_command, &info, sizeof info) == 0 && (info.format & mask) == wanted)
                return true;
        }
        return false;
    };
    return lists(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, SF_FORMAT_TYPEMASK, format.major) &&
           (format.subtype == 0 ||
            lists(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, SF_FORMAT_SUBMASK, format.subtype));
}

std::string open_failure(const std::string& path)
{
    std::string why = sf_strerror(nullptr);
    if (const std::optional<CompressedFormat> format = compressed_format_of(path)) {
        const std::string name = format->name;
        why += library_reads(*format)
                   ? " It begins as " + name + " does, but could not be decoded: it may be damaged or cut short; "
                     "make it again from its source."
                   : " It is " + name + ", which this build of tovrin does not read: convert it to WAV.";
    } else if (const std::string hint = lost_encoding_hint(path); !hint.empty()) {
        why += " " + hint;
    }
    return failed_call("sf_open", path, why);
}

// One open libsndfile handle, closed on every way out.
class SoundFile {
public:
    explicit SoundFile(const std::string& path)
        : path_(path)
    {
#ifdef _WIN32
        file_ = sf_wchar_open(utf8_path(path).c_str(), SFM_READ, &info_);
#else
        file_ = sf_open(path.c_str(), SFM_READ, &info_);
#endif
        if (file_ == nullptr)
            throw PlaybackError(open_failure(path_));
    }
    ~SoundFile() { sf_close(file_); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    const SF_INFO& info() const { return info_; }

    bool holds_floating_point() const
    {
        const int subtype = info_.format & SF_FORMAT_SUBMASK;
        return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    }

    // Fills `samples` with whole frames; returns how many frames came.
    sf_count_t read(std::vector<std::int16_t>& samples)
    {
        if (!holds_floating_point())
            return checked_read(sf_readf_short(file_, samples.data(), frames_of(samples)));
        std::vector<float> floats(samples.size());
        const sf_count_t frames = read(floats);
        std::transform(floats.begin(), floats.end(), samples.begin(), to_int16);
        return frames;
    }
    sf_count_t read(std::vector<float>& samples)
    {
        return checked_read(sf_readf_float(file_, samples.data(), frames_of(samples)));
    }

private:
    template <typename Sample>
    sf_count_t frames_of(const std::vector<Sample>& samples) const
    {
        return static_cast<sf_count_t>(samples.size()) / info_.channels;
    }

    sf_count_t checked_read(sf_count_t frames) const
    {
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            throw PlaybackError(failed_call("sf_readf", path_, sf_strerror(file_)));
        return frames;
    }

    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

template <typename Sample>
std::vector<Sample> read_samples(SoundFile& file, std::int64_t& frames)
{
    const auto channels = static_cast<std::size_t>(file.info().channels);
    std::vector<Sample> samples(static_cast<std::size_t>(frames) * channels);
    // A file may hold fewer frames than its header claims; keep what is there.
    frames = file.read(samples);
    samples.resize(static_cast<std::size_t>(frames) * channels);
    return samples;
}

}  // namespace

SampleFormat sample_format(const std::string& dtypeq)
{
    if (dtypeq == "int16")
        return SampleFormat::int16;
    if (dtypeq == "float32")
        return SampleFormat::float32;
    throw PlaybackError("unsupported sample format \"" + dtypeq + "\": use \"int16\" or \"float32\"");
}

Sound read_sound(const std::string& wavpath, const std::string& wavfilename,
                 const std::string& dtypeq)
{
    Sound sound;
    sound.format = sample_format(dtypeq);
    sound.path = wavpath + "/" + wavfilename;
    SoundFile file(sound.path);
    sound.channels = file.info().channels;
    sound.rate = file.info().samplerate;
    sound.frames = file.info().frames;
    if (sound.format == SampleFormat::int16)
        sound.int16_samples = read_samples<std::int16_t>(file, sound.frames);
    else
        sound.float32_samples = read_samples<float>(file, sound.frames);
    return sound;
}

StreamFormat probe_format(const std::string& wavpath, const std::string& wavfilename, const std::string& dtypeq)
{
    const SampleFormat format = sample_format(dtypeq);
    const SoundFile file(wavpath + "/" + wavfilename);
    return {file.info().channels, file.info().samplerate, format};
}

StreamFormat format_of(const Sound& sound)
{
    return {sound.channels, sound.rate, sound.format};
}

std::string describe(const StreamFormat& format)
{
    return std::to_string(format.channels) + (format.channels == 1 ? " channel, " : " channels, ") +
           format_name(format.format) + ", " +
           std::to_string(format.rate) + " Hz";
}

}  // namespace tovrin::media
