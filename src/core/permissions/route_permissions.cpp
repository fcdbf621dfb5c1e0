#include "core/permissions/route_permissions.h"

const std::vector<RoutePermissions::Rule> &RoutePermissions::orderedRules() {
    // Order matters where patterns overlap: the return-creation location needs its own right
    // before the generic returns rule, and the named "/sales/<x>" sections come before the
    // one-segment catch-all. The sale detail, the shift close and the new-movement form need no
    // right of their own: the pages that lead there decide (the close page is for whoever runs
    // the shift, and only the movements list, which checks the right to create, can open the
    // form, since the form needs the list's state to be built).
    static const std::vector<Rule> rules = [] {
        const std::pair<const char *, const char *> table[] = {
            {"^/settings/bluetooth-printer$", "setting.manage"},
            {"^/daily-summary$", "daily_summary.view"},
            {"^/inventory/[^/]+$", "inventory.read"},
            {"^/inventory$", "inventory.read"},
            {"^/inventory-movements/[^/]+$", "inventorymovement.read"},
            {"^/inventory-movements$", "inventorymovement.read"},
            {"^/sales/returns/create$", "sale.return.create"},
            {"^/sales/returns/[^/]+$", "sale.read"},
            {"^/sales/returns$", "sale.read"},
            {"^/sales/payment-types$", "paymentmethod.read"},
            {"^/sales/cash-outflows$", "daily_summary.view"},
            {"^/sales/shift$", "shift.view"},
            {"^/sales/history$", "sale.read"},
            {"^/sales/create$", "sale.create"},
            {"^/sales/[^/]+$", "sale.read"},
            {"^/sales$", "sale.create"},
        };
        std::vector<Rule> list;
        for (const auto &[pattern, code] : table) {
            list.push_back({QRegularExpression(QString::fromLatin1(pattern)), QString::fromLatin1(code)});
        }
        return list;
    }();
    return rules;
}

QString RoutePermissions::normalizePath(const QString &path) {
    if (path.isEmpty()) return QStringLiteral("/");
    if (path.size() == 1) return path;
    if (path.endsWith(QLatin1Char('/'))) return path.left(path.size() - 1);
    return path;
}

bool RoutePermissions::isAlwaysAllowedAuthenticated(const QString &path) {
    const QString p = normalizePath(path);
    return p == QLatin1String("/profile") || p == QLatin1String("/splash") || p == QLatin1String("/login");
}

std::optional<QString> RoutePermissions::requiredPermissionForPath(const QString &path) {
    const QString p = normalizePath(path);
    if (isAlwaysAllowedAuthenticated(p)) return std::nullopt;
    for (const auto &rule : orderedRules()) {
        if (rule.pattern.match(p).hasMatch()) return rule.permission;
    }
    return std::nullopt;
}

std::optional<QString> RoutePermissions::redirectPathIfDenied(const QString &path, const PermissionTest &can) {
    const QString p = normalizePath(path);
    if (isAlwaysAllowedAuthenticated(p)) return std::nullopt;
    const auto required = requiredPermissionForPath(p);
    if (!required || can(*required)) return std::nullopt;
    // Whoever may open a shift may see the shift section without the right to view shifts.
    if (p == QLatin1String("/sales/shift") && can(QStringLiteral("shift.open"))) return std::nullopt;
    if (p == QLatin1String("/sales") && can(QStringLiteral("sale.read"))) return QStringLiteral("/sales/history");
    return fallbackHome(can);
}

QString RoutePermissions::fallbackHome(const PermissionTest &can) {
    // Every answer is a location the same user may open, so a redirect never loops.
    if (can(QStringLiteral("sale.create"))) return QStringLiteral("/sales");
    if (can(QStringLiteral("sale.read"))) return QStringLiteral("/sales/history");
    if (can(QStringLiteral("shift.open"))) return QStringLiteral("/sales/shift");
    if (can(QStringLiteral("shift.view"))) return QStringLiteral("/sales/shift");
    if (can(QStringLiteral("daily_summary.view"))) return QStringLiteral("/daily-summary");
    return QStringLiteral("/profile");
}
