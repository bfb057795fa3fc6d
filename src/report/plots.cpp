#include "plots.hpp"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>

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
    if (!(raw > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= raw * (1 - 1e-9))
            return factor * power;
    return 10 * power;
}

QString label_of(double value, double step)
{
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return QString::number(value, 'f', decimals);
}

struct Bins {
    double start = 0;
    double step = 1;
    int count = 1;
    double end() const { return start + step * count; }
};

Bins bins_for(const Histogram& histogram)
{
    double low = INFINITY, high = -INFINITY;
    for (const auto& panel : histogram.panels)
        for (const double value : panel.values) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    if (histogram.marker) {
        low = std::min(low, *histogram.marker);
        high = std::max(high, *histogram.marker);
    }
    if (!std::isfinite(low)) {
        low = 0;
        high = 1;
    }
    if (high - low < 1e-6) {
        low -= 0.5;
        high += 0.5;
    }
    Bins bins;
    bins.step = nice_step((high - low) / 20);
    // An empty bin on either side keeps bars and the marker off the axes.
    bins.start = std::floor(low / bins.step) * bins.step - bins.step;
    bins.count = std::max(1, static_cast<int>(std::floor((high - bins.start) / bins.step + 1e-9)) + 2);
    return bins;
}

}  // namespace

int histogram_height(const Histogram& histogram)
{
    const int panels = static_cast<int>(histogram.panels.size());
    return top_margin + panels * panel_height + (panels - 1) * panel_gap + bottom_margin;
}

std::string histogram_svg(const Histogram& histogram)
{
    const Bins bins = bins_for(histogram);
    const int height = histogram_height(histogram);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(plot_width, height));
    svg.setViewBox(QRect(0, 0, plot_width, height));

    QPainter painter(&svg);
    QFont font("sans-serif");
    font.setPixelSize(12);
    painter.setFont(font);
    const QPen axis_pen(Qt::black, 1);
    const double plot_left = left_margin;
    const double plot_right = plot_width - right_margin;
    const double x_scale = (plot_right - plot_left) / (bins.end() - bins.start);
    const auto x_of = [&](double value) { return plot_left + (value - bins.start) * x_scale; };

    for (std::size_t p = 0; p < histogram.panels.size(); ++p) {
        const HistogramPanel& panel = histogram.panels[p];
        const double top = top_margin + static_cast<double>(p) * (panel_height + panel_gap);
        const double bottom = top + panel_height;
        std::vector<int> counts(static_cast<std::size_t>(bins.count), 0);
        for (const double value : panel.values) {
            const int index = std::clamp(
                static_cast<int>(std::floor((value - bins.start) / bins.step + 1e-9)), 0, bins.count - 1);
            ++counts[static_cast<std::size_t>(index)];
        }
        const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
        const double count_step = std::max(1.0, nice_step(most / 4.0));
        const double top_count = std::ceil(most / count_step) * count_step;
        const double y_scale = (panel_height - 18) / top_count;  // room for the panel's label
        const auto y_of = [&](double count) { return bottom - count * y_scale; };

        // Grid lines and count labels.
        painter.setPen(QPen(QColor(200, 200, 200), 1));
        for (double c = count_step; c <= top_count + 1e-9; c += count_step)
            painter.drawLine(QPointF(plot_left, y_of(c)), QPointF(plot_right, y_of(c)));
        painter.setPen(axis_pen);
        for (double c = 0; c <= top_count + 1e-9; c += count_step)
            painter.drawText(QRectF(0, y_of(c) - 8, plot_left - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(c, 'f', 0));

        painter.setBrush(QColor(90, 90, 90));
        for (int b = 0; b < bins.count; ++b) {
            const int count = counts[static_cast<std::size_t>(b)];
            if (count == 0)
                continue;
            const double left = x_of(bins.start + b * bins.step);
            painter.drawRect(QRectF(left, y_of(count), bins.step * x_scale, count * y_scale));
        }
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(plot_left, bottom), QPointF(plot_right, bottom));
        painter.drawLine(QPointF(plot_left, top), QPointF(plot_left, bottom));

        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRectF(plot_left + 6, top, plot_right - plot_left - 12, 16),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(panel.label) +
                             QStringLiteral(" (n = %1)").arg(panel.values.size()));
        painter.setFont(font);

        if (histogram.marker) {
            painter.setPen(QPen(Qt::black, 1.5, Qt::DashLine));
            const double x = x_of(*histogram.marker);
            painter.drawLine(QPointF(x, top + 18), QPointF(x, bottom));
            painter.setPen(axis_pen);
            // Below the panel's own label, which it would otherwise cross.
            painter.drawText(QRectF(x + 4, top + 16, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(histogram.marker_label));
        }
    }

    // The x axis below the last panel, ticks at round values.
    const double axis_y = top_margin + static_cast<double>(histogram.panels.size()) *
                                           (panel_height + panel_gap) - panel_gap;
    const double tick_step = std::max(bins.step, nice_step((bins.end() - bins.start) / 7));
    painter.setPen(axis_pen);
    for (double t = std::ceil(bins.start / tick_step - 1e-9) * tick_step; t <= bins.end() + 1e-9;
         t += tick_step) {
        const double x = x_of(t);
        painter.drawLine(QPointF(x, axis_y), QPointF(x, axis_y + 4));
        painter.drawText(QRectF(x - 40, axis_y + 5, 80, 14), Qt::AlignHCenter | Qt::AlignTop,
                         label_of(std::abs(t) < tick_step * 1e-6 ? 0 : t, tick_step));
    }
    painter.drawText(QRectF(plot_left, height - 20, plot_right - plot_left, 18), Qt::AlignCenter,
                     QString::fromStdString(histogram.x_label));
    painter.save();
    painter.translate(14, top_margin + (axis_y - top_margin) / 2);
    painter.rotate(-90);
    painter.drawText(QRectF(-120, -8, 240, 16), Qt::AlignCenter,
                     QString::fromStdString(histogram.y_label));
    painter.restore();
    painter.end();
    return buffer.data().toStdString();
}

}  // namespace tovrin::report
