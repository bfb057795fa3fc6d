/*
 * Checks how the text of tovrin.ini becomes a LabSettings value, one normalised in_force string
 * and a list of problems. Most tests write files into a ScratchDir, call read_settings_file and
 * compare in_force, or the first problem as format_problem words it. load_lab_settings works from
 * the same file but returns the settings alone, and throws SettingsError where the read would list
 * problems. Tables of cases drive the wide tests, and single tests check that values land in their
 * typed fields. Files that a setting names must be written before the read, since a name that is
 * not there is itself a problem.
 */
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
    // Declared before anything else although it is not named again: the read takes no path, so the
    // scratch folder has to be in place by then. Nothing is written into it here.
    ScratchDir dir;
    const SettingsRead read = read_settings_file();
    // No file is a normal state and not a problem. An empty file gives the same empty in_force but
    // exists = true, as the Empty case below shows.
    EXPECT_FALSE(read.exists);
    EXPECT_TRUE(read.problems.empty());
    // The fields from strict_presses to language are compared with a default-built LabSettings, so
    // the test follows those defaults if they change.
    const LabSettings defaults;
    const LabSettings& s = read.settings;
    EXPECT_EQ(s.strict_presses, defaults.strict_presses);
    EXPECT_EQ(s.keep_picture_shape, defaults.keep_picture_shape);
    EXPECT_EQ(s.keyboard, defaults.keyboard);
    EXPECT_EQ(s.choice_keys, defaults.choice_keys);
    EXPECT_EQ(s.next_key, defaults.next_key);
    EXPECT_EQ(s.language, defaults.language);
    // From here on the values are spelled out, so a changed default fails the test and has to be
    // changed here on purpose.
    EXPECT_EQ(s.instructions, "");
    EXPECT_EQ(s.practice, false);
    EXPECT_EQ(s.feedback_ms, 1000);
    EXPECT_EQ(s.fullscreen, false);
    EXPECT_EQ(s.raw_audio, false);
    EXPECT_EQ(s.in_force, "");
    // The throwing way in has to accept a missing file too, or a task folder without settings
    // could not start.
    EXPECT_NO_THROW(load_lab_settings());
}

// One file that must be read without a problem, with the exact texts expected from it.
struct GoodFile {
    // The last argument may be left out. The row then expects settings.instructions to be empty,
    // so rows about other keys also check that nothing strays into that field.
    GoodFile(const char* name_, std::string content_, std::string in_force_, std::string instructions_ = "")
        : name(name_), content(std::move(content_)), in_force(std::move(in_force_)),
          instructions(std::move(instructions_))
    {
    }
    // Points at a string literal, which lives as long as the program, and serves only to name the
    // case in a failure.
    const char* name;
    std::string content;
    // The expected pairs as key=value, joined by `;` without blanks, and only for keys the file
    // sets. For example `fullscreen=1` then `picture_shape=KEEP` gives
    // `picture_shape=keep;fullscreen=on`.
    std::string in_force;
    std::string instructions;  // the file as the window opens it
};

// Files as Notepad saves them, and the settings in force in one spelling,
// in the order of the keys' table whatever the file's order.
TEST(SettingsFile, GoodFilesAreReadWhateverTheirBytes)
{
    // The C++ escapes hide what the file holds. In QuotedAndEscapedKeys the file reads
    // `\\,"\"",";",b`, which is the four keys `\`, `"`, `;` and B. A `;` needs its quotes there,
    // because a bare one after a blank starts a comment, as in CommentAfterAValue. For
    // instructions, in_force keeps the backslashes as typed while the field gets forward slashes;
    // for masker, in_force has forward slashes too.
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
        // Speech in noise, each value in its one spelling whatever the case,
        // the sign or the trailing zeros.
        {"StudyInNoise",
         "masker = Babble.wav\nsnr_db = +6.0\nspeech_level_db=65\nmasker_mode=GATED\nadapt=speech\n"
         "level_reference=Active\near=Left\nmasker_ear=opposite\n",
         "masker=Babble.wav;masker_mode=gated;snr_db=6;level_reference=active;adapt=speech;speech_level_db=65;"
         "ear=left;masker_ear=opposite"},
        {"MaskerInAFolderOnWindows", "masker = noise\\ssn.wav\nsnr_db=-4.5\n", "masker=noise/ssn.wav;snr_db=-4.5"},
        {"Quiet", "snr_db = Quiet\nlevel_reference = rms\n", "snr_db=quiet;level_reference=rms"},
        {"EdgesOfTheRanges",
         "snr_db=-60\nspeech_level_db=150\nmasker_level_db=-150.00\nmasker_lead_ms=10000\nmasker_lag_ms=0\n"
         "masker_ramp_ms=0\ntrigger_ms=1\ntrigger_channel=3\n",
         "masker_lead_ms=10000;masker_lag_ms=0;masker_ramp_ms=0;snr_db=-60;speech_level_db=150;"
         "masker_level_db=-150;trigger_channel=3;trigger_ms=1"},
        {"NoTrigger", "trigger_channel=0\nmasker_mode=continuous\nmasker_ear=Both\n",
         "masker_mode=continuous;masker_ear=both;trigger_channel=0"},
        {"RampAsLongAsLeadAndLag", "masker_lead_ms=50\nmasker_lag_ms=50\nmasker_ramp_ms=50\nsnr_db=-0\n",
         "masker_lead_ms=50;masker_lag_ms=50;masker_ramp_ms=50;snr_db=0"},
    };
    // Each row is a whole run of its own: new folder, the files a row may name, the settings file,
    // then one read.
    for (const GoodFile& c : cases) {
        // Adds the row's name to failures inside this pass; the checks share the same lines, so
        // the line alone would not tell which file failed.
        SCOPED_TRACE(c.name);
        // Made inside the loop so that each row has its own folder and does not lean on files
        // written for the row before.
        ScratchDir dir;
        // A masker has to exist under picwav to be accepted, but its bytes are not judged here:
        // plain text passes as a .wav.
        ScratchDir::write("picwav/Babble.wav", "not read here");
        ScratchDir::write("picwav/noise/ssn.wav", "not read here");
        // Named by the EveryKey row, which would report a missing file without it.
        ScratchDir::write("intro.txt", "Listen, then choose.\n");
        // Written with forward slashes, while the WindowsPath and QuotedPath rows name it with
        // backslashes. `\n` in `docs\new` must stay a folder separator and a letter, not turn into
        // a line break.
        ScratchDir::write("docs/new/intro.txt", "Listen, then choose.\n");
        // The comma and the blank before the dot are part of the name. A reader that split the
        // value at commas, as it does for choice_keys, or trimmed around them would not find this
        // file.
        ScratchDir::write("docs/a, b .txt", "Listen, then choose.\n");
        // Written last, once the files it may name are in place, because the read checks that they
        // are there.
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        EXPECT_TRUE(read.exists);
        // Each problem becomes a failure in its own words, and the loop goes on to the comparisons
        // below, which would be lost if the test stopped here.
        for (const SettingsProblem& problem : read.problems)
            ADD_FAILURE() << format_problem(problem);
        // One comparison of the whole string covers spelling, order and the absence of keys the
        // file did not set. FeedbackTime has feedback_ms first in the file, yet `practice=on` must
        // come first here.
        EXPECT_EQ(read.settings.in_force, c.in_force);
        EXPECT_EQ(read.settings.instructions, c.instructions);
    }
}

// in_force is only text, so a value stored in the wrong field could pass the table above. Here
// each key is followed into its own field, with values such as 1500 for feedback_ms, whose default
// is 1000.
TEST(SettingsFile, ValuesReachTheirFields)
{
    // Needed before the writes, which are not given a folder either.
    ScratchDir dir;
    // The name is not ASCII, to see that it comes through the UTF-8 settings file unchanged. The
    // content is no picture, so only the name and the presence of the file count.
    ScratchDir::write("說明.png", "not looked at here");
    // The lines end in CR LF; a CR left on a value would spoil `Enter` or the number 1500.
    ScratchDir::write("tovrin.ini", "strict_presses=on\r\npicture_shape=keep\r\nkeyboard=on\r\n"
                                    "choice_keys=d,f,j,k\r\nnext_key=Enter\r\nlanguage=en\r\n"
                                    "instructions=說明.png\r\npractice=on\r\npractice_feedback=on\r\n"
                                    "feedback_ms=1500\r\nfullscreen=on\r\nraw_audio=on\r\n");
    // Throws if any line is refused. The exception would leave the test and count as its failure,
    // so there is no separate check for problems.
    const LabSettings s = load_lab_settings();
    EXPECT_TRUE(s.strict_presses);
    EXPECT_TRUE(s.keep_picture_shape);
    EXPECT_TRUE(s.keyboard);
    // Letters are stored in upper case and in the order of the file, the first being the key for
    // choice 1. The outer parentheses keep the commas from splitting the macro's arguments.
    EXPECT_EQ(s.choice_keys, (std::array<std::string, 4>{"D", "F", "J", "K"}));
    EXPECT_EQ(s.next_key, "Enter");
    EXPECT_EQ(s.language, LabSettings::Language::english);
    // The path comes back as the file gives it, without the scratch folder in front.
    EXPECT_EQ(s.instructions, "說明.png");
    EXPECT_TRUE(s.practice);
    EXPECT_TRUE(s.practice_feedback);
    EXPECT_EQ(s.feedback_ms, 1500);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.raw_audio);
}

// The same check for the masker, level, ear and trigger keys, then for their defaults when the
// file leaves them out.
TEST(SettingsFile, SpeechInNoiseValuesReachTheirFields)
{
    ScratchDir dir;
    // The setting gives only `噪音.wav`, and the file is looked for in picwav.
    ScratchDir::write("picwav/噪音.wav", "not read here");
    // The values also have to agree with one another: the ramp of 50 ms fits inside the lead of
    // 1000 and the lag of 300, and trigger channel 4 lies beyond the two ears. Otherwise the load
    // below would throw.
    ScratchDir::write("tovrin.ini", "masker=噪音.wav\r\nmasker_mode=continuous\r\nmasker_lead_ms=1000\r\n"
                                    "masker_lag_ms=300\r\nmasker_ramp_ms=50\r\nsnr_db=-7.5\r\n"
                                    "level_reference=active\r\nadapt=speech\r\nspeech_level_db=62.5\r\n"
                                    "masker_level_db=-20\r\near=right\r\nmasker_ear=opposite\r\n"
                                    "trigger_channel=4\r\ntrigger_ms=10\r\n");
    const LabSettings s = load_lab_settings();
    // The field holds the name relative to picwav, so whoever opens the sound has to add that
    // folder.
    EXPECT_EQ(s.masker, "噪音.wav");
    EXPECT_EQ(s.masker_mode, LabSettings::MaskerMode::continuous);
    EXPECT_EQ(s.masker_lead_ms, 1000);
    EXPECT_EQ(s.masker_lag_ms, 300);
    EXPECT_EQ(s.masker_ramp_ms, 50);
    // -7.5, 62.5 and -20 are exact in binary, so comparing doubles with == is sound here.
    EXPECT_EQ(s.snr_db, -7.5);
    EXPECT_EQ(s.level_reference, LabSettings::LevelReference::active);
    EXPECT_EQ(s.adapt, LabSettings::Adapt::speech);
    EXPECT_EQ(s.speech_level_db, 62.5);
    EXPECT_EQ(s.masker_level_db, -20.0);
    EXPECT_EQ(s.ear, LabSettings::Ear::right);
    // The setting stays `opposite` as written; it is not worked out into left, although ear is
    // right.
    EXPECT_EQ(s.masker_ear, LabSettings::MaskerEar::opposite);
    EXPECT_EQ(s.trigger_channel, 4);
    EXPECT_EQ(s.trigger_ms, 10);

    // Without the keys, the task is in quiet, on both ears, with no trigger.
    ScratchDir::write("tovrin.ini", "fullscreen=on\n");
    // The second file replaces the first in the same folder. A value that survived from the first
    // load, such as the masker's name, would show in the checks below.
    const LabSettings plain = load_lab_settings();
    EXPECT_EQ(plain.masker, "");
    // Having no value differs from 0: 0 dB is a ratio a file may ask for, as `snr_db=-0` does in
    // the table of good files.
    EXPECT_EQ(plain.snr_db, std::nullopt);
    EXPECT_EQ(plain.speech_level_db, std::nullopt);
    EXPECT_EQ(plain.ear, LabSettings::Ear::both);
    EXPECT_EQ(plain.masker_ear, LabSettings::MaskerEar::same);
    EXPECT_EQ(plain.trigger_channel, 0);
    // The defaults keep the ramp rule themselves, with 20 ms inside 500 and 200. A file that sets
    // only a lead of 0 breaks it, as LeadShorterThanTheDefaultRamp shows.
    EXPECT_EQ(plain.masker_lead_ms, 500);
    EXPECT_EQ(plain.masker_lag_ms, 200);
    EXPECT_EQ(plain.masker_ramp_ms, 20);
}

// A file that must be refused, used for the general keys and again for the track keys. The
// expected text is matched as the start of the message, so a row can stop where the rest does not
// matter, as at `(a key is a letter`.
struct BadFile {
    const char* name;
    std::string content;
    std::string problem;  // format_problem of the first problem
};

// Covers spelling, ranges, missing files, misplaced lines and values that clash with each other.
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
         "choice_keys, next_key, language, instructions, practice, practice_feedback, feedback_ms, fullscreen, "
         "raw_audio, masker, masker_mode, masker_lead_ms, masker_lag_ms, masker_ramp_ms, snr_db, level_reference, "
         "adapt, speech_level_db, masker_level_db, ear, masker_ear, trigger_channel, trigger_ms, track, track_preset, "
         "track_rule, track_up_db, track_down_db, track_steps_db, track_step_after, track_start_db, track_min_db, "
         "track_max_db, track_stop_reversals, track_stop_trials, track_stop_errors, repeat_first_until_correct, "
         "track_by and track_estimate"},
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
        {"SnrWithADecimalComma", "masker=babble.wav\nsnr_db=-4,5\n",
         "tovrin.ini: line 2: `snr_db` cannot be `-4,5`: write the decimal point, not a comma (`-4.5`)"},
        {"LevelWithADecimalComma", "speech_level_db = 62,5\n",
         "tovrin.ini: line 1: `speech_level_db` cannot be `62,5`: write the decimal point, not a comma (`62.5`)"},
        {"SnrBeyondItsRange", "snr_db=60.5\n",
         "tovrin.ini: line 1: `snr_db` cannot be `60.5`: it takes a number of dB from -60 to 60, with a decimal "
         "point, or quiet for no masker"},
        {"SnrWithItsUnit", "snr_db=-6 dB\n", "tovrin.ini: line 1: `snr_db` cannot be `-6 dB`: it takes a number"},
        {"SnrInfinite", "snr_db=inf\n", "tovrin.ini: line 1: `snr_db` cannot be `inf`: it takes a number"},
        {"SnrInScientificForm", "snr_db=1e1\n", "tovrin.ini: line 1: `snr_db` cannot be `1e1`: it takes a number"},
        {"LevelBeyondItsRange", "masker_level_db=-151\n",
         "tovrin.ini: line 1: `masker_level_db` cannot be `-151`: it takes a number of dB from -150 to 150, with a "
         "decimal point"},
        {"QuietMisspelt", "snr_db=quite\n", "tovrin.ini: line 1: `snr_db` cannot be `quite`"},
        {"MaskerNotThere", "masker=babel.wav\n",
         "tovrin.ini: line 1: `masker` names `babel.wav`, which is not a file in the folder picwav of the task "
         "folder; did you mean `babble.wav`?"},
        {"MaskerOutsideTheFolder", "masker=C:\\noise\\babble.wav\n",
         "tovrin.ini: line 1: `masker` names `C:\\noise\\babble.wav`: it takes a sound file of the folder picwav"},
        {"MaskerModeMisspelt", "masker_mode=gate\n",
         "tovrin.ini: line 1: `masker_mode` cannot be `gate`; did you mean `gated`? (it takes gated or continuous)"},
        {"LeadNotWhole", "masker_lead_ms=500.5\n",
         "tovrin.ini: line 1: `masker_lead_ms` cannot be `500.5`: it takes a whole number of milliseconds from 0 "
         "to 10000"},
        {"LagTooLong", "masker_lag_ms=10001\n", "tovrin.ini: line 1: `masker_lag_ms` cannot be `10001`"},
        {"RampLongerThanTheLag", "masker_lag_ms=100\nmasker_ramp_ms=150\n",
         "tovrin.ini: line 2: `masker_ramp_ms` (150) is longer than `masker_lag_ms` (100): the masker's ramps must "
         "fit inside its lead and its lag"},
        // The default ramp (20 ms) does not fit a lead of none: the lead's line tells.
        {"LeadShorterThanTheDefaultRamp", "snr_db=0\nmasker_lead_ms=0\n",
         "tovrin.ini: line 2: `masker_ramp_ms` (20) is longer than `masker_lead_ms` (0)"},
        {"LevelReferenceOfAnotherName", "level_reference=p56\n",
         "tovrin.ini: line 1: `level_reference` cannot be `p56` (it takes rms or active)"},
        {"AdaptMisspelt", "adapt=maskers\n", "tovrin.ini: line 1: `adapt` cannot be `maskers`; did you mean `masker`?"},
        {"EarAsALetter", "ear=L\n", "tovrin.ini: line 1: `ear` cannot be `L` (it takes left, right or both)"},
        {"MaskerEarMisspelt", "masker_ear=oposite\n",
         "tovrin.ini: line 1: `masker_ear` cannot be `oposite`; did you mean `opposite`? (it takes same, both, left, "
         "right or opposite)"},
        {"TriggerOnAnEar", "trigger_channel=2\n",
         "tovrin.ini: line 1: `trigger_channel` cannot be `2`: it takes 0 (no trigger) or a channel beyond the two "
         "ears, from 3 to 64, counted from 1"},
        {"TriggerOfNoTime", "trigger_ms=0\n",
         "tovrin.ini: line 1: `trigger_ms` cannot be `0`: it takes a whole number of milliseconds from 1 to 10000"},
    };
    // Each file goes through both entry points, which must tell the same first problem.
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // This and babble.wav are the near names the messages offer: `intr.txt` leads to
        // `intro.txt` and `babel.wav` to `babble.wav`. Without them those rows would have nothing
        // to suggest.
        ScratchDir::write("intro.txt", "Listen.\n");
        ScratchDir::write("picwav/babble.wav", "not read here");
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        // Stops the test here if there is no problem, since front() of an empty vector is
        // undefined.
        ASSERT_FALSE(read.problems.empty());
        // Only the first problem is compared; a row may cause more, and those are not looked at.
        EXPECT_TRUE(format_problem(read.problems.front()).starts_with(c.problem))
            << format_problem(read.problems.front());
        // A single problem empties the whole string, valid lines included: KeySetTwice has a good
        // `fullscreen=on` and still puts nothing in force.
        EXPECT_EQ(read.settings.in_force, "");
        try {
            // Reads the same file again from the folder. The line after it is reached only if
            // nothing was thrown; an exception of another type is not caught and fails the test.
            load_lab_settings();
            ADD_FAILURE() << "no SettingsError";
        } catch (const SettingsError& error) {
            // what() begins with the same text as the first formatted problem, with no heading
            // before it.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.problem)) << error.what();
        }
    }
}

// A file of track keys and the full in_force text expected from it, with the defaults and the
// preset's values filled in.
struct TrackFile {
    const char* name;
    std::string content;
    std::string in_force;
};

// A track's keys, a preset's values under the file's own, and every value
// of the rule in force written out, in one spelling, the defaults' too.
TEST(SettingsFile, TrackKeysAndPresetsAreWrittenOutInFull)
{
    // What the hint preset gives with nothing else set. The row after it repeats this text with
    // track_start_db changed from 12 to 8.5, which shows the file's own value winning over the
    // preset.
    const std::string hint = "track=on;track_preset=hint;track_rule=1up-1down;track_steps_db=4,2;"
                             "track_step_after=3 trials;track_start_db=12;track_min_db=-30;track_max_db=30;"
                             "track_stop_reversals=0;track_stop_trials=20;track_stop_errors=0;"
                             "repeat_first_until_correct=off;track_estimate=trials:5";
    // A track comes out in one of two forms: track_rule with its steps, or track_up_db with
    // track_down_db, but not both. In AastWithARuleOfItsOwn the preset's 4 and 2 dB steps give way
    // to the rule with default steps of 2 dB, while its track_stop_errors=7 stays. A bare
    // `track_step_after=4` means reversals. Preset and track_by are listed only where the file
    // sets them.
    const std::vector<TrackFile> cases{
        {"Defaults", "track = on\n",
         "track=on;track_rule=1up-1down;track_steps_db=2;track_step_after=2 reversals;track_start_db=12;"
         "track_min_db=-30;track_max_db=30;track_stop_reversals=0;track_stop_trials=0;track_stop_errors=0;"
         "repeat_first_until_correct=off;track_estimate=reversals:6"},
        {"Hint", "track=on\ntrack_preset=HINT\n", hint},
        // The preset is applied first wherever its line is.
        {"HintWithAStartOfItsOwn", "track_start_db=+8.50\ntrack=on\ntrack_preset=hint\n",
         "track=on;track_preset=hint;track_rule=1up-1down;track_steps_db=4,2;track_step_after=3 trials;"
         "track_start_db=8.5;track_min_db=-30;track_max_db=30;track_stop_reversals=0;track_stop_trials=20;"
         "track_stop_errors=0;repeat_first_until_correct=off;track_estimate=trials:5"},
        {"Aast", "track=on\ntrack_preset=aast\n",
         "track=on;track_preset=aast;track_up_db=4;track_down_db=2;track_start_db=12;track_min_db=-30;"
         "track_max_db=30;track_stop_reversals=0;track_stop_trials=0;track_stop_errors=7;"
         "repeat_first_until_correct=off;track_estimate=reversals:6"},
        // A rule of the file's own over a weighted preset is no longer weighted.
        {"AastWithARuleOfItsOwn", "track=on\ntrack_preset=aast\ntrack_rule=1UP-2DOWN\n",
         "track=on;track_preset=aast;track_rule=1up-2down;track_steps_db=2;track_step_after=2 reversals;"
         "track_start_db=12;track_min_db=-30;track_max_db=30;track_stop_reversals=0;track_stop_trials=0;"
         "track_stop_errors=7;repeat_first_until_correct=off;track_estimate=reversals:6"},
        {"EveryKey",
         "track=yes\ntrack_rule=2up-1down\ntrack_steps_db= 4, 2 ,1.5\ntrack_step_after=4\ntrack_start_db=10\n"
         "track_min_db=-20\ntrack_max_db=15\ntrack_stop_reversals=8\ntrack_stop_trials=40\n"
         "repeat_first_until_correct=on\ntrack_by=talker\ntrack_estimate=Balanced:2\n",
         "track=on;track_rule=2up-1down;track_steps_db=4,2,1.5;track_step_after=4 reversals;track_start_db=10;"
         "track_min_db=-20;track_max_db=15;track_stop_reversals=8;track_stop_trials=40;track_stop_errors=0;"
         "repeat_first_until_correct=on;track_by=talker;track_estimate=balanced:2"},
        {"Weighted", "track=on\ntrack_up_db=3\ntrack_down_db=1\ntrack_estimate=median-at-min-step\n",
         "track=on;track_up_db=3;track_down_db=1;track_start_db=12;track_min_db=-30;track_max_db=30;"
         "track_stop_reversals=0;track_stop_trials=0;track_stop_errors=0;repeat_first_until_correct=off;"
         "track_estimate=median-at-min-step"},
        // A track that is off puts only what the file says in force.
        {"Off", "track=off\ntrack_preset=hint\n", "track=off;track_preset=hint"},
    };
    // No masker is written or named: a track that is on reads without problems even so.
    for (const TrackFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        // The streamed text is evaluated only when the assertion fails, so front() is not called
        // on an empty list.
        ASSERT_TRUE(read.problems.empty()) << format_problem(read.problems.front());
        EXPECT_EQ(read.settings.in_force, c.in_force);
    }
}

// The table above sees only text; this checks the numbers inside track_rule, first for an
// unweighted preset and then for a weighted one.
TEST(SettingsFile, TrackValuesReachTheRule)
{
    ScratchDir dir;
    ScratchDir::write("tovrin.ini", "track=on\ntrack_preset=hint\ntrack_by=talker\n");
    // Not const, since the second half of the test loads another file into it.
    LabSettings s = load_lab_settings();
    EXPECT_TRUE(s.track);
    EXPECT_EQ(s.track_preset, "hint");
    EXPECT_EQ(s.track_rule.up, 1);
    EXPECT_EQ(s.track_rule.down, 1);
    // hint has no weighted step, so up_db tests false; under aast below it holds 4. Code that uses
    // the rule can tell the two kinds apart by it.
    EXPECT_FALSE(s.track_rule.up_db);
    // The steps keep the order of the list, 4 before 2. The outer parentheses again shield the
    // comma from the macro.
    EXPECT_EQ(s.track_rule.steps_db, (std::vector<double>{4, 2}));
    // `3 trials` is split into a kind and a count, so the count of 3 means nothing without this
    // field.
    EXPECT_EQ(s.track_rule.step_after_kind, TrackRule::StepAfter::trials);
    EXPECT_EQ(s.track_rule.step_after, 3);
    EXPECT_EQ(s.track_rule.stop_trials, 20);
    // Kept as text, so the method and its number are still joined by the colon here.
    EXPECT_EQ(s.track_estimate, "trials:5");
    EXPECT_EQ(s.track_by, "talker");

    // The file's lower limit must replace the preset's -30, and the start of 12 still lies between
    // -12.5 and 30, so the file is valid.
    ScratchDir::write("tovrin.ini", "track=on\ntrack_preset=aast\ntrack_min_db=-12.5\n");
    // The whole value is replaced, so nothing of hint or of track_by is left for the checks below.
    s = load_lab_settings();
    EXPECT_EQ(s.track_rule.up_db, 4.0);
    EXPECT_EQ(s.track_rule.down_db, 2.0);
    EXPECT_EQ(s.track_rule.stop_errors, 7);
    EXPECT_EQ(s.track_rule.min_db, -12.5);
}

// The same way of checking as for the general keys, but through read_settings_file alone.
TEST(SettingsFile, BadTrackKeysNameTheKeyAndWhatItTakes)
{
    const std::vector<BadFile> cases{
        {"PresetMisspelt", "track_preset=hnt\n", "tovrin.ini: line 1: `track_preset` cannot be `hnt`; did you mean"},
        {"RuleOfNoShape", "track_rule=2down-1up\n",
         "tovrin.ini: line 1: `track_rule` cannot be `2down-1up`: it takes <m>up-<n>down"},
        {"RuleOfNoAnswers", "track_rule=0up-1down\n", "tovrin.ini: line 1: `track_rule` cannot be `0up-1down`"},
        {"StepOfNothing", "track_up_db=0\ntrack_down_db=2\n", "tovrin.ini: line 1: `track_up_db` cannot be `0`"},
        {"FourStepsThenAWrongSchedule", "track_steps_db=4,2,1,5\ntrack_step_after=x\n",
         "tovrin.ini: line 2: `track_step_after` cannot be `x`"},
        {"StepWithAUnit", "track_steps_db=4,2dB\n", "tovrin.ini: line 1: `track_steps_db` cannot be `4,2dB`"},
        {"NegativeStep", "track_steps_db=4,-2\n", "tovrin.ini: line 1: `track_steps_db` cannot be `4,-2`"},
        {"StepAfterOfNoUnit", "track_step_after=2 answers\n",
         "tovrin.ini: line 1: `track_step_after` cannot be `2 answers`: it takes a whole number from 1 to 1000 and "
         "`reversals` or `trials`"},
        {"StopOfNoCount", "track_stop_trials=20.5\n",
         "tovrin.ini: line 1: `track_stop_trials` cannot be `20.5`: it takes a whole number from 0 to 1000"},
        {"OneWeightedStepOnly", "track=on\ntrack_up_db=4\n",
         "tovrin.ini: line 2: `track_up_db` is set without `track_down_db`: a weighted track takes both steps"},
        {"RuleAndWeights", "track_rule=1up-2down\ntrack_up_db=4\ntrack_down_db=2\n",
         "tovrin.ini: line 1: `track_rule` and the weighted steps"},
        {"LimitsCrossed", "track_min_db=10\ntrack_max_db=-10\n",
         "tovrin.ini: line 1: `track_min_db` (10) must be below `track_max_db` (-10)"},
        {"StartBeyondALimit", "track_max_db=10\n",
         "tovrin.ini: line 1: `track_start_db` (12) lies outside track_min_db to track_max_db (-30 to 10)"},
        {"EstimatorUnknown", "track_estimate=last:6\n",
         "tovrin.ini: line 1: `track_estimate` cannot be `last:6` (it takes reversals:K"},
        {"EstimatorOfNoReversals", "track_estimate=reversals:0\n",
         "tovrin.ini: line 1: `track_estimate` cannot be `reversals:0`"},
        {"StudySnrBesideATrack", "masker=babble.wav\nsnr_db=-6\ntrack=on\n",
         "tovrin.ini: line 2: `snr_db` is set for the study, but `track = on` sets each presentation's SNR"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ScratchDir::write("picwav/babble.wav", "not read here");
        ScratchDir::write("tovrin.ini", c.content);
        const SettingsRead read = read_settings_file();
        // Guards the calls of front() below. As an ASSERT it also ends the loop, so later rows do
        // not run after such a failure.
        ASSERT_FALSE(read.problems.empty());
        EXPECT_TRUE(format_problem(read.problems.front()).starts_with(c.problem))
            << format_problem(read.problems.front());
        // Holds for the track keys too: a valid `track=on` beside a lone track_up_db puts nothing
        // in force.
        EXPECT_EQ(read.settings.in_force, "");
    }
}

// Every problem of a file is told at once, in the file's order, and a valid
// key beside a wrong one still takes effect for the check's further findings.
TEST(SettingsFile, EveryProblemIsToldInTheFilesOrder)
{
    ScratchDir dir;
    ScratchDir::write("tovrin.ini", "picture_shape=keep\nzoom=2\nfullscreen=maybe\n");
    const SettingsRead read = read_settings_file();
    // Must be an ASSERT, as the two lines below index the vector.
    ASSERT_EQ(read.problems.size(), 2u);
    EXPECT_EQ(read.problems[0].line, 2u);
    EXPECT_EQ(read.problems[1].line, 3u);
    // A problem elsewhere empties in_force but does not undo the fields already set, so settings
    // can hold values from a file that is refused.
    EXPECT_TRUE(read.settings.keep_picture_shape);
    try {
        load_lab_settings();
        ADD_FAILURE() << "no SettingsError";
    } catch (const SettingsError& error) {
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string(error.what()).find("\ntovrin.ini: line 3: "));
    }
}

// key_name gives the one spelling under which a key is stored and compared, which is how `a` and
// `A` count as the same key in choice_keys. A name it does not take gives no value.
TEST(SettingsFile, KeyNamesHaveOneSpelling)
{
    EXPECT_EQ(key_name("f1"), "F1");
    EXPECT_EQ(key_name("numpad1"), "Num+1");
    // The comma separates the names in choice_keys, and it is refused as a key, unlike `;` and
    // `/`, which the PunctuationKeys row accepts.
    EXPECT_EQ(key_name(","), std::nullopt);
    EXPECT_EQ(key_name("Escape"), std::nullopt);
    // The function keys end before this one: F12 is accepted in the table of good files.
    EXPECT_EQ(key_name("F13"), std::nullopt);
}

}  // namespace
}  // namespace tovrin::taskfiles
