#pragma once

#include <QImage>
#include <random>

namespace tovrin::bench {

// Shading folded back at white, as light falls off in a scene, rather than
// jumping from white to black between two pixels, which no camera records.
inline int fold(int level)
{
    level %= 510;
    return level < 256 ? level : 509 - level;
}

// Smooth shading with grain, so that JPEG and PNG have real work to do, as
// with a camera photo. `seed` varies the grain, `shift` the red shading, so
// that pictures of a set differ.
inline QImage photo_like(int width, int height, bool with_alpha, unsigned seed = 7, int shift = 0)
{
    QImage picture(width, height, with_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::minstd_rand grain(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(grain() % 24);
            const int alpha = with_alpha ? (x * 255 / width + y * 255 / height) / 2 : 255;
            line[x] = qRgba(fold(x * 255 / width + noise + shift), fold(y * 255 / height + noise),
                            fold((x + y) / 8 + noise), alpha);
        }
    }
    return picture;
}

}  // namespace tovrin::bench
