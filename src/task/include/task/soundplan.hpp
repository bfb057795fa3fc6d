#pragma once

#include <optional>
#include <string>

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
SoundPlan sound_plan(const taskfiles::LabSettings& settings, const taskfiles::Item& item);

// "left", "right", "both".
std::string ear_name(taskfiles::LabSettings::Ear ear);

}  // namespace tovrin::task
