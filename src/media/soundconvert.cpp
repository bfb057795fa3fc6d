/*
 * Reshapes a whole decoded sound in memory to a stream's rate and channel count. fitted_to checks
 * the request, then hands the sample vector in use to fit, which converts the rate first and
 * spreads the channels second, so libsoxr works on no more channels than the sound has. Both steps
 * read the sound's old rate and channel count, so fitted_to overwrites those fields only once the
 * samples are done. The conversion and the figures reported about it take their settings from one
 * function.
 */
#include "soundconvert.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <soxr.h>

namespace tovrin::media {

namespace {

// Used by both converted and conversion_quality, so the reported figures follow any change made
// here.
soxr_quality_spec_t quality()
{
    return soxr_quality_spec(SOXR_VHQ, 0);
}

constexpr soxr_datatype_t soxr_type(const std::int16_t*) { return SOXR_INT16_I; }
constexpr soxr_datatype_t soxr_type(const float*) { return SOXR_FLOAT32_I; }

// Converts interleaved `samples` from one rate to another; the result has
// the length the sound has at the new rate, its first sample where the
// input's was (libsoxr takes its filter's delay out).
template <typename Sample>
std::vector<Sample> converted(const std::vector<Sample>& samples, int channels, int from, int to,
                              std::int64_t& clipped, const std::string& path)
{
    // The same interleaved sample type goes in and comes out, so the only change is the rate.
    soxr_io_spec_t io = soxr_io_spec(soxr_type(samples.data()), soxr_type(samples.data()));
    // Rounded, not dithered: the same file gives the same samples every time.
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t wanted = quality();
    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, void (*)(soxr_t)> resampler(
        soxr_create(from, to, static_cast<unsigned>(channels), &error, &io, &wanted, nullptr), soxr_delete);
    // An error is raised before the first soxr_process call, so the loop below starts with a
    // usable resampler and no error.
    if (!resampler || error != nullptr)
        throw PlaybackError("the conversion of \"" + path + "\" from " + std::to_string(from) + " to " +
                            std::to_string(to) + " Hz could not start: " + (error ? error : "libsoxr failed"));
    // Lengths are counted in frames, one sample per channel. For example, 1000 frames from 44100
    // to 48000 Hz come to 1088.4 and round to 1088.
    const auto in_frames = samples.size() / static_cast<std::size_t>(channels);
    const auto out_frames = static_cast<std::size_t>(
        std::llround(static_cast<double>(in_frames) * to / from));
    // Room for the filter's tail, which is cut off below.
    const std::size_t room = out_frames + 1024;
    std::vector<Sample> out(room * static_cast<std::size_t>(channels));
    const auto width = static_cast<std::size_t>(channels);
    std::size_t fed = 0;
    std::size_t made = 0;
    // All of the input, then its end (no input), which the filter still holds.
    while (error == nullptr && made < room) {
        const bool input_left = fed < in_frames;
        std::size_t taken = 0;
        std::size_t more = 0;
        error = soxr_process(resampler.get(), input_left ? samples.data() + fed * width : nullptr,
                             input_left ? in_frames - fed : 0, input_left ? &taken : nullptr,
                             out.data() + made * width, room - made, &more);
        fed += taken;
        made += more;
        // A call that yields nothing ends the loop if the input is used up or none of it was
        // taken, since repeating it would spin forever. A call that takes input but yields nothing
        // yet is normal while the filter fills.
        if (more == 0 && (!input_left || taken == 0))
            break;
    }
    if (error != nullptr)
        throw PlaybackError("the conversion of \"" + path + "\" from " + std::to_string(from) + " to " +
                            std::to_string(to) + " Hz failed: " + error);
    // Cuts the tail to the computed length, and keeps fewer frames if the filter gave fewer.
    out.resize(std::min(made, out_frames) * static_cast<std::size_t>(channels));
    if constexpr (std::is_same_v<Sample, float>) {
        for (float& sample : out)
            if (std::abs(sample) > 1.0f) {
                // Float output can overshoot full scale, so it is held and counted here, per
                // sample and not per frame. For 16-bit output libsoxr does the holding and keeps
                // its own count, which the other branch adds.
                sample = std::copysign(1.0f, sample);
                ++clipped;
            }
    } else {
        clipped += static_cast<std::int64_t>(*soxr_num_clips(resampler.get()));
    }
    return out;
}

// Each frame's channels onto the stream's; a mono sound on the first two.
template <typename Sample>
std::vector<Sample> mapped(const std::vector<Sample>& samples, int from, int to)
{
    // `from` must not exceed `to`, or the copy below would write past the frame; fitted_to rejects
    // such sounds beforehand.
    if (from == to)
        return samples;
    const auto frames = samples.size() / static_cast<std::size_t>(from);
    std::vector<Sample> out(frames * static_cast<std::size_t>(to), Sample{});
    // A mono sound on six channels fills channels 0 and 1 and leaves 2 to 5 at the zero they were
    // created with. A stereo sound there is copied once, to the same two channels.
    const int copies = from == 1 ? std::min(2, to) : 1;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const Sample* in = samples.data() + frame * static_cast<std::size_t>(from);
        Sample* at = out.data() + frame * static_cast<std::size_t>(to);
        if (copies == 2)
            at[0] = at[1] = in[0];
        else
            std::copy(in, in + from, at);
    }
    return out;
}

template <typename Sample>
void fit(std::vector<Sample>& samples, Sound& sound, const StreamFormat& stream)
{
    // An empty sound skips libsoxr and is not marked resampled, though fitted_to still gives it
    // the stream's rate.
    if (sound.rate != stream.rate && sound.frames > 0) {
        samples = converted(samples, sound.channels, sound.rate, stream.rate, sound.clipped_in_conversion,
                            sound.path);
        sound.resampled = true;
    }
    samples = mapped(samples, sound.channels, stream.channels);
}

}  // namespace

Sound fitted_to(Sound sound, const StreamFormat& stream)
{
    // Both checks come before any sample is touched. The format has to match because fit changes
    // rate and channels but never the sample type.
    if (sound.format != stream.format)
        throw PlaybackError("\"" + sound.path + "\" was read as " + describe(format_of(sound)) +
                            " for a stream of " + describe(stream));
    if (sound.channels > stream.channels)
        throw PlaybackError("\"" + sound.path + "\" has " + std::to_string(sound.channels) +
                            " channels, more than the stream's " + std::to_string(stream.channels));
    if (sound.rate == stream.rate && sound.channels == stream.channels)
        return sound;
    if (sound.format == SampleFormat::int16)
        fit(sound.int16_samples, sound, stream);
    else
        fit(sound.float32_samples, sound, stream);
    sound.channels = stream.channels;
    sound.rate = stream.rate;
    // Counted again from the vector, because a rate conversion changes the length.
    sound.frames = static_cast<std::int64_t>(
        (sound.format == SampleFormat::int16 ? sound.int16_samples.size() : sound.float32_samples.size()) /
        static_cast<std::size_t>(stream.channels));
    return sound;
}

ConversionQuality conversion_quality()
{
    // One bit is worth 20 * log10(2), about 6.02 dB, so a precision of 28 bits would give about
    // 168.6 dB.
    const soxr_quality_spec_t wanted = quality();
    // libsoxr sets the stopband's attenuation from the precision asked for.
    return {wanted.passband_end, wanted.precision * 20 * std::log10(2.0), wanted.precision};
}

}  // namespace tovrin::media

namespace tovrin::media {

Sound at_rate(Sound sound, int rate)
{
    // Built before the move, while the channel count can still be read from `sound`. Keeping that
    // count means that only the rate can change.
    const StreamFormat own{sound.channels, rate, sound.format};
    return fitted_to(std::move(sound), own);
}

}  // namespace tovrin::media
