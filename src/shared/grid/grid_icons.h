#pragma once
#include <QColor>
#include <QPixmap>

// Small line icons the grid pieces draw themselves, so they look the same on every platform.
namespace gridicons {

enum class Glyph { ArrowUp, ArrowDown, Sort, Close, Download, Check };

QPixmap glyph(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);

}  // namespace gridicons
