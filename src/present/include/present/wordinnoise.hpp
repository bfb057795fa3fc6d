#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "media/mix.hpp"
#include "media/sound.hpp"
#include "media/soundoutput.hpp"
#include "task/presentationrecord.hpp"
#include "task/soundplan.hpp"
#include "taskfiles/calibration.hpp"
#include "taskfiles/labsettings.hpp"

namespace tovrin::present {

// What every presentation of the session mixes by, taken on the GUI thread.
struct NoiseSettings {
    bool continuous = false;     // the masker runs under the whole session
    int lead_ms = 500;
    int lag_ms = 200;
    int ramp_ms = 20;
    bool adapt_speech = false;
    bool active_level = false;   // the word's level leaves its pauses out
    int trigger_channel = 0;
    int trigger_ms = 5;
    std::optional<taskfiles::Calibration> calibration;
};

NoiseSettings noise_settings(const taskfiles::LabSettings& lab, std::optional<taskfiles::Calibration> calibration);

// The stream's channels that the settings need: two ears, and the trigger's.
int channels_needed(const NoiseSettings& noise);

// Whether a presentation of `plan` is made by mixing rather than by
// playing the word's file as it is: a masker, a level, one ear, a trigger.
bool mixes(const task::SoundPlan& plan, const NoiseSettings& noise);

// The maskers of a session, each read once (float32) at the stream's rate
// with its level. Used by one presentation's thread at a time.
class MaskerStore {
public:
    struct Masker {
        media::Sound sound;
        double level_db = 0;
    };
    // Throws media::PlaybackError naming the file.
    const Masker& at_rate(const std::string& wavpath, const std::string& file, int rate);

private:
    std::map<std::pair<std::string, int>, Masker> maskers_;
};

// One presentation's sound as it goes to the stream.
struct PreparedSound {
    media::Sound sound;              // the buffer scheduled
    std::int64_t word_offset = 0;    // frames before the word's first
    std::int64_t word_frames = 0;
    int rate = 0;
    task::SoundMix mix;              // what it was made of
    // Continuous: the background's gain under this word (silence for a
    // quiet item), and, where no background runs yet, the masker routed to
    // its ears to start one with.
    std::optional<double> background_gain_db;
    std::optional<media::Sound> background_loop;
};

// The word of `plan` mixed as the settings say, at the rate of the stream
// that `output` plays it on; a gated masker starts at `seed`'s random point
// of its file. Throws media::PlaybackError for a mix that would clip, a
// calibration without the ear it needs, a silent word given a level.
PreparedSound prepare_sound(media::Sound word, const task::SoundPlan& plan, const NoiseSettings& noise,
                            const std::string& wavpath, MaskerStore& maskers, const media::SoundOutput& output,
                            std::uint64_t seed);

// The loop a continuous masker runs as: `plan`'s masker in the stream's
// sample format, routed to its ears at the mix's rate and channels.
media::Sound background_loop(const task::SoundPlan& plan, const NoiseSettings& noise, const std::string& wavpath,
                             const media::StreamFormat& stream);

// A word played as its file has it: its level recorded, nothing mixed.
task::SoundMix plain_mix(const media::Sound& word, const NoiseSettings& noise);

}  // namespace tovrin::present
