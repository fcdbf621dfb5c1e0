#pragma once
#include "app/router/app_router.h"

#include <QMetaObject>
#include <QWidget>

#include <memory>

class AuthBloc;
class CurrentLocationCubit;
class Router;

// The root view: owns the AuthBloc of the run and the router, hands the AuthBloc and the
// selected-store holder to the screens, and keeps the store list fresh (loaded at every sign-in,
// reloaded after every synchronisation that changed data).
class LirvaneApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kKeychainUnavailableMessage =
        "El llavero del sistema no está disponible: la sesión no se recordará al cerrar la aplicación.";
    // Long enough to be read: it explains why the next start asks for the sign-in again.
    static constexpr int kKeychainUnavailableDurationMs = 8000;

    explicit LirvaneApp(AppRouterOptions options = {}, QWidget *parent = nullptr);
    ~LirvaneApp() override;

    AuthBloc *authBloc() const { return m_authBloc.get(); }
    CurrentLocationCubit *locationCubit() const { return m_locationCubit.get(); }
    Router *router() const { return m_router.get(); }

    // The root view above `widget`, or none; screens reach the two shared state holders through it.
    static LirvaneApp *of(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void announceKeychainUnavailable();

    std::shared_ptr<AuthBloc> m_authBloc;
    std::shared_ptr<CurrentLocationCubit> m_locationCubit;
    std::unique_ptr<Router> m_router;
    QMetaObject::Connection m_authSubscription;
    QMetaObject::Connection m_postSyncSubscription;
    bool m_keychainAnnounced = false;
};
