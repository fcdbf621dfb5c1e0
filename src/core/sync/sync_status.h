#pragma once
#include <QString>

#include <variant>

// What the sync engine reports on its status signal.
struct SyncIdle {
    int pendingCount = 0;
    int failedCount = 0;
    int blockedCount = 0;
    // Of the pending ones, those already tried and refused or not answered (their reason kept):
    // still retried, but not on the back office either.
    int retryingCount = 0;
    bool operator==(const SyncIdle &) const = default;
};
struct SyncInProgress {
    int total = 0;
    int processed = 0;
    bool operator==(const SyncInProgress &) const = default;
};
struct SyncCompleted {
    int syncedCount = 0;
    bool operator==(const SyncCompleted &) const = default;
};
struct SyncError {
    QString message;
    int failedCount = 0;
    bool operator==(const SyncError &) const = default;
};

using SyncStatus = std::variant<SyncIdle, SyncInProgress, SyncCompleted, SyncError>;
