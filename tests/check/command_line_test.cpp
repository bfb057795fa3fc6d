// The command line as the program parses it, in-process: what each start
// asks for, and the mistakes that stop it with the usage text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace tovrin {
namespace {

// The arguments go in without the program's name, so an empty list stands for a bare start. The
// parser hands back one Command: its action says which of the parts (task, check, report,
// calibrate) to read, and error holds the text of a mistake.
TEST(CommandLine, TaskStartsWithTheSubjectListAndSeedGiven)
{
    // No arguments at all is a valid start, not a mistake. The options left out stay empty rather
    // than getting a default here, so later code can tell "not given" from a given value; a seed
    // of 0, tried below, is a given one.
    const Command none = parse_command_line({});
    EXPECT_EQ(none.action, Action::start_task);
    EXPECT_FALSE(none.task.subject);
    EXPECT_FALSE(none.task.item_list);
    EXPECT_FALSE(none.task.seed);

    // The seed is 2^53 - 1, the largest accepted; one more is refused among the mistakes below. A
    // double holds every whole number up to there exactly.
    const Command all = parse_command_line(
        {"--subject", "S07", "--list", "list_b.csv", "--seed", "9007199254740991", "--sound-device", "hw:0,0"});
    // The later lines read the task's part, which means something just for this action, so a wrong
    // action ends the test and prints the parser's own message.
    ASSERT_EQ(all.action, Action::start_task) << all.error;
    EXPECT_EQ(all.task.subject, "S07");
    EXPECT_EQ(all.task.item_list, "list_b.csv");
    EXPECT_EQ(all.task.seed, 9007199254740991u);
    EXPECT_EQ(all.task.sound_device.name, "hw:0,0");

    // A subject ID may begin with one dash; only "--" starts an option.
    EXPECT_EQ(parse_command_line({"--subject", "-3"}).task.subject, "-3");
    // The lower limit of the seed is itself allowed, and must come back as a value of 0, not as an
    // empty seed.
    EXPECT_EQ(parse_command_line({"--seed", "0"}).task.seed, 0u);
}

// --list serves two actions. Beside --check its value must land in check.list, not in
// task.item_list, although the option is read the same way.
TEST(CommandLine, ListNamesTheChecksListWithCheck)
{
    const Command check = parse_command_line({"--check", "task", "--list", "other.csv"});
    ASSERT_EQ(check.action, Action::check) << check.error;
    EXPECT_EQ(check.check.dir, "task");
    EXPECT_EQ(check.check.list, "other.csv");
}

// --report takes every folder and data file named after it, wherever --out
// stands; none is the working directory.
TEST(CommandLine, ReportTakesTheFoldersAndFilesNamedAfterIt)
{
    // The parser leaves the paths empty and does not put "." there itself, unlike --calibrate,
    // whose dir comes back as ".". Whoever uses the report's paths has to handle the empty list.
    const Command none = parse_command_line({"--report"});
    ASSERT_EQ(none.action, Action::report) << none.error;
    EXPECT_TRUE(none.report.paths.empty());
    EXPECT_FALSE(none.report.out);

    // --out stands between the paths on purpose: it takes just r.html as its value, and "other"
    // after it must still count as a path of the report.
    const Command several =
        parse_command_line({"--report", "task", "task/selkar_trials-2.csv", "--out", "r.html", "other"});
    ASSERT_EQ(several.action, Action::report) << several.error;
    // The paths keep the order in which they were typed, folders and files mixed.
    EXPECT_EQ(several.report.paths, (std::vector<std::string>{"task", "task/selkar_trials-2.csv", "other"}));
    EXPECT_EQ(several.report.out, "r.html");

    // With --out first, the action is not yet known when its value is read, so the parser may not
    // refuse an option before it has seen all the arguments.
    const Command out_first = parse_command_line({"--out", "r.html", "--report", "task"});
    ASSERT_EQ(out_first.action, Action::report) << out_first.error;
    EXPECT_EQ(out_first.report.paths, std::vector<std::string>{"task"});
}

// Qt's own options go with the task, their values too; they are Qt's to
// take out of the arguments.
TEST(CommandLine, QtsOwnOptionsStartTheTask)
{
    // The cases cover the forms an option can take: a value in the next argument, a value after
    // "=", and no value. If the parser did not know that -platform takes a value, "offscreen"
    // would stop the start as an unknown argument, as S01 does in the mistakes below. Likewise
    // -stylesheet must not be read as -style with something attached.
    const std::vector<std::vector<std::string>> cases{
        {"-platform", "offscreen"},
        {"--platform", "offscreen", "--subject", "A"},
        {"-style", "fusion"},
        {"-style=fusion"},
        {"-stylesheet", "lab.qss"},
        {"-reverse"},
        {"-widgetcount"},
        {"-qmljsdebugger=port:1234"},
        {"-qwindowgeometry", "800x600+0+0", "-qwindowtitle", "x"},
        {"-display", ":1", "-geometry", "100x100", "-name", "n", "-title", "t"},
        {"-platformpluginpath", "plugins", "-platformtheme", "gtk3", "-plugin", "tuio"},
        {"-session", "s", "-nograb", "-dograb", "-sync", "-fn", "f", "-bg", "red", "-fg", "blue"},
    };
    // The failure message names a case by its first argument, so a case in this table may not be
    // empty.
    for (const auto& arguments : cases) {
        const Command command = parse_command_line(arguments);
        EXPECT_EQ(command.action, Action::start_task) << arguments.front() << ": " << command.error;
    }
}

// Each case pairs arguments with the beginning of the error they must give. A mistake has to win
// over whatever valid options stand beside it.
TEST(CommandLine, MistakesStopTheProgramNamingThem)
{
    // A value that begins with "--" counts as the next option, so "--subject --list a.csv" lacks
    // its ID, while "-1" does reach --seed and fails as a number. A near miss gets a suggestion,
    // -seed with its single dash included; -x resembles nothing and gets none.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--subjct", "S1"}, "unknown option --subjct; did you mean --subject?"},
        {{"-seed", "3"}, "unknown option -seed; did you mean --seed?"},
        {{"-x"}, "unknown option -x"},
        {{"-platform", "offscreen", "--lsit", "a.csv"}, "unknown option --lsit; did you mean --list?"},
        {{"S01"}, "unknown argument S01"},
        {{"-platform", "offscreen", "S01"}, "unknown argument S01"},
        {{"--subject"}, "--subject needs the subject's ID"},
        {{"--subject", ""}, "--subject needs the subject's ID"},
        {{"--subject", "--list", "a.csv"}, "--subject needs the subject's ID"},
        {{"--subject", "A\nB"}, "--subject: the subject ID holds a line break"},
        {{"--list"}, "--list needs the name of an item list"},
        {{"--seed"}, "--seed needs a whole number from 0 to 9007199254740991"},
        {{"--seed", "-1"}, "--seed needs a whole number"},
        {{"--seed", "9007199254740992"}, "--seed needs a whole number"},
        {{"--seed", "1.5"}, "--seed needs a whole number"},
        {{"--check", ".", "--seed", "3"}, "--seed goes with starting the task, not with --check"},
        {{"--report", ".", "--subject", "A"}, "--subject goes with starting the task, not with --report"},
        {{"--timing-test", "--seed", "1"}, "--seed goes with starting the task, not with --timing-test"},
        {{"--report", ".", "--list", "a.csv"}, "--list goes with --check or with starting the task"},
        {{"--check", ".", "-platform", "offscreen"}, "-platform is Qt's own option, which only the task takes: --check shows no window"},
        // Never taken for the folder.
        {{"--report", "-platform", "offscreen"}, "-platform is Qt's own option, which only the task takes: --report shows no window"},
        {{"--screen", "1920x1080"}, "--screen goes with --check"},
        // Only what follows --report is its.
        {{"task", "--report"}, "unknown argument task"},
        {{"--report", "task", "-x"}, "unknown option -x"},
        {{"--report", "task", "other", "--check"}, "--check, --report, --timing-test and --calibrate go one at a time"},
    };
    for (const auto& [arguments, error] : cases) {
        const Command command = parse_command_line(arguments);
        EXPECT_EQ(command.action, Action::usage_error) << arguments.front();
        // Comparing the beginning lets most cases give a short text, such as "--seed needs a whole
        // number", while one case spells out the range. No expected text is empty, so an empty
        // error fails too.
        EXPECT_TRUE(command.error.starts_with(error)) << arguments.front() << ": " << command.error;
    }
}

// --calibrate works without further options. What has a sensible default comes back filled in,
// here the folder and the level; the ear, the transducer and the name stay empty, so that their
// absence can be noticed.
TEST(CommandLine, CalibrateTakesTheEarLevelAndNames)
{
    const Command plain = parse_command_line({"--calibrate"});
    ASSERT_EQ(plain.action, Action::calibrate) << plain.error;
    EXPECT_EQ(plain.calibrate.dir, ".");
    EXPECT_FALSE(plain.calibrate.ear);
    // The default is in dB re full-scale RMS, the unit that --level-db takes.
    EXPECT_EQ(plain.calibrate.level_db, -20);
    EXPECT_FALSE(plain.calibrate.tone);
    EXPECT_FALSE(plain.calibrate.transducer);
    EXPECT_FALSE(plain.calibrate.by);
    EXPECT_FALSE(plain.calibrate.device.name);

    // A negative level is the option's value, not an option; options may
    // come before --calibrate.
    const Command all = parse_command_line({"--level-db", "-26.5", "--calibrate", "task", "--ear", "right", "--tone",
                                            "--transducer", " TDH-39 #2 ", "--by", "王小明", "--sound-device",
                                            "hw:1,0", "--exclusive"});
    ASSERT_EQ(all.action, Action::calibrate) << all.error;
    EXPECT_EQ(all.calibrate.dir, "task");
    EXPECT_EQ(all.calibrate.ear, "right");
    // Comparing doubles exactly is sound here, since -26.5 has an exact binary form.
    EXPECT_EQ(all.calibrate.level_db, -26.5);
    EXPECT_TRUE(all.calibrate.tone);
    // Blanks around the name are cut off and the one inside is kept; the "#" is an ordinary
    // character. A name of blanks alone is thus left with nothing, which the mistakes below
    // refuse.
    EXPECT_EQ(all.calibrate.transducer, "TDH-39 #2");
    // Text outside ASCII must come through byte for byte.
    EXPECT_EQ(all.calibrate.by, "王小明");
    EXPECT_EQ(all.calibrate.device.name, "hw:1,0");
    EXPECT_TRUE(all.calibrate.device.exclusive);
    // 0 dB is the highest level accepted: 3 is refused below, and so is -130 at the other end.
    EXPECT_EQ(parse_command_line({"--calibrate", "--level-db", "0"}).calibrate.level_db, 0);
}

TEST(CommandLine, CalibrateMistakesStopBeforeAnythingPlays)
{
    // The level must be a number from end to end, so "-20dB" fails for its tail, and "nan" is
    // refused although number parsers commonly accept it. After --by, "--tone" is an option and
    // not a name. Options of the other actions are refused whether --calibrate is there or not.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--calibrate", "--ear"}, "--ear needs left or right"},
        {{"--calibrate", "--ear", "both"}, "--ear needs left or right"},
        {{"--calibrate", "--level-db"}, "--level-db needs the signal's RMS in dB re full-scale RMS"},
        {{"--calibrate", "--level-db", "loud"}, "--level-db needs"},
        {{"--calibrate", "--level-db", "-20dB"}, "--level-db needs"},
        {{"--calibrate", "--level-db", "3"}, "--level-db needs"},
        {{"--calibrate", "--level-db", "-130"}, "--level-db needs"},
        {{"--calibrate", "--level-db", "nan"}, "--level-db needs"},
        {{"--calibrate", "--transducer"}, "--transducer needs the transducer's name"},
        {{"--calibrate", "--transducer", " "}, "--transducer needs the transducer's name"},
        {{"--calibrate", "--by", "--tone"}, "--by needs the name of who measures"},
        {{"--tone"}, "--tone goes with --calibrate"},
        {{"--check", ".", "--ear", "left"}, "--ear goes with --calibrate"},
        {{"--calibrate", "--check"}, "--check, --report, --timing-test and --calibrate go one at a time"},
        {{"--calibrate", "task", "more"}, "unknown argument more"},
        {{"--calibrate", "-platform", "offscreen"}, "-platform is Qt's own option, which only the task takes: --calibrate"},
        {{"--calibrate", "--subject", "A"}, "--subject does not go with --calibrate"},
        {{"--calibrate", "--list", "a.csv"}, "--list does not go with --calibrate"},
        {{"--calibrate", "--levl-db", "-20"}, "unknown option --levl-db; did you mean --level-db?"},
    };
    // Nearly every case begins with --calibrate, so the messages name a case by its last argument
    // instead.
    for (const auto& [arguments, error] : cases) {
        const Command command = parse_command_line(arguments);
        EXPECT_EQ(command.action, Action::usage_error) << arguments.back();
        EXPECT_TRUE(command.error.starts_with(error)) << arguments.back() << ": " << command.error;
    }
}

// What --calibrate takes as the meter's reading, typed on the console.
TEST(CommandLine, CalibrateTakesAReadingInTheMetersRange)
{
    // Both limits, 20 and 150, are allowed, and 19.9 and 150.1 fall just outside. A comma may
    // stand for the decimal point, yet "1,000.5" with both is refused rather than guessed at.
    // Blanks and the carriage return of a console line are dropped; a unit after the number is
    // not.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"80.5", 80.5}, {" 80.5\r", 80.5}, {"80,5", 80.5}, {"20", 20}, {"150", 150},
        {"19.9", std::nullopt}, {"150.1", std::nullopt}, {"", std::nullopt}, {"loud", std::nullopt},
        {"80 dB", std::nullopt}, {"1,000.5", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
    };
    for (const auto& [typed, expected] : cases) {
        const check::TypedReading reading = check::parse_reading(typed);
        EXPECT_EQ(reading.db_spl, expected) << typed;
        // A reading comes with a value or with a problem, not with both or neither, so a caller
        // may test either one.
        EXPECT_EQ(reading.problem.empty(), expected.has_value()) << typed << ": " << reading.problem;
    }
    // The two refusals read differently: text that is no number is quoted back, while 200 is a
    // number and is told that it lies outside the range.
    EXPECT_NE(check::parse_reading("loud").problem.find("\"loud\" is not a number of dB SPL"), std::string::npos);
    EXPECT_NE(check::parse_reading("200").problem.find("outside"), std::string::npos);
}

TEST(CommandLine, UsageNamesTheTasksOptions)
{
    // The options are looked for together with their placeholders, so renaming a placeholder in
    // the usage text means changing it here as well. Their order and the rest of the text are
    // free.
    const std::string text = usage();
    for (const char* option : {"--subject ID", "--list FILE", "--seed N", "tovrin.ini"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace tovrin
