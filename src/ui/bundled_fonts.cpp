#include "ui/bundled_fonts.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/utf8_path.hpp"

namespace tovrin::ui {

namespace {

const QStringList font_files = {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")};

// The files of Windows' own Chinese UI fonts (Microsoft JhengHei, YaHei,
// MingLiU, SimSun) in its Fonts folder; the first two are .ttf before
// Windows 8. Any one of them draws the program's texts whole.
constexpr const char* windows_chinese_font_files[] = {"msjh.ttc", "msjh.ttf", "msyh.ttc",
                                                     "msyh.ttf", "mingliu.ttc", "simsun.ttc"};

// The bundle's fixed-pitch face would space Latin text out.
const QString fixed_pitch_face = QStringLiteral("WenQuanYi Zen Hei Mono");

// The classes that the platform theme gives a font of their own
// (QApplication's widget font hash); the rest inherit the application's.
constexpr const char* themed_classes[] = {
    "QMenu", "QMenuBar", "QMenuItem", "QMessageBox", "QLabel", "QTipLabel", "QStatusBar",
    "QMdiSubWindowTitleBar", "QDockWidgetTitle", "QPushButton", "QCheckBox", "QRadioButton",
    "QToolButton", "QAbstractItemView", "QListView", "QHeaderView", "QListBox", "QComboMenuItem",
    "QComboLineEdit", "QSmallFont", "QMiniFont", "QGroupBox", "QTabButton", "QLineEdit", "QTextEdit"};

QFont falling_back(QFont font, const QStringList& fallbacks)
{
    QStringList families = font.families();
    if (families.isEmpty())
        families.append(font.family());
    for (const QString& family : fallbacks)
        if (!families.contains(family, Qt::CaseInsensitive))
            families.append(family);
    font.setFamilies(families);
    return font;
}

std::filesystem::path windows_fonts_folder()
{
    QString windows = qEnvironmentVariable("WINDIR");
    if (windows.isEmpty())
        windows = qEnvironmentVariable("SystemRoot");
    return windows.isEmpty() ? std::filesystem::path()
                             : utf8_path((windows + QStringLiteral("/Fonts")).toStdString());
}

// The fonts folder beside the program; QCoreApplication need not exist yet.
std::filesystem::path bundled_fonts_folder()
{
#ifdef _WIN32
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    if (length == 0 || length >= sizeof program / sizeof program[0])
        return {};
    return std::filesystem::path(program).parent_path() / "fonts";
#else
    return utf8_path((QCoreApplication::applicationDirPath() + QStringLiteral("/fonts")).toStdString());
#endif
}

bool holds_fonts(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto extension = entry.path().extension().string();
        if (extension == ".ttf" || extension == ".ttc" || extension == ".otf")
            return true;
    }
    return false;
}

}  // namespace

bool has_chinese_font(const std::filesystem::path& fonts_folder)
{
    // No folder named (no WINDIR): nothing to find, not the working folder's.
    if (fonts_folder.empty())
        return false;
    std::error_code error;
    for (const char* file : windows_chinese_font_files)
        if (std::filesystem::exists(fonts_folder / file, error))
            return true;
    return false;
}

QStringList chinese_fallbacks(bool system_has_chinese_font, const QStringList& bundled)
{
    if (system_has_chinese_font)
        return {};
    QStringList fallbacks;
    for (const QString& family : bundled)
        if (!fallbacks.contains(family, Qt::CaseInsensitive) &&
            family.compare(fixed_pitch_face, Qt::CaseInsensitive) != 0)
            fallbacks.append(family);
    return fallbacks;
}

bool bundled_fonts_draw_chinese()
{
    return holds_fonts(bundled_fonts_folder()) && !has_chinese_font(windows_fonts_folder());
}

void choose_font_engine()
{
    // An explicit choice of platform (the variable, or -platform, which
    // overrides it) stays the lab's.
    if (bundled_fonts_draw_chinese() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

void use_fallback_families(const QStringList& fallbacks)
{
    if (fallbacks.isEmpty())
        return;
    // Setting the application's font forgets the class fonts: they are read
    // before it and set again after it.
    std::vector<std::pair<const char*, QFont>> classes;
    for (const char* name : themed_classes)
        classes.emplace_back(name, falling_back(QApplication::font(name), fallbacks));
    QApplication::setFont(falling_back(QApplication::font(), fallbacks));
    for (const auto& [name, font] : classes)
        QApplication::setFont(font, name);
}

QFont font_with_fallbacks(const QString& family, int points)
{
    // The application's own family next: where `family` is not on the
    // system, Qt took that one before, and Latin text keeps it.
    QFont font(family, points);
    const QStringList application = QApplication::font().families();
    if (application.size() > 1)
        font.setFamilies(QStringList{family} + application);
    return font;
}

void add_bundled_fonts()
{
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    QStringList bundled;
    for (const auto& file : fonts.entryList(font_files, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        if (id < 0)
            std::cerr << "tovrin: " << QDir::toNativeSeparators(fonts.filePath(file)).toStdString()
                      << ": cannot load this font; Chinese text may not draw\n";
        else
            bundled += QFontDatabase::applicationFontFamilies(id);
    }
    use_fallback_families(chinese_fallbacks(has_chinese_font(windows_fonts_folder()), bundled));
}

}  // namespace tovrin::ui
