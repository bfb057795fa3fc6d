#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <iostream>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <atomic>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

using Steady = std::chrono::steady_clock;

void spin()
{
    static volatile unsigned long counter = 0;
    counter = counter + 1;
}

// One plain busy loop per core, as other programs on a lab PC or CI; they
// end with the object. Processes of their own where there is fork; threads
// of this one on Windows.
class BusyMachine {
public:
    BusyMachine()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
#ifdef _WIN32
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    spin();
            });
#else
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;)
                    spin();
            }
            children_.push_back(child);
#endif
        }
    }
    ~BusyMachine()
    {
#ifdef _WIN32
        stop_ = true;
        for (std::thread& loop : loops_)
            loop.join();
#else
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
#endif
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
#ifdef _WIN32
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
#else
    std::vector<pid_t> children_;
#endif
};

TEST_F(WindowTest, GuiThreadAnswersWhileALongSoundPlays)
{
    TaskFiles::write_task(1);
    TaskFiles::write_sound(TaskFiles::sound_name(1), 6 * 22050);
    start();
    BusyMachine busy;
    QTest::mouseClick(next_button(), Qt::LeftButton);
    ASSERT_TRUE(window->presenting()) << "Next returns while the presentation goes on";

    // Posts an event every 20 ms and notes how long each waited to be handled.
    std::vector<double> waits_ms;
    while (window->presenting()) {
        const auto posted = Steady::now();
        bool handled = false;
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                waits_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - posted).count());
                handled = true;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 10000));
        QTest::qWait(20);
    }
    ASSERT_GE(waits_ms.size(), 100u) << "the presentation lasts the pause and the 6 s sound";
    std::sort(waits_ms.begin(), waits_ms.end());
    const double p95 = waits_ms[waits_ms.size() * 95 / 100];
    const double worst = waits_ms.back();
    std::cout << waits_ms.size() << " posted events, 95th percentile " << p95 << " ms, worst " << worst << " ms\n";
    // A blocked GUI thread would keep every one of them for seconds; a busy
    // machine may hold a few back for a scheduler's turn or two.
    EXPECT_LT(p95, 50.0);
    EXPECT_LT(worst, 1000.0);
    EXPECT_EQ(shown_item(1), 1);
}

TEST_F(WindowTest, PressesDuringThePresentationAreHandledInOrderOnceThePicturesAreUp)
{
    TaskFiles::write_task(3, {2});
    start();
    QTest::mouseClick(next_button(), Qt::LeftButton);
    ASSERT_TRUE(window->presenting());
    // During the pause: a choice, then Next, then a choice again.
    press_choice(2);
    QTest::mouseClick(next_button(), Qt::LeftButton);
    press_choice(3);
    EXPECT_FALSE(std::filesystem::exists("selkar.txt")) << "held until the pictures are up";
    EXPECT_EQ(counter(), QStringLiteral("0"));

    // The first presentation ends, its press is scored against its item, and
    // the held Next starts the second, which holds the last press.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists("selkar.txt"); }, 30000));
    EXPECT_TRUE(window->presenting());
    // A run without a subject ID credits its responses to 000 first.
    const std::string subject_line = "Sub_ID: 000\n";
    ASSERT_EQ(log().rfind(subject_line, 0), 0u) << log();
    const std::string first_line = log().substr(subject_line.size());
    wait_for_presentation();
    const std::string second_item = session->state.itemno.raw;
    EXPECT_EQ(counter(), QStringLiteral("2"));
    ASSERT_EQ(first_line.size(), 6u) << first_line;
    EXPECT_EQ(first_line.substr(1), ",2,Y\n");
    EXPECT_NE(first_line.substr(0, 1), second_item);
    EXPECT_EQ(log(), subject_line + first_line + second_item + ",3,N\n");
    EXPECT_TRUE(shows_placeholders()) << "the held press put the placeholders back at once";
}

}  // namespace
}  // namespace tovrin::testing
