#include "jpeg.hpp"

#include "media/picture_error.hpp"
#include <QImageReader>

// jpeglib.h wants size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

// jerror.h reads jconfig.h's settings, which jpeglib.h brings.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tovrin::media {

namespace {

// libjpeg goes on after a warning, with grey where data is missing. These
// warnings say that pixels are missing or wrong; the others (padding before
// a marker, an unknown JFIF revision or Adobe transform, odd scan
// parameters of a sequential file, a bad ICC profile) leave every pixel as
// the file means it.
bool damages_picture(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

// libjpeg reports failures by calling back; these jump back to the stage
// that was running. The standard manager comes first, so that libjpeg's
// pointer to it is a pointer to the whole.
struct ErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf stage;
    bool damaged = false;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

ErrorManager& errors_of(j_common_ptr info)
{
    return *reinterpret_cast<ErrorManager*>(info->err);
}

[[noreturn]] void on_error(j_common_ptr info)
{
    ErrorManager& errors = errors_of(info);
    errors.code = info->err->msg_code;
    info->err->format_message(info, errors.message);
    std::longjmp(errors.stage, 1);
}

// Judges every warning, not only the first that libjpeg would print.
void on_message(j_common_ptr info, int level)
{
    if (level >= 0)
        return;  // trace messages
    ++info->err->num_warnings;
    if (!damages_picture(info->err->msg_code))
        return;
    errors_of(info).damaged = true;
    on_error(info);
}

void say_nothing(j_common_ptr) {}

// One decompression. Every libjpeg call runs inside one of the stages
// below, each of which catches the jump with setjmp; no object with a
// destructor lives in their frames, since longjmp would skip it.
struct Decompression {
    jpeg_decompress_struct info{};
    ErrorManager errors;

    Decompression()
    {
        info.err = jpeg_std_error(&errors.standard);
        errors.standard.error_exit = on_error;
        errors.standard.emit_message = on_message;
        errors.standard.output_message = say_nothing;
    }
    ~Decompression() { jpeg_destroy_decompress(&info); }
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
};

bool read_header(Decompression& job, const unsigned char* bytes, unsigned long size)
{
    if (setjmp(job.errors.stage) != 0)
        return false;
    jpeg_create_decompress(&job.info);
    jpeg_mem_src(&job.info, bytes, size);
    // EXIF lives in APP1; libjpeg skips markers it is not asked to keep.
    jpeg_save_markers(&job.info, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&job.info, TRUE) == JPEG_HEADER_OK;
}

int orientation_of(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1)
            if (const int orientation = exif_orientation_of(marker->data, marker->data_length); orientation != 1)
                return orientation;
    return 1;
}

bool is_cmyk(const jpeg_decompress_struct& info)
{
    return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// The smallest of the DCT scaling factors 1/8 .. 8/8 that leaves at least
// `at_least` pixels on both axes, or full size if none of them does.
bool choose_scale(Decompression& job, QSize at_least)
{
    if (setjmp(job.errors.stage) != 0)
        return false;
    job.info.out_color_space = job.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                               : is_cmyk(job.info)                        ? JCS_CMYK
                                                                          : JCS_RGB;
    job.info.scale_denom = 8;
    for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
        job.info.scale_num = eighths;
        jpeg_calc_output_dimensions(&job.info);
        if (static_cast<int>(job.info.output_width) >= at_least.width() &&
            static_cast<int>(job.info.output_height) >= at_least.height())
            break;
    }
    return true;
}

bool decode_rows(Decompression& job, std::uint8_t* bits, qsizetype bytes_per_line)
{
    if (setjmp(job.errors.stage) != 0)
        return false;
    jpeg_start_decompress(&job.info);
    while (job.info.output_scanline < job.info.output_height) {
        JSAMPROW row = bits + static_cast<qsizetype>(job.info.output_scanline) * bytes_per_line;
        jpeg_read_scanlines(&job.info, &row, 1);
    }
    // Reads on to the end marker, so that damage after the last row counts too.
    jpeg_finish_decompress(&job.info);
    return true;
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

[[noreturn]] void refuse_damage(const std::string& path, const ErrorManager& errors)
{
    throw picture_error(path, errors.code == JWRN_JPEG_EOF ? "is truncated" : "is damaged", errors.message);
}

}  // namespace

int exif_orientation_of(const unsigned char* app1, std::size_t size)
{
    // "Exif\0\0", then a TIFF header: byte order, 42, the first directory's
    // offset; each directory entry is tag, type, count and a 4-byte value.
    constexpr std::size_t tiff = 6;
    if (size < tiff + 8 || std::memcmp(app1, "Exif\0\0", tiff) != 0)
        return 1;
    const unsigned char* const data = app1 + tiff;
    const std::size_t length = size - tiff;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M'))
        return 1;
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        const std::uint32_t first = data[at], second = data[at + 1];
        return little ? first | second << 8 : first << 8 | second;
    };
    const auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    const std::uint32_t directory = u32(4);
    if (directory > length || length - directory < 2)
        return 1;
    const std::uint32_t entries = u16(directory);
    constexpr std::uint32_t orientation_tag = 0x0112, type_short = 3, entry_size = 12;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = std::size_t{directory} + 2 + std::size_t{i} * entry_size;
        if (at + entry_size > length)
            return 1;
        if (u16(at) != orientation_tag)
            continue;
        const std::uint32_t value = u16(at + 8);
        return u16(at + 2) == type_short && u32(at + 4) == 1 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

bool looks_like_jpeg(const QByteArray& data)
{
    return data.size() >= 3 && static_cast<std::uint8_t>(data[0]) == 0xFF &&
           static_cast<std::uint8_t>(data[1]) == 0xD8 && static_cast<std::uint8_t>(data[2]) == 0xFF;
}

std::optional<DecodedJpeg> decode_jpeg_shrunk(const std::string& path, const QByteArray& data,
                                              const LeastSize& at_least)
{
    Decompression job;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto size = static_cast<unsigned long>(data.size());
    if (!read_header(job, bytes, size)) {
        if (job.errors.damaged)
            refuse_damage(path, job.errors);
        return std::nullopt;
    }
    const QSize natural(static_cast<int>(job.info.image_width), static_cast<int>(job.info.image_height));
    // A progressive file is decoded from coefficients of the whole picture,
    // held at once however small the output: bound them as Qt's reader
    // bounds what it decodes (a 12000 x 12000 one took 436 MB).
    if (job.info.progressive_mode) {
        std::int64_t coefficients = 0;
        for (int c = 0; c < job.info.num_components; ++c)
            coefficients += std::int64_t{job.info.comp_info[c].width_in_blocks} *
                            job.info.comp_info[c].height_in_blocks * DCTSIZE2 *
                            static_cast<std::int64_t>(sizeof(JCOEF));
        const std::int64_t limit = std::int64_t{QImageReader::allocationLimit()} << 20;
        if (limit > 0 && coefficients > limit)
            throw too_large_error(path, natural);
    }
    const int orientation = orientation_of(job.info);
    if (!choose_scale(job, at_least(natural, orientation)))
        return std::nullopt;

    const QSize scaled(static_cast<int>(job.info.output_width), static_cast<int>(job.info.output_height));
    const bool grey = job.info.out_color_space == JCS_GRAYSCALE;
    const bool cmyk = job.info.out_color_space == JCS_CMYK;
    QImage picture(scaled, grey ? QImage::Format_Grayscale8 : cmyk ? QImage::Format_RGBX8888 : QImage::Format_RGB888);
    if (picture.isNull())
        throw too_large_error(path, natural);
    if (!decode_rows(job, picture.bits(), picture.bytesPerLine())) {
        if (job.errors.damaged)
            refuse_damage(path, job.errors);
        return std::nullopt;
    }
    if (!cmyk)
        return DecodedJpeg{std::move(picture), natural, orientation};
    QImage rgb = cmyk_to_rgb(picture);
    if (rgb.isNull())
        throw too_large_error(path, natural);
    return DecodedJpeg{std::move(rgb), natural, orientation};
}

}  // namespace tovrin::media
