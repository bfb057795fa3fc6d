#include "jpeg.hpp"

#include "picture_error.hpp"

#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tovrin::media {

namespace {

struct DecompressorDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, DecompressorDeleter>;

struct Header {
    int width = 0;
    int height = 0;
    int colorspace = 0;
};

tjscalingfactor shrink_factor(const Header& header, QSize at_least)
{
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor chosen{1, 1};
    std::int64_t chosen_pixels = std::int64_t{header.width} * header.height;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const int width = TJSCALED(header.width, factors[i]);
        const int height = TJSCALED(header.height, factors[i]);
        const std::int64_t pixels = std::int64_t{width} * height;
        if (width >= at_least.width() && height >= at_least.height() && pixels < chosen_pixels) {
            chosen = factors[i];
            chosen_pixels = pixels;
        }
    }
    return chosen;
}

bool is_cmyk(const Header& header)
{
    return header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK;
}

// As Qt's JPEG reader does: Adobe's inverted CMYK, each colour times black.
QImage cmyk_to_rgb(const QImage& cmyk)
{
    QImage rgb(cmyk.size(), QImage::Format_RGB888);
    if (rgb.isNull())
        return {};
    for (int y = 0; y < cmyk.height(); ++y) {
        const std::uint8_t* in = cmyk.constScanLine(y);
        std::uint8_t* out = rgb.scanLine(y);
        for (int x = 0; x < cmyk.width(); ++x, in += 4, out += 3) {
            const int k = in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(k * in[c] / 255);
        }
    }
    return rgb;
}

// libjpeg only warns about data that ends early or is damaged, and goes on
// with grey; its one benign complaint of that kind is padding before the end
// marker, after every pixel has been decoded.
bool is_damage(std::string_view warning)
{
    if (warning.find("extraneous bytes before marker 0xd9") != std::string_view::npos)
        return false;
    return warning.starts_with("Corrupt JPEG data") || warning.starts_with("Premature end of JPEG file") ||
           warning.starts_with("Inconsistent progression sequence");
}

}  // namespace

bool looks_like_jpeg(const QByteArray& data)
{
    return data.size() >= 3 && static_cast<std::uint8_t>(data[0]) == 0xFF &&
           static_cast<std::uint8_t>(data[1]) == 0xD8 && static_cast<std::uint8_t>(data[2]) == 0xFF;
}

std::optional<QImage> decode_jpeg_shrunk(const std::string& path, const QByteArray& data, QSize at_least)
{
    const Decompressor decompressor(tjInitDecompress());
    if (!decompressor)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    Header header;
    int subsampling = 0;
    if (tjDecompressHeader3(decompressor.get(), bytes, size, &header.width, &header.height, &subsampling,
                            &header.colorspace) != 0)
        return std::nullopt;

    const tjscalingfactor factor = shrink_factor(header, at_least);
    const QSize scaled(TJSCALED(header.width, factor), TJSCALED(header.height, factor));
    const bool grey = header.colorspace == TJCS_GRAY;
    QImage picture(scaled, grey ? QImage::Format_Grayscale8
                                : is_cmyk(header) ? QImage::Format_RGBX8888 : QImage::Format_RGB888);
    if (picture.isNull())
        throw too_large_error(path, {header.width, header.height});
    const int pixel_format = grey ? TJPF_GRAY : is_cmyk(header) ? TJPF_CMYK : TJPF_RGB;
    if (tjDecompress2(decompressor.get(), bytes, size, picture.bits(), scaled.width(),
                      static_cast<int>(picture.bytesPerLine()), scaled.height(), pixel_format, 0) != 0) {
        if (tjGetErrorCode(decompressor.get()) != TJERR_WARNING)
            return std::nullopt;
        const std::string warning = tjGetErrorStr2(decompressor.get());
        if (is_damage(warning))
            throw picture_error(path, "is truncated", warning);
    }
    if (!is_cmyk(header))
        return picture;
    QImage rgb = cmyk_to_rgb(picture);
    if (rgb.isNull())
        throw too_large_error(path, {header.width, header.height});
    return rgb;
}

}  // namespace tovrin::media
