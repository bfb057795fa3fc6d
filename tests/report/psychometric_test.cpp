// The psychometric fit: on data drawn from a known function, on a case
// whose maximum can be worked out by hand, and on counts that leave the
// SRT or the slope free.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "report/psychometric.hpp"

namespace {

using namespace tovrin::report;

// Responses drawn from the function with SRT −2 dB and slope 10 %/dB, 200
// at each of 7 SNRs. mt19937's sequence is fixed by the standard, and the
// uniform draw is made here rather than by a library's distribution, so
// the counts are the same on every system: the test does not pass by chance.
// (A 95 % interval misses the truth for one seed in twenty; seed 43's SRT
// interval does, by 0.01 dB. Seed 1's holds it.)
std::vector<SnrCount> drawn_counts()
{
    std::mt19937 generator(1);
    std::vector<SnrCount> counts;
    for (double snr = -12; snr <= 6; snr += 3) {
        SnrCount count{snr, 200, 0};
        for (int trial = 0; trial < 200; ++trial) {
            const double uniform = (static_cast<double>(generator()) + 0.5) / 4294967296.0;
            count.correct += uniform < percent_correct_at(snr, -2, 10) ? 1u : 0u;
        }
        counts.push_back(count);
    }
    return counts;
}

TEST(PsychometricFit, FindsTheFunctionTheCountsWereDrawnFrom)
{
    const PsychometricFit fit = fit_psychometric(drawn_counts());
    ASSERT_TRUE(fit.fitted);
    ASSERT_TRUE(fit.srt_db && fit.srt_low_db && fit.srt_high_db);
    ASSERT_TRUE(fit.slope && fit.slope_low && fit.slope_high);
    EXPECT_LT(*fit.srt_low_db, *fit.srt_db);
    EXPECT_GT(*fit.srt_high_db, *fit.srt_db);
    EXPECT_LT(*fit.slope_low, *fit.slope);
    EXPECT_GT(*fit.slope_high, *fit.slope);
    // The true figures lie within the intervals, which are as narrow as
    // 1400 responses allow.
    EXPECT_LT(*fit.srt_low_db, -2.0);
    EXPECT_GT(*fit.srt_high_db, -2.0);
    EXPECT_LT(*fit.slope_low, 10.0);
    EXPECT_GT(*fit.slope_high, 10.0);
    EXPECT_LT(*fit.srt_high_db - *fit.srt_low_db, 2.0);
    EXPECT_LT(*fit.slope_high - *fit.slope_low, 6.0);
}

// Two SNRs fit exactly: 7 of 16 correct is P = 0.4375, a quarter of the
// words identified; 13 of 16 is 0.8125, three quarters. Their logits are
// −ln 3 and +ln 3, so the SRT lies between them at 0 dB and the logistic's
// rate is ln 3 / 4 per dB: a slope of 25 ln 3 / 4 = 6.866 %/dB at the SRT.
TEST(PsychometricFit, TwoSnrsGiveTheFunctionThroughThemExactly)
{
    const PsychometricFit fit = fit_psychometric({{-4, 16, 7}, {4, 16, 13}});
    ASSERT_TRUE(fit.srt_db && fit.slope);
    EXPECT_NEAR(*fit.srt_db, 0.0, 1e-3);
    EXPECT_NEAR(*fit.slope, 25 * std::log(3.0) / 4, 1e-3);
    EXPECT_NEAR(percent_correct_at(-4, *fit.srt_db, *fit.slope), 7.0 / 16, 1e-4);
    // A twice-larger sample, the same shares: the same fit, a narrower SRT interval.
    const PsychometricFit larger = fit_psychometric({{-4, 32, 14}, {4, 32, 26}});
    ASSERT_TRUE(larger.srt_db && larger.srt_low_db && larger.srt_high_db && fit.srt_low_db && fit.srt_high_db);
    EXPECT_NEAR(*larger.srt_db, 0.0, 1e-3);
    EXPECT_LT(*larger.srt_high_db - *larger.srt_low_db, *fit.srt_high_db - *fit.srt_low_db);
}

// What the data leave free, by hand: which figures are there.
TEST(PsychometricFit, SaysWhatTheDataDoNotBound)
{
    struct Case {
        const char* name;
        std::vector<SnrCount> counts;
        bool fitted;
        bool srt, srt_low, srt_high;
        bool slope;
    };
    const std::vector<Case> cases = {
        // Every answer right: the SRT lies somewhere below −6 dB, and how far
        // below the data cannot tell, nor how steep the function is.
        {"all correct", {{-6, 10, 10}, {0, 10, 10}, {6, 10, 10}}, true, false, false, true, false},
        // At the guess rate everywhere: nothing identified, the SRT above +6.
        {"all at chance", {{-6, 20, 5}, {0, 20, 5}, {6, 20, 5}}, true, false, true, false, false},
        {"none correct", {{-6, 8, 0}, {0, 8, 0}}, true, false, true, false, false},
        // From chance to every answer right between two SNRs: the SRT is
        // between them, the step's steepness unknown.
        {"a step", {{-6, 20, 5}, {0, 20, 20}, {6, 20, 20}}, true, true, true, true, false},
        {"one SNR only", {{0, 20, 14}}, false, false, false, false, false},
        {"one SNR twice", {{0, 10, 7}, {0, 10, 6}}, false, false, false, false, false},
        {"no responses", {{-6, 0, 0}, {0, 0, 0}}, false, false, false, false, false},
        {"a rising function", {{-9, 20, 6}, {-3, 20, 11}, {3, 20, 17}, {9, 20, 20}}, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PsychometricFit fit = fit_psychometric(c.counts);
        EXPECT_EQ(fit.fitted, c.fitted);
        EXPECT_EQ(fit.srt_db.has_value(), c.srt);
        EXPECT_EQ(fit.srt_low_db.has_value(), c.srt_low);
        EXPECT_EQ(fit.srt_high_db.has_value(), c.srt_high);
        EXPECT_EQ(fit.slope.has_value(), c.slope);
        if (fit.srt_db && c.name == std::string("a step")) {
            EXPECT_GT(*fit.srt_db, -6.0);
            EXPECT_LT(*fit.srt_db, 0.0);
        }
    }
    // All correct: the interval's upper end lies near the lowest SNR.
    const PsychometricFit all_correct = fit_psychometric(cases[0].counts);
    ASSERT_TRUE(all_correct.srt_high_db);
    EXPECT_LT(*all_correct.srt_high_db, -3.0);
}

}  // namespace
