/*
 * Draws icons as text: an enum value becomes a glyph name and a set, and the ligature in that
 * set's font turns the name into one picture. The pixmap overloads load the fonts first, look in
 * QPixmapCache and otherwise call render, which checks the family and the name before it paints
 * and returns a transparent square if either is lacking. Known families, ligature answers and
 * logged messages live in unguarded statics, so calls belong on the GUI thread, as QPixmap itself
 * does.
 */
#include "app/theme/app_icons.h"

#include "app/theme/app_theme.h"
#include "core/utils/log.h"

#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>
#include <QTextLayout>

namespace {

QFont iconFont(const QString &family, int size) {
    QFont font(family);
    font.setPixelSize(size);
    // Never borrow letters from another font: a name the icon font lacks must not show as text.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    // Without hinting the outlines are not fitted to the pixel grid, so a glyph keeps its shape
    // from size to size.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Handed out by reference so that registerFont can remove an entry after adding a font; a
// remembered "false" would otherwise hold for the rest of the run.
QHash<QString, bool> &availableFamilies() {
    static QHash<QString, bool> known;
    return known;
}

// Whether the font database offers `family`; asked once per family, as the list is long.
bool familyAvailable(const QString &family) {
    auto &known = availableFamilies();
    auto it = known.find(family);
    if (it == known.end()) it = known.insert(family, QFontDatabase::families().contains(family));
    return *it;
}

// Repeats are recognised by `what`, not by the text: a second message under the same key is
// dropped even if it reads differently.
void logOnce(const QString &what, const QString &message) {
    static QSet<QString> logged;
    if (logged.contains(what)) return;
    logged.insert(what);
    LOG_WARN("AppIcons") << message;
}

QPixmap emptySquare(int size, qreal devicePixelRatio) {
    // Device pixels: size 24 at ratio 2.0 gives a side of 48. A negative size is clamped to 0,
    // which makes a null pixmap.
    const int side = qMax(0, qRound(size * devicePixelRatio));
    QPixmap pm(side, side);
    // With the ratio set, a painter on this pixmap works in logical pixels, which lets render draw
    // in plain `size` units.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap has undefined content, so it must be cleared before it is returned or painted
    // on.
    pm.fill(Qt::transparent);
    return pm;
}

// loadFonts goes through the family list on every call, so the static limits this path to one
// call. loadFonts in turn calls registerFont, which must not lead back here: re-entering the
// initialisation of `loaded` is undefined behaviour.
void ensureFonts() {
    static const bool loaded = [] {
        AppTheme::loadFonts();
        return true;
    }();
    Q_UNUSED(loaded);
}

}  // namespace

// The switch has no default, so a compiler can warn about a new icon without a case. Entries that
// name no set use the regular one.
AppIcons::Glyph AppIcons::glyphOf(AppIcon icon) {
    switch (icon) {
    case AppIcon::checkCircle: return {QStringLiteral("check_circle_outline")};
    case AppIcon::checkCircleFilled: return {QStringLiteral("check_circle")};
    case AppIcon::errorCircle: return {QStringLiteral("error_outline")};
    case AppIcon::warning: return {QStringLiteral("warning")};
    case AppIcon::info: return {QStringLiteral("info_outline")};
    case AppIcon::storefront: return {QStringLiteral("storefront")};
    case AppIcon::storeOutlined: return {QStringLiteral("store"), IconSet::outlined};
    case AppIcon::allInclusive: return {QStringLiteral("all_inclusive")};
    case AppIcon::close: return {QStringLiteral("close")};
    case AppIcon::expandMore: return {QStringLiteral("expand_more")};
    case AppIcon::logout: return {QStringLiteral("logout")};
    case AppIcon::person: return {QStringLiteral("person")};
    case AppIcon::inbox: return {QStringLiteral("inbox")};
    case AppIcon::copy: return {QStringLiteral("content_copy")};
    case AppIcon::update: return {QStringLiteral("update")};
    case AppIcon::mail: return {QStringLiteral("mail_outline")};
    case AppIcon::lock: return {QStringLiteral("lock_outline")};
    case AppIcon::eye: return {QStringLiteral("visibility")};
    case AppIcon::eyeOff: return {QStringLiteral("visibility_off")};
    case AppIcon::arrowBack: return {QStringLiteral("arrow_back")};
    case AppIcon::menu: return {QStringLiteral("menu")};
    case AppIcon::arrowUpward: return {QStringLiteral("arrow_upward")};
    case AppIcon::arrowDownward: return {QStringLiteral("arrow_downward")};
    case AppIcon::sort: return {QStringLiteral("swap_vert")};
    case AppIcon::download: return {QStringLiteral("download")};
    case AppIcon::check: return {QStringLiteral("check")};
    case AppIcon::add: return {QStringLiteral("add")};
    case AppIcon::edit: return {QStringLiteral("edit"), IconSet::outlined};
    case AppIcon::deleteOutlined: return {QStringLiteral("delete_outline")};
    case AppIcon::printer: return {QStringLiteral("print")};
    case AppIcon::receipt: return {QStringLiteral("receipt_long")};
    case AppIcon::network: return {QStringLiteral("lan")};
    case AppIcon::usb: return {QStringLiteral("usb")};
    case AppIcon::computer: return {QStringLiteral("computer")};
    case AppIcon::skip: return {QStringLiteral("skip_next")};
    case AppIcon::money: return {QStringLiteral("attach_money")};
    case AppIcon::pointOfSale: return {QStringLiteral("point_of_sale")};
    case AppIcon::sync: return {QStringLiteral("sync")};
    case AppIcon::history: return {QStringLiteral("history")};
    case AppIcon::assignmentReturn: return {QStringLiteral("assignment_return")};
    case AppIcon::savings: return {QStringLiteral("savings")};
    case AppIcon::schedule: return {QStringLiteral("schedule")};
    case AppIcon::inventory: return {QStringLiteral("inventory_2")};
    case AppIcon::payments: return {QStringLiteral("payments")};
    case AppIcon::playArrow: return {QStringLiteral("play_arrow")};
    case AppIcon::chevronRight: return {QStringLiteral("chevron_right")};
    case AppIcon::shoppingBag: return {QStringLiteral("shopping_bag")};
    case AppIcon::arrowForward: return {QStringLiteral("arrow_forward")};
    case AppIcon::gridView: return {QStringLiteral("grid_view")};
    case AppIcon::localCafe: return {QStringLiteral("local_cafe")};
    case AppIcon::bakeryDining: return {QStringLiteral("bakery_dining")};
    case AppIcon::localDrink: return {QStringLiteral("local_drink")};
    case AppIcon::cookie: return {QStringLiteral("cookie")};
    case AppIcon::lunchDining: return {QStringLiteral("lunch_dining")};
    case AppIcon::category: return {QStringLiteral("category")};
    case AppIcon::removeCircle: return {QStringLiteral("remove_circle_outline")};
    case AppIcon::addCircle: return {QStringLiteral("add_circle_outline")};
    case AppIcon::tag: return {QStringLiteral("local_offer")};
    case AppIcon::refresh: return {QStringLiteral("refresh")};
    case AppIcon::calculate: return {QStringLiteral("calculate")};
    case AppIcon::cloudUpload: return {QStringLiteral("cloud_upload")};
    case AppIcon::save: return {QStringLiteral("save")};
    case AppIcon::cloudOff: return {QStringLiteral("cloud_off")};
    case AppIcon::circleOutline: return {QStringLiteral("radio_button_unchecked")};
    case AppIcon::errorFilled: return {QStringLiteral("error")};
    case AppIcon::block: return {QStringLiteral("block")};
    // The same name as `payments`, told apart by the set alone; the family in pixmap's cache key
    // keeps the two from sharing an image.
    case AppIcon::paymentsOutlined: return {QStringLiteral("payments"), IconSet::outlined};
    }
    // Reached only by a value outside the enum. The empty name fails the length test in holds, so
    // it ends as an empty square.
    return {};
}

// Lays the name out without drawing it and counts the glyphs: "close" has five characters, and
// only a ligature brings them down to one.
bool AppIcons::holds(const QString &family, const QString &name) {
    // A ligature turns the whole name into one glyph; a single character never is one.
    if (name.size() < 2 || !familyAvailable(family)) return false;
    // Answers are remembered only once the family is available, so a "false" caused by a missing
    // font is not kept and can change after registration.
    static QHash<QString, bool> known;
    const QString key = family + QLatin1Char('/') + name;
    auto it = known.find(key);
    if (it != known.end()) return *it;
    QTextLayout layout(name, iconFont(family, 24));
    // glyphRuns has something to return only after a line was created between beginLayout and
    // endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // The size tests come first, as front() needs a non-empty list. The family comparison rejects
    // a single glyph that came from a substitute font.
    const bool single = runs.size() == 1 && runs.front().glyphIndexes().size() == 1 &&
                        runs.front().rawFont().familyName() == family;
    known.insert(key, single);
    return single;
}

QPixmap AppIcons::render(const QString &family, const QString &name, const QColor &color, int size,
                         qreal devicePixelRatio) {
    QPixmap pm = emptySquare(size, devicePixelRatio);
    // A null pixmap cannot be painted on, so this returns before a painter is opened.
    if (size <= 0) return pm;
    // A missing font was reported when it was registered; every icon is then an empty square.
    if (!familyAvailable(family)) return pm;
    // The family is known to be present here, so a failure is down to the name, and the message
    // says so.
    if (!holds(family, name)) {
        logOnce(family + QLatin1Char('/') + name,
                QStringLiteral("el icono \"%1\" no existe en la fuente %2").arg(name, family));
        return pm;
    }
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The font is as high as the square in logical pixels; the painter scales both by the pixmap's
    // ratio.
    p.setFont(iconFont(family, size));
    p.setPen(color);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, name);
    return pm;
}

QPixmap AppIcons::pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio, IconSet set) {
    // Must precede the drawing: an icon rendered before its font is loaded would enter the cache
    // as an empty square.
    ensureFonts();
    const QString &family = set == IconSet::outlined ? kOutlinedFamily : kRegularFamily;
    // The colour is written with its alpha, so translucent variants stay apart. Opaque black
    // "close" at 24 and 2.0 gives "appicon:Material Icons:close:#ff000000:24:2".
    const QString key = QStringLiteral("appicon:%1:%2:%3:%4:%5")
                            .arg(family, name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    const QPixmap drawn = render(family, name, color, size, devicePixelRatio);
    // Empty squares are cached too. The cache may evict entries at its size limit, in which case
    // the next call draws again.
    QPixmapCache::insert(key, drawn);
    return drawn;
}

QPixmap AppIcons::pixmap(AppIcon icon, const QColor &color, int size, qreal devicePixelRatio) {
    const Glyph glyph = glyphOf(icon);
    return pixmap(glyph.name, color, size, devicePixelRatio, glyph.set);
}

QIcon AppIcons::icon(AppIcon icon, const QColor &color, int size) {
    // The ratio is left at its default of 2.0, so a size of 24 holds 48 by 48 device pixels.
    return QIcon(pixmap(icon, color, size));
}

// Success is judged by the family, not by the file: a font that loads but offers another family
// name still gives false.
bool AppIcons::registerFont(const QString &file, const QString &family) {
    if (familyAvailable(family)) return true;  // bundled, installed system-wide or added before
    // An empty path or a file that does not exist skips the loading quietly; the message at the
    // end then covers it.
    if (!file.isEmpty() && QFile::exists(file) && QFontDatabase::addApplicationFont(file) < 0) {
        logOnce(QStringLiteral("font:") + file, QStringLiteral("no se pudo cargar la fuente de iconos ") + file);
    }
    // The lookup at the top has just stored "false" for this family; it must go, or the next line
    // would repeat it without asking the database.
    availableFamilies().remove(family);
    if (familyAvailable(family)) return true;
    logOnce(QStringLiteral("family:") + family,
            QStringLiteral("fuente de iconos no disponible: %1 (%2); los iconos quedarán vacíos")
                .arg(family, file.isEmpty() ? QStringLiteral("sin archivo") : file));
    return false;
}
