// An adaptive track as a listener's earphones get it: the built program in
// its own window under Xvfb (noise_under_xvfb.sh starts the X server), a
// 1-up/2-down track in white noise, answered by a scripted subject who
// moves the pointer, presses and lets go some 60 ms later. The levels the
// answers call for are worked out here, from the rule as tovrin.ini states
// it; each row is held to them, the track's end row to their estimate,
// and the SNR of each presentation, read from the null sink's monitor
// (heard_mix.hpp), to its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "noise_rig.hpp"
#include "support/scratch_dir.hpp"

namespace tovrin::testing {
namespace {

// ----------------------------------------------------------------------
// The rule, worked out from the answers alone.

// An n-down/m-up track with a step schedule changed by reversals.
struct UpDown {
    int up = 1;
    int down = 2;
    std::vector<double> steps_db{4.0, 2.0};
    int step_after = 2;   // reversals
    double start_db = 6;
};

struct Move {
    double snr_db = 0;       // presented
    bool correct = false;
    std::optional<double> step_db;   // where it moved
    std::string direction;   // "up", "down" or ""
    bool reversal = false;
};

struct Worked {
    std::vector<Move> trials;
    double next_db = 0;      // where trial N+1 would have been
};

// Counts of answers in a row move the level; a move against the last one
// is a reversal (the first move never is), and the step is the schedule's
// for the reversals made before this answer.
Worked work_out(const UpDown& rule, const std::vector<bool>& answers)
{
    Worked worked;
    double level = rule.start_db;
    int correct_run = 0;
    int wrong_run = 0;
    int reversals = 0;
    std::string last;
    for (const bool correct : answers) {
        Move move;
        move.snr_db = level;
        move.correct = correct;
        correct_run = correct ? correct_run + 1 : 0;
        wrong_run = correct ? 0 : wrong_run + 1;
        if (correct_run == rule.down || wrong_run == rule.up) {
            move.direction = correct ? "down" : "up";
            const auto stage = std::min<std::size_t>(static_cast<std::size_t>(reversals / rule.step_after),
                                                     rule.steps_db.size() - 1);
            move.step_db = rule.steps_db[stage];
            move.reversal = !last.empty() && last != move.direction;
            reversals += move.reversal ? 1 : 0;
            last = move.direction;
            level += correct ? -*move.step_db : *move.step_db;
            correct_run = 0;
            wrong_run = 0;
        }
        worked.trials.push_back(move);
    }
    worked.next_db = level;
    return worked;
}

struct Mean {
    double db = 0;
    double sd_db = 0;   // population form
};

// The mean of the levels presented at the last `k` reversals.
std::optional<Mean> mean_of_last_reversals(const Worked& worked, std::size_t k)
{
    std::vector<double> levels;
    for (const Move& move : worked.trials)
        if (move.reversal)
            levels.push_back(move.snr_db);
    if (levels.size() < k)
        return std::nullopt;
    levels.erase(levels.begin(), levels.end() - static_cast<std::ptrdiff_t>(k));
    Mean mean;
    for (const double v : levels)
        mean.db += v / static_cast<double>(k);
    for (const double v : levels)
        mean.sd_db += (v - mean.db) * (v - mean.db) / static_cast<double>(k);
    mean.sd_db = std::sqrt(mean.sd_db);
    return mean;
}

// The session's answers: right, right, wrong, wrong, ... The track moves
// both ways and twice up in a row, reverses six times in twelve trials,
// changes its step after the second reversal and stays well inside its
// limits (and inside full scale for the tone and noise played).
const std::vector<bool> answers{true, true, false, false, true, true, false, true, true, false, true, true};

// The same by hand: 6 R; 6 R (down 4); 2 W (up 4, reversal 1); 6 W (up 4);
// 10 R; 10 R (down 4, reversal 2); 6 W (up 2, reversal 3); 8 R; 8 R (down
// 2, reversal 4); 6 W (up 2, reversal 5); 8 R; 8 R (down 2, reversal 6);
// and trial 13 would have been at 6.
TEST(TrackByHand, TheAnswersCallForTheseLevelsMovesAndEstimate)
{
    const Worked worked = work_out(UpDown{}, answers);
    struct Row {
        double snr_db;
        double step_db;   // 0: no move
        const char* direction;
        bool reversal;
    };
    const Row by_hand[] = {{6, 0, "", false},   {6, 4, "down", false}, {2, 4, "up", true},    {6, 4, "up", false},
                           {10, 0, "", false},  {10, 4, "down", true}, {6, 2, "up", true},    {8, 0, "", false},
                           {8, 2, "down", true}, {6, 2, "up", true},   {8, 0, "", false},     {8, 2, "down", true}};
    ASSERT_EQ(worked.trials.size(), std::size(by_hand));
    for (std::size_t i = 0; i < worked.trials.size(); ++i) {
        SCOPED_TRACE("trial " + std::to_string(i + 1));
        const Move& move = worked.trials[i];
        EXPECT_EQ(move.snr_db, by_hand[i].snr_db);
        EXPECT_EQ(move.step_db.value_or(0), by_hand[i].step_db);
        EXPECT_EQ(move.direction, by_hand[i].direction);
        EXPECT_EQ(move.reversal, by_hand[i].reversal);
    }
    EXPECT_EQ(worked.next_db, 6);
    // Reversals at 2, 10, 6, 8, 6, 8: a mean of 40/6, an SD of sqrt(56/9).
    const auto mean = mean_of_last_reversals(worked, 6);
    ASSERT_TRUE(mean.has_value());
    EXPECT_NEAR(mean->db, 40.0 / 6, 1e-12);
    EXPECT_NEAR(mean->sd_db, std::sqrt(56.0 / 9), 1e-12);
    EXPECT_FALSE(mean_of_last_reversals(worked, 7).has_value());
}

// ----------------------------------------------------------------------
// The session.

// The row's cell; a column the file lacks shows as such.
std::string cell(const TrialRecord& row, const char* column)
{
    const auto at = row.find(column);
    return at == row.end() ? "(no column " + std::string(column) + ")" : at->second;
}

// The cell as a number, empty as none.
std::optional<double> maybe_number(const TrialRecord& row, const char* column)
{
    const auto at = row.find(column);
    if (at == row.end() || at->second.empty())
        return std::nullopt;
    return std::stod(at->second);
}

std::vector<TrialRecord> rows_of(const fs::path& task, const char* event)
{
    std::vector<TrialRecord> rows;
    for (auto& row : parse_trial_rows(read_text(task / "selkar_trials.csv")))
        if (row["event"] == event)
            rows.push_back(row);
    return rows;
}

// Next, then the right picture (2) or a wrong one, for each answer, as a
// person clicks; then waits for the track's end row.
void answer_as_a_person(Program& program, const fs::path& task, const std::vector<bool>& script)
{
    auto window = TaskWindow::find(program);
    if (!window)
        throw std::runtime_error("the task window did not appear\n" + program.both());
    window->hold_ms = 60;
    if (!wait_until([&] { return program.output().find("Sound output: ") != std::string::npos; }, 60s))
        throw std::runtime_error("the sound output did not open\n" + program.both());
    const auto answered = [&] { return rows_of(task, "response").size() + rows_of(task, "failed").size(); };
    const int wrong[] = {1, 3, 4};
    for (std::size_t k = 1; k <= script.size(); ++k) {
        window->click_next();
        // The pause, the masker's lead, the word and its lag take 2.2 s;
        // the subject answers once the pictures are up.
        std::this_thread::sleep_for(3s);
        window->click_choice(script[k - 1] ? 2 : wrong[k % 3]);
        if (!wait_until([&] { return answered() >= k; }, 60s))
            throw std::runtime_error("no row for presentation " + std::to_string(k) + "\n" + program.both());
    }
    if (!wait_until([&] { return !rows_of(task, "track end").empty(); }, 30s))
        throw std::runtime_error("no track end row after the last trial\n" + program.both());
}

TEST(TrackSession, EachSnrFollowsTheAnswersAndIsTheOneHeard)
{
    ScratchDir dir;
    const fs::path task = dir.path() / "task";
    // Two items more than the track takes: its stop rule ends the task, not
    // the pool. Their cells give no SNR: the track does.
    write_task(task, std::vector<StudyItem>(answers.size() + 2),
               "; a 1-up/2-down track on a 1 kHz tone in white noise\r\n"
               "masker = noise.wav\r\n"
               "masker_mode = gated\r\n"
               "trigger_channel = 4\r\n"
               "track = on\r\n"
               "track_rule = 1up-2down\r\n"
               "track_steps_db = 4,2\r\n"
               "track_step_after = 2\r\n"
               "track_start_db = 6\r\n"
               "track_stop_trials = 12\r\n");
    const Worked worked = work_out(UpDown{}, answers);
    const auto expected_estimate = mean_of_last_reversals(worked, 6);
    ASSERT_TRUE(expected_estimate.has_value());
    const KnownSounds known = known_sounds();
    BusyLoops busy;
    QuadRecorder recorder(dir.path() / "session.raw");
    {
        Program program({"--subject", "S44"}, task);
        answer_as_a_person(program, task, answers);
        std::cout << program.output();
    }
    const QuadRecording recording = recorder.stop();
    const auto heard = hear(recording, known);
    auto rows = rows_of(task, "response");
    std::sort(rows.begin(), rows.end(), [](const TrialRecord& a, const TrialRecord& b) {
        return std::stoi(a.at("presentation")) < std::stoi(b.at("presentation"));
    });
    ASSERT_TRUE(rows_of(task, "failed").empty()) << rows_of(task, "failed").front().at("reason");
    ASSERT_EQ(rows.size(), answers.size()) << "the track's stop rule ends the task";
    ASSERT_EQ(heard.size(), answers.size()) << "one sound a presentation";
    const double word_db = file_rms_db(known.word);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrialRecord& row = rows[i];
        const Move& move = worked.trials[i];
        const HeardPresentation& p = heard[i];
        SCOPED_TRACE("presentation " + cell(row, "presentation") + ", item " + cell(row, "item"));
        print(p, "trial " + std::to_string(i + 1));
        std::cout << "  its row: snr_db=" << cell(row, "snr_db") << " correct=" << cell(row, "correct")
                  << " step_db=" << cell(row, "step_db") << " direction=" << cell(row, "direction")
                  << " reversal=" << cell(row, "reversal") << " saturated=" << cell(row, "saturated")
                  << "; the rule's: " << move.snr_db << " " << (move.correct ? "Y" : "N") << " "
                  << move.step_db.value_or(0) << " " << move.direction << " " << (move.reversal ? "Y" : "") << "\n";

        // The row: the trial, its answer, the level the rule calls for and
        // the move its answer made.
        EXPECT_EQ(cell(row, "track"), "1");
        EXPECT_EQ(cell(row, "track_trial"), std::to_string(i + 1));
        EXPECT_EQ(cell(row, "correct"), move.correct ? "Y" : "N") << "the click did not land on the picture meant";
        ASSERT_TRUE(maybe_number(row, "snr_db").has_value()) << "no SNR on a trial of the track";
        EXPECT_NEAR(*maybe_number(row, "snr_db"), move.snr_db, 0.005);
        EXPECT_EQ(cell(row, "direction"), move.direction);
        if (move.step_db) {
            ASSERT_TRUE(maybe_number(row, "step_db").has_value());
            EXPECT_NEAR(*maybe_number(row, "step_db"), *move.step_db, 0.005);
        }
        EXPECT_EQ(cell(row, "reversal"), move.reversal ? "Y" : "");
        EXPECT_EQ(cell(row, "saturated"), "");
        EXPECT_EQ(cell(row, "masker"), "noise.wav");
        EXPECT_EQ(cell(row, "clipped_samples"), "0");

        // What was heard: the word whole at its own level, the masker at
        // the row's SNR under it.
        EXPECT_LT(p.fit_residual_db, -50) << "the word is not the tone as its file holds it";
        EXPECT_NEAR(p.ears[0].word_level_db, word_db, 0.05);
        ASSERT_TRUE(p.masked) << "no masker under a trial of the track";
        EXPECT_NEAR(p.snr_db, *maybe_number(row, "snr_db"), 0.2);
        EXPECT_NEAR(p.lead_ms, 500, 1.0);
        EXPECT_NEAR(p.lag_ms, 200, 1.0);
        ASSERT_TRUE(p.trigger_first.has_value());
        EXPECT_EQ(*p.trigger_first, p.word_first);
    }

    // The end row: the estimate and its SD as worked out here, and the
    // level trial 13 would have had, each written to the hundredth.
    const auto ends = rows_of(task, "track end");
    ASSERT_EQ(ends.size(), 1u);
    const TrialRecord& end = ends.front();
    std::cout << "track end:";
    for (const auto& [column, cell] : end)
        if (column.rfind("track", 0) == 0 && !cell.empty())
            std::cout << " " << column << "=" << cell;
    std::cout << "\nthe answers' estimate: " << expected_estimate->db << " dB, SD " << expected_estimate->sd_db
              << " dB, next " << worked.next_db << " dB\n";
    EXPECT_EQ(cell(end, "track"), "1");
    ASSERT_TRUE(maybe_number(end, "track_estimate_db").has_value()) << cell(end, "track_why_none");
    EXPECT_NEAR(*maybe_number(end, "track_estimate_db"), expected_estimate->db, 0.0051);
    ASSERT_TRUE(maybe_number(end, "track_sd_db").has_value());
    EXPECT_NEAR(*maybe_number(end, "track_sd_db"), expected_estimate->sd_db, 0.0051);
    ASSERT_TRUE(maybe_number(end, "track_next_db").has_value());
    EXPECT_NEAR(*maybe_number(end, "track_next_db"), worked.next_db, 0.0051);
    EXPECT_EQ(cell(end, "track_estimator"), "mean of last 6 reversals");
    EXPECT_NE(cell(end, "track_target").find("70.7"), std::string::npos) << cell(end, "track_target");
}

}  // namespace
}  // namespace tovrin::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " [gtest options] TOVRIN PICTURE_DIR\n";
        return 2;
    }
    tovrin::testing::the_program = std::filesystem::absolute(argv[1]);
    tovrin::testing::the_pictures = std::filesystem::absolute(argv[2]);
    const auto folder = tovrin::testing::fresh_directory("tovrin-track-pulse-");
    int result = 1;
    {
        tovrin::testing::QuadSink pulse(folder);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
