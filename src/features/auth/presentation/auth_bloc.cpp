/*
 * Turns sign-in events into repository calls and their results into the state the screens see. A
 * session check and a sign-in pass through AuthLoading and end in Authenticated or
 * Unauthenticated; a sign-out and an expired session first clear the session in the repository,
 * then reset the sale and stock holders, and only then emit Unauthenticated. Permission questions
 * are answered from the current state alone, without asking the repository.
 */
#include "features/auth/presentation/auth_bloc.h"

#include "core/api/api_exception.h"
#include "core/api/transport_failure.h"
#include "core/di/service_locator.h"
#include "features/auth/data/auth_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/sales/presentation/quick_sale_bloc.h"

AuthBloc::AuthBloc(std::shared_ptr<AuthRepository> repository) : m_repository(std::move(repository)) {
    on<AuthCheckRequested>([this](AuthCheckRequested e) { return onCheckRequested(std::move(e)); });
    on<AuthLoginRequested>([this](AuthLoginRequested e) { return onLoginRequested(std::move(e)); });
    on<AuthLogoutRequested>([this](AuthLogoutRequested e) { return onLogoutRequested(std::move(e)); });
    on<AuthSessionExpired>([this](AuthSessionExpired e) { return onSessionExpired(std::move(e)); });
    on<AuthOrganizationMetadataRequested>(
        [this](AuthOrganizationMetadataRequested e) { return onOrganizationMetadataRequested(std::move(e)); });
}

std::optional<User> AuthBloc::currentUser() const {
    if (const auto *signedIn = state().as<Authenticated>()) return signedIn->user;
    return std::nullopt;
}

// Without a signed-in user every code is refused, and that includes the time a check or sign-in
// spends in AuthLoading.
bool AuthBloc::hasPermission(const QString &code) const {
    const auto *signedIn = state().as<Authenticated>();
    return signedIn && signedIn->user.hasPermission(code);
}

bool AuthBloc::holdsPermissionId(int permissionId) const {
    const auto *signedIn = state().as<Authenticated>();
    return signedIn && signedIn->user.hasPermissionId(permissionId);
}

// Every handler keeps a guard: the holder may be destroyed while the repository is still working.
QCoro::Task<> AuthBloc::onCheckRequested(AuthCheckRequested) {
    QPointer<AuthBloc> self(this);
    emitState(AuthLoading{});
    // The local copy shares ownership, so the repository outlives the suspended call even if this
    // holder is destroyed meanwhile. The other handlers do the same.
    auto repository = m_repository;
    const std::optional<User> user = co_await repository->tryRestoreSession();
    if (!self) co_return;
    if (user) {
        emitState(Authenticated{*user});
    } else {
        emitState(Unauthenticated{});
    }
}

QCoro::Task<> AuthBloc::onLoginRequested(AuthLoginRequested event) {
    // A second submit while one sign-in runs would bind the tenant twice; it is ignored.
    if (m_signingIn) co_return;
    // Set before the first suspension, so a second event handled while the repository call is
    // pending already sees it. It is cleared on success and failure alike, once the guard shows
    // this object still exists.
    m_signingIn = true;
    QPointer<AuthBloc> self(this);
    emitState(AuthLoading{});
    auto repository = m_repository;
    std::optional<User> user;
    QString failure;
    bool unreachable = false;
    try {
        user = co_await repository->login(event.email, event.password);
    } catch (const ApiException &e) {
        failure = e.message();
        // Asked inside the catch block, because std::current_exception gives the exception only
        // while it is being handled. The flag lets the state tell a server that could not be
        // reached from one that refused the sign-in.
        unreachable = isTransportFailure(std::current_exception());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    m_signingIn = false;
    // The user is filled only when login returned, so an empty one means a catch block ran and
    // left its message in failure.
    if (user) {
        emitState(Authenticated{*user});
    } else {
        emitState(Unauthenticated{failure, unreachable});
    }
}

QCoro::Task<> AuthBloc::onLogoutRequested(AuthLogoutRequested) {
    QPointer<AuthBloc> self(this);
    auto repository = m_repository;
    co_await repository->logout();
    if (!self) co_return;
    // Runs before the new state is emitted, so whoever reacts to Unauthenticated finds the reset
    // already requested.
    resetPosCartForNewSession();
    emitState(Unauthenticated{});
}

QCoro::Task<> AuthBloc::onSessionExpired(AuthSessionExpired) {
    QPointer<AuthBloc> self(this);
    auto repository = m_repository;
    co_await repository->clearLocalSession(false);
    if (!self) co_return;
    resetPosCartForNewSession();
    // Always the fixed message, whatever the event carried.
    emitState(Unauthenticated{kSessionExpiredMessage});
}

QCoro::Task<> AuthBloc::onOrganizationMetadataRequested(AuthOrganizationMetadataRequested) {
    const auto *signedIn = state().as<Authenticated>();
    if (!signedIn) co_return;
    QPointer<AuthBloc> self(this);
    // Copied before the suspension: signedIn points into the current state, which another event
    // may replace while the repository works.
    const User current = signedIn->user;
    auto repository = m_repository;
    try {
        User refreshed = co_await repository->refreshOrganizationMetadata(current);
        if (self) emitState(Authenticated{std::move(refreshed)});
    } catch (...) {
        // A failed organisation refresh keeps the state as it was.
    }
}

// A failed count is logged and answered with default counts, so the caller gets no exception and
// can't tell this case from the counts themselves.
QCoro::Task<UnsentQueueCounts> AuthBloc::unsentWork() {
    auto repository = m_repository;
    try {
        co_return co_await repository->unsentWork();
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthBloc.unsentWork") << "no se pudo contar la cola: " << e.what();
    }
    co_return UnsentQueueCounts{};
}

// Only a false from the repository reports the back office as not answering; an exception is
// logged and gives true, so a failure of the check itself doesn't count as being offline.
QCoro::Task<bool> AuthBloc::serverAnswers() {
    auto repository = m_repository;
    try {
        co_return co_await repository->serverAnswers();
    } catch (const std::exception &e) {
        LOG_DEBUG("AuthBloc.serverAnswers") << e.what();
    }
    co_return true;
}

// The two resets are caught separately, so a failure in the sale holder doesn't keep the stock
// list from being cleared. Nothing is rethrown, which lets the calling handler go on to emit its
// signed-out state.
void AuthBloc::resetPosCartForNewSession() {
    try {
        sl.get<QuickSaleBloc>()->add(QuickSalePosResetAfterSale{});
    } catch (...) {
        LOG_DEBUG("AuthBloc._resetPosCartForNewSession") << "no se pudo reiniciar el punto de venta";
    }
    // The stock list outlives the session: left as it was, the next sign-in (another organisation
    // too) would show this one's rows while its store filter is unchanged. Built only if used.
    try {
        if (sl.isBuilt<InventoryBloc>()) sl.get<InventoryBloc>()->reset();
    } catch (...) {
        LOG_DEBUG("AuthBloc._resetPosCartForNewSession") << "no se pudo reiniciar el inventario";
    }
}
