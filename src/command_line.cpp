/*
 * Turns the program's arguments into one Command and carries out the actions that need no task
 * window. command_line_arguments collects the words in UTF-8, parse_command_line reads them once
 * from left to right and then tests whether the options go together, and run_command acts on the
 * result and returns the exit status. A mistake travels as a Command too, with the action
 * usage_error and its message, so parsing itself prints nothing. Action::start_task is not carried
 * out here; its settings wait in command.task for whoever starts the task.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string_view>

#include "check/calibrate.hpp"
#include "check/check.hpp"
#include "check/screen.hpp"
#include "check/timingtest.hpp"
#include "media/sounddevices.hpp"
#include "support/edit_distance.hpp"
#include "support/text.hpp"
#include "task/taskstate.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace tovrin {
namespace {

// Used only to suggest a spelling; parse_command_line compares against its own literals. An option
// added there is accepted without an entry here but never suggested. Each entry must begin with
// two dashes, because nearest_own_option cuts off exactly two characters.
constexpr std::array own_options{"--check",         "--list",    "--screen",        "--report",  "--out",
                                 "--sound-device",  "--exclusive", "--timing-test", "--self-test", "--input-device", "--clicks",
                                 "--sound-devices", "--subject", "--seed",          "--help",    "--version", "--calibrate",
                                 "--ear",           "--level-db", "--tone",         "--transducer", "--by"};

// Qt's own options, which QApplication takes out of the arguments itself
// (QGuiApplication's and QApplication's, and the X11 ones of the xcb
// platform), with one dash or two; those that take a value take the next
// argument unless it is given after "=".
struct QtOption {
    // False also for a word without a dash, so a folder name never passes for one of Qt's options.
    bool is_qt = false;
    // Tells the parser to step over the following argument too; set only together with is_qt.
    bool takes_next = false;
};

// Strips the dash or dashes, cuts the name at "=", and looks it up in one of three tables. The
// form with "=" is looked up in with_equals alone, so "-style=fusion" is Qt's while
// "-platform=offscreen" is not and ends as an unknown option. Case counts, and a bare "-" or "--"
// leaves an empty name that no table holds.
QtOption qt_option(std::string_view argument)
{
    // Names whose value is the next argument. "style" and "stylesheet" stand here and in
    // with_equals, since both ways of writing them are taken.
    static constexpr std::array with_value{
        "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
        "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "fn", "font", "bg",
        "background", "fg", "foreground", "btn", "button", "name", "title", "visual", "ncols", "im",
        "inputstyle"};
    static constexpr std::array alone{"widgetcount", "reverse", "nograb", "dograb", "sync", "cmap",
                                      "testability"};
    static constexpr std::array with_equals{"qmljsdebugger", "dialogs", "fontengine", "style", "stylesheet"};
    if (!argument.starts_with('-'))
        return {};
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const auto equals = argument.find('=');
    // Without "=", equals is npos and substr gives the whole argument, so one line serves both
    // forms.
    const std::string_view name = argument.substr(0, equals);
    // The value is already inside this argument, so takes_next stays false; otherwise the parser
    // would swallow the word after it.
    if (equals != std::string_view::npos)
        return {std::find(with_equals.begin(), with_equals.end(), name) != with_equals.end(), false};
    if (std::find(with_value.begin(), with_value.end(), name) != with_value.end())
        return {true, true};
    return {std::find(alone.begin(), alone.end(), name) != alone.end(), false};
}

// "; did you mean --subject?" for an option written near one of ours.
std::string nearest_own_option(std::string_view argument)
{
    // Only the name is compared: "--subjet=S01" and "-subjet" both come down to "subjet". The
    // parser has no "--option=value" form for its own options, so "--seed=5" lands here as an
    // unknown option as well.
    std::string_view bare = argument.substr(0, argument.find('='));
    while (bare.starts_with('-'))
        bare.remove_prefix(1);
    // The lambda drops the two dashes of each entry, to set bare name against bare name. An empty
    // result adds nothing to the message.
    const auto best = nearest_choice(bare, own_options, 2, [](std::string_view option) { return option.substr(2); });
    return best ? "; did you mean " + *best + "?" : std::string();
}

// One line a device, as --sound-device takes its name.
int list_sound_devices(std::ostream& out, std::ostream& err)
{
    // A failure to list the devices and an empty list both give status 1 with a message on err, so
    // out carries nothing but device lines.
    std::vector<media::ListedDevice> devices;
    try {
        devices = media::output_devices();
    } catch (const std::exception& error) {
        err << "tovrin: " << error.what() << '\n';
        return 1;
    }
    if (devices.empty()) {
        err << "tovrin: " << media::no_output_device_message() << '\n';
        return 1;
    }
    for (const media::ListedDevice& device : devices)
        out << device.describe() << (device.is_default ? " [default]" : "") << '\n';
    return 0;
}

// Starts from a fresh Command, so nothing parsed before the mistake reaches the caller along with
// it.
Command usage_error(std::string why)
{
    Command command;
    command.action = Action::usage_error;
    command.error = std::move(why);
    return command;
}

}  // namespace

// Works in two stages. The loop stores values and notes which options were seen; the tests after
// it refuse combinations, so options may come in almost any order. A mistake in a single option
// returns from inside the loop, ahead of any complaint about combinations. An option given twice
// keeps its last value, while the paths of --report add up.
Command parse_command_line(const std::vector<std::string>& arguments)
{
    Command command;
    // These flags say that an option was given, which its stored value cannot: "--clicks 100"
    // equals the default that usage() names, yet must still be refused without --timing-test.
    bool check = false, list = false, screen = false, report = false, out = false;
    bool timing_test = false, input = false, clicks = false, subject = false, seed = false;
    bool calibrate = false;
    const char* calibrate_option = nullptr;   // the first option that only --calibrate takes
    std::optional<std::string> qt_argument;  // Qt's own, which only the task passes on
    std::optional<std::string> stray;        // a word that no option takes
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option's value is the next argument unless that begins with two dashes. "--list
        // --seed 5" is therefore a missing list name, while "--level-db -20" has its value. An
        // empty argument counts as a value here, so options that cannot use one test for it
        // themselves.
        const bool has_value = i + 1 < arguments.size() && !arguments[i + 1].starts_with("--");
        // A folder, unless it is one of Qt's options (`--check -platform offscreen`).
        const bool has_dir = has_value && !qt_option(arguments[i + 1]).is_qt;
        // Help, version and --sound-devices return at once: whatever follows them is not looked
        // at, and the combination tests are skipped. A mistake standing before them is still
        // reported instead.
        if (argument == "--help" || argument == "--version") {
            command.action = argument == "--help" ? Action::help : Action::version;
            return command;
        } else if (argument == "--sound-devices") {
            command.action = Action::list_sound_devices;
            return command;
        } else if (argument == "--sound-device") {
            if (!has_value || arguments[i + 1].empty())
                return usage_error("--sound-device needs the name of an output device (--sound-devices lists them)");
            // The ++i moves past the value, so that the loop does not meet it again as a stray
            // word. Each option that takes a value has to do this.
            command.sound_device.name = arguments[++i];
        } else if (argument == "--exclusive") {
            command.sound_device.exclusive = true;
        } else if (argument == "--timing-test" || argument == "--self-test") {
            // --self-test: its first name, kept for the lab that learnt it.
            timing_test = true;
            // Without a folder the option still counts and dir keeps its default.
            if (has_dir)
                command.timing_test.dir = arguments[++i];
        } else if (argument == "--input-device") {
            if (!has_value || arguments[i + 1].empty())
                return usage_error("--input-device needs the name of an input device");
            input = true;
            command.timing_test.input = arguments[++i];
        } else if (argument == "--clicks") {
            int value = 0;
            const std::string& text = has_value ? arguments[i + 1] : std::string();
            // from_chars skips no blanks and takes no plus sign, and end must reach the end of the
            // text, so "12x", " 12" and "+12" are refused. A missing value arrives as empty text,
            // and a number too large for int comes back as an error rather than wrapped.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (!has_value || error != std::errc() || end != text.data() + text.size() || value < 2 || value > 1000)
                return usage_error("--clicks needs a number of clicks from 2 to 1000");
            ++i;
            clicks = true;
            command.timing_test.clicks = value;
        } else if (argument == "--calibrate") {
            calibrate = true;
            if (has_dir)
                command.calibrate.dir = arguments[++i];
        } else if (argument == "--ear") {
            if (!has_value || (arguments[i + 1] != "left" && arguments[i + 1] != "right"))
                return usage_error("--ear needs left or right (without it, --calibrate measures both ears at once)");
            // Keeps the first such option, which the test after the loop names if --calibrate is
            // absent. With "--tone --ear left" the message speaks of --tone.
            calibrate_option = calibrate_option ? calibrate_option : "--ear";
            command.calibrate.ear = arguments[++i];
        } else if (argument == "--level-db") {
            // "-20" is the option's value, not an option: only "--" starts one.
            double value = 0;
            const std::string& text = has_value ? arguments[i + 1] : std::string();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The range is written as a negated "inside" test because from_chars also reads "nan":
            // every comparison with it is false, so the negation refuses it, where "value < -120
            // || value > 0" would let it through.
            if (!has_value || text.empty() || error != std::errc() || end != text.data() + text.size() ||
                !(value >= -120 && value <= 0))
                return usage_error("--level-db needs the signal's RMS in dB re full-scale RMS, a number from -120 "
                                   "to 0 (such as -20)");
            ++i;
            calibrate_option = calibrate_option ? calibrate_option : "--level-db";
            command.calibrate.level_db = value;
        } else if (argument == "--tone") {
            calibrate_option = calibrate_option ? calibrate_option : "--tone";
            command.calibrate.tone = true;
        } else if (argument == "--transducer" || argument == "--by") {
            // A name of blanks alone counts as missing; otherwise the trimmed name is stored.
            if (!has_value || trimmed(arguments[i + 1]).empty())
                return usage_error(argument == "--by" ? "--by needs the name of who measures"
                                                      : "--transducer needs the transducer's name (such as \"TDH-39 #2\")");
            calibrate_option = calibrate_option ? calibrate_option : argument == "--by" ? "--by" : "--transducer";
            (argument == "--by" ? command.calibrate.by : command.calibrate.transducer) =
                std::string(trimmed(arguments[++i]));
        } else if (argument == "--check") {
            check = true;
            // The folder must follow directly. In "--check --exclusive DIR" the word DIR belongs
            // to no option, becomes the stray word and is refused below.
            if (has_dir)
                command.check.dir = arguments[++i];
        } else if (argument == "--report") {
            // Its folders and files are the words after it (below).
            report = true;
        } else if (argument == "--out") {
            if (!has_value)
                return usage_error("--out needs the name of the report to write");
            out = true;
            command.report.out = arguments[++i];
        } else if (argument == "--list") {
            if (!has_value || arguments[i + 1].empty())
                return usage_error("--list needs the name of an item list");
            list = true;
            command.check.list = arguments[++i];
            // Whether the check or the task will run is not known yet, as --check may still
            // follow, so the name goes to both.
            command.task.item_list = command.check.list;
        } else if (argument == "--screen") {
            if (!has_value)
                return usage_error("--screen needs a size such as 1366x768");
            screen = true;
            // The index moves on before the size is parsed, so arguments[i] in the message below
            // is the refused text itself.
            command.check.screen = check::parse_screen_size(arguments[++i]);
            if (!command.check.screen)
                return usage_error("--screen " + arguments[i] +
                                   ": not a screen size such as 1366x768 (at least 220x190)");
        } else if (argument == "--subject") {
            if (!has_value || arguments[i + 1].empty())
                return usage_error("--subject needs the subject's ID");
            // The ID is tested while parsing, so a bad one is refused with the reason before the
            // task starts.
            if (const auto problem = task::subject_id_problem(arguments[i + 1]))
                return usage_error("--subject: " + *problem);
            subject = true;
            command.task.subject = arguments[++i];
        } else if (argument == "--seed") {
            // Unsigned, so from_chars refuses "-1" instead of wrapping it to a huge seed. Numbers
            // beyond 64 bits fail in from_chars, and those between largest_seed and that limit
            // fail the last comparison.
            std::uint64_t value = 0;
            const std::string& text = has_value ? arguments[i + 1] : std::string();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (!has_value || error != std::errc() || end != text.data() + text.size() || value > task::largest_seed)
                return usage_error("--seed needs a whole number from 0 to " + std::to_string(task::largest_seed) +
                                   ", as the data file's seed column has it");
            ++i;
            seed = true;
            command.task.seed = value;
        } else if (const QtOption qt = qt_option(argument); qt.is_qt) {
            // Qt takes it, and its value, out of the arguments itself.
            if (!qt_argument)
                qt_argument = argument;
            // Unlike has_value, this does not look at the next word: in "-title --check" the word
            // "--check" is the title and starts no check.
            if (qt.takes_next && i + 1 < arguments.size())
                ++i;
        } else if (argument.starts_with('-')) {
            // Stands before the branch for report paths, so a word with a leading dash is never
            // taken as a file. A data file named "-x.csv" has to be given as "./-x.csv".
            return usage_error("unknown option " + argument + nearest_own_option(argument));
        } else if (report) {
            // Only words after --report are collected. In "DIR --report" the folder comes while
            // report is still false, so it becomes the stray word and the line is refused.
            command.report.paths.push_back(argument);
        } else if (!stray) {
            stray = argument;
        }
    }
    // Each flag counts as 0 or 1, so a sum above 1 means two modes at once. From here on at most
    // one of the four is set, which the later tests and their messages rely on.
    if (static_cast<int>(check) + static_cast<int>(report) + static_cast<int>(timing_test) +
            static_cast<int>(calibrate) > 1)
        return usage_error("--check, --report, --timing-test and --calibrate go one at a time");
    if (calibrate_option && !calibrate)
        return usage_error(std::string(calibrate_option) + " goes with --calibrate");
    if (calibrate) {
        if (stray)
            return usage_error("unknown argument " + *stray);
        if (qt_argument)
            return usage_error(*qt_argument + " is Qt's own option, which only the task takes: --calibrate "
                               "shows no window");
        // The first entry is a full std::pair, which fixes the element type for the braces after
        // it. With several misplaced options the message names the first in this table, not the
        // first typed.
        for (const auto& [given, name] : {std::pair{list, "--list"}, {screen, "--screen"}, {out, "--out"},
                                          {input, "--input-device"}, {clicks, "--clicks"},
                                          {subject, "--subject"}, {seed, "--seed"}})
            if (given)
                return usage_error(std::string(name) + " does not go with --calibrate");
        // --sound-device and --exclusive may stand before or after the mode, so the device is
        // handed to the mode's own options only once the loop is done. The other modes that play
        // sound do the same.
        command.calibrate.device = command.sound_device;
        command.action = Action::calibrate;
        return command;
    }
    // Calibration has already returned, so these shared tests concern the three remaining modes.
    // Starting the task is left out: it makes its own test for a stray word further down, and it
    // accepts Qt's options.
    if ((check || report || timing_test) && stray)
        return usage_error("unknown argument " + *stray);
    if ((check || report || timing_test) && qt_argument)
        return usage_error(*qt_argument + " is Qt's own option, which only the task takes: " +
                           (check ? "--check" : report ? "--report" : "--timing-test") + " shows no window");
    if ((input || clicks) && !timing_test)
        return usage_error(std::string(input ? "--input-device" : "--clicks") + " goes with --timing-test");
    if ((subject || seed) && (check || report || timing_test))
        return usage_error(std::string(subject ? "--subject" : "--seed") +
                           " goes with starting the task, not with " +
                           (check ? "--check" : report ? "--report" : "--timing-test"));
    if (timing_test) {
        if (list || screen || out)
            return usage_error(std::string(list ? "--list" : screen ? "--screen" : "--out") +
                               " does not go with --timing-test");
        command.timing_test.output = command.sound_device;
        command.action = Action::timing_test;
        return command;
    }
    // --out is not refused here, since this is the one mode that uses it. The words collected in
    // report.paths may be none at all.
    if (report) {
        if (list || screen)
            return usage_error(list ? "--list goes with --check or with starting the task"
                                    : "--screen goes with --check");
        if (command.sound_device.name || command.sound_device.exclusive)
            return usage_error(std::string(command.sound_device.name ? "--sound-device" : "--exclusive") +
                               " goes with starting the task or with --check; --report plays nothing");
        command.action = Action::report;
        return command;
    }
    // The report has returned by now, so any --out still noted has nothing to write.
    if (out)
        return usage_error("--out goes with --report");
    // No mode was given, so the task starts. A noted qt_argument is no mistake on this path and is
    // simply left for Qt.
    if (!check) {
        if (screen)
            return usage_error("--screen goes with --check");
        // A word that neither an option nor Qt took is a mistake, such as a
        // subject ID without --subject.
        if (stray)
            return usage_error("unknown argument " + *stray);
        command.task.sound_device = command.sound_device;
        command.action = Action::start_task;
        return command;
    }
    // The folder, list and screen were stored during the loop; only the device is still to be
    // handed over.
    command.check.sound_device = command.sound_device;
    command.action = Action::check;
    return command;
}

// The program's own name is left out on both platforms, so index 0 is the first real argument.
std::vector<std::string> command_line_arguments(int argc, char* argv[])
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the command line cannot be split, wide is null and the result is empty, as if no
    // arguments had been given.
    for (int i = 1; wide != nullptr && i < count; ++i) {
        // With a length of -1 the count includes the closing null. "é" gives 3, so the string gets
        // 2 bytes, and the second call writes its null onto the string's own terminator. A count
        // of 0 (failed) or 1 (empty) skips that call and leaves an empty argument, so the ones
        // after it keep their places.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        if (bytes > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), bytes, nullptr, nullptr);
        arguments.push_back(std::move(utf8));
    }
    // CommandLineToArgvW returns the pointers and their texts as one block, freed by this single
    // call once every argument has been copied.
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
#endif
    return arguments;
}

// Written to out for --help and to err after a mistake. Limits and defaults stand here as plain
// text, such as the largest seed and the 100 clicks, so a change to the values in the code has to
// be made here by hand.
std::string usage()
{
    return "Usage: tovrin                 run the task in the working directory\n"
           "       tovrin --check [DIR]   check the task folder DIR (default: the working directory)\n"
           "                              before a session, without starting the task\n"
           "       tovrin --report [DIR|FILE]...\n"
           "                              write a report of the sessions in the data files of each folder\n"
           "                              DIR (selkar_trials.csv, then selkar_trials-2.csv, -3 ...; default:\n"
           "                              the working directory) and in each data file FILE, a page for any\n"
           "                              browser, to selkar_report.html beside them (in the working\n"
           "                              directory where they lie in several folders)\n"
           "       tovrin --timing-test [DIR]\n"
           "                              time this PC's sound: with the output led back into an input\n"
           "                              (a cable, or a microphone at the speaker), play clicks as the\n"
           "                              task plays its sounds, say how steady their starts are and\n"
           "                              add the figures to DIR/selkar_timing.csv\n"
           "       tovrin --calibrate [DIR]\n"
           "                              measure the level of the earphones for the task folder DIR\n"
           "                              (default: the working directory): play the study's masker (or a\n"
           "                              1 kHz tone) without end until Enter, while a sound level meter\n"
           "                              reads it on the coupler; the reading typed in goes into\n"
           "                              DIR/tovrin-calibration.ini, after which levels in tovrin.ini are\n"
           "                              dB SPL\n"
           "       tovrin --sound-devices list the sound output devices, the default one marked\n"
           "Options of the task:\n"
           "  --subject ID    set the subject ID at the start, as the Setup menu sets it (with its\n"
           "                  line in selkar.txt)\n"
           "  --list FILE     load the item list FILE instead of tovrin.csv, as if chosen from the\n"
           "                  Setup menu\n"
           "  --seed N        draw the items in the order of seed N (0 to 9007199254740991), as a\n"
           "                  session that recorded it in the data file's seed column did\n"
           "  Qt's own options (-platform, -style, ...) are passed on to Qt; any other argument\n"
           "  stops the program with this text. The task folder's tovrin.ini, if there is one,\n"
           "  must be free of errors or the task does not start (--check tells them).\n"
           "Options of the task and of --check:\n"
           "  --sound-device NAME\n"
           "                  play the sounds on the output device NAME instead of the system's\n"
           "                  default: NAME as --sound-devices lists it or, on ALSA, the device\n"
           "                  in its parentheses (hw:0,0); without such a device the task does\n"
           "                  not start and the check reports an error\n"
           "  --exclusive     play in WASAPI's exclusive mode (Windows): the stream has the device\n"
           "                  to itself, without the system's mixer, and plays only the formats\n"
           "                  the device's driver takes; where the device refuses, the task does\n"
           "                  not fall back to the shared mode: the sound fails and says why\n"
           "Options of --timing-test (--self-test, its older name, is the same; --sound-device and\n"
           "--exclusive as for the task):\n"
           "  --input-device NAME\n"
           "                  hear the clicks on the input device NAME instead of the default input\n"
           "  --clicks N      play N clicks (default 100)\n"
           "Options of --check:\n"
           "  --list FILE     check the item list FILE (relative to DIR) instead of tovrin.csv\n"
           "  --screen WxH    check the window for a screen of W x H pixels (default: the primary\n"
           "                  screen's size, or 1920x1080 without a display)\n"
           "Options of --calibrate (--sound-device and --exclusive as for the task):\n"
           "  --ear left|right\n"
           "                  play on that ear alone and measure its transducer (default: both\n"
           "                  ears at once, one measurement for the two)\n"
           "  --level-db D    play the signal at an RMS of D dB re full-scale RMS (default -20;\n"
           "                  a full-scale sine is -3.01); a level whose peak would clip is refused\n"
           "  --tone          play a 1 kHz tone even where tovrin.ini names a masker\n"
           "  --transducer NAME, --by NAME\n"
           "                  the transducer's name and who measures, asked for where not given\n"
           "Options of --report:\n"
           "  --out FILE      write the report to FILE instead\n"
           "Other options:\n"
           "  --help          show this text\n"
           "  --version       show the program's version\n"
           "Exit status of --check: 0 no errors, 1 errors, 2 the item list cannot be used.\n"
           "Exit status of --report: 0 written, 1 written without a data file that cannot be read (named\n"
           "  on the console and the page), 2 no data file can be read or the report cannot be written.\n"
           "Exit status of --timing-test: 0 steady, 1 not steady, 2 no click heard or none played.\n"
           "Exit status of --calibrate: 0 written, 1 nothing written, 2 a usage error.\n";
}

// The return value is the process's exit status, and its meaning depends on the action, as the end
// of usage() sets out: 1 is "errors" for the check but "not steady" for the timing test.
int run_command(const Command& command, std::ostream& out, std::ostream& err)
{
    // Names every Action and has no default, so a compiler that warns about unhandled enumerators
    // points here when one is added.
    switch (command.action) {
    case Action::help:
        out << usage();
        return 0;
    case Action::version:
        out << "tovrin " << TOVRIN_VERSION << '\n';
        return 0;
    case Action::usage_error:
        // The message comes before the long help text, and both go to err, so redirected output
        // stays empty after a mistake.
        err << "tovrin: " << command.error << '\n' << usage();
        return 2;
    case Action::check:
        try {
            return check::run_check(command.check, out);
        } catch (const std::exception& error) {
            // An exception ends with 2, not 1, so that a check that broke off differs from one
            // that ran through and found errors.
            err << "tovrin: the check stopped: " << error.what() << '\n';
            return 2;
        }
    case Action::report:
        return report::run_report(command.report, out, err);
    case Action::timing_test:
        try {
            return check::run_timing_test(command.timing_test, out);
        } catch (const std::exception& error) {
            err << "tovrin: the timing test stopped: " << error.what() << '\n';
            return 2;
        }
    case Action::calibrate:
        // The standard input is passed along because the sound plays until Enter and the meter's
        // reading is typed in.
        return check::run_calibration(command.calibrate, std::cin, out, err);
    case Action::list_sound_devices:
        return list_sound_devices(out, err);
    case Action::start_task:
        break;
    }
    // Reached only for start_task, which the caller must handle itself; the nonzero status keeps a
    // call made by mistake from looking like success.
    return 2;
}

}  // namespace tovrin
