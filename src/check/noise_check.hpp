#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/findings.hpp"
#include "itemlist_check.hpp"
#include "media/mix.hpp"
#include "media/sound.hpp"
#include "task/soundplan.hpp"
#include "taskfiles/calibration.hpp"
#include "taskfiles/labsettings.hpp"

// Speech in noise as a session would mix it: each item's plan, its masker,
// its peak after its gains at its SNR, and the channels it needs.
namespace tovrin::check {

// The largest peak a mix of `word` with `plan.masker` (which loops from any
// start point) can reach, and the start point that reaches it, found from
// each channel's extremes of the word and of the masker as routed: the
// masker under a word frame can be any of its frames. Exact where the ramps
// lie inside the lead and the lag, as the settings require; `mixed` is
// mix() at that start point, its peak and clipped samples the figures.
struct WorstMix {
    std::int64_t masker_start = 0;
    media::Mixed mixed = {};
};
// A sound's largest and smallest value on each channel it is routed to
// (at unity gain), and the frames they are at: a masker's, found once.
struct Extremes {
    float high = 0;
    float low = 0;
    std::int64_t high_at = 0;
    std::int64_t low_at = 0;
};
std::vector<Extremes> routed_extremes(const media::Sound& sound, int channels, media::Ear ear);
WorstMix worst_mix(const media::Sound& word, media::MixPlan plan);
WorstMix worst_mix(const media::Sound& word, media::MixPlan plan, const std::vector<Extremes>& masker_extremes);

struct NoiseCheckSettings {
    std::string wavpath = "picwav";
    std::string dtypeq = "int16";        // the word's sample format, as playback reads it
    // The device the session plays on, as findings name it, with the most
    // output channels it offers and the rate its stream runs at (0: the
    // sound's own); none where it could not be opened (reported elsewhere).
    std::string device;
    std::optional<int> device_channels;
    int stream_rate = 0;
};

// Findings for every item that a session would mix (a masker, a level,
// one ear, a trigger): a plan its cells do not allow, a masker that does
// not read, a calibration without the ear it plays on, a mix beyond full
// scale at its worst start point, channels the device lacks.
std::vector<Finding> check_noise(const LoadedList& list, const taskfiles::LabSettings& lab,
                                 const std::optional<taskfiles::Calibration>& calibration,
                                 const NoiseCheckSettings& settings);

}  // namespace tovrin::check
