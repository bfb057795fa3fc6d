/*
 * Draws either a fitted text or a scaled picture on an opaque white sheet, and keeps mouse presses
 * or hands them on. Setting one content clears the other, and painting takes the picture whenever
 * there is one. Both are fitted to the sheet's size at the time of the call; nothing here refits
 * them after a resize.
 */
#include "choicecover.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace tovrin::ui {

namespace {

constexpr int flags_for_wrapping = Qt::TextWordWrap;
// Text smaller than this is hard to read at a screen's distance.
constexpr int smallest_px = 12;

}  // namespace

ChoiceCover::ChoiceCover(QWidget* parent, QRect area, int top_margin)
    : QWidget(parent), top_margin_(top_margin)
{
    setGeometry(area);
    setAutoFillBackground(true);
    QPalette sheet = palette();
    sheet.setColor(QPalette::Window, Qt::white);
    setPalette(sheet);
    hide();
}

QRect ChoiceCover::text_area() const
{
    // On a sheet of 800 by 600 the margin is 30; a top margin of 40 then starts the text at 55.
    const int margin = std::max(8, std::min(width(), height()) / 20);
    return rect().adjusted(margin, std::max(margin, top_margin_ + margin / 2), -margin, -margin);
}

void ChoiceCover::set_text(const QString& text, QColor colour, Qt::Alignment alignment, int largest_px)
{
    text_ = text;
    colour_ = colour;
    alignment_ = alignment;
    picture_ = QImage();
    // The largest size whose wrapped text fits; halving the range each time.
    const QRect area = text_area();
    QFont font = QApplication::font();
    int low = smallest_px;
    int high = std::max(smallest_px, largest_px);
    while (low < high) {
        // Rounded up so that the range shrinks: between 12 and 13, rounding down would try 12 for
        // ever.
        const int middle = (low + high + 1) / 2;
        font.setPixelSize(middle);
        const QRect needed = QFontMetrics(font).boundingRect(area, flags_for_wrapping | int(alignment), text);
        if (needed.width() <= area.width() && needed.height() <= area.height())
            low = middle;
        else
            high = middle - 1;
    }
    // The last size tried may have been too large. If even the smallest does not fit, it is used
    // all the same.
    font.setPixelSize(low);
    font_ = font;
    update();
}

void ChoiceCover::set_picture(const QImage& picture)
{
    text_.clear();
    // Scaled once, to the screen's own pixels: at 125 % one scaled to the
    // widget's size would be scaled again when drawn.
    const qreal ratio = devicePixelRatioF();
    picture_ = picture.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // At 125 %, a 4:3 picture on a sheet of 400 by 300 holds 500 by 375 pixels and is drawn at 400
    // by 300.
    picture_.setDevicePixelRatio(ratio);
    update();
}

void ChoiceCover::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    if (!picture_.isNull()) {
        const QSizeF shown = picture_.deviceIndependentSize();
        const QPointF at((width() - shown.width()) / 2, (height() - shown.height()) / 2);
        painter.drawImage(at, picture_);
        return;
    }
    painter.setFont(font_);
    painter.setPen(colour_);
    painter.drawText(text_area(), flags_for_wrapping | int(alignment_), text_);
}

// The pictures beneath take no press through the sheet, unless it passes
// them on.
void ChoiceCover::mousePressEvent(QMouseEvent* event)
{
    pass_on(event);
}

void ChoiceCover::mouseReleaseEvent(QMouseEvent* event)
{
    pass_on(event);
}

void ChoiceCover::mouseDoubleClickEvent(QMouseEvent* event)
{
    pass_on(event);
}

void ChoiceCover::pass_on(QMouseEvent* event)
{
    // Accepted even without a target, or Qt would offer the event to the parent.
    event->accept();
    if (!beneath_)
        return;
    QWidget* target = nullptr;
    if (event->type() == QEvent::MouseButtonRelease) {
        // The release follows its press even when the pointer has moved off; a widget deleted
        // meanwhile reads as null.
        target = std::exchange(pressed_, nullptr);
    } else {
        target = beneath_(event->globalPosition().toPoint());
        pressed_ = target;
    }
    if (target == nullptr)
        return;
    QMouseEvent passed(event->type(), target->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                       event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    // The new event does not take over the original's time by itself.
    passed.setTimestamp(event->timestamp());
    QApplication::sendEvent(target, &passed);
}

}  // namespace tovrin::ui
