// The plots' SVG as an XML reader meets it: well-formed whatever the labels
// hold, and numbers written with a dot whatever the C locale says.
#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "report/plots.hpp"
#include "support/decimal_comma_locale.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace tovrin::report;
using tovrin::testing::ScratchDir;
using tovrin::testing::written_under_decimal_comma_locale;

// Texts are kept in document order with their escapes resolved, so a test compares them with the
// labels as it passed them in.
struct ParsedSvg {
    std::string error;  // empty: well-formed
    std::vector<std::string> texts;
    std::vector<std::string> bad_numbers;  // "attribute=value" of positions and sizes that are no number
};

// Malformed SVG throws nothing here: error says where the reader stopped, and the lists keep what
// came before.
ParsedSvg parse(const std::string& svg)
{
    ParsedSvg parsed;
    // The whole value has to match: 12.5 and -3 pass, while 12,5 and 1e-05 and 10px count as bad.
    static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
    QXmlStreamReader reader(QByteArray::fromStdString(svg));
    // atEnd() also turns true once the reader has met an error, so broken XML ends the loop.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Attributes are taken first, since readElementText() below moves the reader on to the
        // closing tag.
        for (const auto& attribute : reader.attributes()) {
            const std::string name = attribute.name().toString().toStdString();
            const std::string value = attribute.value().toString().toStdString();
            for (const char* numeric : {"x", "y", "x1", "y1", "x2", "y2", "width", "height", "stroke-width"})
                if (name == numeric && !std::regex_match(value, number))
                    parsed.bad_numbers.push_back(name + "=" + value);
        }
        // readElementText() raises an error on a child element, so nested markup inside a text
        // shows up in hasError() too.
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
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(parsed.bad_numbers.empty()) << parsed.bad_numbers.front();
}

TEST(ReportPlots, NumbersKeepTheirDotUnderADecimalCommaLocale)
{
    ScratchDir dir;
    // Fractions everywhere: bins of 0.02, ticks at 0.05, a marker between.
    const std::optional<std::string> written = written_under_decimal_comma_locale(dir.path(), [] {
        return histogram_svg({"Share", "Count", {{"Panel", {0.13, 0.21, 0.37, 0.37}}}, 0.255, "aim"});
    });
    // Without such a locale the test fails instead of skipping, as a pass would say nothing about
    // commas.
    ASSERT_TRUE(written) << "no locale with a decimal comma (de_DE.UTF-8) could be made";
    const std::string& svg = *written;

    const ParsedSvg parsed = parse(svg);
    ASSERT_EQ(parsed.error, "") << svg;
    EXPECT_TRUE(parsed.bad_numbers.empty()) << parsed.bad_numbers.front() << "\n" << svg;
    // Tick labels are element text, which bad_numbers does not cover, so two of them are looked up
    // by value.
    EXPECT_TRUE(has_text(parsed, "0.10")) << svg;
    EXPECT_TRUE(has_text(parsed, "0.35")) << svg;
    // This also reaches attributes that parse() does not check, so the plot may not use a comma
    // even as a separator between coordinates.
    EXPECT_EQ(svg.find(','), std::string::npos) << svg;
}

}  // namespace
