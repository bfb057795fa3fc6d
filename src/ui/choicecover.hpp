#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace tovrin::ui {

// A sheet over the choice grid: the lab's instructions before the first
// item, the mark of a practice response, the word that practice is over.
// It takes the clicks that would otherwise reach the pictures beneath it,
// unless it is told to pass them to the widget beneath.
class ChoiceCover : public QWidget {
    Q_OBJECT

public:
    // `area` in the parent's coordinates; `top_margin` keeps the text clear
    // of what lies above the sheet's top edge (the instruction line).
    ChoiceCover(QWidget* parent, QRect area, int top_margin = 0);

    // `text` wrapped at words (and between Chinese characters), in the
    // largest size up to `largest_px` pixels that fits the sheet whole.
    void set_text(const QString& text, QColor colour, Qt::Alignment alignment, int largest_px);
    // The picture as large as fits, keeping its shape, centred.
    void set_picture(const QImage& picture);
    // Presses on the sheet go to the widget that `beneath` finds at their
    // global position (none: the sheet keeps them), with their own stamps.
    using Beneath = std::function<QWidget*(QPoint global)>;
    void pass_presses_to(Beneath beneath) { beneath_ = std::move(beneath); }

    const QString& text() const { return text_; }
    QColor text_colour() const { return colour_; }
    int text_pixel_size() const { return font_.pixelSize(); }
    // The picture's size as shown, or an empty size for a text.
    QSize picture_size() const { return picture_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QRect text_area() const;
    void pass_on(QMouseEvent* event);

    int top_margin_;
    QString text_;
    QColor colour_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
    QFont font_;
    QImage picture_;
    Beneath beneath_;
    QPointer<QWidget> pressed_;   // what took the last press, and takes its release
};

}  // namespace tovrin::ui
