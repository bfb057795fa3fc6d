#include "taskfiles/trialfile.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"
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
              "pictures_shown,rt_ms,onset_ms,sound_ms,pictures_ms,underflows,time,reason\r\n");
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
        EXPECT_EQ(line.substr(line.size() - c.written.size() - 2), c.written + "\r\n");
        const auto fields = fields_of(line);
        ASSERT_EQ(fields.size(), trial_columns().size());
        EXPECT_EQ(fields[1], c.value);
        EXPECT_EQ(fields.back(), c.value);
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

}  // namespace
}  // namespace tovrin::taskfiles
