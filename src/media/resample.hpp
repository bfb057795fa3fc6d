#pragma once

#include <QImage>
#include <QSize>

namespace tovrin::media {

// Catmull-Rom (the a = -0.5 cubic) on both axes, widened by the scale factor
// when shrinking so that detail averages out instead of aliasing; edges are
// clamped. Takes Format_Grayscale8, Format_RGB888 or
// Format_RGBA8888_Premultiplied (colours weighted by alpha) and returns the
// same format. Returns a null image if the result cannot be allocated.
QImage resample_cubic(const QImage& source, QSize size);

// Every target pixel takes the index of the source pixel under its centre, so
// that palette and 1-bit pictures keep exactly their own colours. Takes any
// indexed format and returns Format_Indexed8.
QImage resample_nearest(const QImage& indexed, QSize size);

}  // namespace tovrin::media
