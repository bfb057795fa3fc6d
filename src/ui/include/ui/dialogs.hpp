#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tovrin::ui {

// The modal prompts and boxes that the operator and the subject answer. The
// window is given one, so that tests can answer in advance.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A one-line prompt with OK and Cancel; nullopt when cancelled or closed.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                            const QString& label) = 0;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // The box at the end of the task, which the subject may meet still
    // pressing the task's keys: only Enter or a click on its button closes it.
    virtual void end_box(QWidget* parent, const QString& title, const QString& text) { inform(parent, title, text); }
};

class QtDialogs final : public Dialogs {
public:
    std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                    const QString& label) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    void end_box(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace tovrin::ui
