#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The task folder's calibration: what a full-scale-RMS signal measures in
// dB SPL on each ear's transducer, as a sound level meter read it.
namespace tovrin::taskfiles {

inline constexpr std::string_view calibration_file = "tovrin-calibration.ini";

// One ear's measurement.
struct EarCalibration {
    std::string transducer;      // as the lab named it ("TDH-39 #2")
    std::string device;          // the sound device it was measured on
    std::string signal;          // "1 kHz tone" or the masker's file
    double level_db = 0;         // the signal's digital RMS, dB re full-scale RMS
    double reading_db_spl = 0;   // what the meter read
    std::string date;            // ISO 8601, local time with its offset
    std::string by;              // who measured

    // The dB SPL of a full-scale-RMS signal on this transducer.
    double full_scale_db_spl() const { return reading_db_spl - level_db; }
};

struct Calibration {
    std::optional<EarCalibration> left;
    std::optional<EarCalibration> right;

    // The data file's `calibration` cell: transducer and date, both ears
    // named where they differ.
    std::string summary() const;
};

// A calibration file that cannot be used: what() names the file, the line
// and why.
class CalibrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `dir`/tovrin-calibration.ini (UTF-8 path); nothing where it does not
// exist. Throws CalibrationError.
std::optional<Calibration> read_calibration(const std::string& dir = ".");

// Writes `ear` ("left", "right" or "both") of `measured` into
// `dir`/tovrin-calibration.ini, keeping the other ear's measurement where
// the file has one; replaced whole, never half-written. Throws
// CalibrationError.
void write_calibration(const std::string& dir, std::string_view ear, const EarCalibration& measured);

}  // namespace tovrin::taskfiles
