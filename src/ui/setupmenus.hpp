#pragma once

#include <QDialog>
#include <QObject>
#include <QStringList>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;

namespace tovrin::ui {

class Dialogs;
struct Session;

// The audio-format dialog: not modal, any number open at once, each with its
// own two fields.
class AudioFormatDialog : public QDialog {
    Q_OBJECT

public:
    AudioFormatDialog(QWidget* parent, Session& session, Dialogs& dialogs);

    QLineEdit* entry1() const { return entry1_; }
    QLineEdit* entry2() const { return entry2_; }

    // The OK action: sets `fs` and `dtypeq`, echoes them and closes; a
    // frequency that is not a whole number is reported and leaves it open.
    void close_pop();

signals:
    // The sample format or the frequency has been set.
    void audio_format_set();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Places the row of labels and fields and the OK button for the
    // dialog's font, so that they never overlap.
    void lay_out();

    Session& session_;
    Dialogs& dialogs_;
    QLabel* label1_ = nullptr;
    QLineEdit* entry1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLineEdit* entry2_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// The operator's Setup and Help menus on the task window.
class SetupMenus : public QObject {
    Q_OBJECT

public:
    SetupMenus(QMainWindow& window, Session& session, Dialogs& dialogs);

    // The menu bar's titles, in the interface's language: what its height is
    // measured with before the window is made.
    static QStringList titles();

    void popupwin3();
    AudioFormatDialog* popupwin();
    void popupwin2();
    void instruction();
    void credits();
    // Asks for the next subject's ID and starts the task afresh for them,
    // through what set_next_subject gave; a cancelled prompt changes nothing.
    void next_subject();
    // Starts the task afresh for the subject ID given (UTF-8); false if it
    // did not (the operator has been told why).
    void set_next_subject(std::function<bool(const std::string&)> start) { start_next_subject_ = std::move(start); }

signals:
    // The sounds to come may need the device in another format: the sample
    // format or the item list has changed.
    void sounds_changed();

private:
    void add_entry(QMenu* menu, const QString& object_name, const QString& text,
                   const char* handler, std::function<void()> action);

    QMainWindow& window_;
    Session& session_;
    Dialogs& dialogs_;
    std::function<bool(const std::string&)> start_next_subject_;
};

}  // namespace tovrin::ui
