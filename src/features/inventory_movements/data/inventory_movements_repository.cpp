/*
 * Reads draw on server pages, local offline-sale rows and entries waiting in the sync queue, while
 * a new movement is only written to that queue. fetchPage picks localPage or mergedPage and then
 * puts the queued movements ahead of the first page. Every source is first turned into
 * InventoryMovement, and copies are told apart by id. For later pages the caller passes the oldest
 * time already shown, which keeps mergedPage from repeating local rows that belonged to an earlier
 * page.
 */
#include "features/inventory_movements/data/inventory_movements_repository.h"

#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"

#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

// A movement without a time sorts as the epoch.
QDateTime sortTime(const InventoryMovement &movement) {
    static const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    return movement.createdAt.value_or(epoch);
}

QList<InventoryMovement> fromRows(const QList<QVariantMap> &rows) {
    QList<InventoryMovement> out;
    out.reserve(rows.size());
    for (const QVariantMap &row : rows) out.append(inventoryMovementFromDaoRow(row));
    return out;
}

// Stored times are compared as text in SQL. A time written without zone, or with an offset, sits
// less than a day from its UTC text, so the bound is widened by a day and the rows read are
// filtered again as instants.
QString widenedLowerBound(const QDateTime &lower) { return isotime::format(lower.toUTC().addDays(-1)); }

// The payload keys a queued movement keeps beside its request, so the list can show it before
// the server has it.
const QString kQueuedProductName = QStringLiteral("productName");
// enqueue writes these keys and queuedMovement reads them back. Entries already queued hold the
// present spelling, so renaming a key would lose the name or time of those entries.
const QString kQueuedStoreName = QStringLiteral("locationName");
const QString kQueuedCreatedAt = QStringLiteral("createdAt");

// A movement waiting in the sync queue as the screens show it; none when its payload does not read.
std::optional<InventoryMovement> queuedMovement(const MovementDao::QueuedMovement &row) {
    try {
        // Malformed text does not throw here: it gives a null document, whose object is empty, and
        // the missing request then ends the read with none.
        const QJsonDocument document = QJsonDocument::fromJson(row.payloadJson.toUtf8());
        const QJsonObject payload = document.object();
        const QJsonValue requestJson = payload.value(QStringLiteral("request"));
        if (!requestJson.isObject()) return std::nullopt;
        // This throws when the product, location or quantity is missing. The catch below turns a
        // standard exception into none, so one unreadable entry is skipped instead of failing the
        // whole list.
        const CreateInventoryMovementRequest request = CreateInventoryMovementRequest::fromJson(requestJson.toObject());
        InventoryMovement movement;
        // create returns its provisional movement under this same local id, so a screen can keep
        // using that id while the entry waits.
        movement.id = row.localId;
        movement.productId = request.productId;
        movement.productName = payload.value(kQueuedProductName).toString();
        movement.locationId = request.locationId;
        const QString storeName = payload.value(kQueuedStoreName).toString();
        if (!storeName.trimmed().isEmpty()) movement.locationName = storeName;
        movement.type = request.type;
        movement.cause = request.reason;
        movement.quantity = request.quantity;
        movement.referenceDocument = request.referenceDocument;
        movement.createdAt = isotime::parseLenient(payload.value(kQueuedCreatedAt).toString());
        // Payloads without a readable time take the time they were queued. If that does not parse
        // either, the movement has no time and sorts last among the queued ones.
        if (!movement.createdAt) movement.createdAt = isotime::parseLenient(row.queuedAt);
        movement.isLocalPending = true;
        movement.refusal = row.refusal;
        return movement;
    } catch (const std::exception &error) {
        LOG_DEBUG("InventoryMovementsRepository.queued") << row.localId << ": " << error.what();
        return std::nullopt;
    }
}

}  // namespace

InventoryMovementsRepository::InventoryMovementsRepository(
    std::shared_ptr<InventoryMovementsRemoteSource> inventoryMovementsRemoteSource,
    std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<ConnectivityGateway> connectivityGateway,
    std::shared_ptr<MovementDao> movementDao, IdGenerator newId, std::shared_ptr<const Clock> clock)
    : m_inventoryMovementsRemoteSource(std::move(inventoryMovementsRemoteSource)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_movementDao(std::move(movementDao)),
      m_newId(std::move(newId)),
      m_clock(std::move(clock)) {}

QString InventoryMovementsRepository::randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QCoro::Task<PaginatedResponse<InventoryMovement>> InventoryMovementsRepository::fetchPage(
    std::optional<qint64> storeId, int page, std::optional<QDateTime> olderThan) {
    const std::optional<QString> store = storeId ? std::optional<QString>(QString::number(*storeId)) : std::nullopt;
    PaginatedResponse<InventoryMovement> result;
    std::optional<PaginatedResponse<InventoryMovement>> server;
    if (m_connectivityGateway->isOnline()) {
        try {
            // A failed call leaves `server` empty, exactly as being offline does, so both cases
            // end in the local branch below and the caller sees no error.
            server = co_await m_inventoryMovementsRemoteSource->fetchPage(storeId, page);
        } catch (...) {
            LOG_DEBUG("InventoryMovementsRepository.fetchPage") << describeError(std::current_exception());
        }
    }
    // An empty server page counts as no answer at any page number. If page 4 comes back empty, the
    // caller gets local rows 150 to 199, counted from zero.
    if (!server || server->items.isEmpty())
        result = co_await localPage(store, page);
    else
        result = co_await mergedPage(store, page, olderThan, std::move(*server));
    // The movements recorded here and not yet on the server lead the first page until the
    // server's copy replaces them (a refused one stays, with its reason).
    if (page <= 1) {
        QSet<QString> shown;
        for (const InventoryMovement &movement : result.items) shown.insert(movement.id);
        QList<InventoryMovement> queued;
        for (const MovementDao::QueuedMovement &row : co_await m_movementDao->listQueuedMovements()) {
            std::optional<InventoryMovement> movement = queuedMovement(row);
            // An entry whose id is already on the page gives way to that copy, and an unreadable
            // one is neither shown nor counted.
            if (!movement || shown.contains(movement->id)) continue;
            // The queue is read for every store, so the store filter has to be applied here.
            if (storeId && movement->locationId != *storeId) continue;
            shown.insert(movement->id);
            queued.append(std::move(*movement));
        }
        if (!queued.isEmpty()) {
            // Newest first, ahead of the page: the device's clock and the server's need not agree.
            std::stable_sort(queued.begin(), queued.end(), [](const InventoryMovement &a, const InventoryMovement &b) {
                return sortTime(a) > sortTime(b);
            });
            // The count must be taken before the page's items are appended to `queued`, or they
            // would be counted twice. With 120 in the total and 3 queued, the total becomes 123
            // and a full page of 50 grows to 53 items.
            result.total += int(queued.size());
            queued += result.items;
            result.items = std::move(queued);
        }
    }
    co_return result;
}

QCoro::Task<PaginatedResponse<InventoryMovement>> InventoryMovementsRepository::localPage(std::optional<QString> store,
                                                                                          int page) {
    // Page 0 or a negative page reads the first slice, which keeps the offset from going below
    // zero; page 3 starts at offset 100. The result still reports the page number that was asked
    // for.
    const int number = std::max(page, 1);
    PaginatedResponse<InventoryMovement> result;
    result.total = co_await m_movementDao->countOfflineSaleGenerated(store);
    const QList<QVariantMap> rows =
        co_await m_movementDao->listOfflineSaleGeneratedSlice(store, kPageSize, (number - 1) * kPageSize);
    result.items = fromRows(rows);
    result.page = page;
    result.pageSize = kPageSize;
    co_return result;
}

QCoro::Task<PaginatedResponse<InventoryMovement>> InventoryMovementsRepository::mergedPage(
    std::optional<QString> store, int page, std::optional<QDateTime> olderThan,
    PaginatedResponse<InventoryMovement> server) {
    // The span of this server page: its oldest item (none on the last page, which reaches back to
    // the oldest rows) up to the oldest movement already shown (none on page 1).
    std::optional<QDateTime> lower;
    if (server.hasMore()) {
        // first() needs a non-empty page, which fetchPage guarantees before it calls this method.
        // The minimum is taken over all items, so the bound does not rely on the server's order.
        // An item without a time pulls the bound down to the epoch.
        lower = sortTime(server.items.first());
        for (const InventoryMovement &item : server.items) lower = std::min(*lower, sortTime(item));
    }
    const std::optional<QDateTime> upper = page > 1 ? olderThan : std::nullopt;

    QList<QVariantMap> rows;
    if (lower) {
        // With an oldest server item at noon on the 10th, this asks for rows from noon on the 9th;
        // the loop below drops those before the true bound.
        rows = co_await m_movementDao->listOfflineSaleGeneratedFrom(store, widenedLowerBound(*lower));
    } else {
        rows = co_await m_movementDao->listOfflineSaleGenerated(store);
    }
    QList<InventoryMovement> merged;
    merged.reserve(rows.size() + server.items.size());
    for (InventoryMovement &local : fromRows(rows)) {
        const QDateTime time = sortTime(local);
        // The span includes its lower end and excludes its upper end. If page 1 ends at 10:00 and
        // page 2 is asked for with `olderThan` 10:00, a local row at exactly 10:00 appears on page
        // 1 only.
        if (lower && time < *lower) continue;
        if (upper && !(time < *upper)) continue;
        merged.append(std::move(local));
    }
    // Local rows go in before the server's, and the stable sort keeps that order for equal times.
    // When both hold the same id and time, the local copy is therefore the one kept below; with
    // different times, the newer copy is kept.
    merged.append(server.items);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const InventoryMovement &a, const InventoryMovement &b) { return sortTime(a) > sortTime(b); });

    PaginatedResponse<InventoryMovement> result;
    QSet<QString> taken;
    for (InventoryMovement &movement : merged) {
        if (taken.contains(movement.id)) continue;
        taken.insert(movement.id);
        result.items.append(std::move(movement));
    }
    result.total = server.total;
    if (page == 1) result.total += co_await m_movementDao->countOfflineSaleGenerated(store);
    result.page = page;
    // A server page that reports no usable size falls back to the local page size.
    result.pageSize = server.pageSize > 0 ? server.pageSize : kPageSize;
    co_return result;
}

QCoro::Task<std::optional<InventoryMovement>> InventoryMovementsRepository::loadMovementDetail(QString id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    const std::optional<QVariantMap> row = co_await m_movementDao->getById(trimmed);
    if (row) co_return inventoryMovementFromDaoRow(*row);
    // A queued entry whose payload does not read does not end the search; the lookup goes on to
    // the server.
    if (const auto queued = co_await m_movementDao->getQueuedMovement(trimmed))
        if (std::optional<InventoryMovement> movement = queuedMovement(*queued)) co_return movement;
    if (!m_connectivityGateway->isOnline()) co_return std::nullopt;
    try {
        std::optional<InventoryMovement> remote = co_await m_inventoryMovementsRemoteSource->getById(trimmed);
        if (remote) co_return remote;
    } catch (...) {
        LOG_DEBUG("InventoryMovementsRepository.loadMovementDetail") << describeError(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<> InventoryMovementsRepository::enqueue(QString localId, CreateInventoryMovementRequest request,
                                                   QString productName, std::optional<QString> storeName,
                                                   QDateTime createdAt) {
    // A missing store name is written as JSON null, which queuedMovement reads as empty text and
    // leaves unset. The time is stored in UTC.
    const QJsonObject payload{{QStringLiteral("localId"), localId},
                              {QStringLiteral("request"), request.toJson()},
                              {kQueuedProductName, productName},
                              {kQueuedStoreName, storeName ? QJsonValue(*storeName) : QJsonValue()},
                              {kQueuedCreatedAt, isotime::format(createdAt.toUTC())}};
    // The entry and the stock it moves commit together: two damaged sacks taken out are not sold
    // here while the movement waits to be sent (every stock pull moves them again until then).
    const QDateTime queuedAt = m_clock->nowLocal();
    // Everything is captured by value, so the write does not depend on this coroutine's locals
    // when the transaction runs it.
    auto write = [localId, request, payload, storeName, createdAt, queuedAt](Db &db) {
        SyncQueueDao::enqueueIn(db, localId, QStringLiteral("inventory_movement"), SyncOperation::create, payload,
                                queuedAt);
        InventoryItemDao::applyQueuedMovementIn(db, request, storeName.value_or(QString()), createdAt.toUTC());
    };
    // An exception from the transaction passes through create, so the caller gets no provisional
    // movement for an entry that was not stored.
    co_await m_movementDao->appDatabase()->transaction(std::move(write));
    LOG_DEBUG("InventoryMovementsRepository.create") << "sin red — movimiento " << localId << " encolado";
}

QCoro::Task<CreateInventoryMovementOutcome> InventoryMovementsRepository::create(CreateInventoryMovementRequest request,
                                                                                 std::optional<QString> storeName,
                                                                                 QString productName) {
    const QString localId = m_newId();
    // One time serves both the queued payload and the returned movement, so the movement keeps its
    // place when the list is read again from the queue.
    const QDateTime now = m_clock->nowUtc();
    co_await enqueue(localId, request, productName, storeName, now);
    // These fields mirror what queuedMovement rebuilds from the payload. A field added to one has
    // to be added to the other, or the movement would look different after a reload.
    InventoryMovement movement;
    movement.id = localId;
    movement.productId = request.productId;
    movement.productName = productName;
    movement.locationId = request.locationId;
    movement.locationName = storeName;
    movement.type = request.type;
    movement.cause = request.reason;
    movement.quantity = request.quantity;
    movement.referenceDocument = request.referenceDocument;
    movement.createdAt = now;
    movement.isLocalPending = true;
    co_return CreateInventoryMovementOutcome{movement, true};
}
