/*
 * Checks that a calibration written for one or both ears reads back the same, and that a bad file
 * or a bad value is refused with a message that names the place. Most tests go through
 * write_calibration and then read_calibration on one ini file; the parser tests put raw text there
 * instead. The paths are relative, so a ScratchDir must exist before the first read or write and
 * outlive the last. Failures come as CalibrationError, whose text the tests match in part, so the
 * wording, line numbers and ranges of the messages are fixed here too.
 */
#include "taskfiles/calibration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

// Only the transducer and the reading vary between tests. The level stays at -20, so the
// full-scale level is always the reading plus 20.
EarCalibration measured(std::string transducer, double reading)
{
    EarCalibration ear;
    ear.transducer = std::move(transducer);
    ear.device = "pulse (ALSA)";
    ear.signal = "1 kHz tone";
    ear.level_db = -20;
    ear.reading_db_spl = reading;
    ear.date = "2027-01-03T20:15:00+08:00";
    ear.by = "王小明";
    return ear;
}

// Replaces the whole calibration file in the current folder, so cases run one after another don't
// mix. The caller must hold a ScratchDir.
std::string read_error(std::string_view content)
{
    ScratchDir::write(std::string(calibration_file), content);
    return testing::error_of<CalibrationError>([] { read_calibration("."); });
}

// A missing file is an ordinary state, given as an empty optional and not as an error.
TEST(Calibration, NoFileIsNoCalibration)
{
    const ScratchDir dir;
    EXPECT_FALSE(read_calibration(".").has_value());
}

TEST(Calibration, BothEarsRoundTripWithTheFullScaleLevel)
{
    const ScratchDir dir;
    write_calibration(".", "both", measured("TDH-39 #2", 80.3));
    const std::string text = ScratchDir::read(std::string(calibration_file));
    EXPECT_NE(text.find("[left]"), std::string::npos);
    EXPECT_NE(text.find("[right]"), std::string::npos);
    // Full scale is reading_db_spl - level_db: 80.3 - (-20) = 100.3. The file stores the result
    // beside the two values it comes from.
    EXPECT_NE(text.find("full_scale_db_spl = 100.3"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(std::string(calibration_file) + ".partial"));

    const auto read = read_calibration(".");
    ASSERT_TRUE(read && read->left && read->right);
    for (const EarCalibration* ear : {&*read->left, &*read->right}) {
        EXPECT_EQ(ear->transducer, "TDH-39 #2");
        EXPECT_EQ(ear->device, "pulse (ALSA)");
        EXPECT_EQ(ear->signal, "1 kHz tone");
        EXPECT_EQ(ear->level_db, -20);
        // Exact equality is meant: the decimal text must turn back into the same double. The
        // derived level below goes through a subtraction, so it gets the tolerance of
        // EXPECT_DOUBLE_EQ.
        EXPECT_EQ(ear->reading_db_spl, 80.3);
        EXPECT_DOUBLE_EQ(ear->full_scale_db_spl(), 100.3);
        EXPECT_EQ(ear->by, "王小明");
    }
    // With the same transducer and date in both ears, the summary gives them once and names no
    // ear.
    EXPECT_EQ(read->summary(), "TDH-39 #2 (2027-01-03T20:15:00+08:00)");
}

TEST(Calibration, OneEarKeepsTheOther)
{
    const ScratchDir dir;
    write_calibration(".", "left", measured("TDH-39 #2", 80));
    // This write has to carry the left section over from the file already there.
    write_calibration(".", "right", measured("TDH-39 #3", 82.5));
    const auto read = read_calibration(".");
    ASSERT_TRUE(read && read->left && read->right);
    EXPECT_EQ(read->left->reading_db_spl, 80);
    EXPECT_EQ(read->right->reading_db_spl, 82.5);
    // The transducers differ, so each ear is named with its own.
    EXPECT_EQ(read->summary(),
              "left TDH-39 #2 (2027-01-03T20:15:00+08:00); right TDH-39 #3 (2027-01-03T20:15:00+08:00)");

    // Measuring again replaces only that ear.
    write_calibration(".", "left", measured("TDH-39 #2", 79));
    EXPECT_EQ(read_calibration(".")->left->reading_db_spl, 79);
    EXPECT_EQ(read_calibration(".")->right->reading_db_spl, 82.5);
}

TEST(Calibration, OneEarIsNotWrittenOverAFileThatCannotBeRead)
{
    const ScratchDir dir;
    const std::string broken = "[right]\ntransducer = HDA 300\nlevel_db = -20\nreading_db_spl = loud\ndate = x\n";
    ScratchDir::write(std::string(calibration_file), broken);
    EXPECT_NE(testing::error_of<CalibrationError>([] { write_calibration(".", "left", measured("A", 80)); })
                  .find("line 4"),
              std::string::npos);
    EXPECT_EQ(ScratchDir::read(std::string(calibration_file)), broken);
    // Both ears replace it whole.
    write_calibration(".", "both", measured("A", 80));
    EXPECT_EQ(read_calibration(".")->right->transducer, "A");
}

TEST(Calibration, ReadsWhatALabWritesByHand)
{
    const ScratchDir dir;
    // Covers what editors and people add: a byte order mark, CRLF line ends, a comment, and spaces
    // inside the brackets, around the equals sign and at line ends. The device, signal, by and
    // full_scale_db_spl keys are absent, so a file is accepted without them.
    ScratchDir::write(std::string(calibration_file),
                      "\xEF\xBB\xBF; measured on the booth PC\r\n"
                      "[ left ]\r\n"
                      "  transducer=HDA 300  \r\n"
                      "level_db=-26.5\r\n"
                      "reading_db_spl = 70\r\n"
                      "date = 2027-01-02\r\n");
    const auto read = read_calibration(".");
    ASSERT_TRUE(read && read->left);
    EXPECT_FALSE(read->right);
    EXPECT_EQ(read->left->transducer, "HDA 300");
    // 70 - (-26.5) = 96.5, worked out although the file doesn't state it.
    EXPECT_DOUBLE_EQ(read->left->full_scale_db_spl(), 96.5);
    EXPECT_EQ(read->summary(), "left HDA 300 (2027-01-02)");
}

TEST(Calibration, ErrorsNameTheFileTheLineAndTheKey)
{
    const ScratchDir dir;
    const std::string head = "[left]\ntransducer = A\ndate = 2027-01-02\n";
    const struct {
        std::string content;
        std::string expected;
    } cases[] = {
        {head + "level_db = -20\nreading_db_spl = 80,5\n", "tovrin-calibration.ini: line 5: reading_db_spl of [left] is \"80,5\", not a number"},
        {head + "level_db = \nreading_db_spl = 80\n", "line 4: level_db of [left] is \"\", not a number"},
        {head + "level_db = nan\nreading_db_spl = 80\n", "line 4: level_db of [left] is \"nan\", not a number"},
        {head + "level_db = -20\nreading_db_spl = 200\n", "line 5: reading_db_spl of [left] is 200, outside 20 to 150"},
        {head + "level_db = 3\nreading_db_spl = 80\n", "line 4: level_db of [left] is 3, outside -120 to 0"},
        {head + "level_db = -20\n", "line 1: [left] has no reading_db_spl"},
        {"[left]\ntransducer = A\nlevel_db = -20\nreading_db_spl = 80\n", "line 1: [left] has no date"},
        {head + "level_db = -20\nreading_db_spl = 80\nfull_scale_db_spl = 90\n",
         "line 6: full_scale_db_spl of [left] is 90 but reading_db_spl - level_db is 100"},
        {head + "level_db = -20\nreading_db_spl = 80\nreading = 80\n", "line 6: unknown key reading"},
        {head + "level_db = -20\nlevel_db = -10\n", "line 5: level_db a second time in this section (first on line 4)"},
        {head + "[left]\n", "line 4: [left] a second time (first on line 1)"},
        {"[centre]\n", "line 1: unknown section [centre]"},
        {"transducer = A\n", "line 1: transducer outside a section"},
        {"[left]\nthe booth\n", "line 2: \"the booth\" is not a key = value line"},
        {"; nothing yet\n", "tovrin-calibration.ini: holds neither a [left] nor a [right] section"},
    };
    for (const auto& c : cases) {
        const std::string error = read_error(c.content);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.content << "\ngave: " << error;
        // Checked apart from the table, since most expected texts there start only at the line
        // number.
        EXPECT_TRUE(error.starts_with("tovrin-calibration.ini: ")) << error;
    }
}

TEST(Calibration, AFileThatCannotBeReadIsAnErrorNotNone)
{
    const ScratchDir dir;
    // A directory under the file's name exists but can't be read as a file. Were that taken for no
    // calibration, a file that is there would be passed over in silence.
    std::filesystem::create_directory(std::string(calibration_file));
    EXPECT_NE(testing::error_of<CalibrationError>([] { read_calibration("."); })
                  .find("tovrin-calibration.ini: cannot be read"),
              std::string::npos);
}

TEST(Calibration, NamesTheFolderAndWritesNothingItCannotStore)
{
    const ScratchDir dir;
    std::filesystem::create_directory("task");
    // Written as it stands, the line break would turn the rest of the name into a second
    // reading_db_spl line.
    EXPECT_NE(testing::error_of<CalibrationError>([] {
                  write_calibration("task", "left", measured("A\nreading_db_spl = 140", 80));
              }).find("task/tovrin-calibration.ini: not written"),
              std::string::npos);
    EXPECT_NE(testing::error_of<CalibrationError>([] { write_calibration("task", "centre", measured("A", 80)); })
                  .find("not left, right or both"),
              std::string::npos);
    // 12 lies below the 20 to 150 that reading accepts, so the writer refuses what the reader
    // would reject.
    EXPECT_NE(testing::error_of<CalibrationError>([] { write_calibration("task", "both", measured("A", 12)); })
                  .find("outside the range"),
              std::string::npos);
    // Holds for all three refusals above: each came before anything was put under the final name.
    EXPECT_FALSE(std::filesystem::exists("task/tovrin-calibration.ini"));
    // A folder that is not there: the write fails with the file's name, and no stray file is left.
    EXPECT_NE(testing::error_of<CalibrationError>([] { write_calibration("gone", "both", measured("A", 80)); })
                  .find("gone/tovrin-calibration.ini: cannot be written"),
              std::string::npos);
}

}  // namespace
}  // namespace tovrin::taskfiles
