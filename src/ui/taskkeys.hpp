#pragma once

#include <QKeyCombination>
#include <array>
#include <optional>
#include <string>

class QKeyEvent;

namespace tovrin::ui {

// Opens the operator's menus on a full-screen task window, whose menu bar is
// hidden from the subject.
inline constexpr QKeyCombination operator_menu_key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_M);

// The keys that stand for the four choice buttons and the Next button, named
// as Qt names keys ("1", "A", "Space", "F5", "Ctrl+J").
class TaskKeys {
public:
    static constexpr int next = 0;   // what button_of answers for the Next key

    // Throws std::invalid_argument naming a key that Qt does not know, one
    // given twice (a key and the same key on the keypad count as one), or
    // the operator's menu key.
    TaskKeys(const std::array<std::string, 4>& choice_keys, const std::string& next_key);

    // The choice 1 to 4, or `next`, that the key stands for; nothing for any
    // other key. A key named without modifiers is the same key with Shift
    // (which some layouts need for digits) or on the keypad; one named on
    // the keypad ("Num+1") is the keypad's key alone, with or without Shift.
    std::optional<int> button_of(const QKeyEvent& event) const;

private:
    std::array<QKeyCombination, 5> keys_{};   // Next first, then choices 1 to 4
};

// Whether the event is the operator's menu key.
bool is_operator_menu_key(const QKeyEvent& event);

}  // namespace tovrin::ui
