// Runs the built program's --check on small task folders, one per finding,
// and reads what it prints and the exit status.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/window_layout.hpp"
#include "support/decimal_comma_locale.hpp"
#include "support/sound_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/wav_file.hpp"
#include "test_pictures.hpp"

namespace {

namespace fs = std::filesystem;
using tovrin::testing::ScratchDir;

const std::string header = "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n";
const std::string two_items = header +
                              "1,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"
                              "2,b.wav,p3.png,p4.png,p1.png,p2.png,4\n";

// A tone that starts at once, with short fades so that it neither clicks
// nor clips; `level` is the peak as a fraction of full scale.
std::vector<short> tone(int frames, int rate, double level = 0.5)
{
    // One value per frame. At the usual 22050 Hz, 4410 frames make a tone of 200 ms.
    std::vector<short> samples(static_cast<std::size_t>(frames));
    // The value is clamped before the cast because a larger one does not fit a short. At level 1.5
    // the peaks of about 49150 are cut flat at 32767, which is how the clipped sound is made; at
    // the default 0.5 they reach about 16384. Sample 0 is sin(0), so it is silent at any level.
    for (int i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<short>(std::clamp(std::lround(32767 * level * std::sin(2 * M_PI * 440.0 * i / rate)), -32768L, 32767L));
    return samples;
}

// The rate here must match the one the samples were computed for, or the length and pitch change:
// 84000 samples last 10.5 s at 8000 Hz but about 3.8 s at the default 22050 Hz.
void write_sound(const fs::path& path, const std::vector<short>& samples, int rate = 22050, int channels = 1)
{
    tovrin::testing::write_wav(path, rate, channels, samples);
}

// The default size has the button's ratio: 158 / 100 is 1.58, as is 734 / 465 on a 1920 x 1080
// screen, so a picture written with the defaults draws no warning about stretching.
void write_picture(const fs::path& path, int width = 158, int height = 100, const char* format = "PNG")
{
    // RGB32 has no transparency, so the same image can be saved as PNG or as JPEG.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // A fatal assertion leaves just this helper, not the test that called it, and it needs a
    // function that returns void. The path goes into the message because several pictures are
    // written in a row.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
}

// The JPEG with an APP1 segment right after its start that holds only the
// EXIF orientation tag.
void write_rotated_jpeg(const fs::path& path, std::uint8_t orientation)
{
    // Written as an ordinary JPEG first, then read back as bytes, since the tag is spliced in by
    // hand.
    write_picture(path, 158, 100, "JPEG");
    std::string jpeg = ScratchDir::read(path);
    // The explicit length of 18 keeps the zero bytes, at which a plain literal would end. These
    // bytes are the little-endian TIFF header, a count of one entry, and that entry's tag, type
    // and count. The orientation byte follows as the value, and the seven zeros pad the value to
    // four bytes and then say that no further directory comes.
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) +
                             std::string(1, static_cast<char>(orientation)) + std::string(7, '\0');
    // Six bytes of identifier and 26 of TIFF data make a payload of 32 bytes.
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker before it, so 32 bytes
    // of payload give 34.
    const std::size_t length = payload.size() + 2;
    // The length is written high byte first, as JPEG wants it, although the TIFF data inside is
    // little-endian: 34 becomes the bytes 0x00 and 0x22.
    const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 0xFF) + payload;
    // The first two bytes are the start-of-image marker, which has to stay in front; the rest of
    // the file follows the new segment unchanged.
    ScratchDir::write(path, jpeg.substr(0, 2) + segment + jpeg.substr(2));
}

// A clean task of two items: two sounds, four pictures of the buttons' shape
// on a 1920 x 1080 screen, the placeholder.
void write_clean_task(const fs::path& dir)
{
    // The folders must exist before the files are written into them. Sounds are looked for in
    // `picwav` and pictures in `pic`, whatever the list names.
    fs::create_directories(dir / "pic");
    fs::create_directories(dir / "picwav");
    // Both items use all four pictures and each has its own sound, so breaking `a.wav` touches
    // item 1 alone, while breaking a picture touches both lines.
    ScratchDir::write(dir / "tovrin.csv", two_items);
    write_sound(dir / "picwav/a.wav", tone(4410, 22050));
    write_sound(dir / "picwav/b.wav", tone(4410, 22050));
    for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png", "qq.png"})
        write_picture(dir / "pic" / name);
}

void write_other_rate_and_channels(const fs::path& dir)
{
    // Differs from the other sounds in both rate and channel count, so one file covers both kinds
    // of change.
    write_sound(dir / "picwav/c.wav", tone(8820, 44100), 44100, 2);
    // Item 4 goes back to `a.wav`, so the format changes once into `c.wav` and once out of it.
    // `a.wav` counts once although two items play it, hence "2 other sounds" in the expected
    // warning.
    ScratchDir::write(dir / "tovrin.csv", two_items + "3,c.wav,p1.png,p2.png,p3.png,p4.png,1\n"
                                                      "4,a.wav,p1.png,p2.png,p3.png,p4.png,1\n");
}

// What one run of the program left behind. The tests compare `status` and `lines` and put `text()`
// into their failure messages, so a failed expectation shows the whole report.
struct Output {
    // Stays -1 unless the command exited normally. No test expects -1, so a run that did not end
    // properly cannot pass for a finding.
    int status = -1;
    // Standard output without the line ends, in the order printed; several tests rely on that
    // order.
    std::vector<std::string> lines;
    // Also takes the program's own messages, the lines that begin with "tovrin:". The command-line
    // tests read their error texts here.
    std::string sanitizer;   // what a sanitizer said on stderr, if anything

    // Joins standard output and the kept lines of standard error. Some tests search this text
    // directly when they don't mind which line holds the words.
    std::string text() const
    {
        std::string all;
        for (const auto& line : lines)
            all += line + "\n";
        return all + sanitizer;
    }

    // A line that starts with `start` and holds `reason`.
    bool has(const std::string& start, const std::string& reason = "") const
    {
        // Both parts must be on the same line, and one such line is enough, whatever else was
        // printed. An empty `reason` is found in any line, so leaving it out compares the start
        // alone.
        for (const auto& line : lines)
            if (line.starts_with(start) && line.find(reason) != std::string::npos)
                return true;
        return false;
    }
};

// Makes one shell word of a path, blanks included. Nothing inside is escaped, so the string must
// not hold a single quote itself.
std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

// `arguments` reaches the shell as it is, so it can hold several words, and paths in it must be
// quoted by the caller. `environment` stands before the program and may be an assignment, an `env`
// call, or a `cd` followed by `&&`.
Output run_tovrin(const std::string& arguments, const std::string& environment = "")
{
    // Each run gets a folder of its own, outside the task folder, so the output files can't show
    // up among the files being checked.
    const fs::path out = tovrin::testing::fresh_directory("tovrin-check-out-") / "out.txt";
    const fs::path err = out.parent_path() / "err.txt";
    // The two streams go to separate files so that chatter on standard error cannot land between
    // the lines of the report, whose order and number are compared.
    const std::string command = environment + " " + quoted(TOVRIN_BINARY) + " " + arguments + " >" +
                                quoted(out.string()) + " 2>" + quoted(err.string());
    // Waits for the command to end, so both files are complete when they are read below. The
    // waiting also makes the child count in the memory figures that the huge JPEG test asks for.
    const int raw = std::system(command.c_str());
    Output run;
    // The raw value is a wait status, not the exit status: an exit with 2 must be unpacked before
    // it compares equal to 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream text(ScratchDir::read(out));
    for (std::string line; std::getline(text, line);)
        run.lines.push_back(line);
    // stderr is full of the audio libraries' chatter; keep what matters.
    std::istringstream errors(ScratchDir::read(err));
    // The filter is by words and not by the tool's name: a sanitizer's report and its summary
    // differ in form, and a message that begins with "runtime error" after a source position has
    // to be caught too.
    for (std::string line; std::getline(errors, line);)
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos ||
            line.find("SUMMARY") != std::string::npos || line.starts_with("tovrin:"))
            run.sanitizer += line + "\n";
    // Removed after both files have been read into strings; the folder is `out`'s parent, so `err`
    // goes with it.
    fs::remove_all(out.parent_path());
    return run;
}

// `more` replaces the default rather than adding to it, so a caller with options of its own has to
// repeat `--screen` if it wants one. Naming the screen keeps the button sizes in the messages
// independent of the machine's display.
Output check(const fs::path& dir, const std::string& more = "--screen 1920x1080")
{
    return run_tovrin("--check " + quoted(dir.string()) + " " + more);
}

// Gives each test a fresh, clean task folder. A test changes one thing in it and runs the check,
// so what is reported beyond the heading and the counts comes from that change.
class Check : public ::testing::Test {
protected:
    // Runs once per suite and before its first test. `Finding` inherits it, so its suite is
    // prepared the same way.
    static void SetUpTestSuite()
    {
        // Every check asks the default output device; make it one that is
        // there and takes what the null device takes.
        tovrin::testing::SoundCapture::instance();
    }

    void SetUp() override { write_clean_task(dir_); }
    void TearDown() override { fs::remove_all(dir_); }

    // Made when the fixture object is, before `SetUp` fills it. GoogleTest builds a new object for
    // each test, so no two tests share a folder, even when they run in parallel processes.
    fs::path dir_ = tovrin::testing::fresh_directory("tovrin-check-");
};

// One row of the table: a change to the clean folder, and the exit status and the line it must
// lead to.
struct FindingCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Called with the task folder after the clean task has been written. It may do nothing when
    // the options alone cause the finding.
    std::function<void(const fs::path&)> change;
    // The exit status of the whole run, not of the one line: `RowLabelShiftsColumns` looks for a
    // warning but expects 1.
    int status;
    std::string start;      // the line's start: file, line number, severity
    std::string reason;
    // A row that leaves this out gets the usual screen. An empty string is a special value: that
    // row is run with no screen option and with no display in the environment.
    std::string more = "--screen 1920x1080";
};

std::vector<FindingCase> finding_cases()
{
    // Makes the commonest change, a list with other content. The inner function holds the text by
    // copy because it is called long after this function has returned.
    const auto list = [](const std::string& content) {
        return [content](const fs::path& dir) { ScratchDir::write(dir / "tovrin.csv", content); };
    };
    return {
        // The item list cannot be used: the reader's own message, exit 2.
        {"UnclosedQuote", list(header + "1,\"a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 2,
         "tovrin.csv: line 2: ", "quote"},
        {"NoListAndNoFallback", [](const fs::path& dir) { fs::remove(dir / "tovrin.csv"); }, 2,
         "tovrin1.csv: cannot be read: ", "(read because tovrin.csv does not exist)"},
        {"RowWithTwoFieldsTooMany", list(header + "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,x,y\n"), 2,
         "tovrin.csv: line 2: ", "too many fields"},
        // Errors.
        {"MisspeltColumn", list("itemno,wavfile,choice1,choice2,choise3,choice4,ans\n"
                                "1,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"),
         1, "tovrin.csv: line 1: error: ", "no column `choice3`; did you mean `choise3`?"},
        {"ColumnNameWithBlank", list("itemno, wavfile,choice1,choice2,choice3,choice4,ans\n"
                                     "1,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"),
         1, "tovrin.csv: line 1: error: ", "no column `wavfile`; did you mean ` wavfile`?"},
        {"MissingAnsColumn", list("itemno,wavfile,choice1,choice2,choice3,choice4\n"
                                  "1,a.wav,p1.png,p2.png,p3.png,p4.png\n"),
         1, "tovrin.csv: line 1: error: ", "no column `ans`"},
        {"AnswerFive", list(two_items + "3,a.wav,p1.png,p2.png,p3.png,p4.png,5\n"), 1,
         "tovrin.csv: line 4: error: ", "`ans` is \"5\", not a number 1–4"},
        {"AnswerFileName", list(header + "1,a.wav,p1.png,p2.png,p3.png,p4.png,cat.png\n"), 1,
         "tovrin.csv: line 2: error: ", "`ans` is \"cat.png\", not a number 1–4"},
        {"ItemNumberWithLineBreak", list(header + "\"1\n2\",a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 2,
         "tovrin.csv: line 2: ", "holds a line break"},
        {"EmptySoundCell", list(header + "1,,p1.png,p2.png,p3.png,p4.png,2\n"), 1,
         "tovrin.csv: line 2: error: ", "`wavfile` holds no file name (it is empty)"},
        {"MissingSound", list(two_items + "3,nope.wav,p1.png,p2.png,p3.png,p4.png,1\n"), 1,
         "picwav/nope.wav: error: ", "No such file or directory. (`wavfile` on line 4)"},
        {"BrokenSound", [](const fs::path& dir) { ScratchDir::write(dir / "picwav/a.wav", "RIFF, but no more"); }, 1,
         "picwav/a.wav: error: ", "sf_open failed: "},
        {"MissingPicture", list(header + "1,a.wav,p1.png,nope.png,p3.png,p4.png,2\n"), 1,
         "./pic/nope.png: error: ", "does not exist (No such file or directory) (`choice2` on line 2)"},
        {"BrokenPicture", [](const fs::path& dir) { ScratchDir::write(dir / "pic/p3.png", "not a picture"); }, 1,
         "./pic/p3.png: error: ", "is not a picture (Unsupported image format) (`choice3` on line 2; also on line 3)"},
        {"MissingPlaceholder", [](const fs::path& dir) { fs::remove(dir / "pic/qq.png"); }, 1,
         "./pic/qq.png: error: ", "does not exist (No such file or directory) (the placeholder)"},
        {"BrokenPlaceholder", [](const fs::path& dir) { ScratchDir::write(dir / "pic/qq.png", "\x89PNG"); }, 1,
         "./pic/qq.png: error: ", "(the placeholder)"},
        // Warnings: the task runs, exit 0.
        {"RowOfEmptyCells", list(header + "1,a.wav,p1.png,p2.png,p3.png,p4.png,2\n,,,,,,\n"
                                          "2,b.wav,p3.png,p4.png,p1.png,p2.png,4\n"),
         1, "tovrin.csv: line 3: error: ", "every cell is empty, yet the row becomes an item"},
        {"TrailingRowsOfEmptyCells", list(two_items + ",,,,,,\n,,,,,,\n\"\",,,,,,\n"), 1,
         "tovrin.csv: line 4: error: ", "the last 3 rows (lines 4–6) are empty in every cell"},
        {"ItemNumberWithComma", list(header + "\"1,2\",a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 1,
         "tovrin.csv: line 2: error: ", "`itemno` \"1,2\" holds a comma"},
        {"ItemNumberOutsideCodePage1252", list(header + "貓1,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 0,
         "tovrin.csv: line 2: warning: ",
         "`itemno` \"貓1\" holds \"貓\", which the Windows code page 1252 (Western European) cannot write, "
         "while 950 (Traditional Chinese) can"},
        {"ItemNumberOutsideCodePage950", list(header + "café,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 0,
         "tovrin.csv: line 2: warning: ",
         "holds \"é\", which the Windows code page 950 (Traditional Chinese) cannot write, while 1252"},
        {"ItemNumberOutsideBothCodePages", list(header + "ŋ,a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 0,
         "tovrin.csv: line 2: warning: ", "holds \"ŋ\", which neither of the Windows code pages 950"},
        {"ListWithSemicolons", list("itemno;wavfile;choice1;choice2;choice3;choice4;ans\n"
                                    "1;a.wav;p1.png;p2.png;p3.png;p4.png;2\n"),
         1, "tovrin.csv: line 1: error: ", "the fields are separated by semicolons"},
        {"ListWithSemicolonsAndDecimalCommas", list("itemno;wavfile;choice1;choice2;choice3;choice4;ans;level\n"
                                                    "1;a.wav;p1.png;p2.png;p3.png;p4.png;2;0,5\n"
                                                    "2;b.wav;p3.png;p4.png;p1.png;p2.png;4;0,25;0,5\n"),
         2, "tovrin.csv: hint: ", "the fields are separated by semicolons"},
        {"ListInGbk", list("itemno,wavfile,choice1,choice2,choice3,choice4,ans,note\n"
                           "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,\xD6\xD0\xCE\xC4\n"),
         2, "tovrin.csv: hint: ", "looks like Chinese in GBK or Big5"},
        {"SamePictureTwice", list(header + "1,a.wav,p1.png,p2.png,p1.png,p4.png,2\n"), 0,
         "tovrin.csv: line 2: warning: ", "`choice1` and `choice3` both show p1.png"},
        {"MissingPictureNearAnother",
         [](const fs::path& dir) {
             // Renaming keeps the picture valid and puts a name one swap of letters away from the
             // one the list asks for, which is what the suggestion is made from.
             fs::rename(dir / "pic/p2.png", dir / "pic/horse.png");
             // The new list no longer names `p2.png`, so its absence adds no second error.
             ScratchDir::write(dir / "tovrin.csv", header + "1,a.wav,p1.png,hrose.png,p3.png,p4.png,2\n");
         },
         1, "./pic/hrose.png: error: ", "does not exist (No such file or directory); did you mean `horse.png`?"},
        {"NamesOfALostEncoding", list(header + "1,??.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 1,
         "picwav/??.wav: error: ", "Its name has `?` where letters were: the item list was likely saved in an "
                                   "encoding that cannot hold them"},
        {"PictureNamesOfALostEncoding", list(header + "1,a.wav,??.png,p2.png,p3.png,p4.png,2\n"), 1,
         "./pic/??.png: error: ", "does not exist (No such file or directory). Its name has `?` where letters "
                                  "were"},
        {"MissingSoundInOtherCase", list(header + "1,A.WAV,p1.png,p2.png,p3.png,p4.png,2\n"), 1,
         "picwav/A.WAV: error: ", "; did you mean `a.wav`? (`wavfile` on line 2)"},
        {"ItemNumbersTurnedDecimal", list(two_items + ",a.wav,p1.png,p2.png,p3.png,p4.png,2\n"), 0,
         "tovrin.csv: line 4: warning: ", "`itemno` is empty here, so the whole column reads as decimal numbers: "
                                          "item 1 is logged as 1.0"},
        {"DuplicateItemNumber", list(two_items + "01,b.wav,p1.png,p2.png,p3.png,p4.png,3\n"), 0,
         "tovrin.csv: line 4: warning: ", "`itemno` 1 is also on line 2"},
        {"RowLabelShiftsColumns", list(header + "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,\n"), 1,
         "tovrin.csv: line 2: warning: ", "one field more than the header (8 against 7)"},
        {"SquarePicture", [](const fs::path& dir) { write_picture(dir / "pic/p2.png", 300, 300); }, 0,
         "./pic/p2.png: warning: ", "aspect ratio 1.00 (300 × 300) differs from the button's 1.58 (734 × 465) "
                                   "by 58%: it will be stretched"},
        {"RotatedJpeg",
         [](const fs::path& dir) {
             // Orientation 6 is EXIF's value for a picture that is shown upright after a quarter
             // turn clockwise.
             write_rotated_jpeg(dir / "pic/r.jpg", 6);
             ScratchDir::write(dir / "tovrin.csv", header + "1,a.wav,p1.png,p2.png,p3.png,r.jpg,2\n");
         },
         0, "./pic/r.jpg: warning: ", "EXIF orientation asks for it to be turned 90° clockwise"},
        {"SilenceAtStart",
         [](const fs::path& dir) {
             // 6615 frames at 22050 Hz are 0.3 s.
             std::vector<short> samples(6615, 0);  // 300 ms
             const auto rest = tone(4410, 22050);
             // The tone is put behind the silence in one file, so the sound itself is sound: only
             // its onset is late.
             samples.insert(samples.end(), rest.begin(), rest.end());
             write_sound(dir / "picwav/b.wav", samples);
         },
         0, "picwav/b.wav: warning: ", "300 ms of silence at the start: its onset is delayed by that much"},
        {"ClippedSound", [](const fs::path& dir) { write_sound(dir / "picwav/a.wav", tone(4410, 22050, 1.5)); }, 0,
         "picwav/a.wav: warning: ", "is clipped: "},
        {"LongSound", [](const fs::path& dir) { write_sound(dir / "picwav/a.wav", tone(84000, 8000), 8000); }, 0,
         "picwav/a.wav: warning: ", "lasts 10.5 s: the pictures come only after the whole sound"},
        // On a device that plays each sound at its own format, a change of
        // format reopens the stream.
        {"OtherRateAndChannelsOnADirectDevice", write_other_rate_and_channels, 0, "picwav/c.wav: warning: ",
         "44100 Hz, 2 channels, while 2 other sounds are 22050 Hz, 1 channel: on this device each change of rate "
         "or channel count reopens the sound stream",
         "--screen 1920x1080 --sound-device tovrin_direct"},
        // Both builds read FLAC: one that does not decode is named as
        // damaged, whatever its name, not as a format the build lacks.
        {"DamagedFlacSound",
         [](const fs::path& dir) { ScratchDir::write(dir / "picwav/a.wav", "fLaC" + std::string(60, '\x01')); }, 1,
         "picwav/a.wav: error: ",
         "It begins as a FLAC file does, but could not be decoded: it may be damaged or cut short; make it again "
         "from its source."},
        // Excel re-saved the data file with ";" between its cells.
        {"DataFileWhoseHeaderCannotTakeRows",
         [](const fs::path& dir) {
             // Written beside the list under the name the session uses for its data, with the line
             // ends a spreadsheet on Windows writes. The header alone makes the file unusable; the
             // task's own files stay as they were.
             ScratchDir::write(dir / "selkar_trials.csv", "session;subject;item\r\n2026;S1;3\r\n");
         },
         1, "selkar_trials.csv: error: ",
         "cannot take this program's rows: its columns are separated by \";\" (as a spreadsheet saves it where the "
         "decimal mark is a comma); a session would write them to a new file beside it: rename or move this one"},
        // Through the default device every sound is fitted to one stream at
        // its rate, whatever the sound's own; a sound of more channels than
        // the device has asks a stream it refuses.
        {"ChannelsTheDeviceRefuses",
         [](const fs::path& dir) {
             // 2205 frames of 64 channels, a tenth of a second. The constant 1000 is neither
             // silence nor near full scale, so the sound's content gives no finding of its own.
             write_sound(dir / "picwav/a.wav", std::vector<short>(64 * 2205, 1000), 22050, 64);
         },
         1, "picwav/a.wav: error: ", "Hz, 64 channels in int16, the stream this sound would play on: Invalid number of channels"},
        // A device named for the session is the one asked, and one not there is an error.
        {"RateTheNamedDeviceRefuses",
         [](const fs::path& dir) { write_sound(dir / "picwav/a.wav", tone(76800, 768000), 768000); }, 1,
         "picwav/a.wav: error: ", "the output device tovrin_direct refuses 768000 Hz, 1 channel in int16: ",
         "--screen 1920x1080 --sound-device tovrin_direct"},
        {"UnknownSoundDevice", [](const fs::path&) {}, 1, "--sound-device no-such-card: error: ",
         "no sound output device is named \"no-such-card\"; the sound output devices are: ",
         "--screen 1920x1080 --sound-device no-such-card"},
#ifndef _WIN32
        // Exclusive mode is WASAPI's: asked of another device, it is refused,
        // never quietly shared.
        {"ExclusiveModeOfADeviceThatIsNotWasapis", [](const fs::path&) {}, 1, "--exclusive: error: ",
         "--exclusive asks for WASAPI's exclusive mode, which only Windows' WASAPI devices have; ",
         "--screen 1920x1080 --exclusive"},
#endif
        // The lab's settings file: its mistakes stop a session, and what it
        // asks of the item list must be there.
        {"SettingsFileWithUnknownKey",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "keyboard=on\r\nstrict_press=on\r\n"); }, 1,
         "tovrin.ini: line 2: error: ",
         "unknown key `strict_press`; did you mean `strict_presses`?; the task does not start"},
        {"SettingsLineWithoutEquals",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "strict_presses on\n"); }, 1,
         "tovrin.ini: line 1: error: ", "`strict_presses on` is no setting: a line is key = value"},
        {"SettingsFileWithUnknownValue",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "picture_shape=kept\n"); }, 1,
         "tovrin.ini: line 1: error: ", "`picture_shape` cannot be `kept`; did you mean `keep`?"},
        {"SettingsInForceAreEchoed",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "keyboard=yes\nstrict_presses=on\n"); }, 0,
         "tovrin.ini: in force: ", "strict_presses=on;keyboard=on"},
#ifndef _WIN32
        {"RawAudioWhereThereIsNoWasapi",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "raw_audio=on\n"); }, 0,
         "tovrin.ini: warning: ", "`raw_audio` is on, but raw mode is Windows' (WASAPI)"},
#endif
        {"PracticeOnWithoutItsColumn",
         [](const fs::path& dir) { ScratchDir::write(dir / "tovrin.ini", "practice=on\n"); }, 1,
         "tovrin.csv: line 1: error: ", "`practice` is on in tovrin.ini, but there is no column `practice`"},
        {"PracticeOnWithAColumnNearIt",
         [](const fs::path& dir) {
             // The setting is what makes the column required; without it a list that has no
             // `practice` column is in order.
             ScratchDir::write(dir / "tovrin.ini", "practice=on\n");
             // The column is there under a near name, so the message can suggest it, unlike in the
             // case before, where there is nothing to suggest.
             ScratchDir::write(dir / "tovrin.csv", "itemno,wavfile,choice1,choice2,choice3,choice4,ans,practise\n"
                                                   "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,1\n");
         },
         1, "tovrin.csv: line 1: error: ", "no column `practice`; did you mean `practise`?"},
        {"PracticeColumnWithPracticeOff",
         list("itemno,wavfile,choice1,choice2,choice3,choice4,ans,practice\n"
              "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,1\n2,b.wav,p3.png,p4.png,p1.png,p2.png,4,0\n"),
         0, "tovrin.csv: line 1: warning: ",
         "there is a column `practice`, but `practice` is not on in tovrin.ini: its practice items are "
         "presented and scored as the others"},
        {"NextButtonOverPicture4", [](const fs::path&) {}, 0, "screen 1366 × 768: warning: ",
         "the Next button covers 5 × 94 pixels of picture 4", "--screen 1366x768"},
        {"NoDisplay", [](const fs::path&) {}, 0, "Checking tovrin.csv in ",
         "for a screen of 1920 × 1080 (no display found; --screen WxH sets another)", ""},
    };
}

// GoogleTest finds this through the namespace of `FindingCase`, so it has to stay in the same one.
// Without it a failed case would be printed as raw bytes.
void PrintTo(const FindingCase& c, std::ostream* out)
{
    *out << c.name;
}

// Adds the table row to the fixture: `SetUp` writes the clean task first, then the test body
// applies the row's change.
class Finding : public Check, public ::testing::WithParamInterface<FindingCase> {};

TEST_P(Finding, IsReportedOnItsLine)
{
    const FindingCase& c = GetParam();
    c.change(dir_);
    // Both variables are removed because a display may be reached through X11 or through Wayland;
    // with either left, the program could find a screen and report its size instead.
    const Output run = c.more.empty() ? run_tovrin("--check " + quoted(dir_.string()), "env -u DISPLAY -u WAYLAND_DISPLAY")
                                   : check(dir_, c.more);
    EXPECT_EQ(run.status, c.status) << run.text();
    // Looks for the one line and allows others beside it, since a change can lead to more than one
    // finding.
    EXPECT_TRUE(run.has(c.start, c.reason)) << "no line " << c.start << "…" << c.reason << " in:\n" << run.text();
}

// The names come from the table instead of running numbers, so a failed case is called
// `Check/Finding.IsReportedOnItsLine/UnclosedQuote` and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Check, Finding, ::testing::ValuesIn(finding_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The default device's stream takes every rate and channel count, each
// sound converted to it: neither a change nor a rate of its own is a finding.
TEST_F(Check, MixedRatesAndChannelsAreNoFindingOnTheDefaultDevice)
{
    write_other_rate_and_channels(dir_);
    // The same 768000 Hz that the named device refuses in the table above. Together with `a.wav`
    // and `c.wav` that makes three rates in one task.
    write_sound(dir_ / "picwav/b.wav", tone(76800, 768000), 768000);
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 0) << run.text();
    // The counts line proves more than a search for a particular warning would: no finding of any
    // kind was made.
    EXPECT_TRUE(run.has("4 items checked: 0 errors, 0 warnings")) << run.text();
}

TEST_F(Check, CleanTaskHasNoFindings)
{
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 0) << run.text();
    // Two lines are the heading, which names the list and the screen, and the counts. The
    // assertion is fatal because the next line indexes the vector.
    ASSERT_EQ(run.lines.size(), 2u) << run.text();
    EXPECT_EQ(run.lines[1], "2 items checked: 0 errors, 0 warnings");
}

TEST_F(Check, FindingsAreGroupedByItemAndCounted)
{
    // Answers 5 and 0 lie just outside either end of 1–4. Item 1 has a second fault in a picture,
    // and item 2 has none, so both the grouping and the gap are tested.
    ScratchDir::write(dir_ / "tovrin.csv", header +
                                               "1,a.wav,p1.png,nope.png,p3.png,p4.png,5\n"
                                               "2,b.wav,p3.png,p4.png,p1.png,p2.png,4\n"
                                               "3,a.wav,p1.png,p2.png,p3.png,p4.png,0\n");
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 1);
    // Drops the heading in front and the counts at the end, leaving the findings in the order
    // printed.
    const std::vector<std::string> findings(run.lines.begin() + 1, run.lines.end() - 1);
    ASSERT_EQ(findings.size(), 3u) << run.text();
    EXPECT_TRUE(findings[0].starts_with("tovrin.csv: line 2: error: `ans` is \"5\""));
    // Stands between the two list errors because it belongs to item 1. Sorted by file instead,
    // both lines of `tovrin.csv` would come first.
    EXPECT_TRUE(findings[1].starts_with("./pic/nope.png: error: "));
    EXPECT_TRUE(findings[2].starts_with("tovrin.csv: line 4: error: `ans` is \"0\""));
    EXPECT_EQ(run.lines.back(), "3 items checked: 3 errors, 0 warnings");
}

TEST_F(Check, NamesTrailingEmptyRowsOnce)
{
    // Four rows of seven empty cells each, as a spreadsheet leaves them behind the data.
    ScratchDir::write(dir_ / "tovrin.csv", two_items + ",,,,,,\n,,,,,,\n,,,,,,\n,,,,,,\n");
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 1) << run.text();
    // Counted rather than searched for, since one message per row would also satisfy a search.
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& line) { return line.find("empty in every cell") != std::string::npos; }),
              1)
        << run.text();
    // The other finding: the empty cells make `itemno` a column of decimals.
    EXPECT_EQ(run.lines.back(), "6 items checked: 1 error, 1 warning");
}

// Pictures that keep their shape are never stretched, whatever their own.
TEST_F(Check, PicturesThatKeepTheirShapeHaveNoAspectRatioOrOrientationToWarnOf)
{
    // The same square picture that draws the stretching warning in the table, where shapes are not
    // kept.
    write_picture(dir_ / "pic/p2.png", 300, 300);
    // Turned upright as its orientation asks, where shapes are kept.
    write_rotated_jpeg(dir_ / "pic/p4.jpg", 6);
    // `p4.png` stays in item 2, so the upright and the turned picture are both shown in this task.
    ScratchDir::write(dir_ / "tovrin.csv", header + "1,a.wav,p1.png,p2.png,p3.png,p4.jpg,2\n"
                                                    "2,b.wav,p3.png,p4.png,p1.png,p2.png,4\n");
    // Written with blanks around the equals sign and a Windows line end; the echo below shows the
    // setting in its plain form, without either.
    ScratchDir::write(dir_ / "tovrin.ini", "picture_shape = keep\r\n");
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 0) << run.text();
    // The echo of the settings adds a line to the report but not to the counts, so there are three
    // lines with no finding among them.
    ASSERT_EQ(run.lines.size(), 3u) << run.text();
    EXPECT_EQ(run.lines[1], "tovrin.ini: in force: picture_shape=keep");
    EXPECT_EQ(run.lines[2], "2 items checked: 0 errors, 0 warnings");
}

// Speech synthesis and many recordings begin with 40-60 ms of silence;
// from 75 ms on, a start cut late is more likely.
TEST_F(Check, AllowsTheSilenceThatSpeechBeginsWith)
{
    // Builds the silence and a 200 ms tone at 8000 Hz, where 8 frames are one millisecond. The
    // tone's own silent sample completes the count: 599 + 1 = 600 frames are 75 ms.
    const auto starting_after = [](int silent_frames) {
        std::vector<short> samples(static_cast<std::size_t>(silent_frames), 0);
        const auto rest = tone(1600, 8000);
        samples.insert(samples.end(), rest.begin(), rest.end());
        return samples;
    };
    // The tone's first sample is silent too.
    write_sound(dir_ / "picwav/a.wav", starting_after(599), 8000);  // 75 ms
    // 607 + 1 = 608 frames, one millisecond past the limit. The two files enclose the limit from
    // both sides, so a shift of it by a millisecond fails the test.
    write_sound(dir_ / "picwav/b.wav", starting_after(607), 8000);  // 76 ms
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 0) << run.text();
    EXPECT_FALSE(run.has("picwav/a.wav: warning: ")) << run.text();
    EXPECT_TRUE(run.has("picwav/b.wav: warning: ", "76 ms of silence at the start")) << run.text();
    EXPECT_EQ(run.lines.back(), "2 items checked: 0 errors, 1 warning");
}

// A 20000 x 20000 photo is 400 MB decoded whole even in grey; the session
// shrinks it while decoding, and so must the check. The largest process
// that the test waited for (the check) tells which happened.
TEST_F(Check, DecodesAHugeJpegShrunkAsTheSessionDoes)
{
    // The picture has no detail, so the file stays small on disk while its decoded size would be
    // large.
    ScratchDir::write(dir_ / "pic/huge.jpg", tovrin::testing::flat_grey_jpeg(20000, 20000));
    ScratchDir::write(dir_ / "tovrin.csv", header + "1,a.wav,p1.png,p2.png,p3.png,huge.jpg,2\n");
    const Output run = check(dir_);
    // The figures cover the children already waited for, so they have to be read after the run.
    // The peak is a maximum that does not go down again: a larger check run earlier in the same
    // process would show here too.
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_EQ(run.status, 0) << run.text();
    // Linux gives the figure in kilobytes, so dividing by 1024 gives megabytes. The bound of 300
    // lies below the 400 MB of a full grey decoding and leaves room for the program itself.
    EXPECT_LT(children.ru_maxrss / 1024, 300) << "MB at most in the check";
}

// Pictures of more pixels than the check lets its decodings hold at once
// (1 GiB at most) are decoded one at a time, and each still gets its own
// findings.
TEST_F(Check, DecodesPicturesTooLargeForItsMemoryBudgetEachInTurn)
{
    // 400, 324, 289 and 256 million pixels. At a single byte per pixel the four together come to
    // 1269 million bytes, more than the 1074 million of 1 GiB.
    const std::vector<unsigned> sides{20000, 18000, 17000, 16000};
    std::string list = header;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        std::string jpeg = tovrin::testing::flat_grey_jpeg(sides[i], sides[i]);
        // The third file loses the second half of its bytes, so one decoding fails among three
        // that succeed; it must neither stop the others nor take on their findings.
        if (i == 2)
            jpeg.resize(jpeg.size() / 2);
        const std::string name = "huge" + std::to_string(i + 1) + ".jpg";
        ScratchDir::write(dir_ / "pic" / name, jpeg);
        // One item per picture, with the same sound and small pictures throughout, so the findings
        // follow the order of `sides`.
        list += std::to_string(i + 1) + ",a.wav,p1.png,p2.png," + name + ",p4.png,1\n";
    }
    ScratchDir::write(dir_ / "tovrin.csv", list);
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 1) << run.text();
    const std::vector<std::string> findings(run.lines.begin() + 1, run.lines.end() - 1);
    ASSERT_EQ(findings.size(), 4u) << run.text();
    // Leaves out index 2, the cut file. The sizes expected are those of the picture itself, not
    // those of a decoding shrunk to save memory.
    for (const std::size_t i : {0u, 1u, 3u}) {
        const std::string side = std::to_string(sides[i]);
        EXPECT_TRUE(findings[i].starts_with("./pic/huge" + std::to_string(i + 1) + ".jpg: warning: aspect ratio 1.00 (" +
                                            side + " × " + side + ")"))
            << findings[i];
    }
    EXPECT_TRUE(findings[2].starts_with("./pic/huge3.jpg: error: is truncated")) << findings[2];
    EXPECT_EQ(run.lines.back(), "4 items checked: 1 error, 3 warnings");
}

// Qt's start-up takes the C library's locale from the environment; the
// figures the check prints keep their '.' under one that writes "1,5".
TEST_F(Check, FiguresKeepTheirDecimalPointUnderADecimalCommaLocale)
{
    write_picture(dir_ / "pic/p2.png", 300, 300);
    // Multiplied before it is divided, so nothing is lost to whole numbers: 463050 / 2 = 231525
    // frames, which are 10.5 s. The half second is needed for a decimal mark to be printed at all.
    write_sound(dir_ / "picwav/a.wav", tone(22050 * 21 / 2, 22050));
    const fs::path locales = tovrin::testing::fresh_directory("tovrin-check-locale-");
    // Empty when the system can offer no such locale, which is told apart from a run that printed
    // the wrong figures.
    const std::optional<std::string> printed =
        tovrin::testing::written_under_decimal_comma_locale(locales, [this] {
            // The locale is set for the program alone, through its environment; calling `check`
            // would leave no place for it.
            return run_tovrin("--check " + quoted(dir_.string()) + " --screen 1920x1080", "LC_ALL=de_DE.UTF-8").text();
        });
    // Done before the skip below, which leaves the test at once.
    fs::remove_all(locales);
    if (!printed)
        GTEST_SKIP() << "no locale that writes decimal commas";
    EXPECT_NE(printed->find("p2.png: warning: aspect ratio 1.00 (300 × 300) differs from the button's 1.58 "),
              std::string::npos)
        << *printed;
    EXPECT_NE(printed->find("a.wav: warning: lasts 10.5 s"), std::string::npos) << *printed;
}

// The check lays the window out as the session would, by the folder's
// settings file.
TEST_F(Check, LaysTheWindowOutClearOfNextWhenShapesAreKept)
{
    // Stretched has to come first: the settings file written for the second round stays in the
    // folder and would apply to both.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "shape kept" : "stretched");
        if (keep)
            ScratchDir::write(dir_ / "tovrin.ini", "picture_shape = keep\n");
        const Output run = check(dir_, "--screen 800x600");
        // The expected size comes from the same layout function that the test includes from the
        // program's sources, so a change of the layout's measures needs no change here.
        const QSize picture = tovrin::window_layout({800, 600}, keep).picture;
        EXPECT_NE(run.text().find("pictures " + std::to_string(picture.width()) + " × " +
                                  std::to_string(picture.height())),
                  std::string::npos)
            << run.text();
        // The comparison with `keep` covers both rounds: the line about the Next button must be
        // there when pictures are stretched and absent when their shape is kept.
        EXPECT_EQ(run.text().find("the Next button covers") == std::string::npos, keep) << run.text();
    }
}

TEST_F(Check, ReadsTheFallbackAndAnotherListAsTheProgramWould)
{
    // Renamed rather than copied, because the second name is read when the first does not exist.
    fs::rename(dir_ / "tovrin.csv", dir_ / "tovrin1.csv");
    const Output fallback = check(dir_);
    EXPECT_EQ(fallback.status, 0) << fallback.text();
    EXPECT_TRUE(fallback.has("Checking tovrin1.csv (read because tovrin.csv does not exist) in "));

    // Answer 9 is an error that the fallback list does not have, so the finding shows which of the
    // two lists was read.
    ScratchDir::write(dir_ / "other.csv", header + "7,a.wav,p1.png,p2.png,p3.png,p4.png,9\n");
    // The list is named without a folder, and is found in the folder given to `--check`.
    const Output other = check(dir_, "--list other.csv --screen 1920x1080");
    EXPECT_EQ(other.status, 1) << other.text();
    EXPECT_TRUE(other.has("other.csv: line 2: error: `ans` is \"9\""));
}

TEST_F(Check, SoundDevicesAreListedWithTheDefaultMarked)
{
    const Output run = run_tovrin("--sound-devices");
    EXPECT_EQ(run.status, 0) << run.text();
    EXPECT_TRUE(run.has("tovrin_direct (ALSA)")) << run.text();
    EXPECT_TRUE(run.has("default (ALSA) [default]")) << run.text();
    // Exactly one device may carry the mark; the search above would also pass if several did.
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& line) { return line.ends_with(" [default]"); }),
              1)
        << run.text();

    // The sound libraries' complaints about devices that are not there stay
    // off the console: nothing at all on standard error.
    const fs::path err = tovrin::testing::fresh_directory("tovrin-devices-") / "err.txt";
    // Run without `run_tovrin`, which drops the lines of standard error it does not know. Here a
    // single stray line counts, so the file is read whole.
    const std::string command = quoted(TOVRIN_BINARY) + " --sound-devices >/dev/null 2>" + quoted(err.string());
    // The raw wait status is 0 just when the program exited with 0, so it needs no unpacking.
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ScratchDir::read(err), "");
    fs::remove_all(err.parent_path());
}

// The task itself: an unknown device stops it before the window, with the
// name and the devices there are, and nothing is written.
TEST_F(Check, TaskDoesNotStartOnAnUnknownSoundDevice)
{
    // The program starts the task in the current folder, hence the `cd`; the paths of the program
    // and of the output files must therefore hold from there too. The offscreen platform lets Qt
    // start without a display.
    const Output run =
        run_tovrin("--sound-device no-such-card", "cd " + quoted(dir_.string()) + " && QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(run.status, 1) << run.text();
    EXPECT_TRUE(run.lines.empty()) << run.text();
    EXPECT_NE(run.sanitizer.find("tovrin: no sound output device is named \"no-such-card\"; the sound output "
                                 "devices are: "),
              std::string::npos)
        << run.sanitizer;
    // The list of devices must stand on the same line as the message: a line of its own that began
    // with "tovrin_direct" would not have been kept.
    EXPECT_NE(run.sanitizer.find("tovrin_direct (ALSA)"), std::string::npos) << run.sanitizer;
    // These two are where a session leaves its results; a refused start must not create even empty
    // ones.
    EXPECT_FALSE(fs::exists(dir_ / "selkar.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "selkar_trials.csv"));
}

// A study in noise: each item mixed as the session would, on the default
// device, its worst start point found; the one that would clip named with
// its peak and headroom, the trigger refused on a device without its channel.
TEST_F(Check, ItemsInNoiseThatWouldClipAreErrors)
{
    // A second of noise from a fixed formula, so each run mixes the same samples. The values jump
    // between -8192 and 8191: the first three are -8192, -273 and 7646.
    std::vector<short> noise;
    for (int i = 0; i < 22050; ++i)
        noise.push_back(static_cast<short>((i * 7919) % 16384 - 8192));
    write_sound(dir_ / "picwav/noise.wav", noise);
    ScratchDir::write(dir_ / "tovrin.ini", "masker = noise.wav\nsnr_db = 10\n");
    // The header loses its newline so that `snr_db` can become the eighth column. Item 1 leaves
    // the cell empty and item 2 asks for -20 dB, where the noise has ten times the amplitude of
    // the sound.
    ScratchDir::write(dir_ / "tovrin.csv", header.substr(0, header.size() - 1) + ",snr_db\n"
                                           "1,a.wav,p1.png,p2.png,p3.png,p4.png,2,\n"
                                           "2,b.wav,p3.png,p4.png,p1.png,p2.png,4,-20\n");
    Output run = check(dir_);
    EXPECT_EQ(run.status, 1) << run.text();
    EXPECT_TRUE(run.has("tovrin.csv: line 3: error: item 2: \"b.wav\" with \"noise.wav\" at an SNR of -20.0 dB",
                        "would clip: its peak where the masker starts at "))
        << run.text();
    EXPECT_TRUE(run.has("2 items checked: 1 error, 0 warnings")) << run.text();

    // The second part writes both files anew: the list goes back to the one without `snr_db`, and
    // the trigger channel is put far above what the default device has.
    ScratchDir::write(dir_ / "tovrin.ini", "masker = noise.wav\nsnr_db = 10\ntrigger_channel = 64\n");
    ScratchDir::write(dir_ / "tovrin.csv", two_items);
    run = check(dir_);
    EXPECT_EQ(run.status, 1) << run.text();
    // The text is matched in two pieces because the device's name and its number of channels stand
    // between them.
    EXPECT_TRUE(run.has("tovrin.ini: error: `trigger_channel` is 64, but the default output device (",
                        "output channels: the trigger cannot be played"))
        << run.text();
}

// A session does not start on a calibration it cannot read, in quiet too.
TEST_F(Check, ACalibrationThatCannotBeReadIsAnErrorWhateverTheTask)
{
    ScratchDir::write(dir_ / "tovrin.csv", two_items);
    // The level is a word where a number belongs. No masker is set in this folder, so the file is
    // read even though the task plays its sounds in quiet.
    ScratchDir::write(dir_ / "tovrin-calibration.ini", "[left]\ntransducer = TDH-39\nlevel_db = loud\n");
    const Output run = check(dir_);
    EXPECT_EQ(run.status, 1) << run.text();
    EXPECT_TRUE(run.has("tovrin-calibration.ini: error: ", "the task does not start")) << run.text();
}

// No task folder is needed: these runs end at the command line, or at a folder that is not there,
// before any item is checked.
TEST(CheckCommandLine, HelpVersionAndMistakes)
{
    const Output help = run_tovrin("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.has("Usage: tovrin"));
    // Every name the program takes is in its help, its older ones too.
    EXPECT_TRUE(help.has("Options of --timing-test (--self-test, its older name, is the same")) << help.text();
    const Output version = run_tovrin("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.has("tovrin "));
    // A mistake in the command gives 2, as an unusable list does, so a script can tell it from a
    // task with errors, which gives 1.
    EXPECT_EQ(run_tovrin("--list").status, 2);
    EXPECT_EQ(run_tovrin("--check . --screen 12").status, 2);
    EXPECT_EQ(run_tovrin("--check . --frobnicate").status, 2);
    EXPECT_EQ(run_tovrin("--check /no/such/folder --screen 1920x1080").status, 2);
    // Each message must be the first of the program's lines on standard error. An empty name in
    // shell quotes and a following option both count as no name: in `--sound-device --check .` the
    // second option is not swallowed as a device.
    const std::pair<const char*, const char*> mistakes[] = {
        {"--sound-device", "tovrin: --sound-device needs the name of an output device"},
        {"--sound-device ''", "tovrin: --sound-device needs the name of an output device"},
        {"--check . --sound-device", "tovrin: --sound-device needs the name of an output device"},
        {"--sound-device --check .", "tovrin: --sound-device needs the name of an output device"},
        {"--report . --sound-device hw:0,0", "tovrin: --sound-device goes with starting the task or with --check"},
        {"--report . --exclusive", "tovrin: --exclusive goes with starting the task or with --check"},
        {"--timing-test --clicks 1", "tovrin: --clicks needs a number of clicks from 2 to 1000"},
        // Qt's option is never taken for the folder.
        {"--check -platform offscreen",
         "tovrin: -platform is Qt's own option, which only the task takes: --check shows no window"},
        {"--timing-test --clicks many", "tovrin: --clicks needs a number of clicks from 2 to 1000"},
        {"--clicks 10", "tovrin: --clicks goes with --timing-test"},
        {"--check . --input-device mic", "tovrin: --input-device goes with --timing-test"},
        {"--timing-test --check .", "tovrin: --check, --report, --timing-test and --calibrate go one at a time"},
        {"--timing-test --screen 1920x1080", "tovrin: --screen does not go with --timing-test"},
        {"--sound-device hw:0,0 --screen 1920x1080", "tovrin: --screen goes with --check"},
        // An option that is neither the program's nor Qt's never starts the task.
        {"--frobnicate", "tovrin: unknown option --frobnicate"},
        {"-subject S1", "tovrin: unknown option -subject; did you mean --subject?"},
        {"--seed 12x", "tovrin: --seed needs a whole number from 0 to 9007199254740991"},
        {"--check . --subject S1", "tovrin: --subject goes with starting the task, not with --check"},
    };
    // A plain loop in one test, so the arguments are added to the failure messages to tell which
    // row went wrong.
    for (const auto& [arguments, message] : mistakes) {
        const Output run = run_tovrin(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        // `sanitizer` holds the kept lines of standard error, so a sanitizer's report printed
        // ahead of the message fails this as well.
        EXPECT_TRUE(run.sanitizer.starts_with(message)) << arguments << ": " << run.sanitizer;
    }
}

// Reads the example folder in place and changes nothing in it, so a change to the example that
// brings in a finding fails here.
TEST(CheckExample, BundledExampleChecksClean)
{
    // Called here because this test has no fixture to do it; it has to come before the program
    // asks for the default device.
    tovrin::testing::SoundCapture::instance();
    const Output run = run_tovrin("--check " + quoted(TOVRIN_EXAMPLE_DIR) + " --screen 1920x1080");
    EXPECT_EQ(run.status, 0) << run.text();
    // The number of items is part of the text, so it needs changing when the example's list grows
    // or shrinks.
    EXPECT_TRUE(run.has("8 items checked: 0 errors, 0 warnings")) << run.text();
}

}  // namespace
