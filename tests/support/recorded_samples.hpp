/*
 * Copies raw recorded bytes into typed samples, then cuts zero samples from both ends in place by
 * whole frames, so the channels stay aligned.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

// What both recorders do with the bytes they read back.
namespace tovrin::testing {

template <typename Sample>
std::vector<Sample> samples_from(const std::vector<unsigned char>& bytes)
{
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
}

// Drops the whole frames of silence at both ends; returns the frames left.
template <typename Sample>
std::int64_t trim_silence(std::vector<Sample>& samples, int channels)
{
    const auto width = static_cast<std::ptrdiff_t>(channels);
    const auto loud = [](Sample sample) { return sample != Sample{}; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) {
        samples.clear();
        return 0;
    }
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    const auto begin_frame = (first - samples.begin()) / width;
    // Rounds up to keep a partly loud last frame: in stereo, loud samples 3 to 6 give begin_frame
    // 1 and end_frame 4, so 3 frames remain.
    const auto end_frame = (last - samples.begin() + width - 1) / width;
    samples.erase(samples.begin() + end_frame * width, samples.end());
    samples.erase(samples.begin(), samples.begin() + begin_frame * width);
    return static_cast<std::int64_t>(end_frame - begin_frame);
}

}  // namespace tovrin::testing
