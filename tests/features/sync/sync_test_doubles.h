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
    QList<RefusedSyncEntry> refused;
    QList<qint64> discarded;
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
