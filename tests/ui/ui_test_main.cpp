#include <QApplication>
#include <gtest/gtest.h>

#include "ui/bundled_fonts.hpp"

#include <cstdlib>

int main(int argc, char** argv)
{
    // Windows need no display unless the caller chose a platform.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program does: on Windows the build puts the bundle's font
    // beside the tests, so that they lay out text as the lab's PC will.
    tovrin::ui::add_bundled_fonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
