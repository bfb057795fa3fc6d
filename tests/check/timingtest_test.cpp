// The timing test: its verdict on made-up clicks, and the command as a lab
// runs it, on a sound server whose sink's monitor is the input and on a JACK
// server whose output is wired back into the input (the cable from the
// output to the input).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "check/timingtest.hpp"
#include "support/realtime/jack_cable.hpp"
#include "support/realtime/private_jack.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"
#include "taskfiles/timingfile.hpp"

namespace {

using tovrin::check::ClickResult;
using tovrin::check::report_timing_test;
using tovrin::check::TimingSetup;

std::vector<ClickResult> clicks(int count, double heard, double spread, double reported = 0)
{
    std::vector<ClickResult> made;
    for (int k = 0; k < count; ++k) {
        const double off = spread * (k % 2 == 0 ? 1 : -1);
        made.push_back({reported + off, heard + off, "", 0});
    }
    return made;
}

TEST(TimingTestVerdict, SteadyOnlyWhenEveryClickCameBackOnTimeAndUnflagged)
{
    auto one_flagged = clicks(10, 3.0, 0.1);
    one_flagged[4].flag = "its time in doubt by 2.10 ms";
    auto one_missing = clicks(10, 3.0, 0.1);
    one_missing[7].heard_ms.reset();
    auto one_broken_up = clicks(10, 3.0, 0.1);
    one_broken_up[2].flag = "broken up 2 times";
    one_broken_up[2].underflows = 2;
    // A loss of input puts the clicks heard around it late: those are left
    // unmeasured, and the run is not steady.
    auto near_a_loss = clicks(10, 3.0, 0.1);
    for (const std::size_t k : {std::size_t{5}, std::size_t{6}}) {
        near_a_loss[k].heard_ms.reset();
        near_a_loss[k].near_input_loss = true;
    }
    auto report_wanders = clicks(10, 3.0, 0.1);
    for (std::size_t k = 0; k < report_wanders.size(); ++k)
        report_wanders[k].reported_ms += k % 2 == 0 ? 2.5 : -2.5;
    const struct {
        const char* what;
        std::vector<ClickResult> clicks;
        int status;
        std::vector<std::string> said;
        int input_overflows = 0;
    } cases[] = {
        {"steady", clicks(10, 3.0, 0.1), 0,
         {"Clicks heard: 10 of 10; underruns: 0.",
          "mean 3.00 ms, SD 0.10 ms, 99th percentile 3.10 ms, maximum 3.10 ms (least 2.90 ms)",
          "Round trip, output to input: 33.00 ms", "Verdict: steady.", "constant offset of 3.00 ms"}},
        {"one flagged by the program", one_flagged, 1,
         {"1 of 10 clicks the program itself reported late, broken up, in doubt or not played: click 5 (its "
          "time in doubt by 2.10 ms; heard 0.00 ms off the mean offset).",
          "Verdict: not steady"}},
        {"one broken up", one_broken_up, 1, {"underruns: 2.", "click 3 (broken up 2 times;", "Verdict: not steady"}},
        {"one not heard", one_missing, 1, {"Clicks heard: 9 of 10;", "Verdict: not steady"}},
        {"starts spread by 2 ms", clicks(10, 3.0, 2.0), 1, {"SD 2.00 ms", "Verdict: not steady"}},
        {"the program's report off by 2.5 ms either way", report_wanders, 1, {"Verdict: not steady"}},
        {"nothing came back", std::vector<ClickResult>(5), 2, {"No click came back to the input."}},
        {"the input dropped samples near two clicks", near_a_loss, 1,
         {"Clicks heard: 8 of 10;",
          "The input dropped samples 1 times; 2 clicks within 3.5 s of a loss were left unmeasured",
          "Verdict: not steady"},
         1},
        {"the input dropped samples away from every click", clicks(10, 3.0, 0.1), 1,
         {"The input dropped samples 2 times; 0 clicks within 3.5 s", "Verdict: not steady"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        TimingSetup setup;
        setup.output_device = "out (ALSA)";
        setup.rate = 48000;
        setup.buffer_frames = 512;
        setup.output_latency_ms = 20;
        setup.input_latency_ms = 10;
        setup.input_overflows = c.input_overflows;
        EXPECT_EQ(report_timing_test(setup, c.clicks, out).status, c.status);
        EXPECT_NE(out.str().find("Device: out (ALSA), shared mode, 48000 Hz, buffer 512 frames; output latency "
                                 "20.00 ms and input latency 10.00 ms"),
                  std::string::npos)
            << out.str();
        for (const std::string& part : c.said)
            EXPECT_NE(out.str().find(part), std::string::npos) << part << " not in:\n" << out.str();
    }
}

// Runs the program's timing test of `clicks` clicks with `options` in
// `folder` and checks what a lab reads: every click heard back, and the run
// added to the folder's selkar_timing.csv. Steady or not is the machine's.
void run_timing_test(const std::filesystem::path& folder, const std::string& options, int clicks = 100)
{
    const std::string count = std::to_string(clicks);
    const auto out = folder / "out.txt";
    const std::string command = "cd " + folder.string() + " && " + TOVRIN_BINARY + " --timing-test" + options +
                                (clicks == 100 ? "" : " --clicks " + count) +
                                " >" + out.string() + " 2>" + (folder / "err.txt").string();
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::string said = tovrin::testing::ScratchDir::read(out);
    std::cout << said;
    EXPECT_TRUE(status == 0 || status == 1) << said << tovrin::testing::ScratchDir::read(folder / "err.txt");
    EXPECT_NE(said.find("Timing test: " + count + " clicks on "), std::string::npos) << said;
    EXPECT_NE(said.find("Clicks heard: " + count + " of " + count + ";"), std::string::npos) << said;
    const auto row = tovrin::taskfiles::latest_timing_row(folder / "selkar_timing.csv");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(tovrin::taskfiles::cell_of(*row, "heard"), count);
    EXPECT_EQ(tovrin::taskfiles::cell_of(*row, "verdict"), status == 0 ? "steady" : "not steady");
    EXPECT_FALSE(tovrin::taskfiles::cell_of(*row, "sd_ms").empty());
}

// As a lab runs it: the program plays its clicks on the default output and
// hears them on the default input, which here is the null sink's monitor.
TEST(TimingTestCommand, HearsEveryClickBackThroughTheSoundServer)
{
    const auto folder = tovrin::testing::fresh_directory("tovrin-timingtest-pulse-");
    {
        tovrin::realtime::PrivatePulse pulse(folder, 48000, 2);
        run_timing_test(folder, "");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// On the clock that does not lie, the program's own part is all there is:
// every click is heard on its place to well within a millisecond, unless
// JACK reports that its own cycles ran late.
TEST(TimingTestCommand, HearsEveryClickBackThroughAJackCable)
{
    const auto folder = tovrin::testing::fresh_directory("tovrin-timingtest-jack-");
    {
        tovrin::realtime::PrivateJack jack(folder);
        tovrin::realtime::JackCable cable(jack.server_name());
        run_timing_test(folder, std::string(" --sound-device ") + tovrin::realtime::PrivateJack::device +
                                    " --input-device " + tovrin::realtime::PrivateJack::device);
        const auto row = tovrin::taskfiles::latest_timing_row(folder / "selkar_timing.csv");
        ASSERT_TRUE(row.has_value());
        // Only where JACK itself ran late may a click be flagged.
        if (cable.xruns() == 0)
            EXPECT_EQ(tovrin::taskfiles::cell_of(*row, "verdict"), "steady") << jack.log_tail();
        else
            std::cout << "JACK reported " << cable.xruns() << " late cycles during the run\n";
        EXPECT_EQ(tovrin::taskfiles::cell_of(*row, "rate"), "48000");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A long period: each side reports 43 ms that the cable does not hold, so
// every click comes back 85 ms before its target, as a driver whose
// buffers are larger than what it plays through makes it.
TEST(TimingTestCommand, HearsClicksThatComeBackBeforeTheirTarget)
{
    const auto folder = tovrin::testing::fresh_directory("tovrin-timingtest-jack-long-");
    {
        tovrin::realtime::PrivateJack jack(folder, 48000, 2048);
        tovrin::realtime::JackCable cable(jack.server_name());
        run_timing_test(folder,
                        std::string(" --sound-device ") + tovrin::realtime::PrivateJack::device +
                            " --input-device " + tovrin::realtime::PrivateJack::device,
                        20);
        const auto row = tovrin::taskfiles::latest_timing_row(folder / "selkar_timing.csv");
        ASSERT_TRUE(row.has_value());
        EXPECT_LT(std::stod(tovrin::taskfiles::cell_of(*row, "mean_ms")), -50) << jack.log_tail();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
