#pragma once

#include "media/sound.hpp"

// A background loop made to fit the stream it plays under every sound on.
namespace tovrin::media {

// `sound` in `format`: int16 as float over 32768, float rounded to int16
// and held at full scale.
Sound in_sample_format(Sound sound, SampleFormat format);

// `loop` in the stream's sample format, rate and channels (as fitted_to
// fits a sound), its rate converted as a loop: its last frame runs on into
// its first without a seam. A loop of F frames at rate r becomes
// round(F * stream rate / r) frames. Throws PlaybackError as fitted_to does.
Sound loop_fitted(const Sound& loop, const StreamFormat& stream);

}  // namespace tovrin::media
