#pragma once

// Picture files for the picture tests that Qt's writer cannot make: JPEGs in
// every layout a camera or an editor writes (libjpeg), JPEGs and PNGs larger
// than memory would hold decoded, and EXIF orientation; and a portrait photo
// to put in them.
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovrin::testing {

enum class JpegLayout { baseline, progressive, restart_markers, grey, cmyk, ycck };

// `picture` as a JPEG of quality 90 in the given layout. For CMYK and YCCK
// the colours are stored as Adobe's inverted CMYK, with black 255 - max(r,g,b)
// inverted as well, so that Qt's reading gives the picture back roughly.
inline std::string jpeg_file(const QImage& picture, JpegLayout layout)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr failed) {
        (*failed->err->output_message)(failed);
        std::abort();
    };
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    const bool cmyk = layout == JpegLayout::cmyk || layout == JpegLayout::ycck;
    info.image_width = static_cast<JDIMENSION>(picture.width());
    info.image_height = static_cast<JDIMENSION>(picture.height());
    info.input_components = layout == JpegLayout::grey ? 1 : cmyk ? 4 : 3;
    info.in_color_space = layout == JpegLayout::grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (layout == JpegLayout::progressive)
        jpeg_simple_progression(&info);
    if (layout == JpegLayout::restart_markers)
        info.restart_interval = 7;
    if (layout == JpegLayout::ycck)
        jpeg_set_colorspace(&info, JCS_YCCK);
    jpeg_start_compress(&info, TRUE);

    const QImage::Format format = layout == JpegLayout::grey ? QImage::Format_Grayscale8
                                  : cmyk                     ? QImage::Format_RGBX8888
                                                             : QImage::Format_RGB888;
    QImage rows = picture.convertToFormat(format);
    if (cmyk)
        for (int y = 0; y < rows.height(); ++y) {
            std::uint8_t* pixel = rows.scanLine(y);
            for (int x = 0; x < rows.width(); ++x, pixel += 4) {
                // Qt's reading: colour = stored colour * stored black / 255.
                const int k = std::max({pixel[0], pixel[1], pixel[2], std::uint8_t{1}});
                for (int c = 0; c < 3; ++c)
                    pixel[c] = static_cast<std::uint8_t>(std::min(255, pixel[c] * 255 / k));
                pixel[3] = static_cast<std::uint8_t>(k);
            }
        }
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = rows.scanLine(static_cast<int>(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return file;
}

inline void append_u16(std::string& out, unsigned value)
{
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

// A baseline YCbCr JPEG of any size whose every 8 x 8 block is flat mid-grey:
// with one-symbol Huffman tables each block costs two zero bits, so even
// 20000 x 20000 pixels take a few megabytes, written in no time.
inline std::string flat_grey_jpeg(unsigned width, unsigned height)
{
    std::string out = "\xFF\xD8";
    out += "\xFF\xDB";
    append_u16(out, 67);
    out += '\0';
    out += std::string(64, '\1');
    out += "\xFF\xC0";
    append_u16(out, 17);
    out += '\x08';
    append_u16(out, height);
    append_u16(out, width);
    out += '\x03';
    for (char id : {'\1', '\2', '\3'})
        out += std::string{id, '\x11', '\0'};
    for (char table : {'\x00', '\x10'}) {  // DC 0: difference 0; AC 0: end of block
        out += "\xFF\xC4";
        append_u16(out, 20);
        out += table;
        out += '\1';
        out += std::string(15, '\0');
        out += '\0';
    }
    out += "\xFF\xDA";
    append_u16(out, 12);
    out += '\x03';
    for (char id : {'\1', '\2', '\3'})
        out += std::string{id, '\0'};
    out += std::string{'\0', '\x3F', '\0'};
    const std::uint64_t bits = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8) * 3 * 2;
    out += std::string(static_cast<std::size_t>(bits / 8), '\0');
    if (bits % 8 != 0)
        out += static_cast<char>((1u << (8 - bits % 8)) - 1);  // padded with one bits
    out += "\xFF\xD9";
    return out;
}

inline std::uint32_t crc32_of(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void append_u32(std::string& out, std::uint32_t value)
{
    append_u16(out, value >> 16);
    append_u16(out, value & 0xFFFF);
}

// A PNG whose header announces `width` x `height` RGBA pixels and whose data
// stops where its pixels begin: enough for a reader to learn the size.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height)
{
    std::string header = "IHDR";
    append_u32(header, width);
    append_u32(header, height);
    header += std::string{'\x08', '\x06', '\0', '\0', '\0'};
    std::string out = "\x89PNG\r\n\x1A\n";
    append_u32(out, 13);
    out += header;
    append_u32(out, crc32_of(header));
    append_u32(out, 1024);
    out += "IDAT";
    return out;
}

// `jpeg` with an EXIF block right after its start marker that gives the
// orientation (1 to 8).
inline std::string with_exif_orientation(const std::string& jpeg, unsigned orientation)
{
    std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8);
    append_u16(tiff, 1);       // one entry
    append_u16(tiff, 0x0112);  // Orientation
    append_u16(tiff, 3);       // SHORT
    append_u32(tiff, 1);
    append_u16(tiff, orientation);
    append_u16(tiff, 0);
    append_u32(tiff, 0);  // no next directory
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    std::string app1 = "\xFF\xE1";
    append_u16(app1, static_cast<unsigned>(exif.size() + 2));
    return jpeg.substr(0, 2) + app1 + exif + jpeg.substr(2);
}

// 600 x 900, upright: sky, sun, hills and a tree, in the smooth shading of a
// photo.
inline QImage portrait_photo()
{
    QImage photo(600, 900, QImage::Format_RGB32);
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(215, 230, 245));
    painter.fillRect(photo.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 215, 90));
    painter.drawEllipse(QPointF(450, 160), 60, 60);
    QPainterPath hills(QPointF(0, 640));
    hills.cubicTo(150, 560, 380, 700, 600, 600);
    hills.lineTo(600, 900);
    hills.lineTo(0, 900);
    hills.closeSubpath();
    QLinearGradient grass(0, 560, 0, 900);
    grass.setColorAt(0, QColor(100, 165, 70));
    grass.setColorAt(1, QColor(45, 100, 40));
    painter.setBrush(grass);
    painter.drawPath(hills);
    painter.setBrush(QColor(110, 75, 45));
    painter.drawRect(QRectF(270, 420, 50, 240));
    painter.setBrush(QColor(40, 120, 50));
    painter.drawEllipse(QPointF(295, 380), 130, 150);
    painter.setBrush(QColor(60, 145, 60));
    painter.drawEllipse(QPointF(260, 330), 70, 80);
    return photo;
}

}  // namespace tovrin::testing
