/*
 * Checks a task folder without running a session, writes what it finds to a stream and returns an
 * exit code. run_check makes the folder the working directory, loads the item list and reads the
 * settings, then gathers the findings of the separate checks in one vector that is written and
 * counted at the end. The settings steer the later checks: the picture shape goes into the layout,
 * and the layout's picture size into the media check. A folder or list that cannot be used ends
 * the run early, while a problem in the settings or the calibration becomes a finding and the rest
 * goes on.
 */
#include "check/check.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "itemlist_check.hpp"
#include "media_check.hpp"
#include "noise_check.hpp"
#include "track_check.hpp"
#include "media/outputdevice.hpp"
#include "taskfiles/calibration.hpp"
#include "check/screen.hpp"
#include "task/taskstate.hpp"
#include "task/trialrecorder.hpp"
#include "taskfiles/itemlist.hpp"
#include "taskfiles/settingsfile.hpp"
#include "support/utf8_path.hpp"
#include "layout/window_layout.hpp"

namespace tovrin::check {
namespace {

// Warnings do not change the code: a run with 0 errors and 3 warnings still returns 0.
// exit_unusable is for a run that checked no item.
constexpr int exit_clean = 0;
constexpr int exit_errors = 1;
constexpr int exit_unusable = 2;

// What the lab's settings file gets wrong, and what it asks of the list.
std::vector<Finding> check_lab_settings(const taskfiles::SettingsRead& lab, const LoadedList& list)
{
    const std::string file(taskfiles::settings_file);
    std::vector<Finding> findings;
    for (const taskfiles::SettingsProblem& problem : lab.problems)
        findings.push_back({0, file, problem.line, Severity::error, problem.text + "; the task does not start"});
    // The two branches below report only a disagreement: `practice` on with the column there, or
    // off without it, gives no finding.
    const bool has_practice = std::find(list.header.begin(), list.header.end(), "practice") != list.header.end();
    if (lab.settings.practice && !has_practice) {
        // nearest_name may find nothing close; the question then drops out and the sentence still
        // reads whole.
        const auto near = nearest_name("practice", list.header);
        findings.push_back({0, list.file, 1, Severity::error,
                            "`practice` is on in " + file + ", but there is no column `practice`" +
                                (near ? "; did you mean `" + *near + "`?" : std::string()) +
                                ": no item would be a practice item"});
    } else if (!lab.settings.practice && has_practice) {
        findings.push_back({0, list.file, 1, Severity::warning,
                            "there is a column `practice`, but `practice` is not on in " + file +
                                ": its practice items are presented and scored as the others"});
    }
#ifndef _WIN32
    // Built only away from Windows, so the same folder checked on Windows does not get this
    // warning.
    if (lab.settings.raw_audio)
        findings.push_back({0, file, 0, Severity::warning,
                            "`raw_audio` is on, but raw mode is Windows' (WASAPI): here the sounds play as "
                            "without it"});
#endif
    return findings;
}

// Whether the settings or the list ask for anything a session would mix.
bool mixes_anything(const taskfiles::LabSettings& lab, const LoadedList& list)
{
    // Default settings stand for "not asked for", so the comparisons of ear and masker_mode need
    // no change here if their defaults do.
    const taskfiles::LabSettings plain;
    if (lab.track || !lab.masker.empty() || lab.snr_db || lab.speech_level_db || lab.ear != plain.ear ||
        lab.trigger_channel != 0 || lab.masker_mode != plain.masker_mode)
        return true;
    // The header alone decides: a column whose cells are all blank still sends the list through
    // check_noise.
    for (const char* column : {"masker", "snr_db", "ear", "masker_ear", "speech_level_db", "masker_level_db"})
        if (std::find(list.header.begin(), list.header.end(), column) != list.header.end())
            return true;
    return false;
}

// Each item's mix as a session in this folder would make it, on the device
// it would play on.
std::vector<Finding> check_mixes(const taskfiles::SettingsRead& lab, const LoadedList& list,
                                 const MediaCheckSettings& media)
{
    std::vector<Finding> findings;
    // A session refuses to start on a calibration it cannot read, whatever the task asks.
    std::optional<taskfiles::Calibration> calibration;
    try {
        // Read before the early return below, so that a broken calibration is reported even for a
        // folder that mixes nothing.
        calibration = taskfiles::read_calibration(".");
    } catch (const std::exception& error) {
        // `calibration` stays empty after a failed read, and check_noise still runs with it, so
        // this error does not hide those of the mixes.
        findings.push_back({0, std::string(taskfiles::calibration_file), 0, Severity::error,
                            std::string(error.what()) + "; the task does not start"});
    }
    if (!mixes_anything(lab.settings, list))
        return findings;
    // The two fields copied from `media` are set outside the try block: if the device does not
    // open, its fields keep their defaults and the mixes are still checked.
    NoiseCheckSettings settings;
    settings.wavpath = media.wavpath;
    settings.dtypeq = media.dtypeq;
    try {
        // Where it does not open, the media check says so.
        const media::OutputDeviceProbe device(media.sound_device);
        settings.device = (media.sound_device.name ? "the output device " + device.device_name()
                                                   : "the default output device (" + device.device_name() + ")");
        // stream_rate, unlike the channels, is set only for a device that is not direct; a direct
        // one leaves it at its default.
        settings.device_channels = device.max_channels();
        if (!device.direct())
            settings.stream_rate = device.stream_for({2, 44100, media::sample_format(media.dtypeq)}).rate;
    } catch (const std::exception&) {
    }
    for (Finding& finding : check_noise(list, lab.settings, calibration, settings))
        findings.push_back(std::move(finding));
    return findings;
}

// Adds a bare "s", so the word needs a regular plural: 0 gives "0 items", 1 gives "1 item".
std::string plural(std::size_t n, const std::string& word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The raw bytes, for hints about why the reader refused them; empty if unreadable.
std::string file_content(const std::string& name)
{
    // Binary mode keeps Windows from changing line ends or stopping at a Ctrl+Z byte, which would
    // hide from the hint what the file really holds.
    std::ifstream file(utf8_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Screen screen_for(const CheckOptions& options)
{
    // Both paths start Qt; a size given in the options only replaces the detection.
    if (options.screen) {
        start_qt_without_display();
        return {*options.screen, "from --screen"};
    }
    return detect_screen_and_start_qt();
}

}  // namespace

int run_check(const CheckOptions& options, std::ostream& out)
{
    std::error_code entered;
    // Comes first because relative names used later, such as the list's, the "." of the settings
    // and calibration, and the data file's, are resolved against this folder. The error_code
    // overload turns a missing folder into a message and exit code 2 instead of an exception. The
    // old working directory is not restored on return.
    std::filesystem::current_path(utf8_path(options.dir), entered);
    if (entered) {
        out << options.dir << ": error: cannot be used as the task folder: " << entered.message() << '\n'
            << "0 items checked: the task folder cannot be used\n";
        return exit_unusable;
    }
    const Screen screen = screen_for(options);

    LoadedList list;
    try {
        list = load_item_list(options.list);
    } catch (const std::exception& error) {
        out << error.what() << '\n';
        // The hint looks at the list asked for, or at the fallback list if that one does not
        // exist.
        const std::string read = std::filesystem::exists(utf8_path(options.list))
                                     ? options.list
                                     : std::string(taskfiles::fallback_item_list);
        if (const std::string hint = unreadable_list_hint(file_content(read)); !hint.empty())
            out << read << ": hint: " << hint << '\n';
        out << "0 items checked: the item list cannot be used\n";
        return exit_unusable;
    }
    // The settings file as a session in this folder would read it; with
    // errors the rest is checked as without the keys that are wrong.
    const taskfiles::SettingsRead lab = taskfiles::read_settings_file(".");
    // Pictures keep their shape where the folder's settings say so.
    const bool keep_shape = lab.settings.keep_picture_shape;
    // One layout serves both the heading and the media check, so the picture size printed is the
    // one the check is given.
    const WindowLayout layout = window_layout(screen.size, keep_shape);
    out << "Checking " << list.file << (list.note.empty() ? "" : " (" + list.note + ")") << " in "
        << path_utf8(std::filesystem::current_path()) << " for a screen of " << screen.size.width() << " × "
        << screen.size.height() << " (" << screen.source << "), pictures " << layout.picture.width() << " × "
        << layout.picture.height() << '\n';

    // Left out when the file has problems, as those are listed among the findings.
    if (lab.exists && lab.problems.empty())
        out << taskfiles::settings_file << ": in force: "
            << (lab.settings.in_force.empty() ? std::string("nothing (it sets no key)") : lab.settings.in_force)
            << '\n';

    // Made with its defaults and not from the folder's files: the sound and picture folders,
    // dtypeq and the data file's name are the program's own.
    const task::TaskSettings program;
    MediaCheckSettings media;
    media.wavpath = program.wavpath;
    media.picdir = program.picdir;
    media.dtypeq = program.dtypeq;
    media.picture_size = layout.picture;
    media.keep_picture_shape = keep_shape;
    media.sound_device = options.sound_device;

    // The checks return their own vectors, which are moved onto this one. check_mixes also reads
    // `media`, so that must be filled before.
    std::vector<Finding> findings = check_item_list(list);
    for (Finding& finding : check_lab_settings(lab, list))
        findings.push_back(std::move(finding));
    for (Finding& finding : check_screen(screen, keep_shape))
        findings.push_back(std::move(finding));
    for (Finding& finding : check_media(list, media_uses(list), media))
        findings.push_back(std::move(finding));
    for (Finding& finding : check_track(list, lab.settings))
        findings.push_back(std::move(finding));
    for (Finding& finding : check_mixes(lab, list, media))
        findings.push_back(std::move(finding));
    // A data file that a spreadsheet re-saved would send the session's rows
    // to a file beside it.
    if (const auto unfit =
            task::data_file_misfit(program.trialfile, list.items.empty() ? nullptr : &list.items.front()))
        findings.push_back({0, program.trialfile, 0, Severity::error,
                            "cannot take this program's rows: " + *unfit +
                                "; a session would write them to a new file beside it: rename or move this one"});

    // Takes the vector away, so a new check has to add its findings above. With 12 items, 1 error
    // and 2 warnings the last line reads "12 items checked: 1 error, 2 warnings".
    const Tally tally = write_findings(std::move(findings), out);
    out << plural(list.items.size(), "item") << " checked: " << plural(tally.errors, "error") << ", "
        << plural(tally.warnings, "warning") << '\n';
    return tally.errors > 0 ? exit_errors : exit_clean;
}

}  // namespace tovrin::check
