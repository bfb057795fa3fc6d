#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "media/sound.hpp"

// A word and its masker made into the one buffer that the stream plays:
// levels measured, gains set from an SNR, each routed to its ears, a
// trigger pulse at the word's first sample, every sample beyond full scale
// counted before anything is played.
namespace tovrin::media {

// Levels are dB re an RMS of full scale (1.0 in float, 32768 in int16): a
// full-scale square wave is 0 dB, a full-scale sine -3.01 dB.
enum class LevelMeasure {
    file_rms,       // the RMS of every sample of every channel of the whole file
    active_speech,  // ITU-T P.56 method B's active speech level: pauses left out
};

// The sound's level; -infinity for a silent (or empty) sound.
double level_db(const Sound& sound, LevelMeasure measure = LevelMeasure::file_rms);

enum class Ear { both, left, right };

// What the SNR and the levels ask for, in dB re full-scale RMS (the
// caller has taken a calibration's dB SPL off already).
struct LevelTargets {
    std::optional<double> snr_db = {};     // none: quiet, no masker
    bool adapt_speech = false;             // false: the SNR sets the masker's level
    std::optional<double> speech_db = {};  // none: the word's own level
    std::optional<double> masker_db = {};  // none: the masker's own level
};

// The gains that bring a word of `word_level_db` and a masker of
// `masker_level_db` to the targets, and the levels they give. Throws
// PlaybackError where a silent file (level -infinity) would need a gain.
struct Gains {
    double word_gain_db = 0;
    double masker_gain_db = 0;
    double speech_level_db = 0;   // as presented
    double masker_level_db = 0;   // as presented; meaningless in quiet
};
Gains gains_for(const LevelTargets& targets, double word_level_db, double masker_level_db);

// One presentation's mix. The word and the masker must be of the rate the
// mix is made at (fitted_to the stream's rate); the result has `channels`
// channels, in the word's sample format.
struct MixPlan {
    int channels = 2;            // of the stream; at least 2, and the trigger's
    double word_gain_db = 0;
    Ear ear = Ear::both;         // a word of two channels keeps them on both;
                                 // on one ear, its channels' mean
    const Sound* masker = nullptr;   // none: quiet; float32 or int16
    double masker_gain_db = 0;
    Ear masker_ear = Ear::both;
    // Each ear's own gain on top (a calibration that differs between the
    // two earphones), for the word and the masker alike.
    double left_db = 0;
    double right_db = 0;
    std::int64_t lead_frames = 0;    // masker before the word's first sample
    std::int64_t lag_frames = 0;     // masker after its last
    std::int64_t ramp_frames = 0;    // raised-cosine on and off, inside lead and lag
    std::int64_t masker_start = 0;   // frame of the masker file where it begins; it loops
    int trigger_channel = 0;         // from 3, counted from 1; 0: none
    std::int64_t trigger_frames = 0; // full-scale pulse from the word's first frame
};

struct Mixed {
    Sound sound = {};                // lead, word, lag; `path` the word's
    std::int64_t word_offset = 0;    // frames from the buffer's first to the word's
    double peak = 0;                 // largest |sample| before conversion, re full scale,
                                     // the trigger's channel left out
    std::int64_t clipped_samples = 0;  // samples beyond full scale (not to be played)
};

// Gated mix (or the word alone, routed, when plan.masker is null: then
// lead and lag are 0). Throws PlaybackError for a plan the channels
// cannot carry or a masker of another rate than the word.
Mixed mix(const Sound& word, const MixPlan& plan);

// A start point in a masker of `masker_frames`, drawn from `random`:
// anywhere, since it loops.
std::int64_t random_start(std::int64_t masker_frames, std::mt19937_64& random);

}  // namespace tovrin::media
