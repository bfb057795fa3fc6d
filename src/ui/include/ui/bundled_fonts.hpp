#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace tovrin::ui {

// The Windows bundle brings a Chinese font (fonts/ beside the program) for
// PCs, and Wine, that have none of their own. Windows' rasteriser draws its
// outlines black and white at 12 to 16 pixels, as its gasp table asks, and
// loses strokes there (使用說明 as 使用說∏): where it is needed, Qt's
// FreeType engine draws the text instead, and every widget falls back to it.

// Whether the system's Fonts folder holds one of Windows' Chinese UI fonts
// (Microsoft JhengHei, YaHei, MingLiU, SimSun).
bool has_chinese_font(const std::filesystem::path& fonts_folder);
// Whether the bundled fonts are the ones to draw Chinese here: they are
// beside the program and the system has no Chinese font.
bool bundled_fonts_draw_chinese();
// Before the QApplication: Qt's FreeType engine where the bundled fonts
// draw Chinese, unless the platform is chosen already.
void choose_font_engine();

// The families that Chinese text is to fall back to, in order: none where
// the system has a Chinese font of its own (Qt finds it by itself), else
// the bundled ones that `bundled` names, their fixed-pitch face left out.
QStringList chinese_fallbacks(bool system_has_chinese_font, const QStringList& bundled);

// Every widget's font takes `fallbacks` after its own families: the
// application's and those that the platform theme gives menus, the menu
// bar, message boxes and the other classes, which do not inherit the
// application's.
void use_fallback_families(const QStringList& fallbacks);

// `family` at `points`, falling back to the application's families, as its
// font does (a family named in code replaces them, fallbacks too).
QFont font_with_fallbacks(const QString& family, int points);

// Registers the fonts in the fonts/ folder beside the program and, where
// the system has no Chinese font, makes them every widget's fallback.
// Reports on stderr a font that cannot be loaded. Needs the QApplication.
void add_bundled_fonts();

}  // namespace tovrin::ui
