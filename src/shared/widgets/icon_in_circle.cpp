/*
 * Paints a filled circle on a transparent pixmap and centres a glyph on it, working in logical
 * pixels throughout.
 */
#include "shared/widgets/icon_in_circle.h"

#include <QPainter>

QPixmap glyphInCircle(const QPixmap &glyph, const QColor &circleColor, int circleSize, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels: a circle of 40 at ratio 1.5 takes 60.
    QPixmap pm(qRound(circleSize * devicePixelRatio), qRound(circleSize * devicePixelRatio));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(circleColor);
    p.drawEllipse(QRectF(0, 0, circleSize, circleSize));
    // In logical size a glyph of 24 in a circle of 40 starts at 8.
    const QSizeF size = glyph.deviceIndependentSize();
    p.drawPixmap(QPointF((circleSize - size.width()) / 2, (circleSize - size.height()) / 2), glyph);
    return pm;
}

QPixmap iconInCircle(AppIcon icon, const QColor &iconColor, const QColor &circleColor, int circleSize, int iconSize,
                     qreal devicePixelRatio) {
    return glyphInCircle(AppIcons::pixmap(icon, iconColor, iconSize, devicePixelRatio), circleColor, circleSize,
                         devicePixelRatio);
}
