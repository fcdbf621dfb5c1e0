#include "app/theme/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// Every icon is drawn on a 24 x 24 grid and scaled.
void draw(QPainter &p, AppIcon icon, const QColor &color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF circle(3, 3, 18, 18);
    switch (icon) {
    case AppIcon::checkCircle:
        p.drawEllipse(circle);
        p.drawPolyline(QPolygonF({{8, 12.5}, {11, 15.5}, {16.5, 9.5}}));
        break;
    case AppIcon::checkCircleFilled:
        p.setBrush(color);
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({{8, 12.5}, {11, 15.5}, {16.5, 9.5}}));
        break;
    case AppIcon::errorCircle:
        p.drawEllipse(circle);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case AppIcon::warning: {
        QPainterPath tri;
        tri.moveTo(12, 3.5);
        tri.lineTo(21.5, 20);
        tri.lineTo(2.5, 20);
        tri.closeSubpath();
        p.drawPath(tri);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17));
        break;
    }
    case AppIcon::info:
        p.drawEllipse(circle);
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case AppIcon::storefront:
    case AppIcon::storeOutlined: {
        const bool filled = icon == AppIcon::storefront;
        QPainterPath awning;
        awning.moveTo(4, 4);
        awning.lineTo(20, 4);
        awning.lineTo(21.5, 9.5);
        awning.lineTo(2.5, 9.5);
        awning.closeSubpath();
        if (filled) p.setBrush(color);
        p.drawPath(awning);
        p.setBrush(Qt::NoBrush);
        QPainterPath body;
        body.moveTo(4.5, 9.5);
        body.lineTo(4.5, 20);
        body.lineTo(19.5, 20);
        body.lineTo(19.5, 9.5);
        p.drawPath(body);
        if (filled) p.fillRect(QRectF(4.5, 9.5, 15, 10.5), color);
        p.setPen(QPen(filled ? QColor(Qt::white) : color, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 20), QPointF(10, 14.5));
        p.drawLine(QPointF(10, 14.5), QPointF(14, 14.5));
        p.drawLine(QPointF(14, 14.5), QPointF(14, 20));
        break;
    }
    case AppIcon::allInclusive: {
        QPainterPath inf;
        inf.moveTo(12, 12);
        inf.cubicTo(9, 7.5, 3, 7.5, 3, 12);
        inf.cubicTo(3, 16.5, 9, 16.5, 12, 12);
        inf.cubicTo(15, 7.5, 21, 7.5, 21, 12);
        inf.cubicTo(21, 16.5, 15, 16.5, 12, 12);
        p.drawPath(inf);
        break;
    }
    case AppIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case AppIcon::menu:
        for (qreal y : {7.0, 12.0, 17.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case AppIcon::expandMore:
        p.drawPolyline(QPolygonF({{7, 10}, {12, 15}, {17, 10}}));
        break;
    case AppIcon::logout:
        p.drawPolyline(QPolygonF({{10, 4}, {5, 4}, {5, 20}, {10, 20}}));
        p.drawLine(QPointF(9.5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({{16, 8}, {20, 12}, {16, 16}}));
        break;
    case AppIcon::person:
        p.drawEllipse(QRectF(8, 3.5, 8, 8));
        p.drawArc(QRectF(4, 13.5, 16, 14), 0, 180 * 16);
        break;
    case AppIcon::inbox:
        p.drawRoundedRect(QRectF(3.5, 4, 17, 16), 2, 2);
        p.drawPolyline(QPolygonF({{3.5, 13}, {8.5, 13}, {10, 15.5}, {14, 15.5}, {15.5, 13}, {20.5, 13}}));
        break;
    case AppIcon::copy:
        p.drawRoundedRect(QRectF(8.5, 8.5, 11.5, 12.5), 2, 2);
        p.drawPolyline(QPolygonF({{15.5, 5.5}, {15.5, 4}, {4, 4}, {4, 17}, {5.5, 17}}));
        break;
    case AppIcon::mail:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({{3.5, 6.5}, {12, 13}, {20.5, 6.5}}));
        break;
    case AppIcon::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
        break;
    case AppIcon::eye:
    case AppIcon::eyeOff: {
        QPainterPath lid;
        lid.moveTo(2.5, 12);
        lid.quadTo(12, 2.5, 21.5, 12);
        lid.quadTo(12, 21.5, 2.5, 12);
        p.drawPath(lid);
        p.drawEllipse(QRectF(9, 9, 6, 6));
        if (icon == AppIcon::eyeOff) p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case AppIcon::arrowBack:
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawPolyline(QPolygonF({{11, 5.5}, {4.5, 12}, {11, 18.5}}));
        break;
    case AppIcon::update: {
        const QRectF ring(5, 5, 14, 14);
        p.drawArc(ring, 30 * 16, 150 * 16);
        p.drawArc(ring, 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({{17.5, 5.5}, {18.2, 8.8}, {15, 9.2}}));
        p.drawPolyline(QPolygonF({{6.5, 18.5}, {5.8, 15.2}, {9, 14.8}}));
        break;
    }
    }
}
}  // namespace

QPixmap AppIcons::pixmap(AppIcon icon, const QColor &color, int size, qreal devicePixelRatio) {
    QPixmap pm(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p, icon, color);
    return pm;
}

QIcon AppIcons::icon(AppIcon icon, const QColor &color, int size) {
    return QIcon(pixmap(icon, color, size));
}
