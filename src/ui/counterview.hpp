#pragma once

#include <QString>
#include <QWidget>

namespace tovrin::ui {

// The presentation counter: a small fixed area with one line of text centred
// near its top-left corner. The text is never wrapped; where it would run out
// of the area it is moved inwards, and narrowed if it is wider than the area,
// so that a count of several digits is read whole.
class CounterView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize area{30, 20};

    explicit CounterView(QWidget* parent);

    QString text() const { return text_; }
    void setText(const QString& text);

    // Where the text is drawn, in the area's coordinates.
    QRect text_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace tovrin::ui
