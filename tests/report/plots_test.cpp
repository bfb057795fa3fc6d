// The plots' SVG as an XML reader meets it: well-formed whatever the labels
// hold, and numbers written with a dot whatever the C locale says.
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "report/plots.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace tovrin::report;
using tovrin::testing::ScratchDir;

struct ParsedSvg {
    std::string error;  // empty: well-formed
    std::vector<std::string> texts;
    std::vector<std::string> bad_numbers;  // "attribute=value" of positions and sizes that are no number
};

ParsedSvg parse(const std::string& svg)
{
    ParsedSvg parsed;
    static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
    QXmlStreamReader reader(QByteArray::fromStdString(svg));
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        for (const auto& attribute : reader.attributes()) {
            const std::string name = attribute.name().toString().toStdString();
            const std::string value = attribute.value().toString().toStdString();
            for (const char* numeric : {"x", "y", "x1", "y1", "x2", "y2", "width", "height", "stroke-width"})
                if (name == numeric && !std::regex_match(value, number))
                    parsed.bad_numbers.push_back(name + "=" + value);
        }
        if (reader.name() == QStringLiteral("text"))
            parsed.texts.push_back(reader.readElementText().toStdString());
    }
    if (reader.hasError())
        parsed.error = reader.errorString().toStdString() + " at line " + std::to_string(reader.lineNumber());
    return parsed;
}

bool has_text(const ParsedSvg& parsed, const std::string& text)
{
    for (const auto& t : parsed.texts)
        if (t == text)
            return true;
    return false;
}

TEST(ReportPlots, LabelsWithMarkupCharactersComeOutAsWritten)
{
    const Histogram histogram{"Time <ms> & \"more\"", "Count's <n>",
                              {{"A&B <c>", {10, 12, 15}}, {"\"x\" > 'y'", {11}}},
                              13.0,
                              "aim <= 13 & not \"late\""};
    const std::string svg = histogram_svg(histogram);
    const ParsedSvg parsed = parse(svg);
    ASSERT_EQ(parsed.error, "") << svg;
    for (const std::string text : {"Time <ms> & \"more\"", "Count's <n>", "A&B <c> (n = 3)",
                                   "\"x\" > 'y' (n = 1)", "aim <= 13 & not \"late\""})
        EXPECT_TRUE(has_text(parsed, text)) << text << "\n" << svg;
    EXPECT_TRUE(parsed.bad_numbers.empty()) << parsed.bad_numbers.front();
}

TEST(ReportPlots, NumbersKeepTheirDotUnderADecimalCommaLocale)
{
    ScratchDir dir;
    const std::string folder = (dir.path() / "locales").string();
    const std::string make = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    std::filesystem::create_directory(folder);
    if (std::system(make.c_str()) != 0 && !std::filesystem::exists(folder + "/de_DE.UTF-8"))
        FAIL() << "localedef could not make de_DE.UTF-8";
    ::setenv("LOCPATH", folder.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Fractions everywhere: bins of 0.02, ticks at 0.05, a marker between.
    const std::string svg = histogram_svg({"Share", "Count", {{"Panel", {0.13, 0.21, 0.37, 0.37}}}, 0.255, "aim"});
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    ASSERT_EQ(std::string(probe), "1,5") << "the locale has no decimal comma";

    const ParsedSvg parsed = parse(svg);
    ASSERT_EQ(parsed.error, "") << svg;
    EXPECT_TRUE(parsed.bad_numbers.empty()) << parsed.bad_numbers.front() << "\n" << svg;
    EXPECT_TRUE(has_text(parsed, "0.10")) << svg;
    EXPECT_TRUE(has_text(parsed, "0.35")) << svg;
    EXPECT_EQ(svg.find(','), std::string::npos) << svg;
}

}  // namespace
