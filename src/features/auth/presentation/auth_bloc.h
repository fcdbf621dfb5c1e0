#pragma once
#include "core/async/state_holder.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/permissions/permission_source.h"
#include "features/auth/presentation/auth_state.h"

#include <memory>

class AuthRepository;

// The signed-in state of the program. The root view owns the one instance of the run; screens,
// the router and the permission guards read it.
class AuthBloc : public Bloc<AuthState, AuthEvent>, public PermissionSource {
    Q_OBJECT
public:
    static inline const QString kSessionExpiredMessage = QStringLiteral("Tu sesión venció. Inicia sesión nuevamente.");

    explicit AuthBloc(std::shared_ptr<AuthRepository> repository);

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

    std::shared_ptr<AuthRepository> m_repository;
    bool m_signingIn = false;
};
