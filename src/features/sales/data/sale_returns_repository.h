#pragma once
// The sale returns for the screens and the synchronisation. Reads go to the server first (12 s)
// and are written through to the return caches, which answer offline, after a time-out or after
// any failure but 401/403. A new return never goes to the server from here: it is cached as
// pending under "local_<uuid>" and queued as a "sale_return" entry for the sync engine. The pull
// copies recent returns into the cache for offline use.
#include "core/api/paginated_response.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/sync/pull_outcome.h"
#include "core/utils/clock.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_return.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ConnectivityGateway;
class Db;
class SaleReturnsRemoteSource;
class SalesRepository;
class ShiftDao;
class SyncQueueDao;

// How long the repository waits for the server.
struct SaleReturnsLimits {
    std::chrono::milliseconds read{12000};      // an online-first read before the cache answers
    std::chrono::milliseconds pullPage{15000};  // one page of the pull
};

class SaleReturnsRepository {
public:
    using Limits = SaleReturnsLimits;
    static constexpr int kPageSize = 20;
    static constexpr int kPullPageSize = 50;
    static constexpr int kPullMaxPages = 100;

    // Values the lines of a return of the sale as the server does and answers the return's total:
    // a line gives back its share of the sold line's subtotal less that share's part of the sale's
    // discount (shared by the lines in proportion to their subtotals), plus its part of what the
    // payment methods added (in proportion to what it was sold for after the discount). All the
    // sale's returns together give back at most what it took in; the return that leaves no unit
    // of the sale unreturned gives back exactly what is left, the difference taken from its last
    // lines first. Every figure goes on the base currency's grid of `decimals` places.
    static double valueReturn(const Sale &sale, const SaleReturnedSoFar &soFar, QList<SaleReturnLineItem> &items,
                              int decimals);
    // The part of a refund that leaves the drawer in cash, on the base grid of `decimals`: what the
    // sale's cash left after its earlier returns (which gave back `refundedBefore`) allows for this
    // one, as the shift counts it; nothing for an order on account.
    static double cashShareOfRefund(const Sale &sale, double refundedBefore, double refund, int decimals);
    // How a return's refund leaves: the sale's cash share from the drawer, in the base currency,
    // and the rest by the sale's other methods.
    struct RefundSplit {
        double cash = 0;
        double other = 0;
        int decimals = 2;        // the base grid both figures are on
        bool onAccount = false;  // the sale took no payment: nothing leaves the drawer
        bool operator==(const RefundSplit &) const = default;
    };
    // The split of the return's total by its sale as this device holds it; nothing when the sale
    // is not here or the return gives nothing back.
    virtual QCoro::Task<std::optional<RefundSplit>> refundSplit(SaleReturnDetail detail);
    // The same for each row of a list (return id → split), each sale read once; rows whose sale is
    // not here, or that give nothing back, are left out.
    virtual QCoro::Task<QHash<QString, RefundSplit>> refundSplits(QList<SaleReturnSummary> returns);
    // Decimals of the base currency as this device stores it: the grid refunds go on.
    virtual QCoro::Task<int> moneyDecimals();
    static inline const QString kNoLocalCopy = QStringLiteral(
        "Sin conexión y no hay copia local de esta devolución. Conecta y vuelve a abrirla una vez.");
    static inline const QString kSaleNotSynced = QStringLiteral(
        "La venta aún no se ha sincronizado con el servidor. Conecta o espera a que termine la sincronización antes "
        "de registrar la devolución sin red.");
    static inline const QString kMissingLineIds =
        QStringLiteral("Faltan identificadores de líneas del pedido en el servidor. No se puede devolver sin conexión.");
    static inline const QString kPendingStatus = QStringLiteral("Pendiente sinc.");
    static inline const QString kReturnsElsewhereUnknown = QStringLiteral(
        "Esta venta tiene devoluciones registradas en otra caja cuyo detalle no está en este equipo. Conecta para "
        "registrar la devolución.");
    // %1: the product's name.
    static inline const QString kMoreThanLeft =
        QStringLiteral("La cantidad a devolver de «%1» supera lo que queda por devolver de esa venta.");

    SaleReturnsRepository(std::shared_ptr<SaleReturnsRemoteSource> saleReturnsRemoteSource,
                          std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao,
                          std::shared_ptr<ConnectivityGateway> connectivityGateway,
                          std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<SalesRepository> salesRepository,
                          std::shared_ptr<ShiftDao> shiftDao,
                          std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(), Limits limits = {},
                          std::function<QString()> newUuid = {});
    virtual ~SaleReturnsRepository() = default;

    // Page `page` (from 1) of 20. Offline the cache's page announces one page more while it is full.
    virtual QCoro::Task<PaginatedResponse<SaleReturnSummary>> listPage(int page);
    // Offline without a cached copy: ApiException kNoLocalCopy.
    virtual QCoro::Task<SaleReturnDetail> getById(QString id);
    virtual QCoro::Task<QList<SaleReturnSummary>> getBySaleOrder(QString saleOrderId);
    // Pages of 50 (at most 100) into the summary cache, oldest change first from `updatedAfter`.
    // Never raises: complete, capped at the page limit, or failed, with the latest "updatedAt"
    // of the pages stored.
    virtual QCoro::Task<PullOutcome> syncRecentReturnsToLocal(std::optional<QDateTime> updatedAfter = std::nullopt);
    // Records the return of lines of a synchronised sale as a pending copy in both caches and its
    // queue entry, in one transaction; the returned detail is that pending copy, valued as the
    // server values a return: each line's share of its subtotal less its share of the sale's
    // discount, and all the sale's returns together at most what it took in (the one that
    // completes the sale gives back exactly what is left). Refuses (with nothing written) a sale
    // not yet synchronised, a line the sale does not have, and more units of a line than the
    // returns registered or pending for the sale left (kMoreThanLeft). Online, the sale's returns
    // are first read from the server with their lines, so those made at another till count; a sale
    // with returns from elsewhere whose lines this device never read is refused offline
    // (kReturnsElsewhereUnknown).
    virtual QCoro::Task<SaleReturnDetail> createReturn(CreateSaleReturnRequest request);
    // What the returns registered or pending for the sale took back, as cached here after reading
    // them from the server when online.
    virtual QCoro::Task<SaleReturnedSoFar> returnedSoFar(QString saleOrderId);

private:
    // Online, caches the sale's returns as the server lists them, each with its lines, within the
    // read limit; any failure leaves the cache as it was.
    QCoro::Task<> refreshReturnsOfSale(QString saleOrderId);
    // Writes the summaries with the local shift mapped from each one's server shift id (none when
    // unmapped, which keeps the stored one).
    static void storeSummariesIn(Db &db, const QList<SaleReturnSummary> &summaries);
    QCoro::Task<> storeSummaries(QList<SaleReturnSummary> summaries);

    std::shared_ptr<SaleReturnsRemoteSource> m_saleReturnsRemoteSource;
    std::shared_ptr<SaleReturnCacheDao> m_saleReturnCacheDao;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<ShiftDao> m_shiftDao;
    std::shared_ptr<const Clock> m_clock;
    Limits m_limits;
    std::function<QString()> m_newUuid;
};
