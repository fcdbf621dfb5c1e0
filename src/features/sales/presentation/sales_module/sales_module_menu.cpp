/*
 * Keeps the sales module's destinations as a table of values and turns each into a widget. A menu
 * takes the list from entries(), makes a Row with rowFor() and hands it to placed(), which wraps
 * it in an EntryGuard unless everybody may see it. The guard asks visibleTo() again at each state
 * of the sign-in, so rows appear and vanish without the menu being rebuilt. A Row knows its look
 * but not its entry, so whoever builds the menu connects the click, to navigate() or to handling
 * of its own.
 */
#include "features/sales/presentation/sales_module/sales_module_menu.h"

#include "app/theme/app_theme.h"
#include "core/permissions/route_permissions.h"
#include "app/router/router.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/auth/presentation/profile_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace salesmenu {

namespace {
// The texts go through fromUtf8 because labels hold accented letters, as in "Métodos de pago". An
// entry that leaves out the rule is open to everybody, so a restricted one must name its rule, and
// its ids unless the rule is Rule::route. The flags for drawer, separator and red colour keep
// their defaults here; entries() sets them on the returned value.
Entry entryOf(const char *key, const char *label, std::optional<QString> subtitle, AppIcon icon, Action action,
              const char *location, Rule rule = Rule::always, QList<int> permissionIds = {}) {
    Entry entry;
    entry.key = QString::fromUtf8(key);
    entry.label = QString::fromUtf8(label);
    entry.drawerSubtitle = std::move(subtitle);
    entry.icon = icon;
    entry.action = action;
    entry.location = QString::fromUtf8(location);
    entry.rule = rule;
    entry.permissionIds = std::move(permissionIds);
    return entry;
}
}  // namespace

QList<Entry> entries(bool inDrawer) {
    QList<Entry> list;
    list.append(entryOf("pos", "Punto de venta", QStringLiteral("Nueva venta en caja"), AppIcon::pointOfSale, Action::go,
                        "/sales", Rule::permission, {114}));
    list.append(entryOf("printer", "Impresora POS", std::nullopt, AppIcon::printer, inDrawer ? Action::push : Action::go,
                        "/settings/bluetooth-printer"));
    if (inDrawer) {
        // The location is empty because navigate() does nothing for Action::sync: the menu showing
        // this row has to connect the click itself.
        Entry sync = entryOf("sync", "Sincronizar datos", std::nullopt, AppIcon::sync, Action::sync, "");
        sync.drawerOnly = true;
        list.append(sync);
    }
    list.append(entryOf("sales_history", "Historial de ventas", std::nullopt, AppIcon::history, Action::go,
                        "/sales/history", Rule::permission, {113}));
    list.append(entryOf("returns", "Devoluciones", std::nullopt, AppIcon::assignmentReturn, Action::go, "/sales/returns",
                        Rule::permission, {113}));
    // Shown to the users the withdrawals' location admits, so the menu never offers a page the
    // router would turn them away from.
    list.append(entryOf("cash_outflows", "Retiros de caja", std::nullopt, AppIcon::savings, Action::go,
                        "/sales/cash-outflows", Rule::route));
    // One of the two ids is enough: a user holding only 1074 fails the first test in visibleTo(),
    // passes the second and sees the entry.
    list.append(entryOf("shifts", "Turnos", std::nullopt, AppIcon::schedule, Action::go, "/sales/shift", Rule::anyOf,
                        {1073, 1074}));
    list.append(entryOf("daily_summary", "Brenmo Diario", std::nullopt, AppIcon::receipt, Action::go, "/daily-summary",
                        Rule::permission, {1062}));
    list.append(entryOf("inventory", "Inventario", QStringLiteral("Solo lectura"), AppIcon::inventory, Action::go,
                        "/inventory", Rule::permission, {10}));
    list.append(entryOf("inventory_movements", "Movimientos de inventario", std::nullopt, AppIcon::sort, Action::go,
                        "/inventory-movements", Rule::permission, {12}));
    list.append(entryOf("payment_types", "Métodos de pago", std::nullopt, AppIcon::payments, Action::go,
                        "/sales/payment-types", Rule::permission, {1071}));
    Entry profile = entryOf("profile", "Mi perfil", QStringLiteral("Cuenta, impresora y cerrar sesión"),
                            AppIcon::person, Action::go, "/profile");
    // Set before the append, which stores a copy; a change to the local entry afterwards would not
    // reach the list.
    profile.separatorBefore = true;
    list.append(profile);
    Entry logout = entryOf("logout", "Cerrar sesión", std::nullopt, AppIcon::logout, Action::logout, "");
    logout.destructive = true;
    list.append(logout);
    return list;
}

// Without a user only Rule::always passes. Rule::permission and Rule::anyOf share one loop that
// stops at the first id the user holds, so the two differ in name only, and an empty id list under
// either hides the entry from everybody.
bool visibleTo(const Entry &entry, const std::optional<User> &user) {
    switch (entry.rule) {
    case Rule::always: return true;
    case Rule::permission:
    case Rule::anyOf:
        if (!user) return false;
        for (int id : entry.permissionIds) {
            if (user->hasPermissionId(id)) return true;
        }
        return false;
    case Rule::route:
        if (!user) return false;
        // No redirect path means the router would let the user in. This rule asks for permissions
        // by code, where the loop above asks by number.
        return !RoutePermissions::redirectPathIfDenied(entry.location,
                                                       [&user](const QString &code) { return user->hasPermission(code); });
    }
    // Reached only with a value outside the enum, which then hides the entry.
    return false;
}

// The row is created without a parent, so nothing owns it until placed() puts it under one.
Row *rowFor(const Entry &entry, bool withSubtitle, const QString &suffix) {
    auto *row = new Row(entry.icon, entry.label, withSubtitle ? entry.drawerSubtitle : std::nullopt);
    row->setObjectName(entry.key + suffix);
    if (entry.destructive) {
        // Replaces the neutral colours the Row constructor has already applied.
        row->setAccent(QColor::fromRgba(AppTheme::kError), QColor::fromRgba(AppTheme::kError), false);
    }
    return row;
}

// The caller must add the returned widget to its layout, not the row it passed in: for a
// restricted entry the row already sits in the guard's own layout, and moving it out would leave
// the guard empty.
QWidget *placed(const Entry &entry, Row *row, AuthBloc *auth, QWidget *parent) {
    if (entry.rule == Rule::always) {
        row->setParent(parent);
        return row;
    }
    return new EntryGuard(auth, entry, row, parent);
}

QWidget *separator(const QString &objectName, QWidget *parent) {
    auto *rule = new QFrame(parent);
    rule->setObjectName(objectName);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: #E1E5E2;"));
    return rule;
}

// With no router, go and push do nothing. The context is used only by the sign-out, to find the
// window for its dialog, and must not be null there.
void navigate(const Entry &entry, Router *router, AuthBloc *auth, QWidget *context) {
    switch (entry.action) {
    case Action::go:
        if (router) router->go(entry.location);
        break;
    case Action::push:
        if (router) router->push(entry.location);
        break;
    case Action::logout: showLogoutConfirmDialog(context->window(), auth); break;
    case Action::sync: break;  // the drawer runs it itself
    }
}

// ---------------------------------------------------------------------------------------------

Row::Row(AppIcon icon, const QString &label, const std::optional<QString> &subtitle, QWidget *parent)
    : QPushButton(parent), m_icon(icon) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The button's own text stays empty, as the label is a child widget, so assistive tools need
    // the name set here.
    setAccessibleName(label);
    setProperty("role", "menu_row");
    // The focus is a ring on the entry's own rounded edge. The style's own focus frame is off: it
    // would be drawn inside the theme's button padding, a box offset from the entry.
    setStyleSheet(QStringLiteral(
        "salesmenu--Row { background: transparent; border: none; border-radius: 10px; text-align: left;"
        " outline: none; }"
        "salesmenu--Row:hover { background: #EEF3F1; }"
        "salesmenu--Row:focus { background: #E3EFEC; border: 2px solid #0F766E; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(20, 20);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_label = new QLabel(label, this);
    m_label->setObjectName(QStringLiteral("menu_row_label"));
    m_label->setTextFormat(Qt::PlainText);
    // A long label ("Movimientos de inventario" in the 240 px sidebar) takes a second line instead
    // of being cut; the row grows with it.
    m_label->setWordWrap(true);
    texts->addWidget(m_label);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("menu_row_subtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    texts->addWidget(m_subtitle);
    // The texts have the only stretch in the row, so they take the spare width and keep the pill
    // at the right edge.
    row->addLayout(texts, 1);
    m_pill = new QLabel(this);
    m_pill->setObjectName(QStringLiteral("menu_row_pill"));
    m_pill->setAlignment(Qt::AlignCenter);
    m_pill->setMinimumWidth(24);
    m_pill->hide();
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
    // Presses and hovering over the children must reach the button beneath; otherwise a click on
    // the label could miss the row.
    for (QLabel *child : {m_iconLabel, m_label, m_subtitle, m_pill}) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The subtitle label exists even when none is given, so setSubtitle() can show one later. The
    // minimum height is chosen only here, 52 with a subtitle and 40 without, and does not follow
    // such a change.
    if (subtitle) setSubtitle(*subtitle);
    else m_subtitle->hide();
    // Has to come after the icon and text labels are created, since setAccent() writes to both.
    setAccent(QColor::fromRgba(AppTheme::kLabel), QColor::fromRgba(AppTheme::kText), false);
    setMinimumHeight(subtitle ? 52 : 40);
    // A button is fixed to its own height; a row is as high as its wrapped label needs.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The icon is drawn anew in the given colour, for the device pixel ratio at the time of the call.
// The colours are also stored, because the getters could not read them back from the pixmap and
// the style sheet.
void Row::setAccent(const QColor &iconColor, const QColor &labelColor, bool semiBold) {
    m_iconColor = iconColor;
    m_labelColor = labelColor;
    m_iconLabel->setPixmap(AppIcons::pixmap(m_icon, iconColor, 20, devicePixelRatioF()));
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: %2;")
                               .arg(labelColor.name(), semiBold ? QStringLiteral("600") : QStringLiteral("500")));
}

void Row::setSubtitle(const QString &text) {
    m_subtitle->setText(text);
    // Empty text hides the label, so no blank second line is left in the row.
    m_subtitle->setVisible(!text.isEmpty());
}

// Only a missing count hides the pill; a count of 0 is shown as "0".
void Row::setPill(std::optional<int> count, const QColor &color) {
    if (!count) {
        m_pill->hide();
        return;
    }
    m_pill->setText(QString::number(*count));
    QColor tint = color;
    // 0x24 is 36 of 255, about 14 percent, which makes the background a faint wash of the text
    // colour. For the colour (15, 118, 110) the sheet gets rgba(15, 118, 110, 36).
    tint.setAlpha(0x24);
    m_pill->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, %5); border-radius: 10px;"
                                         "padding: 2px 8px; font-weight: 700; font-size: 12px;")
                              .arg(color.name())
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue())
                              .arg(tint.alpha()));
    m_pill->show();
}

QString Row::label() const { return m_label->text(); }
QString Row::subtitle() const { return m_subtitle->text(); }
// isHidden() reads the pill's own flag. isVisible() would also be false while the surrounding menu
// is not on screen, and a pill that is set would then read as none. The text of a hidden pill is
// kept in the label, hence the test.
QString Row::pillText() const { return m_pill->isHidden() ? QString() : m_pill->text(); }

// ---------------------------------------------------------------------------------------------

EntryGuard::EntryGuard(AuthBloc *auth, Entry entry, QWidget *child, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_entry(std::move(entry)), m_child(child) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    // The signal reports later changes only, so apply() is also called once below for the state
    // that holds now. Without a sign-in object nothing is connected and the entry is judged as for
    // no user.
    if (m_auth) connect(m_auth, &StateHolderBase::stateChanged, this, &EntryGuard::apply);
    apply();
}

void EntryGuard::apply() {
    std::optional<User> user;
    if (m_auth) {
        // Only the Authenticated state carries a user; in every other state the entry is judged as
        // if nobody were signed in.
        if (const auto *signedIn = m_auth->state().as<Authenticated>()) user = signedIn->user;
    }
    m_granted = visibleTo(m_entry, user);
    if (m_child) m_child->setVisible(m_granted);
    // Refused: an empty box of no size.
    setSizePolicy(m_granted ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                  m_granted ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // The guard stays in its layout and is shrunk instead of removed, so it keeps its place in the
    // menu order. QWIDGETSIZE_MAX is Qt's default limit and lifts the zero size again once the
    // entry is granted.
    setMaximumSize(m_granted ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : QSize(0, 0));
}

}  // namespace salesmenu
