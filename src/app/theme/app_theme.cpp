#include "app/theme/app_theme.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_radius.h"
#include "app/theme/app_typography.h"
#include "core/utils/log.h"
#include "shared/widgets/modal_shade.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>

static void initAssetResources() { Q_INIT_RESOURCE(assets); }

namespace {
// The tint of a selected row: the primary colour at one eighth, opaque so it does not depend on
// what lies under the list.
constexpr QRgb kSelectedRow = 0xFFE0EFED;

QString css(QRgb rgb) {
    const QColor c = QColor::fromRgba(rgb);
    if (c.alpha() == 255) return c.name(QColor::HexRgb).toUpper();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

QStringList AppTheme::loadFonts() {
    static const bool loaded = [] {
        initAssetResources();
        const QDir dir(QStringLiteral(":/fonts"));
        for (const QString &name : dir.entryList({QStringLiteral("*.woff")}, QDir::Files)) {
            if (QFontDatabase::addApplicationFont(dir.filePath(name)) < 0) {
                LOG_WARN("AppTheme.loadFonts") << "no se pudo cargar la fuente " << name;
            }
        }
        // The icons: the regular set from the Debian package, the outlined one bundled above.
        // Without them the app still runs, with empty icons.
        AppIcons::registerFont(AppIcons::kRegularFontFile, AppIcons::kRegularFamily);
        AppIcons::registerFont(QString(), AppIcons::kOutlinedFamily);
        return true;
    }();
    Q_UNUSED(loaded);
    QStringList available;
    const QStringList families = QFontDatabase::families();
    for (const QString &family :
         {AppTypography::kInter, AppTypography::kOutfit, AppTypography::kSpaceGrotesk}) {
        if (families.contains(family)) {
            available << family;
        } else {
            LOG_WARN("AppTheme.loadFonts") << "familia no disponible: " << family;
        }
    }
    return available;
}

QPalette AppTheme::palette() {
    QPalette p;
    const QColor text = QColor::fromRgba(kText);
    const QColor white = QColor::fromRgba(kWhite);
    const QColor hint = QColor::fromRgba(kHint);
    p.setColor(QPalette::Window, QColor::fromRgba(kPage));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(kPage));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, hint);
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Highlight, QColor::fromRgba(kPrimary));
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, QColor::fromRgba(kPrimary));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(kMessageBar));
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Light, white);
    p.setColor(QPalette::Midlight, QColor::fromRgba(kBorder));
    p.setColor(QPalette::Mid, QColor::fromRgba(kBorder));
    p.setColor(QPalette::Dark, hint);
    p.setColor(QPalette::Shadow, text);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, hint);
    }
    return p;
}

QString AppTheme::styleSheet() {
    const TextTheme t = AppTypography::textTheme();
    QString s;
    auto rule = [&s](const QString &selector, const QString &body) {
        s += selector + QStringLiteral(" {") + body + QStringLiteral("}\n");
    };
    const QString primary = css(kPrimary), text = css(kText), border = css(kBorder),
                  page = css(kPage), error = css(kError), hint = css(kHint), white = css(kWhite);

    // Pages and app bar share the page fill.
    rule("QMainWindow, QWidget[role=\"page\"], QWidget[role=\"app_bar\"]",
         QString("background: %1;").arg(page));
    rule("QWidget[role=\"app_bar\"] QLabel", QString("color: %1;").arg(text));
    rule("QLabel[role=\"app_bar_title\"]",
         QString("font-family: \"Inter\"; font-size: 20px; font-weight: 700; color: %1;").arg(text));
    rule("QScrollArea", "background: transparent; border: none;");

    // Cards.
    rule("QFrame[role=\"card\"]",
         QString("background: %1; border: 1px solid %2; border-radius: %3px;")
             .arg(white, border).arg(AppRadius::xl));

    // Input fields: filled, outlined, 12 px corners; the focused border is 2 px wide, the
    // padding shrinks by one pixel so the text does not move.
    const QString inputs = "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, "
                           "QComboBox, QDateEdit, QTimeEdit, QDateTimeEdit";
    rule(inputs, QString("background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                         " padding: 14px 16px; font-size: %5px;"
                         " selection-background-color: %6; selection-color: %7;")
                     .arg(page, text, border).arg(AppRadius::md).arg(t.bodyMedium.pixelSize)
                     .arg(primary, white));
    QString focused;
    for (const QString &w : inputs.split(", ")) focused += (focused.isEmpty() ? "" : ", ") + w + ":focus";
    rule(focused, QString("border: 2px solid %1; padding: 13px 15px;").arg(primary));
    QString withError, focusedError;
    for (const QString &w : inputs.split(", ")) {
        withError += (withError.isEmpty() ? "" : ", ") + w + "[error=\"true\"]";
        focusedError += (focusedError.isEmpty() ? "" : ", ") + w + "[error=\"true\"]:focus";
    }
    rule(withError, QString("border: 1px solid %1;").arg(error));
    rule(focusedError, QString("border: 2px solid %1; padding: 13px 15px;").arg(error));
    rule("QComboBox::drop-down", "border: none; width: 28px;");
    // A plain list under the field: the menu-like popup keeps scroll arrows above and below its
    // rows that eat into the list and cut the last row.
    rule("QComboBox", "combobox-popup: 0;");
    // The popup list is sized from its rows: room round the rows goes on each row, not on the
    // list, or the last row is cut off.
    rule("QComboBox QAbstractItemView",
         QString("background: %1; border: 1px solid %2; selection-background-color: %3;"
                 " selection-color: %4;")
             .arg(white, border, css(0x1A0F766E), text));
    rule("QComboBox QAbstractItemView::item", "padding: 6px 8px;");
    // Selected rows of lists and tables: a pale tint under the text's own colour, focused or not.
    rule("QAbstractItemView",
         QString("selection-background-color: %1; selection-color: %2;").arg(css(kSelectedRow), text));
    rule("QAbstractItemView::item:selected", QString("background: %1; color: %2;").arg(css(kSelectedRow), text));
    rule("QLabel[role=\"input_label\"]",
         QString("color: %1; font-size: %2px;").arg(css(kLabel)).arg(t.bodyMedium.pixelSize));
    rule("QLabel[role=\"input_error\"]", QString("color: %1; font-size: 12px;").arg(error));

    // Buttons: filled (the default), outlined, text and the floating action.
    rule("QPushButton",
         QString("background: %1; color: %2; border: none; border-radius: 14px; min-height: 54px;"
                 " padding: 0 20px; font-size: 16px; font-weight: 600;")
             .arg(primary, white));
    rule("QPushButton:disabled", QString("background: %1; color: %2;").arg(css(0x4D8A9590), white));
    rule("QPushButton:focus", QString("border: 2px solid %1;").arg(css(kSecondary)));
    // Every push button shows its focus through a :focus rule (a ring or a tint of its whole
    // shape); the platform's focus rectangle would be drawn around the text alone, off the shape,
    // and around nothing on buttons whose content is a layout of labels (the sidebar's entries).
    rule("QPushButton", "outline: none;");
    // The compact filled button of a page header: as high as the header's other parts, so a page
    // with an action has the same header as one without.
    rule("QPushButton[variant=\"filled\"]",
         QString("min-height: 40px; max-height: 40px; padding: 0 20px; border-radius: 20px; font-size: %1px;")
             .arg(t.labelLarge.pixelSize));
    rule("QPushButton[variant=\"outlined\"]",
         QString("background: transparent; color: %1; border: 1px solid %2;").arg(text, border));
    rule("QPushButton[variant=\"outlined\"]:focus", QString("border: 2px solid %1;").arg(primary));
    rule("QPushButton[variant=\"text\"]",
         QString("background: transparent; color: %1; border: none; min-height: 0;"
                 " padding: 8px 12px; font-size: %2px; font-weight: 600;")
             .arg(primary).arg(t.labelLarge.pixelSize));
    rule("QPushButton[variant=\"text\"]:disabled", QString("color: %1;").arg(hint));
    // A text button has no shape of its own: the focus draws one, a ring round its padding.
    rule("QPushButton[variant=\"text\"]:focus",
         QString("border: 2px solid %1; border-radius: %2px; padding: 6px 10px;").arg(css(kSecondary)).arg(AppRadius::md));
    // A flat button is a link or an icon on the surface it sits on: no fill of its own, so neither
    // its text nor its icon ever lands on the primary colour they are drawn in.
    rule("QPushButton:flat, QPushButton[flat=\"true\"]",
         QString("background: transparent; color: %1; border: none; min-height: 0; padding: 6px 8px;")
             .arg(primary));
    // Focus is a ring, not a fill: a tint under teal text would take its contrast away.
    rule("QPushButton:flat:focus, QPushButton[flat=\"true\"]:focus",
         QString("border: 2px solid %1; border-radius: %2px; padding: 4px 6px;").arg(css(kSecondary)).arg(AppRadius::md));
    // The extended floating button (icon and label): round ends, its full 56 px high. A radius over
    // half the height would be dropped by the style and leave square corners.
    rule("QPushButton[variant=\"extended_fab\"]",
         QString("background: %1; color: %2; min-height: 56px; max-height: 56px; padding: 0 20px;"
                 " border-radius: 28px;")
             .arg(primary, white));
    rule("QPushButton[variant=\"fab\"]",
         QString("background: %1; color: %2; min-width: 56px; max-width: 56px; min-height: 56px;"
                 " max-height: 56px; padding: 0; border-radius: 28px;")
             .arg(primary, white));

    // A check box's own mark for the focus is a recoloured hairline round its small square: the
    // app's ring goes round the whole box (and its text), in a frame it always keeps so nothing
    // moves when the focus comes.
    rule("QCheckBox", QString("border: 2px solid transparent; border-radius: %1px; padding: 2px;").arg(AppRadius::sm));
    rule("QCheckBox:focus", QString("border: 2px solid %1;").arg(css(kSecondary)));

    // Navigation: the bottom bar and the side navigation.
    rule("QWidget[role=\"bottom_nav\"], QWidget[role=\"navigation_bar\"]", "background: transparent;");
    rule("QToolButton[role=\"nav_item\"]",
         QString("background: transparent; border: none; color: %1; font-size: %2px;"
                 " font-weight: 500; padding: 6px;")
             .arg(hint).arg(t.labelSmall.pixelSize));
    rule("QToolButton[role=\"nav_item\"]:checked",
         QString("color: %1; font-weight: 600; background: %2; border-radius: %3px;")
             .arg(primary, css(0x1F0F766E)).arg(AppRadius::md));
    rule("QToolButton[role=\"nav_item\"]:focus", QString("border: 1px solid %1; border-radius: %2px;")
                                                     .arg(primary).arg(AppRadius::md));

    // Bottom sheets are overlay panels with a drag handle.
    rule("QFrame[role=\"bottom_sheet\"]",
         QString("background: %1; border-top-left-radius: 20px; border-top-right-radius: 20px;")
             .arg(white));
    rule("QFrame[role=\"drag_handle\"]",
         "background: #D0D5D2; border-radius: 2px; min-width: 40px; max-width: 40px;"
         " min-height: 4px; max-height: 4px;");

    // Tabs: labels on the page's own fill, the chosen one in the primary colour over a line of it.
    rule("QTabWidget::pane", QString("border: none; border-top: 1px solid %1;").arg(border));
    rule("QTabBar::tab",
         QString("padding: 10px 24px; color: %1; background: transparent; border: none;"
                 " border-bottom: 2px solid transparent;")
             .arg(css(kLabel)));
    rule("QTabBar::tab:selected", QString("color: %1; font-weight: 600; border-bottom: 3px solid %1;").arg(primary));
    rule("QTabBar:focus", "outline: none;");
    // The focused tab: a tint a person can see, framed by a ring (the chosen tab keeps its line).
    rule("QTabBar::tab:focus", QString("background: %1; border: 2px solid %2; border-radius: %3px;")
                                   .arg(css(0xFFD5EAE5), css(kSecondary)).arg(AppRadius::md));

    // Chips.
    rule("QPushButton[role=\"chip\"], QLabel[role=\"chip\"]",
         QString("background: %1; color: %2; border: 1px solid %3; border-radius: 16px;"
                 " min-height: 0; padding: 8px 14px; font-size: %4px; font-weight: %5;")
             .arg(white, text, border).arg(t.labelMedium.pixelSize).arg(t.labelMedium.weight));
    rule("QPushButton[role=\"chip\"]:checked", QString("background: %1;").arg(css(0x1A0F766E)));

    // Dividers, dialogs, menus and tooltips.
    rule("QFrame[role=\"divider\"]",
         QString("background: %1; border: none; min-height: 1px; max-height: 1px;").arg(border));
    // A dialog is its own window, framed even where no window manager draws one.
    rule("QDialog", QString("background: %1; border: 1px solid %2; border-radius: %3px;").arg(white, border).arg(AppRadius::xl));
    // Scroll bars: a thin rounded handle, no arrow buttons.
    rule("QScrollBar:horizontal", "background: transparent; height: 8px; margin: 0;");
    rule("QScrollBar:vertical", "background: transparent; width: 8px; margin: 0;");
    rule("QScrollBar::handle:horizontal", QString("background: %1; border-radius: 4px; min-width: 32px;").arg(border));
    rule("QScrollBar::handle:vertical", QString("background: %1; border-radius: 4px; min-height: 32px;").arg(border));
    rule("QScrollBar::add-line, QScrollBar::sub-line", "width: 0; height: 0; border: none; background: none;");
    rule("QScrollBar::add-page, QScrollBar::sub-page", "background: none;");
    rule("QLabel[role=\"dialog_title\"]",
         QString("font-family: \"Outfit\"; font-size: %1px; font-weight: %2; color: %3;")
             .arg(t.headlineSmall.pixelSize).arg(t.headlineSmall.weight).arg(text));
    rule("QMenu", QString("background: %1; border: 1px solid %2; padding: 4px;").arg(white, border));
    rule("QMenu::item", "padding: 8px 16px; border-radius: 8px;");
    rule("QMenu::item:selected", QString("background: %1; color: %2;").arg(css(0x1A0F766E), text));
    rule("QToolTip", QString("background: %1; color: %2; border: none; padding: 6px 8px;")
                         .arg(css(kMessageBar), white));
    return s;
}

ThemeData AppTheme::light() {
    return ThemeData{palette(), styleSheet(), AppSpacing(), AppPosPreset()};
}

void AppTheme::install(QApplication &app) {
    loadFonts();
    const ThemeData theme = light();
    QApplication::setPalette(theme.palette);
    app.setFont(AppTypography::textTheme().bodyMedium.font());
    app.setStyleSheet(theme.styleSheet);
    ModalShade::install(app);
}
