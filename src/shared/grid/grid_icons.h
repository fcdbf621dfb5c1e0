#pragma once
#include <QColor>
#include <QPixmap>

// The grid's own line icons (sort directions, download, check mark), drawn like the theme's icons.
namespace gridicons {

enum class Glyph { ArrowUp, ArrowDown, Sort, Download, Check };

QPixmap glyph(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);

}  // namespace gridicons
