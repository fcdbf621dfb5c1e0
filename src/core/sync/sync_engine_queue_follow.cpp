// The engine's counts following the queue between drains.
#include "core/database/app_database.h"
#include "core/sync/sync_engine_deps.h"
#include "core/utils/log.h"

void SyncEngine::followQueue() {
    if (m_scope) return;  // a drain's own changes: it counts when it ends
    if (m_recounting) {
        m_recountAgain = true;
        return;
    }
    recountFollowingQueue(QPointer<SyncEngine>(this), m_deps->database, m_deps->syncQueueDao);
}

QCoro::Task<> SyncEngine::recountFollowingQueue(QPointer<SyncEngine> self, std::shared_ptr<AppDatabase> database,
                                                std::shared_ptr<SyncQueueDao> queue) {
    // Never over a drain's progress: the drain publishes its own counts when it ends.
    const auto draining = [&self] { return self->m_scope || std::holds_alternative<SyncInProgress>(self->m_status); };
    self->m_recounting = true;
    do {
        self->m_recountAgain = false;
        if (draining() || !database->hasTenantBound()) break;
        const TenantBinding binding = database->binding();
        const quint64 serial = self->m_statusSerial;
        std::optional<SyncIdle> counts;
        try {
            // Each read waits for the database thread; an engine gone meanwhile needs no more.
            const int pending = co_await queue->getPendingCount();
            if (!self) co_return;
            const int failed = co_await queue->getFailedCount();
            if (!self) co_return;
            const int blocked = co_await queue->getBlockedCount();
            if (!self) co_return;
            const int retrying = co_await queue->getRetryingCount();
            counts = SyncIdle{pending, failed, blocked, retrying};
        } catch (const std::exception &error) {
            LOG_DEBUG("SyncEngine.followQueue") << "conteo pendiente: " << error.what();
        }
        if (!self) co_return;
        // Counted for another account, or another status came out meanwhile (a drain's outcome,
        // fresher than this count and not to be hidden by it): not what to show.
        if (counts && database->binding() == binding && !draining()) {
            if (self->m_statusSerial == serial) self->emitStatus(*counts);
            // Another count came out meanwhile, begun before this change and so older than it:
            // count once more rather than leave that one showing.
            else if (std::holds_alternative<SyncIdle>(self->m_status)) self->m_recountAgain = true;
        }
    } while (self->m_recountAgain);
    self->m_recounting = false;
}
