#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace tovrin {
class LineQueue;
}

namespace tovrin::ui {

// One diagnostic line on standard output, flushed at once so that it shows up
// also when the output is a file or a pipe.
void console_line(std::string_view line);

// A line about a failure that the program rides out (a file that does not
// take its lines now) on standard error.
void error_line(std::string_view line);

// A report of a failed handler on standard error: "<what>: <why>".
void report_error(std::string_view what, std::string_view why);

// For the program's whole run: UTF-8 lines reach a Windows console intact,
// and a click in the console cannot hold the program up (QuickEdit off: a
// selection in conhost blocks every write until it ends). The console is
// left as it was found when it goes, and by restore_console() on the ways
// out that skip destructors. Nothing to do elsewhere. One at a time.
class ConsoleSetup {
public:
    ConsoleSetup();
    ~ConsoleSetup();
    ConsoleSetup(const ConsoleSetup&) = delete;
    ConsoleSetup& operator=(const ConsoleSetup&) = delete;
};

// The code pages and the input mode that ConsoleSetup found; once only, from
// any thread.
void restore_console();

// While it lives, the lines above are written from a thread of their own, in
// their order, so that no thread of the task waits for the console; at its
// end whatever waits is written first (within LineQueue::last_wait). One at
// a time.
class ConsoleWriter {
public:
    ConsoleWriter();
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

private:
    std::unique_ptr<LineQueue> queue_;
};

// Whether the lines given so far are written, waiting at most `wait` for the
// ConsoleWriter's thread; true without one.
bool flush_console(std::chrono::milliseconds wait);

// Whether a start-up error must also go into a box: when the console is the
// program's own and its standard error goes there, it was started from
// Explorer, whose console closes as the program ends, unread. `processes` as
// GetConsoleProcessList counts them (0: no console).
bool start_errors_need_a_box(unsigned long processes, bool error_to_console);

// The same, asked of this process's console; false but on Windows.
bool start_errors_need_a_box();

}  // namespace tovrin::ui
