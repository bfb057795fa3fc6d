/*
 * Fits a background loop to a stream so that it can repeat without a break where it starts over.
 * loop_fitted brings the loop to the stream's sample format first; where the rates differ it pads
 * both ends with wrapped frames, has fitted_to convert the longer sound, and cuts the padding off
 * again. Whatever the rate converter does at its edges then falls into the part that is cut.
 */
#include "loopfit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "soundconvert.hpp"

namespace tovrin::media {

namespace {

// Reads the interleaved loop as if it repeated endlessly in both directions; `frames` must not be
// 0, as it is the divisor.
template <typename Sample>
std::vector<Sample> wrapped(const std::vector<Sample>& samples, int channels, std::int64_t frames,
                            std::int64_t from, std::int64_t count)
{
    std::vector<Sample> out(static_cast<std::size_t>(count * channels));
    for (std::int64_t frame = 0; frame < count; ++frame) {
        // A remainder takes the sign of its dividend, so a negative frame needs the second step:
        // with 10 frames, -3 becomes 7. A pad longer than the loop goes round it more than once.
        const std::int64_t source = ((from + frame) % frames + frames) % frames;
        std::copy_n(samples.begin() + source * channels, channels, out.begin() + frame * channels);
    }
    return out;
}

}  // namespace

Sound in_sample_format(Sound sound, SampleFormat format)
{
    if (sound.format == format)
        return sound;
    if (format == SampleFormat::float32) {
        sound.float32_samples.resize(sound.int16_samples.size());
        std::transform(sound.int16_samples.begin(), sound.int16_samples.end(), sound.float32_samples.begin(),
                       [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
        sound.int16_samples = {};
    } else {
        sound.int16_samples.resize(sound.float32_samples.size());
        // 1.0 scales to 32768, one more than int16 can hold, and is held at 32767; -1.0 fits
        // exactly.
        std::transform(sound.float32_samples.begin(), sound.float32_samples.end(), sound.int16_samples.begin(),
                       [](float x) {
                           return static_cast<std::int16_t>(
                               std::clamp<long>(std::lrint(static_cast<double>(x) * 32768.0), -32768, 32767));
                       });
        sound.float32_samples = {};
    }
    sound.format = format;
    return sound;
}

// libsoxr is given each end's neighbours in the loop (its own other end),
// so that the converted loop wraps as the file does.
Sound loop_fitted(const Sound& loop, const StreamFormat& stream)
{
    Sound own = in_sample_format(loop, stream.format);
    if (own.rate == stream.rate || own.frames == 0)
        return fitted_to(std::move(own), stream);
    // At least 50 ms each side, in a whole number of the stream's frames.
    const std::int64_t step = own.rate / std::gcd(own.rate, stream.rate);
    // Whole steps make the pad a whole number of frames at both rates, so the cut below falls
    // exactly on the loop's start. From 44100 to 48000 Hz the step is 147, the pad 15 steps or
    // 2205 frames, and the skip 15 * 160 = 2400.
    const std::int64_t pad = (own.rate / 20 + step - 1) / step * step;
    const std::int64_t frames = own.frames;
    Sound padded = own;
    padded.frames = frames + 2 * pad;
    if (own.format == SampleFormat::int16)
        padded.int16_samples = wrapped(own.int16_samples, own.channels, frames, -pad, padded.frames);
    else
        padded.float32_samples = wrapped(own.float32_samples, own.channels, frames, -pad, padded.frames);
    Sound fitted = fitted_to(std::move(padded), stream);
    const std::int64_t skip = pad / step * (stream.rate / std::gcd(own.rate, stream.rate));
    // Never longer than what the conversion left after the skip, and never empty, however short
    // the loop.
    const std::int64_t length = std::max<std::int64_t>(
        1, std::min<std::int64_t>(fitted.frames - skip,
                    std::llround(static_cast<double>(frames) * stream.rate / own.rate)));
    const auto cut = [&](auto& samples) {
        samples.erase(samples.begin(), samples.begin() + skip * fitted.channels);
        samples.resize(static_cast<std::size_t>(length * fitted.channels));
    };
    if (fitted.format == SampleFormat::int16)
        cut(fitted.int16_samples);
    else
        cut(fitted.float32_samples);
    fitted.frames = length;
    return fitted;
}

}  // namespace tovrin::media
