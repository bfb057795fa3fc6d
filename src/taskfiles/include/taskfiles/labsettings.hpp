#pragma once

#include <array>
#include <optional>
#include <string>

#include "taskfiles/trackrule.hpp"

namespace tovrin::taskfiles {

// What a lab turns on beyond the task's own flow, from tovrin.ini in the task
// folder. Every default is the task as it runs without that file.
struct LabSettings {
    enum class Language { chinese, english, system };

    // Next clears the pictures at once; presses during the pause and the
    // sound, and on the placeholders after a response, are recorded apart and
    // never scored; a second Next while presenting is ignored.
    bool strict_presses = false;
    // Pictures keep their shape inside the button (EXIF orientation applied)
    // and the Next button covers none of them.
    bool keep_picture_shape = false;
    // Keys for the four choices and for Next, as Qt names keys ("1", "Space").
    bool keyboard = false;
    std::array<std::string, 4> choice_keys{"1", "2", "3", "4"};
    std::string next_key = "Space";
    Language language = Language::chinese;
    // A text or picture file of the task folder shown before the first item;
    // empty for none.
    std::string instructions;
    // Items whose `practice` column holds 1 come first, apart from the score.
    bool practice = false;
    bool practice_feedback = false;
    int feedback_ms = 1000;
    bool fullscreen = false;
    // WASAPI's raw mode on Windows: the system's enhancements (loudness
    // equalisation, the vendor's effects) leave the sounds alone.
    bool raw_audio = false;

    // Speech in noise. A masker file of the sound folder for every item
    // (an item's `masker` cell names its own); empty for none.
    std::string masker;
    enum class MaskerMode { gated, continuous };
    // Gated: the masker begins `masker_lead_ms` before the word and ends
    // `masker_lag_ms` after it, with raised-cosine ramps, from a random
    // point of its file. Continuous: it runs from the first Next to the end
    // of the session, looping, and the words are mixed in at their times.
    MaskerMode masker_mode = MaskerMode::gated;
    int masker_lead_ms = 500;
    int masker_lag_ms = 200;
    int masker_ramp_ms = 20;
    // The word's level against the masker's, in dB; none: quiet (an item's
    // `snr_db` cell sets its own, "quiet" or empty for none).
    std::optional<double> snr_db;
    // A word's level: the RMS of its whole file, or its active speech level
    // (ITU-T P.56, pauses left out). A masker's is always its whole RMS.
    enum class LevelReference { file_rms, active };
    LevelReference level_reference = LevelReference::file_rms;
    // Which of the two the SNR sets: the masker's level (the word stays at
    // its own) or the word's (the masker stays at its own).
    enum class Adapt { masker, speech };
    Adapt adapt = Adapt::masker;
    // Levels in dB SPL where the task folder holds a calibration, else in
    // dB re full-scale RMS; none: the file's own level.
    std::optional<double> speech_level_db;
    std::optional<double> masker_level_db;
    // The ears the word and the masker go to (an item's `ear` and
    // `masker_ear` cells set their own).
    enum class Ear { both, left, right };
    enum class MaskerEar { same, both, left, right, opposite };
    Ear ear = Ear::both;
    MaskerEar masker_ear = MaskerEar::same;
    // A channel beyond the ears (from 3, counted from 1) that carries a
    // full-scale pulse of `trigger_ms` at the word's first sample; 0: none.
    int trigger_channel = 0;
    int trigger_ms = 5;

    // An adaptive track sets each presentation's SNR from the answers
    // (`track = on`): its rule (a preset's, `hint` or `aast`, where
    // `track_preset` names one, the file's keys over it), one track per value
    // of the item-list column `track_by` (empty: one track), and the
    // estimator of its threshold ("reversals:6", "trials:5", "balanced:2",
    // "median-at-min-step").
    bool track = false;
    std::string track_preset;
    TrackRule track_rule;
    std::string track_by;
    std::string track_estimate = "reversals:6";

    // The settings in force as the data file records them ("key=value" pairs
    // joined by ";", in the order of settings_keys(), each value in one
    // spelling); empty without a settings file.
    std::string in_force;
};

}  // namespace tovrin::taskfiles
