// The window icon.
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qm::ui {

namespace {

// The shapes are drawn in a fixed space of 64 by 64 units and the painter scales them, so each
// size is painted afresh instead of resampled. At size 32 the factor is 0.5 and the screen of 56
// by 44 covers 28 by 22 pixels.
QPixmap Paint(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap starts with undefined pixels; the fill keeps the area around the shapes
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // A dark screen with a subtitle bar and a quill across it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x23, 0x2b, 0x3a));
    p.drawRoundedRect(QRectF(4, 8, 56, 44), 6, 6);
    p.setBrush(QColor(0xf4, 0xd0, 0x3f));
    p.drawRoundedRect(QRectF(12, 38, 40, 7), 3, 3);
    QPainterPath quill;
    quill.moveTo(50, 4);
    quill.cubicTo(36, 8, 26, 20, 22, 34);
    quill.lineTo(26, 34);
    quill.cubicTo(34, 24, 44, 16, 50, 4);
    p.setBrush(QColor(0xf7, 0xf7, 0xf2));
    p.drawPath(quill);
    p.setPen(QPen(QColor(0xf7, 0xf7, 0xf2), 2.0));
    p.drawLine(QPointF(22, 34), QPointF(19, 58));
    return pixmap;
}

} // namespace

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(Paint(size));
    return icon;
}

} // namespace qm::ui
