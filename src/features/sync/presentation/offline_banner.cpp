#include "features/sync/presentation/offline_banner.h"

#include "app/theme/app_typography.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_entry_text.h"
#include "core/utils/log.h"
#include "features/sync/presentation/sync_sources.h"
#include "shared/utils/count_text.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/line_clamp_label.h"

#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Kind = OfflineBannerView::Kind;

QPushButton *retryLink(const char *name, QWidget *parent) {
    auto *link = new QPushButton(QStringLiteral("Reintentar"), parent);
    link->setObjectName(QLatin1String(name));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = AppTypography::textTheme().bodySmall.withWeight(700).font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(QStringLiteral("QPushButton { color: white; background: transparent; border: none;"
                                       " padding: 2px 4px; }"
                                       "QPushButton:focus { border: 1px solid white; border-radius: 4px; }"));
    return link;
}

// A reason set in parentheses inside the banner's sentence: its own closing full stop gives way to
// the one after the parenthesis. Other closing signs (?, !, an ellipsis) stay.
QString withoutFullStop(const QString &reason) {
    if (reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1String(".."))) return reason.chopped(1);
    return reason;
}

}  // namespace

QString OfflineBanner::entryName(const QString &entityType, const QString &entityLocalId) {
    return syncEntryName(entityType, entityLocalId);
}

OfflineBannerView OfflineBanner::viewFor(bool online, const SyncStatus &status, const QString &newestReason,
                                         SyncControl control) {
    const bool menu = control == SyncControl::menuEntry;
    OfflineBannerView view;
    if (!online) {
        view.kind = Kind::offline;
        view.text = QStringLiteral("Sin conexión — los cambios se guardarán localmente");
        view.icon = AppIcon::cloudOff;
        view.background = kAmber;
        return view;
    }
    if (const auto *idle = std::get_if<SyncIdle>(&status)) {
        // Given up or still retried, a refused or unanswered entry is not on the back office: it is
        // named with its reason, also after a restart (the counts and reasons come from the queue).
        const int notSent = idle->failedCount + idle->retryingCount;
        // Work queued and not tried yet waits beside what was refused: the banner counts the
        // whole queue, so its figures move with every sale recorded meanwhile.
        const int untried = std::max(0, idle->pendingCount - idle->retryingCount);
        const QString alsoWaiting =
            untried > 0 ? countText(untried, QStringLiteral("cambio pendiente"), QStringLiteral("cambios pendientes"))
                        : QString();
        if (notSent > 0) {
            view.kind = Kind::failed;
            // Which entry and why: a refusal that no retry changes must not stay a bare count.
            view.text = countText(notSent, QStringLiteral("cambio no se subió"),
                                  QStringLiteral("cambios no se subieron")) +
                        (newestReason.isEmpty()
                             ? QString()
                             : QStringLiteral(" (") + withoutFullStop(newestReason) + QLatin1Char(')')) +
                        (alsoWaiting.isEmpty() ? QString() : QStringLiteral(" y ") + alsoWaiting) +
                        (menu ? QStringLiteral(". Usa «Sincronizar datos» o Reintentar.")
                              : QStringLiteral(". Usa el indicador de sincronización, arriba a la derecha, o Reintentar."));
            view.icon = AppIcon::warning;
            view.background = kRed;
            view.retrySync = true;
        } else if (idle->blockedCount > 0) {
            view.kind = Kind::blocked;
            view.text = countText(idle->blockedCount, QStringLiteral("cambio bloqueado necesita revisión"),
                                  QStringLiteral("cambios bloqueados necesitan revisión"));
            // The reason arrives a moment after the count; until then the text stops at the count.
            if (!newestReason.isEmpty()) view.text += QStringLiteral(": ") + newestReason;
            if (!alsoWaiting.isEmpty()) {
                if (!view.text.endsWith(QLatin1Char('.'))) view.text += QLatin1Char('.');
                view.text += QLatin1Char(' ') + alsoWaiting + QLatin1Char('.');
            }
            view.icon = AppIcon::block;
            view.background = kRed;
            view.retryBlocked = true;
        } else if (idle->pendingCount > 0) {
            view.kind = Kind::pending;
            // The hint names a control of the form the banner is shown in.
            const bool one = idle->pendingCount == 1;
            const QString where = menu ? QStringLiteral("«Sincronizar datos»")
                                       : QStringLiteral("el indicador de sincronización, arriba a la derecha,");
            view.text = countText(idle->pendingCount, QStringLiteral("cambio pendiente"),
                                  QStringLiteral("cambios pendientes")) +
                        QStringLiteral(" — pulsa ") + where +
                        (one ? QStringLiteral(" para subirlo") : QStringLiteral(" para subirlos"));
            view.icon = AppIcon::cloudUpload;
            view.background = kAmber;
        }
        return view;
    }
    if (const auto *progress = std::get_if<SyncInProgress>(&status)) {
        view.background = kTeal;
        if (progress->total < 1) {
            view.kind = Kind::syncing;
            view.text = QStringLiteral("Sincronizando…");
        } else {
            view.kind = Kind::progress;
            view.text = QStringLiteral("Subiendo cambios %1 de %2…").arg(progress->processed).arg(progress->total);
            view.progress = double(progress->processed) / double(progress->total);
        }
        return view;
    }
    if (const auto *completed = std::get_if<SyncCompleted>(&status)) {
        view.kind = Kind::completed;
        view.text = QStringLiteral("Sincronización completa (%1)").arg(completed->syncedCount);
        view.icon = AppIcon::checkCircle;
        view.background = kGreen;
        return view;
    }
    const auto &error = std::get<SyncError>(status);
    view.kind = Kind::error;
    view.text = error.message.isEmpty() ? QStringLiteral("Error de sincronización")
                                        : QStringLiteral("Error de sincronización: ") + readableSyncError(error.message);
    view.icon = AppIcon::errorCircle;
    view.background = kRed;
    view.retrySync = true;
    return view;
}

OfflineBanner::OfflineBanner(QWidget *parent, SyncControl control) : QFrame(parent), m_control(control) {
    setObjectName(QStringLiteral("offline_banner"));
    setVisible(false);
    // As tall as its lines, never taller: the page below takes the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("offline_banner_icon"));
    m_icon->setFixedSize(20, 20);
    m_spinner = new BrenmoSpinner(18, 2.2, Qt::white, this);
    m_spinner->setObjectName(QStringLiteral("offline_banner_spinner"));
    m_text = new LineClampLabel(4, this);
    m_text->setObjectName(QStringLiteral("offline_banner_text"));
    m_text->setFont(AppTypography::textTheme().bodySmall.withWeight(600).font());
    m_text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_retrySync = retryLink("offline_banner_retry_sync", this);
    m_retryBlocked = retryLink("offline_banner_retry_blocked", this);
    connect(m_retrySync, &QPushButton::clicked, this, &OfflineBanner::onRetrySync);
    connect(m_retryBlocked, &QPushButton::clicked, this, &OfflineBanner::onRetryBlocked);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("offline_banner_progress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,77); border: none;"
                                             " border-radius: 2px; }"
                                             "QProgressBar::chunk { background: white; border-radius: 2px; }"));

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addWidget(m_retrySync, 0, Qt::AlignVCenter);
    row->addWidget(m_retryBlocked, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    column->addLayout(row);
    column->addWidget(m_progress);

    const SyncSources sources = lookUpSyncSources("OfflineBanner");
    if (!sources) return;
    m_connectivity = sources.connectivity;
    m_engine = sources.engine;
    m_queue = sources.queue;
    m_online = m_connectivity->isOnline();
    m_status = m_engine->status();
    connect(m_connectivity.get(), &ConnectivityGateway::onConnectivityChanged, this,
            &OfflineBanner::onConnectivityChanged);
    connect(m_engine.get(), &SyncEngine::statusChanged, this, [this](const SyncStatus &status) {
        m_status = status;
        refresh();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) onApplicationActive();
    });
    refresh();
}

OfflineBanner::~OfflineBanner() = default;

void OfflineBanner::onConnectivityChanged(bool online) {
    m_online = online;
    refresh();
    m_engine->refreshPendingStatus();
}

void OfflineBanner::onApplicationActive() {
    m_online = m_connectivity->isOnline();
    refresh();
    m_engine->refreshPendingStatus();
}

void OfflineBanner::onRetrySync() {
    if (!m_engine || !m_view.retrySync) return;
    const auto *idle = std::get_if<SyncIdle>(&m_status);
    if (idle && idle->failedCount > 0) m_engine->retryFailedQueueItems();
    else m_engine->syncNow();
}

void OfflineBanner::onRetryBlocked() {
    if (m_engine && m_view.retryBlocked) m_engine->retryBlockedQueueItems();
}

OfflineBannerView::Kind OfflineBanner::reasonsRow() const {
    const auto *idle = std::get_if<SyncIdle>(&m_status);
    if (!m_online || !idle) return Kind::none;
    if (idle->failedCount + idle->retryingCount > 0) return m_queue ? Kind::failed : Kind::none;
    return idle->blockedCount > 0 ? Kind::blocked : Kind::none;
}

void OfflineBanner::refresh() {
    const Kind row = reasonsRow();
    if (row != m_reasonsRow) {
        m_reasons.clear();
        m_reasonsRow = row;
    }
    m_view = viewFor(m_online, m_status, m_reasons.value(0), m_control);
    const bool shown = m_view.kind != Kind::none;
    if (shown) {
        m_icon->setVisible(m_view.icon.has_value());
        m_spinner->setVisible(!m_view.icon.has_value());
        if (m_view.icon) m_icon->setPixmap(AppIcons::pixmap(*m_view.icon, Qt::white, 20, devicePixelRatioF()));
        m_text->setFullText(m_view.text);
        // The failed or blocked row's tooltip lists every reason.
        setToolTip(row != Kind::none ? m_reasons.join(QLatin1Char('\n')) : QString());
        m_retrySync->setVisible(m_view.retrySync);
        m_retryBlocked->setVisible(m_view.retryBlocked);
        m_progress->setVisible(m_view.progress.has_value());
        if (const auto *progress = std::get_if<SyncInProgress>(&m_status); progress && m_view.progress) {
            m_progress->setRange(0, progress->total);
            m_progress->setValue(progress->processed);
        }
        update();
    }
    setVisible(shown);
    if (row != Kind::none) loadReasons(row);
}

QCoro::Task<> OfflineBanner::loadReasons(Kind row) {
    QPointer<OfflineBanner> self(this);
    std::shared_ptr<SyncEngine> engine = m_engine;
    std::shared_ptr<SyncQueueDao> queue = m_queue;
    const int load = ++m_reasonLoads;
    QList<BlockedSyncEntry> entries;
    try {
        // Two statements, not one conditional: GCC 12 evaluates a co_await in either arm of ?:.
        if (row == Kind::failed) {
            if (!queue) co_return;
            entries = co_await queue->getFailedEntries();
            entries += co_await queue->getRetryingEntries();
        } else {
            if (!engine) co_return;
            entries = co_await engine->blockedEntries();
        }
    } catch (const std::exception &error) {
        LOG_DEBUG("OfflineBanner") << "motivos de los cambios sin subir: " << error.what();
        co_return;
    }
    if (!self || load != m_reasonLoads) co_return;
    QStringList reasons;
    for (const BlockedSyncEntry &entry : entries) {
        const QString reason = readableSyncError(entry.lastError.value_or(QString()));
        if (reason.isEmpty()) continue;
        reasons << (row == Kind::failed ? entryName(entry.entityType, entry.entityLocalId) + QStringLiteral(": ") + reason
                                        : reason);
    }
    // Shown only while the same row still is.
    if (reasons == m_reasons || row != reasonsRow()) co_return;
    m_reasons = reasons;
    m_view = viewFor(m_online, m_status, m_reasons.value(0), m_control);
    m_text->setFullText(m_view.text);
    setToolTip(m_reasons.join(QLatin1Char('\n')));
}

void OfflineBanner::paintEvent(QPaintEvent *) {
    if (m_view.kind == Kind::none) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(m_view.background));
}
