#include "resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin::media {

namespace {

// Weights are fixed point with 14 fraction bits; the vertical pass keeps 6
// fraction bits of each value in 16 bits, so that the horizontal pass rounds
// only once and Catmull-Rom's overshoot survives until the final clamp.
constexpr int weight_bits = 14;
constexpr int between_bits = 6;
constexpr int vertical_shift = weight_bits - between_bits;
constexpr int horizontal_shift = weight_bits + between_bits;

double catmull_rom(double x)
{
    x = std::abs(x);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// For every target position along one axis: the first source index and
// `count` weights, the same count everywhere so that the inner loops run a
// fixed number of taps. Taps that fall outside the picture lend their weight
// to the edge pixel, which is clamping the edge.
struct Taps {
    int count = 0;
    std::vector<int> first;
    std::vector<std::int16_t> weights;  // count per target position
};

Taps taps_for(int source_length, int target_length)
{
    const double scale = static_cast<double>(source_length) / target_length;
    const double stretch = std::max(scale, 1.0);
    const double support = 2.0 * stretch;
    Taps taps;
    taps.count = std::min(static_cast<int>(std::ceil(2.0 * support)) + 1, source_length);
    taps.first.resize(static_cast<std::size_t>(target_length));
    taps.weights.assign(static_cast<std::size_t>(target_length) * static_cast<std::size_t>(taps.count), 0);
    std::vector<double> exact(static_cast<std::size_t>(taps.count));
    for (int t = 0; t < target_length; ++t) {
        const double centre = (t + 0.5) * scale - 0.5;
        const int low = static_cast<int>(std::floor(centre - support)) + 1;
        const int high = static_cast<int>(std::floor(centre + support));
        const int first = std::min(std::max(low, 0), source_length - taps.count);
        std::fill(exact.begin(), exact.end(), 0.0);
        double sum = 0.0;
        for (int s = low; s <= high; ++s) {
            const double weight = catmull_rom((s - centre) / stretch);
            exact[static_cast<std::size_t>(std::clamp(s, 0, source_length - 1) - first)] += weight;
            sum += weight;
        }
        // Rounded to fixed point, the weights must still add up to exactly
        // one, or flat areas drift by a level; the largest takes the rest.
        std::int16_t* fixed = &taps.weights[static_cast<std::size_t>(t) * static_cast<std::size_t>(taps.count)];
        int fixed_sum = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < exact.size(); ++k) {
            fixed[k] = static_cast<std::int16_t>(std::lround(exact[k] / sum * (1 << weight_bits)));
            fixed_sum += fixed[k];
            if (exact[k] > exact[largest])
                largest = k;
        }
        fixed[largest] = static_cast<std::int16_t>(fixed[largest] + (1 << weight_bits) - fixed_sum);
        taps.first[static_cast<std::size_t>(t)] = first;
    }
    return taps;
}

// One target row from the source rows under it, into 16-bit values with 6
// fraction bits: whole rows one weight at a time, which compilers turn into
// vector code.
void vertical_pass(const QImage& source, const Taps& taps, int y, std::int32_t* sums, std::int16_t* between,
                   std::size_t row_length)
{
    const std::int16_t* weights = &taps.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(taps.count)];
    std::fill(sums, sums + row_length, 1 << (vertical_shift - 1));
    for (int k = 0; k < taps.count; ++k) {
        const std::uint8_t* row = source.constScanLine(taps.first[static_cast<std::size_t>(y)] + k);
        const std::int32_t weight = weights[k];
        for (std::size_t i = 0; i < row_length; ++i)
            sums[i] += row[i] * weight;
    }
    for (std::size_t i = 0; i < row_length; ++i)
        between[i] = static_cast<std::int16_t>(sums[i] >> vertical_shift);
}

// That row to the target width, rounded and clamped to 8 bits.
template <std::size_t Channels>
void horizontal_pass(const std::int16_t* between, const Taps& taps, std::uint8_t* out)
{
    const auto count = static_cast<std::size_t>(taps.count);
    for (std::size_t x = 0; x < taps.first.size(); ++x, out += Channels) {
        const std::int16_t* weights = &taps.weights[x * count];
        const std::int16_t* pixel = between + static_cast<std::size_t>(taps.first[x]) * Channels;
        std::array<std::int32_t, Channels> sums;
        sums.fill(1 << (horizontal_shift - 1));
        for (std::size_t k = 0; k < count; ++k, pixel += Channels)
            for (std::size_t c = 0; c < Channels; ++c)
                sums[c] += pixel[c] * weights[k];
        for (std::size_t c = 0; c < Channels; ++c)
            out[c] = static_cast<std::uint8_t>(std::clamp(sums[c] >> horizontal_shift, 0, 255));
    }
}

// Catmull-Rom overshoot can leave a colour above its alpha, which is no
// premultiplied colour at all.
void clamp_to_alpha(QImage& premultiplied)
{
    for (int y = 0; y < premultiplied.height(); ++y) {
        std::uint8_t* pixel = premultiplied.scanLine(y);
        for (int x = 0; x < premultiplied.width(); ++x, pixel += 4)
            for (int c = 0; c < 3; ++c)
                pixel[c] = std::min(pixel[c], pixel[3]);
    }
}

// Row by row, so that the intermediate values of one row are all the memory
// it needs besides the two pictures.
template <std::size_t Channels>
QImage resample(const QImage& source, QSize size)
{
    QImage target(size, source.format());
    if (target.isNull())
        return {};
    const Taps rows = taps_for(source.height(), size.height());
    const Taps columns = taps_for(source.width(), size.width());
    const std::size_t row_length = static_cast<std::size_t>(source.width()) * Channels;
    std::vector<std::int32_t> sums(row_length);
    std::vector<std::int16_t> between(row_length);
    for (int y = 0; y < size.height(); ++y) {
        vertical_pass(source, rows, y, sums.data(), between.data(), row_length);
        horizontal_pass<Channels>(between.data(), columns, target.scanLine(y));
    }
    return target;
}

}  // namespace

QImage resample_cubic(const QImage& source, QSize size)
{
    switch (source.format()) {
    case QImage::Format_Grayscale8:
        return resample<1>(source, size);
    case QImage::Format_RGB888:
        return resample<3>(source, size);
    case QImage::Format_RGBA8888_Premultiplied: {
        QImage target = resample<4>(source, size);
        clamp_to_alpha(target);
        return target;
    }
    default:
        return {};
    }
}

QImage resample_nearest(const QImage& indexed, QSize size)
{
    QImage scaled(size, QImage::Format_Indexed8);
    if (scaled.isNull())
        return {};
    scaled.setColorTable(indexed.colorTable());
    const std::int64_t source_w = indexed.width(), source_h = indexed.height();
    for (int y = 0; y < size.height(); ++y) {
        const int source_y = static_cast<int>((2 * y + 1) * source_h / (2 * size.height()));
        uchar* line = scaled.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            line[x] = static_cast<uchar>(
                indexed.pixelIndex(static_cast<int>((2 * x + 1) * source_w / (2 * size.width())), source_y));
    }
    return scaled;
}

}  // namespace tovrin::media
