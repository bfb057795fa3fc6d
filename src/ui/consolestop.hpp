#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tovrin::ui {

// While it lives, the ways of ending the program from outside its window end
// it as closing the window does, so that the last presentation's row and
// what still waits for a file are written before the process goes: on
// Windows Ctrl+C and Ctrl+Break in the console, closing the console window,
// logging off and shutting down; elsewhere SIGINT (Ctrl+C), SIGTERM and
// SIGHUP (the terminal closed). `close` runs once, on `receiver`'s thread
// (the window's). One at a time.
class ConsoleStop {
public:
    ConsoleStop(QObject& receiver, std::function<void()> close);
    ~ConsoleStop();
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;

    // Windows ends the process as soon as the handler of a console's closing
    // returns, and at the latest 5 s after the event; the close gets the most
    // of that.
    static constexpr std::chrono::milliseconds grace{4500};
    // ...and what is left of the 5 s for its lines to reach the console.
    static constexpr std::chrono::milliseconds console_flush{400};

    // What the console's handler does with `event` (CTRL_C_EVENT and the
    // others), on the thread that the system calls it on: has the close
    // queued and, where the process ends once it returns (the console's
    // closing, logoff, shutdown), waits for it to be over, at most `wait`.
    // Whether the event was handled; false (the system's own handling, which
    // ends the process) without a ConsoleStop. Where the process ends, the
    // console's lines are written out and the console restored before it
    // returns. Windows only.
    static bool handle(unsigned long event, std::chrono::milliseconds wait = grace);

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace tovrin::ui
