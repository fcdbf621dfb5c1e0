#pragma once
// The destinations the sales module's sidebar and drawer offer, in one table, and the widgets both
// build their entries from.
#include "app/theme/app_icons.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

class AuthBloc;
class QLabel;
class Router;
struct User;

namespace salesmenu {

enum class Action { go, push, sync, logout };

// Who sees an entry: everybody, holders of one permission, holders of any of a few, or users the
// router admits to the entry's location.
enum class Rule { always, permission, anyOf, route };

struct Entry {
    QString key;  // object names: "<key>_link" in the sidebar, "<key>_row" in the drawer
    QString label;
    std::optional<QString> drawerSubtitle;
    AppIcon icon = AppIcon::category;
    Action action = Action::go;
    QString location;  // for go and push
    Rule rule = Rule::always;
    QList<int> permissionIds;  // one for Rule::permission, several for Rule::anyOf
    bool drawerOnly = false;
    bool separatorBefore = false;
    bool destructive = false;  // icon and label in red
};

// Every entry, in menu order; `inDrawer` picks the drawer's form of each (push instead of go for
// the printer, and the synchronisation entry).
QList<Entry> entries(bool inDrawer);

// Whether `user` (none before sign-in) may see the entry.
bool visibleTo(const Entry &entry, const std::optional<User> &user);

class Row;

// The row of `entry` as the sidebar (no subtitle) or the drawer shows it, named "<key><suffix>",
// with the sign-out in red.
Row *rowFor(const Entry &entry, bool withSubtitle, const QString &suffix);
// The row itself for entries everybody sees, else the row inside its guard; added to `parent`.
QWidget *placed(const Entry &entry, Row *row, AuthBloc *auth, QWidget *parent);
// A thin horizontal rule.
QWidget *separator(const QString &objectName, QWidget *parent);
// Runs a go, push or sign-out entry; the sign-out asks over `context`'s window.
void navigate(const Entry &entry, Router *router, AuthBloc *auth, QWidget *context);

// One tappable menu row: leading icon, a label, an optional subtitle and an optional trailing pill.
// Enter and Space press it like a click.
class Row : public QPushButton {
    Q_OBJECT
public:
    Row(AppIcon icon, const QString &label, const std::optional<QString> &subtitle, QWidget *parent = nullptr);

    void setAccent(const QColor &iconColor, const QColor &labelColor, bool semiBold);
    void setSubtitle(const QString &text);
    // A pill with `count`; none hides it.
    void setPill(std::optional<int> count, const QColor &color);

    QString label() const;
    QString subtitle() const;
    QString pillText() const;
    QColor iconColor() const { return m_iconColor; }
    QColor labelColor() const { return m_labelColor; }

private:
    AppIcon m_icon;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_pill = nullptr;
    QColor m_iconColor;
    QColor m_labelColor;
};

// Shows `child` only while the signed-in user may see `entry`; otherwise it takes no space. It
// follows every state of the sign-in.
class EntryGuard : public QWidget {
    Q_OBJECT
public:
    EntryGuard(AuthBloc *auth, Entry entry, QWidget *child, QWidget *parent = nullptr);
    bool isGranted() const { return m_granted; }

private:
    void apply();

    QPointer<AuthBloc> m_auth;
    Entry m_entry;
    QPointer<QWidget> m_child;
    bool m_granted = false;
};

}  // namespace salesmenu
