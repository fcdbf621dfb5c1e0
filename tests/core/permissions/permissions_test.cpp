/*
 * Pins down the permission catalogue and the ordered rules that tie a route to the permission it
 * needs. Lookup by code, path normalising and rule matching are checked separately, then together
 * through redirects: a user who lacks the required permission is sent to a home chosen from what
 * they do hold. The route functions take the user's rights as a predicate on codes, made here from
 * a plain list or from a User. The expected values are written out, so a new permission or rule
 * also changes the counts.
 */
#include "core/permissions/permissions.h"
#include "core/permissions/route_permissions.h"
#include "features/auth/domain/user.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {
// Makes the predicate from a list of codes. The list is captured by value, so the predicate stays
// valid after the argument is gone. It matches exact codes only and gives "admin" no special
// meaning.
RoutePermissions::PermissionTest holding(QStringList codes) {
    return [codes](const QString &code) { return codes.contains(code); };
}
}  // namespace

TEST(Permissions, CatalogueHasSeventyNineUniqueEntriesInOrder) {
    const auto &all = Permissions::all();
    ASSERT_EQ(all.size(), 79u);
    // A repeated value is stored once in a set, so fewer than 79 ids or codes would reveal a
    // duplicate.
    QSet<int> ids;
    QSet<QString> codes;
    for (const auto &def : all) {
        ids.insert(def.id);
        codes.insert(def.code);
    }
    EXPECT_EQ(ids.size(), 79);
    EXPECT_EQ(codes.size(), 79);
    EXPECT_EQ(all.front(), (PermissionDef{1, "admin", "Administrador"}));
    // The back office's order, not the id order: payment methods sit between returns and tags.
    EXPECT_EQ(all[50].id, 1069);
    EXPECT_EQ(all[54].code, "tag.read");
    // Id 128 closes the list although 1069 stands earlier, so a position can't be worked out from
    // an id.
    EXPECT_EQ(all.back(), (PermissionDef{128, "publiccatalog.read", "Ver Catálogo Público"}));
}

TEST(Permissions, ByCode) {
    // An id of nullopt marks a code that the lookup must not find; the label is then ignored.
    struct Case { const char *code; std::optional<int> id; const char *label; };
    const Case cases[] = {
        {"sale.create", 114, "Crear Venta"},
        {"sale.return.create", 118, "Crear Devolución de Venta"},
        {"daily_summary.view", 1062, "Ver Brenmo Diario"},
        {"paymentmethod.read", 1071, "Ver métodos de pago"},
        {"shift.close", 1075, "Cerrar Turno"},
        {"Sale.Create", std::nullopt, ""},  // codes are case-sensitive
        {"nope.read", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const auto def = Permissions::byCode(c.code);
        // Stops the test on a mismatch, because the lines below dereference both optionals. Once
        // this holds, an empty def means that the miss was expected.
        ASSERT_EQ(def.has_value(), c.id.has_value()) << c.code;
        if (!def) continue;
        EXPECT_EQ(def->id, *c.id) << c.code;
        EXPECT_EQ(def->label, QString::fromUtf8(c.label)) << c.code;
    }
}

TEST(RoutePermissions, NormalizePath) {
    // Only one trailing slash is dropped, so "/sales//" keeps one of its two. The empty path
    // becomes "/", which is itself left alone, and "x" gets no leading slash.
    const std::pair<const char *, const char *> cases[] = {
        {"", "/"}, {"/", "/"}, {"/sales/", "/sales"}, {"/sales//", "/sales/"}, {"/sales", "/sales"}, {"x", "x"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(RoutePermissions::normalizePath(in), out) << in;
}

TEST(RoutePermissions, RequiredPermissionByOrderedRules) {
    // The first matching rule decides, so narrow rules must precede wide ones: "/sales/history"
    // would also fit the one-segment catch-all. The encoded slash in "a%2Fb" doesn't separate
    // segments, so that path still counts as a single movement. An empty code in this table means
    // that no rule applies.
    const std::pair<const char *, const char *> cases[] = {
        {"/settings/bluetooth-printer", "setting.manage"},
        {"/daily-summary", "daily_summary.view"},
        {"/daily-summary/", "daily_summary.view"},
        {"/inventory/42", "inventory.read"},
        {"/inventory", "inventory.read"},
        {"/inventory-movements/new", "inventorymovement.read"},  // the form's own page checks the right to create
        {"/inventory-movements/a%2Fb", "inventorymovement.read"},
        {"/inventory-movements", "inventorymovement.read"},
        {"/sales/returns/create", "sale.return.create"},  // before the generic returns rule
        {"/sales/returns/r-9", "sale.read"},
        {"/sales/returns", "sale.read"},
        {"/sales/payment-types", "paymentmethod.read"},
        {"/sales/cash-outflows", "daily_summary.view"},
        {"/sales/shift", "shift.view"},
        {"/sales/history", "sale.read"},
        {"/sales/create", "sale.create"},
        {"/sales/anything", "sale.read"},  // one-segment catch-all under /sales
        {"/sales", "sale.create"},
        {"/sales/", "sale.create"},
        {"/sales/detail/77", ""},  // two segments: no rule
        {"/shift/close", ""},
        {"/Sales", ""},  // case-sensitive
        {"/sales/detail/77/x", ""},
        {"/sync-session", ""},
        {"/app/update", ""},
        {"/profile", ""},
        {"/splash", ""},
        {"/login/", ""},
        {"", ""},
        {"/", ""},
    };
    for (const auto &[path, code] : cases) {
        const auto required = RoutePermissions::requiredPermissionForPath(path);
        // No matching rule gives nullopt, which becomes a null QString here; Qt treats that as
        // equal to the table's empty string.
        EXPECT_EQ(required.value_or(QString()), code) << path;
    }
    EXPECT_EQ(RoutePermissions::orderedRules().size(), 16u);
}

TEST(RoutePermissions, RedirectWhenDenied) {
    // expected is nullopt when the user may stay on the path, otherwise the location they are sent
    // to.
    struct Case { const char *path; QStringList held; std::optional<QString> expected; };
    // "/sales/shift" opens with shift.open as well as with shift.view, although its rule names
    // only shift.view. Creating a return needs its own permission, so a user with sale.create and
    // sale.read goes to "/sales" instead. A path without a rule stays open even to a user who
    // holds nothing.
    const Case cases[] = {
        {"/sales", {"sale.create"}, std::nullopt},
        {"/sales", {"sale.read"}, "/sales/history"},
        {"/sales/", {"sale.read"}, "/sales/history"},
        {"/sales", {"daily_summary.view"}, "/daily-summary"},
        {"/sales", {}, "/profile"},
        {"/sales/shift", {"shift.open"}, std::nullopt},
        {"/sales/shift", {"shift.view"}, std::nullopt},
        {"/sales/shift", {"sale.read"}, "/sales/history"},
        {"/sales/returns/create", {"sale.create", "sale.read"}, "/sales"},
        {"/sales/returns/create", {"sale.return.create"}, std::nullopt},
        {"/inventory/9", {"shift.view"}, "/sales/shift"},
        {"/inventory", {"shift.open", "shift.view"}, "/sales/shift"},
        {"/sales/detail/5", {"sale.create"}, std::nullopt},
        {"/shift/close", {"sale.create", "shift.open"}, std::nullopt},  // a cashier without "shift.close"
        {"/profile", {}, std::nullopt},
        {"/sync-session", {}, std::nullopt},
        {"/unknown/place", {}, std::nullopt},
        {"", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RoutePermissions::redirectPathIfDenied(c.path, holding(c.held)), c.expected)
            << c.path << " " << c.held.join(',').toStdString();
    }
}

TEST(RoutePermissions, FallbackHomeOrderAndNoLoops) {
    // With both sale permissions held, sale.create decides. inventory.read has no home of its own,
    // so it ends at "/profile" just as an empty list does.
    const std::pair<QStringList, const char *> cases[] = {
        {{"sale.create", "sale.read"}, "/sales"},
        {{"sale.read"}, "/sales/history"},
        {{"shift.open"}, "/sales/shift"},
        {{"shift.view"}, "/sales/shift"},
        {{"daily_summary.view"}, "/daily-summary"},
        {{"inventory.read"}, "/profile"},
        {{}, "/profile"},
    };
    for (const auto &[held, home] : cases) {
        // One predicate serves both checks, because a home that refused its own user would
        // redirect again. With shift.open alone the home is "/sales/shift", which works only
        // because that path accepts shift.open too.
        const auto can = holding(held);
        EXPECT_EQ(RoutePermissions::fallbackHome(can), home);
        // The home itself is always allowed for the same user.
        EXPECT_EQ(RoutePermissions::redirectPathIfDenied(home, can), std::nullopt) << home;
    }
}

// A user holding only the administrator permission (id 1) opens every location a rule guards,
// while a user holding nothing is sent away from each of them.
TEST(RoutePermissions, AdministratorPassesEveryRule) {
    User administrator;
    administrator.permissionIds = {1};
    // Asks a real User instead of a list of codes: the user holds only id 1, and hasPermission
    // must still say yes to the code of every rule.
    const RoutePermissions::PermissionTest admin = [administrator](const QString &code) {
        return administrator.hasPermission(code);
    };
    const User nobody;
    const RoutePermissions::PermissionTest none = [nobody](const QString &code) { return nobody.hasPermission(code); };
    // With no rules the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(RoutePermissions::orderedRules().empty());
    for (const auto &rule : RoutePermissions::orderedRules()) {
        // Makes a concrete path from the rule's pattern: "^/inventory/[^/]+$" would become
        // "/inventory/x". The replacements are literal and cover just these three pieces, so a
        // rule using other pattern syntax needs another step here.
        QString path = rule.pattern.pattern();
        path.replace("[^/]+", "x").remove('^').remove('$');
        // Shows that the made-up path is guarded at all; on an unguarded one the administrator
        // check below would pass for the wrong reason. The rule that matches may be an earlier one
        // than the rule the path came from.
        ASSERT_TRUE(RoutePermissions::requiredPermissionForPath(path)) << path.toStdString();
        EXPECT_NE(RoutePermissions::redirectPathIfDenied(path, none), std::nullopt) << path.toStdString();
        EXPECT_EQ(RoutePermissions::redirectPathIfDenied(path, admin), std::nullopt) << path.toStdString();
    }
}
