/*
 * Keeps the sound level calibration of the left and right ear in one text file of [left] and
 * [right] sections. Reading goes from read_calibration to a Reader, which first collects each
 * section's raw text with its line numbers and then checks and converts it, so an error can name
 * the file and usually the line. Writing goes through write_calibration, which checks the new
 * measurement, merges it with the other ear's stored one and replaces the file by a rename. Both
 * directions share the key list and the numeric ranges, so what is written can be read back.
 * Problems are thrown as CalibrationError.
 */
#include "taskfiles/calibration.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/text.hpp"
#include "support/utf8_path.hpp"
#include "taskfiles/fileio.hpp"

namespace tovrin::taskfiles {
namespace {

// The keys of a section in the order written. full_scale_db_spl is
// written for the reader's eye and checked on reading, never taken
// instead of the reading it follows from.
constexpr std::array keys{"transducer", "device", "signal", "level_db", "reading_db_spl",
                          "full_scale_db_spl", "date", "by"};
// Without these an ear's calibration cannot be used or told apart from
// an older one.
constexpr std::array required{"transducer", "level_db", "reading_db_spl", "date"};

// The meter's range the command takes; a file edited by hand is held to it too.
constexpr double lowest_reading = 20, highest_reading = 150;
// A digital RMS above 0 dB clips whatever the signal; below -120 dB a
// meter reads the room, not the signal.
constexpr double lowest_level = -120, highest_level = 0;

// The name shown in messages, not the path that is opened. For "." or an empty folder it is the
// bare file name, without a "./" in front.
std::string file_name(const std::string& dir)
{
    return dir == "." || dir.empty() ? std::string(calibration_file) : dir + "/" + std::string(calibration_file);
}

std::filesystem::path file_path(const std::string& dir)
{
    return utf8_path(dir.empty() ? "." : dir) / utf8_path(calibration_file);
}

std::string shortest(double value)
{
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

// One section as text, before any value is checked. Both arrays are indexed like keys. A value
// that is not set means the key is absent, while an empty string means the key stood there with
// nothing after the equals sign.
struct Section {
    std::size_t line = 0;
    std::array<std::optional<std::string>, keys.size()> values{};
    std::array<std::size_t, keys.size()> lines{};
};

// keys.size() stands for an unknown key. Only parse tests for it; the other callers pass literal
// names and index the arrays with the result unchecked, so those names must stay in keys.
std::size_t key_index(std::string_view key)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (key == keys[i])
            return i;
    return keys.size();
}

class Reader {
public:
    explicit Reader(std::string name)
        : name_(std::move(name))
    {
    }

    [[noreturn]] void fail(std::size_t line, const std::string& why) const
    {
        throw CalibrationError(name_ + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") + why);
    }

    // The value must be set, since it is dereferenced here without a test. ear() makes sure of
    // that through the required keys, or by asking first for full_scale_db_spl.
    double number(const Section& section, std::size_t key, std::string_view ear, double low, double high) const
    {
        const std::string& text = *section.values[key];
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars stops at the first character it cannot use: "85.5 dB" gives 85.5 with the end
        // before the blank, and only the comparison with the text's end refuses it. It also
        // accepts "inf" and "nan", which isfinite turns away.
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            fail(section.lines[key], std::string(keys[key]) + " of [" + std::string(ear) + "] is \"" + text +
                                         "\", not a number (such as 85.5)");
        if (value < low || value > high)
            fail(section.lines[key], std::string(keys[key]) + " of [" + std::string(ear) + "] is " + text +
                                         ", outside " + shortest(low) + " to " + shortest(high));
        return value;
    }

    // Turns a collected section into a checked measurement. The required keys come first, because
    // number() relies on them being there.
    EarCalibration ear(const Section& section, std::string_view ear) const
    {
        for (const char* key : required)
            if (!section.values[key_index(key)])
                fail(section.line, "[" + std::string(ear) + "] has no " + key + " (it needs " +
                                       "transducer, level_db, reading_db_spl and date)");
        // A missing key and an empty one both become "" here, which is how device, signal and by
        // may be left out.
        const auto text = [&](const char* key) { return section.values[key_index(key)].value_or(""); };
        EarCalibration result;
        result.transducer = text("transducer");
        // "transducer =" passes the check for required keys, since the key is present, so the
        // empty value is caught separately.
        if (result.transducer.empty())
            fail(section.lines[key_index("transducer")], "transducer of [" + std::string(ear) + "] is empty");
        result.device = text("device");
        result.signal = text("signal");
        result.level_db = number(section, key_index("level_db"), ear, lowest_level, highest_level);
        result.reading_db_spl =
            number(section, key_index("reading_db_spl"), ear, lowest_reading, highest_reading);
        result.date = text("date");
        result.by = text("by");
        const std::size_t full_scale = key_index("full_scale_db_spl");
        // The wide bounds leave the real test to the comparison. With level_db -20 and
        // reading_db_spl 85.5 the figure is 105.5, so 105.504 is within the tolerance and 105.51
        // is refused.
        if (section.values[full_scale]) {
            // A hand-edited figure that no longer follows from the
            // measurement: which one is right cannot be told.
            const double given = number(section, full_scale, ear, -1e9, 1e9);
            if (std::abs(given - result.full_scale_db_spl()) > 0.005)
                fail(section.lines[full_scale],
                     "full_scale_db_spl of [" + std::string(ear) + "] is " + *section.values[full_scale] +
                         " but reading_db_spl - level_db is " + shortest(result.full_scale_db_spl()) +
                         "; measure again with tovrin --calibrate");
        }
        return result;
    }

    // Values are converted only after the last line is read, so keys may come in any order within
    // a section. A missing key is therefore reported only once the whole text has been split
    // without an error.
    Calibration parse(std::string_view content) const
    {
        // With the byte order mark left in place, a [left] on the first line would not start with
        // a bracket and would not be seen as a section.
        if (content.starts_with("\xEF\xBB\xBF"))
            content.remove_prefix(3);
        std::optional<Section> left, right;
        // Points at the section that key lines go into; null until the first header, which is how
        // a key above every section is noticed.
        std::optional<Section>* current = nullptr;
        std::size_t number = 0;
        while (!content.empty()) {
            ++number;
            const std::size_t end = content.find_first_of("\r\n");
            const std::string_view raw = content.substr(0, end);
            // CR LF, LF and a lone CR each end one line. For "a\r\nb" the end is at 1 and three
            // characters go, leaving "b"; counting CR LF as two would put later line numbers off.
            if (end == std::string_view::npos)
                content = {};
            else
                content.remove_prefix(end + (content.substr(end, 2) == "\r\n" ? 2 : 1));
            const std::string_view line = trimmed(raw);
            if (line.empty() || line.starts_with(';') || line.starts_with('#'))
                continue;
            if (line.starts_with('[')) {
                if (!line.ends_with(']'))
                    fail(number, "\"" + std::string(line) + "\" is not a section such as [left]");
                // The line has at least two characters here, since a lone "[" fails the check for
                // the closing bracket, so size() - 2 cannot wrap around.
                const std::string_view name = trimmed(line.substr(1, line.size() - 2));
                if (name != "left" && name != "right")
                    fail(number, "unknown section [" + std::string(name) + "]: the sections are [left] and [right]");
                current = name == "left" ? &left : &right;
                if (*current)
                    fail(number, "[" + std::string(name) + "] a second time (first on line " +
                                     std::to_string((*current)->line) + ")");
                // The section exists from its header on, even if no key follows. An empty [left]
                // is thus refused for its missing keys instead of passing as an ear without
                // calibration.
                current->emplace();
                (*current)->line = number;
                continue;
            }
            // Only the first equals sign splits the line, so "device = a=b" gives the value "a=b".
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos)
                fail(number, "\"" + std::string(line) + "\" is not a key = value line");
            const std::string key(trimmed(line.substr(0, equals)));
            if (!current)
                fail(number, key + " outside a section: it goes under [left] or [right]");
            const std::size_t index = key_index(key);
            if (index == keys.size())
                fail(number, "unknown key " + key + " (the keys are transducer, device, signal, level_db, "
                                                    "reading_db_spl, full_scale_db_spl, date and by)");
            // Tests whether the key was seen, not whether its value has text, so a repeat after an
            // empty value is refused too.
            if ((**current).values[index])
                fail(number, key + " a second time in this section (first on line " +
                                 std::to_string((**current).lines[index]) + ")");
            (**current).values[index] = std::string(trimmed(line.substr(equals + 1)));
            (**current).lines[index] = number;
        }
        if (!left && !right)
            fail(0, "holds neither a [left] nor a [right] section");
        // One section is enough; the ear without one stays unset.
        Calibration calibration;
        if (left)
            calibration.left = ear(*left, "left");
        if (right)
            calibration.right = ear(*right, "right");
        return calibration;
    }

private:
    std::string name_;
};

void write_section(std::string& out, std::string_view ear, const EarCalibration& calibration,
                   std::string_view newline)
{
    // The order must be that of keys. All entries are strings, so a swapped pair would still
    // compile and be written under the wrong names. The full-scale figure is worked out anew here
    // and so agrees with the check on reading.
    const std::array<std::string, keys.size()> values{
        calibration.transducer,
        calibration.device,
        calibration.signal,
        shortest(calibration.level_db),
        shortest(calibration.reading_db_spl),
        shortest(calibration.full_scale_db_spl()),
        calibration.date,
        calibration.by};
    out += "[" + std::string(ear) + "]";
    out += newline;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out += std::string(keys[i]) + " = " + values[i];
        out += newline;
    }
}

std::string describe(const EarCalibration& ear)
{
    return ear.transducer + " (" + ear.date + ")";
}

}  // namespace

// One description serves both ears when transducer and date agree; otherwise each is named with
// its ear. Without any calibration the result is empty.
std::string Calibration::summary() const
{
    if (left && right) {
        if (left->transducer == right->transducer && left->date == right->date)
            return describe(*left);
        return "left " + describe(*left) + "; right " + describe(*right);
    }
    if (left)
        return "left " + describe(*left);
    if (right)
        return "right " + describe(*right);
    return {};
}

// Only a file that does not exist gives nullopt. One that is there but cannot be read or
// understood throws, so callers can tell "never calibrated" from "damaged".
std::optional<Calibration> read_calibration(const std::string& dir)
{
    const std::filesystem::path path = file_path(dir);
    const std::string name = file_name(dir);
    std::error_code error;
    // The error code overload keeps status from throwing. Failures other than a missing file are
    // left to read_whole_file, which reports their reason.
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    if (std::filesystem::is_directory(status))
        throw CalibrationError(name + ": cannot be read: it is a folder");
    const ReadResult read = read_whole_file(path);
    if (read.error != 0)
        throw CalibrationError(name + ": cannot be read: " + system_reason(read.error));
    return Reader(name).parse(read.content);
}

// Every check of the arguments comes before the old file is read or the disk is touched, so a
// refused measurement changes nothing. "both" replaces both ears without reading the old file, so
// a malformed one does not stop it.
void write_calibration(const std::string& dir, std::string_view ear, const EarCalibration& measured)
{
    const std::string name = file_name(dir);
    if (ear != "left" && ear != "right" && ear != "both")
        throw CalibrationError(name + ": not written: the ear is \"" + std::string(ear) +
                               "\", not left, right or both");
    // The format has no escaping: text after a line break would be parsed as a line of its own,
    // perhaps as a key or a section.
    for (const std::string* value : {&measured.transducer, &measured.device, &measured.signal, &measured.date,
                                     &measured.by})
        if (value->find_first_of("\r\n") != std::string::npos)
            throw CalibrationError(name + ": not written: \"" + *value + "\" holds a line break");
    if (trimmed(measured.transducer).empty() || trimmed(measured.date).empty())
        throw CalibrationError(name + ": not written: the transducer and the date are needed");
    // The finite checks are needed beside the ranges, because every comparison with NaN is false
    // and would let it through.
    if (!std::isfinite(measured.level_db) || !std::isfinite(measured.reading_db_spl) ||
        measured.level_db < lowest_level || measured.level_db > highest_level ||
        measured.reading_db_spl < lowest_reading || measured.reading_db_spl > highest_reading)
        throw CalibrationError(name + ": not written: a reading of " + shortest(measured.reading_db_spl) +
                               " dB SPL at " + shortest(measured.level_db) +
                               " dB re full scale is outside the range (20 to 150 dB SPL, -120 to 0 dB)");

    Calibration calibration;
    if (ear != "both") {
        // The other ear's measurement stays; a file that cannot be read
        // would lose it, so nothing is written over it.
        if (auto existing = read_calibration(dir))
            calibration = std::move(*existing);
    }
    // With the ear already checked, "not right" means left or both, and "not left" below means
    // right or both.
    if (ear != "right")
        calibration.left = measured;
    if (ear != "left")
        calibration.right = measured;

    const std::string_view newline = detail::line_ending();
    std::string content = "; tovrin --calibrate: the dB SPL that a signal of an RMS of full scale gives on each";
    content += newline;
    content += "; ear's transducer (full_scale_db_spl = reading_db_spl - level_db; levels in dB re full-scale RMS)";
    content += newline;
    if (calibration.left)
        write_section(content, "left", *calibration.left, newline);
    if (calibration.left && calibration.right)
        content += newline;
    if (calibration.right)
        write_section(content, "right", *calibration.right, newline);

    // Written beside and renamed over it, so that a write cut short (a full
    // disk, a power cut) leaves the last calibration whole.
    const std::filesystem::path path = file_path(dir);
    std::filesystem::path partial = path;
    // += extends the file name instead of adding a path component, so the partial file lies in the
    // same folder and the rename stays within one file system.
    partial += ".partial";
    {
        // Binary mode keeps the line endings as built; text mode on Windows would turn "\r\n" into
        // "\r\r\n".
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        const int open_error = errno;
        if (!file)
            throw CalibrationError(name + ": cannot be written: " + system_reason(open_error));
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the stream's buffer, so a full disk may show only now. The stream is
        // therefore tested after close, not after write.
        file.close();
        if (!file) {
            const int write_error = errno;
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw CalibrationError(name + ": cannot be written: " + system_reason(write_error));
        }
    }
    // The content goes to disk before the rename; otherwise a power cut could leave the final name
    // on a file whose data never arrived.
    detail::push_to_disk(partial);
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw CalibrationError(name + ": cannot be written: " + error.message());
    }
    // The rename is a change to the folder, which has to be synced separately from the file.
    detail::push_names_to_disk(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

}  // namespace tovrin::taskfiles
