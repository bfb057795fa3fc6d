// Which font draws the Chinese where the system has none of its own, and
// that every widget, menus and message boxes included, falls back to it.
// (What the screen then shows under Wine: tests/e2e/windows_chinese_text.sh.)
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <gtest/gtest.h>

#include "../support/scratch_dir.hpp"
#include "ui/bundled_fonts.hpp"

namespace tovrin::testing {
namespace {

const QStringList wqy = {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Zen Hei Mono"),
                         QStringLiteral("WenQuanYi Zen Hei Sharp")};

TEST(BundledFonts, WindowsChineseFontIsFoundByItsFile)
{
    const ScratchDir dir;
    EXPECT_FALSE(ui::has_chinese_font(dir.path() / "no such folder"));
    ScratchDir::write("msjh.ttc", "");  // in the working folder, which is not the Fonts folder
    EXPECT_FALSE(ui::has_chinese_font({}));
    ScratchDir::write("Fonts/arial.ttf", "");
    ScratchDir::write("Fonts/msgothic.ttc", "");  // Japanese: not for these texts
    EXPECT_FALSE(ui::has_chinese_font(dir.path() / "Fonts"));
    for (const char* file : {"msjh.ttc", "msjh.ttf", "msyh.ttc", "mingliu.ttc", "simsun.ttc"}) {
        const ScratchDir one;
        ScratchDir::write(std::string("Fonts/") + file, "");
        EXPECT_TRUE(ui::has_chinese_font(one.path() / "Fonts")) << file;
    }
}

TEST(BundledFonts, FallbacksAreTheBundledFacesWhereTheSystemHasNone)
{
    // The fixed-pitch face would space Latin text out.
    EXPECT_EQ(ui::chinese_fallbacks(false, wqy),
              (QStringList{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Zen Hei Sharp")}));
    EXPECT_TRUE(ui::chinese_fallbacks(true, wqy).isEmpty());
    EXPECT_TRUE(ui::chinese_fallbacks(false, {}).isEmpty());
}

// Its own process on Windows too (tests/ui/CMakeLists.txt): it changes the
// application's fonts.
TEST(FontFallbacks, EveryWidgetFallsBackToThem)
{
    const QStringList fallbacks{QStringLiteral("Bundled Hei")};
    // The platform theme's font for menus and boxes, which the application's does not reach.
    QApplication::setFont(QFont(QStringLiteral("Menu Face"), 9), "QMenu");
    ui::use_fallback_families(fallbacks);

    EXPECT_EQ(QApplication::font("QMenu").families(),
              (QStringList{QStringLiteral("Menu Face"), QStringLiteral("Bundled Hei")}));
    EXPECT_EQ(QApplication::font("QMenu").pointSize(), 9);
    for (const char* name : {"QMenuBar", "QMessageBox", "QLabel", "QPushButton", "QLineEdit"})
        EXPECT_EQ(QApplication::font(name).families().last(), QStringLiteral("Bundled Hei")) << name;
    QMenu menu;
    QMessageBox box;
    EXPECT_EQ(menu.font().families().last(), QStringLiteral("Bundled Hei"));
    EXPECT_EQ(box.font().families().last(), QStringLiteral("Bundled Hei"));

    // A family named in code (the instruction line's "Ariel") falls back to
    // the application's own family first, then to the bundled.
    const QStringList application = QApplication::font().families();
    ASSERT_EQ(application.last(), QStringLiteral("Bundled Hei"));
    const QFont named = ui::font_with_fallbacks(QStringLiteral("Ariel"), 12);
    EXPECT_EQ(named.families(), QStringList{QStringLiteral("Ariel")} + application);
    EXPECT_EQ(named.pointSize(), 12);

    // Once is enough: a second call adds nothing.
    ui::use_fallback_families(fallbacks);
    EXPECT_EQ(QApplication::font("QMenu").families().size(), 2);
}

TEST(FontFallbacks, NoneLeavesTheFontsAsTheyAre)
{
    // As on Linux and on a PC with a Chinese font: the application's font
    // has its one family.
    QApplication::setFont(QFont(QStringLiteral("Plain Face"), 9));
    const QFont before = QApplication::font("QMenu");
    ui::use_fallback_families({});
    EXPECT_EQ(QApplication::font("QMenu"), before);
    EXPECT_EQ(ui::font_with_fallbacks(QStringLiteral("Ariel"), 12).families(), QStringList{QStringLiteral("Ariel")});
}

}  // namespace
}  // namespace tovrin::testing
