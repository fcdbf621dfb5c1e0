#pragma once
#include "app/theme/app_icons.h"

#include <QColor>
#include <QPixmap>

// `glyph` centred on a filled circle of `circleSize` px in `circleColor`: the large badge above a
// page's title.
QPixmap glyphInCircle(const QPixmap &glyph, const QColor &circleColor, int circleSize, qreal devicePixelRatio);
// The same with `icon` drawn in `iconColor`, `iconSize` px.
QPixmap iconInCircle(AppIcon icon, const QColor &iconColor, const QColor &circleColor, int circleSize, int iconSize,
                     qreal devicePixelRatio);
