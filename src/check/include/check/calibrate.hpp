#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "media/sounddevices.hpp"

// tovrin --calibrate: while the lab reads a sound level meter on the
// earphone's coupler, the study's masker (or a 1 kHz tone) plays without
// end at a stated digital RMS; the reading typed in then says what a
// full-scale-RMS signal gives in dB SPL on that transducer, and goes into
// the task folder's tovrin-calibration.ini.
namespace tovrin::check {

struct CalibrateOptions {
    media::SoundDevice device;
    std::optional<std::string> ear;          // "left" or "right"; both if none
    double level_db = -20;                   // the signal's RMS, dB re full-scale RMS
    bool tone = false;                       // the tone even where the study has a masker
    std::optional<std::string> transducer;   // asked for if none
    std::optional<std::string> by;           // asked for if none
    std::string dir = ".";                   // the task folder (UTF-8)
};

// The lowest and highest meter reading taken, dB SPL.
inline constexpr double lowest_reading_db_spl = 20;
inline constexpr double highest_reading_db_spl = 150;

// A typed reading: a number (with '.' or ',' before its decimals) from
// lowest_reading_db_spl to highest_reading_db_spl; otherwise why not.
struct TypedReading {
    std::optional<double> db_spl;
    std::string problem;
};
TypedReading parse_reading(std::string_view typed);

// Plays, asks on `out` and reads the answers from `in` (one a line), writes
// the file; says what went wrong on `err`. Returns 0 once written, 1 where
// nothing was written.
int run_calibration(const CalibrateOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace tovrin::check
