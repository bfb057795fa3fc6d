#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tovrin::testing {

// Writes interleaved samples, `channels` to a frame, as a WAV file: 16-bit
// integers stay 16-bit, floats are stored as 32-bit floats. Creates the
// folders on the way. Throws std::runtime_error naming the file and
// libsndfile's reason when the file cannot be opened or written whole, so
// that no test or benchmark runs on a short input.
void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const std::int16_t> samples);
void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const float> samples);
// Floats stored as the libsndfile sample type `subtype` (SF_FORMAT_FLOAT,
// SF_FORMAT_DOUBLE, ...), for tests of how each type is read.
void write_wav(const std::filesystem::path& path, int rate, int channels,
               std::span<const float> samples, int subtype);
// 16-bit samples as a FLAC file, which libsndfile reads as it reads WAV.
void write_flac(const std::filesystem::path& path, int rate, int channels,
                std::span<const std::int16_t> samples);
// Floats in any format that libsndfile writes, named by its major format and
// codec (SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III ...).
void write_encoded(const std::filesystem::path& path, int rate, int channels, int format,
                   std::span<const float> samples);

}  // namespace tovrin::testing
