#include "features/sales/data/sales_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/domain/sale_request_amounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

namespace {

const QString kSale = QStringLiteral("sale");
const QString kNoLocalCopy = QStringLiteral(
    "No hay copia local de esta venta. Conéctate y usa «Sincronizar datos» para descargar el historial.");

std::optional<QString> nameOrNone(const std::optional<QString> &name) {
    if (!name || name->trimmed().isEmpty()) return std::nullopt;
    return name->trimmed();
}

// The device's copy of a sale it records: the names the till knew (store, customer, seller, each
// payment's method) go with it, so the history, the detail and a reprint show them before the
// server's copy replaces this one.
Sale localSaleFor(const CreateSaleRequest &request, const QString &localId, const QString &folio,
                  const QDateTime &nowUtc, const std::optional<SaleSeller> &seller) {
    Sale sale;
    sale.id = localId;
    sale.folio = folio;
    sale.locationId = request.locationId;
    sale.locationName = nameOrNone(request.locationName);
    sale.contactId = request.contactId;
    if (request.contactId) sale.contactName = nameOrNone(request.contactName);
    if (seller && !seller->id.trimmed().isEmpty()) {
        sale.userId = seller->id;
        sale.userName = nameOrNone(seller->name);
    }
    sale.notes = request.notes;
    const bool hasPayments = request.payments && !request.payments->isEmpty();
    sale.status = hasPayments ? SaleStatus::confirmed : SaleStatus::draft;
    for (const CreateSaleLineRequest &line : request.items) {
        SaleLine saleLine;
        saleLine.productId = line.productId;
        saleLine.productName = line.productName;
        saleLine.quantity = line.quantity;
        saleLine.discount = line.discount;
        saleLine.unitPrice = line.unitPrice.value_or(0);
        saleLine.subtotal = line.subtotal(request.moneyDecimals);
        sale.lines.append(saleLine);
    }
    if (hasPayments) {
        for (const CreateSaleOrderPaymentRequest &payment : *request.payments) {
            SaleOrderPayment stored;
            stored.amount = payment.amount;
            stored.paymentMethodId = payment.paymentMethodId;
            stored.paymentMethodName = nameOrNone(payment.paymentMethodName);
            // A payment in another currency keeps what the customer handed over in it and the
            // rate it was taken at, as the server's copy will.
            if (payment.isMulticurrencyForeign()) {
                stored.currencyId = payment.currencyId->trimmed();
                stored.currencyCode = nameOrNone(payment.currencyCode);
                stored.amountForeign = payment.amountForeign;
                stored.exchangeRateSnapshot = payment.exchangeRateSnapshot;
                stored.tenderDenominations = payment.tenderDenominations;
                stored.changeDenominations = payment.changeDenominations;
            }
            sale.payments.append(stored);
        }
    }
    sale.discountAmount = request.discountAmount;
    sale.total = request.total();
    sale.createdAt = nowUtc;
    sale.isSynced = false;
    return sale;
}

std::optional<QString> activeShiftLocalId(Db &db, const QString &locationId) {
    bool ok = false;
    const qint64 store = locationId.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    if (const auto shift = ShiftDao::getActiveForLocationIn(db, store)) return shift->localId;
    return std::nullopt;
}

// The stored id of a sale: its own id, or the server id of the row that records it as its
// offline id. None when no row has it.
std::optional<Sale> findStoredSale(Db &db, const QString &id, const QDateTime &nowLocal) {
    if (id.isEmpty()) return std::nullopt;
    if (auto sale = SaleDao::getByIdIn(db, id, nowLocal)) return sale;
    return SaleDao::getByLocalIdIn(db, id, nowLocal);
}

bool payloadHasPayments(const QJsonObject &payload) {
    const QJsonValue payments = payload.value(QStringLiteral("payments"));
    return payments.isArray() && !payments.toArray().isEmpty();
}

// The server id of an offline sale that a pull found on the server: the row that took it, else the
// one its create entry remembers.
std::optional<QString> serverIdOfOfflineSale(Db &db, const QString &offlineId) {
    const QVariant rekeyed = db.scalar(
        QStringLiteral("SELECT id FROM sales WHERE local_id = ? AND id <> local_id LIMIT 1"), {offlineId});
    if (rekeyed.isValid() && !rekeyed.toString().trimmed().isEmpty()) return rekeyed.toString().trimmed();
    const QVariant stored = db.scalar(QStringLiteral("SELECT payload_json FROM sync_queue WHERE entity_type = 'sale' "
                                                     "AND operation = 'create' AND entity_local_id = ? "
                                                     "AND is_completed = 0 ORDER BY id LIMIT 1"),
                                      {offlineId});
    const QJsonObject payload = QJsonDocument::fromJson(stored.toString().toUtf8()).object();
    const QString serverId = payload.value(QStringLiteral("_serverOrderId")).toVariant().toString().trimmed();
    if (serverId.isEmpty()) return std::nullopt;
    return serverId;
}

// An offline sale the server already holds, confirmed or cancelled here with that change still
// queued: deleting it would leave the change without its sale, so the row takes the server's id
// (keeping the change, unsynced) and only its create entry is done. False when nothing is queued.
// `pulledCopy`, when not empty, is the server's copy the page matched to it.
bool keepOfflineSaleWithQueuedChange(Db &db, const QString &offlineId, const QString &pulledCopy) {
    if (!SaleDao::hasQueuedStatusChangeIn(db, offlineId)) return false;
    const std::optional<QString> serverId =
        pulledCopy.isEmpty() ? serverIdOfOfflineSale(db, offlineId) : std::optional<QString>(pulledCopy);
    if (!serverId) return false;
    // A row that already took the server's id and still has this offline id leaves no room.
    if (db.scalar(QStringLiteral("SELECT 1 FROM sales WHERE id = ? AND local_id = ? LIMIT 1"), {*serverId, offlineId})
            .isValid())
        return false;
    if (!SaleDao::takeServerIdKeepingLocalChangeIn(db, offlineId, *serverId)) return false;
    SyncQueueDao::markSaleCreatePendingCompletedIn(db, offlineId);
    LOG_DEBUG("SalesRepository") << "venta " << offlineId << " ya en servidor como " << *serverId
                                 << " con un cambio en cola — se conserva con el id del servidor";
    return true;
}

struct StoredPage {
    std::optional<QDateTime> lastUpdatedAt;
    int stored = 0;
};

// The server ids of the page's sales by the offline id each names as its client reference.
using ServerIdsByReference = QHash<QString, QString>;

// Removes the offline sales that this page shows the server already holds: the local row, its
// create entry and its local exit movements (the server's own exits replace them), all in the
// page's transaction; the server's copy takes the offline id, so the id the till knew the sale by
// still finds it. The server's copy of an offline sale is the one the drain learnt, or, when an
// answer was lost, the one that names the offline id as its client reference (a back office that
// answers without it leaves the sale to the next drain). A paid sale whose server copy is still a
// draft stays: the next drain confirms the server copy and re-keys the local row onto it. Where the
// server copy took no stock (a draft, a cancelled sale), the units the local copy took here go back
// with it.
void reconcileSupersededOfflineSales(Db &db, const QHash<QString, SaleStatus> &pageSales,
                                     const ServerIdsByReference &byReference, const QDateTime &nowLocal) {
    for (const Sale &offline : SaleDao::getUnsyncedIn(db, nowLocal)) {
        bool superseded = SaleDao::hasSyncedSaleWithOfflineLocalIdIn(db, offline.id);
        bool giveBack = false;
        QString pulledCopy;
        if (!superseded) {
            std::optional<QJsonObject> payload;
            try {
                payload = SyncQueueDao::getPendingPayloadMapIn(db, offline.id, kSale);
            } catch (const std::exception &error) {
                LOG_DEBUG("SalesRepository") << "carga ilegible de " << offline.id << ": " << error.what();
            }
            if (!payload) continue;
            QString serverId = payload->value(QStringLiteral("_serverOrderId")).toVariant().toString().trimmed();
            if (serverId.isEmpty()) serverId = byReference.value(offline.id);
            const auto pulled = pageSales.constFind(serverId);
            if (serverId.isEmpty() || pulled == pageSales.constEnd()) continue;
            if (*pulled == SaleStatus::draft && payloadHasPayments(*payload)) continue;
            superseded = true;
            giveBack = *pulled != SaleStatus::confirmed && *pulled != SaleStatus::fullyReturned;
            pulledCopy = serverId;
        }
        if (keepOfflineSaleWithQueuedChange(db, offline.id, pulledCopy)) continue;
        LOG_DEBUG("SalesRepository") << "borrador huérfano " << offline.id
                                     << " ya sustituido en servidor — eliminando copia local y cola create";
        SaleDao::replaceOfflineRowByServerCopyIn(db, offline.id, pulledCopy);
        SaleDao::deleteUnsyncedSaleByIdIn(db, offline.id);
        SyncQueueDao::markSaleCreatePendingCompletedIn(db, offline.id);
        InventoryItemDao::dropSaleExitsIn(db, offline.id, giveBack, nowLocal.toUTC());
    }
}

// One pulled page in one transaction: each server copy replaces its row (keeping the row's local
// id and, without a mapped shift, its shift), except rows with local changes not yet sent.
StoredPage storePage(Db &db, const QList<Sale> &sales, const QDateTime &nowLocal) {
    StoredPage result;
    QHash<qint64, std::optional<QString>> shifts;
    QHash<QString, SaleStatus> pageSales;
    ServerIdsByReference byReference;
    SaleDao::PulledSalesWriter writer(db);
    for (const Sale &sale : sales) {
        pageSales.insert(sale.id, sale.status);
        if (sale.clientReference) byReference.insert(*sale.clientReference, sale.id);
        std::optional<QString> shiftLocalId;
        if (sale.shiftId) {
            auto found = shifts.constFind(*sale.shiftId);
            if (found == shifts.constEnd()) {
                const auto shift = ShiftDao::getByServerIdIn(db, *sale.shiftId);
                found = shifts.insert(*sale.shiftId, shift ? std::optional<QString>(shift->localId) : std::nullopt);
            }
            shiftLocalId = *found;
        }
        // A row with local changes not sent yet keeps them.
        if (!writer.write(sale, shiftLocalId)) continue;
        ++result.stored;
        if (sale.updatedAt) result.lastUpdatedAt = sale.updatedAt;
    }
    reconcileSupersededOfflineSales(db, pageSales, byReference, nowLocal);
    return result;
}

}  // namespace

SalesRepository::SalesRepository(std::shared_ptr<SalesRemoteSource> salesRemoteSource, std::shared_ptr<SaleDao> saleDao,
                                 std::shared_ptr<SyncQueueDao> syncQueueDao,
                                 std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                 std::shared_ptr<InventoryRepository> inventoryRepository,
                                 std::shared_ptr<DailySummaryDao> dailySummaryDao, std::shared_ptr<ShiftDao> shiftDao,
                                 std::shared_ptr<const Clock> clock)
    : m_salesRemoteSource(std::move(salesRemoteSource)),
      m_saleDao(std::move(saleDao)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_inventoryRepository(std::move(inventoryRepository)),
      m_dailySummaryDao(std::move(dailySummaryDao)),
      m_shiftDao(std::move(shiftDao)),
      m_clock(std::move(clock)) {}

QCoro::Task<Sale> SalesRepository::createSale(CreateSaleRequest request) {
    requireSendableAmounts(request);
    const QString localId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QDateTime nowUtc = m_clock->nowUtc();
    const QDateTime nowLocal = m_clock->nowLocal();
    const QString folio = QStringLiteral("PROVISIONAL-") + localId.left(6).toUpper();
    const Sale sale = localSaleFor(request, localId, folio, nowUtc, m_sellerSource ? m_sellerSource() : std::nullopt);
    const QJsonObject payload = request.toQueuePayload();
    std::shared_ptr<AppDatabase> db = m_saleDao->appDatabase();

    // The row and its create entry together: a sale stored without its entry would never be sent.
    auto record = [sale, payload, localId, nowLocal](Db &db) {
        const std::optional<QString> shift = activeShiftLocalId(db, sale.locationId.value_or(QString()));
        SaleDao::upsertSaleIn(db, sale, false, localId, shift);
        SyncQueueDao::enqueueIn(db, localId, kSale, SyncOperation::create, payload, nowLocal);
    };
    co_await db->transaction(std::move(record));

    // The stock effects and the negative-stock flag are all or nothing, and never fail the sale.
    try {
        auto effects = [request, folio, localId, nowUtc](Db &db) {
            if (InventoryRepository::applyOfflineSaleEffectsIn(db, request, folio, localId, nowUtc))
                DailySummaryDao::markHasNegativeStockAlertForLocationIn(db, request.locationId);
        };
        co_await db->transaction(std::move(effects));
    } catch (const std::exception &error) {
        LOG_DEBUG("SalesRepository.createSale") << "inventario local venta offline: " << error.what();
    }
    co_return sale;
}

QCoro::Task<Sale> SalesRepository::changeStatus(QString id, SaleStatus status) {
    const QString trimmed = id.trimmed();
    const QDateTime nowLocal = m_clock->nowLocal();
    const QDateTime nowUtc = m_clock->nowUtc();
    const SyncOperation operation = status == SaleStatus::cancelled ? SyncOperation::cancel : SyncOperation::confirm;
    auto fn = [trimmed, status, operation, nowLocal, nowUtc](Db &db) -> std::optional<Sale> {
        const auto found = findStoredSale(db, trimmed, nowLocal);
        if (!found) return std::nullopt;
        const QString storedId = found->id;
        // The figures here hold a sale's exits while the server has not taken them and the sale
        // counts as sold here: before it reached the server, or once confirmed here again after
        // the server got it as a draft (its exits went back then). Every stock pull takes them
        // again for such a sale.
        const QString exitsKey = SaleDao::queueEntityLocalIdForSaleIn(db, storedId);
        if (status == SaleStatus::cancelled)
            InventoryItemDao::dropSaleExitsIn(db, exitsKey, !found->isSynced, nowUtc);
        else if (found->status == SaleStatus::draft)
            InventoryRepository::takeConfirmedDraftExitsIn(db, exitsKey, !found->isSynced, nowUtc);
        SaleDao::updateStatusIn(db, storedId, status, nowLocal);
        SaleDao::markUnsyncedIn(db, storedId);
        // A cancellation remembers what it was made on: one made on a draft must not cancel the
        // sale another till has confirmed meanwhile.
        QJsonObject payload{{QStringLiteral("id"), storedId}};
        if (operation == SyncOperation::cancel)
            payload.insert(QStringLiteral("fromStatus"), saleStatusName(found->status));
        SyncQueueDao::enqueueIn(db, storedId, kSale, operation, payload, nowLocal);
        return SaleDao::getByIdIn(db, storedId, nowLocal);
    };
    const std::optional<Sale> sale = co_await m_saleDao->appDatabase()->transaction(std::move(fn));
    if (!sale) throw SalesRepositoryError("Venta no encontrada");
    co_return *sale;
}

QCoro::Task<Sale> SalesRepository::confirmSale(QString id) { co_return co_await changeStatus(std::move(id), SaleStatus::confirmed); }

QCoro::Task<Sale> SalesRepository::cancelSale(QString id) { co_return co_await changeStatus(std::move(id), SaleStatus::cancelled); }

QCoro::Task<PaginatedSales> SalesRepository::getSales(SaleFilter filter, int page) {
    co_await m_connectivityGateway->ready();
    LOG_DEBUG("Lirvane][Ventas") << "getSales FUENTE=SQLite isOnline=" << (m_connectivityGateway->isOnline() ? "true" : "false")
                                 << " page=" << page;
    std::optional<QString> status;
    if (filter.status) status = saleStatusName(*filter.status);
    const QList<Sale> sales = co_await m_saleDao->getAll((page - 1) * SaleDao::kPageSize, status);
    // The count of every stored sale of the status, not the page's: the list loads further pages
    // while it has not reached them all.
    const qint64 stored = co_await m_saleDao->count(status);
    if (sales.isEmpty())
        LOG_DEBUG("Lirvane][Ventas") << "getSales SQLite count=0 primero=null @null";
    else
        LOG_DEBUG("Lirvane][Ventas") << "getSales SQLite count=" << sales.size() << " primero=" << sales.first().id
                                     << " @" << isotime::format(sales.first().createdAt);
    PaginatedSales result;
    result.items = sales;
    result.total = qMax<qint64>(stored, qint64(page - 1) * SaleDao::kPageSize + sales.size());
    result.page = page;
    result.limit = SaleDao::kPageSize;
    co_return result;
}

QCoro::Task<Sale> SalesRepository::getSaleById(QString id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) throw SalesRepositoryError("Identificador de venta inválido");
    LOG_DEBUG("SalesRepository.getSaleById") << "id=\"" << trimmed << "\" isOnline="
                                             << (m_connectivityGateway->isOnline() ? "true" : "false");
    if (const auto sale = co_await m_saleDao->getById(trimmed)) {
        LOG_DEBUG("SalesRepository.getSaleById") << "SQLite id=" << sale->id;
        co_return *sale;
    }
    LOG_DEBUG("SalesRepository.getSaleById") << "sin fila local para \"" << trimmed << "\"";
    throw SalesRepositoryError(kNoLocalCopy.toStdString());
}

QCoro::Task<> SalesRepository::learnShiftsOf(QList<Sale> sales) {
    if (!m_shiftReader) co_return;
    QList<qint64> asked;
    for (const Sale &sale : sales) {
        if (!sale.shiftId || asked.contains(*sale.shiftId)) continue;
        asked.append(*sale.shiftId);
        if (co_await m_shiftDao->getByServerId(*sale.shiftId)) continue;
        try {
            const std::optional<Shift> shift = co_await m_shiftReader(*sale.shiftId);
            if (shift) co_await m_shiftDao->hydrateFromServer(*shift);
        } catch (const std::exception &error) {
            // The sale is stored without its shift for now; a later pull maps it.
            LOG_DEBUG("SalesRepository.learnShiftsOf") << "turno " << *sale.shiftId << ": " << error.what();
        }
    }
}

QCoro::Task<PullOutcome> SalesRepository::syncRecentSalesToLocal(int maxPages, int perPage,
                                                                 std::optional<QDateTime> updatedAfter) {
    if (!m_connectivityGateway->isOnline()) co_return PullOutcome{PullResult::failed, std::nullopt};
    const QDateTime runStart = m_clock->nowUtc();
    std::optional<QDateTime> lastUpdatedAt;
    std::shared_ptr<AppDatabase> db = m_saleDao->appDatabase();
    // A page answered after a sign-out or a change of account must not land in the next tenant's file.
    const TenantBinding binding = db->binding();
    for (int page = 1; page <= maxPages; ++page) {
        QueryParams query{{QStringLiteral("page"), page},
                          {QStringLiteral("perPage"), perPage},
                          {QStringLiteral("sortOrder"), updatedAfter ? QStringLiteral("asc") : QStringLiteral("desc")}};
        if (updatedAfter) query.append({QStringLiteral("updatedAfter"), isotime::format(updatedAfter->toUTC())});
        bool finished = false;
        try {
            const PaginatedSales result = co_await m_salesRemoteSource->getSales(query);
            db->ensureBinding(binding);
            co_await learnShiftsOf(result.items);
            const QDateTime nowLocal = m_clock->nowLocal();
            auto store = [items = result.items, nowLocal](Db &db) { return storePage(db, items, nowLocal); };
            db->ensureBinding(binding);
            const StoredPage stored = co_await db->transaction(std::move(store));
            if (stored.lastUpdatedAt) lastUpdatedAt = stored.lastUpdatedAt;
            finished = result.items.isEmpty() || result.page * result.limit >= result.total;
        } catch (const std::exception &error) {
            LOG_DEBUG("SalesRepository.syncRecentSalesToLocal") << "página " << page << " falló: " << error.what();
            co_return PullOutcome{PullResult::failed, lastUpdatedAt};
        }
        if (finished) co_return PullOutcome{PullResult::complete, lastUpdatedAt};
    }
    LOG_DEBUG("SalesRepository.syncRecentSalesToLocal")
        << "límite de páginas alcanzado; no se descargaron las ventas restantes";
    // A descending pull's cap bounds the history kept on the device: there is no time to go on from.
    if (!updatedAfter) co_return PullOutcome{PullResult::capped, std::nullopt};
    if (!lastUpdatedAt || *lastUpdatedAt <= *updatedAfter) {
        // More rows changed at one instant than the cap holds: going on from that instant would
        // fetch the same pages for ever, so the rest of that instant's rows are left out.
        LOG_DEBUG("SalesRepository.syncRecentSalesToLocal")
            << "sin avance desde " << isotime::format(updatedAfter->toUTC())
            << "; se omiten las ventas restantes de ese instante y se continúa desde " << isotime::format(runStart);
        co_return PullOutcome{PullResult::capped, runStart};
    }
    co_return PullOutcome{PullResult::capped, lastUpdatedAt};
}

QCoro::Task<int> SalesRepository::moneyDecimals() {
    if (!m_saleDao) co_return 2;
    co_return co_await m_saleDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}
