#pragma once

namespace tovrin::ui {

// Registers the fonts in the fonts/ folder beside the program, which the
// Windows bundle brings so that Chinese text draws on PCs (and under Wine)
// without a Chinese font: Qt falls back to them for the characters that the
// system's fonts lack. Reports on stderr a font that cannot be loaded.
// Needs the QApplication.
void add_bundled_fonts();

}  // namespace tovrin::ui
