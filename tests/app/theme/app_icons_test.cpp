/*
 * Renders icons through AppIcons and inspects the pixels, because a missing glyph would still give
 * a pixmap of the right size. The helpers count visible pixels and collect the solid colours,
 * while LogCapture diverts Qt's messages so that a test can count the reports about icons.
 * Together the tests cover distinct glyphs, sizes and caching, unknown names and a font file that
 * cannot be loaded.
 */
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"

#include <QImage>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Global because a Qt message handler is a plain function and cannot carry state of its own.
QStringList g_logged;
void collectIconWarning(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type >= QtWarningMsg && message.contains("AppIcons")) g_logged << message;
}

// Collects the icon warnings logged while it lives.
struct LogCapture {
    // Put back by the destructor, so the handler is restored even when a failed ASSERT leaves the
    // test early. Until then messages that do not match are swallowed, not passed on.
    QtMessageHandler previous;
    LogCapture() {
        g_logged.clear();
        previous = qInstallMessageHandler(collectIconWarning);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

// One fixed format lets images be compared with each other and their alpha be read in the same
// way.
QImage imageOf(const QPixmap &pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

int inkedPixels(const QImage &image) {
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return inked;
}

// The distinct colours of the fully opaque pixels, ignoring the antialiased edge.
QList<QRgb> solidColours(const QImage &image) {
    QList<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) == 255 && !colours.contains(px)) colours << px;
        }
    return colours;
}

}  // namespace

TEST(AppIcons, EveryIconIsItsOwnGlyphInTheColourAsked) {
    AppTheme::loadFonts();
    const QColor colour(0x12, 0x6B, 0xA4);
    QList<QImage> drawn;
    // Walks the enum by number, so the values must run from 0 to kAppIconCount - 1 without gaps.
    for (int i = 0; i < kAppIconCount; ++i) {
        const auto icon = static_cast<AppIcon>(i);
        const AppIcons::Glyph glyph = AppIcons::glyphOf(icon);
        SCOPED_TRACE(glyph.name.toStdString());
        // The font holds the name as one ligature: it never falls back to the name's letters.
        EXPECT_TRUE(AppIcons::holds(glyph.set == IconSet::outlined ? AppIcons::kOutlinedFamily
                                                                   : AppIcons::kRegularFamily,
                                    glyph.name));
        const QPixmap pixmap = AppIcons::pixmap(icon, colour, 24, 1.0);
        ASSERT_EQ(pixmap.size(), QSize(24, 24));
        const QImage image = imageOf(pixmap);
        EXPECT_GT(inkedPixels(image), 20);
        const QList<QRgb> solid = solidColours(image);
        // A list of exactly one colour fails both for a second colour and for a glyph without a
        // single opaque pixel.
        EXPECT_EQ(solid, QList<QRgb>({colour.rgba()}));
        // One image is appended per icon, so the index j is also the enum value of the icon it is
        // compared with.
        for (int j = 0; j < drawn.size(); ++j)
            EXPECT_NE(image, drawn[j]) << "looks like " << AppIcons::glyphOf(static_cast<AppIcon>(j)).name.toStdString();
        drawn << image;
    }
}

TEST(AppIcons, DrawsAtTheAskedSizeAndRatioFromTheCache) {
    // The size is in logical pixels: 20 at ratio 2.0 gives 40 device pixels a side.
    const QPixmap sharp = AppIcons::pixmap(AppIcon::storefront, Qt::black, 20, 2.0);
    EXPECT_EQ(sharp.size(), QSize(40, 40));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    // An equal cacheKey means the same pixmap data, so the second request was not drawn afresh.
    // The next check shows that the colour is part of what tells cached pixmaps apart.
    EXPECT_EQ(AppIcons::pixmap(AppIcon::storefront, Qt::black, 20, 2.0).cacheKey(), sharp.cacheKey());
    EXPECT_NE(AppIcons::pixmap(AppIcon::storefront, Qt::red, 20, 2.0).cacheKey(), sharp.cacheKey());
    // The name reaches the same glyph as the value that maps to it.
    EXPECT_EQ(imageOf(AppIcons::pixmap("storefront", Qt::black, 20, 2.0)), imageOf(sharp));
    // Names the screens to come ask for are there without new code.
    for (const char *name : {"point_of_sale", "qr_code_scanner", "cloud_off", "shopping_bag", "receipt_long", "sell"}) {
        EXPECT_GT(inkedPixels(imageOf(AppIcons::pixmap(name, Qt::black, 24, 1.0))), 20) << name;
    }
}

TEST(AppIcons, UnknownNameDrawsNothingAndIsLoggedOnce) {
    AppTheme::loadFonts();
    LogCapture capture;
    for (int i = 0; i < 3; ++i) {
        // The ratio goes 1.0, 2.0, 3.0, so the device size changes while the logical size stays
        // 24. The single report therefore has to depend on the name, not on a repeated identical
        // request.
        const QPixmap pixmap = AppIcons::pixmap("not_an_icon_name", Qt::black, 24, 1.0 + i);
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(24, 24));
        EXPECT_EQ(inkedPixels(imageOf(pixmap)), 0);
    }
    // A single letter is no icon name either, even though it is a character a font could draw.
    EXPECT_EQ(inkedPixels(imageOf(AppIcons::pixmap("a", Qt::black, 24, 1.0))), 0);
    EXPECT_EQ(inkedPixels(imageOf(AppIcons::pixmap("", Qt::black, 24, 1.0))), 0);
    ASSERT_EQ(g_logged.filter("not_an_icon_name").size(), 1);
    EXPECT_EQ(g_logged.size(), 3);  // the name, "a" and the empty one
}

TEST(AppIcons, MissingFontLeavesEmptySquaresAndIsLoggedOnce) {
    LogCapture capture;
    const QString family = QStringLiteral("Lirvane Missing Icons");
    EXPECT_FALSE(AppIcons::registerFont(QStringLiteral("/nonexistent/MissingIcons.ttf"), family));
    // The same file and family fail again, but the count below stays at 1.
    EXPECT_FALSE(AppIcons::registerFont(QStringLiteral("/nonexistent/MissingIcons.ttf"), family));
    EXPECT_EQ(g_logged.size(), 1);
    const QPixmap pixmap = AppIcons::render(family, QStringLiteral("storefront"), Qt::black, 24, 2.0);
    // The empty square keeps its full size, 24 at ratio 2.0 being 48.
    EXPECT_EQ(pixmap.size(), QSize(48, 48));
    EXPECT_EQ(inkedPixels(imageOf(pixmap)), 0);
    EXPECT_EQ(g_logged.size(), 1);  // each icon is not reported again
    // An earlier failure must not stop a font that does exist from registering.
    EXPECT_TRUE(AppIcons::registerFont(AppIcons::kRegularFontFile, AppIcons::kRegularFamily));
}
