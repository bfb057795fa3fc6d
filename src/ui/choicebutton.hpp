#pragma once

#include <QPushButton>

class QPaintEvent;

namespace tovrin::ui {

// A choice button whose picture is put on the screen's pixels one to one.
// At 125 % the button's border ends between two device pixels, and Qt draws
// its icon there with a filter: every picture was resampled once more and
// its finest detail averaged away. The picture goes at the nearest whole
// device pixel instead, unscaled; the button is drawn as any other.
class ChoiceButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrin::ui
