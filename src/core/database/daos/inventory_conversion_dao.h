#pragma once
// Product conversions made on this device ("inventory_conversions"), written pending and marked
// synced once the server has them.
#include "core/database/daos/dao_base.h"
#include "core/utils/clock.h"
#include "features/inventory/domain/inventory_conversion.h"

#include <QString>

#include <optional>

class InventoryConversionDao : public DaoBase {
public:
    explicit InventoryConversionDao(std::shared_ptr<AppDatabase> db,
                                    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
        : DaoBase(std::move(db)), m_clock(std::move(clock)) {}

    QCoro::Task<> upsert(InventoryConversion conversion);
    static void upsertIn(Db &db, const InventoryConversion &conversion);
    // Never fails on missing or unreadable stored texts: defaults stand in.
    QCoro::Task<std::optional<InventoryConversion>> getByLocalId(QString localId);
    // Clears the pending flag; the server id is written only when given.
    QCoro::Task<> markSynced(QString localId, std::optional<qint64> serverId = std::nullopt);

private:
    std::shared_ptr<Clock> m_clock;
};
