#pragma once
#include "core/async/state_holder.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/permissions/permission_source.h"
#include "features/auth/presentation/auth_state.h"

#include <chrono>
#include <memory>

class AuthRepository;

// The signed-in state of the program. The root view owns the one instance of the run; screens,
// the router and the permission guards read it.
class AuthBloc : public Bloc<AuthState, AuthEvent>, public PermissionSource {
    Q_OBJECT
public:
    static inline const QString kSessionExpiredMessage = QStringLiteral("Tu sesión venció. Inicia sesión nuevamente.");
    // How long a sign-out waits for the till's queued work to be sent first.
    static constexpr std::chrono::milliseconds kSignOutSendLimit{10000};

    explicit AuthBloc(std::shared_ptr<AuthRepository> repository,
                      std::chrono::milliseconds signOutSendLimit = kSignOutSendLimit);

    // The user of the current Authenticated state, or none in every other state.
    std::optional<User> currentUser() const;
    // Permission test by code; false whenever nobody is signed in.
    bool hasPermission(const QString &code) const;
    bool holdsPermissionId(int permissionId) const override;
    StateHolderBase *permissionNotifier() override { return this; }
    // The till's work not yet on the back office, for the sign-out question; none when it cannot
    // be read.
    QCoro::Task<UnsentQueueCounts> unsentWork();
    // Whether the back office answers now; true when that cannot be told.
    QCoro::Task<bool> serverAnswers();

private:
    QCoro::Task<> onCheckRequested(AuthCheckRequested event);
    QCoro::Task<> onLoginRequested(AuthLoginRequested event);
    QCoro::Task<> onLogoutRequested(AuthLogoutRequested event);
    QCoro::Task<> onSessionExpired(AuthSessionExpired event);
    QCoro::Task<> onOrganizationMetadataRequested(AuthOrganizationMetadataRequested event);
    // Empties the point of sale for the next user; a failure here must not block a sign-out.
    static void resetPosCartForNewSession();
    // One drain of the till's queued work before the session ends, so it goes up now rather than
    // wait for the next sign-in. Best effort: offline it returns at once, it never takes longer
    // than the limit, and a failure never stops the sign-out; what did not go stays on the till.
    QCoro::Task<> sendQueuedWorkBeforeSignOut();

    std::shared_ptr<AuthRepository> m_repository;
    bool m_signingIn = false;
    std::chrono::milliseconds m_signOutSendLimit;
};
