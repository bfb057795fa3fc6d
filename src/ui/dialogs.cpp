/*
 * Answers the Dialogs interface with Qt's modal boxes, each call returning once its box is closed.
 * The prompt and the two plain boxes use Qt's static functions; end_box builds its own box so that
 * a key filter can be installed before it is shown.
 */
#include "ui/dialogs.hpp"

#include <QAbstractButton>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>

namespace tovrin::ui {
namespace {

// Eats every key but Enter on the box and its children: a key of the task
// (Space on the focused button, Esc) would close the box unread.
class OnlyEnter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        // True stops the event here. Releases are held back as well as presses, since a button
        // clicks when Space is released. Mouse events never get this far.
        return key != Qt::Key_Return && key != Qt::Key_Enter;
    }
};

}  // namespace

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title,
                                           const QString& label)
{
    bool accepted = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(),
                                           &accepted);
    // The flag tells Cancel from OK on an empty line, which returns an empty string.
    if (!accepted)
        return std::nullopt;
    return answer;
}

void QtDialogs::inform(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::end_box(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    auto* only_enter = new OnlyEnter(&box);
    box.installEventFilter(only_enter);
    // Keys go first to the focused widget, here the button, so a filter on the box alone would
    // come too late.
    for (QWidget* child : box.findChildren<QWidget*>())
        child->installEventFilter(only_enter);
    box.exec();
}

}  // namespace tovrin::ui
