// The timing self-test: its verdict on made-up clicks, and the command as a
// lab runs it, on a sound server whose sink's monitor is the input (the
// cable from the output to the input).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "check/selftest.hpp"
#include "support/realtime/private_pulse.hpp"
#include "support/scratch_dir.hpp"

namespace {

using tovrin::check::ClickResult;
using tovrin::check::report_self_test;

std::vector<ClickResult> clicks(int count, double heard, double spread, double reported = 0)
{
    std::vector<ClickResult> made;
    for (int k = 0; k < count; ++k) {
        const double off = spread * (k % 2 == 0 ? 1 : -1);
        made.push_back({reported + off, heard + off, false});
    }
    return made;
}

TEST(SelfTestVerdict, SteadyOnlyWhenEveryClickCameBackOnTimeAndUnflagged)
{
    auto one_flagged = clicks(10, 3.0, 0.1);
    one_flagged[4].flagged = true;
    auto one_missing = clicks(10, 3.0, 0.1);
    one_missing[7].heard_ms.reset();
    auto report_wanders = clicks(10, 3.0, 0.1);
    for (std::size_t k = 0; k < report_wanders.size(); ++k)
        report_wanders[k].reported_ms += k % 2 == 0 ? 2.5 : -2.5;
    const struct {
        const char* what;
        std::vector<ClickResult> clicks;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        {"steady", clicks(10, 3.0, 0.1), 0,
         {"Clicks heard: 10 of 10.", "mean 3.00 ms, SD 0.10 ms, from 2.90 to 3.10 ms", "Verdict: steady.",
          "constant offset of 3.00 ms"}},
        {"one flagged by the program", one_flagged, 1,
         {"1 of 10 clicks the program itself reported late, broken up or in doubt.", "Verdict: not steady"}},
        {"one not heard", one_missing, 1, {"Clicks heard: 9 of 10.", "Verdict: not steady"}},
        {"starts spread by 2 ms", clicks(10, 3.0, 2.0), 1, {"SD 2.00 ms", "Verdict: not steady"}},
        {"the program's report off by 2.5 ms either way", report_wanders, 1, {"Verdict: not steady"}},
        {"nothing came back", std::vector<ClickResult>(5), 2, {"No click came back to the input."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        EXPECT_EQ(report_self_test(c.clicks, out), c.status);
        for (const std::string& part : c.said)
            EXPECT_NE(out.str().find(part), std::string::npos) << part << " not in:\n" << out.str();
    }
}

// As a lab runs it: the program plays its clicks on the default output and
// hears them on the default input, which here is the null sink's monitor.
TEST(SelfTestCommand, HearsEveryClickBackThroughACable)
{
    const auto folder = tovrin::testing::fresh_directory("tovrin-selftest-pulse-");
    {
        tovrin::realtime::PrivatePulse pulse(folder, 48000, 2);
        const auto out = folder / "out.txt";
        const std::string command = std::string(TOVRIN_BINARY) + " --self-test --clicks 6 >" + out.string() +
                                    " 2>" + (folder / "err.txt").string();
        const int raw = std::system(command.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::string said = tovrin::testing::ScratchDir::read(out);
        std::cout << said;
        // Steady or not is the machine's; that every click came back is the program's.
        EXPECT_TRUE(status == 0 || status == 1) << said << tovrin::testing::ScratchDir::read(folder / "err.txt");
        EXPECT_NE(said.find("Self-test: 6 clicks on "), std::string::npos) << said;
        EXPECT_NE(said.find("Clicks heard: 6 of 6."), std::string::npos) << said;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
