#include "choicebutton.hpp"

#include <QPainter>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTransform>

namespace tovrin::ui {

void ChoiceButton::paintEvent(QPaintEvent* /*event*/)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.icon = QIcon();
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_PushButton, option);
    if (icon().isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    const QPixmap picture = icon().pixmap(iconSize(), ratio, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // In device pixels from here on: the picture's own size, centred, at a
    // whole pixel, so that it is copied rather than filtered.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const QPointF at(static_cast<int>((width() * ratio - picture.width()) / 2),
                     static_cast<int>((height() * ratio - picture.height()) / 2));
    painter.drawPixmap(QRectF(at, QSizeF(picture.size())), picture, QRectF(picture.rect()));
}

}  // namespace tovrin::ui
