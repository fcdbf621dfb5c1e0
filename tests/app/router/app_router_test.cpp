/*
 * Checks the rules that decide which location the app shows: the redirect, the destination after a
 * sync run, the two ways out of the sync page, and the location parser they are fed from. No
 * window or router is built. The helpers make a sign-in state and a permission test, which go in
 * as plain arguments, and tables of cases compare the results.
 */
#include "app/router/app_router.h"
#include "app/router/location.h"

#include <gtest/gtest.h>

namespace {
// The lambda keeps its own copy of the codes. An empty list denies every permission.
RoutePermissions::PermissionTest holding(QStringList codes) {
    return [codes](const QString &code) { return codes.contains(code); };
}
// The ids only fill the user record; nothing here turns them into codes, so a case must pass a
// matching holding() itself, as with 113 and "sale.read".
AuthState signedIn(QList<int> ids) {
    User user;
    user.id = "1";
    user.permissionIds = ids;
    return Authenticated{user};
}
// An empty result means no redirect.
const std::optional<QString> stay = std::nullopt;
}  // namespace

TEST(AppRedirect, GateAuthStateAndPath) {
    const AuthState initial = AuthInitial{};
    const AuthState loading = AuthLoading{};
    const AuthState out = Unauthenticated{};
    const AuthState seller = signedIn({114, 113});
    const auto sellerCan = holding({"sale.create", "sale.read"});
    struct Case {
        const char *location;
        AuthState state;
        bool update;
        std::optional<QString> expected;
    };
    // Rows with a query show that only the path decides: "/login?next=/sales" stays like "/login".
    // An unknown path also stays, which leaves it to the router's own not-found page.
    const Case cases[] = {
        // The version gate wins over everything.
        {"/sales", seller, true, "/app/update"},
        {"/login", out, true, "/app/update"},
        {"/splash", loading, true, "/app/update"},
        {"/app/update", seller, true, stay},
        {"/app/update?x=1", initial, true, stay},
        {"/app/update", initial, false, "/splash"},
        {"/app/update", loading, false, "/splash"},
        // Before the stored sign-in is read, only the splash.
        {"/splash", initial, false, stay},
        {"/sales", initial, false, "/splash"},
        {"/login", initial, false, "/splash"},
        // Signed out: only the sign-in page.
        {"/login", out, false, stay},
        {"/login?next=/sales", out, false, stay},
        {"/splash", out, false, "/login"},
        {"/profile", out, false, "/login"},
        // Signed in.
        {"/login", seller, false, "/sync-session"},
        {"/splash", seller, false, "/sync-session"},
        {"/shift/open", seller, false, "/sales"},
        {"/sales", seller, false, stay},
        {"/sales?tab=2", seller, false, stay},
        {"/daily-summary", seller, false, "/sales"},
        {"/sync-session?manual=1", seller, false, stay},
        {"/nowhere", seller, false, stay},
        // While loading nothing moves.
        {"/sales", loading, false, stay},
        {"/login", loading, false, stay},
    };
    for (const auto &c : cases) {
        // States other than signed in get no permissions, so none of their rows can pass thanks to
        // the seller's rights.
        const auto can = c.state.is<Authenticated>() ? sellerCan : holding({});
        EXPECT_EQ(appRedirect(c.location, c.state, can, c.update), c.expected) << c.location;
    }
}

TEST(AppRedirect, PostSyncDestination) {
    // One code per row shows where each leads by itself; "inventory.read" opens none of the sales,
    // shift or summary pages and ends at the profile.
    const std::pair<QStringList, const char *> cases[] = {
        {{"sale.create"}, "/sales"},       {{"sale.read"}, "/sales"},
        {{"shift.view"}, "/sales/shift"},  {{"shift.open"}, "/sales/shift"},
        {{"daily_summary.view"}, "/daily-summary"}, {{"inventory.read"}, "/profile"},
    };
    for (const auto &[held, expected] : cases) EXPECT_EQ(postSyncDestination(holding(held)), expected);
    // Only "sale.read": the destination "/sales" is then turned into the history by the rules.
    EXPECT_EQ(appRedirect("/sales", signedIn({113}), holding({"sale.read"}), false), "/sales/history");
}

TEST(AppRedirect, SyncSessionTargets) {
    const auto can = holding({"shift.view"});
    struct Case { const char *location; const char *target; const char *cancel; };
    // Without "back" the target is the post-sync destination, here "/sales/shift" for
    // "shift.view". A "back" value replaces the target, but replaces the cancel location only in a
    // manual run. An empty "back" counts as absent, and only "1" means manual, so "manual=true"
    // behaves like an ordinary run.
    const Case cases[] = {
        {"/sync-session", "/sales/shift", "/sales/shift"},
        {"/sync-session?manual=1", "/sales/shift", "/sales"},
        {"/sync-session?manual=1&back=%2Fsales%2Fhistory", "/sales/history", "/sales/history"},
        {"/sync-session?manual=1&back=%2Fsales%2Freturns%3FsaleOrderId%3D4", "/sales/returns?saleOrderId=4",
         "/sales/returns?saleOrderId=4"},
        {"/sync-session?back=%2Finventory", "/inventory", "/sales/shift"},
        {"/sync-session?manual=1&back=", "/sales/shift", "/sales"},
        {"/sync-session?manual=true", "/sales/shift", "/sales/shift"},
    };
    for (const auto &c : cases) {
        const auto targets = syncSessionTargets(location::parse(c.location), can);
        EXPECT_EQ(targets.target, c.target) << c.location;
        EXPECT_EQ(targets.cancel, c.cancel) << c.location;
    }
}

TEST(Location, DecodeOnceAndMalformedStaysLiteral) {
    // Decoding is a single pass: "%252F" becomes "%2F", not "/". A plus sign stays a plus. "%C3"
    // is a valid escape but half of a two-byte UTF-8 character, so it yields the replacement
    // character U+FFFD.
    const std::pair<const char *, const char *> cases[] = {
        {"a%2Fb", "a/b"}, {"%252F", "%2F"}, {"%zz", "%zz"}, {"50%", "50%"}, {"%4", "%4"},
        {"caf%C3%A9", "café"}, {"a+b", "a+b"}, {"%C3", "\xEF\xBF\xBD"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(location::decodeComponent(in), QString::fromUtf8(out)) << in;
    const ParsedLocation parsed = location::parse("/x?a=1&b=%zz&c&a=2#frag");
    EXPECT_EQ(parsed.path, "/x");
    // A repeated key gives its first value, 1 and not 2.
    EXPECT_EQ(parsed.queryValue("a"), "1");
    EXPECT_EQ(parsed.queryValue("b"), "%zz");
    EXPECT_TRUE(parsed.hasQueryKey("c"));
    // Escaping "/" and "?" lets a whole location travel as one query value, as "back" does above.
    EXPECT_EQ(location::encodeComponent("a/b?c"), "a%2Fb%3Fc");
}
