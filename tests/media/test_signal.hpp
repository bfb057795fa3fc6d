#pragma once

#include <cstdint>
#include <vector>

// The sounds that the playback tests play.
namespace tovrin::testing {

// Distinct values per channel and the two extremes up front, so that a lost
// channel, a swapped channel, clipping or any change of level shows.
inline std::vector<std::int16_t> test_signal(int channels, int frames)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    std::uint32_t state = 12345;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    // Two samples at least, which GCC cannot tell from the sizes above.
    if (samples.size() >= 2) {
        samples[0] = -32768;
        samples[1] = 32767;
    }
    return samples;
}

inline std::vector<float> as_float(const std::vector<std::int16_t>& samples)
{
    std::vector<float> floats;
    for (const std::int16_t sample : samples)
        floats.push_back(static_cast<float>(sample) / 32768.0f);
    return floats;
}

}  // namespace tovrin::testing
