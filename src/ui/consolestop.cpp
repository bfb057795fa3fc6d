#include "consolestop.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <array>
#include <utility>

#include "ui/console.hpp"

#ifdef _WIN32
#include <condition_variable>
#include <mutex>

#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tovrin::ui {

#ifdef _WIN32

namespace {

// The console's handler runs on a thread of its own, which the system
// starts for each event: what it shares with the window's thread.
struct Stopping {
    std::mutex mutex;
    std::condition_variable changed;
    QObject* receiver = nullptr;
    std::function<void()> close;
    bool queued = false;   // the close is on its way to the window's thread
    bool started = false;  // ...and has begun there
    bool over = false;     // ...and is over, or no close will come
};

Stopping& stopping()
{
    static Stopping shared;
    return shared;
}

// On the window's thread.
void close_now()
{
    Stopping& s = stopping();
    std::function<void()> close;
    {
        const std::lock_guard lock(s.mutex);
        if (s.started || s.receiver == nullptr)
            return;
        s.started = true;
        close = s.close;
    }
    if (close)
        close();
    {
        const std::lock_guard lock(s.mutex);
        s.over = true;
    }
    s.changed.notify_all();
}

BOOL WINAPI on_console_event(DWORD event)
{
    return ConsoleStop::handle(event) ? TRUE : FALSE;
}

}  // namespace

struct ConsoleStop::Watch {};

ConsoleStop::ConsoleStop(QObject& receiver, std::function<void()> close)
{
    Stopping& s = stopping();
    {
        const std::lock_guard lock(s.mutex);
        s.receiver = &receiver;
        s.close = std::move(close);
        s.queued = s.started = s.over = false;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // A program that loads the window system's libraries gets no console
    // event at logoff or shutdown: Qt hears of it from the window system
    // and says so here, and the process ends right after.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &receiver, [] { close_now(); });
}

ConsoleStop::~ConsoleStop()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
    Stopping& s = stopping();
    {
        const std::lock_guard lock(s.mutex);
        s.receiver = nullptr;
        s.close = nullptr;
        s.over = true;
    }
    s.changed.notify_all();
}

bool ConsoleStop::handle(unsigned long event, std::chrono::milliseconds wait)
{
    const bool process_ends = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!process_ends && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return false;
    Stopping& s = stopping();
    std::unique_lock lock(s.mutex);
    if (s.receiver == nullptr)
        return false;
    if (!s.queued) {
        s.queued = true;
        QMetaObject::invokeMethod(s.receiver, [] { close_now(); }, Qt::QueuedConnection);
    }
    // After Ctrl+C the process goes on, and ends by the close.
    if (!process_ends)
        return true;
    s.changed.wait_for(lock, wait, [&s] { return s.over; });
    lock.unlock();
    // No destructor runs once this returns: the close's last lines and the
    // console as it was found must be seen to here.
    flush_console(console_flush);
    restore_console();
    return true;
}

#else

namespace {

constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

// The pipe's end that the handler writes to: a signal handler may do no
// more than that.
volatile std::sig_atomic_t signal_pipe = -1;

void on_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(signal_pipe), &byte, 1);
    errno = saved;
}

}  // namespace

struct ConsoleStop::Watch {
    std::array<int, 2> pipe = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, stop_signals.size()> before{};
    std::array<bool, stop_signals.size()> taken{};
    std::function<void()> close;
    bool closed = false;
};

ConsoleStop::ConsoleStop(QObject& receiver, std::function<void()> close) : watch_(std::make_unique<Watch>())
{
    Watch& watch = *watch_;
    watch.close = std::move(close);
    if (::pipe2(watch.pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signal_pipe = watch.pipe[1];
    watch.notifier = std::make_unique<QSocketNotifier>(watch.pipe[0], QSocketNotifier::Read);
    QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, &receiver, [&watch] {
        char bytes[16];
        while (::read(watch.pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (!std::exchange(watch.closed, true) && watch.close)
            watch.close();
    });
    // A second signal while the close runs ends the program at once, as
    // without this.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        // Ignored by whoever started the program (nohup): so it stays.
        if (::sigaction(stop_signals[i], nullptr, &watch.before[i]) != 0 || watch.before[i].sa_handler == SIG_IGN)
            continue;
        watch.taken[i] = ::sigaction(stop_signals[i], &action, nullptr) == 0;
    }
}

ConsoleStop::~ConsoleStop()
{
    Watch& watch = *watch_;
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
        if (watch.taken[i])
            ::sigaction(stop_signals[i], &watch.before[i], nullptr);
    watch.notifier.reset();
    signal_pipe = -1;
    for (const int fd : watch.pipe)
        if (fd >= 0)
            ::close(fd);
}

bool ConsoleStop::handle(unsigned long, std::chrono::milliseconds)
{
    return false;
}

#endif

}  // namespace tovrin::ui
