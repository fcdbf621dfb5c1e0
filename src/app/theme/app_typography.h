#pragma once
#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

// One named text style: family, pixel size, weight and letter spacing, always in the dark text
// colour unless a screen changes it.
struct TextStyle {
    QString family;
    int pixelSize = 14;
    int weight = 400;
    std::optional<qreal> letterSpacing;  // pixels; none keeps the face's own spacing
    QColor color = QColor(0xFF0F1F1A);

    QFont font() const;
    TextStyle withSize(int size) const;
    TextStyle withWeight(int value) const;
    TextStyle withColor(const QColor &value) const;
    bool operator==(const TextStyle &) const = default;
};

struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;
};

// The application's named text styles. Inter for body, title and label text, Outfit for display
// and headline text, Space Grotesk (with tabular digits) for amounts and folios.
class AppTypography {
public:
    static inline const QString kInter = QStringLiteral("Inter");
    static inline const QString kOutfit = QStringLiteral("Outfit");
    static inline const QString kSpaceGrotesk = QStringLiteral("Space Grotesk");

    static TextTheme textTheme();
    static TextStyle amount();
    static TextStyle amountLarge();
    static TextStyle folio();

private:
    static TextStyle outfit(int size, int weight);
    static TextStyle inter(int size, int weight);
    static TextStyle figures(int size, int weight);
};
