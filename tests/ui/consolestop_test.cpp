// Ending the program from outside its window (Ctrl+C, the console window or
// the terminal closed, a kill's SIGTERM) closes it as its window does.
#include "ui/consolestop.hpp"

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/trial_rows.hpp"
#include "ui/startup.hpp"
#include "window_fixture.hpp"

namespace tovrin::testing {
namespace {

#ifdef _WIN32

// The console's handler runs on a thread that the system starts for the
// event; the test's own thread stands in for it.
TEST(ConsoleStop, ClosingTheConsoleWaitsForTheWindowsCloseOnItsThread)
{
    QObject window;
    std::atomic<int> closes = 0;
    std::thread::id closed_on;
    const ui::ConsoleStop stop(window, [&] {
        closed_on = std::this_thread::get_id();
        ++closes;
    });
    std::atomic<bool> returned = false;
    bool handled = false;
    int closes_when_returned = -1;
    std::thread console([&] {
        handled = ui::ConsoleStop::handle(CTRL_CLOSE_EVENT);
        closes_when_returned = closes;
        returned = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 20000));
    console.join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(closes_when_returned, 1) << "the process ends once the handler returns";
    EXPECT_EQ(closed_on, std::this_thread::get_id());

    // Ctrl+C in the console that is closing closes nothing more.
    EXPECT_TRUE(ui::ConsoleStop::handle(CTRL_C_EVENT));
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
}

// After Ctrl+C or Ctrl+Break the process goes on: the handler only has the
// window close, and returns at once.
TEST(ConsoleStop, CtrlCAndCtrlBreakHaveTheWindowCloseAfterwards)
{
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
        SCOPED_TRACE(event);
        QObject window;
        int closes = 0;
        const ui::ConsoleStop stop(window, [&] { ++closes; });
        bool handled = false;
        std::thread console([&] { handled = ui::ConsoleStop::handle(event); });
        console.join();
        EXPECT_TRUE(handled);
        EXPECT_EQ(closes, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return closes == 1; }, 10000));
    }
}

// A window that does not get round to its close in time (its thread busy):
// the handler gives up within the system's grace, and the process ends.
TEST(ConsoleStop, AHandlerThatWaitsInVainReturnsWithinTheGrace)
{
    QObject window;
    int closes = 0;
    const ui::ConsoleStop stop(window, [&] { ++closes; });
    bool handled = false;
    std::thread console([&] { handled = ui::ConsoleStop::handle(CTRL_CLOSE_EVENT, std::chrono::milliseconds(100)); });
    console.join();  // this thread, the window's, handles no event meanwhile
    EXPECT_TRUE(handled);
    EXPECT_EQ(closes, 0);
    EXPECT_LT(ui::ConsoleStop::grace, std::chrono::seconds(5));
}

TEST(ConsoleStop, WithoutOneTheSystemHandlesTheEvent)
{
    {
        QObject window;
        const ui::ConsoleStop stop(window, [] {});
    }
    EXPECT_FALSE(ui::ConsoleStop::handle(CTRL_CLOSE_EVENT));
    EXPECT_FALSE(ui::ConsoleStop::handle(CTRL_C_EVENT));
}

// What the console is told to do: the handler this process registered,
// on a thread of the system's, as for Ctrl+C in the console window.
void end_from_outside(std::thread& console)
{
    console = std::thread([] { ui::ConsoleStop::handle(CTRL_CLOSE_EVENT); });
}

#else

// SIGINT (Ctrl+C), SIGTERM (a kill) and SIGHUP (the terminal closed): the
// window closes on its own thread; the signals are as they were after.
TEST(ConsoleStop, StopSignalsCloseTheWindowOnItsThread)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
        QObject window;
        int closes = 0;
        std::thread::id closed_on;
        {
            const ui::ConsoleStop stop(window, [&] {
                closed_on = std::this_thread::get_id();
                ++closes;
            });
            ASSERT_EQ(std::raise(signal), 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return closes > 0; }, 10000));
        }
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(closed_on, std::this_thread::get_id());
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

void end_from_outside(std::thread&)
{
    std::raise(SIGTERM);
}

#endif

class EndFromOutside : public WindowTest {};

// Ended from outside while an item is up and the log is held: the item's
// "no response" row is written and the waiting lines are left beside the
// log, as when the operator closes the window.
TEST_F(EndFromOutside, TheTaskClosesAsFromItsWindow)
{
    TaskFiles::write_task(2);
    std::filesystem::create_directory("selkar.txt");  // held: its lines wait
    std::thread console;
    bool ended = false;
    std::function<void()> when_shown;
    when_shown = [&] {
        ui::TaskWindow* task = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<ui::TaskWindow*>(widget); found != nullptr && found->isVisible())
                task = found;
        // Shown: the console's handling is in place.
        if (task == nullptr) {
            QTimer::singleShot(10, when_shown);
            return;
        }
        QTest::mouseClick(task->findChild<QPushButton*>(QStringLiteral("next_button")), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return task->settled(); }, 30000));
        ended = true;
        end_from_outside(console);
    };
    QTimer::singleShot(0, when_shown);
    ui::TaskStart start;
    start.subject = "S1";
    EXPECT_EQ(ui::run_task(start, dialogs), 0);
    if (console.joinable())
        console.join();
    ASSERT_TRUE(ended);

    const auto rows = trial_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("event"), "no response");
    std::string unwritten;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (std::regex_match(entry.path().filename().string(), std::regex(R"(selkar\.unwritten-\d{8}-\d{6}\.txt)")))
            unwritten = entry.path().filename().string();
    ASSERT_FALSE(unwritten.empty());
    std::string lines = ScratchDir::read(unwritten);
    std::erase(lines, '\r');
    EXPECT_EQ(lines, "Sub_ID: S1\n");
    EXPECT_FALSE(std::filesystem::exists("selkar.waiting.txt"));
}

}  // namespace
}  // namespace tovrin::testing
