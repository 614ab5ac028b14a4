/*
 * Paints the window icon in code instead of loading it. SpannerIcon renders each size from 16 to
 * 256 pixels separately onto a transparent pixmap and gathers them into one QIcon, so the desktop
 * can pick the nearest size. DrawIcon places two overlapping discs, and DrawDisc fills each ring
 * with a conical gradient and outlines it.
 */
#include "spanner/ui/SpannerIcon.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void DrawDisc(QPainter& painter, const QRectF& box)
{
    const QPointF centre = box.center();
    const qreal radius = box.width() / 2;
    QConicalGradient sheen(centre, 45);
    sheen.setColorAt(0.00, QColor(0xd8, 0xdc, 0xe4));
    sheen.setColorAt(0.15, QColor(0x9f, 0xd3, 0xf0));
    sheen.setColorAt(0.30, QColor(0xf4, 0xf4, 0xf8));
    sheen.setColorAt(0.50, QColor(0xe9, 0xb8, 0xe6));
    sheen.setColorAt(0.65, QColor(0xf7, 0xf0, 0xb0));
    sheen.setColorAt(0.80, QColor(0xc4, 0xcb, 0xd6));
    sheen.setColorAt(1.00, QColor(0xd8, 0xdc, 0xe4));

    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    disc.addEllipse(centre, radius * 0.14, radius * 0.14); // the hole, by odd-even filling
    // The outline is radius/16 wide but never thinner than one pixel. At 16 px the radius is about
    // 5.4, so the pen is 1 px.
    painter.setPen(QPen(QColor(0x5a, 0x62, 0x70), std::max<qreal>(1.0, radius / 16)));
    painter.setBrush(sheen);
    painter.drawPath(disc);
    painter.setPen(QPen(QColor(0x8a, 0x92, 0xa0), std::max<qreal>(0.75, radius / 24)));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius * 0.34, radius * 0.34);
}

QPixmap DrawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // Each disc is 68% of the icon, and the two are offset 28% in opposite directions. The second
    // is drawn last, so it lies over the first.
    DrawDisc(painter, QRectF(s * 0.30, s * 0.02, s * 0.68, s * 0.68));
    DrawDisc(painter, QRectF(s * 0.02, s * 0.30, s * 0.68, s * 0.68));
    return pixmap;
}

} // namespace

QIcon SpannerIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(DrawIcon(size));
    }
    return icon;
}
