#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.hpp"
#include "taskfiles/settingsfile.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

// Without the file, every setting is the task's own and nothing is in force.
TEST(SettingsFile, AbsentFileGivesTheTaskAsItRuns)
{
    ScratchDir dir;
    const SettingsRead read = read_settings_file();
    EXPECT_FALSE(read.exists);
    EXPECT_TRUE(read.problems.empty());
    const LabSettings defaults;
    const LabSettings& s = read.settings;
    EXPECT_EQ(s.strict_presses, defaults.strict_presses);
    EXPECT_EQ(s.keep_picture_shape, defaults.keep_picture_shape);
    EXPECT_EQ(s.keyboard, defaults.keyboard);
    EXPECT_EQ(s.choice_keys, defaults.choice_keys);
    EXPECT_EQ(s.next_key, defaults.next_key);
    EXPECT_EQ(s.language, defaults.language);
    EXPECT_EQ(s.instructions, "");
    EXPECT_EQ(s.practice, false);
    EXPECT_EQ(s.feedback_ms, 1000);
    EXPECT_EQ(s.fullscreen, false);
    EXPECT_EQ(s.raw_audio, false);
    EXPECT_EQ(s.in_force, "");
    EXPECT_NO_THROW(load_lab_settings());
}

struct GoodFile {
    GoodFile(const char* name_, std::string content_, std::string in_force_, std::string instructions_ = "")
        : name(name_), content(std::move(content_)), in_force(std::move(in_force_)),
          instructions(std::move(instructions_))
    {
    }
    const char* name;
    std::string content;
    std::string in_force;
    std::string instructions;  // the file as the window opens it
};

// Files as Notepad saves them, and the settings in force in one spelling,
// in the order of the keys' table whatever the file's order.
TEST(SettingsFile, GoodFilesAreReadWhateverTheirBytes)
{
    const std::vector<GoodFile> cases{
        {"Empty", "", ""},
        {"CommentsAndBlankLines", "; a comment\r\n\r\n# another\r\n", ""},
        {"OneKey", "strict_presses = on\n", "strict_presses=on"},
        {"CrLfAndBom", "\xEF\xBB\xBFstrict_presses=on\r\nfullscreen=yes\r\n", "strict_presses=on;fullscreen=on"},
        {"BomBeforeGeneral", "\xEF\xBB\xBF[General]\r\nkeyboard=true\r\n", "keyboard=on"},
        {"UnderGeneral", "[General]\nfullscreen=1\npicture_shape=KEEP\n", "picture_shape=keep;fullscreen=on"},
        {"OtherWordsForOnAndOff", "practice=Yes\npractice_feedback=0\nkeyboard=FALSE\n",
         "keyboard=off;practice=on;practice_feedback=off"},
        {"KeysInAnyCaseAndSpacing", "keyboard=on\nchoice_keys = a, s , K,l\nnext_key=space\n",
         "keyboard=on;choice_keys=A,S,K,L;next_key=Space"},
        {"NamedAndKeypadKeys", "choice_keys=Num1,numpad2,Num+3,F12\nnext_key=Return\n",
         "choice_keys=Num+1,Num+2,Num+3,F12;next_key=Return"},
        {"PunctuationKeys", "choice_keys=\"[,],;,/\"\nnext_key=Down\n", "choice_keys=[,],;,/;next_key=Down"},
        {"QuotedAndEscapedKeys", "choice_keys = \\\\,\"\\\"\",\";\",b\n", "choice_keys=\\,\",;,B"},
        // A `\` alone at the end is the key, and the next line is a line of its own.
        {"BackslashKey", "next_key = \\\nkeyboard = on\n", "keyboard=on;next_key=\\"},
        {"CommentAfterAValue", "fullscreen = on ; for the booth\n# size = 2\n", "fullscreen=on"},
        // A Windows path, its `\n` and `\i` no escapes, reaches the file anywhere.
        {"WindowsPath", "instructions = docs\\new\\intro.txt\n", "instructions=docs\\new\\intro.txt",
         "docs/new/intro.txt"},
        {"PathWithACommaAndBlanks", "instructions = docs\\a, b .txt\n", "instructions=docs\\a, b .txt",
         "docs/a, b .txt"},
        {"QuotedPath", "instructions = \"docs\\new\\intro.txt\" ; the tones\n",
         "instructions=docs\\new\\intro.txt", "docs/new/intro.txt"},
        {"Languages", "language=EN\n", "language=en"},
        {"ChineseLanguage", "language=zh_tw\n", "language=zh_TW"},
        {"FeedbackTime", "feedback_ms=250\npractice=on\n", "practice=on;feedback_ms=250"},
        {"EveryKey",
         "fullscreen=off\nfeedback_ms=10000\npractice_feedback=on\npractice=on\ninstructions=intro.txt\n"
         "language=system\nnext_key=Tab\nchoice_keys=1,2,3,4\nkeyboard=on\npicture_shape=stretch\n"
         "strict_presses=off\nraw_audio=yes\n",
         "strict_presses=off;picture_shape=stretch;keyboard=on;choice_keys=1,2,3,4;next_key=Tab;"
         "language=system;instructions=intro.txt;practice=on;practice_feedback=on;feedback_ms=10000;"
         "fullscreen=off;raw_audio=on",
         "intro.txt"},
    };
    for (const GoodFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir::write("intro.txt", "Listen, then choose.\n");
        ScratchDir::write("docs/new/intro.txt", "Listen, then choose.\n");
        ScratchDir::write("docs/a, b .txt", "Listen, then choose.\n");
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        EXPECT_TRUE(read.exists);
        for (const SettingsProblem& problem : read.problems)
            ADD_FAILURE() << format_problem(problem);
        EXPECT_EQ(read.settings.in_force, c.in_force);
        EXPECT_EQ(read.settings.instructions, c.instructions);
    }
}

TEST(SettingsFile, ValuesReachTheirFields)
{
    ScratchDir dir;
    ScratchDir::write("說明.png", "not looked at here");
    ScratchDir::write("tovrin.ini", "strict_presses=on\r\npicture_shape=keep\r\nkeyboard=on\r\n"
                                    "choice_keys=d,f,j,k\r\nnext_key=Enter\r\nlanguage=en\r\n"
                                    "instructions=說明.png\r\npractice=on\r\npractice_feedback=on\r\n"
                                    "feedback_ms=1500\r\nfullscreen=on\r\nraw_audio=on\r\n");
    const LabSettings s = load_lab_settings();
    EXPECT_TRUE(s.strict_presses);
    EXPECT_TRUE(s.keep_picture_shape);
    EXPECT_TRUE(s.keyboard);
    EXPECT_EQ(s.choice_keys, (std::array<std::string, 4>{"D", "F", "J", "K"}));
    EXPECT_EQ(s.next_key, "Enter");
    EXPECT_EQ(s.language, LabSettings::Language::english);
    EXPECT_EQ(s.instructions, "說明.png");
    EXPECT_TRUE(s.practice);
    EXPECT_TRUE(s.practice_feedback);
    EXPECT_EQ(s.feedback_ms, 1500);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.raw_audio);
}

struct BadFile {
    const char* name;
    std::string content;
    std::string problem;  // format_problem of the first problem
};

TEST(SettingsFile, BadFilesNameTheLineTheKeyAndTheNearestValid)
{
    const std::vector<BadFile> cases{
        {"UnknownKeyNearAKey", "keyboard=on\r\nstrict_press=on\r\n",
         "tovrin.ini: line 2: unknown key `strict_press`; did you mean `strict_presses`?"},
        {"UnknownKeyAfterBom", "\xEF\xBB\xBF" "fulscreen=on\r\n",
         "tovrin.ini: line 1: unknown key `fulscreen`; did you mean `fullscreen`?"},
        {"KeyInAnotherCase", "Keyboard=on\n", "tovrin.ini: line 1: unknown key `Keyboard`; did you mean `keyboard`?"},
        {"UnknownKeyFarFromAll", "colour=red\n",
         "tovrin.ini: line 1: unknown key `colour`; the keys are strict_presses, picture_shape, keyboard, "
         "choice_keys, next_key, language, instructions, practice, practice_feedback, feedback_ms, fullscreen and "
         "raw_audio"},
        {"UnknownValueNearAValue", "picture_shape=strech\n",
         "tovrin.ini: line 1: `picture_shape` cannot be `strech`; did you mean `stretch`? (it takes stretch or keep)"},
        {"UnknownOnOff", "\n\nfullscreen=onn\n",
         "tovrin.ini: line 3: `fullscreen` cannot be `onn`; did you mean `on`? (it takes on or off)"},
        {"UnknownLanguage", "language=zh-TW\n",
         "tovrin.ini: line 1: `language` cannot be `zh-TW`; did you mean `zh_TW`? (it takes zh_TW, en or system)"},
        {"FarValue", "strict_presses=sometimes\n",
         "tovrin.ini: line 1: `strict_presses` cannot be `sometimes` (it takes on or off)"},
        {"EmptyValue", "keyboard=\n",
         "tovrin.ini: line 1: `keyboard` has no value; write one after the `=` or leave the key out"},
        {"ThreeChoiceKeys", "choice_keys=1,2,3\n",
         "tovrin.ini: line 1: `choice_keys` names 3 keys: it takes four, for choices 1 to 4, separated by "
         "commas (1,2,3,4)"},
        {"DuplicateChoiceKeys", "choice_keys=a,s,A,l\n",
         "tovrin.ini: line 1: choice_keys names `A` twice: the four keys must differ"},
        {"ChoiceKeyIsNextKey", "choice_keys=a,s,d,f\nnext_key=F\n",
         "tovrin.ini: line 1: `F` is both one of choice_keys and next_key: the five keys must differ"},
        {"ChoiceKeyIsTheDefaultNextKey", "choice_keys=a,s,d,Space\n",
         "tovrin.ini: line 1: `Space` is both one of choice_keys and next_key (Space unless set): the five keys "
         "must differ"},
        {"NextKeyIsADefaultChoiceKey", "next_key=3\n",
         "tovrin.ini: line 1: `3` is both one of choice_keys and next_key: the five keys must differ"},
        {"DigitAndItsKeypadKey", "next_key=Num+3\n",
         "tovrin.ini: line 1: `3` and `Num+3` are one key (a key named alone is the keypad's too): the five keys "
         "must differ"},
        {"MisspeltKeyName", "next_key=Spcae\n",
         "tovrin.ini: line 1: `next_key` names `Spcae`, which is no key this program takes; did you mean "
         "`Space`? (a key is a letter"},
        {"FeedbackTooShort", "feedback_ms=50\n",
         "tovrin.ini: line 1: `feedback_ms` cannot be `50`: it takes a whole number of milliseconds from 100 to "
         "10000"},
        {"FeedbackNotANumber", "feedback_ms=1.5s\n", "tovrin.ini: line 1: `feedback_ms` cannot be `1.5s`"},
        {"InstructionsMissing", "instructions=intro.text\n",
         "tovrin.ini: line 1: `instructions` names `intro.text`, which is neither a text file"},
        {"InstructionsNotThere", "instructions=intr.txt\n",
         "tovrin.ini: line 1: `instructions` names `intr.txt`, which is not a file in the task folder; did you "
         "mean `intro.txt`?"},
        {"InstructionsOutsideTheFolder", "instructions=/etc/motd.txt\n",
         "tovrin.ini: line 1: `instructions` names `/etc/motd.txt`: it takes a file of the task folder"},
        {"InstructionsOnADrive", "instructions=C:\\tovrin\\intro.txt\n",
         "tovrin.ini: line 1: `instructions` names `C:\\tovrin\\intro.txt`: it takes a file of the task folder"},
        {"InstructionsNotThereWithABackslash", "instructions=.\\intr.txt\n",
         "tovrin.ini: line 1: `instructions` names `.\\intr.txt`, which is not a file in the task folder; did you "
         "mean `intro.txt`?"},
        {"KeyUnderASection", "[Display]\nfullscreen=on\n",
         "tovrin.ini: line 2: `fullscreen` is under [Display]: the settings go at the top of the file, or under "
         "[General]"},
        {"KeySetTwice", "keyboard=on\nfullscreen=on\nkeyboard=off\n",
         "tovrin.ini: line 3: `keyboard` is set again (first on line 1): set each key once"},
        {"NotUtf8", "language=en\n; \xB4\xFA\xB8\xD5\n", "tovrin.ini: line 2: is not UTF-8 text"},
        // QSettings passes over a line without `=`: the setting would be off unseen.
        {"LineWithoutEquals", "keyboard=on\r\nstrict_presses on\r\n",
         "tovrin.ini: line 2: `strict_presses on` is no setting: a line is key = value, or a comment after ; or "
         "#; did you mean `strict_presses = on`?"},
        {"WordAlone", "# a lab's notes\nfullscreen\n",
         "tovrin.ini: line 2: `fullscreen` is no setting: a line is key = value, or a comment after ; or #"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir::write("intro.txt", "Listen.\n");
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        ASSERT_FALSE(read.problems.empty());
        EXPECT_TRUE(format_problem(read.problems.front()).starts_with(c.problem))
            << format_problem(read.problems.front());
        EXPECT_EQ(read.settings.in_force, "");
        try {
            load_lab_settings();
            ADD_FAILURE() << "no SettingsError";
        } catch (const SettingsError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.problem)) << error.what();
        }
    }
}

// Every problem of a file is told at once, in the file's order, and a valid
// key beside a wrong one still takes effect for the check's further findings.
TEST(SettingsFile, EveryProblemIsToldInTheFilesOrder)
{
    ScratchDir dir;
    ScratchDir::write("tovrin.ini", "picture_shape=keep\nzoom=2\nfullscreen=maybe\n");
    const SettingsRead read = read_settings_file();
    ASSERT_EQ(read.problems.size(), 2u);
    EXPECT_EQ(read.problems[0].line, 2u);
    EXPECT_EQ(read.problems[1].line, 3u);
    EXPECT_TRUE(read.settings.keep_picture_shape);
    try {
        load_lab_settings();
        ADD_FAILURE() << "no SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string(error.what()).find("\ntovrin.ini: line 3: "));
    }
}

TEST(SettingsFile, KeyNamesHaveOneSpelling)
{
    EXPECT_EQ(key_name("f1"), "F1");
    EXPECT_EQ(key_name("numpad1"), "Num+1");
    EXPECT_EQ(key_name(","), std::nullopt);
    EXPECT_EQ(key_name("Escape"), std::nullopt);
    EXPECT_EQ(key_name("F13"), std::nullopt);
}

}  // namespace
}  // namespace tovrin::taskfiles
