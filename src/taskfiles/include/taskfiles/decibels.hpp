#pragma once

#include <optional>
#include <string_view>

namespace tovrin::taskfiles {

// The bounds of the levels and SNRs that the settings and an item's cells take.
inline constexpr double level_limit_db = 150;
inline constexpr double snr_limit_db = 60;

// A number of dB as the settings and the item list take it: a decimal point
// (never a comma, whatever the locale), an optional sign; nothing for any
// other text (a unit, "inf", an exponent).
std::optional<double> decibel_number(std::string_view written);

}  // namespace tovrin::taskfiles
