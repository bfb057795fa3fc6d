#include "ui/counterview.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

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
    setFont(QFont(QStringLiteral("Ariel"), 12));
}

void CounterView::setText(const QString& text)
{
    text_ = text;
    update();
}

QRect CounterView::text_rect() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text_);
    const int height = metrics.height();
    const int centred_left = anchor.x() - width / 2;
    const int left = std::max(0, std::min(centred_left, area.width() - width));
    return {left, anchor.y() - height / 2, width, height};
}

void CounterView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text_rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace tovrin::ui
