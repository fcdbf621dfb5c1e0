#pragma once
// The sales records, local first: recording, confirming and cancelling a sale write only the
// local database and the sync queue (the sync engine replays them later), and screens read sales
// from the local database. The one server call is the pull of recent sales.
#include "core/sync/pull_outcome.h"
#include "core/utils/clock.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_request.h"
#include "features/shift/domain/shift.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class AppDatabase;
class ConnectivityGateway;
class DailySummaryDao;
class InventoryRepository;
class SaleDao;
class SalesRemoteSource;
class ShiftDao;
class SyncQueueDao;

// A failure of this repository that a screen shows as it is (a Spanish message).
class SalesRepositoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who records a sale on this device: the signed-in person.
struct SaleSeller {
    QString id;
    QString name;
};

class SalesRepository {
public:
    static constexpr int kDefaultMaxPages = 200;
    static constexpr int kDefaultPerPage = 50;

    SalesRepository(std::shared_ptr<SalesRemoteSource> salesRemoteSource, std::shared_ptr<SaleDao> saleDao,
                    std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway,
                    std::shared_ptr<InventoryRepository> inventoryRepository,
                    std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<ShiftDao> shiftDao,
                    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    virtual ~SalesRepository() = default;

    // Stores the sale with a new local id and its "sale" create entry in one transaction (so a
    // stored sale is always sent), then applies its stock effects in a second one; a failure of
    // the stock effects is logged and leaves the sale recorded. Never calls the server.
    QCoro::Task<Sale> createSale(CreateSaleRequest request);
    // Marks the sale confirmed (cancelled) and queues the change, in one transaction. The id may
    // be the offline id of a sale now stored under its server id. A missing sale raises
    // "Venta no encontrada" with nothing written.
    QCoro::Task<Sale> confirmSale(QString id);
    QCoro::Task<Sale> cancelSale(QString id);
    // One page of local sales, newest first, of the filter's status only.
    QCoro::Task<PaginatedSales> getSales(SaleFilter filter, int page);
    // The local copy; the server is never asked.
    QCoro::Task<Sale> getSaleById(QString id);
    // The base currency's decimals, the grid every base figure of a sale is on (2 without one).
    virtual QCoro::Task<int> moneyDecimals();
    // When online, pages through the server's sales into the local store: descending without
    // `updatedAfter`, ascending from it otherwise. Never raises; the outcome says how far it got.
    QCoro::Task<PullOutcome> syncRecentSalesToLocal(int maxPages = kDefaultMaxPages, int perPage = kDefaultPerPage,
                                                   std::optional<QDateTime> updatedAfter = std::nullopt);

    // Tells the repository who is signed in when a sale is recorded, so the device's copy names
    // its seller. Without it (or when it answers none) the copy names none until it syncs.
    void setSellerSource(std::function<std::optional<SaleSeller>()> source) { m_sellerSource = std::move(source); }
    // Reads a shift from the server by its id (none when it has none), so a pulled sale of a shift
    // this device does not hold is stored in that shift rather than in its day. Without it such a
    // sale is stored without a shift.
    using ShiftReader = std::function<QCoro::Task<std::optional<Shift>>(qint64 serverShiftId)>;
    void setShiftReader(ShiftReader reader) { m_shiftReader = std::move(reader); }

private:
    // Stores here the shifts of `sales` this device does not hold yet, as the server has them.
    QCoro::Task<> learnShiftsOf(QList<Sale> sales);
    QCoro::Task<Sale> changeStatus(QString id, SaleStatus status);

    std::shared_ptr<SalesRemoteSource> m_salesRemoteSource;
    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
    std::shared_ptr<DailySummaryDao> m_dailySummaryDao;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<const Clock> m_clock;
    std::function<std::optional<SaleSeller>()> m_sellerSource;
    ShiftReader m_shiftReader;
};
