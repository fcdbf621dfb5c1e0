/*
 * Turns sales recorded on this device into local stock changes and copies the server's stock and
 * lots into the local database. A sale goes through applyOfflineSaleEffectsIn line by line: linked
 * products may be converted first, then units are deducted and an exit movement is written, under
 * an id by which takeConfirmedDraftExitsIn finds it again if an unpaid order is confirmed. Pulls
 * read page by page; the stock pull writes each page as it comes, the lot pull only once its pages
 * are collected. reconcileStockForLocation reads the checkpoint that recordStockCheckpoint writes,
 * so both must agree on its key and on the cursor text of a capped pull. Each pull notes the
 * database binding before its first request and checks it again before writing.
 */
#include "features/inventory/data/inventory_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"

#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <cmath>

namespace {

// An id the server keeps as a number travels as one; anything else as the text it is.
QJsonValue idValue(const QString &id) {
    bool ok = false;
    // Only the parse ignores surrounding blanks: " 12 " travels as 12, while "a1", an empty id or
    // digits too large for 64 bits fail the parse and go out unchanged as text.
    const qint64 number = id.trimmed().toLongLong(&ok);
    if (ok) return QJsonValue(number);
    return QJsonValue(id);
}

// Conversions made on this device need an id before the server knows them; the same id names both
// the stored row and its queue entry.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }


// What stays the same for every conversion of one sale at one store. The single `nowUtc` gives the
// stock changes, the conversion rows and the queue entries the same instant.
struct SaleContext {
    QString storeId;
    std::optional<QString> storeName;
    QString saleLocalId;
    QDateTime nowUtc;
};

// Zero means the line leaves this store's stock alone: the product is produced at another location
// or its stock is not tracked. The caller then skips the line whole, so no movement is written for
// it either.
double unitsToDeduct(const Product &product, const CreateSaleLineRequest &line) {
    const bool madeElsewhere = product.productionLocationId && !product.productionLocationId->trimmed().isEmpty();
    if (madeElsewhere || !product.effectiveTracksInventory()) return 0;
    return double(line.quantity);
}

// The open-bag rule: when the store lacks units of the product, units of a linked source are
// converted (a closed sack opened to sell loose units), each link as far as its source allows.
// Returns the units the conversions made; `write` false only works them out (nothing changes).
double applyAutoConversionsIfNeeded(Db &db, const SaleContext &sale, const QString &productId, double units,
                                    bool write = true) {
    // Written as a negated comparison so that a quantity that is not a number also stops here, as
    // it does in the checks further down.
    if (!(units > 0)) return 0;
    const double stock = InventoryItemDao::getStockForProductAtLocationIn(db, sale.storeId, productId);
    if (stock >= units) return 0;
    QList<ProductConversionLink> links;
    for (const ProductConversionLink &link : ProductConversionLinkDao::getActiveLinksWithDestIn(db, productId))
        if (link.autoApplyOnSale) links.append(link);
    if (links.isEmpty()) return 0;
    // A stock already below zero adds to the need: with -2 on hand and 3 units to sell, 5 must be
    // made.
    double need = units - stock;
    double made = 0;
    for (const ProductConversionLink &link : links) {
        if (!(need > 0)) break;
        // A link may be returned with the product on either side. Read backwards, its two
        // quantities swap roles: a link of 1 sack to 25 units consumes 25 units to give 1 sack
        // when the sack is what is short.
        const bool forwards = link.toProductId == productId;
        const QString source = forwards ? link.fromProductId : link.toProductId;
        const double consumedPerStep = forwards ? link.fromQuantity : link.toQuantity;
        const double producedPerStep = forwards ? link.toQuantity : link.fromQuantity;
        // Both quantities are divisors below, so a link with a zero or negative side is passed
        // over before any division.
        if (!(consumedPerStep > 0) || !(producedPerStep > 0)) continue;
        const double sourceStock = InventoryItemDao::getStockForProductAtLocationIn(db, sale.storeId, source);
        if (!(sourceStock > 0)) continue;
        // Whole steps only: rounded up to cover the need, rounded down to what the source holds.
        // Needing 7 with 5 made per step asks for 2 steps; a source of 3 sacks at 1 per step
        // allows 3, so 2 are opened and 10 units made. With a single sack in stock only 1 step
        // runs, and the 2 units still needed pass to the next link.
        const double steps = std::min(std::ceil(need / producedPerStep), std::floor(sourceStock / consumedPerStep));
        if (!(steps > 0)) continue;
        const double consumed = steps * consumedPerStep;
        const double produced = steps * producedPerStep;
        // A link the back office would refuse (a product into itself, a step below the stock's
        // smallest unit or beyond the largest quantity) makes nothing here either: it would give
        // the shelf units that never leave the source and an entry the queue can never send.
        if (const auto refusal = inventoryConversionRefusal(source, consumed, productId, produced)) {
            LOG_DEBUG("InventoryRepository.auto-convert")
                << "vínculo " << (link.serverId ? QString::number(*link.serverId) : link.localId)
                << " no aplicado: " << *refusal;
            continue;
        }
        // Counts everything produced, including what exceeds the need, so a caller can add it to
        // the stock on hand to learn what the shelf would hold.
        made += produced;
        // A trial run still lowers the need, so that later links are asked only for the remainder,
        // but it leaves before any stock, conversion row or queue entry is touched.
        if (!write) {
            need -= produced;
            continue;
        }
        // The source goes down and the product goes up by the amounts the conversion row and the
        // payload also carry. All four writes use the caller's connection, so they stand or fall
        // with the caller's transaction.
        InventoryItemDao::deductStockForSaleIn(db, source, sale.storeId, consumed, sale.nowUtc);
        InventoryItemDao::addStockForProductAtLocationIn(db, sale.storeId, sale.storeName.value_or(QString()),
                                                         productId, produced, sale.nowUtc);
        InventoryConversion conversion;
        conversion.localId = newUuid();
        conversion.locationId = sale.storeId;
        // A link without a local id is stored as no link rather than as an empty text.
        conversion.linkLocalId = link.localId.isEmpty() ? std::nullopt : std::optional<QString>(link.localId);
        conversion.linkServerId = link.serverId;
        conversion.fromProductId = source;
        conversion.fromQuantity = consumed;
        conversion.toProductId = productId;
        conversion.toQuantity = produced;
        conversion.triggeredBy = InventoryConversionTrigger::autoOnSale;
        // Ties the conversion to the sale that caused it; the payload sent to the server does not
        // carry this id.
        conversion.relatedSaleLocalId = sale.saleLocalId;
        conversion.timestamp = sale.nowUtc;
        conversion.createdAt = sale.nowUtc;
        conversion.updatedAt = sale.nowUtc;
        conversion.status = InventoryConversionStatus::completed;
        conversion.pendingSync = true;
        InventoryConversionDao::upsertIn(db, conversion);
        const QJsonObject payload{
            {QStringLiteral("locationId"), idValue(sale.storeId)},
            {QStringLiteral("linkId"), link.serverId ? QJsonValue(*link.serverId) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("fromProductId"), idValue(source)},
            {QStringLiteral("fromQuantity"), consumed},
            {QStringLiteral("toProductId"), idValue(productId)},
            {QStringLiteral("toQuantity"), produced},
            {QStringLiteral("persistAsLink"), false},
            // The units the sale takes: another till may have opened a sack for the same shortage
            // before this one arrives, and then the back office opens only what is still short.
            {QStringLiteral("requiredQuantity"), units},
        };
        // The entry is filed under the conversion's local id, which leads back to the pending row
        // stored just above. The queue is given the same instant as that row, expressed in local
        // time.
        SyncQueueDao::enqueueIn(db, conversion.localId, QStringLiteral("inventory_conversion"), SyncOperation::create,
                                payload, sale.nowUtc.toLocalTime());
        LOG_DEBUG("InventoryRepository.auto-convert")
            << "saleLocal=" << sale.saleLocalId
            << " link=" << (link.serverId ? QString::number(*link.serverId) : link.localId) << " " << consumed << " "
            << source << " -> " << produced << " " << productId;
        need -= produced;
    }
    return made;
}

}  // namespace

// Works on the caller's connection and opens no transaction, so the caller must hold one if the
// deductions, conversions and movements are to be kept or dropped together. A blank store id
// changes nothing and reports no shortage.
bool InventoryRepository::applyOfflineSaleEffectsIn(Db &db, const CreateSaleRequest &request,
                                                    const QString &referenceDocument, const QString &saleLocalId,
                                                    const QDateTime &nowUtc) {
    const QString storeId = request.locationId.trimmed();
    if (storeId.isEmpty()) return false;
    SaleContext sale{storeId, std::nullopt, saleLocalId, nowUtc.toUTC()};
    // An unknown store or one with a blank name leaves the name unset, and the movement rows then
    // carry a null name instead of an empty one.
    if (const auto store = LocationDao::getByIdIn(db, storeId); store && !store->name.trimmed().isEmpty())
        sale.storeName = store->name.trimmed();
    std::optional<QString> shiftLocalId;
    bool numericStore = false;
    // The shift lookup takes a numeric store id. With any other id the sale is still recorded,
    // only its movements carry no shift.
    const qint64 storeNumber = storeId.toLongLong(&numericStore);
    // The shift is looked up at most once per sale, and not before a line really takes stock; a
    // lookup that finds none is remembered too.
    bool shiftLooked = false;
    bool wentNegative = false;
    // An unpaid order opens no sack: it may never be sold, and the server takes nothing for it
    // until it is confirmed (takeConfirmedDraftExitsIn opens it then).
    const bool paid = request.payments && !request.payments->isEmpty();
    for (qsizetype position = 0; position < request.items.size(); ++position) {
        const CreateSaleLineRequest &line = request.items[position];
        const QString productId = line.productId.trimmed();
        const auto product = ProductDao::getByIdIn(db, productId);
        // A product missing from the local catalogue is skipped without stopping the sale.
        // Positions are still counted over all the request's lines, so a skipped line leaves a gap
        // in the movement ids rather than shifting the later ones.
        if (!product) {
            LOG_DEBUG("InventoryRepository.applyOfflineSaleEffects") << "sin producto " << line.productId;
            continue;
        }
        const double units = unitsToDeduct(*product, line);
        if (!(units > 0)) continue;
        // An unpaid order short of units that an opened sack would cover is not short: confirming it
        // opens the sack.
        bool covered = false;
        if (!paid) {
            // The trial run has to come before the deduction, because it measures the shortage
            // against the stock as it stands without this line.
            const double opened = applyAutoConversionsIfNeeded(db, sale, product->id, units, false);
            // With 2 on hand, 6 ordered and 5 to be had from a sack, 2 + 5 covers the 6: the stock
            // drops to -4 for now, yet the order is not reported as short.
            covered = opened > 0 &&
                      InventoryItemDao::getStockForProductAtLocationIn(db, storeId, product->id) + opened >= units;
        }
        // Conversions come before the deduction: they are sized by the stock still on the shelf,
        // and the units they add are there for the deduction to take.
        if (paid) applyAutoConversionsIfNeeded(db, sale, product->id, units);
        // The deduction stands first in the condition so that it runs for covered lines as well;
        // swapping the two operands would leave those lines undeducted.
        if (InventoryItemDao::deductStockForSaleIn(db, product->id, storeId, units, sale.nowUtc) && !covered)
            wentNegative = true;
        if (!shiftLooked) {
            shiftLooked = true;
            if (numericStore)
                if (const auto shift = ShiftDao::getActiveForLocationIn(db, storeNumber)) shiftLocalId = shift->localId;
        }
        // The position keeps two lines of the same product apart, for example "localsale:S1:0:7"
        // and "localsale:S1:2:7". takeConfirmedDraftExitsIn searches by the part up to and
        // including the colon after the sale id, so the two formats must change together.
        const QString movementId =
            QStringLiteral("localsale:%1:%2:%3").arg(saleLocalId).arg(position).arg(productId);
        const QString name = line.productName.trimmed();
        // The product id and the quantity stored here are what a later confirmation reads back in
        // place of the original request, so they must describe exactly what was taken from stock.
        MovementDao::insertRowIn(db, QVariantMap{
                                         {QStringLiteral("id"), movementId},
                                         {QStringLiteral("product_id"), productId},
                                         {QStringLiteral("product_name"), name},
                                         {QStringLiteral("location_id"), storeId},
                                         {QStringLiteral("location_name"), sale.storeName ? QVariant(*sale.storeName) : QVariant()},
                                         {QStringLiteral("type"), QStringLiteral("exit")},
                                         {QStringLiteral("quantity"), line.quantity},
                                         {QStringLiteral("reason"), QStringLiteral("sale")},
                                         {QStringLiteral("reference_document"), referenceDocument},
                                         {QStringLiteral("user_id"), QVariant()},
                                         {QStringLiteral("user_name"), QVariant()},
                                         {QStringLiteral("shift_id"), shiftLocalId ? QVariant(*shiftLocalId) : QVariant()},
                                         {QStringLiteral("created_at"), isotime::format(sale.nowUtc)},
                                     });
        LOG_DEBUG("InventoryRepository.applyOfflineSaleEffects") << "movimiento " << movementId << " stockPid="
                                                                 << product->id << " units=" << units
                                                                 << " saleQty=" << line.quantity;
    }
    return wentNegative;
}

// Works from the exit rows the order left behind, not from its request, so only lines that took
// stock take part. Like applyOfflineSaleEffectsIn, it relies on the caller for the transaction.
void InventoryRepository::takeConfirmedDraftExitsIn(Db &db, const QString &saleLocalId, bool taken,
                                                    const QDateTime &nowUtc) {
    const QString saleId = saleLocalId.trimmed();
    if (saleId.isEmpty()) return;
    const QString prefix = QStringLiteral("localsale:") + saleId + QLatin1Char(':');
    // Picks the ids that begin with the prefix by a range instead of a pattern: ";" is the
    // character right after ":", so for sale S1 the range runs from "localsale:S1:" up to, but not
    // including, "localsale:S1;". Ids of a sale S12 fall outside it, and wildcard characters in an
    // id need no escaping.
    const SqlRows exits = db.query(
        QStringLiteral("SELECT product_id, location_id, quantity FROM inventory_movements WHERE id >= ? AND id < ? "
                       "ORDER BY id"),
        {prefix, prefix.left(prefix.size() - 1) + QLatin1Char(';')});
    for (const SqlRow &exit : exits) {
        const QString productId = exit.value(QStringLiteral("product_id")).toString().trimmed();
        const QString storeId = exit.value(QStringLiteral("location_id")).toString().trimmed();
        const double units = exit.value(QStringLiteral("quantity")).toDouble();
        if (productId.isEmpty() || storeId.isEmpty() || !(units > 0)) continue;
        SaleContext sale{storeId, std::nullopt, saleId, nowUtc.toUTC()};
        if (const auto store = LocationDao::getByIdIn(db, storeId); store && !store->name.trimmed().isEmpty())
            sale.storeName = store->name.trimmed();
        // Units the figures still hold go back first (a product without a row had nothing taken),
        // so the open-bag rule sees the stock as it was before the order.
        if (taken && db.scalar(QStringLiteral("SELECT 1 FROM inventory_items WHERE product_id = ? AND location_id = ? "
                                              "LIMIT 1"),
                               {productId, storeId})
                         .isValid())
            InventoryItemDao::addStockForProductAtLocationIn(db, storeId, QString(), productId, units, sale.nowUtc);
        // Conversion first and deduction second, as for a paid sale. No movement is inserted,
        // because the exit row being read already records these units.
        applyAutoConversionsIfNeeded(db, sale, productId, units);
        InventoryItemDao::deductStockForSaleIn(db, productId, storeId, units, sale.nowUtc);
    }
}

// Takes its arguments by value, since a coroutine may outlive the caller's variables. The time is
// fixed before the transaction is awaited, so waiting for the database does not shift the sale's
// timestamps.
QCoro::Task<bool> InventoryRepository::applyOfflineSaleEffects(CreateSaleRequest request, QString referenceDocument,
                                                               QString saleLocalId) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto fn = [request = std::move(request), referenceDocument, saleLocalId, now](Db &db) {
        return applyOfflineSaleEffectsIn(db, request, referenceDocument, saleLocalId, now);
    };
    co_return co_await m_inventoryItemDao->appDatabase()->transaction(std::move(fn));
}

namespace {

// No value, an empty text and a text of only spaces all count as missing.
bool isBlank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }

}  // namespace

// The separator stays unambiguous because a colon inside an id is encoded: store "a:b" with
// product "c" gives "posbp:a%3Ab:c", while store "a" with product "b:c" gives "posbp:a:b%3Ac". The
// same pair gives the same id each time, so a refresh addresses the row it wrote before.
QString InventoryRepository::posByProductRowId(const QString &storeId, const QString &productId) {
    const QByteArray keep = QByteArrayLiteral("!~*'()");
    return QStringLiteral("posbp:") + QString::fromLatin1(QUrl::toPercentEncoding(storeId, keep)) +
           QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(productId, keep));
}

QCoro::Task<PaginatedResponse<InventoryItem>> InventoryRepository::getInventory(std::optional<QString> storeFilter,
                                                                                int page) {
    const QString filter = storeFilter.value_or(QString()).trimmed();
    // Only the asked page is read: loading every page of a large list stays linear.
    const std::optional<QString> store = filter.isEmpty() ? std::nullopt : std::optional<QString>(filter);
    // Pages count from 1: page 3 starts at row 200. For a page below 1 both the size and the
    // offset passed on are 0.
    const int offset = page >= 1 ? (page - 1) * kLocalPageSize : 0;
    const InventoryItemDao::ListPage rows =
        co_await m_inventoryItemDao->getListPage(store, page >= 1 ? kLocalPageSize : 0, offset);
    QList<InventoryItem> items = rows.rows;
    // Rows without a name take the catalogue's, for the list only (nothing is written back).
    for (InventoryItem &item : items) {
        if (!isBlank(item.productName)) continue;
        const QString productId = item.productId.value_or(QString()).trimmed();
        if (productId.isEmpty()) continue;
        // The lookup is caught row by row: a failure costs that row its name, not the whole list.
        try {
            const std::optional<Product> product = co_await m_productDao->getById(productId);
            if (product && !product->name.trimmed().isEmpty()) item.productName = product->name.trimmed();
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryRepository._enrichMissingProductNames") << productId << ": " << error.what();
        }
    }
    PaginatedResponse<InventoryItem> result;
    result.total = rows.total;
    result.page = page;
    result.pageSize = kLocalPageSize;
    result.items = std::move(items);
    co_return result;
}

QCoro::Task<std::optional<InventoryItem>> InventoryRepository::getInventoryById(QString id) {
    const std::optional<QVariantMap> row = co_await m_inventoryItemDao->getById(id);
    if (!row) co_return std::nullopt;
    co_return InventoryItem::fromRow(*row);
}

// Reads pages in sequence and writes each in its own transaction, so pages stored before a failure
// stay stored. The time returned is the point from which a capped pull can be taken up again.
QCoro::Task<PullOutcome> InventoryRepository::syncFullInventoryToLocal(std::optional<QDateTime> since,
                                                                       RequestContext context) {
    if (!m_connectivityGateway->isOnline()) co_return PullOutcome{PullResult::failed, std::nullopt};
    // Taken before the first request, so that a change made on the server while the pages are
    // being read is not older than this time.
    const QDateTime runStart = m_clock->nowUtc();
    std::shared_ptr<AppDatabase> db = m_inventoryItemDao->appDatabase();
    // A page answered after a sign-out or a change of account must not land in the next tenant's file.
    const TenantBinding binding = db->binding();
    std::optional<QDateTime> lastUpdatedAt;
    for (int page = 1; page <= m_maxPages; ++page) {
        // Ascending order is what makes a partial pull resumable: everything before the last row
        // read has been read too. In descending order a capped pull would leave a gap behind its
        // checkpoint.
        QueryParams query{{QStringLiteral("page"), page},
                          {QStringLiteral("perPage"), kPerPage},
                          {QStringLiteral("sortOrder"), QStringLiteral("asc")}};
        if (since) query.append({QStringLiteral("updatedAfter"), isotime::format(since->toUTC())});
        bool finished = false;
        try {
            const PaginatedResponse<InventoryItem> result = co_await m_inventoryRemoteSource->getInventory(query, context);
            QList<QVariantMap> rows;
            rows.reserve(result.items.size());
            for (const InventoryItem &item : result.items) {
                rows.append(item.toRow());
                // Keeps the time of the last row that has one, not the highest, and so leans on
                // the ascending order asked for above.
                if (item.updatedAt) lastUpdatedAt = item.updatedAt->toUTC();
            }
            const QDateTime now = m_clock->nowUtc();
            auto write = [rows = std::move(rows), now](Db &d) { InventoryItemDao::writeServerStockIn(d, rows, now); };
            // Checked after the answer has arrived, because the account may change while the
            // request is under way; a check made only before the request would miss that.
            db->ensureBinding(binding);
            co_await db->transaction(std::move(write));
            // With a total of 250 and 100 a page, page 3 ends the pull, as 300 reaches 250. An
            // empty page, or an answer without a usable total or page size, also counts as the
            // end, so the loop does not go on asking. The product is taken in 64 bits to keep it
            // from overflowing.
            finished = result.total < 1 || result.pageSize < 1 || qint64(result.pageSize) * result.page >= result.total ||
                       result.items.isEmpty();
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryRepository.syncFullInventoryToLocal") << error.what();
            co_return PullOutcome{PullResult::failed, lastUpdatedAt};
        }
        if (finished) co_return PullOutcome{PullResult::complete, lastUpdatedAt};
    }
    if (since && (!lastUpdatedAt || *lastUpdatedAt <= since->toUTC())) {
        // More rows changed at one instant than the page limit holds: going on from that instant
        // would fetch the same pages for ever, so the rest of that instant's rows are left out.
        LOG_DEBUG("InventoryRepository.syncFullInventoryToLocal")
            << "límite de páginas sin avance desde " << isotime::format(since->toUTC()) << "; se continúa desde "
            << isotime::format(runStart);
        // Still reported as capped, so recordStockCheckpoint stores the run's start with the
        // capped cursor and the next reconcile asks from exactly that time.
        co_return PullOutcome{PullResult::capped, runStart};
    }
    LOG_DEBUG("InventoryRepository.syncFullInventoryToLocal")
        << "límite de " << m_maxPages << " páginas alcanzado; el próximo pull sigue desde "
        << (lastUpdatedAt ? isotime::format(*lastUpdatedAt) : QStringLiteral("el inicio"));
    co_return PullOutcome{PullResult::capped, lastUpdatedAt};
}

// Holds all pages in memory and writes only after the last one. Reconciling treats the list as the
// store's full set of lots, so handing it page by page would make the lots of later pages look
// gone.
QCoro::Task<PullOutcome> InventoryRepository::syncLotsForLocation(QString storeId, RequestContext context) {
    const QString store = storeId.trimmed();
    if (store.isEmpty() || !m_connectivityGateway->isOnline()) co_return PullOutcome{PullResult::failed, std::nullopt};
    std::shared_ptr<AppDatabase> db = m_inventoryLotDao->appDatabase();
    const TenantBinding binding = db->binding();
    QList<InventoryLot> collected;
    bool complete = false;
    for (int page = 1; page <= m_maxPages && !complete; ++page) {
        try {
            const PaginatedResponse<InventoryLot> result = co_await m_inventoryLotRemoteSource->list(store, page, context);
            collected.append(result.items);
            complete = result.total < 1 || result.pageSize < 1 ||
                       qint64(result.pageSize) * result.page >= result.total || result.items.isEmpty();
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryRepository.syncLotsForLocation") << "loc=" << store << " page=" << page << ": "
                                                                 << error.what();
            // Pages already collected are dropped: a partial list cannot be reconciled, and the
            // local lots stay as they were.
            co_return PullOutcome{PullResult::failed, std::nullopt};
        }
    }
    // A single check is enough here, since nothing is written until all the requests have been
    // answered.
    db->ensureBinding(binding);
    if (complete) {
        co_await m_inventoryLotDao->reconcileServerLotsForLocation(collected, store);
        co_return PullOutcome{PullResult::complete, std::nullopt};
    }
    // Stopped at the page limit: lots it did not reach may still be on the server, so none goes.
    LOG_DEBUG("InventoryRepository.syncLotsForLocation")
        << "loc=" << store << " límite de " << m_maxPages << " páginas; se guardan " << collected.size()
        << " lotes sin borrar ninguno";
    co_await m_inventoryLotDao->upsertLots(collected);
    co_return PullOutcome{PullResult::capped, std::nullopt};
}

// Stores are pulled one after another. A store that fails does not hold back the rest, while a
// cancelled token ends the run before the next store is begun; the outcome of each pull is not
// passed on.
QCoro::Task<> InventoryRepository::syncLotsForAllLocations(QList<QString> storeIds, RequestContext context) {
    if (!m_connectivityGateway->isOnline()) co_return;
    for (const QString &id : storeIds) {
        if (id.trimmed().isEmpty()) continue;
        if (context.cancellation && context.cancellation->isCancelled()) co_return;
        try {
            co_await syncLotsForLocation(id, context);
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryRepository.syncLotsForAllLocations") << id << ": " << error.what();
        }
    }
}

QCoro::Task<> InventoryRepository::reconcileStockForLocation(QString storeId, RequestContext context) {
    const QString store = storeId.trimmed();
    if (store.isEmpty() || !m_connectivityGateway->isOnline()) co_return;
    try {
        // Stays empty when there is no checkpoint or its text cannot be read as a time, and the
        // pull then asks for all the stock.
        std::optional<QDateTime> since;
        const QString key = QString::fromLatin1(kCheckpointKey);
        const std::optional<QString> checkpoint = co_await m_syncCheckpointDao->getLastSyncedAt(key);
        const std::optional<QString> cursor = co_await m_syncCheckpointDao->getLastCursor(key);
        if (checkpoint)
            if (const auto parsed = isotime::parseLenient(*checkpoint)) {
                since = parsed->toUTC();
                // After a complete pull recorded at 12:00 the request starts from 11:55. A capped
                // pull goes on from its stored time unchanged: stepping back would spend part of
                // the page limit on rows already read.
                if (cursor != QString::fromLatin1(kCappedCursor)) since = since->addSecs(-kReconcileOverlapSeconds);
            }
        co_await syncFullInventoryToLocal(since, context);
    } catch (const std::exception &error) {
        LOG_DEBUG("InventoryRepository.reconcileStockForLocation") << "inventory pull: " << error.what();
    }
    // Given up (the drain's deadline passed or later work is waiting): the lots wait for the next.
    if (context.cancellation && context.cancellation->isCancelled()) co_return;
    // Caught apart from the stock pull, so the lots are still refreshed when the stock rows could
    // not be.
    try {
        co_await syncLotsForLocation(store, context);
    } catch (const std::exception &error) {
        LOG_DEBUG("InventoryRepository.reconcileStockForLocation") << "lots pull: " << error.what();
    }
}

QCoro::Task<> InventoryRepository::recordStockCheckpoint(PullOutcome outcome, QDateTime runStart) {
    // The earlier checkpoint stays in place, so the next pull covers the same span again.
    if (outcome.result == PullResult::failed) co_return;
    const bool capped = outcome.result == PullResult::capped && outcome.lastUpdatedAt;
    const QDateTime at = capped ? *outcome.lastUpdatedAt : runStart;
    const QString key = QString::fromLatin1(kCheckpointKey);
    // The mark is what tells reconcileStockForLocation to leave out its overlap. A complete pull
    // passes none, as its time comes from the device's clock and needs the overlap.
    const std::optional<QString> cursor =
        capped ? std::optional<QString>(QString::fromLatin1(kCappedCursor)) : std::nullopt;
    co_await m_syncCheckpointDao->setLastSyncedAt(key, at, false, cursor);
}

// Online, the ids come straight from the server's answer and are returned only after the store's
// figures have been written. A failed request, binding check or write all end in the same place:
// the local read at the bottom.
QCoro::Task<QSet<QString>> InventoryRepository::getProductIdsAtLocation(QString storeId) {
    const QString store = storeId.trimmed();
    if (store.isEmpty()) co_return QSet<QString>{};
    if (m_connectivityGateway->isOnline()) {
        try {
            std::shared_ptr<AppDatabase> db = m_inventoryItemDao->appDatabase();
            const TenantBinding binding = db->binding();
            const QList<InventoryByProductLine> lines = co_await m_inventoryRemoteSource->getInventoryByProduct(store);
            const QDateTime now = m_clock->nowUtc();
            // The rows and the answer are made on the database thread: a large store has one per
            // product, too many to build on the caller's.
            auto write = [store, lines, now](Db &d) {
                QSet<QString> answer;
                QList<QVariantMap> rows;
                rows.reserve(lines.size());
                for (const InventoryByProductLine &line : lines) {
                    const QString productId = line.productId.trimmed();
                    if (productId.isEmpty()) continue;
                    // Only products with a positive total are in the answer, but those at zero or
                    // below still get a row, so the local figures follow the server for them as
                    // well.
                    if (line.totalQuantity > 0) answer.insert(productId);
                    // The row id is built from the store and the product because these lines are
                    // totals per product. Fields the answer does not supply are set to null, and
                    // the minimum stock to 0.
                    rows.append(QVariantMap{
                        {QStringLiteral("id"), posByProductRowId(store, productId)},
                        {QStringLiteral("product_id"), productId},
                        {QStringLiteral("product_name"), line.productName},
                        {QStringLiteral("product_image_url"), QVariant()},
                        {QStringLiteral("location_id"), store},
                        {QStringLiteral("location_name"), QVariant()},
                        {QStringLiteral("current_stock"), line.totalQuantity},
                        {QStringLiteral("minimum_stock"), 0.0},
                        {QStringLiteral("unit_of_measure"), line.unitOfMeasure ? QVariant(*line.unitOfMeasure) : QVariant()},
                        {QStringLiteral("display_whole_parent_units"), QVariant()},
                        {QStringLiteral("display_open_bag_in_child_sale_units"), QVariant()},
                        {QStringLiteral("display_open_bag_child_product_id"), QVariant()},
                        {QStringLiteral("created_at"), QVariant()},
                        {QStringLiteral("updated_at"), QVariant()},
                    });
                }
                InventoryItemDao::writeStoreTotalsIn(d, store, rows, now);
                return answer;
            };
            // As in the stock pull, the check stands between the server's answer and the write.
            // The row building is only queued here; it runs inside the transaction.
            db->ensureBinding(binding);
            co_return co_await db->transaction(std::move(write));
        } catch (const std::exception &error) {
            LOG_DEBUG("InventoryRepository.getProductIdsAtLocation")
                << "remoto falló, usando caché local: " << error.what();
        }
    }
    co_return co_await m_inventoryItemDao->getProductIdsForLocation(store);
}

// Reads local figures only, online or not, so the result is as recent as the last pull or store
// refresh. A blank store gives an empty result without a query.
QCoro::Task<QHash<QString, double>> InventoryRepository::getCachedStockQuantitiesAtLocation(QString storeId) {
    const QString store = storeId.trimmed();
    if (store.isEmpty()) co_return QHash<QString, double>{};
    co_return co_await m_inventoryItemDao->getStockQuantitiesForLocation(store);
}

// Also purely local, so shortages caused by sales made offline can be listed without a connection.
QCoro::Task<QList<NegativeStockItem>> InventoryRepository::getNegativeStockAtLocation(QString storeId) {
    const QString store = storeId.trimmed();
    if (store.isEmpty()) co_return QList<NegativeStockItem>{};
    co_return co_await m_inventoryItemDao->getNegativeStockForLocation(store);
}

// Lists what could be made from what, without looking at stock: whether a source has enough is
// decided only when a sale is applied.
QCoro::Task<QHash<QString, QList<AutoApplySource>>> InventoryRepository::getAutoApplyLinksByDestProductId() {
    const QList<ProductConversionLink> links = co_await m_productConversionLinkDao->getAllActive();
    QHash<QString, QList<AutoApplySource>> map;
    for (const ProductConversionLink &link : links) {
        if (!link.autoApplyOnSale) continue;
        // A link of 1 sack A to 25 units B files A under B as {A, 1, 25}. If it works both ways, B
        // is also filed under A with the quantities swapped, {B, 25, 1}, the same reading the sale
        // makes of a link used backwards.
        map[link.toProductId].append(AutoApplySource{link.fromProductId, link.fromQuantity, link.toQuantity});
        if (link.isBidirectional)
            map[link.fromProductId].append(AutoApplySource{link.toProductId, link.toQuantity, link.fromQuantity});
    }
    co_return map;
}
