#include "task/trialrecorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/error_of.hpp"

#include "support/scratch_dir.hpp"
#include "support/trial_rows.hpp"
#include "taskfiles/fileio.hpp"

namespace tovrin::task {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using testing::trial_rows;

// Moves a presentation's record through its stages as the trial sequence
// does, and has `recorder` write what each step leaves.
struct Sequence {
    TrialRecorder& recorder;
    TaskState& state;
    std::optional<PresentationRecord> record;

    void end(bool window_closing)
    {
        if (record && record->end(window_closing))
            recorder.write_outcome(*record);
    }
    void starting(PresentationStart start)
    {
        end(false);
        record.emplace(std::move(start));
    }
    void drawn() { record->draw(state.drawn_item()); }
    void shown(const StimulusTimes& times) { record->show(times); }
    void failed(const StimulusTimes& times, const std::string& reason)
    {
        if (record->drawn())
            record->fail(times, reason);
        else
            record->fail_draw(state.showno, times, reason);
        recorder.write_outcome(*record);
    }
    char response(const Press& press) { return recorder.response(*record, press); }
    void press_apart(const Press& press, PressApart kind) { recorder.press_apart(*record, press, kind); }
    void closing() { end(true); }
    void subject_ending() { end(false); }
};

class Recorder : public ::testing::Test {
protected:
    ScratchDir dir;
    TaskSettings settings;
    TaskState state{"selkar.txt", 7};
    std::vector<std::string> told;  // the operator's console
    TrialRecorder recorder{settings, state, std::chrono::system_clock::now(), {},
                           [this](const std::string& line) { told.push_back(line); }};
    Sequence sequence{recorder, state, std::nullopt};
    SteadyTime t0 = std::chrono::steady_clock::now();

    void SetUp() override
    {
        // Each file name ends in its item's number, so a test can build the expected names from
        // whichever item the draw gives. The right answers differ (2 for item 5, 3 for item 6), so
        // whether a choice is correct depends on the draw too.
        ScratchDir::write("tovrin.csv",
                          "itemno,wavfile,choice1,choice2,choice3,choice4,ans\n"
                          "5,s5.wav,a5.png,b5.png,c5.png,d5.png,2\n"
                          "6,s6.wav,a6.png,b6.png,c6.png,d6.png,3\n");
        readcsv(settings, state);
        // Plain assignment leaves the log untouched, whereas setsubno writes a Sub_ID line at
        // once. Tests that compare the whole log, or expect no log at all, depend on this.
        state.subno = "S01";
    }

    // A presentation whose sound played from t0+1000 to t0+1500 ms and
    // whose pictures were up at t0+1510 ms.
    StimulusTimes played() const
    {
        return {t0, t0 + 1000ms, t0 + 1500ms, 1, t0 + 1510ms, {}, 48000, true};
    }

    void present()
    {
        sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
        state.picksti();
        sequence.drawn();
        sequence.shown(played());
    }

    void respond(int choice, std::optional<SteadyTime> at, SteadyTime handled)
    {
        sequence.response({choice, at, handled,
                           std::chrono::system_clock::now()});
    }
};

// Every row is made from the presentation's record alone: whatever the task
// state holds by the time it is written (the next item drawn, another
// subject set, the item list read again), and whether a press apart comes
// before or after the pictures, the rows are the same.
TEST_F(Recorder, RowsComeFromTheRecordWhateverTheOrderOfTheCalls)
{
    PresentationRecord record({state.subno, state.loadedcsv, std::chrono::system_clock::now(), "int16"});
    state.picksti();
    record.draw(state.drawn_item());
    const Press early{3, t0 + 300ms, t0 + 310ms, std::chrono::system_clock::now()};
    const std::string apart_before = taskfiles::trial_row_line(
        recorder.row_of(record, "early press", &record.set_apart(early, PressApart::early)));
    record.show(played());
    const std::string apart_after = taskfiles::trial_row_line(
        recorder.row_of(record, "early press", &record.set_apart(early, PressApart::early)));
    const std::string unanswered_now = taskfiles::trial_row_line(recorder.row_of(record, "no response"));

    state.subno = "S02";
    state.picksti();
    readcsv(settings, state);
    EXPECT_EQ(taskfiles::trial_row_line(recorder.row_of(record, "no response")), unanswered_now);
    EXPECT_EQ(apart_after, apart_before);
    ASSERT_TRUE(record.end(false));
    recorder.write_outcome(record);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("subject"), "S01");
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("onset_ms"), "1000.0");
}

TEST_F(Recorder, ResponsesCarryTheItemTheirNumberAndTheirReactionTime)
{
    present();
    const std::string item = taskfiles::text_form(state.itemno);
    const std::string answer = item == "5" ? "2" : "3";
    respond(2, t0 + 2010ms, t0 + 2011ms);
    respond(3, t0 + 2210ms, t0 + 2211ms);  // on the placeholders

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto& first = rows[0];
    EXPECT_EQ(first.at("event"), "response");
    EXPECT_EQ(first.at("subject"), "S01");
    EXPECT_EQ(first.at("item_list"), "tovrin.csv");
    EXPECT_EQ(first.at("presentation"), "1");
    EXPECT_EQ(first.at("item"), item);
    EXPECT_EQ(first.at("sound"), "s" + item + ".wav");
    EXPECT_EQ(first.at("picture4"), "d" + item + ".png");
    EXPECT_EQ(first.at("answer"), answer);
    EXPECT_EQ(first.at("choice"), "2");
    EXPECT_EQ(first.at("chosen_picture"), "b" + item + ".png");
    EXPECT_EQ(first.at("correct"), answer == "2" ? "Y" : "N");
    EXPECT_EQ(first.at("response_number"), "1");
    EXPECT_EQ(first.at("pictures_shown"), "Y");
    EXPECT_EQ(first.at("rt_ms"), "500.0");
    EXPECT_EQ(first.at("onset_ms"), "1000.0");
    EXPECT_EQ(first.at("sound_ms"), "500.0");
    EXPECT_EQ(first.at("pictures_ms"), "10.0");
    EXPECT_EQ(first.at("underflows"), "1");
    EXPECT_EQ(first.at("stream_rate"), "48000");
    EXPECT_EQ(first.at("resampled"), "Y");
    EXPECT_EQ(first.at("reason"), "");

    const auto& second = rows[1];
    EXPECT_EQ(second.at("response_number"), "2");
    EXPECT_EQ(second.at("pictures_shown"), "N");
    EXPECT_EQ(second.at("rt_ms"), "700.0");
    EXPECT_EQ(second.at("session"), first.at("session"));
    // The log ends its lines as the platform does (CR LF on Windows).
    const std::string eol(taskfiles::detail::line_ending());
    EXPECT_EQ(ScratchDir::read("selkar.txt"),
              "Sub_ID: S01" + eol + item + ",2," + first.at("correct") + eol + item + ",3," +
                  second.at("correct") + eol);
}

// The time of the press decides both cells, not the time it was handled: 1200 - 1510 = -310 ms.
// Judged by the handling time of 1520 it would wrongly count as a press on visible pictures.
TEST_F(Recorder, PressMadeBeforeThePicturesIsNegativeAndUnseen)
{
    present();
    // Made during the sound, handled once the pictures were up.
    respond(1, t0 + 1200ms, t0 + 1520ms);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("pictures_shown"), "N");
    EXPECT_EQ(rows[0].at("rt_ms"), "-310.0");
}

// With no time of its own the press gets an empty reaction time instead of one worked out from the
// handling time, which would include the delay before it was handled. It was handled 490 ms after
// the pictures came up, so it still counts as having seen them.
TEST_F(Recorder, PressWithoutItsOwnTimeHasNoReactionTime)
{
    present();
    respond(1, std::nullopt, t0 + 2000ms);
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("pictures_shown"), "Y");
    EXPECT_EQ(rows[0].at("rt_ms"), "");
}

TEST_F(Recorder, UnansweredPresentationIsWrittenWhenTheNextStarts)
{
    present();
    const std::string first_item = taskfiles::text_form(state.itemno);
    // Nothing is written while a response may still come.
    EXPECT_TRUE(trial_rows().empty());
    present();
    respond(1, t0 + 2000ms, t0 + 2000ms);
    present();  // answered: no row for it

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("event"), "no response");
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("item"), first_item);
    EXPECT_EQ(rows[0].at("choice"), "");
    EXPECT_EQ(rows[0].at("onset_ms"), "1000.0");
    EXPECT_EQ(rows[1].at("event"), "response");
    EXPECT_EQ(rows[1].at("presentation"), "2");
}

// A sound around which the device's clock jumped has its times put in
// doubt on every row of its presentation; the others leave the cell empty.
TEST_F(Recorder, TimesTheDevicesClockPutInDoubtSaySoOnTheirRows)
{
    present();
    respond(1, t0 + 2000ms, t0 + 2000ms);
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.picksti();
    sequence.drawn();
    StimulusTimes doubted = played();
    doubted.clock_doubt = std::chrono::microseconds(36250);
    sequence.shown(doubted);
    respond(2, t0 + 2000ms, t0 + 2000ms);
    respond(3, t0 + 2100ms, t0 + 2100ms);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("onset_doubt_ms"), "");
    EXPECT_EQ(rows[1].at("onset_doubt_ms"), "36.2");
    EXPECT_EQ(rows[2].at("onset_doubt_ms"), "36.2");
    EXPECT_EQ(rows[1].at("onset_ms"), "1000.0");
}

TEST_F(Recorder, FailedPresentationHasItsRowAndItsPressesSawNoPictures)
{
    present();
    respond(2, t0 + 2000ms, t0 + 2000ms);

    // The next item's pictures fail after its sound: the buttons show the
    // placeholders (or the item before), never this item's pictures.
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.picksti();
    sequence.drawn();
    StimulusTimes sound_only = played();
    sound_only.pictures_shown.reset();
    sequence.failed(sound_only, "pic/c6.png: cannot be read");
    respond(1, t0 + 2500ms, t0 + 2500ms);
    present();  // the failed one has its row already

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].at("event"), "failed");
    EXPECT_EQ(rows[1].at("presentation"), "2");
    EXPECT_EQ(rows[1].at("reason"), "pic/c6.png: cannot be read");
    EXPECT_EQ(rows[1].at("sound_ms"), "500.0");
    EXPECT_EQ(rows[1].at("pictures_ms"), "");
    EXPECT_FALSE(rows[1].at("item").empty());
    EXPECT_EQ(rows[2].at("event"), "response");
    EXPECT_EQ(rows[2].at("item"), rows[1].at("item"));
    EXPECT_EQ(rows[2].at("pictures_shown"), "N");
    EXPECT_EQ(rows[2].at("rt_ms"), "");
}

TEST_F(Recorder, FailedDrawNamesNoItem)
{
    present();
    respond(2, t0 + 2000ms, t0 + 2000ms);
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.to_show.clear();
    EXPECT_THROW(state.picksti(), TaskError);
    sequence.failed({t0, {}, {}, {}, {}, {}, {}, false}, "there is no item to draw");

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("event"), "failed");
    EXPECT_EQ(rows[1].at("presentation"), "2");
    EXPECT_EQ(rows[1].at("item"), "");
    EXPECT_EQ(rows[1].at("sound"), "");
    EXPECT_EQ(rows[1].at("onset_ms"), "");
    EXPECT_EQ(rows[1].at("stream_rate"), "");
    EXPECT_EQ(rows[1].at("resampled"), "");
}

// Presses that are no response have rows of their own with their choice and
// time, and leave the log, the score and the presentation's "no response"
// row as they were.
TEST_F(Recorder, PressesApartAreRowsOfTheirOwnAndNeverScored)
{
    present();
    const std::string item = taskfiles::text_form(state.itemno);
    const auto wall = std::chrono::system_clock::now();
    struct Case {
        PressApart kind;
        int choice;
        const char* event;
    };
    const Case cases[] = {
        {PressApart::early, 3, "early press"},
        {PressApart::placeholder, 1, "placeholder press"},
        {PressApart::double_click, 2, "double click"},
        {PressApart::early_next, 0, "early next"},
    };
    for (const Case& c : cases)
        sequence.press_apart({c.choice, t0 + 300ms, t0 + 310ms, wall}, c.kind);
    // A presentation whose draw failed: its presses name no item.
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.to_show.clear();
    EXPECT_THROW(state.picksti(), TaskError);
    sequence.failed({t0, {}, {}, {}, {}, {}, {}, false}, "there is no item to draw");
    sequence.press_apart({4, t0 + 900ms, t0 + 900ms, wall}, PressApart::placeholder);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].event);
        const auto& row = rows[i];
        EXPECT_EQ(row.at("event"), cases[i].event);
        EXPECT_EQ(row.at("presentation"), "1");
        EXPECT_EQ(row.at("item"), item);
        EXPECT_EQ(row.at("subject"), "S01");
        EXPECT_EQ(row.at("choice"), cases[i].choice == 0 ? "" : std::to_string(cases[i].choice));
        for (const char* empty : {"chosen_picture", "correct", "response_number", "pictures_shown", "rt_ms",
                                  "onset_ms", "sound_ms", "reason"})
            EXPECT_EQ(row.at(empty), "") << empty;
        // The press's own time, 10 ms before the handler's.
        EXPECT_EQ(row.at("time"), taskfiles::iso8601(wall - 10ms, true));
    }
    EXPECT_EQ(rows[4].at("event"), "no response") << "the presses were no response";
    EXPECT_EQ(rows[5].at("event"), "failed");
    EXPECT_EQ(rows[6].at("event"), "placeholder press");
    EXPECT_EQ(rows[6].at("item"), "");
    EXPECT_EQ(rows[6].at("choice"), "4");
    EXPECT_FALSE(std::filesystem::exists("selkar.txt"));
    EXPECT_EQ(state.score, 0);
}

// A log that cannot be written must not cost the subject a point or the data file its row. The
// response is scored and recorded as usual, and the reason cell says that the log line is still
// owed.
TEST_F(Recorder, PressWhoseLogLineWaitsIsScoredAndItsRowSaysSo)
{
    present();
    // A directory of that name makes opening the file fail on every platform, without depending on
    // permissions.
    std::filesystem::create_directory("selkar.txt");  // the log cannot be opened
    respond(2, t0 + 2010ms, t0 + 2011ms);
    const std::string mark = std::string(1, state.mark_of(2));
    // The draw decides whether choice 2 is right, so the expected score follows the mark: 1 for
    // item 5, 0 for item 6.
    EXPECT_EQ(state.score, mark == "Y" ? 1 : 0);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("correct"), mark);
    EXPECT_TRUE(rows[0].at("reason").starts_with("selkar.txt: cannot be opened"));
    EXPECT_TRUE(rows[0].at("reason").ends_with("; its line waits to go into the log"));
    EXPECT_EQ(rows[0].at("rt_ms"), "500.0");
}

// A spreadsheet holds the data file open for a few presses: no row is lost
// or reordered, no box comes up, the operator hears once that it waits and
// once that it took them.
TEST_F(Recorder, RowsTheDataFileRefusesWaitAndGoInInOrder)
{
    std::filesystem::create_directory("selkar_trials.csv");  // cannot be opened as a file
    present();
    respond(2, t0 + 2010ms, t0 + 2011ms);
    present();  // unanswered: its row comes with the next presentation
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("selkar_trials.csv: cannot be opened")) << told[0];
    EXPECT_NE(told[0].find("the row waits"), std::string::npos) << told[0];

    std::filesystem::remove("selkar_trials.csv");
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[1].at("presentation"), "2");
    EXPECT_EQ(rows[1].at("event"), "no response");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "selkar_trials.csv: written again; the 1 row that waited is in it now, in order");
}

// Killed while the data file refused its rows (the recorder goes without
// closing): they are on disk beside it, and the next start puts them in
// before its own, each cell under the file's own header, or in
// other_columns where a file begun by an older version has no column.
TEST_F(Recorder, AKilledSessionsRowsGoInFirstAtTheNextStart)
{
    std::string older = taskfiles::trial_header_line();
    older.replace(older.find(",stream_rate"), 12, "");
    ScratchDir::write("older.csv", older);
    std::filesystem::create_directory("selkar_trials.csv");  // held
    std::vector<testing::TrialRecord> waited;
    {
        TrialRecorder killed{settings, state, std::chrono::system_clock::now(), {},
                             [this](const std::string& line) { told.push_back(line); }};
        Sequence killed_sequence{killed, state, std::nullopt};
        for (int n = 0; n < 2; ++n) {
            killed_sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
            state.picksti();
            killed_sequence.drawn();
            killed_sequence.shown(played());
        }
        killed_sequence.response({3, t0 + 2010ms, t0 + 2011ms, std::chrono::system_clock::now()});
        EXPECT_EQ(killed.waiting_file(), "selkar_trials.waiting.csv");
        waited = trial_rows("selkar_trials.waiting.csv");
    }
    ASSERT_EQ(waited.size(), 2u);
    EXPECT_EQ(waited[0].at("event"), "no response");
    EXPECT_EQ(waited[1].at("event"), "response");
    EXPECT_EQ(trial_rows("selkar_trials.waiting.csv"), waited);

    std::filesystem::remove("selkar_trials.csv");
    std::filesystem::rename("older.csv", "selkar_trials.csv");
    told.clear();
    EXPECT_FALSE(recorder.choose_data_file());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "selkar_trials.csv: the 2 rows that an earlier session left waiting in "
                       "selkar_trials.waiting.csv (it never ended: killed, crashed or without power) are in it "
                       "now, in order, before this session's.");
    EXPECT_FALSE(std::filesystem::exists("selkar_trials.waiting.csv"));
    present();
    respond(1, t0 + 2010ms, t0 + 2011ms);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        for (const auto& [column, cell] : rows[i]) {
            if (column != "other_columns") {
                EXPECT_EQ(cell, waited[i].at(column)) << column;
            }
        }
        EXPECT_EQ(rows[i].at("other_columns"), R"({"stream_rate":"48000"})");
    }
    EXPECT_EQ(rows[2].at("event"), "response");
    EXPECT_EQ(rows[2].at("presentation"), "3");
}

// An earlier session that wrote beside the data file (its header did not
// take the rows then) left rows waiting for that file: they go into it.
TEST_F(Recorder, RowsLeftWaitingForTheFileBesideGoIntoThatFile)
{
    taskfiles::TrialRow row;
    row.subject = "S0";
    row.event = "response";
    row.presentation = 4;
    ScratchDir::write("selkar_trials-2.csv", taskfiles::trial_header_line(row) + taskfiles::trial_row_line(row));
    row.presentation = 5;
    ScratchDir::write("selkar_trials-2.waiting.csv",
                      taskfiles::trial_header_line(row) + taskfiles::trial_row_line(row));
    EXPECT_FALSE(recorder.choose_data_file());
    EXPECT_EQ(recorder.data_file(), "selkar_trials.csv");
    const auto rows = trial_rows("selkar_trials-2.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("presentation"), "5");
    EXPECT_FALSE(std::filesystem::exists("selkar_trials-2.waiting.csv"));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "selkar_trials-2.csv: the 1 row that an earlier session left waiting in "
                       "selkar_trials-2.waiting.csv (it never ended: killed, crashed or without power) is in it now, "
                       "in order.");
}

TEST_F(Recorder, RowsStillWaitingAtTheEndArePutBesideTheDataFile)
{
    std::filesystem::create_directory("selkar_trials.csv");
    present();
    respond(3, t0 + 2010ms, t0 + 2011ms);
    present();
    sequence.closing();
    const std::optional<std::string> said = recorder.set_aside_waiting_rows(std::chrono::system_clock::now());
    ASSERT_TRUE(said);
    const std::regex set_aside(R"(selkar_trials\.csv: 2 row\(s\) could not be written \(selkar_trials\.csv: )"
                               R"(cannot be opened[^)]*\); they are in (selkar_trials\.unwritten-\d{8}-\d{6}\.csv), in order)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*said, match, set_aside)) << *said;
    const auto rows = trial_rows(match[1].str());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count("!broken"), 0u);
    EXPECT_EQ(rows[0].at("event"), "response");
    EXPECT_EQ(rows[0].at("choice"), "3");
    EXPECT_EQ(rows[1].at("event"), "no response");
    EXPECT_EQ(rows[1].at("presentation"), "2");
}

// Excel re-saved the data file with ";" between cells: the session's rows go
// to a file beside it, chosen before the first subject or, if it happens
// while the session runs, from the next row on.
TEST_F(Recorder, RowsGoBesideADataFileWhoseHeaderCannotTakeThem)
{
    std::string resaved = taskfiles::trial_header_line();
    std::replace(resaved.begin(), resaved.end(), ',', ';');
    ScratchDir::write("selkar_trials.csv", resaved);
    const std::optional<std::string> said = recorder.choose_data_file();
    ASSERT_TRUE(said);
    EXPECT_EQ(*said,
              "selkar_trials.csv: cannot take this program's rows: its columns are separated by \";\" (as a "
              "spreadsheet saves it where the decimal mark is a comma). This session writes them to "
              "selkar_trials-2.csv beside it.");
    EXPECT_EQ(recorder.data_file(), "selkar_trials-2.csv");
    present();
    respond(1, t0 + 2010ms, t0 + 2011ms);
    EXPECT_EQ(trial_rows("selkar_trials-2.csv").size(), 1u);
    // The file that was turned down must be left exactly as the spreadsheet saved it.
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), resaved);

    // And again while it runs.
    std::string renamed = taskfiles::trial_header_line();
    // The second find must see the text after the first replacement, which is three characters
    // shorter. The calls are evaluated left to right, so it does. The lengths are those of "rt_ms"
    // (5) and ",other_columns" (14).
    renamed.replace(renamed.find("rt_ms"), 5, "RT").replace(renamed.find(",other_columns"), 14, "");
    ScratchDir::write("selkar_trials-2.csv", renamed);
    present();
    respond(2, t0 + 2010ms, t0 + 2011ms);
    EXPECT_EQ(recorder.data_file(), "selkar_trials-3.csv");
    const auto rows = trial_rows("selkar_trials-3.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("rt_ms"), "500.0");
    // The first switch was reported through choose_data_file's return value; only the switch made
    // in mid-session goes to the operator's console.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("selkar_trials-2.csv: cannot take this program's rows: its header has no column rt_ms"),
              std::string::npos)
        << told[0];
    EXPECT_TRUE(told[0].ends_with("From now on this session writes its rows to selkar_trials-3.csv beside it."));
    // The file now in use accepts the rows, so there is nothing to change and nothing to say.
    EXPECT_FALSE(recorder.choose_data_file());
}

TEST_F(Recorder, RowsKeepTheSubjectAndListOfWhenTheItemWasShown)
{
    present();
    state.setsubno("S02");
    state.loadedcsv = "other.csv";
    present();  // writes the first presentation's "no response" row now
    sequence.closing();

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("subject"), "S01");
    EXPECT_EQ(rows[0].at("item_list"), "tovrin.csv");
    EXPECT_EQ(rows[1].at("subject"), "S02");
    EXPECT_EQ(rows[1].at("item_list"), "other.csv");
}

// The ID changed while an item was on its way: its response is the
// subject's in force at Next in both files, and the log says so.
TEST_F(Recorder, TheLogCreditsAResponseToTheSubjectItsRowNames)
{
    present();
    state.setsubno("S02");  // during the presentation
    respond(2, t0 + 2010ms, t0 + 2011ms);
    present();
    respond(1, t0 + 2010ms, t0 + 2011ms);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("subject"), "S01");
    EXPECT_EQ(rows[1].at("subject"), "S02");
    const auto line = [&](std::size_t i) {
        return rows[i].at("item") + "," + rows[i].at("choice") + "," + rows[i].at("correct") + "\n";
    };
    std::string log = ScratchDir::read("selkar.txt");
    std::erase(log, '\r');  // Windows' line endings
    // Changing the ID logs S02 at once. The response belongs to S01, so the log switches back
    // before its line, then to S02 again before the next one. Without those extra lines, a reader
    // of the log would credit the first response to S02.
    EXPECT_EQ(log, "Sub_ID: S02\nSub_ID: S01\n" + line(0) + "Sub_ID: S02\n" + line(1));
}

// The "no response" row says what was shown, whatever the state has drawn
// by the time it is written.
TEST_F(Recorder, NoResponseRowKeepsTheItemAsItWasDrawn)
{
    present();
    const std::string shown = taskfiles::text_form(state.itemno);
    state.picksti();  // the next item drawn before the row is due
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "no response");
    EXPECT_EQ(rows[0].at("presentation"), "1");
    EXPECT_EQ(rows[0].at("item"), shown);
    EXPECT_EQ(rows[0].at("sound"), "s" + shown + ".wav");
}

TEST_F(Recorder, ClosingWritesTheLastPresentationsNoResponseRowOnce)
{
    present();
    respond(1, t0 + 2000ms, t0 + 2000ms);
    sequence.closing();  // answered: nothing to add
    EXPECT_EQ(trial_rows().size(), 1u);
    present();
    sequence.closing();
    sequence.closing();
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("event"), "no response");
    EXPECT_EQ(rows[1].at("presentation"), "2");
}

// Closed before its pictures came up, a presentation is interrupted, not
// unanswered; a press then handled adds nothing after it.
TEST_F(Recorder, ClosingDuringAPresentationWritesItInterrupted)
{
    present();
    respond(1, t0 + 2000ms, t0 + 2000ms);
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.picksti();
    sequence.drawn();
    sequence.closing();
    sequence.closing();
    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("event"), "interrupted");
    EXPECT_EQ(rows[1].at("presentation"), "2");
    EXPECT_EQ(rows[1].at("pictures_shown"), "N");
    EXPECT_EQ(rows[1].at("item"), state.itemno.raw);
    // No pictures went up: nothing to say of their stamp.
    EXPECT_EQ(rows[0].at("pictures_stamp"), "painted");
    EXPECT_EQ(rows[1].at("pictures_stamp"), "");
}

// What the sound was made of goes on the rows of its times: the response's,
// a failed presentation's as it was planned (a clip found before playing),
// never a press apart's, which may come before the record has it.
TEST_F(Recorder, RowsCarryTheMixTheirPresentationHad)
{
    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.picksti();
    sequence.drawn();
    sequence.press_apart({2, t0 + 400ms, t0 + 400ms, std::chrono::system_clock::now()}, PressApart::early);
    StimulusTimes in_noise = played();
    in_noise.mix = {-6.0, 65.0, 71.0, "dB SPL", "babble.wav", 3.25, "left", 0, "TDH-39 #2, 2027-01-03"};
    sequence.shown(in_noise);
    respond(1, t0 + 2000ms, t0 + 2000ms);

    sequence.starting({state.subno, state.loadedcsv, std::chrono::system_clock::now()});
    state.picksti();
    sequence.drawn();
    StimulusTimes clipping{t0, {}, {}, {}, {}, {}, {}, false};
    clipping.mix = {12.0, -1.5, -13.5, "dBFS", "babble.wav", {}, "both", 5120, ""};
    sequence.failed(clipping, "would clip");

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("event"), "early press");
    EXPECT_EQ(rows[0].at("snr_db"), "");
    EXPECT_EQ(rows[0].at("masker"), "");
    const auto& heard = rows[1];
    EXPECT_EQ(heard.at("event"), "response");
    EXPECT_EQ(heard.at("snr_db"), "-6.00");
    EXPECT_EQ(heard.at("speech_level_db"), "65.00");
    EXPECT_EQ(heard.at("masker_level_db"), "71.00");
    EXPECT_EQ(heard.at("level_unit"), "dB SPL");
    EXPECT_EQ(heard.at("masker"), "babble.wav");
    EXPECT_EQ(heard.at("masker_start_s"), "3.250000");
    EXPECT_EQ(heard.at("ear"), "left");
    EXPECT_EQ(heard.at("clipped_samples"), "0");
    EXPECT_EQ(heard.at("calibration"), "TDH-39 #2, 2027-01-03");
    const auto& failed = rows[2];
    EXPECT_EQ(failed.at("event"), "failed");
    EXPECT_EQ(failed.at("snr_db"), "12.00");
    EXPECT_EQ(failed.at("level_unit"), "dBFS");
    EXPECT_EQ(failed.at("masker_start_s"), "");
    EXPECT_EQ(failed.at("clipped_samples"), "5120");
    EXPECT_EQ(failed.at("calibration"), "");
}

// A presentation on a track names its track and trial on every row, and the
// move its answer made on its outcome's rows (a press apart comes before
// it); a track's end is a row of its own, why there is no estimate its reason.
TEST_F(Recorder, RowsCarryTheTrackAndATracksEndIsARowOfItsOwn)
{
    const PresentationStart start{state.subno, state.loadedcsv, std::chrono::system_clock::now()};
    sequence.starting(start);
    state.picksti();
    sequence.drawn();
    sequence.record->set_track({"talker A", 4, {}, "", false, false});
    sequence.press_apart({2, t0 + 400ms, t0 + 400ms, std::chrono::system_clock::now()}, PressApart::early);
    sequence.shown(played());
    sequence.record->set_track({"talker A", 4, 2.0, "down", true, true});
    respond(1, t0 + 2000ms, t0 + 2000ms);
    present();  // off any track
    respond(1, t0 + 4000ms, t0 + 4000ms);
    recorder.track_end(start, {"talker A", 20, -1.5, "mean of last 6 reversals", 0.75, -2.0, "",
                               "50.0 % correct, 33.3 % intelligibility: below the SRT (50 %)"});
    recorder.track_end(start, {"talker B", 9, {}, "mean of last 6 reversals", {}, 30.0,
                               "a limit is among the levels averaged", "target"});

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 5u);
    const auto& early = rows[0];
    EXPECT_EQ(early.at("event"), "early press");
    EXPECT_EQ(early.at("track"), "talker A");
    EXPECT_EQ(early.at("track_trial"), "4");
    EXPECT_EQ(early.at("direction"), "");
    EXPECT_EQ(early.at("reversal"), "");
    const auto& answered = rows[1];
    EXPECT_EQ(answered.at("track"), "talker A");
    EXPECT_EQ(answered.at("track_trial"), "4");
    EXPECT_EQ(answered.at("step_db"), "2.00");
    EXPECT_EQ(answered.at("direction"), "down");
    EXPECT_EQ(answered.at("reversal"), "Y");
    EXPECT_EQ(answered.at("saturated"), "Y");
    EXPECT_EQ(rows[2].at("track"), "");
    EXPECT_EQ(rows[2].at("track_trial"), "");

    const auto& ended = rows[3];
    EXPECT_EQ(ended.at("event"), "track end");
    EXPECT_EQ(ended.at("subject"), "S01");
    EXPECT_EQ(ended.at("item_list"), state.loadedcsv);
    EXPECT_EQ(ended.at("presentation"), "0");  // no presentation's own
    EXPECT_EQ(ended.at("track"), "talker A");
    EXPECT_EQ(ended.at("track_trial"), "20");
    EXPECT_EQ(ended.at("track_estimate_db"), "-1.50");
    EXPECT_EQ(ended.at("track_estimator"), "mean of last 6 reversals");
    EXPECT_EQ(ended.at("track_sd_db"), "0.75");
    EXPECT_EQ(ended.at("track_next_db"), "-2.00");
    EXPECT_EQ(ended.at("track_target"), "50.0 % correct, 33.3 % intelligibility: below the SRT (50 %)");
    EXPECT_EQ(ended.at("reason"), "");
    const auto& none = rows[4];
    EXPECT_EQ(none.at("track_estimate_db"), "");
    EXPECT_EQ(none.at("track_sd_db"), "");
    EXPECT_EQ(none.at("track_next_db"), "30.00");
    EXPECT_EQ(none.at("reason"), "a limit is among the levels averaged");
    // Nothing of a track's end goes to the response log.
    EXPECT_EQ(ScratchDir::read("selkar.txt").find("track"), std::string::npos);
}

TEST_F(Recorder, RowsCarryTargetTimeSeedVersionSizesSettingsAndTheListsOwnColumns)
{
    ScratchDir::write("tovrin.csv",
                      "itemno,wavfile,choice1,choice2,choice3,choice4,ans,condition,time\n"
                      "5,s5.wav,a5.png,b5.png,c5.png,d5.png,2,quiet,early\n");
    readcsv(settings, state);
    TrialRecorder sized(settings, state, std::chrono::system_clock::now(),
                        {1280, 1024, 489, 440, "keyboard=on;fullscreen=on", 1.5, 1000.0 / 59.94});
    Sequence sized_sequence{sized, state, std::nullopt};
    sized_sequence.starting({"S01", "tovrin.csv", std::chrono::system_clock::now()});
    state.picksti();
    sized_sequence.drawn();
    StimulusTimes composed = played();
    composed.pictures_stamp = ShownStamp::composed;
    sized_sequence.shown(composed);
    sized_sequence.closing();

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.count("!broken"), 0u);
    EXPECT_EQ(row.at("event"), "no response");
    EXPECT_EQ(row.at("target_picture"), "b5.png");
    EXPECT_TRUE(std::regex_match(row.at("presentation_time"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << row.at("presentation_time");
    EXPECT_EQ(row.at("seed"), "7");
    EXPECT_TRUE(std::regex_match(row.at("version"), std::regex(R"(\d+\.\d+\.\d+)"))) << row.at("version");
    EXPECT_EQ(row.at("screen_width"), "1280");
    EXPECT_EQ(row.at("screen_height"), "1024");
    EXPECT_EQ(row.at("picture_width"), "489");
    EXPECT_EQ(row.at("picture_height"), "440");
    EXPECT_EQ(row.at("settings"), "keyboard=on;fullscreen=on");
    EXPECT_EQ(row.at("device_pixel_ratio"), "1.5");
    EXPECT_EQ(row.at("refresh_ms"), "16.683");  // 59.94 Hz, told from 60
    EXPECT_EQ(row.at("pictures_stamp"), "composed");
    EXPECT_EQ(row.at("condition"), "quiet");
    EXPECT_EQ(row.at("time"), "");          // the fixed column: no press
    EXPECT_EQ(row.at("list_time"), "early");  // the list's own, renamed
}

}  // namespace
}  // namespace tovrin::task
