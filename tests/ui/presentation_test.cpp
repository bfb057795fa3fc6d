#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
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

#include "present/presentation.hpp"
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

// A timeline of its own, on the recorded output, whose words to the GUI
// thread the test takes and runs itself; `post_hook` may fail or hold a post.
struct TimelineRig {
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::function<void()> post_hook;
    std::optional<present::SoundEnded> ended;
    std::optional<present::PicturesReady> ready;
    media::SoundOutput output;
    present::Presentation presentation{output, [this](std::function<void()> word) {
                                           {
                                               const std::lock_guard lock(mutex);
                                               posted.push_back(std::move(word));
                                           }
                                           if (post_hook)
                                               post_hook();
                                       }};

    static present::Stimulus stimulus(int item)
    {
        present::Stimulus stimulus;
        stimulus.item = std::to_string(item);
        stimulus.wavpath = "picwav";
        stimulus.sound_file = TaskFiles::sound_name(item);
        stimulus.dtypeq = "int16";
        stimulus.picdir = "pic/";
        for (int k = 1; k <= 4; ++k)
            stimulus.pictures[static_cast<std::size_t>(k - 1)] = TaskFiles::picture_name(item, k);
        stimulus.picture_size = {64, 48};
        return stimulus;
    }

    void start(int item, present::PresentationOrder order)
    {
        presentation.start(stimulus(item), Steady::now(), order,
                           {[this](present::SoundEnded word) { ended = std::move(word); },
                            [this](present::PicturesReady word) { ready = std::move(word); }});
    }

    // Runs what was posted until the timeline's thread is done.
    void run_until_settled()
    {
        const auto limit = Steady::now() + std::chrono::seconds(30);
        while (presentation.running() && Steady::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(presentation.running()) << "the timeline did not end";
        const std::lock_guard lock(mutex);
        for (auto& word : posted)
            word();
        posted.clear();
    }
};

std::string what(const std::exception_ptr& failure)
{
    if (!failure)
        return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

class TimelineThread : public ::testing::TestWithParam<present::PresentationOrder> {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        SoundCapture::instance().clear();
        TaskFiles::write_task(2);
    }
};

// A word to the GUI thread that cannot be posted (memory ran out) is a
// failure of the presentation, told as any other; it used to end the
// program with every row that waited.
TEST_P(TimelineThread, AFaultOnItsThreadFailsThePresentationNotTheProgram)
{
    TimelineRig rig;
    std::atomic<int> posts{0};
    rig.post_hook = [&] {
        if (posts++ == 0)
            throw std::bad_alloc();
    };
    rig.start(1, GetParam());
    rig.run_until_settled();
    const std::exception_ptr failure = rig.ended && rig.ended->failure ? rig.ended->failure
                                       : rig.ready                     ? rig.ready->failure
                                                                       : nullptr;
    ASSERT_TRUE(failure) << "the presentation was not told that it failed";
    EXPECT_THROW(std::rethrow_exception(failure), std::bad_alloc);
}

// The next presentation starts while the last one's thread is still at
// work (held here in its last post): it must not wait for it on the
// caller's thread, whose pause has begun.
TEST_P(TimelineThread, StartingDoesNotWaitForTheLastTimelinesThread)
{
    TimelineRig rig;
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool held = true;
    std::atomic<int> posts{0};
    rig.post_hook = [&] {
        // The first timeline's second word: both have reached the GUI side.
        if (++posts != 2)
            return;
        std::unique_lock lock(gate_mutex);
        gate.wait_for(lock, std::chrono::seconds(5), [&] { return !held; });
    };
    rig.start(1, GetParam());
    ASSERT_TRUE(QTest::qWaitFor([&] { return posts.load() >= 2; }, 30000));
    rig.start(2, GetParam());
    bool started_while_held = false;
    {
        const std::lock_guard lock(gate_mutex);
        started_while_held = held;
        held = false;
    }
    gate.notify_all();
    EXPECT_TRUE(started_while_held) << "start waited for the last timeline's thread";
    rig.run_until_settled();
    ASSERT_TRUE(rig.ended && rig.ready);
    EXPECT_EQ(what(rig.ended->failure), "");
    EXPECT_EQ(what(rig.ready->failure), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, TimelineThread,
                         ::testing::Values(present::PresentationOrder::overlapped,
                                           present::PresentationOrder::sequential),
                         order_name);

}  // namespace
}  // namespace tovrin::testing
