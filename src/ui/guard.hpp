#pragma once

#include <QObject>
#include <functional>
#include <utility>

class QWidget;

namespace tovrin::ui {

class Dialogs;

// Runs one handler so that no exception ever reaches Qt's event loop: any
// error is reported on standard error and the handler ends there. A response
// log that cannot be written is also put before the operator in a warning box,
// since a lost data line must not go unnoticed on a busy console.
void run_guarded(const char* handler, QWidget* parent, Dialogs& dialogs,
                 const std::function<void()>& body);

// Reports a data line that could not be written, as run_guarded does for a
// failed response log: on standard error and in a warning box.
void report_write_failure(const char* handler, QWidget* parent, Dialogs& dialogs,
                          const char* what);

// Connects `signal` to `body`, run under run_guarded as `handler`; the
// connection ends with `parent`.
template <typename Sender, typename Signal, typename Body>
void connect_guarded(Sender* sender, Signal signal, QWidget* parent, Dialogs& dialogs,
                     const char* handler, Body body)
{
    QObject::connect(sender, signal, parent,
                     [parent, &dialogs, handler, body = std::move(body)] {
                         run_guarded(handler, parent, dialogs, body);
                     });
}

}  // namespace tovrin::ui
