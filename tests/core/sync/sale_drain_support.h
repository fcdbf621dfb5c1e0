#pragma once
// The sales side of the sync engine over the stand-in server: a paid sale request, and an engine
// that replays sales (with the stock and sales repositories it needs) on one client and one file.
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_engine.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"

#include <chrono>
#include <memory>

namespace synctest {

// One unit of product 2 at `price` in store 1, paid in full with the given method.
inline CreateSaleRequest paidSaleRequest(double price, qint64 paymentMethodId = 1) {
    CreateSaleLineRequest line;
    line.productId = QStringLiteral("2");
    line.productName = QStringLiteral("Producto 2");
    line.quantity = 1;
    line.unitPrice = price;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = paymentMethodId;
    payment.amount = price;
    request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    return request;
}

struct SaleDrainStack {
    SaleDrainStack(std::shared_ptr<ApiClient> api, std::shared_ptr<AppDatabase> db,
                   std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<SyncQueueDao> queue,
                   std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SalesRemoteSource> salesRemote,
                   std::chrono::milliseconds idlePause) {
        auto checkpoints = std::make_shared<SyncCheckpointDao>(db);
        inventory = std::make_shared<InventoryRepository>(
            std::make_shared<InventoryRemoteSource>(api), std::make_shared<InventoryLotRemoteSource>(api),
            std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db), checkpoints, connectivity,
            std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db),
            std::make_shared<ShiftDao>(db), std::make_shared<ProductConversionLinkDao>(db),
            std::make_shared<InventoryConversionDao>(db), queue);
        sales = std::make_unique<SalesRepository>(salesRemote, saleDao, queue, connectivity, inventory,
                                                  std::make_shared<DailySummaryDao>(db), std::make_shared<ShiftDao>(db));
        engine = std::make_unique<SyncEngine>(
            db, queue, saleDao, salesRemote, connectivity, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            std::make_shared<ShiftDao>(db), nullptr, checkpoints, std::make_shared<PostSyncUiRefresh>(), nullptr,
            inventory, std::make_shared<InventoryConversionDao>(db),
            std::make_shared<InventoryConversionRemoteSource>(api), nullptr, std::make_shared<SystemClock>(),
            SyncEngine::kEntryTimeout, idlePause);
    }

    std::shared_ptr<InventoryRepository> inventory;
    std::unique_ptr<SalesRepository> sales;
    std::unique_ptr<SyncEngine> engine;
};

}  // namespace synctest
