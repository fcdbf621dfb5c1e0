#pragma once
#include <QRectF>
#include <QSizeF>

// The largest rectangle of `content`'s proportions that fits inside `box`, centred in it: an image
// drawn there keeps its shape whatever the box.
inline QRectF fitRect(QSizeF content, const QRectF &box) {
    if (content.isEmpty()) return box;
    const QSizeF size = content.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}
