/*
 * Checks how apply_audio_format turns a frequency text and a format text into the fs and dtypeq of
 * TaskSettings. One parameterized test runs over a table of cases, starts each from the same
 * settings and compares both fields afterwards, whether or not the call threw; a separate test
 * looks at the error message.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "support/error_of.hpp"
#include "task/audioformat.hpp"

namespace tovrin::task {
namespace {

// For a rejected case the expected fs and dtypeq are the start values, because a refused call must
// change neither.
struct FormatCase {
    const char* name;
    const char* frequency;
    const char* format;
    long long fs;        // expected afterwards
    const char* dtypeq;  // expected afterwards
    bool rejected;
};

// Names the case in test output instead of its bytes, which differ at every build.
void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class AudioFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioFormat, SetsOrKeepsBothSettings)
{
    const FormatCase& c = GetParam();
    TaskSettings settings;
    // Fraction passes int16 and still expects float32, so a format stored before the frequency was
    // accepted would fail here.
    settings.fs = 16000;
    settings.dtypeq = "float32";
    if (c.rejected)
        EXPECT_THROW(apply_audio_format(settings, c.frequency, c.format), AudioFormatError);
    else
        apply_audio_format(settings, c.frequency, c.format);
    EXPECT_EQ(settings.fs, c.fs);
    EXPECT_EQ(settings.dtypeq, c.dtypeq);
}

// An empty frequency keeps the setting, but one of blanks alone is rejected. The last argument
// turns the case name into the test's name, so names must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, AudioFormat,
    ::testing::Values(
        FormatCase{"StartValues", "22050", "int16", 22050, "int16", false},
        FormatCase{"BlanksAndPlus", "  +44100 ", "float32", 44100, "float32", false},
        FormatCase{"Minus", "-8000", "int16", -8000, "int16", false},
        FormatCase{"BothEmptyKeepBoth", "", "", 16000, "float32", false},
        FormatCase{"FormatUnchecked", "", "xyz", 16000, "xyz", false},
        FormatCase{"Fraction", "22050.5", "int16", 16000, "float32", true},
        FormatCase{"Word", "fast", "int16", 16000, "float32", true},
        FormatCase{"OnlyBlanks", "   ", "int16", 16000, "float32", true},
        FormatCase{"TwoSigns", "+-5", "int16", 16000, "float32", true},
        FormatCase{"TooLarge", "99999999999999999999", "int16", 16000, "float32", true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(AudioFormatMessage, NamesTheRejectedText)
{
    TaskSettings settings;
    EXPECT_NE(testing::error_of<AudioFormatError>([&] { apply_audio_format(settings, "22050.5", "int16"); })
                  .find("22050.5"),
              std::string::npos);
}

}  // namespace
}  // namespace tovrin::task
