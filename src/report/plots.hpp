#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::report {

// One histogram panel; the panels of a plot share their bins and x axis.
struct HistogramPanel {
    std::string label;  // e.g. "Correct"; the count is added
    std::vector<double> values;
};

struct Histogram {
    std::string x_label;  // with its unit, e.g. "Reaction time (ms)"
    std::string y_label;
    std::vector<HistogramPanel> panels;
    std::optional<double> marker;  // a dashed line, e.g. at the aim
    std::string marker_label;
};

inline constexpr int plot_width = 640;

// The histogram as an SVG document (UTF-8), written out element by element,
// in black and grey only so that it prints as it shows; the browser lays
// out its text in 12 px sans-serif. The labels may hold any text: they are
// escaped. Every panel must hold at least one value.
std::string histogram_svg(const Histogram& histogram);

// The height in pixels of histogram_svg's picture.
int histogram_height(const Histogram& histogram);

// Percent correct against SNR: a point for each SNR, the fitted function's
// curve where one was fitted, and its SRT marked where the data bound it.
struct PsychometricPoint {
    double snr_db = 0;
    double percent = 0;
    std::size_t responses = 0;
};
struct PsychometricPlot {
    std::vector<PsychometricPoint> points;  // at least one
    std::optional<double> curve_srt_db;     // the curve's, with curve_slope
    double curve_slope = 0;                 // %/dB of intelligibility
    std::optional<double> srt_db;           // marked
};
inline constexpr int psychometric_height = 300;
std::string psychometric_svg(const PsychometricPlot& plot);

// A track's SNR by trial: each trial a point (filled: right), reversals
// and saturated moves marked, the level trial N+1 would have had crossed,
// the estimate a dashed line where there is one.
struct TrackPoint {
    int trial = 0;
    double snr_db = 0;
    bool correct = false;
    bool reversal = false;
    bool saturated = false;
};
struct TrackPlot {
    std::vector<TrackPoint> points;  // at least one
    std::optional<double> next_db;
    std::optional<double> estimate_db;
};
inline constexpr int track_height = 300;
std::string track_svg(const TrackPlot& plot);

}  // namespace tovrin::report
