// Words in noise as a listener's earphones get them: the built program in
// its own window under Xvfb (noise_under_xvfb.sh starts the X server),
// clicked with xdotool as a person clicks, playing on a four-channel
// PulseAudio null sink (left, right, a spare, the trigger) whose monitor
// parec records. What was mixed is read from that recording alone
// (heard_mix.hpp) and held to the item list and the settings; the data
// file's cells are held to it too.
//
// The analysis is first proven on a mix made here and played through the
// same sink, with a lead, lag, SNR, ear and trigger put in on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "noise_rig.hpp"
#include "support/scratch_dir.hpp"

namespace tovrin::testing {
namespace {

// ----------------------------------------------------------------------
// The analysis on a mix of known figures.

struct PutIn {
    std::optional<double> snr_db;   // none: quiet
    bool left_only = false;         // word and masker on the left alone
    int lead_ms = 500;
    int lag_ms = 200;
    int trigger_shift = 0;          // frames after the word's first sample
};

struct MadeMix {
    std::vector<std::int16_t> samples;   // interleaved, four channels
    std::vector<std::int64_t> word_first;
    std::vector<std::int64_t> masker_file_frame;
};

// Gated noise with 20 ms raised-cosine ramps inside lead and lag, a word of
// its own level, a 5 ms full-scale trigger: what the program is to play,
// made here sample by sample.
MadeMix make_mix(const std::vector<PutIn>& items, const KnownSounds& known)
{
    const auto word_frames = static_cast<std::int64_t>(known.word.size());
    const auto n = static_cast<std::int64_t>(known.masker.size());
    const std::int64_t ramp = rate * 20 / 1000;
    const double word_db = file_rms_db(known.word);
    const double masker_db = file_rms_db(known.masker);
    std::int64_t total = rate / 2;
    for (const PutIn& item : items)
        total += (item.lead_ms + 500 + item.lag_ms) * rate / 1000 + rate * 6 / 10;
    std::vector<double> mix(static_cast<std::size_t>(total * channels), 0.0);
    MadeMix made;
    std::mt19937_64 random(7);
    std::int64_t cursor = rate / 2;
    for (const PutIn& item : items) {
        const std::int64_t lead = item.lead_ms * rate / 1000;
        const std::int64_t lag = item.lag_ms * rate / 1000;
        const std::int64_t word_first = cursor + (item.snr_db ? lead : 0);
        made.word_first.push_back(word_first);
        const auto put = [&](std::int64_t frame, int channel, double value) {
            mix[static_cast<std::size_t>(frame * channels + channel)] += value;
        };
        if (item.snr_db) {
            const std::int64_t start = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(n));
            made.masker_file_frame.push_back(start);
            const double gain = std::pow(10.0, (word_db - *item.snr_db - masker_db) / 20);
            const std::int64_t length = lead + word_frames + lag;
            for (std::int64_t k = 0; k < length; ++k) {
                double envelope = 1;
                if (k < ramp)
                    envelope = 0.5 * (1 - std::cos(M_PI * static_cast<double>(k) / ramp));
                else if (k >= length - ramp)
                    envelope = 0.5 * (1 - std::cos(M_PI * static_cast<double>(length - 1 - k) / ramp));
                const double value = gain * envelope * known.masker[static_cast<std::size_t>((start + k) % n)];
                put(cursor + k, 0, value);
                if (!item.left_only)
                    put(cursor + k, 1, value);
            }
            cursor += length;
        } else {
            made.masker_file_frame.push_back(-1);
            cursor += word_frames;
        }
        for (std::int64_t k = 0; k < word_frames; ++k) {
            put(word_first + k, 0, known.word[static_cast<std::size_t>(k)]);
            if (!item.left_only)
                put(word_first + k, 1, known.word[static_cast<std::size_t>(k)]);
        }
        for (std::int64_t k = 0; k < rate * 5 / 1000; ++k)
            put(word_first + item.trigger_shift + k, 3, 1.0);
        cursor += rate * 6 / 10;
    }
    made.samples.resize(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        made.samples[i] = static_cast<std::int16_t>(std::clamp(std::lround(mix[i] * 32768), -32768L, 32767L));
    return made;
}

// The figures put in, read back, as made and through the sink alike: the
// word and the trigger to the frame, levels to a hundredth of a dB, lead
// and lag to 0.05 ms.
void expect_read_back(const std::vector<HeardPresentation>& heard, const std::vector<PutIn>& items,
                      const MadeMix& made, std::int64_t shift, const KnownSounds& known)
{
    ASSERT_EQ(heard.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1));
        const HeardPresentation& p = heard[i];
        const PutIn& item = items[i];
        print(p, "made item " + std::to_string(i + 1));
        EXPECT_EQ(p.word_first - shift, made.word_first[i]);
        ASSERT_TRUE(p.trigger_first.has_value());
        EXPECT_EQ(*p.trigger_first - p.word_first, item.trigger_shift);
        EXPECT_EQ(p.trigger_frames, rate * 5 / 1000);
        EXPECT_EQ(p.word_ear, 0);
        EXPECT_NEAR(p.ears[0].word_level_db, file_rms_db(known.word), 0.01);
        EXPECT_LT(p.fit_residual_db, -60);
        EXPECT_EQ(p.masked, item.snr_db.has_value());
        EXPECT_LT(p.spare_peak, 1.5 / 32768);
        if (item.left_only) {
            EXPECT_EQ(p.ears[1].word_level_db, -std::numeric_limits<double>::infinity());
        }
        if (!item.snr_db) {
            EXPECT_LT(p.outside_peak, 1.5 / 32768);
            continue;
        }
        EXPECT_NEAR(p.snr_db, *item.snr_db, 0.01);
        EXPECT_NEAR(p.lead_ms, item.lead_ms, 0.05);
        EXPECT_NEAR(p.lag_ms, item.lag_ms, 0.05);
        EXPECT_NEAR(p.ramp_on_ms, 20, 0.5);
        EXPECT_NEAR(p.ramp_off_ms, 20, 0.5);
        EXPECT_NEAR(static_cast<double>(p.masker_file_frame), static_cast<double>(made.masker_file_frame[i]),
                    2.0);
        EXPECT_EQ(p.ears[1].masked, !item.left_only);
        EXPECT_LT(p.outside_peak, 1.5 / 32768);
    }
}


TEST(NoiseAnalysis, ReadsBackTheFiguresOfAMixPlayedThroughTheSink)
{
    const KnownSounds known = known_sounds();
    // Leads and lags off the defaults, one ear alone, a trigger a frame
    // late: each must come back as put in.
    const std::vector<PutIn> items{{-6.0, false, 500, 200, 0},
                                   {0.0, true, 470, 230, 0},
                                   {6.0, false, 530, 180, 1},
                                   {std::nullopt, true, 500, 200, 0}};
    const MadeMix made = make_mix(items, known);
    {
        SCOPED_TRACE("the mix as made");
        const QuadRecording direct{rate, channels, made.samples};
        expect_read_back(hear(direct, known), items, made, 0, known);
    }
    SCOPED_TRACE("the mix played through the sink and recorded");
    ScratchDir dir;
    write_text(dir.path() / "made.raw",
               std::string(reinterpret_cast<const char*>(made.samples.data()), made.samples.size() * 2));
    QuadRecorder recorder(dir.path() / "made-recorded.raw");
    {
        realtime::ChildProcess player("pacat",
                                      {"--playback", "--device=" + std::string(sink), "--raw", "--format=s16le",
                                       "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
                                       "--channel-map=" + std::string(channel_map),
                                       (dir.path() / "made.raw").string()},
                                      -1, -1);
        ASSERT_TRUE(wait_until([&] { return !player.running(); }, 60s)) << "pacat did not finish";
    }
    const QuadRecording recording = recorder.stop();
    const auto heard = hear(recording, known);
    ASSERT_EQ(heard.size(), items.size());
    expect_read_back(heard, items, made, heard[0].word_first - made.word_first[0], known);
}

// ----------------------------------------------------------------------
// Sessions of the built program.

// response rows in the order presented.
std::vector<TrialRecord> click_through(Program& program, const fs::path& task, std::size_t items)
{
    const auto window = TaskWindow::find(program);
    if (!window)
        throw std::runtime_error("the task window did not appear\n" + program.both());
    if (!wait_until([&] { return program.output().find("Sound output: ") != std::string::npos; }, 60s))
        throw std::runtime_error("the sound output did not open\n" + program.both());
    const auto responses = [&] {
        std::vector<TrialRecord> rows;
        for (auto& row : parse_trial_rows(read_text(task / "selkar_trials.csv")))
            if (row["event"] == "response" || row["event"] == "failed")
                rows.push_back(row);
        return rows;
    };
    for (std::size_t k = 1; k <= items; ++k) {
        window->click_next();
        // The pause, the masker's lead, the word and its lag take 2.2 s; a
        // subject answers once the pictures are up. A press before them
        // would wait for them, and count the same.
        std::this_thread::sleep_for(3s);
        window->click_choice(static_cast<int>(k % 4) + 1);
        if (!wait_until([&] { return responses().size() >= k; }, 60s))
            throw std::runtime_error("no row for presentation " + std::to_string(k) + "\n" + program.both());
    }
    auto rows = responses();
    std::sort(rows.begin(), rows.end(), [](const TrialRecord& a, const TrialRecord& b) {
        return std::stoi(a.at("presentation")) < std::stoi(b.at("presentation"));
    });
    return rows;
}


// The gated study of the issue: -6, 0 and +6 dB and quiet, one item on the
// left ear alone, the trigger on channel 4.
TEST(NoiseSession, GatedNoiseAtEachItemsSnrWithItsEarAndTrigger)
{
    ScratchDir dir;
    const fs::path task = dir.path() / "task";
    const std::vector<StudyItem> items{{"-6", ""}, {"0", "left"}, {"6", ""}, {"quiet", ""}};
    write_task(task, items,
               "; a 1 kHz tone in white noise\r\n"
               "masker = noise.wav\r\n"
               "masker_mode = gated\r\n"
               "masker_lead_ms = 500\r\n"
               "masker_lag_ms = 200\r\n"
               "masker_ramp_ms = 20\r\n"
               "trigger_channel = 4\r\n");
    const KnownSounds known = known_sounds();
    BusyLoops busy;
    QuadRecorder recorder(dir.path() / "session.raw");
    std::vector<TrialRecord> rows;
    {
        Program program({"--subject", "S43"}, task);
        rows = click_through(program, task, items.size());
        std::cout << program.output();
    }
    const QuadRecording recording = recorder.stop();
    const auto heard = hear(recording, known);
    ASSERT_EQ(rows.size(), items.size());
    ASSERT_EQ(heard.size(), items.size()) << "one sound a presentation";
    const double word_db = file_rms_db(known.word);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrialRecord& row = rows[i];
        const HeardPresentation& p = heard[i];
        SCOPED_TRACE("presentation " + row.at("presentation") + ", item " + row.at("item"));
        print(p, "item " + row.at("item"));
        print_cells(row);
        ASSERT_EQ(row.at("event"), "response") << row.at("reason");
        const StudyItem& item = items.at(static_cast<std::size_t>(std::stoi(row.at("item")) - 1));
        const bool quiet = item.snr_db == "quiet";
        const bool left = item.ear == "left";

        // The word at its own level, whole, on its ears; nothing on the
        // spare channel.
        EXPECT_EQ(p.word_ear, 0);
        EXPECT_NEAR(p.ears[0].word_level_db, word_db, 0.05);
        EXPECT_LT(p.fit_residual_db, -50) << "the word is not the tone as its file holds it";
        EXPECT_LT(p.spare_peak, 2.0 / 32768);
        if (left) {
            // The right earphone carries neither the word nor its masker:
            // its word's span lies 60 dB and more under the left's noise.
            EXPECT_FALSE(p.ears[1].masked);
            EXPECT_LT(p.ears[1].word_level_db, p.ears[0].masker_level_db - 60);
        } else {
            EXPECT_NEAR(p.ears[1].word_level_db, p.ears[0].word_level_db, 0.05);
        }
        // The trigger's first frame is the word's, to the frame, 5 ms long.
        ASSERT_TRUE(p.trigger_first.has_value()) << "no trigger pulse on channel 4";
        EXPECT_EQ(*p.trigger_first, p.word_first);
        EXPECT_NEAR(static_cast<double>(p.trigger_frames), rate * 0.005, 1.0);

        if (quiet) {
            EXPECT_FALSE(p.masked) << "noise in the quiet item";
            EXPECT_LT(p.outside_peak, 2.0 / 32768) << "sound beside the word in the quiet item";
        } else {
            ASSERT_TRUE(p.masked) << "no masker";
            EXPECT_NEAR(p.snr_db, std::stod(item.snr_db), 0.2);
            EXPECT_NEAR(p.lead_ms, 500, 1.0);
            EXPECT_NEAR(p.lag_ms, 200, 1.0);
            EXPECT_NEAR(p.ramp_on_ms, 20, 1.0);
            EXPECT_NEAR(p.ramp_off_ms, 20, 1.0);
            EXPECT_EQ(p.ears[1].masked, !left) << "the masker's ears are the word's";
            EXPECT_LT(p.outside_peak, 2.0 / 32768) << "noise beyond the masker's lead and lag";
        }

        // The row says what was heard.
        if (quiet) {
            EXPECT_EQ(row.at("snr_db"), "");
            EXPECT_EQ(row.at("masker"), "");
            EXPECT_EQ(row.at("masker_start_s"), "");
        } else {
            EXPECT_NEAR(number(row, "snr_db"), std::stod(item.snr_db), 1e-9);
            EXPECT_EQ(row.at("masker"), "noise.wav");
            EXPECT_NEAR(loop_apart_ms(p.masker_file_frame, number(row, "masker_start_s"), known.masker.size()), 0, 1.0)
                << "masker_start_s is not where the recording's noise began in its file";
        }
        // Its levels, to the hundredth it is written to, are the ones heard.
        EXPECT_NEAR(number(row, "speech_level_db"), p.ears[0].word_level_db, 0.01);
        if (quiet) {
            EXPECT_EQ(row.at("masker_level_db"), "");
        } else {
            EXPECT_NEAR(number(row, "masker_level_db"), p.ears[0].masker_level_db, 0.01);
        }
        EXPECT_EQ(row.at("level_unit"), "dBFS");
        EXPECT_EQ(row.at("ear"), left ? "left" : "both");
        EXPECT_EQ(row.at("clipped_samples"), "0");
        EXPECT_EQ(row.at("calibration"), "");
    }
}

// The RMS of each ear over the middle second of the recording's sound, dB
// re full scale: a steady signal's level, its fades left out.
std::array<double, 2> middle_second_db(const QuadRecording& recording)
{
    std::int64_t first = -1;
    std::int64_t last = -1;
    for (std::int64_t t = 0; t < recording.frames(); ++t)
        if (std::abs(recording.samples[static_cast<std::size_t>(t * channels)]) > 4 ||
            std::abs(recording.samples[static_cast<std::size_t>(t * channels + 1)]) > 4) {
            first = first < 0 ? t : first;
            last = t;
        }
    if (first < 0 || last - first < 3 * rate)
        throw std::runtime_error("the calibration signal played less than 3 s");
    const std::int64_t from = (first + last) / 2 - rate / 2;
    std::array<double, 2> levels{};
    for (int ear = 0; ear < 2; ++ear) {
        double sum = 0;
        for (std::int64_t t = from; t < from + rate; ++t) {
            const double v = recording.samples[static_cast<std::size_t>(t * channels + ear)] / 32768.0;
            sum += v * v;
        }
        levels[static_cast<std::size_t>(ear)] = 10 * std::log10(sum / rate);
    }
    return levels;
}

// tovrin --calibrate as a lab runs it, the reading typed in; then a study
// at 70 dB SPL, which the recording must hold at 70 dB SPL through that
// calibration: the word's RMS and, at 0 dB SNR, the masker's.
TEST(NoiseSession, CalibratedLevelsPlayAtTheirDbSpl)
{
    ScratchDir dir;
    const fs::path task = dir.path() / "task";
    const std::vector<StudyItem> items{{"quiet", ""}, {"0", "left"}};
    write_task(task, items,
               "masker = noise.wav\r\n"
               "speech_level_db = 70\r\n"
               "trigger_channel = 4\r\n");
    constexpr double signal_db = -20;
    constexpr double reading_db_spl = 90;
    constexpr double full_scale_db_spl = reading_db_spl - signal_db;
    BusyLoops busy;
    {
        SCOPED_TRACE("tovrin --calibrate");
        QuadRecorder recorder(dir.path() / "calibration.raw");
        Program calibrate({"--calibrate", "--tone", "--level-db", "-20", "--transducer", "HDA 300 #1", "--by", "e2e"},
                          task);
        ASSERT_TRUE(wait_until([&] { return calibrate.output().find("Calibration: ") != std::string::npos ||
                                            !calibrate.running(); },
                               60s))
            << calibrate.both();
        ASSERT_TRUE(calibrate.running()) << calibrate.both();
        // The meter settles; the lab presses Enter, then types the reading.
        std::this_thread::sleep_for(4s);
        calibrate.type("\n");
        ASSERT_TRUE(wait_until([&] { return calibrate.output().find("in dB SPL: ") != std::string::npos ||
                                            !calibrate.running(); },
                               60s))
            << calibrate.both();
        calibrate.type("90\n");
        ASSERT_TRUE(calibrate.wait_for_exit(60s)) << calibrate.both();
        ASSERT_EQ(calibrate.exit_code(), 0) << calibrate.both();
        std::cout << calibrate.output();
        const auto levels = middle_second_db(recorder.stop());
        std::cout << "the calibration tone: " << levels[0] << " / " << levels[1] << " dB re full scale, left / right\n";
        // What the lab's meter read is that signal: its level as stated.
        EXPECT_NEAR(levels[0], signal_db, 0.1);
        EXPECT_NEAR(levels[1], signal_db, 0.1);
        ASSERT_TRUE(fs::exists(task / "tovrin-calibration.ini"));
    }

    const KnownSounds known = known_sounds();
    QuadRecorder recorder(dir.path() / "session.raw");
    std::vector<TrialRecord> rows;
    {
        Program program({"--subject", "S70"}, task);
        rows = click_through(program, task, items.size());
        std::cout << program.output();
    }
    const auto heard = hear(recorder.stop(), known);
    ASSERT_EQ(rows.size(), items.size());
    ASSERT_EQ(heard.size(), items.size()) << "one sound a presentation";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrialRecord& row = rows[i];
        const HeardPresentation& p = heard[i];
        SCOPED_TRACE("presentation " + row.at("presentation") + ", item " + row.at("item"));
        print(p, "item " + row.at("item"));
        print_cells(row);
        ASSERT_EQ(row.at("event"), "response") << row.at("reason");
        const StudyItem& item = items.at(static_cast<std::size_t>(std::stoi(row.at("item")) - 1));
        const bool left = item.ear == "left";
        std::cout << "the word at " << p.ears[0].word_level_db + full_scale_db_spl << " dB SPL on the left";
        if (p.masked)
            std::cout << ", the masker at " << p.ears[0].masker_level_db + full_scale_db_spl << " dB SPL";
        std::cout << "\n";
        EXPECT_NEAR(p.ears[0].word_level_db + full_scale_db_spl, 70, 0.1);
        if (!left) {
            EXPECT_NEAR(p.ears[1].word_level_db + full_scale_db_spl, 70, 0.1);
        }
        EXPECT_EQ(p.masked, item.snr_db != "quiet");
        if (p.masked) {
            EXPECT_NEAR(p.ears[0].masker_level_db + full_scale_db_spl, 70, 0.1);
            EXPECT_NEAR(p.snr_db, 0, 0.2);
        }
        ASSERT_TRUE(p.trigger_first.has_value());
        EXPECT_EQ(*p.trigger_first, p.word_first);
        EXPECT_EQ(row.at("level_unit"), "dB SPL");
        EXPECT_NEAR(number(row, "speech_level_db"), 70, 0.005);
        if (p.masked) {
            EXPECT_NEAR(number(row, "masker_level_db"), 70, 0.005);
        }
        EXPECT_NE(row.at("calibration").find("HDA 300 #1"), std::string::npos) << row.at("calibration");
        EXPECT_EQ(row.at("clipped_samples"), "0");
    }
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
    const auto folder = tovrin::testing::fresh_directory("tovrin-noise-pulse-");
    int result = 1;
    {
        tovrin::testing::QuadSink pulse(folder);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
