#pragma once

#include "media/sound.hpp"

// A sound made to fit the one stream a session plays on, so that no change
// of rate or channel count between sounds reopens the device.
namespace tovrin::media {

// `sound` as a stream of `stream`'s rate and channel count plays it, in its
// own sample format (which must be the stream's): each of its channels on
// the stream's channel of that number and a mono sound on the first two,
// samples unchanged; where its rate differs, converted by libsoxr at its
// very high quality, with `resampled` set and any sample that the
// conversion put beyond full scale held at it and counted. A sound already
// of the stream's shape comes back as it is. Throws PlaybackError if the
// stream has fewer channels than the sound, or the conversion fails.
Sound fitted_to(Sound sound, const StreamFormat& stream);

// The quality that fitted_to converts at, for the notes: the passband that
// it keeps flat and the stopband's attenuation.
struct ConversionQuality {
    double passband_end = 0;     // fraction of the lower rate's Nyquist frequency
    double stopband_db = 0;
    double bits = 0;
};
ConversionQuality conversion_quality();

}  // namespace tovrin::media
