/*
 * Draws one line icon, chosen by the enum value, on a transparent square pixmap. Positions and
 * head sizes are fractions of the logical size, so a glyph keeps its proportions at each scale.
 */
#include "shared/grid/grid_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace gridicons {

QPixmap glyph(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio) {
    // The buffer is allocated in device pixels, then marked with the ratio before painting starts,
    // so the drawing code works in logical units: size 18 at ratio 2 gives 36 by 36 pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, qMax(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const qreal s = size;
    auto arrow = [&](qreal x, qreal top, qreal bottom, bool up, qreal head) {
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
        const qreal tip = up ? top : bottom;
        // Since y grows downwards, an upward head spreads below its tip: at size 20, ArrowUp has
        // its tip at y 4 and head ends at y 9.
        const qreal dir = up ? 1 : -1;
        p.drawLine(QPointF(x, tip), QPointF(x - head, tip + dir * head));
        p.drawLine(QPointF(x, tip), QPointF(x + head, tip + dir * head));
    };
    switch (glyph) {
    case Glyph::ArrowUp: arrow(s / 2, s * 0.2, s * 0.8, true, s * 0.25); break;
    case Glyph::ArrowDown: arrow(s / 2, s * 0.2, s * 0.8, false, s * 0.25); break;
    case Glyph::Sort:
        arrow(s * 0.35, s * 0.2, s * 0.8, true, s * 0.15);
        arrow(s * 0.65, s * 0.2, s * 0.8, false, s * 0.15);
        break;
    case Glyph::Download:
        arrow(s / 2, s * 0.15, s * 0.65, false, s * 0.2);
        p.drawLine(QPointF(s * 0.2, s * 0.85), QPointF(s * 0.8, s * 0.85));
        break;
    case Glyph::Check: {
        QPainterPath path;
        path.moveTo(s * 0.22, s * 0.52);
        path.lineTo(s * 0.42, s * 0.72);
        path.lineTo(s * 0.78, s * 0.3);
        p.drawPath(path);
        break;
    }
    }
    return pixmap;
}

}  // namespace gridicons
