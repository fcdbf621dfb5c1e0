#pragma once
#include "app/theme/theme_extensions.h"

#include <QPalette>
#include <QRgb>
#include <QString>
#include <QStringList>

class QApplication;

// The one light theme of the application: a palette, one generated style sheet and the two
// theme extensions. Widgets that a style sheet cannot reach paint themselves from the same values.
struct ThemeData {
    QPalette palette;
    QString styleSheet;
    AppSpacing spacing;
    AppPosPreset posPreset;
};

class AppTheme {
public:
    static constexpr QRgb kPrimary = 0xFF0F766E;
    static constexpr QRgb kSecondary = 0xFF14B8A6;
    static constexpr QRgb kText = 0xFF0F1F1A;
    static constexpr QRgb kLabel = 0xFF4A5854;
    static constexpr QRgb kHint = 0xFF8A9590;
    static constexpr QRgb kBorder = 0xFFE1E5E2;
    static constexpr QRgb kPage = 0xFFF2F2F7;
    static constexpr QRgb kError = 0xFFE5484D;
    static constexpr QRgb kSuccess = 0xFF22A06B;
    static constexpr QRgb kWarning = 0xFFD97706;
    static constexpr QRgb kMessageBar = 0xFF0F2A22;
    static constexpr QRgb kWhite = 0xFFFFFFFF;

    // A new light theme each time it is asked for.
    static ThemeData light();
    // Loads the bundled fonts, then applies the light theme's palette, style sheet and default
    // font to the whole application. Safe to call more than once.
    static void install(QApplication &app);
    // Registers the bundled font files and the icon fonts with the font database (once per
    // process) and returns the families that are available of the three the typography names.
    static QStringList loadFonts();

private:
    static QPalette palette();
    static QString styleSheet();
};
