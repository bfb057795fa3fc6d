/*
 * Runs the adaptive track's settings check over small item lists built in memory and compares its
 * findings, as text, with what is expected. Each case supplies CSV rows and a function that
 * adjusts the settings; the loop puts a header before the rows, parses them, calls `check_track`
 * and joins the formatted findings into one string. An empty expectation demands no findings at
 * all, while any other is looked for as a substring. A last check, outside the table, covers
 * settings in which the case loop's `track = true` is not made.
 */
#include "check/track_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::check {
namespace {

// Each finding ends in a newline, so the result is empty exactly when there are no findings, which
// the cases expecting silence rely on.
std::string all(const std::vector<Finding>& findings)
{
    std::string text;
    for (const Finding& finding : findings)
        text += format_finding(finding) + "\n";
    return text;
}

// `n` items of talker `talker`, from item number `first`.
std::string rows(int first, int n, const std::string& talker, const std::string& practice = "")
{
    std::string out;
    // The fields follow the header that the test puts in front: `rows(19, 2, "A", "1")` gives
    // `19,w.wav,a,b,c,d,1,A,1` and the same for item 20. When calls are joined, `first` has to
    // carry on from the previous call to keep item numbers distinct.
    for (int i = first; i < first + n; ++i)
        out += std::to_string(i) + ",w.wav,a,b,c,d,1," + talker + "," + practice + "\n";
    return out;
}

struct Case {
    const char* name;
    std::string items;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*set)(taskfiles::LabSettings&);
    std::string expected;  // empty: no finding
};

// The track's settings against the items: the column that parts them, a
// masker to set, and enough items on each track for its stop rule.
TEST(TrackCheck, SettingsAgainstTheItems)
{
    const std::vector<Case> cases{
        {"one track of enough items", rows(1, 20, "A"), [](taskfiles::LabSettings& l) { l.track_rule.stop_trials = 20; },
         ""},
        {"one track short of its trials", rows(1, 19, "A"),
         [](taskfiles::LabSettings& l) { l.track_rule.stop_trials = 20; },
         "tovrin.csv: error: the track has 19 items, fewer than `track_stop_trials` (20): the items would run out "
         "after 19 trials"},
        {"a track_by column the list lacks", rows(1, 4, "A"), [](taskfiles::LabSettings& l) { l.track_by = "talkr"; },
         "tovrin.csv: line 1: error: `track_by` in tovrin.ini names the column `talkr`, which the item list does not "
         "have; did you mean `talker`?"},
        // Per talker: B has too few, A enough.
        {"interleaved tracks, one short", rows(1, 20, "A") + rows(21, 12, "B"),
         [](taskfiles::LabSettings& l) {
             l.track_by = "talker";
             l.track_rule.stop_trials = 20;
         },
         "the track `talker = B` has 12 items, fewer than `track_stop_trials` (20)"},
        // Practice items are on no track: 20 items, 2 of them practice.
        {"practice items off the track", rows(1, 18, "A") + rows(19, 2, "A", "1"),
         [](taskfiles::LabSettings& l) {
             l.practice = true;
             l.track_rule.stop_trials = 20;
         },
         "the track has 18 items, fewer than `track_stop_trials` (20)"},
        {"reversals only, the pool may run out", rows(1, 20, "A"),
         [](taskfiles::LabSettings& l) {
             // The estimate here is 24 trials: 20 items fall short of it and draw a warning, while
             // the 30 of the next case exceed it and draw nothing.
             l.track_rule.down = 2;
             l.track_rule.stop_reversals = 8;
         },
         "tovrin.csv: warning: the track has 20 items for `track_stop_reversals` = 8, which takes about 24 trials"},
        {"reversals only, items to spare", rows(1, 30, "A"),
         [](taskfiles::LabSettings& l) {
             l.track_rule.down = 2;
             l.track_rule.stop_reversals = 8;
         },
         ""},
        {"errors only, the pool may run out", rows(1, 12, "A"),
         [](taskfiles::LabSettings& l) {
             // The expected 21 trials equal 7 errors times 3, one 4 dB step being as large as two
             // 2 dB steps; 12 items are fewer.
             l.track_rule.up_db = 4;
             l.track_rule.down_db = 2;
             l.track_rule.stop_errors = 7;
         },
         "the track has 12 items for `track_stop_errors` = 7, which takes about 21 trials"},
        // An empty cell is on no track: 19 on A, short of 20.
        {"an item of no track", rows(1, 19, "A") + rows(20, 1, ""),
         [](taskfiles::LabSettings& l) {
             l.track_by = "talker";
             l.track_rule.stop_trials = 20;
         },
         "the track `talker = A` has 19 items, fewer than"},
        {"no masker anywhere", rows(1, 20, "A"), [](taskfiles::LabSettings& l) { l.masker.clear(); },
         "tovrin.ini: error: `track = on`, but no item has a masker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        taskfiles::LabSettings lab;
        lab.track = true;
        lab.masker = "noise.wav";
        // Applied after the defaults above, so that a case can undo them, as the one that clears
        // the masker does.
        c.set(lab);
        const LoadedList list = taskfiles::parse_item_list_file(
            "itemno,wavfile,choice1,choice2,choice3,choice4,ans,talker,practice\n" + c.items, "tovrin.csv");
        const std::string text = all(check_track(list, lab));
        if (c.expected.empty())
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
    // Off, nothing of the track is checked.
    taskfiles::LabSettings off;
    // A column this list does not have, which would be an error with the track on, so an empty
    // result shows that the check stopped at the switch.
    off.track_by = "nothing";
    EXPECT_TRUE(check_track(taskfiles::parse_item_list_file(
                                "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n" + std::string("1,w.wav,a,b,c,d,1\n"),
                                "tovrin.csv"),
                            off)
                    .empty());
}

}  // namespace
}  // namespace tovrin::check
