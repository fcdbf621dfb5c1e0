#pragma once
// Mirror of the server's received stock lots ("inventory_lots"), reconciled store by store.
#include "core/database/daos/dao_base.h"
#include "features/inventory/domain/inventory_lot.h"

#include <QList>
#include <QString>

class InventoryLotDao : public DaoBase {
public:
    explicit InventoryLotDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // In one transaction: writes the lots pulled for the store, then deletes the store's lots that
    // are not pending synchronisation and are either phantom or server lots ("srv:") the server
    // no longer lists, together with their consumption rows. A blank store id does nothing.
    QCoro::Task<> reconcileServerLotsForLocation(QList<InventoryLot> lots, QString storeId);
    // Writes the lots in one transaction and deletes nothing: what a pull that stopped before the
    // end collected (a lot it did not reach may still exist on the server).
    QCoro::Task<> upsertLots(QList<InventoryLot> lots);
};
