#include "ui/console.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include <QString>
#include <QtGlobal>

#include "support/line_queue.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tovrin::ui {

namespace {

// Takes its own copy of the line, so that text and newline go out in a single fwrite.
void write_line(std::FILE* stream, std::string line)
{
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// The queue of the ConsoleWriter in force. The lock is held only to push
// (which never waits on the console) and while the writer goes.
std::mutex writer_mutex;
LineQueue* writer = nullptr;

void give(bool error, std::string line)
{
    {
        const std::lock_guard lock(writer_mutex);
        if (writer != nullptr) {
            writer->push({error, std::move(line)});
            return;
        }
    }
    write_line(error ? stderr : stdout, std::move(line));
}

// Qt's own warnings (a window geometry refused, a font missing) come on the
// GUI thread too: into the queue with the rest while a ConsoleWriter lives.
QtMessageHandler earlier_handler = nullptr;

void queue_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // A fatal message ends the process once the handler returns.
    if (type == QtFatalMsg) {
        flush_console(LineQueue::last_wait);
        if (earlier_handler != nullptr)
            earlier_handler(type, context, text);
        else
            write_line(stderr, qFormatLogMessage(type, context, text).toStdString());
        return;
    }
    give(true, qFormatLogMessage(type, context, text).toStdString());
}

#ifdef _WIN32
// What ConsoleSetup found; written before anything may restore it.
struct FoundConsole {
    UINT output_code_page = 0;  // 0: no console
    UINT input_code_page = 0;
    bool has_input_mode = false;
    DWORD input_mode = 0;
};

FoundConsole found;
std::atomic<bool> to_restore = false;

// The ways out that skip main's end: exit() and an uncaught exception.
std::terminate_handler earlier_terminate = nullptr;

void restore_and_terminate()
{
    restore_console();
    if (earlier_terminate != nullptr)
        earlier_terminate();
    std::abort();
}
#endif

}  // namespace

void console_line(std::string_view line)
{
    give(false, std::string(line));
}

void error_line(std::string_view line)
{
    give(true, std::string(line));
}

void report_error(std::string_view what, std::string_view why)
{
    give(true, std::string(what) + ": " + std::string(why));
}

ConsoleSetup::ConsoleSetup()
{
#ifdef _WIN32
    found.output_code_page = GetConsoleOutputCP();
    found.input_code_page = GetConsoleCP();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    found.has_input_mode = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &found.input_mode);
    to_restore = true;
    std::atexit(restore_console);
    earlier_terminate = std::set_terminate(restore_and_terminate);
    if (found.output_code_page != 0)
        SetConsoleOutputCP(CP_UTF8);
    // QuickEdit is among the "extended" flags, which are set only together.
    if (found.has_input_mode)
        SetConsoleMode(input, (found.input_mode | ENABLE_EXTENDED_FLAGS) & ~DWORD{ENABLE_QUICK_EDIT_MODE});
#endif
}

ConsoleSetup::~ConsoleSetup()
{
    restore_console();
#ifdef _WIN32
    std::set_terminate(earlier_terminate);
#endif
}

void restore_console()
{
#ifdef _WIN32
    if (!to_restore.exchange(false))
        return;
    // What cmd.exe or PowerShell shows after the program is read in its own
    // code page again.
    if (found.output_code_page != 0 && GetConsoleOutputCP() != found.output_code_page)
        SetConsoleOutputCP(found.output_code_page);
    if (found.input_code_page != 0 && GetConsoleCP() != found.input_code_page)
        SetConsoleCP(found.input_code_page);
    // The extended flag makes QuickEdit and Insert take the found values.
    if (found.has_input_mode)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), found.input_mode | ENABLE_EXTENDED_FLAGS);
#endif
}

ConsoleWriter::ConsoleWriter()
    : queue_(std::make_unique<LineQueue>(
          [](const LineQueue::Line& line) { write_line(line.error ? stderr : stdout, line.text); }))
{
    {
        const std::lock_guard lock(writer_mutex);
        writer = queue_.get();
    }
    earlier_handler = qInstallMessageHandler(queue_qt_message);
}

// The lock stays held until the queue is written out, so that a line given
// meanwhile, written directly, cannot overtake those before it.
ConsoleWriter::~ConsoleWriter()
{
    qInstallMessageHandler(earlier_handler);
    const std::lock_guard lock(writer_mutex);
    writer = nullptr;
    queue_.reset();
}

bool flush_console(std::chrono::milliseconds wait)
{
    const std::lock_guard lock(writer_mutex);
    return writer == nullptr || writer->flush(wait);
}

bool start_errors_need_a_box(unsigned long processes, bool error_to_console)
{
    return processes == 1 && error_to_console;
}

bool start_errors_need_a_box()
{
#ifdef _WIN32
    DWORD processes[2] = {};
    const DWORD count = GetConsoleProcessList(processes, 2);
    DWORD mode = 0;
    const bool error_to_console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    return start_errors_need_a_box(count, error_to_console);
#else
    return false;
#endif
}

}  // namespace tovrin::ui
