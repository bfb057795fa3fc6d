#pragma once

#include <optional>
#include <string>

#include "taskfiles/calibration.hpp"
#include "taskfiles/itemlist.hpp"
#include "taskfiles/labsettings.hpp"

namespace tovrin::task {

// What one item's presentation is to play besides its word, from the
// settings file and the item's own cells (`masker`, `snr_db`, `ear`,
// `masker_ear`, `speech_level_db`, `masker_level_db`), a cell that is
// there and not empty taking the place of the setting.
struct SoundPlan {
    std::string masker;                      // a file of the sound folder; empty: quiet
    std::optional<double> snr_db;            // none: quiet
    std::optional<double> speech_level_db;   // none: the word's own level
    std::optional<double> masker_level_db;   // none: the masker's own level
    taskfiles::LabSettings::Ear ear = taskfiles::LabSettings::Ear::both;
    // The masker's ears, `same` and `opposite` resolved against the word's.
    taskfiles::LabSettings::Ear masker_ear = taskfiles::LabSettings::Ear::both;
};

// Throws TaskError naming the item, the column and the value for a cell
// that holds no valid value (an SNR that is no number, an ear of another
// name, `opposite` for a word on both ears).
// On an adaptive track, `track_snr_db` is the SNR, the item's own cell giving way.
SoundPlan sound_plan(const taskfiles::LabSettings& settings, const taskfiles::Item& item,
                     std::optional<double> track_snr_db = std::nullopt);

// How a calibration turns an item's dB SPL into dB re full scale: the
// full-scale level of the word's ear, and each ear's own gain on top where
// its earphone measured otherwise. Without a calibration, all 0.
struct CalibrationReference {
    double full_scale_db_spl = 0;
    double left_db = 0;
    double right_db = 0;
    bool calibrated = false;
    std::string missing;   // "left" or "right": the calibration lacks an ear that plays
};
// `masker_ear`: the masker's ears where one plays.
CalibrationReference calibration_reference(const std::optional<taskfiles::Calibration>& calibration,
                                           taskfiles::LabSettings::Ear word_ear,
                                           std::optional<taskfiles::LabSettings::Ear> masker_ear);

// "left", "right", "both".
std::string ear_name(taskfiles::LabSettings::Ear ear);

}  // namespace tovrin::task
