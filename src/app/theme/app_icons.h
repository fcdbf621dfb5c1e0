#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The icons of the screens, each one a Material Icons glyph reached by its name through the
// font's ligatures, so they take any colour and size without image files. New icons are new
// values here mapped to a Material name, never painter code.
enum class AppIcon {
    checkCircle,     // outlined check mark in a circle
    checkCircleFilled,
    errorCircle,     // outlined exclamation in a circle
    warning,         // warning triangle
    info,            // outlined letter i in a circle
    storefront,      // filled storefront
    storeOutlined,
    allInclusive,    // the infinity sign
    close,
    expandMore,      // downward chevron
    logout,
    person,
    inbox,
    copy,
    update,
    mail,
    lock,
    eye,
    eyeOff,
    arrowBack,
    menu,            // three horizontal lines
    arrowUpward,
    arrowDownward,
    sort,            // an upward and a downward arrow side by side
    download,
    check,
    add,
    edit,            // pencil
    deleteOutlined,  // bin
    // Receipt printing
    printer,
    receipt,         // a long paper receipt
    network,         // three linked boxes of a wired network
    usb,
    computer,        // a monitor
    skip,            // skip-to-next arrow with a bar
    money,           // a dollar sign
    // The sales module's menus, shift controls, ticket panel and category strip.
    pointOfSale,     // cash register
    sync,            // two circling arrows
    history,         // clock with a backward arrow
    assignmentReturn,  // a form with a return arrow
    savings,         // piggy bank
    schedule,        // clock
    inventory,       // stock box
    payments,        // filled banknote
    playArrow,
    chevronRight,
    shoppingBag,
    arrowForward,
    gridView,        // four squares
    localCafe,       // coffee cup
    bakeryDining,    // bread
    localDrink,      // a glass
    cookie,
    lunchDining,     // a lunch plate
    category,        // generic category shapes
    // The checkout.
    removeCircle,    // outlined minus in a circle
    addCircle,       // outlined plus in a circle
    tag,             // a price tag
    // The shift close.
    refresh,         // a circling arrow
    calculate,       // a calculator
    cloudUpload,     // a cloud with an upward arrow
    // The physical count.
    save,            // a floppy disk
    // Synchronisation.
    cloudOff,        // a cloud struck through
    circleOutline,   // an empty circle
    errorFilled,     // a filled circle with an exclamation mark
    block,           // a circle struck through
    paymentsOutlined,  // a banknote; keep it last (see kAppIconCount)
};
inline constexpr int kAppIconCount = static_cast<int>(AppIcon::paymentsOutlined) + 1;

// The two sets of the font: the regular (mostly filled) one, and the outlined one for the few
// places that ask for an outline the regular set lacks.
enum class IconSet { regular, outlined };

class AppIcons {
public:
    static inline const QString kRegularFamily = QStringLiteral("Material Icons");
    static inline const QString kOutlinedFamily = QStringLiteral("Material Icons Outlined");
    // Where the Debian package fonts-material-design-icons-iconfont puts the regular set.
    static inline const QString kRegularFontFile =
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

    struct Glyph {
        QString name;
        IconSet set = IconSet::regular;
    };
    static Glyph glyphOf(AppIcon icon);

    // The icon drawn centred in a transparent square of `size` logical pixels, cached per name,
    // set, colour, size and ratio. An unknown name, or a missing font, gives the empty square.
    static QPixmap pixmap(AppIcon icon, const QColor &color, int size, qreal devicePixelRatio = 2.0);
    static QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 2.0,
                          IconSet set = IconSet::regular);
    static QIcon icon(AppIcon icon, const QColor &color, int size = 24);

    // Draws `name` in the font `family` without the cache; logs an unknown name once.
    static QPixmap render(const QString &family, const QString &name, const QColor &color, int size,
                          qreal devicePixelRatio);
    // Whether `family` turns `name` into a single glyph of its own (a ligature it holds).
    static bool holds(const QString &family, const QString &name);
    // Adds a font file to the font database and tells whether `family` is then available;
    // logs the reason once when it is not.
    static bool registerFont(const QString &file, const QString &family);
};
