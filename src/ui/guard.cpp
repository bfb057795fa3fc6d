/*
 * Turns exceptions from a handler's body into reports, so that the caller carries on normally. A
 * failed log write also goes through report_write_failure, which other code can call directly.
 */
#include "guard.hpp"

#include <QCoreApplication>
#include <exception>

#include "taskfiles/responselog.hpp"
#include "ui/console.hpp"
#include "ui/dialogs.hpp"

namespace tovrin::ui {

void run_guarded(const char* handler, QWidget* parent, Dialogs& dialogs,
                 const std::function<void()>& body)
{
    try {
        body();
    } catch (const taskfiles::LogWriteError& error) {
        // Caught ahead of std::exception, because handlers are tried in order and the general one
        // shows no box.
        report_write_failure(handler, parent, dialogs, error.what());
    } catch (const std::exception& error) {
        report_error(handler, error.what());
    } catch (...) {
        report_error(handler, "unknown error");
    }
}

void report_write_failure(const char* handler, QWidget* parent, Dialogs& dialogs,
                          const char* what)
{
    // Written before the box, which can block until it is answered.
    report_error(handler, what);
    dialogs.warn(parent, QCoreApplication::translate("tovrin::ui::Guard", "記錄檔寫入失敗"),
                 QCoreApplication::translate("tovrin::ui::Guard",
                                             "無法寫入記錄檔，這次的資料沒有記錄：\n%1")
                     .arg(QString::fromUtf8(what)));
}

}  // namespace tovrin::ui
