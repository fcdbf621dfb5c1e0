#pragma once
#include "app/router/router.h"
#include "core/permissions/route_permissions.h"
#include "features/auth/presentation/auth_state.h"
#include "features/sync/presentation/sync_session_screen.h"

#include <memory>
#include <optional>

class AuthBloc;

struct AppRouterOptions {
    // How long the synchronisation screen stays after a successful run.
    int syncSessionLeaveDelayMs = SyncSessionScreen::kLeaveDelayMs;
};

// The router of the program: the route table, the redirect over the authentication state of
// `authBloc` and the app-version gate, re-run whenever either changes; first location "/splash".
std::unique_ptr<Router> createRouter(AuthBloc *authBloc, AppRouterOptions options = {});

// Where the redirect sends `location` (path and query; only the path is judged), or none to stay.
std::optional<QString> appRedirect(const QString &location, const AuthState &state,
                                   const RoutePermissions::PermissionTest &can, bool updateRequired);

// Where a guided synchronisation run without a `back` location ends.
QString postSyncDestination(const RoutePermissions::PermissionTest &can);

// The two locations of the synchronisation screen, from the query keys `back` and `manual`.
struct SyncSessionTargets {
    QString target;
    QString cancel;
    // A run the person asked for ("manual=1").
    bool manual = false;
    bool operator==(const SyncSessionTargets &) const = default;
};
SyncSessionTargets syncSessionTargets(const ParsedLocation &location, const RoutePermissions::PermissionTest &can);
