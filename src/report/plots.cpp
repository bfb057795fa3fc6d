/*
 * Draws the report's plots as complete SVG documents: histogram panels above one shared axis,
 * percent correct against SNR with its fitted curve, and the path of an adaptive track. Each
 * drawing function finds the range of its data, widens it to round tick values, defines x_of and
 * y_of to turn values into pixels, and then writes elements through SvgWriter. SVG's y grows
 * downwards, so the y_of functions subtract from the bottom edge. The order of the calls is the
 * order of painting, and colours and strokes are set on groups, so each open_group needs its
 * close_group before the next style. Nothing is kept between calls.
 */
#include "plots.hpp"

#include "markup.hpp"
#include "psychometric.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace tovrin::report {
namespace {

constexpr int panel_height = 150;
constexpr int panel_gap = 14;
constexpr int left_margin = 64;
constexpr int right_margin = 32;  // room for the last tick's label
constexpr int top_margin = 10;
constexpr int bottom_margin = 48;

// The smallest of 1, 2 and 5 times a power of ten that is at least `raw`.
double nice_step(double raw)
{
    // Written as a negation so that NaN takes this way out along with zero and negative values,
    // before the logarithm.
    if (!(raw > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // For 0.35 the power is 0.1, and 0.1 and 0.2 are too small, so the result is 0.5; 7 needs the
    // factor 10. The small tolerance keeps a value a rounding error above 0.2 from jumping to 0.5.
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= raw * (1 - 1e-9))
            return factor * power;
    return 10 * power;
}

// Always with a decimal point, whatever the C locale says: SVG knows no other.
std::string fixed(double value, int decimals)
{
    std::array<char, 400> text{};  // room for any finite double written out in full
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return "0";
    std::string result(text.data(), end);
    // Text made up only of minus, zeros and point is a zero, perhaps a negative one: -0.001 to two
    // decimals would read "-0.00" and becomes "0.00".
    if (result.find_first_not_of("-0.") == std::string::npos)
        return decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals), '0') : "0";
    return result;
}

// A coordinate: to a hundredth of a pixel, without trailing zeros.
std::string coordinate(double value)
{
    std::string text = fixed(value, 2);
    // Only digits after a point may be stripped, or 100 would turn into 1. So 12.50 becomes 12.5,
    // and 64.00 becomes "64." and then loses its point as well.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string label_of(double value, double step)
{
    // Just enough decimals to tell neighbouring ticks apart: none from a step of 1 upwards, one
    // for 0.5, two for 0.05. The 1e-9 keeps a step of 0.1, whose logarithm may be slightly off,
    // from getting a second decimal.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return fixed(value, decimals);
}

// Bins of equal width laid end to end from `start`; a value on an edge belongs to the bin that
// begins there.
struct Bins {
    double start = 0;
    double step = 1;
    int count = 1;
    double end() const { return start + step * count; }
};

Bins bins_for(const Histogram& histogram)
{
    // Starting from the infinities lets the first value set both ends, and a range still infinite
    // afterwards shows that there was nothing to plot.
    double low = INFINITY, high = -INFINITY;
    for (const auto& panel : histogram.panels)
        for (const double value : panel.values) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    // The marker widens the range too, so that its line falls inside the plot even when it lies
    // beyond the values.
    if (histogram.marker) {
        low = std::min(low, *histogram.marker);
        high = std::max(high, *histogram.marker);
    }
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    // Equal values would give a range of zero and no usable step: 350 alone is treated as 349.5 to
    // 350.5.
    if (high - low < 1e-6) {
        low -= 0.5;
        high += 0.5;
    }
    Bins bins;
    // About twenty bins over the data. For values from 0 to 1000 the step is 50, the first bin
    // starts at -50 and the count comes to 23, so the axis ends at 1100.
    bins.step = nice_step((high - low) / 20);
    // An empty bin on either side keeps bars and the marker off the axes.
    bins.start = std::floor(low / bins.step) * bins.step - bins.step;
    // One of the two added bins holds the highest value, the other is the empty one after it. In
    // the example 1000 falls in the bin from 1000 to 1050.
    bins.count = std::max(1, static_cast<int>(std::floor((high - bins.start) / bins.step + 1e-9)) + 2);
    return bins;
}

// Writes the elements, in the order they are drawn: later ones cover earlier.
class SvgWriter {
public:
    // Appends to the caller's string through a reference, so the string has to outlive the writer.
    // The caller goes on to add the closing tag to the same string.
    explicit SvgWriter(std::string& out) : out_(out) {}

    void line(double x1, double y1, double x2, double y2)
    {
        out_ += "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) +
                "\" y2=\"" + coordinate(y2) + "\"/>\n";
    }

    void rect(double x, double y, double width, double height)
    {
        out_ += "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" + coordinate(width) +
                "\" height=\"" + coordinate(height) + "\"/>\n";
    }

    // `anchor` is start, middle or end; (x, y) is where the text's middle
    // height meets that end, as the painter's vertical centring puts it.
    void text(double x, double y, std::string_view anchor, std::string_view content,
              std::string_view extra = {})
    {
        // `content` is escaped because it may hold any label, but `extra` is written as it stands
        // and must already be valid attributes.
        out_ += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"";
        out_ += anchor;
        out_ += "\" dominant-baseline=\"central\"";
        if (!extra.empty()) {
            out_ += ' ';
            out_ += extra;
        }
        out_ += '>' + escaped(content) + "</text>\n";
    }

    void circle(double x, double y, double radius)
    {
        out_ += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(y) + "\" r=\"" + coordinate(radius) +
                "\"/>\n";
    }

    // A line through the points, in order.
    void polyline(const std::vector<std::pair<double, double>>& points)
    {
        // An empty list writes an element without points, which SVG draws as nothing, so callers
        // need not test for it.
        out_ += "<polyline points=\"";
        for (std::size_t i = 0; i < points.size(); ++i)
            out_ += (i == 0 ? "" : " ") + coordinate(points[i].first) + "," + coordinate(points[i].second);
        out_ += "\"/>\n";
    }

    // Shapes inherit what is given here, which is why the drawing methods write no colours. The
    // text is not escaped and has to be well-formed attributes.
    void open_group(std::string_view attributes)
    {
        out_ += "<g ";
        out_ += attributes;
        out_ += ">\n";
    }
    void close_group() { out_ += "</g>\n"; }

private:
    std::string& out_;
};

constexpr std::string_view axis_style = "stroke=\"#000000\" stroke-width=\"1\" stroke-linecap=\"square\"";

// An SVG document's opening, a plot's width and `height` in pixels, with
// room reserved for `expected` bytes of it.
std::string svg_start(int height, std::size_t expected)
{
    // The reserved size only saves reallocations; a longer plot still fits. The viewBox has the
    // size in pixels, so one unit is one pixel, and the svg element stays open for the caller to
    // close.
    std::string out;
    out.reserve(expected);
    const std::string width_text = std::to_string(plot_width), height_text = std::to_string(height);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + width_text +
           "\" height=\"" + height_text + "\" viewBox=\"0 0 " + width_text + " " + height_text +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    return out;
}

}  // namespace

// Gaps lie only between panels: two panels need 10 + 300 + 14 + 48 = 372 pixels. histogram_svg
// takes its height from here, so the two cannot disagree.
int histogram_height(const Histogram& histogram)
{
    const int panels = static_cast<int>(histogram.panels.size());
    return top_margin + panels * panel_height + (panels - 1) * panel_gap + bottom_margin;
}

std::string histogram_svg(const Histogram& histogram)
{
    // One set of bins for all panels, so that bars above one another cover the same values.
    const Bins bins = bins_for(histogram);
    const int height = histogram_height(histogram);
    std::string out = svg_start(height, 4096);
    SvgWriter svg(out);

    const double plot_left = left_margin;
    const double plot_right = plot_width - right_margin;
    const double x_scale = (plot_right - plot_left) / (bins.end() - bins.start);
    // Captures by reference, so it is good only while the bins and the scale of this call exist.
    const auto x_of = [&](double value) { return plot_left + (value - bins.start) * x_scale; };

    for (std::size_t p = 0; p < histogram.panels.size(); ++p) {
        const HistogramPanel& panel = histogram.panels[p];
        const double top = top_margin + static_cast<double>(p) * (panel_height + panel_gap);
        const double bottom = top + panel_height;
        std::vector<int> counts(static_cast<std::size_t>(bins.count), 0);
        for (const double value : panel.values) {
            // The tolerance puts a value on an edge into the upper bin although division falls
            // short: 0.3 / 0.1 gives a little less than 3. The clamp then keeps the index inside
            // `counts`.
            const int index = std::clamp(
                static_cast<int>(std::floor((value - bins.start) / bins.step + 1e-9)), 0, bins.count - 1);
            ++counts[static_cast<std::size_t>(index)];
        }
        // At least 1, so that a panel without values gets a scale from 0 to 1 and no division by
        // zero.
        const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
        // Never below 1, as counts are whole. For a highest count of 7 the step is 2 and the axis
        // goes up to 8.
        const double count_step = std::max(1.0, nice_step(most / 4.0));
        const double top_count = std::ceil(most / count_step) * count_step;
        const double y_scale = (panel_height - 18) / top_count;  // room for the panel's label
        const auto y_of = [&](double count) { return bottom - count * y_scale; };

        // Grid lines and count labels.
        svg.open_group("stroke=\"#c8c8c8\" stroke-width=\"1\" stroke-linecap=\"square\"");
        // The grid comes before the bars so that they cover it, and it begins one step up because
        // the axis is drawn at zero.
        for (double c = count_step; c <= top_count + 1e-9; c += count_step)
            svg.line(plot_left, y_of(c), plot_right, y_of(c));
        svg.close_group();
        for (double c = 0; c <= top_count + 1e-9; c += count_step)
            svg.text(plot_left - 6, y_of(c), "end", fixed(c, 0));

        svg.open_group("fill=\"#5a5a5a\" stroke=\"#000000\" stroke-width=\"1\" stroke-linejoin=\"bevel\"");
        for (int b = 0; b < bins.count; ++b) {
            const int count = counts[static_cast<std::size_t>(b)];
            // A rectangle of no height would still show its outline as a stroke along the axis.
            if (count == 0)
                continue;
            const double left = x_of(bins.start + b * bins.step);
            svg.rect(left, y_of(count), bins.step * x_scale, count * y_scale);
        }
        svg.close_group();
        svg.open_group(axis_style);
        svg.line(plot_left, bottom, plot_right, bottom);
        svg.line(plot_left, top, plot_left, bottom);
        svg.close_group();

        svg.text(plot_left + 6, top + 8, "start",
                 panel.label + " (n = " + std::to_string(panel.values.size()) + ")", "font-weight=\"bold\"");

        // Repeated in every panel, since each has its own height but shares the x scale.
        if (histogram.marker) {
            const double x = x_of(*histogram.marker);
            svg.open_group("stroke=\"#000000\" stroke-width=\"1.5\" stroke-linecap=\"square\" "
                           "stroke-dasharray=\"6 3\"");
            svg.line(x, top + 18, x, bottom);
            svg.close_group();
            // Below the panel's own label, which it would otherwise cross.
            svg.text(x + 4, top + 24, "start", histogram.marker_label);
        }
    }

    // The x axis below the last panel, ticks at round values.
    const double axis_y = top_margin + static_cast<double>(histogram.panels.size()) *
                                           (panel_height + panel_gap) - panel_gap;
    // Ticks are never closer than the bins. An axis from -50 to 1100 gives 1150 / 7, about 164,
    // and so a step of 200.
    const double tick_step = std::max(bins.step, nice_step((bins.end() - bins.start) / 7));
    // The axis starts at a multiple of the bin step, which need not be one of the tick step, so
    // the first tick is rounded up: -50 with a step of 200 starts at 0.
    const double first_tick = std::ceil(bins.start / tick_step - 1e-9) * tick_step;
    svg.open_group(axis_style);
    for (double t = first_tick; t <= bins.end() + 1e-9; t += tick_step)
        svg.line(x_of(t), axis_y, x_of(t), axis_y + 4);
    svg.close_group();
    // Hanging from just below the tick, a line of text high.
    for (double t = first_tick; t <= bins.end() + 1e-9; t += tick_step)
        svg.text(x_of(t), axis_y + 12, "middle", label_of(std::abs(t) < tick_step * 1e-6 ? 0 : t, tick_step));
    svg.text((plot_left + plot_right) / 2, height - 11, "middle", histogram.x_label);
    // The text is placed at the origin and moved by the transform: turning it about its own centre
    // makes it read upwards, midway along the panels' height.
    svg.text(0, 0, "middle", histogram.y_label,
             "transform=\"translate(14 " + coordinate(top_margin + (axis_y - top_margin) / 2) +
                 ") rotate(-90)\"");
    out += "</svg>\n";
    return out;
}

// Draws percent correct from 0 to 100 against SNR. The curve and the SRT are optional and
// independent of each other, so either may appear without the other.
std::string psychometric_svg(const PsychometricPlot& plot)
{
    // The SNRs tested and the SRT, with room on either side.
    double low = INFINITY, high = -INFINITY;
    for (const PsychometricPoint& point : plot.points) {
        low = std::min(low, point.snr_db);
        high = std::max(high, point.snr_db);
    }
    // The SRT may lie outside the SNRs tested and is taken into the range, so its dashed lines
    // stay inside the plot.
    if (plot.srt_db) {
        low = std::min(low, *plot.srt_db);
        high = std::max(high, *plot.srt_db);
    }
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    // At least 2 dB on either side, so that a single SNR still gets an axis with some width.
    const double pad = std::max(2.0, (high - low) * 0.1);
    // For SNRs from -10 to 5 the pad is 2, and 19 / 7 gives a step of 5. The ends are then rounded
    // outwards to -15 and 10, so both carry a tick.
    const double tick_step = nice_step((high - low + 2 * pad) / 7);
    const double x_start = std::floor((low - pad) / tick_step) * tick_step;
    const double x_end = std::ceil((high + pad) / tick_step) * tick_step;

    const int height = psychometric_height;
    std::string out = svg_start(height, 8192);
    SvgWriter svg(out);
    const double plot_left = left_margin, plot_right = plot_width - right_margin;
    const double top = top_margin + 4, bottom = height - bottom_margin;
    const auto x_of = [&](double snr) { return plot_left + (snr - x_start) * (plot_right - plot_left) / (x_end - x_start); };
    const auto y_of = [&](double percent) { return bottom - percent * (bottom - top) / 100; };

    svg.open_group("stroke=\"#c8c8c8\" stroke-width=\"1\" stroke-linecap=\"square\"");
    for (int percent = 20; percent <= 100; percent += 20)
        svg.line(plot_left, y_of(percent), plot_right, y_of(percent));
    svg.close_group();
    for (int percent = 0; percent <= 100; percent += 20)
        svg.text(plot_left - 6, y_of(percent), "end", std::to_string(percent));
    // Where a guess among four pictures lies.
    svg.open_group("stroke=\"#777777\" stroke-width=\"1\" stroke-dasharray=\"2 3\"");
    // Uses guess_rate for the height, while the label beside it has 25 % written out and must
    // follow if the rate changes.
    svg.line(plot_left, y_of(100 * guess_rate), plot_right, y_of(100 * guess_rate));
    svg.close_group();
    svg.text(plot_right - 4, y_of(100 * guess_rate) - 8, "end", "chance (25 %)");

    if (plot.curve_srt_db) {
        std::vector<std::pair<double, double>> curve;
        // 200 straight pieces over the whole axis, not just the tested range; from -15 to 10 dB
        // that is a point every 0.125 dB.
        constexpr int steps = 200;
        for (int i = 0; i <= steps; ++i) {
            const double snr = x_start + (x_end - x_start) * i / steps;
            curve.emplace_back(x_of(snr), y_of(100 * percent_correct_at(snr, *plot.curve_srt_db, plot.curve_slope)));
        }
        svg.open_group("fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\" stroke-linejoin=\"round\"");
        svg.polyline(curve);
        svg.close_group();
    }
    if (plot.srt_db) {
        // The height at the SRT is halfway between guessing and certainty, 0.25 + 0.75 / 2 = 62.5
        // %. The dashed lines run from that point down to the SNR axis and across to the percent
        // axis.
        const double x = x_of(*plot.srt_db), y = y_of(100 * (guess_rate + (1 - guess_rate) / 2));
        svg.open_group("stroke=\"#000000\" stroke-width=\"1.5\" stroke-linecap=\"square\" stroke-dasharray=\"6 3\"");
        svg.line(x, y, x, bottom);
        svg.line(plot_left, y, x, y);
        svg.close_group();
        svg.text(x + 4, y + 12, "start", "SRT " + fixed(*plot.srt_db, 1) + " dB");
    }
    // The points are painted after the curve and the dashed lines so that these do not run across
    // them.
    svg.open_group("fill=\"#5a5a5a\" stroke=\"#000000\" stroke-width=\"1\"");
    for (const PsychometricPoint& point : plot.points)
        svg.circle(x_of(point.snr_db), y_of(point.percent), 4);
    svg.close_group();

    svg.open_group(axis_style);
    svg.line(plot_left, bottom, plot_right, bottom);
    svg.line(plot_left, top, plot_left, bottom);
    // Adding the step repeatedly can overshoot the end by a rounding error; the margin of a
    // millionth of a step keeps the last tick.
    for (double t = x_start; t <= x_end + tick_step * 1e-6; t += tick_step)
        svg.line(x_of(t), bottom, x_of(t), bottom + 4);
    svg.close_group();
    // The same sums can miss zero by a tiny amount, so a tick that close to it is labelled as 0.
    for (double t = x_start; t <= x_end + tick_step * 1e-6; t += tick_step)
        svg.text(x_of(t), bottom + 12, "middle", label_of(std::abs(t) < tick_step * 1e-6 ? 0 : t, tick_step));
    svg.text((plot_left + plot_right) / 2, height - 11, "middle", "SNR (dB)");
    svg.text(0, 0, "middle", "Correct (%)",
             "transform=\"translate(14 " + coordinate((top + bottom) / 2) + ") rotate(-90)\"");
    out += "</svg>\n";
    return out;
}

}  // namespace tovrin::report

namespace tovrin::report {

// Draws the level of each trial in turn, with marks for right and wrong answers, reversals and
// saturated trials. The points have to be in order of trial, since the path joins them as they
// come and the last one sets the length of the axis.
std::string track_svg(const TrackPlot& plot)
{
    double low = INFINITY, high = -INFINITY;
    // Used for the points, the next level and the estimate alike, so that whatever is drawn lies
    // within the y range.
    const auto widen = [&](double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    };
    for (const TrackPoint& point : plot.points)
        widen(point.snr_db);
    if (plot.next_db)
        widen(*plot.next_db);
    if (plot.estimate_db)
        widen(*plot.estimate_db);
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    // At least 1 dB above and below, so that a track that stayed at one level still has a scale.
    const double pad = std::max(1.0, (high - low) * 0.08);
    const double y_step = nice_step((high - low + 2 * pad) / 6);
    const double y_start = std::floor((low - pad) / y_step) * y_step;
    const double y_end = std::ceil((high + pad) / y_step) * y_step;
    // The level after the last trial takes a place of its own: 30 trials and a next level make 31,
    // and the axis ends at 32 to leave room on the right.
    const int last_trial = (plot.points.empty() ? 0 : plot.points.back().trial) + (plot.next_db ? 1 : 0);
    // The minimum of 2 gives an axis even to a track without points. Zero is where the y axis
    // stands, so trial 1 keeps clear of it.
    const double x_start = 0, x_end = std::max(2, last_trial + 1);
    // Whole trials only, hence the minimum of 1. An axis up to 32 gives 3.2 and so a tick every 5
    // trials.
    const double x_step = std::max(1.0, nice_step(x_end / 10));

    const int height = track_height;
    std::string out = svg_start(height, 8192);
    SvgWriter svg(out);
    const double plot_left = left_margin, plot_right = plot_width - right_margin;
    const double top = top_margin + 4, bottom = height - bottom_margin;
    const auto x_of = [&](double trial) { return plot_left + (trial - x_start) * (plot_right - plot_left) / (x_end - x_start); };
    const auto y_of = [&](double snr) { return bottom - (snr - y_start) * (bottom - top) / (y_end - y_start); };

    svg.open_group("stroke=\"#c8c8c8\" stroke-width=\"1\" stroke-linecap=\"square\"");
    // Begins one step up, because the x axis is drawn along the lowest value.
    for (double v = y_start + y_step; v <= y_end + y_step * 1e-6; v += y_step)
        svg.line(plot_left, y_of(v), plot_right, y_of(v));
    svg.close_group();
    for (double v = y_start; v <= y_end + y_step * 1e-6; v += y_step)
        svg.text(plot_left - 6, y_of(v), "end", label_of(std::abs(v) < y_step * 1e-6 ? 0 : v, y_step));

    // Drawn before the path and the marks, which therefore stay on top of the dashed line.
    if (plot.estimate_db) {
        const double y = y_of(*plot.estimate_db);
        svg.open_group("stroke=\"#000000\" stroke-width=\"1.5\" stroke-linecap=\"square\" stroke-dasharray=\"6 3\"");
        svg.line(plot_left, y, plot_right, y);
        svg.close_group();
        svg.text(plot_left + 4, y - 10, "start", "estimate " + fixed(*plot.estimate_db, 1) + " dB");
    }
    // The track's path, the level N+1 included.
    std::vector<std::pair<double, double>> path;
    for (const TrackPoint& point : plot.points)
        path.emplace_back(x_of(point.trial), y_of(point.snr_db));
    // The next level goes one trial after the last point; without a point there is no place to put
    // it.
    if (plot.next_db && !plot.points.empty())
        path.emplace_back(x_of(plot.points.back().trial + 1), y_of(*plot.next_db));
    svg.open_group("fill=\"none\" stroke=\"#777777\" stroke-width=\"1\" stroke-linejoin=\"round\"");
    svg.polyline(path);
    svg.close_group();
    // An unfilled square of 14 pixels, wide enough to frame the circle of radius 4 drawn later and
    // leave it readable.
    svg.open_group("fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\"");
    for (const TrackPoint& point : plot.points)
        if (point.reversal)
            svg.rect(x_of(point.trial) - 7, y_of(point.snr_db) - 7, 14, 14);
    svg.close_group();
    svg.open_group("fill=\"#000000\" stroke=\"#000000\" stroke-width=\"1\"");
    for (const TrackPoint& point : plot.points)
        if (point.saturated) {
            // A small triangle pointing down at the trial, its tip 8 pixels above the point's
            // centre. The first corner is repeated at the end because a polyline does not close
            // its outline by itself.
            const double x = x_of(point.trial), y = y_of(point.snr_db) - 12;
            svg.polyline({{x - 5, y - 4}, {x + 5, y - 4}, {x, y + 4}, {x - 5, y - 4}});
        }
    svg.close_group();
    // Correct and wrong answers take two passes because the fill belongs to the group: grey for
    // correct here, white for wrong after it. The white is a real fill and hides the path behind
    // the circle.
    svg.open_group("fill=\"#5a5a5a\" stroke=\"#000000\" stroke-width=\"1\"");
    for (const TrackPoint& point : plot.points)
        if (point.correct)
            svg.circle(x_of(point.trial), y_of(point.snr_db), 4);
    svg.close_group();
    svg.open_group("fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\"1\"");
    for (const TrackPoint& point : plot.points)
        if (!point.correct)
            svg.circle(x_of(point.trial), y_of(point.snr_db), 4);
    svg.close_group();
    // A cross instead of a circle, since this level has no answer to show as right or wrong.
    if (plot.next_db && !plot.points.empty()) {
        const double x = x_of(plot.points.back().trial + 1), y = y_of(*plot.next_db);
        svg.open_group("stroke=\"#000000\" stroke-width=\"1.5\"");
        svg.line(x - 4, y - 4, x + 4, y + 4);
        svg.line(x - 4, y + 4, x + 4, y - 4);
        svg.close_group();
    }

    svg.open_group(axis_style);
    svg.line(plot_left, bottom, plot_right, bottom);
    svg.line(plot_left, top, plot_left, bottom);
    // Ticks start at the first step and leave zero without a label, as there the y axis stands.
    for (double t = x_step; t <= x_end + 1e-6; t += x_step)
        svg.line(x_of(t), bottom, x_of(t), bottom + 4);
    svg.close_group();
    for (double t = x_step; t <= x_end + 1e-6; t += x_step)
        svg.text(x_of(t), bottom + 12, "middle", fixed(t, 0));
    svg.text((plot_left + plot_right) / 2, height - 11, "middle", "Trial");
    svg.text(0, 0, "middle", "SNR (dB)",
             "transform=\"translate(14 " + coordinate((top + bottom) / 2) + ") rotate(-90)\"");
    out += "</svg>\n";
    return out;
}

}  // namespace tovrin::report
