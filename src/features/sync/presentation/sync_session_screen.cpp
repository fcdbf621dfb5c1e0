#include "features/sync/presentation/sync_session_screen.h"

#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "core/utils/log.h"

#include <QLayout>
#include <QPushButton>
#include <QTimer>

SyncSessionScreen::SyncSessionScreen(QString target, QString cancel, Router *router, int leaveDelayMs,
                                     QWidget *parent)
    : StandInPage(QStringLiteral("sync_session_screen"), QStringLiteral("Sincronizando"),
                  {{QStringLiteral("destino"), target}, {QStringLiteral("cancelar"), cancel}}, parent),
      m_target(std::move(target)),
      m_cancel(std::move(cancel)),
      m_router(router),
      m_leaveDelayMs(leaveDelayMs) {
    auto *cancelButton = new QPushButton(QStringLiteral("Cancelar"), this);
    cancelButton->setObjectName(QStringLiteral("sync_session_cancel"));
    layout()->addWidget(cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &SyncSessionScreen::cancel);
}

void SyncSessionScreen::showEvent(QShowEvent *event) {
    StandInPage::showEvent(event);
    if (m_started) return;
    m_started = true;
    runOnce();
}

QCoro::Task<> SyncSessionScreen::runOnce() {
    QPointer<SyncSessionScreen> self(this);
    std::shared_ptr<SyncSessionService> service;
    try {
        service = sl.get<SyncSessionService>();
    } catch (const std::exception &e) {
        LOG_WARN("SyncSessionScreen.run") << "servicio no disponible: " << e.what();
        co_return;
    }
    if (service->isRunning()) co_return;
    co_await service->run();
    if (!self || !std::holds_alternative<SyncSessionSuccess>(service->currentState())) co_return;
    QTimer::singleShot(m_leaveDelayMs, this, [this] {
        // Only while this screen is still the one on show: a page already left must not navigate.
        if (m_router && m_router->currentPage() == this) m_router->go(m_target);
    });
}

void SyncSessionScreen::cancel() {
    if (m_router) m_router->go(m_cancel);
}
