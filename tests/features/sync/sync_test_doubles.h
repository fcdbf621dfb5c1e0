#pragma once
// Sync seams for screen tests: an engine whose status and last sync time the test sets and whose
// actions it counts, and a guided run whose states the test emits.
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"

namespace synctest {

class FakeSyncEngine : public SyncEngine {
public:
    FakeSyncEngine()
        : SyncEngine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) {}

    void setStatus(SyncStatus status) { emitStatus(std::move(status)); }
    void setLastSync(std::optional<QDateTime> time) { emitLastSync(std::move(time)); }

    QCoro::Task<> syncNow() override {
        ++drains;
        co_return;
    }
    QCoro::Task<> retryFailedQueueItems() override {
        ++failedRetries;
        co_return;
    }
    QCoro::Task<> retryBlockedQueueItems() override {
        ++blockedRetries;
        co_return;
    }
    QCoro::Task<> refreshPendingStatus() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<QList<BlockedSyncEntry>> blockedEntries() override {
        auto copy = blocked;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }

    QCoro::Task<QList<BlockedSyncEntry>> heldBackEntries() override {
        auto copy = held;
        co_return copy;
    }

    QCoro::Task<QList<StuckShiftOpening>> stuckShiftOpenings() override {
        auto copy = stuck;
        co_return copy;
    }
    QCoro::Task<> sendEntryAgain(qint64 entryId) override {
        sentAgain << entryId;
        co_return;
    }
    QCoro::Task<qint64> joinServerShift(QString shiftLocalId) override {
        joined << shiftLocalId;
        if (!joinRefusal.isEmpty()) throw std::runtime_error(joinRefusal.toStdString());
        co_return 0;
    }

    QCoro::Task<QList<RefusedSyncEntry>> refusedEntries() override {
        auto copy = refused;
        co_return copy;
    }
    QCoro::Task<> discardRefusedEntry(qint64 entryId) override {
        discarded << entryId;
        refused.removeIf([entryId](const RefusedSyncEntry &entry) { return entry.entryId == entryId; });
        co_return;
    }

    QList<BlockedSyncEntry> blocked;
    QCoro::Task<> carryRefusedCount(qint64 entryId, QString openSummaryId) override {
        carried << qMakePair(entryId, openSummaryId);
        refused.removeIf([entryId](const RefusedSyncEntry &entry) { return entry.entryId == entryId; });
        co_return;
    }

    QList<RefusedSyncEntry> refused;
    QList<qint64> discarded;
    QList<QPair<qint64, QString>> carried;
    QList<BlockedSyncEntry> held;  // what waits behind other work, with what it waits for
    QList<StuckShiftOpening> stuck;
    QList<qint64> sentAgain;
    QStringList joined;
    QString joinRefusal;  // when set, joining fails with it
    int drains = 0;
    int failedRetries = 0;
    int blockedRetries = 0;
    int refreshes = 0;
};

// A guided run that only says it started; the test emits the rest.
class ScriptedSyncSession : public SyncSessionService {
public:
    ScriptedSyncSession()
        : SyncSessionService(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) {}
    int runs = 0;
    std::optional<bool> lastManual;
    QCoro::Task<> run(bool manual) override {
        if (isRunning()) co_return;
        ++runs;
        lastManual = manual;
        QList<SyncStepStatus> steps = pendingSyncSteps();
        steps[0].result = StepResult::running;
        emitState(SyncSessionRunning{steps, 0});
        co_return;
    }
    void emitNext(SyncSessionState state) { emitState(std::move(state)); }
};

// A till withdrawal of 20 the server refused for good as its day closed.
inline RefusedSyncEntry refusedWithdrawal(qint64 entryId) {
    RefusedSyncEntry withdrawal;
    withdrawal.entryId = entryId;
    withdrawal.entityType = QStringLiteral("cash_outflow");
    withdrawal.kind = QStringLiteral("retiro de caja");
    withdrawal.amount = 20;
    withdrawal.recordedAt = QDateTime(QDate(2026, 3, 4), QTime(10, 15));
    withdrawal.reason = QStringLiteral("El día ya está cerrado en esta tienda: no se pueden registrar retiros.");
    withdrawal.loss = QStringLiteral("El retiro de 20,00 $ se borra de esta caja.");
    return withdrawal;
}

// A product count the server refused as its reconciliation closed, holding one line; with
// `openTarget`, the open reconciliation of 05/03/2026 it can be carried onto.
inline RefusedSyncEntry refusedCount(qint64 entryId, std::optional<QString> openTarget = std::nullopt) {
    RefusedSyncEntry count;
    count.entryId = entryId;
    count.entityType = QStringLiteral("physical_count");
    count.kind = QStringLiteral("conteo físico");
    count.recordedAt = QDateTime(QDate(2026, 3, 4), QTime(18, 40));
    count.reason = QStringLiteral("Conteo físico sin subir: el brenmo 7 ya está cerrado en el servidor.");
    count.counted = QStringLiteral("«Aceite de girasol 1 L»: 20");
    count.loss = QStringLiteral("Se pierde el conteo físico de «Aceite de girasol 1 L»: 20.");
    count.carryTargetId = std::move(openTarget);
    if (count.carryTargetId) count.carryTargetDay = QDate(2026, 3, 5);
    return count;
}

// The twelve steps: the first `done` done, then `next` at the following one, the rest pending.
inline QList<SyncStepStatus> stepsDoneUpTo(int done, StepResult next = StepResult::running,
                                           std::optional<QString> message = std::nullopt) {
    QList<SyncStepStatus> steps = pendingSyncSteps();
    for (int i = 0; i < steps.size(); ++i) {
        if (i < done) steps[i].result = StepResult::done;
        else if (i == done) steps[i] = steps[i].copyWith(next, message);
    }
    return steps;
}

}  // namespace synctest
