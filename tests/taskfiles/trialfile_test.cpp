#include "taskfiles/trialfile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/closing_fails.hpp"
#include "support/decimal_comma_locale.hpp"
#include "support/forked_child.hpp"
#endif

#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
#include "support/trial_rows.hpp"
#include "taskfiles/responselog.hpp"

namespace tovrin::taskfiles {
namespace {

using testing::ScratchDir;

TrialRow response_row()
{
    TrialRow row;
    row.subject = "S01";
    row.item_list = "tovrin.csv";
    row.presentation = 3;
    row.item = "12";
    row.sound = "圓形.wav";
    row.pictures = {"a.png", "b.png", "c.png", "d.png"};
    row.answer = "2";
    row.event = "response";
    row.choice = 2;
    row.chosen_picture = "b.png";
    row.correct = "Y";
    row.response_number = 1;
    row.pictures_shown = "Y";
    row.rt_ms = 523.44;
    row.onset_ms = 1001.96;
    row.sound_ms = 999.7;
    row.pictures_ms = -0.25;
    row.underflows = 0;
    row.time = row.session + std::chrono::milliseconds(61'234);
    return row;
}

// Splits one RFC 4180 line (CR LF at its end) back into its fields.
std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i + 2 < line.size() || (i < line.size() && quoted); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

TEST(TrialFile, HeaderNamesEveryColumn)
{
    EXPECT_EQ(trial_header_line(),
              "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,"
              "picture4,answer,event,choice,chosen_picture,correct,response_number,"
              "pictures_shown,rt_ms,onset_ms,sound_ms,pictures_ms,underflows,time,reason,"
              "target_picture,presentation_time,seed,version,screen_width,screen_height,"
              "picture_width,picture_height,other_columns,onset_doubt_ms,settings,stream_rate,resampled,sample_format,"
              "device_pixel_ratio,refresh_ms,pictures_stamp,snr_db,speech_level_db,masker_level_db,level_unit,"
              "masker,masker_start_s,ear,clipped_samples,calibration,track,track_trial,step_db,direction,reversal,"
              "saturated,track_estimate_db,track_estimator,track_next_db,track_sd_db,track_target\r\n");
}

TEST(TrialFile, RowHoldsEveryColumnInOrder)
{
    const std::string line = trial_row_line(response_row());
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    const auto fields = fields_of(line);
    ASSERT_EQ(fields.size(), trial_columns().size()) << line;
    const std::regex session(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.234[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(fields[0], session)) << fields[0];
    EXPECT_TRUE(std::regex_match(fields[22], time)) << fields[22];
    const std::vector<std::string> middle(fields.begin() + 1, fields.begin() + 22);
    EXPECT_EQ(middle, (std::vector<std::string>{
                          "S01", "tovrin.csv", "3", "12", "圓形.wav", "a.png", "b.png", "c.png",
                          "d.png", "2", "response", "2", "b.png", "Y", "1", "Y", "523.4",
                          "1002.0", "999.7", "-0.2", "0"}));
    EXPECT_EQ(fields[23], "");
}

TEST(TrialFile, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"", ""},
        {" spaced ", " spaced "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TrialRow row;
        row.subject = c.value;
        row.reason = c.value;
        const std::string line = trial_row_line(row);
        EXPECT_NE(line.find("," + c.written + ","), std::string::npos) << line;
        const auto fields = fields_of(line);
        ASSERT_EQ(fields.size(), trial_columns().size());
        EXPECT_EQ(fields[1], c.value);
        EXPECT_EQ(fields[23], c.value);
    }
}

TEST(TrialFile, EmptyOptionalsAreEmptyCells)
{
    TrialRow row;
    row.event = "no response";
    const auto fields = fields_of(trial_row_line(row));
    ASSERT_EQ(fields.size(), trial_columns().size());
    for (const std::size_t column : {12u, 15u, 17u, 18u, 19u, 20u, 21u, 22u})
        EXPECT_EQ(fields[column], "") << trial_columns()[column];
}

TEST(TrialFile, HeaderOnceThenRowsAppendedAcrossRuns)
{
    ScratchDir dir;
    const std::string header = trial_header_line();
    const std::string row = trial_row_line(response_row());
    write_trial("selkar_trials.csv", response_row());
    write_trial("selkar_trials.csv", response_row());
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), header + row + row);

    // An emptied file gets its header again; a deleted one is made anew.
    ScratchDir::write("selkar_trials.csv", "");
    write_trial("selkar_trials.csv", response_row());
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), header + row);
    std::filesystem::remove("selkar_trials.csv");
    write_trial("selkar_trials.csv", response_row());
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), header + row);
}

// A kill in the middle of a write leaves a row cut short; the next row
// still starts on a line of its own, and the cut one stays for a reader to see.
TEST(TrialFile, RowAfterACutRowStartsOnALineOfItsOwn)
{
    ScratchDir dir;
    const std::string header = trial_header_line();
    const std::string row = trial_row_line(response_row());
    const std::string cut = row.substr(0, row.size() / 2);
    ScratchDir::write("selkar_trials.csv", header + row + cut);
    write_trial("selkar_trials.csv", response_row());
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), header + row + cut + "\r\n" + row);
}

#ifndef _WIN32  // a full device; a folder in the file's place fails alike on Windows
TEST(TrialFile, FailedWriteNamesTheFileAndLeavesNothing)
{
    ScratchDir dir;
    std::filesystem::create_symlink("/dev/full", "full.csv");
    const std::string full = testing::error_of<LogWriteError>(
        [] { write_trial("full.csv", response_row()); });
    EXPECT_NE(full.find("full.csv: cannot be written"), std::string::npos) << full;

    std::filesystem::create_directory("folder.csv");
    const std::string folder = testing::error_of<LogWriteError>(
        [] { write_trial("folder.csv", response_row()); });
    EXPECT_NE(folder.find("folder.csv: cannot be opened"), std::string::npos) << folder;
}
#endif

TEST(TrialFile, ListColumnsFollowUnderTheirOwnNamesOrPrefixedOnAClash)
{
    TrialRow row = response_row();
    row.list_columns = {{"condition", "quiet"}, {"item", "dup"}, {"", "x"}, {"list_item", "y"}};
    const std::string header = trial_header_line(row);
    EXPECT_TRUE(header.ends_with(
        ",other_columns,onset_doubt_ms,settings,stream_rate,resampled,sample_format,device_pixel_ratio,"
        "refresh_ms,pictures_stamp,snr_db,speech_level_db,masker_level_db,level_unit,masker,masker_start_s,ear,"
        "clipped_samples,calibration,track,track_trial,step_db,direction,reversal,saturated,track_estimate_db,"
        "track_estimator,track_next_db,track_sd_db,track_target,condition,list_list_item,list_,list_item\r\n"))
        << header;
    const auto rows = testing::parse_trial_rows(header + trial_row_line(row));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].count("!broken"), 0u);
    EXPECT_EQ(rows[0].at("item"), "12");
    EXPECT_EQ(rows[0].at("condition"), "quiet");
    EXPECT_EQ(rows[0].at("list_list_item"), "dup");
    EXPECT_EQ(rows[0].at("list_"), "x");
    EXPECT_EQ(rows[0].at("list_item"), "y");
    EXPECT_EQ(rows[0].at("other_columns"), "");
}

// A later run may use a list with other columns: its rows go under the
// header that the file has, so that every row has the header's fields.
TEST(TrialFile, LaterRowsGoUnderTheFilesOwnHeader)
{
    ScratchDir dir;
    TrialRow first = response_row();
    first.list_columns = {{"condition", "a"}, {"note", "n"}};
    TrialRow later = response_row();
    later.list_columns = {{"condition", "b"}, {"speaker", "say \"x\", \\ y"}};
    write_trial("selkar_trials.csv", first);
    write_trial("selkar_trials.csv", later);
    const auto rows = testing::trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].count("!broken"), 0u);
    EXPECT_EQ(rows[1].at("condition"), "b");
    EXPECT_EQ(rows[1].at("note"), "");
    EXPECT_EQ(rows[1].at("other_columns"), R"({"speaker":"say \"x\", \\ y"})");
    EXPECT_EQ(rows[1].count("speaker"), 0u);
}

// A file begun before the column for a doubtful clock existed still takes
// every row: the doubt goes into other_columns, and rows without one fit as
// they always did.
TEST(TrialFile, AFileBegunBeforeTheClocksDoubtHadAColumnKeepsItInOtherColumns)
{
    ScratchDir dir;
    std::string header = trial_header_line(response_row());
    header.replace(header.find(",onset_doubt_ms"), 15, "");
    ScratchDir::write("selkar_trials.csv", header);
    TrialRow doubted = response_row();
    doubted.onset_doubt_ms = 36.3;
    write_trial("selkar_trials.csv", response_row());
    write_trial("selkar_trials.csv", doubted);
    const auto rows = testing::trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("other_columns"), "");
    EXPECT_EQ(rows[1].at("other_columns"), R"({"onset_doubt_ms":"36.3"})");
    EXPECT_EQ(trial_file_misfit("selkar_trials.csv", doubted), std::nullopt);
}

// The lab's settings go into every row; a file begun before they had a
// column keeps them in other_columns, and a run without a settings file
// writes the rows it always wrote.
TEST(TrialFile, SettingsInForceHaveTheirColumnOrOtherColumnsInAnOlderFile)
{
    ScratchDir dir;
    TrialRow set = response_row();
    set.settings = "strict_presses=on;choice_keys=A,S,K,L";
    const auto fresh = testing::parse_trial_rows(trial_header_line(set) + trial_row_line(set));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].at("settings"), "strict_presses=on;choice_keys=A,S,K,L");

    std::string header = trial_header_line(response_row());
    header.replace(header.find(",settings"), 9, "");
    ScratchDir::write("selkar_trials.csv", header);
    EXPECT_EQ(trial_file_misfit("selkar_trials.csv", set), std::nullopt);
    write_trial("selkar_trials.csv", response_row());
    write_trial("selkar_trials.csv", set);
    const auto rows = testing::trial_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count("settings"), 0u);
    EXPECT_EQ(rows[0].at("other_columns"), "");
    EXPECT_EQ(rows[1].at("other_columns"), R"({"settings":"strict_presses=on;choice_keys=A,S,K,L"})");
}

// The screen's pixel ratio goes into its column as written (1.25 at 125 %);
// a file begun before the column keeps it in other_columns, where the
// reader finds it under its own name.
TEST(TrialFile, DevicePixelRatioHasItsColumnOrOtherColumnsInAnOlderFile)
{
    ScratchDir dir;
    TrialRow scaled = response_row();
    scaled.device_pixel_ratio = 1.25;
    const auto fresh = testing::parse_trial_rows(trial_header_line(scaled) + trial_row_line(scaled));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].at("device_pixel_ratio"), "1.25");

    std::string header = trial_header_line(response_row());
    header.replace(header.find(",device_pixel_ratio"), 19, "");
    ScratchDir::write("selkar_trials.csv", header);
    EXPECT_EQ(trial_file_misfit("selkar_trials.csv", scaled), std::nullopt);
    write_trial("selkar_trials.csv", scaled);
    const auto rows = testing::trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("other_columns"), R"({"device_pixel_ratio":"1.25"})");
    const auto read = read_trial_file(ScratchDir::read("selkar_trials.csv"), "selkar_trials.csv");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].cell("device_pixel_ratio"), "1.25");
}

TrialRow noise_row()
{
    TrialRow row = response_row();
    row.snr_db = -6;
    row.speech_level_db = 65.004;
    row.masker_level_db = 71.006;
    row.level_unit = "dB SPL";
    row.masker = "noise/babble.wav";
    row.masker_start_s = 12.34567849;
    row.ear = "left";
    row.clipped_samples = 0;
    row.calibration = "TDH-39 #2, 2027-01-03";
    return row;
}

// The mix's cells: dB to a hundredth, a masker's start to the microsecond
// (a frame at any rate), the sign of a value that rounds to nothing dropped,
// quiet and unmeasured left empty; the same under a decimal comma locale.
TEST(TrialFile, TheMixHasItsColumnsInTheirDecimals)
{
    const auto cells_of = [](const TrialRow& row) {
        const auto rows = testing::parse_trial_rows(trial_header_line(row) + trial_row_line(row));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? testing::TrialRecord{} : rows[0];
    };
    const auto noise = cells_of(noise_row());
    EXPECT_EQ(noise.at("snr_db"), "-6.00");
    EXPECT_EQ(noise.at("speech_level_db"), "65.00");
    EXPECT_EQ(noise.at("masker_level_db"), "71.01");
    EXPECT_EQ(noise.at("level_unit"), "dB SPL");
    EXPECT_EQ(noise.at("masker"), "noise/babble.wav");
    EXPECT_EQ(noise.at("masker_start_s"), "12.345678");
    EXPECT_EQ(noise.at("ear"), "left");
    EXPECT_EQ(noise.at("clipped_samples"), "0");
    EXPECT_EQ(noise.at("calibration"), "TDH-39 #2, 2027-01-03");

    TrialRow near_zero = noise_row();
    near_zero.snr_db = -0.004;
    near_zero.masker_start_s = -0.0000001;
    near_zero.speech_level_db = -23.456;
    near_zero.clipped_samples = 1234567;
    const auto zero = cells_of(near_zero);
    EXPECT_EQ(zero.at("snr_db"), "0.00");
    EXPECT_EQ(zero.at("masker_start_s"), "0.000000");
    EXPECT_EQ(zero.at("speech_level_db"), "-23.46");
    EXPECT_EQ(zero.at("clipped_samples"), "1234567");

    const auto quiet = cells_of(response_row());
    for (const char* column : {"snr_db", "speech_level_db", "masker_level_db", "level_unit", "masker",
                               "masker_start_s", "ear", "clipped_samples", "calibration"})
        EXPECT_EQ(quiet.at(column), "") << column;

#ifndef _WIN32
    ScratchDir dir;
    const auto written =
        testing::written_under_decimal_comma_locale(dir.path(), [] { return trial_row_line(noise_row()); });
    ASSERT_TRUE(written) << "no locale with a decimal comma (de_DE.UTF-8) could be made";
    const auto fields = fields_of(*written);
    ASSERT_EQ(fields.size(), trial_columns().size()) << *written;
    const auto at = [&](const char* column) {
        const auto& names = trial_columns();
        return fields[static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin())];
    };
    EXPECT_EQ(at("masker_level_db"), "71.01");
    EXPECT_EQ(at("masker_start_s"), "12.345678");
#endif
}

// A file begun before the mix had columns takes its cells into
// other_columns, and its reader brings them out under their names; an item
// list's own `snr_db` column, renamed beside the fixed one, keeps its cell.
TEST(TrialFile, TheMixGoesIntoOtherColumnsInAnOlderFile)
{
    ScratchDir dir;
    TrialRow row = noise_row();
    row.list_columns = {{"snr_db", "-6"}, {"condition", "babble"}};
    std::string header = trial_header_line(response_row());
    header.replace(header.find(",snr_db"), std::string_view(",snr_db,speech_level_db,masker_level_db,level_unit,"
                                                            "masker,masker_start_s,ear,clipped_samples,calibration")
                                                .size(),
                   "");
    header.replace(header.size() - 2, 0, ",snr_db,condition");  // the list's own columns, as written then
    ScratchDir::write("selkar_trials.csv", header);
    EXPECT_EQ(trial_file_misfit("selkar_trials.csv", row), std::nullopt);
    write_trial("selkar_trials.csv", row);
    const auto rows = testing::trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].count("!broken"), 0u);
    // The old file's `snr_db` was the list's: the fixed cell takes it, and the
    // list's cell, renamed, joins the rest in other_columns.
    EXPECT_EQ(rows[0].at("snr_db"), "-6.00");
    EXPECT_EQ(rows[0].at("condition"), "babble");
    EXPECT_NE(rows[0].at("other_columns").find(R"("masker_start_s":"12.345678")"), std::string::npos)
        << rows[0].at("other_columns");
    EXPECT_NE(rows[0].at("other_columns").find(R"("list_snr_db":"-6")"), std::string::npos)
        << rows[0].at("other_columns");
    const auto read = read_trial_file(ScratchDir::read("selkar_trials.csv"), "selkar_trials.csv");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].cell("level_unit"), "dB SPL");
    EXPECT_EQ(read[0].cell("ear"), "left");
    EXPECT_EQ(read[0].cell("calibration"), "TDH-39 #2, 2027-01-03");
    EXPECT_EQ(read[0].cell("clipped_samples"), "0");
}

// A presentation on a track gives its place and its move; a track's end its
// estimate and what it rests on, or why there is none; off a track all are
// empty. A file begun before the track's columns keeps them in other_columns.
TEST(TrialFile, TheTrackHasItsColumns)
{
    const auto cells_of = [](const TrialRow& row) {
        const auto rows = testing::parse_trial_rows(trial_header_line(row) + trial_row_line(row));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? testing::TrialRecord{} : rows[0];
    };
    TrialRow on = noise_row();
    on.track = "talker A";
    on.track_trial = 7;
    on.step_db = 2;
    on.direction = "up";
    on.reversal = true;
    on.saturated = true;
    const auto trial = cells_of(on);
    EXPECT_EQ(trial.at("track"), "talker A");
    EXPECT_EQ(trial.at("track_trial"), "7");
    EXPECT_EQ(trial.at("step_db"), "2.00");
    EXPECT_EQ(trial.at("direction"), "up");
    EXPECT_EQ(trial.at("reversal"), "Y");
    EXPECT_EQ(trial.at("saturated"), "Y");
    EXPECT_EQ(trial.at("track_estimate_db"), "");

    TrialRow end = response_row();
    end.event = "track end";
    end.track = "1";
    end.track_trial = 20;
    end.track_estimate_db = -1.734;
    end.track_estimator = "mean of trials 5 to 21";
    end.track_next_db = -3;
    end.track_sd_db = 1.8512;
    end.track_target = "50.0 % correct, 33.3 % intelligibility: below the SRT (50 %)";
    const auto ended = cells_of(end);
    EXPECT_EQ(ended.at("track_estimate_db"), "-1.73");
    EXPECT_EQ(ended.at("track_estimator"), "mean of trials 5 to 21");
    EXPECT_EQ(ended.at("track_next_db"), "-3.00");
    EXPECT_EQ(ended.at("track_sd_db"), "1.85");
    EXPECT_EQ(ended.at("track_target"), end.track_target);
    EXPECT_EQ(ended.at("reversal"), "");

    const auto off = cells_of(response_row());
    for (const char* column : {"track", "track_trial", "step_db", "direction", "reversal", "saturated",
                               "track_estimate_db", "track_estimator", "track_next_db", "track_sd_db",
                               "track_target"})
        EXPECT_EQ(off.at(column), "") << column;

    ScratchDir dir;
    std::string header = trial_header_line(response_row());
    header.erase(header.find(",track,"), header.size() - 2 - header.find(",track,"));
    ScratchDir::write("selkar_trials.csv", header);
    EXPECT_EQ(trial_file_misfit("selkar_trials.csv", on), std::nullopt);
    write_trial("selkar_trials.csv", on);
    const auto read = read_trial_file(ScratchDir::read("selkar_trials.csv"), "selkar_trials.csv");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].cell("track_trial"), "7");
    EXPECT_EQ(read[0].cell("reversal"), "Y");
    EXPECT_EQ(read[0].cell("calibration"), "TDH-39 #2, 2027-01-03");
}

// A header that has no place for some of a row's cells takes no row at all,
// rather than lose those cells: an older version's 24 columns, a spreadsheet's
// ";" between cells, renamed columns, a first line cut short.
TEST(TrialFile, AHeaderWithoutPlaceForEveryCellTakesNothing)
{
    ScratchDir dir;
    TrialRow row = response_row();
    row.seed = 7;
    row.version = "t";
    const std::string old_header =
        "session,subject,item_list,presentation,item,sound,picture1,picture2,picture3,"
        "picture4,answer,event,choice,chosen_picture,correct,response_number,"
        "pictures_shown,rt_ms,onset_ms,sound_ms,pictures_ms,underflows,time,reason\r\n";
    std::string semicolons = trial_header_line(row);
    std::replace(semicolons.begin(), semicolons.end(), ',', ';');
    std::string renamed = trial_header_line(row);
    renamed.replace(renamed.find("rt_ms"), 5, "RT").replace(renamed.find(",other_columns"), 14, "");
    const struct {
        const char* name;
        std::string content;
        const char* why;
    } cases[] = {
        {"old.csv", old_header, "has no column seed, version (nor other_columns)"},
        {"semicolons.csv", semicolons + "x;y\r\n", "separated by \";\""},
        {"renamed.csv", renamed, "has no column rt_ms (nor other_columns)"},
        {"cut.csv", "session,subj", "not a whole header"},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        ScratchDir::write(file.name, file.content);
        const std::string error = testing::error_of<TrialFileUnfit>([&] { write_trial(file.name, row); });
        EXPECT_NE(error.find(std::string(file.name) + ": cannot take this program's rows: "), std::string::npos)
            << error;
        EXPECT_NE(error.find(file.why), std::string::npos) << error;
        EXPECT_EQ(ScratchDir::read(file.name), file.content);
        EXPECT_TRUE(trial_file_misfit(file.name, row));
    }
    // Beside it: the first file that is new or takes the rows.
    EXPECT_EQ(trial_file_beside("old.csv", row), "old-2.csv");
    ScratchDir::write("old-2.csv", old_header);
    write_trial("old-3.csv", row);
    EXPECT_EQ(trial_file_beside("old.csv", row), "old-3.csv");
    EXPECT_FALSE(trial_file_misfit("old-3.csv", row));
    EXPECT_FALSE(trial_file_misfit("absent.csv", row));
}

#ifndef _WIN32
// Qt sets the C locale from the environment; under a locale with a decimal
// comma printf would write 523,4 and split the cell.
TEST(TrialFile, NumbersIgnoreADecimalCommaLocale)
{
    ScratchDir dir;
    const std::optional<std::string> written =
        testing::written_under_decimal_comma_locale(dir.path(), [] { return trial_row_line(response_row()); });
    ASSERT_TRUE(written) << "no locale with a decimal comma (de_DE.UTF-8) could be made";
    const std::string& line = *written;
    const auto fields = fields_of(line);
    ASSERT_EQ(fields.size(), trial_columns().size()) << line;
    EXPECT_EQ(fields[17], "523.4");
    EXPECT_EQ(fields[18], "1002.0");
    EXPECT_EQ(fields[20], "-0.2");
}

// Another copy of the program holds the lock of a file that is still empty,
// then writes the header and its row: this one must not write a second header.
TEST(TrialFile, OneHeaderWhenAnotherCopyWritesTheNewFileFirst)
{
    ScratchDir dir;
    ScratchDir::write("selkar_trials.csv", "");
    const int other = ::open("selkar_trials.csv", O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::thread this_copy([] { write_trial("selkar_trials.csv", response_row()); });
    // Time to look at the file and wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string first = trial_header_line() + trial_row_line(response_row());
    ASSERT_EQ(::write(other, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::flock(other, LOCK_UN);
    ::close(other);
    this_copy.join();
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"), first + trial_row_line(response_row()));
}

// A close that fails after a whole write has lost nothing: it must not be
// reported as a row that is not in the file.
TEST(TrialFile, FailedCloseAfterAWholeRowIsToldApartFromALostRow)
{
    ScratchDir dir;
    const auto result = testing::run_in_child([] {
        if (!testing::make_every_close_fail())
            return std::string("no filter");
        try {
            write_trial("selkar_trials.csv", response_row());
        } catch (const LogWriteError& error) {
            return "lost: " + std::string(error.what());
        } catch (const LogCloseError& error) {
            return "closing: " + std::string(error.what());
        }
        return std::string("no error");
    });
    if (result.output == "no filter")
        GTEST_SKIP() << "the system refuses a seccomp filter";
    EXPECT_EQ(result.output,
              "closing: selkar_trials.csv: was written, but closing it failed: Input/output error");
    EXPECT_EQ(ScratchDir::read("selkar_trials.csv"),
              trial_header_line() + trial_row_line(response_row()));
}
#endif

// Rows kept beside the data file while it refuses them read back cell for
// cell, quotes and line breaks inside cells too; a row that a kill cut
// short is told apart, and a file mangled otherwise is not read at all.
TEST(WaitingRows, ReadBackCellForCellAsTheyWereKept)
{
    const WaitingForm<TrialCells> form = waiting_rows();
    TrialRow first = response_row();
    first.reason = "held, \"by\" Excel\r\nagain";
    first.list_columns = {{"speaker", "f2"}};
    TrialRow second = response_row();
    second.list_columns = {{"speaker", "m1"}, {"block", "2"}};  // a list loaded meanwhile
    const TrialCells kept_first = trial_cells(first);
    const std::string kept = form.start(kept_first) + form.entry(kept_first, kept_first) +
                             form.entry(trial_cells(second), kept_first);

    const ReadBack<TrialCells> back = form.read(kept);
    EXPECT_EQ(back.problem, "");
    EXPECT_EQ(back.cut, "");
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0], kept_first);
    const auto cell = [&](std::size_t row, const std::string& name) {
        for (const auto& [column, value] : back.entries[row])
            if (column == name)
                return value;
        return std::string("no such column");
    };
    EXPECT_EQ(cell(1, "speaker"), "m1");
    EXPECT_EQ(cell(1, "other_columns"), R"({"block":"2"})");

    const std::string half = form.entry(trial_cells(second), kept_first).substr(0, 40);
    const ReadBack<TrialCells> cut = form.read(kept + half);
    EXPECT_EQ(cut.entries.size(), 2u);
    EXPECT_EQ(cut.cut, half);

    const ReadBack<TrialCells> mangled = form.read(kept + "a,b\r\n");
    EXPECT_TRUE(mangled.entries.empty());
    EXPECT_TRUE(mangled.problem.starts_with("line ")) << mangled.problem;
}

}  // namespace
}  // namespace tovrin::taskfiles
