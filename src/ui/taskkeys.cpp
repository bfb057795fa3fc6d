/*
 * Turns the key names from the lab's settings into key combinations, and key events into the
 * button they stand for. The constructor parses and checks all five names, so button_of has only
 * to compare. The keypad flag decides whether an event matches a name, but is left out when two
 * names are compared for a clash.
 */
#include "taskkeys.hpp"

#include <QKeyEvent>
#include <QKeySequence>
#include <QString>
#include <stdexcept>

namespace tovrin::ui {
namespace {

// The count is tested first, so that sequence[0] exists: an empty name gives 0 keys and "A, B"
// gives 2, and both are refused.
QKeyCombination parse_key(const std::string& name, const std::string& role)
{
    const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(name), QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
        throw std::invalid_argument("the key \"" + name + "\" for " + role +
                                    " is not one key as Qt names keys (such as 1, A, Space, F5)");
    return sequence[0];
}

Qt::KeyboardModifiers without_keypad(Qt::KeyboardModifiers modifiers)
{
    return modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
}

QKeyCombination without_keypad(QKeyCombination key)
{
    return QKeyCombination(without_keypad(key.keyboardModifiers()), key.key());
}

// A key named on the keypad ("Num+1") is that key alone; one named without
// it is the same key on the keypad too.
bool same_key(QKeyCombination named, const QKeyEvent& event)
{
    if (event.key() != named.key())
        return false;
    // "Num+1" needs the keypad's flag on the event; a plain "1" takes the event with or without
    // it.
    if (named.keyboardModifiers().testFlag(Qt::KeypadModifier) &&
        !event.modifiers().testFlag(Qt::KeypadModifier))
        return false;
    const Qt::KeyboardModifiers wanted = without_keypad(named.keyboardModifiers());
    Qt::KeyboardModifiers pressed = without_keypad(event.modifiers());
    // Shift is forgiven only for a name without modifiers: "A" also takes Shift+A, but "Ctrl+J"
    // does not take Ctrl+Shift+J.
    if (wanted == Qt::NoModifier)
        pressed &= ~Qt::KeyboardModifiers(Qt::ShiftModifier);
    return pressed == wanted;
}

}  // namespace

TaskKeys::TaskKeys(const std::array<std::string, 4>& choice_keys, const std::string& next_key)
{
    // The slot number is what button_of answers: 0 for Next, as TaskKeys::next says, and k + 1 for
    // choice_keys[k].
    keys_[0] = parse_key(next_key, "Next");
    for (std::size_t k = 0; k < choice_keys.size(); ++k)
        keys_[k + 1] = parse_key(choice_keys[k], "choice " + std::to_string(k + 1));
    const auto role = [](std::size_t i) { return i == 0 ? std::string("Next") : "choice " + std::to_string(i); };
    // Each key is compared with those before it, so each pair is met once. With Next on Space and
    // the choices 1, 2, 3 and Num+1, slot 4 meets slot 1 and the error names choice 1 and choice
    // 4.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (without_keypad(keys_[i]) == operator_menu_key)
            throw std::invalid_argument("the key for " + role(i) + " is the operator's menu key, Ctrl+Shift+M");
        // "1" is also the keypad's 1, so "1" and "Num+1" would both take it.
        for (std::size_t j = 0; j < i; ++j)
            if (without_keypad(keys_[i]) == without_keypad(keys_[j]))
                throw std::invalid_argument("one key stands for both " + role(j) + " and " + role(i) + ": " +
                                            QKeySequence(keys_[i]).toString().toStdString());
    }
}

std::optional<int> TaskKeys::button_of(const QKeyEvent& event) const
{
    // The first match wins. "1" and "Shift+1" pass the constructor as different keys, yet an event
    // for 1 with Shift fits both and goes to the lower slot.
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (same_key(keys_[i], event))
            return static_cast<int>(i);
    return std::nullopt;
}

bool is_operator_menu_key(const QKeyEvent& event)
{
    // Apart from the keypad flag the modifiers must be exactly Ctrl and Shift; with Alt held as
    // well it is not this key.
    return event.key() == operator_menu_key.key() &&
           without_keypad(event.modifiers()) == operator_menu_key.keyboardModifiers();
}

}  // namespace tovrin::ui
