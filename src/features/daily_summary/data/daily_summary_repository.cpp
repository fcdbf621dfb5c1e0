/*
 * Reads, creates, closes and exports the daily cash reconciliations, with the back office on one
 * side and the till's `daily_summaries` and `sync_queue` tables on the other. Day and history
 * reads ask the server when connected, store the answer without wiping local unsent work, and fall
 * back to the stored rows when the call fails. Drafts and physical counts that do not reach the
 * server are kept as a row and a queue entry, written in one transaction and tied together by the
 * reconciliation's id. Methods that store a server answer take the tenant binding before the call
 * and check it again before writing.
 */
#include "features/daily_summary/data/daily_summary_repository.h"

#include "core/utils/business_day.h"
#include "core/api/api_exception.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/app_database.h"
#include "core/database/daos/dao_rows.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "shared/grid/grid_export_service.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

// The two `entity_type` values used here in `sync_queue`. Both kinds of entry carry the
// reconciliation's id as `entity_local_id`, so the type is what tells the creation of a draft from
// a count made on the same reconciliation.
const QString kDailySummaryEntity = QStringLiteral("daily_summary");
const QString kPhysicalCountEntity = QStringLiteral("physical_count");
const QString kPendingSync = QStringLiteral("pending_sync");
const QString kLocationId = QStringLiteral("location_id");
// Column of `daily_summaries` holding, as JSON text, the items of a count that has not been sent.
// A filled value is what makes the merge on reading keep it and what keeps an offline copy in the
// day's list.
const QString kPhysicalCountSyncJson = QStringLiteral("physical_count_sync_json");
// Flag inside a queued count's payload, not a column: when true, the reconciliation is to be
// finalised once that count has been replayed.
const QString kFinalizeKey = QStringLiteral("finalize");

// A NULL column and a column absent from the row both come out as empty text, so callers need a
// single `isEmpty()` test.
QString textOf(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }

// Strict reading of a flag column: the integer 1 counts as set, while the text "1", the double
// 1.0, NULL and every other integer count as not set.
bool isIntegerOne(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() == 1;
    default:
        return false;
    }
}

// Unlike `textOf`, keeps NULL apart from empty text: NULL gives no value, "" gives a present but
// empty one.
std::optional<QString> optionalText(const QVariant &value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return value.toString();
}

// NULL and empty text mean "no moment" and do not reach the parser. The parser's verdict on other
// text is passed on as it is, without refusing the row.
std::optional<QDateTime> optionalInstant(const QVariant &value) {
    const QString text = textOf(value);
    if (text.isEmpty()) return std::nullopt;
    return isotime::parseLenient(text);
}

// Throws out of `fromRow`, so a bad row ends the whole list being built instead of being dropped
// from it. The column name goes into the message to make the row findable.
[[noreturn]] void badSummaryRow(const char *column) {
    throw std::runtime_error(
        QStringLiteral("Fila de cuadre no válida: \"%1\"").arg(QLatin1String(column)).toStdString());
}

// A stored amount: empty is 0; a number or a plain decimal text, finite. Anything else in the file
// (a word, "inf", "nan") refuses the row rather than reaching the figures as 0 or infinity.
double amountOf(const QVariantMap &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull() || !value.isValid()) return 0.0;
    // Stays false unless a conversion succeeds, so a type the switch does not list and a text that
    // fails the pattern both end in the refusal below.
    bool ok = false;
    double amount = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: amount = value.toDouble(&ok); break;
    case QMetaType::QString: {
        static const QRegularExpression plain(QStringLiteral("^\\s*-?[0-9]+(\\.[0-9]+)?\\s*$"));
        if (plain.match(value.toString()).hasMatch()) amount = value.toString().trimmed().toDouble(&ok);
        break;
    }
    default: break;
    }
    if (!ok || money::isInvalid(amount)) badSummaryRow(column);
    return amount;
}

// Local wall-clock time with milliseconds and no offset, for example "2024-05-01T09:30:00.000".
// The first ten characters are the local day, which is the part `loadLocalHistory` compares.
QString localIsoText(const QDateTime &dt) { return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

// The day becomes part of a file name: only a plain date may, so the file stays in its folder.
void requireExportDay(const QString &day) {
    // Checks the shape and not the calendar: "2024-13-99" passes, while "2024-5-1" and
    // "2024-05-01T00:00:00" are refused. The exports call this before their request, so a refused
    // day costs no server call.
    static const QRegularExpression plainDay(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!plainDay.match(day).hasMatch()) throw ApiException(QStringLiteral("Fecha de exportación inválida."));
}

// Each call gives a new random id, so two drafts made offline do not land on the same row.
// `keepLocalDraft` sets the new id aside when it finds an earlier unsent draft to replace.
QString newLocalDraftId() { return QStringLiteral("local:") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The counted items of the lines: lines without an integer product id are valued but not sent, and
// a line this till did not count (absent from `counted`) is not sent either: the back office keeps
// whatever another till counted there, and a line sent is a line counted, whatever its value.
QJsonArray countedItemsOf(const QHash<QString, double> &counted, const QList<ConteoFisicoLine> &lines) {
    // Builds the items in the order of the lines. `counted` is keyed by a line's `rowKey()`, not
    // by its product id, so the lines are needed to get from one to the other.
    QJsonArray items;
    QSet<qint64> sent;
    for (const ConteoFisicoLine &line : lines) {
        const std::optional<qint64> productId = line.productIdAsInt();
        const auto found = counted.constFind(line.rowKey());
        // A missing key means "not counted", which differs from a counted 0: the 0 is sent. A
        // product goes out once, with its first counted line: product 7 counted as 3 on one line
        // and 5 on a later one is sent as 3. The product is marked as sent after this test, so an
        // uncounted first line does not block a counted later one.
        if (!productId || found == counted.constEnd() || sent.contains(*productId)) continue;
        sent.insert(*productId);
        items.append(QJsonObject{{QStringLiteral("productId"), *productId}, {QStringLiteral("countedQuantity"), *found}});
    }
    return items;
}

// Each counted item with the expected figure its line showed when it was counted: what the count
// was compared with travels with it, on every path.
QJsonArray withShownFigures(const QJsonArray &items, const QList<ConteoFisicoLine> &lines) {
    // Where several lines share a product, the first one gives the expected figure. An item of
    // product 7 counted as 3, whose line expected 5, leaves with `countedQuantity` 3 and
    // `expectedQuantity` 5.
    QHash<qint64, double> shown;
    for (const ConteoFisicoLine &line : lines)
        if (const std::optional<qint64> productId = line.productIdAsInt(); productId && !shown.contains(*productId))
            shown.insert(*productId, line.expectedQuantity);
    QJsonArray out;
    for (const QJsonValue &item : items) {
        QJsonObject line = item.toObject();
        const std::optional<qint64> productId = jsonf::lenientInteger(line.value(QLatin1String("productId")));
        // An item whose product is not among the lines is passed on unchanged, without an expected
        // figure; it is not dropped.
        if (productId && shown.contains(*productId))
            line.insert(QStringLiteral("expectedQuantity"), shown.value(*productId));
        out.append(line);
    }
    return out;
}

// Each item with the moment the shelf was counted: a count that waits to be sent is compared with
// the books of that moment, not of its arrival.
QJsonArray withCountedAt(const QJsonArray &items, const QDateTime &countedAt) {
    // Formatted once, so all items of a count carry the same moment, and in UTC, so the text does
    // not depend on the till's time zone.
    const QString at = isotime::format(countedAt.toUTC());
    QJsonArray out;
    for (const QJsonValue &item : items) {
        QJsonObject line = item.toObject();
        line.insert(QStringLiteral("countedAt"), at);
        out.append(line);
    }
    return out;
}

// Replaces the queued count of a reconciliation with a new one, so the newest count is the one
// that waits. It works on the `Db` it is given and opens no transaction itself: callers run it
// inside theirs, so the entry's removal and its replacement succeed or fail together.
void requeuePhysicalCountIn(Db &db, const QString &summaryId, QJsonObject payload, const QDateTime &createdAt) {
    // A deferred finalisation belongs to the reconciliation, not to one count: a newer count keeps it.
    const std::optional<QJsonObject> previous = SyncQueueDao::getPendingPayloadMapIn(db, summaryId, kPhysicalCountEntity);
    // Has to be settled before the delete below, because the flag is held in the payload of the
    // entry being removed. A payload without the key reads as false and adds nothing.
    if (previous && previous->value(kFinalizeKey).toBool()) payload.insert(kFinalizeKey, true);
    SyncQueueDao::deletePendingPhysicalCountForCierreIn(db, summaryId);
    SyncQueueDao::enqueueIn(db, summaryId, kPhysicalCountEntity, SyncOperation::update, payload, createdAt);
}

}  // namespace

// Collaborators are shared, not owned alone. `keepLocalDraft` refuses to work without a cash
// calculator and `moneyDecimals` copes without a summary DAO, but the other methods use their
// collaborators unchecked. The hook that sends queued work is not set here; `startConteoFisico`
// skips that step while it is empty.
DailySummaryRepository::DailySummaryRepository(std::shared_ptr<DailySummaryRemoteSource> dailySummaryRemoteSource,
                                               std::shared_ptr<DailySummaryDao> dailySummaryDao,
                                               std::shared_ptr<SaleDao> saleDao,
                                               std::shared_ptr<InventoryItemDao> inventoryItemDao,
                                               std::shared_ptr<SyncQueueDao> syncQueueDao,
                                               std::shared_ptr<ConnectivityGateway> connectivityGateway,
                                               std::shared_ptr<ShiftCashExpectationCalculator> cashExpectation,
                                               std::shared_ptr<const Clock> clock)
    : m_dailySummaryRemoteSource(std::move(dailySummaryRemoteSource)),
      m_dailySummaryDao(std::move(dailySummaryDao)),
      m_saleDao(std::move(saleDao)),
      m_inventoryItemDao(std::move(inventoryItemDao)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_cashExpectation(std::move(cashExpectation)),
      m_clock(std::move(clock)) {}

// ---- reading ----

QCoro::Task<QList<DailySummary>> DailySummaryRepository::getSummariesForDate(QString day,
                                                                            std::optional<QString> locationId) {
    // A blank store is treated as no store: the server is asked without one and the local rows are
    // not filtered by store.
    const QString store = locationId.value_or(QString()).trimmed();
    if (m_connectivityGateway->isOnline()) {
        // Taken before the first suspension. While the coroutine waits for the server the till may
        // be bound to another tenant, and the later `ensureBinding` keeps one tenant's answer from
        // being written into the other's database.
        const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
        // Held outside the `try` because C++ does not allow `co_await` inside a catch handler: the
        // handler stores the exception, and the awaited fallback runs after it. The other methods
        // with an `exception_ptr` follow the same pattern.
        std::exception_ptr failure;
        try {
            std::optional<QString> asked;
            if (!store.isEmpty()) asked = store;
            QList<DailySummary> summaries = co_await m_dailySummaryRemoteSource->getSummariesForDate(day, asked);
            DailySummary::sortTurnos(summaries);
            m_dailySummaryDao->appDatabase()->ensureBinding(binding);
            QList<QVariantMap> rows;
            for (const DailySummary &summary : summaries) {
                QVariantMap row = summary.toRow();
                // The server's version counts as synchronised to begin with; the merge below sets
                // the flag back to 1 if the stored row still has local work.
                row[kPendingSync] = 0;
                // The answer's own store wins, and the store asked for fills the gap. Without it,
                // a later offline read filtered by store would not find the row, since that filter
                // compares `location_id`.
                if (!summary.locationId.value_or(QString()).trimmed().isEmpty()) row[kLocationId] = *summary.locationId;
                else if (!store.isEmpty()) row[kLocationId] = store;
                const QString id = summary.id.value_or(QString()).trimmed();
                // Must run before the upsert, while the stored row still holds its pending flag
                // and unsent count. A summary without an id has no stored row to merge with and is
                // written as it came.
                if (!id.isEmpty()) row = co_await mergePendingFromExisting(std::move(row), id);
                rows.append(std::move(row));
            }
            if (!rows.isEmpty()) co_await m_dailySummaryDao->upsertAll(std::move(rows));
            // A copy of the day this till made offline that still holds a count it has not sent (its
            // entry waits or was refused) stays in the list beside the server's.
            const QList<DailySummary> copies = co_await loadLocalSummariesForDate(day, store);
            for (const DailySummary &copy : copies)
                if (dailySummaryIsLocalDraftId(copy.id.value_or(QString())) &&
                    !copy.physicalCountSyncJson.value_or(QString()).trimmed().isEmpty())
                    summaries.append(copy);
            co_return summaries;
        } catch (...) {
            // Catches whatever fails in the block, a local database error as well as a network
            // one, and in each case the read goes on from the stored rows.
            failure = std::current_exception();
        }
        LOG_DEBUG("DailySummaryRepository.getSummariesForDate")
            << "remote failed date=" << day << " location=" << store << " error=" << describeError(failure);
        // A change of tenant is the failure that must not fall back: the local rows read next
        // would belong to the new tenant, not to the one the caller asked for.
        if (isTenantChange(failure)) std::rethrow_exception(failure);
    }
    co_return co_await loadLocalSummariesForDate(day, store);
}

// The offline version of a day: stored rows filtered, put in turn order and given the details of
// refused copies. The online path also uses it, to find the copies this till made itself.
QCoro::Task<QList<DailySummary>> DailySummaryRepository::loadLocalSummariesForDate(QString day, QString locationId) {
    const QList<QVariantMap> rows = co_await m_dailySummaryDao->getByDatePrefix(day);
    QList<DailySummary> out;
    for (const QVariantMap &row : rows) {
        const QVariant date = row.value(QStringLiteral("date"));
        // The prefix is checked again on the value itself, and a `date` that is not text is passed
        // over here instead of reaching `fromRow`.
        if (date.typeId() != QMetaType::QString || !date.toString().startsWith(day)) continue;
        // With a store given, a row without a store is left out. `loadLocalHistory` does the
        // opposite and lets such rows through.
        if (!locationId.isEmpty() && textOf(row.value(kLocationId)) != locationId) continue;
        out.append(fromRow(row));
    }
    DailySummary::sortTurnos(out);
    co_return co_await withBlockedCopies(std::move(out));
}

// Adds to each offline copy whose queue entry was blocked the reason for the refusal and the
// counted products by name. The order and number of summaries stay the same, and a list without
// local copies is returned without touching the database.
QCoro::Task<QList<DailySummary>> DailySummaryRepository::withBlockedCopies(QList<DailySummary> summaries) {
    QStringList local;
    for (const DailySummary &summary : summaries)
        if (dailySummaryIsLocalDraftId(summary.id)) local << summary.id->trimmed();
    if (local.isEmpty()) co_return summaries;
    auto read = [local](Db &db) {
        QHash<QString, DailySummaryBlockedCopy> found;
        // The newest blocked entry of the draft is the one that speaks for it. `COALESCE` turns a
        // missing error text into '', so an invalid or null result here means there is no blocked
        // entry at all, and the draft gets no `blockedCopy`.
        for (const QString &id : local) {
            const QVariant reason = db.scalar(
                QStringLiteral("SELECT COALESCE(last_error, '') FROM sync_queue WHERE entity_type = ? AND "
                               "entity_local_id = ? AND is_completed = 0 AND blocked = 1 ORDER BY id DESC LIMIT 1"),
                {kDailySummaryEntity, id});
            if (!reason.isValid() || reason.isNull()) continue;
            DailySummaryBlockedCopy copy;
            copy.reason = reason.toString().trimmed();
            // The items come from the draft's row, not from the queue payload. Empty or unreadable
            // text parses to an empty array, which leaves a copy with a reason and no counted
            // products.
            const QString itemsText =
                db.scalar(QStringLiteral("SELECT physical_count_sync_json FROM daily_summaries WHERE id = ?"), {id})
                    .toString();
            for (const QJsonValue &value : QJsonDocument::fromJson(itemsText.toUtf8()).array()) {
                const QJsonObject item = value.toObject();
                const std::optional<qint64> productId = jsonf::lenientInteger(item.value(QLatin1String("productId")));
                if (!productId) continue;
                const QString product = QString::number(*productId);
                // The name is looked for in `products`, then in `inventory_items`, and at last
                // made from the id, so product 7 unknown to both tables shows as "Producto 7" and
                // its count is still listed.
                QString name = textOf(db.scalar(QStringLiteral("SELECT name FROM products WHERE id = ?"), {product}));
                if (name.trimmed().isEmpty())
                    name = textOf(db.scalar(
                        QStringLiteral("SELECT product_name FROM inventory_items WHERE product_id = ? LIMIT 1"), {product}));
                if (name.trimmed().isEmpty()) name = QStringLiteral("Producto ") + product;
                copy.counted.append({name.trimmed(), item.value(QLatin1String("countedQuantity")).toDouble()});
            }
            found.insert(id, copy);
        }
        return found;
    };
    const QHash<QString, DailySummaryBlockedCopy> blocked = co_await m_dailySummaryDao->appDatabase()->run(std::move(read));
    // The lookup trims the id just as the list of local ids was trimmed; without the same trimming
    // an id with spaces would miss its entry.
    for (DailySummary &summary : summaries)
        if (const auto it = blocked.constFind(summary.id.value_or(QString()).trimmed()); it != blocked.constEnd())
            summary.blockedCopy = *it;
    co_return summaries;
}

// A server answer is final even when it is empty: the stored rows are consulted when the till is
// offline or the call failed, not when the server reports no history.
QCoro::Task<QList<DailySummary>> DailySummaryRepository::getHistory(QString from, QString locationId, QString to) {
    if (m_connectivityGateway->isOnline()) {
        const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
        std::exception_ptr failure;
        try {
            const QList<DailySummary> summaries = co_await m_dailySummaryRemoteSource->getHistory(from, locationId, to);
            if (!summaries.isEmpty()) {
                m_dailySummaryDao->appDatabase()->ensureBinding(binding);
                // The server's figures replace the row's, but local work on it (a pending change, a
                // count not yet sent) survives the read, as a day read keeps it.
                QList<QVariantMap> rows;
                for (const DailySummary &summary : summaries) {
                    // The asked store is not filled in here, as the day read does. A summary that
                    // came without a store is stored without one, and `loadLocalHistory` then
                    // accepts it for whichever store is asked.
                    QVariantMap row = summary.toRow();
                    row[kPendingSync] = 0;
                    const QString id = summary.id.value_or(QString()).trimmed();
                    if (!id.isEmpty()) row = co_await mergePendingFromExisting(std::move(row), id);
                    rows.append(std::move(row));
                }
                co_await m_dailySummaryDao->upsertAll(std::move(rows));
            }
            co_return summaries;
        } catch (...) {
            failure = std::current_exception();
        }
        LOG_DEBUG("DailySummaryRepository.getHistory") << "remote failed from=" << from << " to=" << to
                                                       << " location=" << locationId << " error=" << describeError(failure);
        // As in the day read, a tenant change goes to the caller because the stored rows would be
        // another tenant's.
        if (isTenantChange(failure)) std::rethrow_exception(failure);
    }
    co_return co_await loadLocalHistory(from, locationId, to);
}

// Offline history: reads all stored rows and filters them in memory by day and store. Both ends
// are included, and times are cut off, so a `from` of "2024-05-01T18:00:00" still takes in all of
// 1 May.
QCoro::Task<QList<DailySummary>> DailySummaryRepository::loadLocalHistory(QString from, QString locationId, QString to) {
    const QDate fromDay = QDate::fromString(from.left(10), Qt::ISODate);
    const QDate toDay = QDate::fromString(to.left(10), Qt::ISODate);
    const QString store = locationId.trimmed();
    const QList<QVariantMap> rows = co_await m_dailySummaryDao->getAll();
    QList<DailySummary> out;
    // A bound that cannot be read as a date gives an empty list, not an unlimited range.
    if (!fromDay.isValid() || !toDay.isValid()) co_return out;
    for (const QVariantMap &row : rows) {
        const QString rowStore = textOf(row.value(kLocationId));
        if (!rowStore.isEmpty() && rowStore != store) continue;
        const QDate day = QDate::fromString(textOf(row.value(QStringLiteral("date"))).left(10), Qt::ISODate);
        // A row with an unreadable date is skipped here, before `fromRow`, which would throw on it
        // and lose the whole history.
        if (!day.isValid() || day < fromDay || day > toDay) continue;
        out.append(fromRow(row));
    }
    // Newest first. The sort is stable, so reconciliations of the same date keep the order in
    // which the DAO returned them.
    std::stable_sort(out.begin(), out.end(), [](const DailySummary &a, const DailySummary &b) { return a.date > b.date; });
    co_return out;
}

// Works through the side effect of `getHistory`, which stores what it fetches; the returned lists
// are dropped. Offline there is nothing to fetch, so it ends at once.
QCoro::Task<> DailySummaryRepository::prefetchRecentHistoryForOffline(QStringList locationIds) {
    if (!m_connectivityGateway->isOnline() || locationIds.isEmpty()) co_return;
    const QDateTime now = m_clock->nowLocal();
    // The window runs from thirty days ago to now. It is computed once, so all stores are asked
    // for the same range.
    const QString from = localIsoText(now.addDays(-30));
    const QString to = localIsoText(now);
    for (const QString &raw : locationIds) {
        const QString id = raw.trimmed();
        if (id.isEmpty()) continue;
        // Reset for each store, so a failure is logged and the next store still gets its turn. A
        // failed request is mostly absorbed by `getHistory` itself, which answers it from the
        // stored rows.
        std::exception_ptr failure;
        try {
            co_await getHistory(from, id, to);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            LOG_DEBUG("DailySummaryRepository.prefetchRecentHistoryForOffline")
                << "loc=" << id << " error=" << describeError(failure);
    }
}

// Carries local work from the stored row onto a fresh server row. If the stored row has
// `pending_sync` 1 and a saved count while the server row says 0 and has none, the result has the
// server's figures with flag 1 and that count. It writes nothing; the caller's upsert does, and
// has to come afterwards.
QCoro::Task<QVariantMap> DailySummaryRepository::mergePendingFromExisting(QVariantMap row, QString id) {
    if (id.trimmed().isEmpty()) co_return row;
    const std::optional<QVariantMap> existing = co_await m_dailySummaryDao->getById(id.trimmed());
    if (!existing) co_return row;
    // The flag is only raised here: a stored 0 does not lower a 1 already in the row.
    if (isIntegerOne(existing->value(kPendingSync))) row[kPendingSync] = 1;
    const QString saved = textOf(existing->value(kPhysicalCountSyncJson));
    if (!saved.isEmpty()) row[kPhysicalCountSyncJson] = saved;
    co_return row;
}

// Stores the answer of `recalculate` and `finalize`. The merge looks up the id the caller asked
// for, not the one in the answer. The summary returned is the server's own, so flags taken over
// from the stored row are in the database but not in the returned object.
QCoro::Task<DailySummary> DailySummaryRepository::cacheWithMergedFlags(DailySummary summary, QString askedId) {
    QVariantMap row = summary.toRow();
    row[kPendingSync] = 0;
    const QString own = summary.locationId.value_or(QString()).trimmed();
    if (!own.isEmpty()) row[kLocationId] = own;
    row = co_await mergePendingFromExisting(std::move(row), askedId);
    QList<QVariantMap> single{row};
    co_await m_dailySummaryDao->upsertAll(std::move(single));
    co_return summary;
}

// ---- generating ----

QCoro::Task<DailySummary> DailySummaryRepository::generate(GenerateDailySummaryRequest request) {
    // Both amounts are checked before anything is sent or stored, so a refused figure leaves no
    // draft on either side.
    money::requireSendable(request.openingCash);
    money::requireSendable(request.actualCash);
    // Cash with cents in a shop without them is a typo, never drawer money: stored or sent, it
    // would leave the day's difference off the grid every other figure is on.
    if (const int decimals = co_await moneyDecimals();
        amount_input::offGrid(request.openingCash, decimals) || amount_input::offGrid(request.actualCash, decimals))
        throw ApiException(amount_input::offGridMessage(decimals));
    if (m_connectivityGateway->isOnline()) {
        const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
        // A network that is up does not mean the back office answers (the shop's line is down, the
        // server stopped): with no answer the draft is kept here and queued, as offline. Sent again,
        // it updates the day's open draft, so one that did arrive is not doubled.
        std::optional<DailySummary> answered;
        // Just the two "no answer" failures are absorbed. Where the server did answer, with a
        // refusal for example, the exception goes to the caller and no local draft is made.
        try {
            answered = co_await m_dailySummaryRemoteSource->saveDraft(request);
        } catch (const NetworkException &e) {
            LOG_DEBUG("DailySummaryRepository.generate") << "sin respuesta del servidor, borrador local: " << e.message();
        } catch (const TimeoutException &e) {
            LOG_DEBUG("DailySummaryRepository.generate") << "sin respuesta del servidor, borrador local: " << e.message();
        }
        // Outside the `try` and run with or without an answer, because both roads write: the
        // server's draft or the local one would otherwise land in a database that changed tenant
        // during the call.
        m_dailySummaryDao->appDatabase()->ensureBinding(binding);
        if (answered) co_return co_await keepServerDraft(request, *answered);
    }
    co_return co_await keepLocalDraft(request);
}

// Stores the draft the server accepted. Here the store of the request wins over the one in the
// answer, since it is the store the cashier drafted for and the one refused copies are matched by.
QCoro::Task<DailySummary> DailySummaryRepository::keepServerDraft(GenerateDailySummaryRequest request,
                                                                  DailySummary summary) {
    QVariantMap row = summary.toRow();
    row[kPendingSync] = 0;
    const QString asked = request.locationId.value_or(QString()).trimmed();
    if (!asked.isEmpty()) row[kLocationId] = asked;
    QList<QVariantMap> single{row};
    co_await m_dailySummaryDao->upsertAll(std::move(single));
    // After the row is stored, so refused copies go once the accepted draft is in place. Without a
    // store there is nothing to match them with, and they stay.
    if (!asked.isEmpty()) co_await dropBlockedCopies(request.date, asked);
    co_return summary;
}

// Works out the day's figures from local data and leaves a draft row with the queue entry that
// will send it. The store is required because the cash calculation, the search for an earlier
// draft and the shift check all depend on it.
QCoro::Task<DailySummary> DailySummaryRepository::keepLocalDraft(GenerateDailySummaryRequest request) {
    const QString store = request.locationId.value_or(QString()).trimmed();
    if (store.isEmpty())
        throw ApiException(QStringLiteral("Sin conexión: selecciona una tienda para generar el brenmo localmente."));
    // Thrown as a programming error, not as a message for the cashier: the object was built
    // without its calculator.
    if (!m_cashExpectation) throw std::logic_error("DailySummaryRepository sin calculadora de efectivo esperado");
    // The till holds what the day's cash payments brought in, less what was taken out and given
    // back in cash, the way a shift counts it; what a shift holds is its own reconciliation's.
    const QDate date = QDate::fromString(request.date.left(10), Qt::ISODate);
    if (!date.isValid()) throw ApiException(QStringLiteral("Indica una fecha válida (AAAA-MM-DD)."));
    // The back office's business day, whatever the machine's zone; after a window of the day was
    // finalised, only what followed its close (that close counted what came before).
    QDateTime from = businessday::startOf(date);
    // Start of the next business day, the end of the window. Both bounds come from
    // `businessday::startOf`, so they follow the same rule for where a day begins.
    const QDateTime to = businessday::startOf(date.addDays(1));
    const QList<QVariantMap> dayRows = co_await m_dailySummaryDao->getByDatePrefix(request.date.left(10));
    for (const QVariantMap &row : dayRows) {
        if (textOf(row.value(kLocationId)).trimmed() != store || !isIntegerOne(row.value(QStringLiteral("is_closed"))))
            continue;
        // A close that belongs to a shift does not move the start of the window; the calculation
        // below is for the money outside shifts.
        if (!textOf(row.value(QStringLiteral("shift_id"))).trimmed().isEmpty()) continue;
        const std::optional<QDateTime> closedAt = optionalInstant(row.value(QStringLiteral("closed_at")));
        // `from` moves forward as the loop goes, so the latest close inside the day wins whatever
        // the order of the rows. With closes at 14:00 and 18:00 the window starts at 18:00, and a
        // 14:00 row met afterwards no longer passes the test. A close outside the day is ignored.
        if (closedAt && *closedAt > from && *closedAt < to) from = *closedAt;
    }
    const ShiftCashExpectation expectation = co_await m_cashExpectation->expectationForDayOutsideShifts(
        store, date.toString(Qt::ISODate), from, to, request.openingCash);
    DailySummary draft;
    draft.id = newLocalDraftId();
    draft.date = dailySummaryAccountingDate(request.date);
    draft.openingCash = request.openingCash;
    draft.actualCash = request.actualCash;
    draft.expectedCash = expectation.expectedCash;
    // Counted minus expected: 480 in the drawer against 500 expected gives -20, a shortage. It is
    // rounded before the status is derived from it, so the residue of a binary subtraction does
    // not decide the status.
    draft.difference = money::round(request.actualCash - expectation.expectedCash);
    draft.totalSales = expectation.totalSales;
    draft.totalReturns = expectation.totalReturns;
    draft.totalExpenses = expectation.totalOutflows;
    draft.status = DailySummary::statusForDifference(draft.difference);
    draft.isClosed = false;
    draft.phase = DailySummaryPhase::draft;
    draft.locationId = store;
    draft.pendingSync = true;
    // The copy's time travels with the request: a draft the server got after it is newer.
    GenerateDailySummaryRequest queued = request;
    queued.copyTakenAt = m_clock->nowLocal().toUTC();
    // `localSummaryId` ties the entry to its row and `generate` holds the request to repeat.
    // `completePhysicalCount` may later add `physicalCountItems` to the same payload.
    const QJsonObject payload{{QStringLiteral("localSummaryId"), *draft.id},
                              {QStringLiteral("generate"), queued.toJson()}};
    const QVariantMap row = draft.toRow();
    const QDateTime queuedAt = m_clock->nowLocal();
    // One transaction: a draft row never stays behind without the entry that sends it.
    daorows::checkColumns("daily_summaries", DailySummaryDao::kColumns, {row});
    // The lookup of a running shift takes a numeric store. A store id that is not a number skips
    // that check and goes straight to the draft.
    bool storeIsNumber = false;
    const qint64 storeNumber = store.toLongLong(&storeIsNumber);
    // The result tells the outcomes apart: no value when a running shift forbids the draft, the
    // earlier draft's id when that one was replaced, the new id otherwise. A shift opened on the
    // 5th stops drafts dated the 5th or later, but not one for the 4th. These checks share the
    // transaction with the writes, so the answer still holds when the row is written.
    auto write = [row, id = *draft.id, payload, queuedAt, date, store, storeNumber,
                  storeIsNumber](Db &db) -> std::optional<QString> {
        // The till is the shift's while one runs: its close makes the reconciliation of that money,
        // and the server refuses a day draft beside it.
        if (storeIsNumber)
            if (const std::optional<LocalShift> open = ShiftDao::getActiveForLocationIn(db, storeNumber);
                open && businessday::dayOf(open->openedAt) <= date)
                return std::nullopt;
        // The day's draft this till saved before and has not sent yet is the same reconciliation:
        // saved again, its figures and what its entry sends are replaced, and a count made on it stays.
        const QVariant earlier = db.scalar(
            QStringLiteral("SELECT q.entity_local_id FROM sync_queue q JOIN daily_summaries d ON d.id = "
                           "q.entity_local_id WHERE q.entity_type = ? AND q.is_completed = 0 AND q.blocked = 0 AND "
                           "q.attempts < ? AND d.location_id = ? AND substr(d.date, 1, 10) = ? ORDER BY q.id DESC LIMIT 1"),
            {kDailySummaryEntity, SyncQueueDao::kMaxAttempts, store, date.toString(Qt::ISODate)});
        // The search passes over entries that are blocked or out of attempts. A refused copy is
        // therefore not overwritten: a new draft is made beside it and the cashier decides about
        // the old one.
        const QString earlierId = textOf(earlier);
        if (dailySummaryIsLocalDraftId(earlierId)) {
            QVariantMap again = row;
            again[QStringLiteral("id")] = earlierId;
            // The new row carries no count, and the replacement writes the earlier row anew, so
            // the saved count is read from it first and put into the new values.
            again[kPhysicalCountSyncJson] =
                db.scalar(QStringLiteral("SELECT physical_count_sync_json FROM daily_summaries WHERE id = ?"), {earlierId});
            // Starts from the payload already queued and changes the request in it, so
            // `physicalCountItems` added by an earlier count survive. Sending the fresh payload
            // instead would drop them.
            QJsonObject queued = SyncQueueDao::getPendingPayloadMapIn(db, earlierId, kDailySummaryEntity).value_or(payload);
            queued.insert(QStringLiteral("localSummaryId"), earlierId);
            queued.insert(QStringLiteral("generate"), payload.value(QLatin1String("generate")));
            daorows::insertOrReplaceMap(db, "daily_summaries", again);
            // The existing entry is changed, not joined by a second one; two entries would send
            // the same day's reconciliation twice.
            SyncQueueDao::updatePendingPayloadIn(db, earlierId, kDailySummaryEntity, queued);
            return earlierId;
        }
        daorows::insertOrReplaceMap(db, "daily_summaries", row);
        SyncQueueDao::enqueueIn(db, id, kDailySummaryEntity, SyncOperation::create, payload, queuedAt);
        return id;
    };
    const std::optional<QString> written = co_await m_dailySummaryDao->appDatabase()->transaction(std::move(write));
    // No value means the shift check stopped the draft before any write, so nothing is left behind
    // when this is thrown.
    if (!written) throw ApiException(kDayDraftBesideShiftMessage);
    // The stored row may be the earlier draft's, so the returned object takes the id that was
    // really written; later counts are saved under it.
    draft.id = *written;
    co_return draft;
}

// Removes the blocked draft entries of one day and store, with their rows. Day and store are read
// from each payload's `generate` request, since the query can filter by type and state but not by
// those.
QCoro::Task<> DailySummaryRepository::dropBlockedCopies(QString day, QString store) {
    // A copy the server refused as older than its draft waits, blocked, for the user; saving the
    // day's draft online again is that user's answer, so the refused copy goes with its entry.
    auto drop = [day, store](Db &db) {
        const QList<SqlRow> blocked = db.query(
            QStringLiteral("SELECT id, entity_local_id, payload_json FROM sync_queue WHERE entity_type = ? "
                           "AND is_completed = 0 AND blocked = 1"),
            {kDailySummaryEntity});
        for (const SqlRow &entry : blocked) {
            const QJsonObject generate = QJsonDocument::fromJson(entry.value("payload_json").toString().toUtf8())
                                             .object()
                                             .value(QLatin1String("generate"))
                                             .toObject();
            // The store may be a JSON number or a text in the payload; both are brought to text,
            // so 12 and "12" match the same store.
            const QJsonValue location = generate.value(QLatin1String("locationId"));
            const QString entryStore =
                (location.isDouble() ? QString::number(location.toInteger()) : location.toString()).trimmed();
            // The day is compared as exact text: an entry saved with "2024-05-01" does not match a
            // request for "2024-05-01T00:00:00" and stays.
            if (generate.value(QLatin1String("date")).toString() != day || entryStore != store) continue;
            // A copy holding a count stays, blocked and in sight, until the cashier carries its
            // count over or discards it: the counted shelf is never thrown away without a word.
            const QJsonValue count = QJsonDocument::fromJson(entry.value("payload_json").toString().toUtf8())
                                         .object()
                                         .value(QLatin1String("physicalCountItems"));
            if (count.isArray() && !count.toArray().isEmpty()) continue;
            db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {entry.value("id")});
            const QString local = entry.value("entity_local_id").toString();
            // The row goes only when its id is a local draft's, so a reconciliation with a server
            // id keeps its row even if its entry is removed.
            if (dailySummaryIsLocalDraftId(local))
                db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {local});
        }
    };
    co_await m_dailySummaryDao->appDatabase()->transaction(std::move(drop));
}

// Moves the count of an offline copy onto a server reconciliation and then deletes the copy. The
// ids must be of opposite kinds, local for the source and server for the target; two local ids, or
// a blank target, are refused before the database is touched.
QCoro::Task<> DailySummaryRepository::carryBlockedCountOnto(QString localDraftId, QString serverSummaryId) {
    const QString local = localDraftId.trimmed();
    const QString target = serverSummaryId.trimmed();
    if (!dailySummaryIsLocalDraftId(local) || target.isEmpty() || dailySummaryIsLocalDraftId(target))
        throw ApiException(QStringLiteral("Elige el brenmo del servidor al que pasar el conteo."));
    const QDateTime createdAt = m_clock->nowLocal();
    auto carry = [local, target, createdAt](Db &db) {
        const QString itemsText =
            db.scalar(QStringLiteral("SELECT physical_count_sync_json FROM daily_summaries WHERE id = ?"), {local})
                .toString();
        const QJsonArray items = QJsonDocument::fromJson(itemsText.toUtf8()).array();
        // Returns before the first write, so a copy without a count stays exactly as it was and
        // the caller gets the message below.
        if (items.isEmpty()) return false;
        const QJsonObject payload{{QStringLiteral("cierreCajaId"), target},
                                  {QStringLiteral("conteoFisicoId"), kOfflineConteoFisicoId},
                                  {QStringLiteral("items"), items}};
        // The text is copied unchanged, so each item keeps the moment it was counted and the
        // expected figure it was compared with, where it has them.
        DailySummaryDao::updatePhysicalCountSyncJsonIn(db, target, itemsText);
        // Replaces a count already waiting for the target but keeps a deferred finalisation noted
        // on it. This and the write above come before the deletes, and the shared transaction
        // means the count cannot be lost halfway.
        requeuePhysicalCountIn(db, target, payload, createdAt);
        // Takes all unfinished entries of the draft, blocked or not: one left behind would still
        // try to create the reconciliation whose row is deleted next.
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? AND is_completed = 0"),
                {kDailySummaryEntity, local});
        db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {local});
        return true;
    };
    if (!co_await m_dailySummaryDao->appDatabase()->transaction(std::move(carry)))
        throw ApiException(QStringLiteral("Esta copia del brenmo no tiene un conteo que pasar."));
}

// The same kind of move for a count refused on a reconciliation the server already has. The target
// must be another reconciliation with a server id; moving a count onto its own reconciliation is
// refused here.
QCoro::Task<> DailySummaryRepository::carryRefusedCountOnto(QString refusedSummaryId, QString openSummaryId) {
    const QString refused = refusedSummaryId.trimmed();
    const QString target = openSummaryId.trimmed();
    if (target.isEmpty() || target == refused || dailySummaryIsLocalDraftId(target))
        throw ApiException(QStringLiteral("Elige el brenmo abierto del servidor al que pasar el conteo."));
    const QDateTime createdAt = m_clock->nowLocal();
    auto carry = [refused, target, createdAt](Db &db) { return carryRefusedCountIn(db, refused, target, createdAt); };
    if (!co_await m_dailySummaryDao->appDatabase()->transaction(std::move(carry)))
        throw ApiException(QStringLiteral("Ese conteo ya no está rechazado: sincroniza y vuelve a mirarlo."));
}

// Does its work on the caller's `Db`, so it can be part of a larger transaction. It returns false,
// with nothing changed, when the reconciliation has no blocked count, for instance because it was
// resolved in the meantime.
bool DailySummaryRepository::carryRefusedCountIn(Db &db, const QString &refusedSummaryId, const QString &openSummaryId,
                                                 const QDateTime &createdAt) {
    const std::optional<SqlRow> entry = db.queryOne(
        QStringLiteral("SELECT id, payload_json FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? AND "
                       "is_completed = 0 AND blocked = 1 ORDER BY id DESC LIMIT 1"),
        {kPhysicalCountEntity, refusedSummaryId});
    if (!entry) return false;
    const QJsonArray items =
        QJsonDocument::fromJson(sqlrow::text(*entry, "payload_json").toUtf8()).object().value(QStringLiteral("items")).toArray();
    db.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {sqlrow::int64(*entry, "id")});
    // The saved copy is cleared together with the entry. Left in the row, it would be taken for an
    // unsent count and preserved by each later merge.
    DailySummaryDao::updatePhysicalCountSyncJsonIn(db, refusedSummaryId, QString());
    // An entry without items counts as resolved: it has been removed, and there is nothing to put
    // on the target.
    if (items.isEmpty()) return true;
    // Built anew from the items alone, so a finalise flag on the refused entry is not carried to
    // the target. A flag on the target's own queued count is kept by `requeuePhysicalCountIn`.
    const QJsonObject payload{{QStringLiteral("cierreCajaId"), openSummaryId},
                              {QStringLiteral("conteoFisicoId"), kOfflineConteoFisicoId},
                              {QStringLiteral("items"), items}};
    DailySummaryDao::updatePhysicalCountSyncJsonIn(db, openSummaryId, countedItemsText(items));
    requeuePhysicalCountIn(db, openSummaryId, payload, createdAt);
    return true;
}

// Deletes an offline copy for good, its count included. The check for a blocked entry and the
// deletes share one transaction, so a copy that is waiting normally to be sent is not thrown away
// on the strength of an outdated screen.
QCoro::Task<> DailySummaryRepository::discardBlockedCopy(QString localDraftId) {
    const QString local = localDraftId.trimmed();
    if (!dailySummaryIsLocalDraftId(local)) throw ApiException(QStringLiteral("Solo se descarta una copia de este dispositivo."));
    auto discard = [local](Db &db) {
        const qint64 blocked =
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? "
                                     "AND is_completed = 0 AND blocked = 1"),
                      {kDailySummaryEntity, local})
                .toLongLong();
        if (blocked == 0) return false;
        db.exec(QStringLiteral("DELETE FROM sync_queue WHERE entity_type = ? AND entity_local_id = ? AND is_completed = 0"),
                {kDailySummaryEntity, local});
        db.exec(QStringLiteral("DELETE FROM daily_summaries WHERE id = ?"), {local});
        return true;
    };
    if (!co_await m_dailySummaryDao->appDatabase()->transaction(std::move(discard)))
        throw ApiException(QStringLiteral("Esta copia del brenmo ya no está rechazada: sincroniza y vuelve a mirarla."));
}

// ---- server-only operations ----

QCoro::Task<DailySummary> DailySummaryRepository::recalculate(QString id) {
    // There is no queued form of this operation: without a connection it fails instead of leaving
    // work for later.
    if (!m_connectivityGateway->isOnline()) throw ApiException(QStringLiteral("Recalcular totales requiere conexión."));
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) throw ApiException(QStringLiteral("Brenmo inválido."));
    const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
    DailySummary summary = co_await m_dailySummaryRemoteSource->recalculate(trimmed);
    m_dailySummaryDao->appDatabase()->ensureBinding(binding);
    // Goes through the merge, because new totals from the server say nothing about a count still
    // waiting on this till.
    co_return co_await cacheWithMergedFlags(std::move(summary), trimmed);
}

// Closes the reconciliation on the server and stores the closed version. The checks run in order:
// connection, id, then the queue, all before the request is sent.
QCoro::Task<DailySummary> DailySummaryRepository::finalize(QString id, RequestContext context) {
    if (!m_connectivityGateway->isOnline()) throw ApiException(QStringLiteral("Finalizar el brenmo requiere conexión."));
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) throw ApiException(QStringLiteral("Brenmo inválido."));
    // Closing over a count the server has not received would lose that count.
    const std::optional<QJsonObject> queuedCount = co_await m_syncQueueDao->getPendingPayloadMap(trimmed, kPhysicalCountEntity);
    // A caller that wants the close to follow the queued count uses `deferFinalizeToQueuedCount`
    // instead of this method.
    if (queuedCount) throw ApiException(kFinalizeNeedsQueuedCountMessage);
    const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
    DailySummary summary = co_await m_dailySummaryRemoteSource->finalize(trimmed, std::move(context));
    m_dailySummaryDao->appDatabase()->ensureBinding(binding);
    co_return co_await cacheWithMergedFlags(std::move(summary), trimmed);
}

// Writes the wish to finalise into the queued count. False means a blank id or no pending count,
// and in that case nothing has been noted, so the caller still has the finalisation to do.
QCoro::Task<bool> DailySummaryRepository::deferFinalizeToQueuedCount(QString id) {
    // Offline too: a shift closed online whose count was queued afterwards must still be
    // finalised, and only the count's replay may do that.
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) co_return false;
    // Marked in place: the entry keeps its place and its attempts.
    auto mark = [trimmed](Db &db) {
        std::optional<QJsonObject> payload = SyncQueueDao::getPendingPayloadMapIn(db, trimmed, kPhysicalCountEntity);
        if (!payload) return false;
        // The flag lasts beyond this entry: `requeuePhysicalCountIn` copies it to a newer count,
        // and `forgetUnsentCounts` keeps an entry in the queue because of it.
        payload->insert(kFinalizeKey, true);
        SyncQueueDao::updatePendingPayloadIn(db, trimmed, kPhysicalCountEntity, *payload);
        return true;
    };
    co_return co_await m_dailySummaryDao->appDatabase()->transaction(std::move(mark));
}

// No value covers three cases: offline, a blank id, and a server that knows no count for the id.
// Other failures still reach the caller.
QCoro::Task<std::optional<ConteoFisicoResumen>> DailySummaryRepository::fetchPhysicalCountSummaryOptional(QString id) {
    const QString trimmed = id.trimmed();
    if (!m_connectivityGateway->isOnline() || trimmed.isEmpty()) co_return std::nullopt;
    try {
        co_return co_await m_dailySummaryRemoteSource->getConteoFisicoResumen(trimmed);
    } catch (const NotFoundException &) {
    }
    co_return std::nullopt;
}

// Checks the connection and the day, asks the server for the file, cleans the cells and saves it;
// the path of the saved file is returned.
QCoro::Task<QString> DailySummaryRepository::exportCsv(QString day, std::optional<QString> id, QString locationId) {
    if (!m_connectivityGateway->isOnline()) throw ApiException(QStringLiteral("La exportación CSV requiere conexión."));
    requireExportDay(day);
    const QByteArray received = co_await m_dailySummaryRemoteSource->exportCsv(day, id, locationId);
    // Saved only once no cell of it can run as a formula, whichever server wrote it.
    QByteArray bytes = GridExportService::guardCsv(received);
    co_return co_await exportFile(std::move(bytes), day, QStringLiteral("csv"));
}

// Follows the steps of the CSV export, except that the PDF bytes are saved exactly as received.
QCoro::Task<QString> DailySummaryRepository::exportPdf(QString day, std::optional<QString> id, QString locationId) {
    if (!m_connectivityGateway->isOnline()) throw ApiException(QStringLiteral("La exportación PDF requiere conexión."));
    requireExportDay(day);
    QByteArray bytes = co_await m_dailySummaryRemoteSource->exportPdf(day, id, locationId);
    co_return co_await exportFile(std::move(bytes), day, QStringLiteral("pdf"));
}

// Writes the bytes to the documents folder, creating it if needed, and returns the full path. A
// failure is a `runtime_error` naming the path and the reason.
QCoro::Task<QString> DailySummaryRepository::exportFile(QByteArray bytes, QString day, QString extension) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(folder);
    // The name is made of the day and the extension, for example "brenmo_2024-05-01.csv", so
    // exporting the same day again replaces the earlier file of that type.
    const QString path = folder + QStringLiteral("/brenmo_") + day + QLatin1Char('.') + extension;
    // A shop's figures: the file is created readable by its owner only, and replaced whole.
    QFile::remove(path);
    QFile file(path);
    // `NewOnly` fails on an existing file, which is why the old one is removed first; a new file
    // also takes the owner-only permissions instead of inheriting older ones. `flush` is checked
    // as well as `write`, because a full disk may show only when the buffer goes out.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("No se pudo guardar %1: %2").arg(path, file.errorString()).toStdString());
    file.close();
    co_return path;
}

// ---- physical count ----

QCoro::Task<ConteoFisicoStartResult> DailySummaryRepository::startConteoFisico(QString id,
                                                                              std::optional<QString> locationId) {
    // Three roads follow: a server reconciliation online is started on the server, a local draft
    // gets its lines from the stored inventory, and a server reconciliation offline is refused.
    // The connection is read once, so the choice does not change between the steps.
    const bool online = m_connectivityGateway->isOnline();
    const QString store = locationId.value_or(QString()).trimmed();
    const bool local = dailySummaryIsLocalDraftId(id);
    if (online && !local) {
        // Waiting sales and movements would make the server's expected stock too old to count
        // against, so they are sent first if a sender has been set.
        if (co_await unsentStockWork() > 0 && m_sendQueuedWork) {
            std::exception_ptr sendFailure;
            try {
                co_await m_sendQueuedWork();
            } catch (...) {
                // A failed send does not decide anything by itself: it is logged, and the second
                // look at the queue settles whether the count may start.
                sendFailure = std::current_exception();
            }
            if (sendFailure)
                LOG_DEBUG("DailySummaryRepository.startConteoFisico")
                    << "envío previo al conteo: " << describeError(sendFailure);
        }
        // Asked again after the sending. One sale still waiting is enough to refuse the count;
        // with the queue empty it goes on even if the sender reported an error.
        if (co_await unsentStockWork() > 0) throw ApiException(kCountWaitsForUnsentStockMessage);
        std::exception_ptr notFound;
        try {
            co_return co_await m_dailySummaryRemoteSource->startConteoFisico(id);
        } catch (const NotFoundException &) {
            // Only a "not found" leads to the local inventory. Other failures leave the method, so
            // a server in trouble does not silently turn into an offline count.
            notFound = std::current_exception();
        }
        LOG_DEBUG("DailySummaryRepository.startConteoFisico")
            << "POST physical-count 404 id=\"" << id << "\" — usando inventario local si hay tienda.";
        // The local lines are built per store. Without one there is nothing to offer, and the
        // caller gets the server's original "not found".
        if (store.isEmpty()) std::rethrow_exception(notFound);
        QList<ConteoFisicoLine> lines = co_await buildOfflineConteoLines(store);
        // The offline id marks the count as built here. `completePhysicalCount` recognises it and
        // starts a server count itself before sending the items.
        co_return ConteoFisicoStartResult{kOfflineConteoFisicoId, std::move(lines)};
    }
    if (local) {
        if (store.isEmpty())
            throw ApiException(QStringLiteral("Selecciona una tienda para armar el conteo desde inventario local."));
        QList<ConteoFisicoLine> lines = co_await buildOfflineConteoLines(store);
        co_return ConteoFisicoStartResult{kOfflineConteoFisicoId, std::move(lines)};
    }
    throw ApiException(QStringLiteral(
        "Sin conexión. Para contar productos offline, genera primero el brenmo en este dispositivo (sin red) o "
        "conéctate si el brenmo ya está en el servidor."));
}

// Number of queue entries that could still change the expected stock. `startConteoFisico` asks
// before and after it tries to send them.
QCoro::Task<int> DailySummaryRepository::unsentStockWork() {
    // What changes the stock the server expects: sales, returns, movements and conversions still
    // waiting to be sent (a blocked one needs the cashier and does not hold the count back).
    auto count = [](Db &db) {
        // An entry that has used up its attempts is left out like a blocked one, so it does not
        // hold up counting for ever.
        return db
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0 AND blocked = 0 AND "
                                   "attempts < ? AND entity_type IN ('sale', 'sale_return', 'inventory_movement', "
                                   "'inventory_conversion')"),
                    {SyncQueueDao::kMaxAttempts})
            .toInt();
    };
    co_return co_await m_dailySummaryDao->appDatabase()->run(std::move(count));
}

// Builds the count's lines from the inventory stored on the till, with the stock as the expected
// quantity and the price where one is known.
QCoro::Task<QList<ConteoFisicoLine>> DailySummaryRepository::buildOfflineConteoLines(QString locationId) {
    const QList<InventoryItem> rows = co_await m_inventoryItemDao->getByLocation(locationId);
    const QHash<QString, double> prices = co_await m_inventoryItemDao->getProductPricesByProductId();
    // One line per product: a product kept in several stock rows is counted once against their sum,
    // so its count is compared and sent once.
    QList<ConteoFisicoLine> lines;
    QHash<QString, qsizetype> indexOfProduct;
    for (const InventoryItem &row : rows) {
        const QString productId = row.productId.value_or(QString());
        bool isInteger = false;
        productId.toLongLong(&isInteger, 10);
        // A product whose id is not an integer gets no line: `countedItemsOf` would not send its
        // count anyway.
        if (productId.isEmpty() || !isInteger) continue;
        const double stock = row.currentStock;
        if (const auto found = indexOfProduct.constFind(productId); found != indexOfProduct.constEnd()) {
            // Two stock rows of 4 and 6 for one product give a single line expecting 10. Name and
            // price stay those of the first row.
            lines[*found].expectedQuantity += stock;
            continue;
        }
        ConteoFisicoLine line;
        line.id = productId;
        line.productId = productId;
        line.productName = row.productName.value_or(QStringLiteral("Producto"));
        line.expectedQuantity = stock;
        if (const auto price = prices.constFind(productId); price != prices.constEnd()) line.unitPrice = *price;
        // Recorded before the append, when `size()` is still the position the new line will take.
        // Positions are kept instead of pointers because a growing list may move its elements.
        indexOfProduct.insert(productId, lines.size());
        lines.append(line);
    }
    co_return lines;
}

// Finishes a count by one of several roads, chosen by whether the till is online and whether the
// count and the reconciliation have server ids. It returns the server's comparison when it can be
// had and otherwise the one worked out here; a count that was not sent is left on the till for
// later.
QCoro::Task<ConteoFisicoResumen> DailySummaryRepository::completePhysicalCount(QString conteoFisicoId,
                                                                              QHash<QString, double> counted,
                                                                              QString summaryId,
                                                                              QList<ConteoFisicoLine> lines,
                                                                              RequestContext context) {
    const bool online = m_connectivityGateway->isOnline();
    // Sent now, the count is booked at its arrival, the moment it was counted (the till's clock
    // never moves it); kept to be sent later, it carries that moment.
    const QJsonArray sentNow = withShownFigures(countedItemsOf(counted, lines), lines);
    const QJsonArray items = withCountedAt(sentNow, m_clock->nowUtc());
    // Worked out before any request, because nearly every road may need it as its answer.
    const ConteoFisicoResumen local = buildLocalPhysicalCountResumen(counted, lines);
    // Two separate questions: the count may have been built here while its reconciliation already
    // has a server id, as after a shift close. Either one makes the target local for the saving
    // further down.
    const bool offlineCount = conteoFisicoIdIsOfflineDraft(conteoFisicoId);
    const bool localSummary = dailySummaryIsLocalDraftId(summaryId);
    const bool localTarget = offlineCount || localSummary;
    const QString trimmedSummary = summaryId.trimmed();
    const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();

    // A count the server started itself. If sending the items fails, the exception goes to the
    // caller and nothing is queued; after success, older unsent counts of the reconciliation are
    // cleared. A missing comparison is replaced by the local one, as the items have already
    // arrived.
    if (online && !offlineCount) {
        // The expected figure the cashier was shown rides along; what was sold meanwhile on another
        // till is in the books of the count's arrival.
        co_await m_dailySummaryRemoteSource->updateConteoFisicoItems(conteoFisicoId, sentNow, context);
        m_dailySummaryDao->appDatabase()->ensureBinding(binding);
        if (!localSummary) co_await forgetUnsentCounts(trimmedSummary, conteoFisicoId, items);
        try {
            co_return co_await m_dailySummaryRemoteSource->getConteoFisicoResumen(summaryId);
        } catch (const NotFoundException &) {
        }
        co_return local;
    }

    if (online && offlineCount && !trimmedSummary.isEmpty() && !localSummary) {
        // A count prepared on the device before the shift close gave the reconciliation a server id.
        std::exception_ptr failure;
        // Separates a failure before the server took the items from one after it. Only when true
        // may the queued counts be cleared; doing that after a failed send would lose the count.
        bool sent = false;
        QString sentConteoFisicoId;
        try {
            // The offline id means nothing to the server, so a real count is started first and the
            // items go to the id it returns.
            const ConteoFisicoStartResult started =
                co_await m_dailySummaryRemoteSource->startConteoFisico(trimmedSummary, context);
            co_await m_dailySummaryRemoteSource->updateConteoFisicoItems(started.conteoFisicoId, sentNow, context);
            sentConteoFisicoId = started.conteoFisicoId;
            sent = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (sent) {
            // Outside the `try`, so a tenant change ends the method here instead of being treated
            // as a failed send and saved locally.
            m_dailySummaryDao->appDatabase()->ensureBinding(binding);
            co_await forgetUnsentCounts(trimmedSummary, sentConteoFisicoId, items);
            try {
                co_return co_await m_dailySummaryRemoteSource->getConteoFisicoResumen(trimmedSummary);
            } catch (const NotFoundException &) {
                co_return local;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        LOG_DEBUG("DailySummaryRepository.completePhysicalCount")
            << "conteo previo (offline id) → servidor tras cerrar turno falló; persistiendo local: "
            << describeError(failure);
    }

    // Reached offline and after a failed send. The tenant is checked again, because everything
    // below writes to the local database.
    m_dailySummaryDao->appDatabase()->ensureBinding(binding);
    const QString itemsText = countedItemsText(items);
    if (localTarget) {
        if (!trimmedSummary.isEmpty() && !localSummary) {
            // A count built here for a server reconciliation also waits in the queue (newest wins).
            const QJsonObject payload{{QStringLiteral("cierreCajaId"), summaryId},
                                      {QStringLiteral("conteoFisicoId"), kOfflineConteoFisicoId},
                                      {QStringLiteral("items"), items}};
            // The queue entry and the copy in the row are written together. The copy is what a
            // later server read finds and preserves while the entry waits.
            co_await requeuePhysicalCount(trimmedSummary, payload, itemsText);
            co_return local;
        }
        // The draft's row and its queued creation carry the same items.
        auto save = [trimmedSummary, itemsText, items](Db &db) {
            // For a draft that itself waits to be created. The count needs no entry of its own: it
            // is added to the creation's payload, so it cannot be sent before the reconciliation
            // exists.
            DailySummaryDao::updatePhysicalCountSyncJsonIn(db, trimmedSummary, itemsText);
            std::optional<QJsonObject> pending = SyncQueueDao::getPendingPayloadMapIn(db, trimmedSummary, kDailySummaryEntity);
            // Without a pending creation the count stays in the row alone.
            if (!pending) return;
            pending->insert(QStringLiteral("physicalCountItems"), items);
            SyncQueueDao::updatePendingPayloadIn(db, trimmedSummary, kDailySummaryEntity, *pending);
        };
        co_await m_dailySummaryDao->appDatabase()->transaction(std::move(save));
        co_return local;
    }

    // A count started on the server and finished offline: its real id goes into the payload, so
    // the replay can add the items to that same count. No copy is written to the row on this road.
    const QJsonObject payload{{QStringLiteral("cierreCajaId"), summaryId},
                              {QStringLiteral("conteoFisicoId"), conteoFisicoId},
                              {QStringLiteral("items"), items}};
    co_await requeuePhysicalCount(trimmedSummary, payload);
    co_return local;
}


// Wraps `requeuePhysicalCountIn` in a transaction of its own. Without `savedCopy` the row's text
// is left as it is; with it, row and queue entry change together.
QCoro::Task<> DailySummaryRepository::requeuePhysicalCount(QString summaryId, QJsonObject payload,
                                                           std::optional<QString> savedCopy) {
    const QDateTime createdAt = m_clock->nowLocal();
    auto fn = [summaryId, payload, savedCopy, createdAt](Db &db) {
        if (savedCopy) DailySummaryDao::updatePhysicalCountSyncJsonIn(db, summaryId, *savedCopy);
        requeuePhysicalCountIn(db, summaryId, payload, createdAt);
    };
    co_await m_dailySummaryDao->appDatabase()->transaction(std::move(fn));
}

// Clears the traces of older counts once the server has taken a newer one, so that a queued,
// outdated count is not replayed over it. A blank id does nothing.
QCoro::Task<> DailySummaryRepository::forgetUnsentCounts(QString summaryId, QString sentConteoFisicoId,
                                                         QJsonArray sentItems) {
    if (summaryId.isEmpty()) co_return;
    const QDateTime createdAt = m_clock->nowLocal();
    auto fn = [summaryId, sentConteoFisicoId, sentItems, createdAt](Db &db) {
        // Read before either branch, since both remove the entry and with it the finalise flag
        // that decides between them.
        const std::optional<QJsonObject> queued = SyncQueueDao::getPendingPayloadMapIn(db, summaryId, kPhysicalCountEntity);
        if (queued && queued->value(kFinalizeKey).toBool()) {
            // A close was deferred to the queued count: it now waits for the count just sent, whose
            // replay sends the same items again and then finalises.
            const QJsonObject payload{{QStringLiteral("cierreCajaId"), queued->value(QLatin1String("cierreCajaId"))},
                                      {QStringLiteral("conteoFisicoId"), sentConteoFisicoId},
                                      {QStringLiteral("items"), sentItems},
                                      {kFinalizeKey, true}};
            requeuePhysicalCountIn(db, summaryId, payload, createdAt);
        } else {
            // With no finalisation waiting, the entry has no purpose left: its items are older
            // than those just sent.
            SyncQueueDao::deletePendingPhysicalCountForCierreIn(db, summaryId);
        }
        // Emptied in both branches, because the count is now on the server. Text left here would
        // make later merges keep an already delivered count as unsent.
        DailySummaryDao::updatePhysicalCountSyncJsonIn(db, summaryId, QString());
    };
    co_await m_dailySummaryDao->appDatabase()->transaction(std::move(fn));
}

// Turns the items into text with a fixed order of fields. `QJsonObject` goes through its keys in
// alphabetical order, which would put `countedAt` and `countedQuantity` ahead of `productId`.
QString DailySummaryRepository::countedItemsText(const QJsonArray &items) {
    QList<QList<QPair<QString, QJsonValue>>> objects;
    for (const QJsonValue &item : items) {
        const QJsonObject object = item.toObject();
        QList<QPair<QString, QJsonValue>> fields{{QStringLiteral("productId"), object.value(QLatin1String("productId"))},
                                                 {QStringLiteral("countedQuantity"),
                                                  object.value(QLatin1String("countedQuantity"))}};
        // The remaining fields follow in alphabetical order, so an item reads `productId`,
        // `countedQuantity`, `countedAt`, `expectedQuantity`. Nothing is dropped, including fields
        // this code does not know.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            if (it.key() != QLatin1String("productId") && it.key() != QLatin1String("countedQuantity"))
                fields.append({it.key(), it.value()});
        objects.append(fields);
    }
    return orderedJsonArrayText(objects);
}

// ---- shift close ----

QCoro::Task<DailySummary> DailySummaryRepository::createLocalForShiftClose(
    qint64 locationId, std::optional<QString> notes, std::optional<QJsonArray> countedItems, QString shiftLocalId,
    double actualCash, double expectedCash, double openingCash, double withdrawalsTotal, double returnsTotal,
    double salesTotal) {
    // Builds the reconciliation of a closed shift from figures the caller has already worked out,
    // and stores it as closed and pending. It writes the row alone; unlike `keepLocalDraft`, it
    // puts nothing in `sync_queue`.
    const QDateTime now = m_clock->nowLocal();
    DailySummary summary;
    // Derived from the shift and not random, so closing the same shift again addresses the same
    // row, and `findLocalShiftCloseDraft` can find it from the shift's id.
    summary.id = DailySummaryDao::localIdForShiftClose(shiftLocalId);
    summary.shiftId = shiftLocalId;
    // Midnight of the business day on which the close happens. The business day may differ from
    // the calendar date, so it is not taken from `now` directly.
    summary.date = QDateTime(businessday::dayOf(now), QTime(0, 0), Qt::LocalTime);
    summary.periodStart = now.toUTC();
    summary.closedAt = now.toUTC();
    summary.openingCash = openingCash;
    summary.actualCash = actualCash;
    summary.expectedCash = expectedCash;
    summary.difference = money::round(actualCash - expectedCash);
    summary.totalSales = salesTotal;
    summary.totalReturns = returnsTotal;
    summary.totalExpenses = withdrawalsTotal;
    summary.status = DailySummary::statusForDifference(summary.difference);
    summary.isClosed = true;
    summary.phase = DailySummaryPhase::closed;
    summary.notes = std::move(notes);
    summary.locationId = QString::number(locationId);
    summary.pendingSync = true;
    QVariantMap row = summary.toRow();
    // An absent or empty list leaves the column as `toRow` gave it, so "nothing was counted" is
    // not stored as an unsent count.
    if (countedItems && !countedItems->isEmpty()) row[kPhysicalCountSyncJson] = countedItemsText(*countedItems);
    QList<QVariantMap> single{row};
    co_await m_dailySummaryDao->upsertAll(std::move(single));
    co_return summary;
}

// Rebuilds the id with the same function that `createLocalForShiftClose` used, so no search by
// shift is needed. No value means this till holds no such row.
QCoro::Task<std::optional<DailySummary>> DailySummaryRepository::findLocalShiftCloseDraft(QString shiftLocalId) {
    const std::optional<QVariantMap> row =
        co_await m_dailySummaryDao->getById(DailySummaryDao::localIdForShiftClose(shiftLocalId));
    if (!row) co_return std::nullopt;
    co_return fromRow(*row);
}

// Best effort: a blank id, a missing summary and any failure, a tenant change included, all give
// no value, and the failure is merely logged. Callers cannot tell these cases apart.
QCoro::Task<std::optional<DailySummary>> DailySummaryRepository::cacheServerSummaryById(QString id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    const TenantBinding binding = m_dailySummaryDao->appDatabase()->binding();
    std::exception_ptr failure;
    try {
        const std::optional<DailySummary> summary = co_await m_dailySummaryRemoteSource->getSummaryById(trimmed);
        if (!summary) co_return std::nullopt;
        m_dailySummaryDao->appDatabase()->ensureBinding(binding);
        QVariantMap row = summary->toRow();
        // Stored without `mergePendingFromExisting`, so the row ends as synchronised whatever flag
        // it had before. That sets this method apart from `cacheWithMergedFlags`.
        row[kPendingSync] = 0;
        const QString own = summary->locationId.value_or(QString()).trimmed();
        if (!own.isEmpty()) row[kLocationId] = own;
        QList<QVariantMap> single{row};
        co_await m_dailySummaryDao->upsertAll(std::move(single));
        co_return summary;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("DailySummaryRepository.cacheServerSummaryById") << "id=" << trimmed << " " << describeError(failure);
    co_return std::nullopt;
}

// ---- rows ----

DailySummary DailySummaryRepository::fromRow(const QVariantMap &row) {
    DailySummary s;
    s.id = textOf(row.value(QStringLiteral("id")));
    const std::optional<QDateTime> date = isotime::parseLenient(textOf(row.value(QStringLiteral("date"))));
    // The date is the one moment a row must have, since day reads, history and sorting depend on
    // it. The other moments may be empty.
    if (!date || !date->isValid()) badSummaryRow("date");
    s.date = *date;
    s.periodStart = optionalInstant(row.value(QStringLiteral("period_start")));
    s.closedAt = optionalInstant(row.value(QStringLiteral("closed_at")));
    s.openingCash = amountOf(row, "opening_cash");
    s.actualCash = amountOf(row, "actual_cash");
    s.expectedCash = amountOf(row, "expected_cash");
    s.difference = amountOf(row, "difference");
    s.totalSales = amountOf(row, "total_sales");
    s.totalReturns = amountOf(row, "total_returns");
    s.totalExpenses = amountOf(row, "total_expenses");
    // A NULL status reads as "Balanced", while an empty text is kept as empty.
    s.status = optionalText(row.value(QStringLiteral("status"))).value_or(QStringLiteral("Balanced"));
    s.isClosed = isIntegerOne(row.value(QStringLiteral("is_closed")));
    // The row stores no phase of its own that is read here; it follows from `is_closed`, so a row
    // comes back as either draft or closed.
    s.phase = s.isClosed ? DailySummaryPhase::closed : DailySummaryPhase::draft;
    s.notes = optionalText(row.value(QStringLiteral("notes")));
    s.locationId = optionalText(row.value(kLocationId));
    s.pendingSync = isIntegerOne(row.value(kPendingSync));
    s.physicalCountSyncJson = optionalText(row.value(kPhysicalCountSyncJson));
    s.hasNegativeStockAlert = isIntegerOne(row.value(QStringLiteral("has_negative_stock_alert")));
    s.shiftId = optionalText(row.value(QStringLiteral("shift_id")));
    s.changedAfterCloseAt = optionalInstant(row.value(QStringLiteral("changed_after_close_at")));
    // NULL, a missing column or text that is not a number gives 0.
    s.lateRecordCount = row.value(QStringLiteral("late_record_count")).toInt();
    const QString items = textOf(row.value(QStringLiteral("inventory_items_json")));
    if (!items.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(items.toUtf8(), &error);
        // The item list is treated as an extra: unreadable text, or JSON that is not an array,
        // leaves it empty while the rest of the row is still used. This is milder than the
        // amounts, where one bad value refuses the row.
        if (error.error == QJsonParseError::NoError && document.isArray()) {
            try {
                s.inventoryItems = jsonf::readObjects(document.array(), &DailySummaryInventoryItem::fromJson);
            } catch (const JsonFormatError &) {
                // One item of the wrong form empties the whole list, so a partial inventory is not
                // shown as if it were complete.
                s.inventoryItems.clear();
            }
        }
    }
    return s;
}

// Number of decimals of the shop's base currency, used by `generate` to refuse cash off its grid:
// with 0 decimals, 100.50 is refused. Without a summary DAO there is no database to ask, and 2 is
// assumed.
QCoro::Task<int> DailySummaryRepository::moneyDecimals() {
    if (!m_dailySummaryDao) co_return 2;
    co_return co_await m_dailySummaryDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}
