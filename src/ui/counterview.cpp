/*
 * Draws one line of text in a fixed 30 by 20 area. Setting the text stores it and schedules a
 * repaint, which measures it afresh with the current font. text_rect caps the width at the area's;
 * paintEvent sets that against the natural width to scale the text horizontally.
 */
#include "counterview.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "ui/bundled_fonts.hpp"

namespace tovrin::ui {

namespace {
// The point on which the text is centred.
constexpr QPoint anchor{9, 8};
}  // namespace

CounterView::CounterView(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(area);
    setAutoFillBackground(true);
    setFont(font_with_fallbacks(QStringLiteral("Ariel"), 12));
}

void CounterView::setText(const QString& text)
{
    text_ = text;
    update();
}

QRect CounterView::text_rect() const
{
    const QFontMetrics metrics(font());
    const int width = std::min(metrics.horizontalAdvance(text_), area.width());
    const int height = metrics.height();
    const int centred_left = anchor.x() - width / 2;
    // A text 24 wide would start at 9 - 12 = -3, so it is moved to 0.
    const int left = std::max(0, std::min(centred_left, area.width() - width));
    return {left, anchor.y() - height / 2, width, height};
}

void CounterView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect target = text_rect();
    // A text 40 wide is scaled by 30 / 40 = 0.75; qMax avoids dividing by zero for an empty text.
    const int natural_width = QFontMetrics(font()).horizontalAdvance(text_);
    // A count too wide for the area is narrowed rather than cut off.
    const qreal squeeze = std::min<qreal>(1.0, qreal(target.width()) / qMax(1, natural_width));
    painter.translate(target.topLeft());
    painter.scale(squeeze, 1.0);
    painter.drawText(QRect(0, 0, natural_width, target.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace tovrin::ui
