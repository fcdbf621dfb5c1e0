#pragma once
#include <QColor>

#include <array>
#include <memory>

// A value carried by the theme that can be animated towards another value of the same kind.
class ThemeExtension {
public:
    virtual ~ThemeExtension() = default;
    // This value moved towards `other` by the fraction t; a copy of this value when `other` is
    // of another kind.
    virtual std::unique_ptr<ThemeExtension> lerp(const ThemeExtension *other, double t) const = 0;
};

// The spacing scale.
class AppSpacing final : public ThemeExtension {
public:
    static constexpr int kCount = 9;
    AppSpacing();
    explicit AppSpacing(const std::array<double, kCount> &values) : values_(values) {}

    const std::array<double, kCount> &values() const { return values_; }
    std::unique_ptr<ThemeExtension> lerp(const ThemeExtension *other, double t) const override;
    bool operator==(const AppSpacing &other) const { return values_ == other.values_; }

private:
    std::array<double, kCount> values_;
};

enum class PosDirection { equilibrado };

// The point-of-sale look: a layout direction and four colours.
class AppPosPreset final : public ThemeExtension {
public:
    static constexpr int kColorCount = 4;
    AppPosPreset();
    AppPosPreset(PosDirection direction, const std::array<QColor, kColorCount> &colors)
        : direction_(direction), colors_(colors) {}

    PosDirection direction() const { return direction_; }
    const std::array<QColor, kColorCount> &colors() const { return colors_; }
    std::unique_ptr<ThemeExtension> lerp(const ThemeExtension *other, double t) const override;
    bool operator==(const AppPosPreset &other) const {
        return direction_ == other.direction_ && colors_ == other.colors_;
    }

private:
    PosDirection direction_;
    std::array<QColor, kColorCount> colors_;
};
