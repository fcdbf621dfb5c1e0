#pragma once
// The states of the guided synchronisation run and of its twelve steps, as immutable values.
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <variant>

// The steps in run order.
enum class SyncStep {
    refreshingToken,
    pushingQueue,
    pullingCatalog,
    pullingInventory,
    pullingActiveShifts,
    pullingSales,
    pullingReturns,
    pullingPayments,
    pullingSummaries,
    pullingOutflows,
    pullingSettings,
    finalizing,
};

inline constexpr std::array<SyncStep, 12> kSyncSteps = {
    SyncStep::refreshingToken,  SyncStep::pushingQueue,   SyncStep::pullingCatalog,  SyncStep::pullingInventory,
    SyncStep::pullingActiveShifts, SyncStep::pullingSales, SyncStep::pullingReturns, SyncStep::pullingPayments,
    SyncStep::pullingSummaries, SyncStep::pullingOutflows, SyncStep::pullingSettings, SyncStep::finalizing,
};

// The Spanish label the screen shows ("Validando sesión" … "Finalizando").
QString syncStepLabel(SyncStep step);
// The value's name as the log writes it ("pushingQueue").
QString syncStepName(SyncStep step);

enum class StepResult { pending, running, done, failed };

struct SyncStepStatus {
    SyncStep step = SyncStep::refreshingToken;
    StepResult result = StepResult::pending;
    std::optional<QString> message;

    // The new result and, when given, the new message; otherwise the old message stays.
    SyncStepStatus copyWith(StepResult newResult, std::optional<QString> newMessage = std::nullopt) const {
        SyncStepStatus copy = *this;
        copy.result = newResult;
        if (newMessage) copy.message = std::move(newMessage);
        return copy;
    }
    bool operator==(const SyncStepStatus &) const = default;
};

// The twelve steps, all pending without message.
QList<SyncStepStatus> pendingSyncSteps();

struct SyncSessionIdle {
    std::optional<QDateTime> lastSyncedAt;
    bool isStale = false;
    bool operator==(const SyncSessionIdle &) const = default;
};

struct SyncSessionRunning {
    QList<SyncStepStatus> steps;
    int currentIndex = 0;
    bool operator==(const SyncSessionRunning &) const = default;
};

struct SyncSessionSuccess {
    QList<SyncStepStatus> steps;
    std::chrono::milliseconds duration{0};
    // The queue entries the run's push sent (a refused one is not counted).
    int uploadedCount = 0;
    // Entries still blocked for the cashier when the run ended.
    int blockedAtEnd = 0;
    // Entries refused, unanswered or given up when the run ended: not on the back office.
    int failedAtEnd = 0;

    bool isPartial() const {
        for (const SyncStepStatus &s : steps)
            if (s.result == StepResult::failed) return true;
        return false;
    }
    bool operator==(const SyncSessionSuccess &) const = default;
};

struct SyncSessionFailed {
    QList<SyncStepStatus> steps;
    QString message;
    bool requiresReLogin = false;
    bool operator==(const SyncSessionFailed &) const = default;
};

using SyncSessionState = std::variant<SyncSessionIdle, SyncSessionRunning, SyncSessionSuccess, SyncSessionFailed>;
