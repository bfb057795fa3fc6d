/*
 * Registers each .ttf, .ttc and .otf file of the fonts folder with Qt, going on past those that
 * fail.
 */
#include "ui/bundled_fonts.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <iostream>

namespace tovrin::ui {

void add_bundled_fonts()
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    // A missing folder gives an empty list, and the loop then does nothing.
    const auto files = fonts.entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")}, QDir::Files);
    for (const auto& file : files) {
        // Qt returns -1 on failure and an id from 0 up otherwise.
        if (QFontDatabase::addApplicationFont(fonts.filePath(file)) < 0)
            std::cerr << "tovrin: " << QDir::toNativeSeparators(fonts.filePath(file)).toStdString()
                      << ": cannot load this font; Chinese text may not draw\n";
    }
}

}  // namespace tovrin::ui
