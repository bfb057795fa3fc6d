/*
 * Serves a command line that asks for anything but the task on the console and exits with its
 * status; otherwise builds the task window and runs Qt's event loop until the program quits.
 */
#include <QApplication>
#include <QScreen>
#include <exception>
#include <iostream>

#include "command_line.hpp"
#include "ui/bundled_fonts.hpp"
#include "ui/console.hpp"
#include "ui/dialogs.hpp"
#include "ui/session.hpp"
#include "ui/taskwindow.hpp"

int main(int argc, char* argv[])
{
    tovrin::ui::prepare_console();
    const auto command = tovrin::parse_command_line(tovrin::command_line_arguments(argc, argv));
    if (command.action != tovrin::Action::start_task)
        return tovrin::run_command(command, std::cout, std::cerr);

    QApplication app(argc, argv);
#ifdef _WIN32
    tovrin::ui::add_bundled_fonts();
#endif
    try {
        // The window is declared last, so it is destroyed before the session and the dialogs it
        // was given.
        tovrin::ui::Session session;
        tovrin::ui::QtDialogs dialogs;
        tovrin::ui::TaskWindow window(QGuiApplication::primaryScreen()->size(), session, dialogs,
                                      command.sound_device);
        window.wait_for_sound_output();
        window.show_task();
        return app.exec();
    } catch (const std::exception& error) {
        // Exceptions from building the window or waiting for sound output end here too, as exit
        // status 1.
        tovrin::ui::report_error("tovrin", error.what());
        return 1;
    }
}
