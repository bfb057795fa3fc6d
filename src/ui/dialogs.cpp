/*
 * Puts up Qt's own modal boxes, each call returning once its box is closed.
 */
#include "ui/dialogs.hpp"

#include <QInputDialog>
#include <QMessageBox>

namespace tovrin::ui {

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title,
                                           const QString& label)
{
    bool accepted = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(),
                                           &accepted);
    // The flag decides, not the text: OK on an empty field returns an empty string, which callers
    // can tell from Cancel.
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

}  // namespace tovrin::ui
