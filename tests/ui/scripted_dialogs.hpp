#pragma once

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "ui/dialogs.hpp"

namespace tovrin::testing {

// Answers the window's prompts from a script given in advance and records
// every box that was shown.
class ScriptedDialogs final : public ui::Dialogs {
public:
    struct Shown {
        QString kind;  // "prompt", "inform" or "warn"
        QString title;
        QString text;
    };

    std::deque<std::optional<QString>> answers;  // nullopt: the prompt was cancelled
    std::vector<Shown> shown;
    // Runs while a box is up, to look at the window behind it.
    std::function<void()> while_box_shown;

    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& label) override
    {
        shown.push_back({QStringLiteral("prompt"), title, label});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected prompt " << title.toStdString();
            return std::nullopt;
        }
        // The string taken out by itself: a copy of the optional made GCC's
        // optimizer warn of an unset string in the Windows build.
        const bool cancelled = !answers.front().has_value();
        const QString text = cancelled ? QString() : *answers.front();
        answers.pop_front();
        if (cancelled)
            return std::nullopt;
        return text;
    }
    void inform(QWidget*, const QString& title, const QString& text) override
    {
        record(QStringLiteral("inform"), title, text);
    }
    void warn(QWidget*, const QString& title, const QString& text) override
    {
        record(QStringLiteral("warn"), title, text);
    }

    std::vector<Shown> boxes() const
    {
        std::vector<Shown> result;
        for (const auto& entry : shown)
            if (entry.kind != QStringLiteral("prompt"))
                result.push_back(entry);
        return result;
    }

private:
    void record(const QString& kind, const QString& title, const QString& text)
    {
        shown.push_back({kind, title, text});
        if (while_box_shown)
            while_box_shown();
    }
};

}  // namespace tovrin::testing
