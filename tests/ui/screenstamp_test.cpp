// The pictures' stamp against a compositor that takes a frame's time to
// take them, and against none (X11) or one that is off (Wine, Windows 7
// without Aero).
#include "ui/screenstamp.hpp"

#include <gtest/gtest.h>

namespace tovrin::ui {
namespace {

using namespace std::chrono_literals;

TEST(ScreenStamp, TakenAfterTheCompositorsFrameWhereItHasOne)
{
    struct Case {
        const char* compositor;
        bool present;
        bool composes;
        task::ShownStamp stamp;
        std::chrono::milliseconds after_paint;
    };
    // The compositor's frame comes 12 ms after the paint.
    for (const Case& c : {Case{"DWM composing", true, true, task::ShownStamp::composed, 12ms},
                          Case{"composition off", true, false, task::ShownStamp::painted, 0ms},
                          Case{"none (X11)", false, false, task::ShownStamp::painted, 0ms}}) {
        SteadyTime clock{};
        int waits = 0;
        Compositor compositor;
        if (c.present)
            compositor.wait_for_frame = [&] {
                ++waits;
                if (c.composes)
                    clock += 12ms;
                return c.composes;
            };
        const task::PicturesShown shown = stamp_shown(compositor, [&] { return clock; });
        EXPECT_EQ(shown.stamp, c.stamp) << c.compositor;
        EXPECT_EQ(shown.at, SteadyTime{} + c.after_paint) << c.compositor;
        EXPECT_EQ(waits, c.present ? 1 : 0) << c.compositor;
    }
}

TEST(ScreenStamp, SystemCompositorAnswersWithoutWaitingOffWindows)
{
    const Compositor compositor = system_compositor();
#ifdef _WIN32
    // Under Wine composition is off: the stamp is taken at once, and the
    // desktop's rate is still given (60 Hz there).
    ASSERT_TRUE(compositor.wait_for_frame);
    ASSERT_TRUE(compositor.refresh_ms);
    const auto period = compositor.refresh_ms();
    ASSERT_TRUE(period.has_value());
    EXPECT_GT(*period, 2.0);
    EXPECT_LT(*period, 100.0);
    (void)stamp_shown(compositor);
#else
    EXPECT_FALSE(compositor.wait_for_frame);
    EXPECT_EQ(stamp_shown(compositor).stamp, task::ShownStamp::painted);
#endif
}

}  // namespace
}  // namespace tovrin::ui
