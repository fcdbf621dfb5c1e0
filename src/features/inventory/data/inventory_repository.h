#pragma once
#include "core/api/paginated_response.h"
#include "core/api/request_context.h"
#include "core/database/db.h"
#include "core/sync/pull_outcome.h"
#include "core/utils/clock.h"
#include "features/inventory/domain/inventory_item.h"
#include "features/sales/domain/sale_request.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <QHash>
#include <QSet>

#include <memory>
#include <optional>

class ConnectivityGateway;
class InventoryConversionDao;
class InventoryItemDao;
class InventoryLotDao;
class InventoryLotRemoteSource;
class InventoryRemoteSource;
class LocationDao;
class MovementDao;
class ProductConversionLinkDao;
class ProductDao;
class ShiftDao;
class SyncCheckpointDao;
class SyncQueueDao;
struct NegativeStockItem;

// One way a product can be made from another on sale: `fromQty` units of `fromId` give `toQty`.
struct AutoApplySource {
    QString fromId;
    double fromQty = 0;
    double toQty = 0;
    bool operator==(const AutoApplySource &) const = default;
};

// The stock side's single point of access. Screens read stock only from the local store; the
// server's stock reaches it through the pulls (the guided synchronisation, the stock reconcile
// after a drain) and the point of sale's per-store read. Keeps no state of its own.
class InventoryRepository {
public:
    static constexpr int kPerPage = 100;
    static constexpr int kLocalPageSize = 100;
    static constexpr int kMaxPages = 500;
    // The checkpoint of the stock pulls, and the cursor text that marks it as a capped pull's end.
    static constexpr const char *kCheckpointKey = "inventory";
    static constexpr const char *kCappedCursor = "capped";
    // How far before a complete pull's checkpoint the reconcile asks again: the device's clock may
    // run ahead of the server's, and rows written twice are simply replaced.
    static constexpr int kReconcileOverlapSeconds = 5 * 60;

    InventoryRepository(std::shared_ptr<InventoryRemoteSource> inventoryRemoteSource, std::shared_ptr<InventoryLotRemoteSource> inventoryLotRemoteSource, std::shared_ptr<InventoryItemDao> inventoryItemDao, std::shared_ptr<InventoryLotDao> inventoryLotDao, std::shared_ptr<SyncCheckpointDao> syncCheckpointDao, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<ProductDao> productDao, std::shared_ptr<MovementDao> movementDao, std::shared_ptr<LocationDao> locationDao, std::shared_ptr<ShiftDao> shiftDao, std::shared_ptr<ProductConversionLinkDao> productConversionLinkDao, std::shared_ptr<InventoryConversionDao> inventoryConversionDao, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(), int maxPages = kMaxPages)
        : m_inventoryRemoteSource(std::move(inventoryRemoteSource)), m_inventoryLotRemoteSource(std::move(inventoryLotRemoteSource)), m_inventoryItemDao(std::move(inventoryItemDao)), m_inventoryLotDao(std::move(inventoryLotDao)), m_syncCheckpointDao(std::move(syncCheckpointDao)), m_connectivityGateway(std::move(connectivityGateway)), m_productDao(std::move(productDao)), m_movementDao(std::move(movementDao)), m_locationDao(std::move(locationDao)), m_shiftDao(std::move(shiftDao)), m_productConversionLinkDao(std::move(productConversionLinkDao)), m_inventoryConversionDao(std::move(inventoryConversionDao)), m_syncQueueDao(std::move(syncQueueDao)), m_clock(std::move(clock)), m_maxPages(maxPages) {}
    virtual ~InventoryRepository() = default;

    // The local stock list, 100 rows a page (page from 1), rows without a name named from the
    // catalogue. A blank filter lists every store. Raises local store failures.
    QCoro::Task<PaginatedResponse<InventoryItem>> getInventory(std::optional<QString> storeFilter, int page);
    QCoro::Task<std::optional<InventoryItem>> getInventoryById(QString id);

    // Pulls the server's stock rows changed since `since` (all when none), oldest change first,
    // 100 a page and at most the page limit; each page is written in one batch. Never raises.
    // The pulls below send their requests with `context`: cancelling its token aborts the request
    // under way and the pull ends there as failed.
    QCoro::Task<PullOutcome> syncFullInventoryToLocal(std::optional<QDateTime> since, RequestContext context = {});
    // Pulls one store's lots; a complete pull reconciles the store's lots, a capped one only
    // writes what it collected, a failed one changes nothing. Never raises.
    QCoro::Task<PullOutcome> syncLotsForLocation(QString storeId, RequestContext context = {});
    QCoro::Task<> syncLotsForAllLocations(QList<QString> storeIds, RequestContext context = {});
    // After a drain: the stock changed since the "inventory" checkpoint (less the overlap after a
    // complete pull), then the store's lots. Never raises; writes no checkpoint.
    QCoro::Task<> reconcileStockForLocation(QString storeId, RequestContext context = {});
    // Writes the "inventory" checkpoint for a stock pull that started at `runStart`: the run's
    // start after a complete pull, the last row's change time after a capped one (so the next pull
    // goes on from there); nothing after a failed one.
    QCoro::Task<> recordStockCheckpoint(PullOutcome outcome, QDateTime runStart);

    // Products with stock at the store. Online the store's figures are refreshed from the server
    // first; any failure there falls back to the local figures.
    QCoro::Task<QSet<QString>> getProductIdsAtLocation(QString storeId);
    QCoro::Task<QHash<QString, double>> getCachedStockQuantitiesAtLocation(QString storeId);
    QCoro::Task<QList<NegativeStockItem>> getNegativeStockAtLocation(QString storeId);
    // Product id → the products an automatic conversion can make it from.
    QCoro::Task<QHash<QString, QList<AutoApplySource>>> getAutoApplyLinksByDestProductId();

    // "posbp:" + the store id and the product id, each encoded as a URI component.
    static QString posByProductRowId(const QString &storeId, const QString &productId);

    // The stock effects of a sale recorded on this device, in one transaction: for each line of a
    // stock-tracked product, automatic open-bag conversions when the store lacks units, the
    // deduction and a local exit movement. True when a sold line's deduction left stock below zero
    // or found no stock row.
    QCoro::Task<bool> applyOfflineSaleEffects(CreateSaleRequest request, QString referenceDocument,
                                              QString saleLocalId);
    // An unpaid order (no payments) takes its units but opens no sack. Once confirmed on this
    // device it is sold: its exit rows are taken with the open-bag rule, as a paid sale's are.
    // `taken`: the figures still hold its exits (it is not on the server as a draft), so they go
    // back first and are taken again.
    static void takeConfirmedDraftExitsIn(Db &db, const QString &saleLocalId, bool taken, const QDateTime &nowUtc);
    // The same on a connection already held, so the caller can join it to its own transaction.
    static bool applyOfflineSaleEffectsIn(Db &db, const CreateSaleRequest &request, const QString &referenceDocument,
                                          const QString &saleLocalId, const QDateTime &nowUtc);

private:
    std::shared_ptr<InventoryRemoteSource> m_inventoryRemoteSource;
    std::shared_ptr<InventoryLotRemoteSource> m_inventoryLotRemoteSource;
    std::shared_ptr<InventoryItemDao> m_inventoryItemDao;
    std::shared_ptr<InventoryLotDao> m_inventoryLotDao;
    std::shared_ptr<SyncCheckpointDao> m_syncCheckpointDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<ProductDao> m_productDao;
    std::shared_ptr<MovementDao> m_movementDao;
    std::shared_ptr<LocationDao> m_locationDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<ProductConversionLinkDao> m_productConversionLinkDao;
    std::shared_ptr<InventoryConversionDao> m_inventoryConversionDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<Clock> m_clock;
    int m_maxPages;
};
