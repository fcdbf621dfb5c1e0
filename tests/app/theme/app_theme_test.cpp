/*
 * Checks the theme from its plain values up to real widgets: text styles, bundled fonts,
 * interpolation of theme extensions and the installed style sheet. Fonts are loaded before
 * anything is measured, since Qt quietly substitutes another family for one it does not know. The
 * last test changes the shared QApplication, so it takes the style sheet off again once the
 * widgets have been laid out.
 */
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "app/theme/theme_extensions.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(AppTypography, OutfitTightensOnlyAboveTwentyPixels) {
    const TextTheme t = AppTypography::textTheme();
    // The optional spacing tells a style that sets no letter spacing (nullopt) from one that sets
    // it to 0.0.
    struct Case { const char *name; TextStyle style; QString family; int size; int weight; std::optional<qreal> spacing; };
    // The Outfit rows fix the boundary: 22 pixels still gets -0.5, while 20 already gets 0.0. The
    // Inter and Space Grotesk rows leave the spacing unset, even at 28 pixels.
    const Case cases[] = {
        {"displayLarge", t.displayLarge, "Outfit", 32, 800, -0.5},
        {"displaySmall", t.displaySmall, "Outfit", 24, 700, -0.5},
        {"headlineLarge", t.headlineLarge, "Outfit", 22, 700, -0.5},
        {"headlineMedium", t.headlineMedium, "Outfit", 20, 600, 0.0},
        {"headlineSmall", t.headlineSmall, "Outfit", 18, 600, 0.0},
        {"titleLarge", t.titleLarge, "Inter", 18, 600, std::nullopt},
        {"bodyMedium", t.bodyMedium, "Inter", 14, 400, std::nullopt},
        {"labelSmall", t.labelSmall, "Inter", 11, 500, std::nullopt},
        {"amount", AppTypography::amount(), "Space Grotesk", 18, 600, std::nullopt},
        {"amountLarge", AppTypography::amountLarge(), "Space Grotesk", 28, 700, std::nullopt},
        {"folio", AppTypography::folio(), "Space Grotesk", 16, 700, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.style.family, c.family) << c.name;
        EXPECT_EQ(c.style.pixelSize, c.size) << c.name;
        EXPECT_EQ(c.style.weight, c.weight) << c.name;
        EXPECT_EQ(c.style.letterSpacing, c.spacing) << c.name;
        EXPECT_EQ(c.style.color, QColor(0x0F, 0x1F, 0x1A)) << c.name;
    }
}

TEST(AppTheme, BundledFamiliesRegisterWithTheirWeights) {
    const QStringList available = AppTheme::loadFonts();
    EXPECT_TRUE(available.contains("Inter"));
    EXPECT_TRUE(available.contains("Outfit"));
    EXPECT_TRUE(available.contains("Space Grotesk"));
    // Each weight the styles ask for has its own face, so nothing is drawn synthetically bold.
    for (const TextStyle &style : {AppTypography::textTheme().displayLarge,
                                   AppTypography::textTheme().headlineMedium,
                                   AppTypography::amount(), AppTypography::amountLarge()}) {
        // QFontInfo describes the font Qt really matched, not the one requested, so a missing
        // family or weight shows up here as a difference.
        const QFontInfo info(style.font());
        EXPECT_EQ(info.family(), style.family);
        EXPECT_EQ(info.weight(), style.weight) << style.family.toStdString() << " " << style.weight;
    }
}

TEST(AppTheme, AmountDigitsAreTabular) {
    AppTheme::loadFonts();
    for (const TextStyle &style :
         {AppTypography::amount(), AppTypography::amountLarge(), AppTypography::folio()}) {
        // The floating-point metrics keep fractions of a pixel that the integer ones would round
        // away, hiding small differences between digits.
        const QFontMetricsF metrics(style.font());
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit) {
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero)
                << digit << " at " << style.pixelSize;
        }
        // Whole amounts of the same length line up in a column.
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance("1.111,11"), metrics.horizontalAdvance("8.908,40"));
    }
}

TEST(ThemeExtensions, InterpolateTowardsTheSameKindOnly) {
    const AppSpacing a;
    // Nine zeros make the results easy to work out: half-way to b is half of a's own value.
    const AppSpacing b({0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(*dynamic_cast<AppSpacing *>(a.lerp(&b, 0).get()), a);
    EXPECT_EQ(*dynamic_cast<AppSpacing *>(a.lerp(&b, 1).get()), b);
    // The extension returned by lerp is a temporary that dies at the end of this statement, so
    // half has to be a copy and not a reference.
    const auto half = *dynamic_cast<AppSpacing *>(a.lerp(&b, 0.5).get());
    // The default value at index 8 is 48, and 48 + (0 - 48) * 0.5 = 24. At index 0, 4 becomes 2 in
    // the same way.
    EXPECT_DOUBLE_EQ(half.values()[8], 24);
    EXPECT_DOUBLE_EQ(half.values()[0], 2);

    const AppPosPreset preset;
    // Given another kind of extension, lerp returns the receiver's own values, here even at 0.7
    // where a switch to the other side might be expected. The next line checks the opposite
    // direction.
    EXPECT_EQ(*dynamic_cast<AppSpacing *>(a.lerp(&preset, 0.7).get()), a);
    EXPECT_EQ(*dynamic_cast<AppPosPreset *>(preset.lerp(&a, 0.7).get()), preset);

    const AppPosPreset black(PosDirection::equilibrado, {Qt::black, Qt::black, Qt::black, Qt::black});
    const auto mid = *dynamic_cast<AppPosPreset *>(preset.lerp(&black, 0.5).get());
    EXPECT_EQ(mid.direction(), PosDirection::equilibrado);
    // Colour channels are stored as integers, so the middle is only close to 0.5 and needs a
    // tolerance.
    EXPECT_NEAR(mid.colors()[1].redF(), 0.5, 0.01);  // white half-way to black
    // The third default colour is translucent: 0x1A is 26 of 255, about a tenth.
    EXPECT_EQ(preset.colors()[2].alpha(), 0x1A);
}

namespace {
QStringList g_warnings;
void collectParseWarning(QtMsgType type, const QMessageLogContext &, const QString &message) {
    // Qt reports a style sheet it cannot read with "Could not parse ...".
    if (type >= QtWarningMsg && message.contains("parse", Qt::CaseInsensitive)) g_warnings << message;
}
}  // namespace

TEST(ScreenTheme, StyleSheetParsesAndReachesTheWidgets) {
    g_warnings.clear();
    // Installed before the theme so that messages from setting the sheet and from styling the
    // widgets are both caught.
    const auto previous = qInstallMessageHandler(collectParseWarning);
    AppTheme::install(*qApp);
    // The page lives on the stack and owns the layout and both controls as their parent, so
    // nothing is deleted by hand.
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *button = new QPushButton("Guardar", &page);
    auto *input = new QLineEdit(&page);
    layout->addWidget(button);
    layout->addWidget(input);
    page.resize(400, 300);
    page.show();
    // Lets the pending show and layout events run while the handler is still in place; the
    // button's height is read from this pass.
    QApplication::processEvents();
    qInstallMessageHandler(previous);
    // The sheet applies to the whole application and would otherwise style the widgets of later
    // tests.
    qApp->setStyleSheet(QString());

    // Reported only after the earlier handler is back, with one failure for each collected message
    // so its text appears in the test output.
    for (const QString &w : g_warnings) ADD_FAILURE() << w.toStdString();
    EXPECT_GE(button->height(), 54);
    // The sheet is already gone, so these colours and the font below come from the application's
    // palette and font, which install sets separately.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xF2, 0xF2, 0xF7));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(0x0F, 0x76, 0x6E));
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), "Inter");
}
