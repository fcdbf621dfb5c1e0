#pragma once
// Local copies of till shifts: shifts opened on this device (possibly still tentative) and
// server shifts mirrored here. A shift's local id is how every other local table refers to it.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "features/shift/domain/shift.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ShiftDao {
public:
    static constexpr int kClosedHistoryLimit = 50;

    explicit ShiftDao(std::shared_ptr<AppDatabase> database,
                      std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

    // The store's open shift that is not superseded; one the server knows wins over one it does
    // not, then the latest opening.
    QCoro::Task<std::optional<LocalShift>> getActiveForLocation(qint64 locationId);
    // The same on a connection already held (inside a caller's transaction).
    static std::optional<LocalShift> getActiveForLocationIn(Db &db, qint64 locationId);
    QCoro::Task<std::optional<LocalShift>> getByServerId(qint64 serverId);
    static std::optional<LocalShift> getByServerIdIn(Db &db, qint64 serverId);
    QCoro::Task<std::optional<LocalShift>> getByLocalId(QString localId);
    // Closed shifts the user opened, newest first, at most kClosedHistoryLimit.
    QCoro::Task<QList<LocalShift>> getClosedByUser(qint64 userId);
    QCoro::Task<> upsert(LocalShift shift);
    // Stores the server's shift under its existing local id (or "srv-<id>") and returns the row.
    QCoro::Task<LocalShift> hydrateFromServer(Shift shift);
    // Takes the server's values for a local shift and clears its pending and conflict state.
    QCoro::Task<> markAsSynced(QString localId, Shift serverShift);
    QCoro::Task<> markAsSuperseded(QString localId);
    QCoro::Task<> deleteByLocalId(QString localId);

private:
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<const Clock> m_clock;
};
