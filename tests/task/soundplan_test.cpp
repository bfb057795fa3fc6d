/*
 * Checks how sound_plan combines the lab settings with one item's cells into the masker, levels
 * and ears of a presentation. Items come from parsing a one-row list, so the cells pass through
 * the same parser as a list's text. One table test compares the resulting plan with the expected
 * values, the other compares the start of the TaskError message for cells or settings that cannot
 * be used.
 */
#include "task/soundplan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_of.hpp"
#include "task/taskstate.hpp"

namespace tovrin::task {
namespace {

using Settings = taskfiles::LabSettings;
using Ear = Settings::Ear;

// The item of a list whose only row after the task's columns is `cells`
// under `columns`.
taskfiles::Item item_with(const std::string& columns, const std::string& cells)
{
    // Both arguments are appended straight after `ans` and its value 1, so each must begin with a
    // comma unless it is empty. Empty ones give a list of the seven task columns alone. The item
    // number 7 is the one the expected error messages name.
    const auto items = taskfiles::parse_item_list(
        "itemno,wavfile,choice1,choice2,choice3,choice4,ans" + columns + "\n7,w.wav,a.png,b.png,c.png,d.png,1" +
            cells + "\n",
        "tovrin.csv");
    return items.at(0);
}

// A study with a masker and three different numbers, so that a value in the plan shows which
// setting it came from. The ears stay at their defaults, which the SettingsAlone case expects to
// come out as both.
Settings in_noise()
{
    Settings s;
    s.masker = "babble.wav";
    s.snr_db = 3;
    s.speech_level_db = 65;
    s.masker_level_db = 60;
    return s;
}

// The item's cells over the settings: a cell with a value takes the
// setting's place, an empty or NA one keeps it, `quiet` is quiet whatever
// the settings say, and the masker's ears are resolved against the word's.
TEST(SoundPlan, CellsTakeThePlaceOfTheSettings)
{
    // Six columns, so the `cells` of each case need six commas: `,,quiet,,,,` is an empty masker,
    // quiet as snr_db and four empty cells.
    const std::string columns = ",masker,snr_db,speech_level_db,masker_level_db,ear,masker_ear";
    // The members after `cells` are the expected plan. `masker_ear` is a plain Ear because the
    // plan holds the resolved side, not `same` or `opposite`; an empty optional means that the
    // plan has no such value.
    struct Case {
        const char* name;
        Settings settings;
        std::string cells;
        std::string masker;
        std::optional<double> snr_db;
        std::optional<double> speech_db;
        std::optional<double> masker_db;
        Ear ear;
        Ear masker_ear;
    };
    // Opposite has to be resolved after the item's own ear is known: with no ear cell the word is
    // left and the masker right, but with `right` in the cell the same settings put the masker
    // left.
    Settings left_opposite = in_noise();
    left_opposite.ear = Ear::left;
    left_opposite.masker_ear = Settings::MaskerEar::opposite;
    Settings quiet_study;
    quiet_study.ear = Ear::both;
    quiet_study.masker_ear = Settings::MaskerEar::opposite;  // no masker plays: nothing to route
    // QuietOverTheSettingsSnr loses the masker, the SNR and the masker level but keeps the speech
    // level of 65. EveryCellItsOwn also expects the backslash in the masker's path to become a
    // slash, `+55` to read as 55 and ear names to be accepted in any mix of case shown there.
    const std::vector<Case> cases{
        {"SettingsAlone", in_noise(), ",,,,,,", "babble.wav", 3.0, 65.0, 60.0, Ear::both, Ear::both},
        {"NotAvailableKeepsTheSetting", in_noise(), ",NA,NA,NA,NA,NA,NA", "babble.wav", 3.0, 65.0, 60.0, Ear::both,
         Ear::both},
        {"EveryCellItsOwn", in_noise(), ",noise\\ssn.wav,-6.5,70,+55,Left,RIGHT", "noise/ssn.wav", -6.5, 70.0, 55.0,
         Ear::left, Ear::right},
        {"QuietOverTheSettingsSnr", in_noise(), ",,quiet,,,,", "", std::nullopt, 65.0, std::nullopt, Ear::both,
         Ear::both},
        {"SameFollowsTheWord", in_noise(), ",,,,,right,same", "babble.wav", 3.0, 65.0, 60.0, Ear::right, Ear::right},
        {"OppositeOfTheSettingsEar", left_opposite, ",,,,,,", "babble.wav", 3.0, 65.0, 60.0, Ear::left, Ear::right},
        {"OppositeOfTheItemsEar", left_opposite, ",,,,,right,", "babble.wav", 3.0, 65.0, 60.0, Ear::right,
         Ear::left},
        {"SnrAndMaskerFromTheItemAlone", Settings{}, ",pink.wav,0,,,,both", "pink.wav", 0.0, std::nullopt,
         std::nullopt, Ear::both, Ear::both},
        {"OppositeInQuiet", quiet_study, ",,,,,,", "", std::nullopt, std::nullopt, std::nullopt, Ear::both,
         Ear::both},
    };
    for (const Case& c : cases) {
        // All cases share one test, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        const SoundPlan plan = sound_plan(c.settings, item_with(columns, c.cells));
        EXPECT_EQ(plan.masker, c.masker);
        // The optionals are compared whole: an SNR of 0.0, as in SnrAndMaskerFromTheItemAlone, is
        // a value and does not equal an absent one.
        EXPECT_EQ(plan.snr_db, c.snr_db);
        EXPECT_EQ(plan.speech_level_db, c.speech_db);
        EXPECT_EQ(plan.masker_level_db, c.masker_db);
        EXPECT_EQ(ear_name(plan.ear), ear_name(c.ear));
        EXPECT_EQ(ear_name(plan.masker_ear), ear_name(c.masker_ear));
    }
    // A list without the columns is the settings' study.
    const SoundPlan plain = sound_plan(in_noise(), item_with("", ""));
    // Without the extra columns the result must match that of empty cells, so older seven-column
    // lists need no change.
    EXPECT_EQ(plain.masker, "babble.wav");
    EXPECT_EQ(plain.snr_db, 3.0);
}

// A cell that holds no valid value stops the presentation with the item,
// the column and the value named, never played as something else.
TEST(SoundPlan, WrongCellsNameTheItemTheColumnAndTheValue)
{
    Settings no_masker;
    // The word's ear stays at both, which leaves `opposite` no side to name. The same pair of
    // settings is accepted in the first test's OppositeInQuiet, where no masker plays.
    Settings both_opposite = in_noise();
    both_opposite.masker_ear = Settings::MaskerEar::opposite;
    struct Case {
        const char* name;
        Settings settings;
        std::string columns;
        std::string cells;
        std::string error;
    };
    // The decimal comma case is quoted in the list, since a bare comma would split it into two
    // cells. Where a cell is at fault the message names its column; where only the settings are,
    // it names the setting instead.
    const std::vector<Case> cases{
        {"SnrWithItsUnit", in_noise(), ",snr_db", ",-6 dB",
         "item 7: column snr_db holds `-6 dB`, which it cannot take: a number of dB from -60 to 60 with a "
         "decimal point, or quiet"},
        {"SnrWithADecimalComma", in_noise(), ",snr_db", ",\"-4,5\"",
         "item 7: column snr_db holds `-4,5`, which it cannot take: write the decimal point, not a comma (`-4.5`)"},
        {"SnrBeyondItsRange", in_noise(), ",snr_db", ",75",
         "item 7: column snr_db holds `75`, which it cannot take: a number of dB from -60 to 60"},
        {"LevelBeyondItsRange", in_noise(), ",speech_level_db", ",200",
         "item 7: column speech_level_db holds `200`, which it cannot take: a number of dB from -150 to 150"},
        {"MaskerLevelNoNumber", in_noise(), ",masker_level_db", ",loud",
         "item 7: column masker_level_db holds `loud`"},
        {"EarAsALetter", in_noise(), ",ear", ",L",
         "item 7: column ear holds `L`, which it cannot take: left, right or both"},
        {"MaskerEarMisspelt", in_noise(), ",masker_ear", ",oposite",
         "item 7: column masker_ear holds `oposite`, which it cannot take: same, both, left, right or opposite"},
        {"SnrWithoutAnyMasker", no_masker, ",snr_db", ",-3",
         "item 7: column snr_db holds `-3`, which it cannot take: an SNR needs a masker"},
        {"SettingsSnrWithoutAnyMasker",
         [] {
             // Zero is a set SNR, not a missing one, so without a masker it must be refused.
             Settings s;
             s.snr_db = 0;
             return s;
         }(),
         "", "", "item 7: the settings' snr_db gives it an SNR, but neither its masker column nor the settings'"},
        {"OppositeOfBothInTheCell", in_noise(), ",masker_ear", ",opposite",
         "item 7: column masker_ear holds `opposite`, which it cannot take: `opposite` names no ear for a word on "
         "both ears"},
        {"OppositeOfBothInTheSettings", both_opposite, "", "",
         "item 7: the settings' masker_ear is opposite, and `opposite` names no ear for a word on both ears"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const taskfiles::Item item = item_with(c.columns, c.cells);
        const std::string error = testing::error_of<TaskError>([&] { sound_plan(c.settings, item); });
        // Only the start is compared, so an expected text may stop early, as MaskerLevelNoNumber
        // does right after the value.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
}

}  // namespace
}  // namespace tovrin::task
