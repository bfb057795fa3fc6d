/*
 * Takes the task from its start options to the program's exit code. prepare_session fills the
 * session from the settings and calibration files, then the language, the timer and the window are
 * set up in that order, begin_session sets the subject, and the event loop runs until the window
 * closes. The session comes first because the window's constructor reads the lab settings and the
 * item list from it. A start that fails returns 1.
 */
#include "ui/startup.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QScreen>

#include <exception>
#include <memory>

#include "support/timer_and_power.hpp"
#include "taskfiles/settingsfile.hpp"
#include "ui/console.hpp"
#include "consolestop.hpp"
#include "ui/dialogs.hpp"
#include "language.hpp"
#include "session.hpp"
#include "taskwindow.hpp"

namespace tovrin::ui {

// False means that the operator has been told, on the console and in a box, and that the task must
// not start. The boxes have no parent because no window exists yet.
bool prepare_session(Session& session, const TaskStart& start, Dialogs& dialogs)
{
    try {
        session.lab = taskfiles::load_lab_settings();
    } catch (const taskfiles::SettingsError& error) {
        report_error("tovrin", std::string(error.what()) + "\nThe task does not start: mend or remove " +
                                   std::string(taskfiles::settings_file) + ".");
        dialogs.warn(nullptr, QCoreApplication::translate("TaskStart", "設定檔有誤"),
                     QCoreApplication::translate("TaskStart", "設定檔 tovrin.ini 有誤，作業無法開始：\n\n%1")
                         .arg(QString::fromUtf8(error.what())));
        return false;
    }
    try {
        session.calibration = taskfiles::read_calibration();
    } catch (const taskfiles::CalibrationError& error) {
        report_error("tovrin", std::string(error.what()) + "\nThe task does not start: mend " +
                                   std::string(taskfiles::calibration_file) + " or measure again with tovrin --calibrate.");
        dialogs.warn(nullptr, QCoreApplication::translate("TaskStart", "校準檔有誤"),
                     QCoreApplication::translate("TaskStart", "校準檔 tovrin-calibration.ini 有誤，作業無法開始：\n\n%1")
                         .arg(QString::fromUtf8(error.what())));
        return false;
    }
    // Must be set before the window is made, whose constructor reads the item list; without the
    // option the name in the settings stands.
    if (start.item_list)
        session.settings.csvfile = *start.item_list;
    return true;
}

void begin_session(Session& session, const TaskStart& start)
{
    if (start.subject)
        session.state.setsubno(*start.subject);
}

int run_task(const TaskStart& start, Dialogs& dialogs)
{
    // No thread of the task waits for the console from here on.
    const ConsoleWriter console_writer;
    // Tells a failed start from an error thrown later: only the former may need a box, and both
    // are reported on the console.
    bool started = false;
    try {
        // Declared before the window and so destroyed after it, which the window's reference to
        // the session relies on.
        const auto session = start.seed ? std::make_unique<Session>(*start.seed) : std::make_unique<Session>();
        if (!prepare_session(*session, start, dialogs))
            return 1;
        // Made after the settings are read, because they name the language, and before the window,
        // which translates its texts while it is built.
        const InterfaceLanguage language(session->lab.language);
        const TimerAndPower timer_and_power;
        if (!timer_and_power.timer_raised())
            console_line("Windows did not set its timer to 1 ms: the pictures may come up to 16 ms late after a sound.");
        if (!timer_and_power.kept_awake())
            console_line("Windows did not take the request to keep the display on: a long session may see it go dark.");
        TaskWindow window(primary_task_screen(), *session, dialogs, start.sound_device);
        begin_session(*session, start);
        window.wait_for_sound_output();
        window.show_task();
        // Ctrl+C, the console window or the terminal closed, a kill's
        // SIGTERM: the window's own close, which writes what is due.
        const ConsoleStop console_stop(window, [&window] {
            // A stop that arrives once the window has closed does nothing, so closeEvent does not
            // run again.
            if (window.isVisible())
                window.close();
        });
        started = true;
        return QApplication::exec();
    } catch (const std::exception& error) {
        // The window and the session are already destroyed here, so the box has no parent.
        // console_writer stands outside the try block and is still alive for this report.
        report_error("tovrin", error.what());
        // Started from Explorer, the console goes with the program, unread.
        if (!started && start_errors_need_a_box())
            dialogs.warn(nullptr, QCoreApplication::translate("TaskStart", "作業無法開始"),
                         QCoreApplication::translate("TaskStart", "作業無法開始：\n\n%1")
                             .arg(QString::fromUtf8(error.what())));
        return 1;
    }
}

}  // namespace tovrin::ui
