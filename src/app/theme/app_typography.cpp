/*
 * Builds text styles as plain values and turns one into a QFont on request. Three family helpers
 * supply the named styles, and the with functions return changed copies, so adjusting a style
 * leaves its source untouched. Colour stays behind in the TextStyle, since a QFont cannot carry
 * one.
 */
#include "app/theme/app_typography.h"

QFont TextStyle::font() const {
    QFont result;
    result.setFamilies({family});
    result.setPixelSize(pixelSize);
    result.setWeight(static_cast<QFont::Weight>(weight));
    // Tests for presence, not for a nonzero value: outfit(20, 600) holds 0.0 and still sets
    // absolute spacing.
    if (letterSpacing) result.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return result;
}

TextStyle TextStyle::withSize(int size) const {
    TextStyle copy = *this;
    copy.pixelSize = size;
    return copy;
}

TextStyle TextStyle::withWeight(int value) const {
    TextStyle copy = *this;
    copy.weight = value;
    return copy;
}

TextStyle TextStyle::withColor(const QColor &value) const {
    TextStyle copy = *this;
    copy.color = value;
    return copy;
}

TextStyle AppTypography::outfit(int size, int weight) {
    // Large display text is drawn slightly tighter; 20 px and below keep the plain spacing.
    return TextStyle{kOutfit, size, weight, size > 20 ? -0.5 : 0.0};
}

TextStyle AppTypography::inter(int size, int weight) {
    return TextStyle{kInter, size, weight, std::nullopt};
}

TextStyle AppTypography::figures(int size, int weight) {
    return TextStyle{kSpaceGrotesk, size, weight, std::nullopt};
}

// Filled by position, so the order must follow TextTheme's members: the ninth entry, inter(14,
// 600), becomes titleSmall.
TextTheme AppTypography::textTheme() {
    return TextTheme{
        outfit(32, 800), outfit(28, 700), outfit(24, 700),
        outfit(22, 700), outfit(20, 600), outfit(18, 600),
        inter(18, 600),  inter(16, 600),  inter(14, 600),
        inter(16, 400),  inter(14, 400),  inter(12, 400),
        inter(14, 600),  inter(12, 500),  inter(11, 500),
    };
}

TextStyle AppTypography::amount() { return figures(18, 600); }
TextStyle AppTypography::amountLarge() { return figures(28, 700); }
TextStyle AppTypography::folio() { return figures(16, 700); }
