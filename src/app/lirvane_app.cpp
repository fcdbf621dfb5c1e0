#include "app/lirvane_app.h"

#include "app/router/router.h"
#include "app/state/current_location_cubit.h"
#include "core/api/api_client.h"
#include "core/auth/keychain_secure_store.h"
#include "core/auth/token_storage.h"
#include "core/di/service_locator.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "features/auth/presentation/auth_bloc.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/return_presses_buttons.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

LirvaneApp::LirvaneApp(AppRouterOptions options, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lirvane_app"));
    setWindowTitle(QStringLiteral("Lirvane"));
    setLocale(QLocale(QLocale::Spanish));

    m_authBloc = sl.get<AuthBloc>();
    m_authBloc->add(AuthCheckRequested{});
    m_locationCubit = sl.get<CurrentLocationCubit>();
    m_router = createRouter(m_authBloc.get(), options);

    // When the sign-in can no longer be renewed, the API client tells the AuthBloc of the run.
    QPointer<AuthBloc> auth(m_authBloc.get());
    sl.get<ApiClient>()->setOnSessionExpired([auth] {
        if (auth) auth->add(AuthSessionExpired{AuthBloc::kSessionExpiredMessage});
    });

    // Without a usable keyring the session lives in memory: say so once, when that happens (or now,
    // when it already happened).
    if (auto tokens = sl.get<ApiClient>()->tokenStorage()) {
        if (auto *keychain = dynamic_cast<KeychainSecureStore *>(&tokens->store())) {
            QPointer<LirvaneApp> self(this);
            keychain->setOnSessionOnly([self] {
                if (self) self->announceKeychainUnavailable();
            });
            if (keychain->isSessionOnly()) {
                QMetaObject::invokeMethod(this, [this] { announceKeychainUnavailable(); }, Qt::QueuedConnection);
            }
        }
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->view());

    // The sync status and the last sync time belong to the bound account: a sign-in, a sign-out or
    // another account reads them again.
    auto reloadSyncForTenant = [] {
        if (sl.isRegistered<SyncEngine>()) sl.get<SyncEngine>()->reloadForTenant();
    };
    m_authSubscription = connect(m_authBloc.get(), &StateHolderBase::stateChanged, this, [this, reloadSyncForTenant] {
        const AuthState &state = m_authBloc->state();
        if (state.is<Authenticated>() || state.is<Unauthenticated>()) reloadSyncForTenant();
        if (state.is<Authenticated>()) m_locationCubit->bootstrap();
    });
    // A restore that finished before the subscription (it may complete without waiting) still
    // loads the stores.
    if (m_authBloc->state().is<Authenticated>()) {
        reloadSyncForTenant();
        m_locationCubit->bootstrap();
    }
    auto postSync = sl.get<PostSyncUiRefresh>();
    m_postSyncSubscription = connect(postSync.get(), &PostSyncUiRefresh::listsMayHaveChanged, this,
                                     [this] { m_locationCubit->refresh(); });
    // What a drain settled and the user must hear about once (a closing it could not send).
    if (sl.isRegistered<SyncEngine>())
        connect(sl.get<SyncEngine>().get(), &SyncEngine::userNotice, this,
                [this](const QString &message) { showBrenmoSnackbar(this, message, SnackbarType::warning); });

    // The platform back action: Esc, Alt+Left and the mouse back button.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_router->back(); });
    }
    qApp->installEventFilter(this);
    ReturnPressesButtons::install(this);
}

LirvaneApp::~LirvaneApp() {
    if (m_authSubscription) disconnect(m_authSubscription);
    if (m_postSyncSubscription) disconnect(m_postSyncSubscription);
    if (m_authBloc) m_authBloc->close();
}

void LirvaneApp::announceKeychainUnavailable() {
    if (m_keychainAnnounced) return;
    m_keychainAnnounced = true;
    showBrenmoSnackbar(this, QString::fromUtf8(kKeychainUnavailableMessage), SnackbarType::warning,
                       kKeychainUnavailableDurationMs);
}

LirvaneApp *LirvaneApp::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *app = qobject_cast<LirvaneApp *>(const_cast<QWidget *>(w))) return app;
    }
    return nullptr;
}

bool LirvaneApp::eventFilter(QObject *watched, QEvent *event) {
    // A dialog or sheet window of ours closes: the keys go back to this window. A window manager
    // does this on a desktop; a till that runs without one (a kiosk display) would otherwise leave
    // no window active, so the keys reach the app but no focus shows and Tab moves nothing.
    if (event->type() == QEvent::Hide) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget != this && widget->isWindow() && widget->parentWidget() &&
            widget->parentWidget()->window() == this) {
            QTimer::singleShot(0, this, [self = QPointer<LirvaneApp>(this)] {
                if (!self || !self->isVisible()) return;
                QWidget *active = QApplication::activeWindow();
                if (!active || !active->isVisible()) self->activateWindow();
            });
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (mouse->button() == Qt::BackButton && widget && widget->window() == this) {
            m_router->back();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
