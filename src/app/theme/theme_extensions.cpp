/*
 * Supplies the default spacing and point-of-sale values and blends them towards another theme's.
 * Each lerp checks the target's kind, then mixes the entries pairwise into a new object and leaves
 * both inputs unchanged. Colours are mixed per channel, alpha included.
 */
#include "app/theme/theme_extensions.h"

namespace {
// t is not clamped: mix(4, 8, 0.5) is 6, while mix(4, 8, 1.5) runs past the end to 10.
double mix(double a, double b, double t) { return a + (b - a) * t; }

QColor mixColor(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF(), t)),
                            static_cast<float>(mix(a.greenF(), b.greenF(), t)),
                            static_cast<float>(mix(a.blueF(), b.blueF(), t)),
                            static_cast<float>(mix(a.alphaF(), b.alphaF(), t)));
}
}  // namespace

AppSpacing::AppSpacing() : values_{4, 8, 12, 16, 20, 24, 16, 16, 48} {}

std::unique_ptr<ThemeExtension> AppSpacing::lerp(const ThemeExtension *other, double t) const {
    const auto *target = dynamic_cast<const AppSpacing *>(other);
    // The cast also gives null when other is null, so that case returns a copy too.
    if (!target) return std::make_unique<AppSpacing>(*this);
    std::array<double, kCount> result{};
    for (int i = 0; i < kCount; ++i) result[i] = mix(values_[i], target->values_[i], t);
    return std::make_unique<AppSpacing>(result);
}

// fromRgba keeps the top byte as alpha, which QColor(QRgb) would ignore; 0x1A makes the third
// colour about 10% opaque.
AppPosPreset::AppPosPreset()
    : direction_(PosDirection::equilibrado),
      colors_{QColor::fromRgba(0xFF0F2A22), QColor::fromRgba(0xFFFFFFFF),
              QColor::fromRgba(0x1A0F766E), QColor::fromRgba(0xFFB45309)} {}

std::unique_ptr<ThemeExtension> AppPosPreset::lerp(const ThemeExtension *other, double t) const {
    const auto *target = dynamic_cast<const AppPosPreset *>(other);
    if (!target) return std::make_unique<AppPosPreset>(*this);
    std::array<QColor, kColorCount> result;
    for (int i = 0; i < kColorCount; ++i) result[i] = mixColor(colors_[i], target->colors_[i], t);
    return std::make_unique<AppPosPreset>(PosDirection::equilibrado, result);
}
