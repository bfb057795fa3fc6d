/*
 * Starts the program. Commands other than the task run and return before any QApplication exists;
 * the task gets its application, number format, fonts and dialogs set up in that order.
 */
#include <QApplication>
#include <iostream>

#include "command_line.hpp"
#include "support/decimal_point.hpp"
#include "ui/bundled_fonts.hpp"
#include "ui/console.hpp"
#include "ui/dialogs.hpp"
#include "ui/startup.hpp"

int main(int argc, char* argv[])
{
    const tovrin::ui::ConsoleSetup console;
    const auto command = tovrin::parse_command_line(tovrin::command_line_arguments(argc, argv));
    if (command.action != tovrin::Action::start_task)
        return tovrin::run_command(command, std::cout, std::cerr);

#ifdef _WIN32
    // Must precede QApplication, which reads QT_QPA_PLATFORM while it is constructed.
    tovrin::ui::choose_font_engine();
#endif
    QApplication app(argc, argv);
    tovrin::keep_decimal_point();
#ifdef _WIN32
    tovrin::ui::add_bundled_fonts();
#endif
    tovrin::ui::QtDialogs dialogs;
    return tovrin::ui::run_task(command.task, dialogs);
}
