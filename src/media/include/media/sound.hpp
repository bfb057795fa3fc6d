#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A sound file read into memory, and the shape of stream it needs.
namespace tovrin::media {

class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { int16, float32 };

// "int16" or "float32"; anything else throws PlaybackError naming the value.
SampleFormat sample_format(const std::string& dtypeq);

// A whole sound file in memory, interleaved.
struct Sound {
    std::string path;   // where it was read from, for error messages
    SampleFormat format = SampleFormat::int16;
    int channels = 0;
    int rate = 0;
    std::int64_t frames = 0;
    std::vector<std::int16_t> int16_samples;   // used when format == int16
    std::vector<float> float32_samples;        // used when format == float32
    // Set where its rate was converted to the stream's (its file's rate is
    // then not `rate`), with the samples that conversion held at full scale.
    bool resampled = false;
    std::int64_t clipped_in_conversion = 0;
};

// Reads wavpath + "/" + wavfilename whole, in the format that dtypeq names.
Sound read_sound(const std::string& wavpath, const std::string& wavfilename,
                 const std::string& dtypeq);

// The shape of a stream: what a sound needs the device opened in.
struct StreamFormat {
    int channels = 0;
    int rate = 0;
    SampleFormat format = SampleFormat::int16;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

StreamFormat format_of(const Sound& sound);

// Reads only the header of wavpath/wavfilename (no samples): for warming the
// stream before the first sound. Throws PlaybackError as read_sound does.
StreamFormat probe_format(const std::string& wavpath, const std::string& wavfilename, const std::string& dtypeq);

// `sound` at `rate`, its channels and sample format kept: converted as a
// sound fitted to a stream of that rate is (see SoundOutput::schedule), so
// that a word and its masker can be mixed at the stream's rate before it
// gets them. Throws PlaybackError.
Sound at_rate(Sound sound, int rate);

// "2 channels, int16, 44100 Hz"
std::string describe(const StreamFormat& format);

}  // namespace tovrin::media
