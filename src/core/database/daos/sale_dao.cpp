/*
 * Keeps sales and their lines in the tenant's local SQLite tables and tracks which rows the server
 * already has. Reads pass through one routine that runs a caller's WHERE tail twice, once for the
 * sales and once for their lines, and maps columns by position. Writes replace the whole sales row
 * and then its lines. A sale made offline starts under a local id, which is later swapped for the
 * server's while local_id keeps the old one; the is_synced flag and the sync_queue table together
 * decide whether a server copy may overwrite a local change. Functions that take a Db work inside
 * the caller's unit of work, while the coroutines pack their arguments into a lambda and pass it
 * to the database's run().
 */
#include "core/database/daos/sale_dao.h"

#include "core/database/daos/value_pool.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <sqlite3.h>

namespace {

// Sales in these states count in shift and period totals, fully returned ones included. It is
// pasted into the queries through %1, so it has to remain a complete condition that can be
// followed by AND.
const char *const kCounted = "status IN ('confirmed', 'fullyReturned')";

// Converts to UTC before formatting, so the times this code binds as query bounds and the
// created_at texts it writes refer to the same clock.
QString utcText(const QDateTime &time) { return isotime::format(time.toUTC()); }

// Callers go on with the trimmed result, not with their own argument, so " S9 " and "S9" name the
// same row. Blank text becomes nullopt, which they treat as no id or no value.
std::optional<QString> nonBlank(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// A JSON string literal, quotes and escapes included.
QString jsonString(const QString &text) {
    // The text is wrapped in a one-element array because QJsonDocument takes only an array or
    // object at its top. The first and last byte, the brackets, are then cut off: ["a\"b"] becomes
    // "a\"b" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// QVariant's own conversion rounds a double, so 2.7 would become 3. Cutting the fraction gives 2,
// and -2.7 gives -2.
qint64 truncatedInt(const QVariant &value) {
    if (value.typeId() == QMetaType::Double) return qint64(std::trunc(value.toDouble()));
    return value.toLongLong();
}

// Where each column a mapping reads sits in the rows of a "SELECT *": the names are looked up once
// per statement instead of building a row map per row. A column the table lacks reads as NULL, as
// a row map without that key did.
int columnOf(const Statement &st, const char *name) {
    // The comparison is case-sensitive and the first match wins. The result belongs to this
    // statement only, since another query may place its columns differently.
    const QLatin1String wanted(name);
    for (int i = 0, n = st.columnCount(); i < n; ++i)
        if (st.columnName(i) == wanted) return i;
    // The helpers below test for this -1 before they touch the statement.
    return -1;
}

// The value a row map held for the column at `col`.
QVariant at(const Statement &st, int col) { return col < 0 ? QVariant() : st.value(col); }

// What the sqlrow reading of at(st, col) gives, read straight from the statement when the value
// is stored in its usual kind (no QVariant in between); other kinds still convert through it.
int kindAt(const Statement &st, int col) { return col < 0 ? SQLITE_NULL : sqlite3_column_type(st.handle(), col); }

// Keeps NULL apart from empty text: NULL gives nullopt, an empty string gives an engaged optional.
std::optional<QString> optTextAt(const Statement &st, int col) {
    // The kind is asked before the value is read, because SQLite no longer guarantees the reported
    // type once a column has been converted.
    switch (kindAt(st, col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_TEXT: return st.text(col);
    default: return sqlrow::optText(st.value(col));
    }
}

// For fields that are plain strings: NULL and a missing column collapse into an empty string here,
// where optTextAt would tell them apart.
QString textAt(const Statement &st, int col) {
    switch (kindAt(st, col)) {
    case SQLITE_NULL: return QString();
    case SQLITE_TEXT: return st.text(col);
    default: return sqlrow::text(st.value(col));
    }
}

// SQLite may hold a whole amount as an integer, so 5 is read directly and widened to 5.0. NULL
// counts as 0.
double realAt(const Statement &st, int col) {
    switch (kindAt(st, col)) {
    case SQLITE_NULL: return 0;
    case SQLITE_FLOAT: return st.real(col);
    case SQLITE_INTEGER: return double(st.int64(col));
    default: return sqlrow::real(st.value(col));
    }
}

// Only integers are read directly. A value stored as a real goes through sqlrow::int64, so use
// truncatedIntAt where the fraction must be cut.
qint64 int64At(const Statement &st, int col) {
    switch (kindAt(st, col)) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: return st.int64(col);
    default: return sqlrow::int64(st.value(col));
    }
}

// truncatedInt of at(st, col).
qint64 truncatedIntAt(const Statement &st, int col) {
    // There is no NULL case: NULL and a missing column fall to the default branch, where the empty
    // QVariant converts to 0. A stored 3.9 gives 3.
    switch (kindAt(st, col)) {
    case SQLITE_INTEGER: return st.int64(col);
    case SQLITE_FLOAT: return qint64(std::trunc(st.real(col)));
    default: return truncatedInt(at(st, col));
    }
}

// A text that repeats from sale to sale (a store, a cashier), made once per page.
std::optional<QString> pooledTextAt(const Statement &st, int col, daorows::Pool<std::optional<QString>> &pool) {
    // The stored bytes serve as the pool's key, so a repeated name is recognised before a QString
    // is built for it. A missing column, or a value storedText gives no bytes for, is read the
    // ordinary way and bypasses the pool.
    const char *data = nullptr;
    qsizetype size = 0;
    if (col < 0 || !daorows::storedText(st, col, data, size)) return optTextAt(st, col);
    return pool.get(data, size, [&] { return optTextAt(st, col); });
}

// Build it once per prepared statement and use it with that statement only. saleId does not end up
// in the SaleLine; readSales uses it to find the sale a line belongs to.
struct LineColumns {
    explicit LineColumns(const Statement &st)
        : id(columnOf(st, "id")), saleId(columnOf(st, "sale_id")), productId(columnOf(st, "product_id")),
          productName(columnOf(st, "product_name")), quantity(columnOf(st, "quantity")),
          unitPrice(columnOf(st, "unit_price")), discount(columnOf(st, "discount")), subtotal(columnOf(st, "subtotal")) {}
    int id, saleId, productId, productName, quantity, unitPrice, discount, subtotal;
};

// The quantity is cut to a whole number while the money fields stay real. Nothing is recomputed:
// the subtotal is the stored one, even if it differs from quantity times price.
SaleLine lineFromRow(const Statement &st, const LineColumns &c) {
    SaleLine line;
    line.id = optTextAt(st, c.id);
    line.productId = textAt(st, c.productId);
    line.productName = textAt(st, c.productName);
    line.quantity = truncatedIntAt(st, c.quantity);
    line.unitPrice = realAt(st, c.unitPrice);
    line.discount = realAt(st, c.discount);
    line.subtotal = realAt(st, c.subtotal);
    return line;
}

// The fallback covers both a NULL column and text that cannot be parsed, so a damaged time does
// not stop the sale from loading.
QDateTime storedTime(const std::optional<QString> &text, const QDateTime &fallback) {
    if (!text) return fallback;
    return isotime::parseLenient(*text).value_or(fallback);
}

// local_id and shift_id are not among the mapped columns, so a Sale read from here does not carry
// them. Code that writes such a Sale back has to take both from the stored row, as upsertSaleRows
// does.
struct SaleColumns {
    explicit SaleColumns(const Statement &st)
        : id(columnOf(st, "id")), folio(columnOf(st, "folio")), locationId(columnOf(st, "location_id")),
          locationName(columnOf(st, "location_name")), contactId(columnOf(st, "contact_id")),
          contactName(columnOf(st, "contact_name")), notes(columnOf(st, "notes")), userId(columnOf(st, "user_id")),
          userName(columnOf(st, "user_name")), status(columnOf(st, "status")),
          paymentsJson(columnOf(st, "payments_json")), discountAmount(columnOf(st, "discount_amount")),
          total(columnOf(st, "total")), createdAt(columnOf(st, "created_at")), updatedAt(columnOf(st, "updated_at")),
          isSynced(columnOf(st, "is_synced")), sentByUserId(columnOf(st, "sent_by_user_id")),
          sentByName(columnOf(st, "sent_by_name")), confirmedAt(columnOf(st, "confirmed_at")) {}
    int id, folio, locationId, locationName, contactId, contactName, notes, userId, userName, status, paymentsJson,
        discountAmount, total, createdAt, updatedAt, isSynced, sentByUserId, sentByName, confirmedAt;
};

// Texts that repeat from sale to sale in one page.
struct SalePools {
    // One pool per column, shared by the rows of a single readSales call. Contacts and notes are
    // not pooled.
    daorows::Pool<std::optional<QString>> locationId, locationName, userId, userName;
};

Sale saleFromRow(const Statement &st, const SaleColumns &c, const QDateTime &nowLocal, SalePools &pools) {
    Sale sale;
    sale.id = textAt(st, c.id);
    // Needs sale.id to be set already. Only a NULL folio falls back to the id; an empty text stays
    // empty.
    sale.folio = optTextAt(st, c.folio).value_or(sale.id);
    sale.locationId = pooledTextAt(st, c.locationId, pools.locationId);
    sale.locationName = pooledTextAt(st, c.locationName, pools.locationName);
    sale.contactId = optTextAt(st, c.contactId);
    sale.contactName = optTextAt(st, c.contactName);
    sale.notes = optTextAt(st, c.notes);
    sale.userId = pooledTextAt(st, c.userId, pools.userId);
    sale.userName = pooledTextAt(st, c.userName, pools.userName);
    sale.sentByUserId = optTextAt(st, c.sentByUserId);
    sale.sentByName = optTextAt(st, c.sentByName);
    // A NULL status reads as a draft, which is outside the counted states.
    sale.status = saleStatusFromString(optTextAt(st, c.status).value_or(QStringLiteral("draft")));
    sale.payments = SaleDao::decodePayments(optTextAt(st, c.paymentsJson));
    sale.discountAmount = realAt(st, c.discountAmount);
    sale.total = realAt(st, c.total);
    // Every sale gets a creation time, the caller's current time if need be, whereas updatedAt and
    // confirmedAt below stay unset when their text is NULL or unreadable.
    sale.createdAt = storedTime(optTextAt(st, c.createdAt), nowLocal);
    if (const auto updated = optTextAt(st, c.updatedAt)) sale.updatedAt = isotime::parseLenient(*updated);
    if (const auto confirmed = optTextAt(st, c.confirmedAt)) sale.confirmedAt = isotime::parseLenient(*confirmed);
    // Only exactly 1 means synced, so NULL or a missing column, both read as 0, leave the sale
    // unsynced.
    sale.isSynced = int64At(st, c.isSynced) == 1;
    return sale;
}

// With skip the sales come back with empty line lists. Do not write such a sale back:
// writeSaleRows would delete its stored lines and insert none.
enum class Lines { read, skip };

// The sales that `tail` selects ("WHERE ... ORDER BY ... LIMIT ..."), each with its lines in stored
// order unless told to skip them. The lines of all of them come from one query.
// `expected`: how many sales the query will most likely give, so the list takes its room once.
QList<Sale> readSales(Db &db, const QString &tail, const QList<SqlValue> &params, const QDateTime &nowLocal,
                      Lines withLines = Lines::read, qsizetype expected = 0) {
    // Row by row, each read straight from the statement: a busy shift holds thousands of sales.
    Statement found = db.prepare(QStringLiteral("SELECT * FROM sales ") + tail);
    // The same parameters are bound again for the lines query, because the tail with its question
    // marks appears in both.
    found.bindAll(params);
    const SaleColumns saleColumns(found);
    QList<Sale> sales;
    sales.reserve(expected);
    // Holds positions rather than pointers: a position stays right when the list grows and moves
    // its sales.
    QHash<QString, qsizetype> indexById;
    indexById.reserve(withLines == Lines::read ? expected : 0);
    SalePools pools;
    while (found.step()) {
        Sale &sale = sales.emplaceBack(saleFromRow(found, saleColumns, nowLocal, pools));
        if (withLines == Lines::read) indexById.insert(sale.id, sales.size() - 1);
    }
    // An empty result ends here too, which saves the second query.
    if (sales.isEmpty() || withLines == Lines::skip) return sales;
    // The whole tail, ORDER BY and LIMIT included, goes into the subquery, so a page of sales
    // fetches the lines of that page and not of the whole table. Sorting by rowid restores the
    // order in which writeSaleRows inserted the lines.
    Statement lines = db.prepare(QStringLiteral("SELECT * FROM sale_lines WHERE sale_id IN (SELECT id FROM sales ") +
                                 tail + QStringLiteral(") ORDER BY rowid"));
    lines.bindAll(params);
    const LineColumns lineColumns(lines);
    // A sale's lines are usually stored one after another: a line whose stored sale id has the
    // same bytes as the line before belongs to the same sale, found without another look-up.
    QByteArray previousKey;
    // Says whether previousKey holds usable bytes. For lines with sale ids A, A, A, B only the
    // first and the fourth go to the hash.
    bool hasPrevious = false;
    qsizetype previousIndex = -1;
    while (lines.step()) {
        const char *data = nullptr;
        qsizetype size = 0;
        const bool stored = lineColumns.saleId >= 0 && daorows::storedText(lines, lineColumns.saleId, data, size);
        qsizetype index = -1;
        if (stored && hasPrevious && QByteArrayView(data, size) == QByteArrayView(previousKey)) {
            index = previousIndex;
        } else {
            // The slow path: the id is turned into a QString and looked up. An id that is not
            // among the sales read leaves index at -1, and the line is dropped below.
            const auto found = indexById.constFind(textAt(lines, lineColumns.saleId));
            if (found != indexById.constEnd()) index = *found;
            // If this line offered no raw bytes, the next one must not be compared with an older
            // key, so the shortcut is switched off until bytes are seen again.
            hasPrevious = stored;
            // A real copy is needed, since the statement's own buffer does not outlive the next
            // step().
            if (stored) previousKey = QByteArray(data, size);
            // A miss is remembered as -1 too, so further lines of the same unknown sale are
            // skipped without a look-up.
            previousIndex = index;
        }
        if (index >= 0) sales[index].lines.append(lineFromRow(lines, lineColumns));
    }
    return sales;
}

const QString kStoredShiftAndLocalId = QStringLiteral("SELECT shift_id, local_id FROM sales WHERE id = ? LIMIT 1");
// REPLACE removes the old row before inserting, so a column bound as NULL loses what was stored.
// The 21 columns must keep the order of the list in saleValues; a new column has to be added to
// the names, the marks and that list together.
const QString kUpsertSale = QStringLiteral(
    "INSERT OR REPLACE INTO sales (id, local_id, folio, status, total, discount_amount, location_id, "
    "location_name, contact_id, contact_name, notes, user_id, user_name, shift_id, payments_json, "
    "created_at, updated_at, is_synced, sent_by_user_id, sent_by_name, confirmed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QString kDropLines = QStringLiteral("DELETE FROM sale_lines WHERE sale_id = ?");
const QString kInsertLine = QStringLiteral(
    "INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, discount, subtotal) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");

QList<SqlValue> saleValues(const Sale &sale, bool isSynced, const std::optional<QString> &localId,
                           const std::optional<QString> &shift) {
    // Matches kUpsertSale position by position. Optional fields that are unset are bound as NULL,
    // and the times are turned into UTC text.
    return {sale.id, localId, sale.folio, saleStatusName(sale.status), sale.total,
            sale.discountAmount, sale.locationId, sale.locationName, sale.contactId,
            sale.contactName, sale.notes, sale.userId, sale.userName, shift,
            SaleDao::encodePayments(sale.payments), utcText(sale.createdAt),
            sale.updatedAt ? SqlValue(utcText(*sale.updatedAt)) : SqlValue(),
            isSynced, sale.sentByUserId, sale.sentByName,
            sale.confirmedAt ? SqlValue(utcText(*sale.confirmedAt)) : SqlValue()};
}

// The row, then its lines in place of the stored ones.
void writeSaleRows(Statement &upsert, Statement &dropLines, Statement &insertLine, const Sale &sale, bool isSynced,
                   const std::optional<QString> &localId, const std::optional<QString> &shift) {
    // The sales row goes in first because the lines refer to it by a foreign key that is enforced.
    upsert.bindAll(saleValues(sale, isSynced, localId, shift));
    upsert.exec();
    // A statement has to be reset before it can be bound again; the same three statements serve
    // many sales in a pull.
    upsert.reset();
    // Without this step a sale stored with three lines and written again with two would keep the
    // old ones. The new set replaces the old one as a whole, so an empty list leaves the sale
    // without lines.
    dropLines.bindAll({sale.id});
    dropLines.exec();
    dropLines.reset();
    for (const SaleLine &line : sale.lines) {
        insertLine.bindAll({line.id, sale.id, line.productId, line.productName, line.quantity, line.unitPrice,
                            line.discount, line.subtotal});
        insertLine.exec();
        insertLine.reset();
    }
}

void upsertSaleRows(Db &db, const Sale &sale, bool isSynced, const std::optional<QString> &givenLocalId,
                    const std::optional<QString> &shiftLocalId) {
    // The stored ids are read in the same transaction that replaces the row, so nothing can change
    // them in between, and a failure in a line also undoes the sale row.
    db.transaction([&] {
        std::optional<QString> shift = shiftLocalId;
        std::optional<QString> localId = givenLocalId;
        // An unset argument means keep what is stored, not clear it: with shift T1 stored and no
        // shift given, the row is written with T1 again. An argument that is set wins, even if its
        // text is empty. If the sale is new, an unset value stays NULL.
        if (!shift || !localId) {
            const auto stored = db.queryOne(kStoredShiftAndLocalId, {sale.id});
            if (stored && !shift) shift = sqlrow::optText(*stored, "shift_id");
            if (stored && !localId) localId = sqlrow::optText(*stored, "local_id");
        }
        Statement upsert = db.prepare(kUpsertSale);
        Statement dropLines = db.prepare(kDropLines);
        Statement insertLine = db.prepare(kInsertLine);
        writeSaleRows(upsert, dropLines, insertLine, sale, isSynced, localId, shift);
    });
}

// Whether a confirmation or a cancellation made on this device waits in the queue for the sale
// known by any of these ids (its local id, its id before or after the swap).
bool statusChangeQueuedIn(Db &db, const QStringList &ids) {
    // Builds one mark per usable id, so the ids are bound rather than pasted in: L1, blank, S9
    // gives "?,?" with two parameters.
    QStringList marks;
    QList<SqlValue> params;
    for (const QString &id : ids) {
        if (id.trimmed().isEmpty()) continue;
        marks << QStringLiteral("?");
        params << id;
    }
    // With only blank ids there is nothing to ask for, and the answer is no.
    if (params.isEmpty()) return false;
    Statement queued = db.prepare(QStringLiteral("SELECT 1 FROM sync_queue WHERE entity_type = 'sale' AND is_completed = 0 "
                                                 "AND operation IN ('confirm', 'cancel') AND entity_local_id IN (%1) LIMIT 1")
                                      .arg(marks.join(QLatin1Char(','))));
    queued.bindAll(params);
    return queued.step();
}

// The id swap. Foreign keys stay enforced on the shared connection; the check of the lines is
// only deferred to the end of this transaction, where the lines point at the new id again.
// While a confirmation or cancellation made here still waits to be sent, the row stays unsynced:
// a pull would otherwise write the server's older copy over the change.
void swapIdsIn(Db &db, const QString &localId, const QString &serverId, const QString &folio) {
    // The row is found by local_id, which the swap leaves alone, so a repeated call finds it
    // again. If no row has that local id, the function returns quietly and nothing is written.
    const QVariant current = db.scalar(QStringLiteral("SELECT id FROM sales WHERE local_id = ? LIMIT 1"), {localId});
    if (!current.isValid()) return;
    const QString oldId = current.toString();
    // All three ids are asked, as the queue entry may have been made under any of them. A waiting
    // change makes synced false, though the id and folio are still taken over.
    const bool synced = !statusChangeQueuedIn(db, {localId, oldId, serverId});
    // The swap was already done, so the lines point at the right id and only the flag and folio
    // need writing.
    if (oldId == serverId) {
        db.exec(QStringLiteral("UPDATE sales SET is_synced = ?, folio = ? WHERE local_id = ?"), {synced, folio, localId});
        return;
    }
    db.transaction([&] {
        // Must be set inside the transaction: SQLite switches the deferral off again at each
        // commit or rollback.
        db.execScript(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        // For local id L1 and server id S9 the row becomes id S9 with local_id L1. If another row
        // already holds S9 the statement throws, and markSyncedFromServerSaleIn answers that with
        // a rebuild.
        db.exec(QStringLiteral("UPDATE sales SET id = ?, is_synced = ?, folio = ? WHERE local_id = ?"),
                {serverId, synced, folio, localId});
        db.exec(QStringLiteral("UPDATE sale_lines SET sale_id = ? WHERE sale_id = ?"), {serverId, oldId});
    });
}

void logSyncRebuildEvent(Db &db, const QString &error, const QString &localId, const QString &serverId,
                         const QDateTime &nowUtc) {
    // Recording the event is secondary: an exception is swallowed here so that the rebuild
    // following it still runs.
    try {
        const QString timestamp = utcText(nowUtc);
        // All four values are given to a single arg() call, which fills the places in one pass.
        // Chained calls would also replace a "%2" that happened to stand in the error text.
        const QString json = QStringLiteral("{\"timestamp\":%1,\"localId\":%2,\"serverId\":%3,\"error\":%4}")
                                 .arg(jsonString(timestamp), jsonString(localId), jsonString(serverId), jsonString(error));
        // The key contains the local id, so a second rebuild of the same sale overwrites the first
        // event instead of adding another.
        db.exec(QStringLiteral("INSERT OR REPLACE INTO settings_cache (cache_key, data_json, cached_at) VALUES (?, ?, ?)"),
                {QStringLiteral("sale_sync_rebuild_") + localId, json, timestamp});
    } catch (const std::exception &failure) {
        LOG_DEBUG("SaleDao") << "no se pudo registrar evento de rebuild: " << failure.what();
    }
}

// Replaces every row of the offline sale with the server's copy, in one transaction.
void rebuildLocalSaleAfterRemoteCreate(Db &db, const QString &localId, const Sale &serverSale) {
    db.transaction([&] {
        // The offline row may be known by its local_id or still carry the local id as its id, so
        // both are searched.
        const SqlRows found = db.query(QStringLiteral("SELECT id, shift_id, status FROM sales WHERE local_id = ? OR id = ?"),
                                       {localId, localId});
        std::optional<QString> keptShift;
        std::optional<QString> localStatus;
        for (const SqlRow &row : found) {
            // Lines are removed before their sales row, which the foreign key on them requires.
            // The loop also saves the first non-blank shift and status, as the rows are deleted
            // further down.
            db.exec(QStringLiteral("DELETE FROM sale_lines WHERE sale_id = ?"), {row.value(QStringLiteral("id"))});
            if (!keptShift) keptShift = nonBlank(sqlrow::text(row, "shift_id"));
            if (!localStatus) localStatus = nonBlank(sqlrow::text(row, "status"));
        }
        // A confirmation or cancellation made here and not sent yet keeps its status, unsynced.
        Sale copy = serverSale;
        const bool changeQueued = statusChangeQueuedIn(db, {localId, serverSale.id});
        if (changeQueued && localStatus) copy.status = saleStatusFromString(*localStatus);
        db.exec(QStringLiteral("DELETE FROM sales WHERE local_id = ? OR id = ?"), {localId, localId});
        // The local id and shift are handed over explicitly because the rows that held them are
        // gone. If no shift was kept but a row with the server id exists, upsertSaleRows takes the
        // shift from that row. The call opens a transaction inside this one.
        upsertSaleRows(db, copy, !changeQueued, localId, keptShift);
    });
}

}  // namespace

SaleDao::SaleDao(std::shared_ptr<AppDatabase> database, std::shared_ptr<const Clock> clock)
    : m_db(std::move(database)), m_clock(std::move(clock)) {}

std::optional<QString> SaleDao::encodePayments(const QList<SaleOrderPayment> &payments) {
    // No payments is stored as NULL rather than "[]"; decodePayments reads both as an empty list.
    if (payments.isEmpty()) return std::nullopt;
    QJsonArray array;
    for (const SaleOrderPayment &payment : payments) {
        // The amount is written for every payment, the other keys only when set: a payment of 50
        // by method m1 gives [{"amount":50,"paymentMethodId":"m1"}].
        QJsonObject object{{QStringLiteral("amount"), payment.amount}};
        if (payment.paymentMethodId) object.insert(QStringLiteral("paymentMethodId"), *payment.paymentMethodId);
        if (payment.paymentMethodName) object.insert(QStringLiteral("paymentMethodName"), *payment.paymentMethodName);
        // A payment in another currency keeps the currency, the amount handed over in it and the rate.
        if (payment.currencyId) object.insert(QStringLiteral("currencyId"), *payment.currencyId);
        if (payment.currencyCode) object.insert(QStringLiteral("currencyCode"), *payment.currencyCode);
        if (payment.amountForeign) object.insert(QStringLiteral("amountForeign"), *payment.amountForeign);
        if (payment.exchangeRateSnapshot)
            object.insert(QStringLiteral("exchangeRateSnapshot"), *payment.exchangeRateSnapshot);
        // The notes counted at the till: what stayed in the drawer of another currency.
        for (const auto &[key, list] :
             {std::pair{QStringLiteral("tenderDenominations"), &payment.tenderDenominations},
              std::pair{QStringLiteral("changeDenominations"), &payment.changeDenominations}}) {
            // An empty list leaves its key out, so a payment without counted notes takes no extra
            // room.
            if (list->isEmpty()) continue;
            QJsonArray lines;
            for (const PaymentDenominationLine &line : *list) lines.append(line.toJson());
            object.insert(key, lines);
        }
        array.append(object);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// All or nothing: one entry that is not an object, or that fromJson rejects with an exception,
// empties the whole list instead of giving part of the payments. The sale itself still loads.
QList<SaleOrderPayment> SaleDao::decodePayments(const std::optional<QString> &text) {
    if (!text || text->trimmed().isEmpty()) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    const QJsonArray entries = document.array();
    QList<SaleOrderPayment> payments;
    payments.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject()) return {};
        try {
            payments.append(SaleOrderPayment::fromJson(entry.toObject()));
        } catch (const std::exception &) {
            return {};
        }
    }
    return payments;
}

QCoro::Task<> SaleDao::upsertSale(Sale sale, bool isSynced, std::optional<QString> localId,
                                  std::optional<QString> shiftLocalId) {
    // The lambda owns the sale and the ids, so it does not depend on the caller's objects while
    // the coroutine is suspended.
    auto fn = [sale = std::move(sale), isSynced, localId, shiftLocalId](Db &db) {
        upsertSaleRows(db, sale, isSynced, localId, shiftLocalId);
    };
    co_await m_db->run(std::move(fn));
}

// The same write on a Db the caller already holds, so that it can be combined with other steps,
// such as queue entries, in one transaction.
void SaleDao::upsertSaleIn(Db &db, const Sale &sale, bool isSynced, const std::optional<QString> &localId,
                           const std::optional<QString> &shiftLocalId) {
    upsertSaleRows(db, sale, isSynced, localId, shiftLocalId);
}

// A row holds local changes not sent yet while it is unsynced and the queue still holds unfinished
// work for it (waiting, given up or blocked: each can still be sent). An unsynced row the queue no
// longer knows takes the server's copy, rather than showing its stale change for ever.
SaleDao::PulledSalesWriter::PulledSalesWriter(Db &db)
    : m_stored(db.prepare(QStringLiteral(
          "SELECT is_synced = 0 AND EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'sale' "
          "AND q.is_completed = 0 AND q.entity_local_id IN (sales.id, COALESCE(sales.local_id, sales.id))), "
          "shift_id, local_id FROM sales WHERE id = ? LIMIT 1"))),
      m_upsert(db.prepare(kUpsertSale)),
      m_dropLines(db.prepare(kDropLines)),
      m_insertLine(db.prepare(kInsertLine)) {}

// Returns false when the stored row was left alone because it holds unsent work. The four
// statements are prepared once in the constructor and reused for each sale. No transaction is
// opened here, so a sale and its lines stand or fall together only if the caller holds one.
bool SaleDao::PulledSalesWriter::write(const Sale &sale, const std::optional<QString> &shiftLocalId) {
    m_stored.bindAll({sale.id});
    const bool found = m_stored.step();
    // Column 0 is the computed unsent flag, 1 the shift and 2 the local id, in the order of the
    // constructor's SELECT.
    const bool unsent = found && m_stored.boolean(0);
    std::optional<QString> shift = shiftLocalId;
    std::optional<QString> localId;
    // Carries over what the server copy lacks: the stored shift, unless the caller gave one, and
    // the stored local id. Without this the replacing insert would set them to NULL and the
    // offline id would no longer find the sale.
    if (found && !unsent) {
        if (!shift) shift = m_stored.optText(1);
        localId = m_stored.optText(2);
    }
    // Comes after the last read of the row and before the early return, so that the next call can
    // bind again and no read stays open on the table being written.
    m_stored.reset();
    if (unsent) return false;
    writeSaleRows(m_upsert, m_dropLines, m_insertLine, sale, true, localId, shift);
    return true;
}

// Looks under this one id only. An entry queued under the sale's other id is not found.
bool SaleDao::hasQueuedStatusChangeIn(Db &db, const QString &id) { return statusChangeQueuedIn(db, {id}); }

bool SaleDao::takeServerIdKeepingLocalChangeIn(Db &db, const QString &localId, const QString &serverId) {
    const auto local = nonBlank(localId);
    const auto server = nonBlank(serverId);
    // Both ids must be non-blank and different, otherwise nothing is changed. A false result here
    // or on the next line means there was no offline row to move.
    if (!local || !server || *local == *server) return false;
    if (!db.scalar(QStringLiteral("SELECT 1 FROM sales WHERE id = ? LIMIT 1"), {*local}).isValid()) return false;
    const auto copy = db.queryOne(QStringLiteral("SELECT folio, local_id FROM sales WHERE id = ? LIMIT 1"), {*server});
    // The folio is read before the server's copy is deleted. A missing copy or a blank folio gives
    // NULL, and COALESCE in the update then keeps the offline row's own folio.
    const std::optional<QString> folio = copy ? nonBlank(sqlrow::text(*copy, "folio")) : std::nullopt;
    db.transaction([&] {
        // Between the two updates the lines still name the old id, which no longer exists, so the
        // foreign key check has to wait for the commit.
        db.execScript(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
        // The server's copy gives way; the offline row, with the change, takes its id and folio.
        db.exec(QStringLiteral("DELETE FROM sale_lines WHERE sale_id = ?"), {*server});
        // Has to happen before the update, since two rows cannot share the server id.
        db.exec(QStringLiteral("DELETE FROM sales WHERE id = ?"), {*server});
        // Row L1 becomes id S9 with local_id L1, so queue entries made under L1 still lead to it.
        // is_synced stays 0 because the local change has yet to be sent.
        db.exec(QStringLiteral("UPDATE sales SET id = ?, local_id = ?, folio = COALESCE(?, folio), is_synced = 0 "
                               "WHERE id = ?"),
                {*server, *local, folio, *local});
        db.exec(QStringLiteral("UPDATE sale_lines SET sale_id = ? WHERE sale_id = ?"), {*server, *local});
    });
    return true;
}

std::optional<Sale> SaleDao::getByIdIn(Db &db, const QString &id, const QDateTime &nowLocal) {
    const QList<Sale> found = readSales(db, QStringLiteral("WHERE id = ? LIMIT 1"), {id}, nowLocal);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

// Gives the id under which the queue knows the sale: S9 with local_id L1 gives L1, a sale with a
// blank local_id gives its own id, and an id without a row is returned unchanged.
QString SaleDao::queueEntityLocalIdForSaleIn(Db &db, const QString &id) {
    const auto row = db.queryOne(QStringLiteral("SELECT local_id, id FROM sales WHERE id = ? LIMIT 1"), {id});
    if (!row) return id;
    if (auto local = nonBlank(sqlrow::text(*row, "local_id"))) return *local;
    return sqlrow::text(*row, "id");
}

// Still finds a sale after its id was swapped, because the swap does not touch local_id.
std::optional<Sale> SaleDao::getByLocalIdIn(Db &db, const QString &localId, const QDateTime &nowLocal) {
    const QList<Sale> found = readSales(db, QStringLiteral("WHERE local_id = ? LIMIT 1"), {localId}, nowLocal);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

// No order is asked for, so a caller that needs the sales in sequence has to sort them.
QList<Sale> SaleDao::getUnsyncedIn(Db &db, const QDateTime &nowLocal) {
    return readSales(db, QStringLiteral("WHERE is_synced = 0"), {}, nowLocal);
}

// Also false for a sale the server already knows while a confirmation or cancellation is queued,
// as its row is then kept unsynced.
bool SaleDao::hasSyncedSaleWithOfflineLocalIdIn(Db &db, const QString &localId) {
    return db.scalar(QStringLiteral("SELECT id FROM sales WHERE local_id = ? AND is_synced = 1 LIMIT 1"), {localId})
        .isValid();
}

// The is_synced test turns the call into a no-op for a row marked synced, whatever id is passed.
void SaleDao::deleteUnsyncedSaleByIdIn(Db &db, const QString &id) {
    db.exec(QStringLiteral("DELETE FROM sales WHERE id = ? AND is_synced = 0"), {id});
}

// The flag alone does not protect the row from a pull: PulledSalesWriter spares it only while
// unfinished queue work exists for it as well.
void SaleDao::markUnsyncedIn(Db &db, const QString &id) {
    db.exec(QStringLiteral("UPDATE sales SET is_synced = 0 WHERE id = ?"), {id});
}

// Changes neither is_synced nor the queue, so a change that must reach the server needs
// markUnsyncedIn and a queue entry besides.
void SaleDao::updateStatusIn(Db &db, const QString &id, SaleStatus status, const QDateTime &nowLocal) {
    db.exec(QStringLiteral("UPDATE sales SET status = ?, updated_at = ? WHERE id = ?"),
            {saleStatusName(status), nowLocal.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")), id});
}

QCoro::Task<std::optional<Sale>> SaleDao::getById(QString id) {
    // The time is taken when the call is made and copied into the lambda; it serves as created_at
    // for a row whose own text is missing or unreadable.
    const QDateTime now = m_clock->nowLocal();
    auto fn = [id, now](Db &db) { return getByIdIn(db, id, now); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<std::optional<Sale>> SaleDao::getByLocalId(QString localId) {
    const QDateTime now = m_clock->nowLocal();
    auto fn = [localId, now](Db &db) { return getByLocalIdIn(db, localId, now); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<Sale>> SaleDao::getAll(int offset, std::optional<QString> status) {
    const QDateTime now = m_clock->nowLocal();
    auto fn = [offset, status, now](Db &db) {
        QList<SqlValue> params;
        QString where;
        if (status) {
            where = QStringLiteral("WHERE status = ? ");
            params << *status;
        }
        // The page's size, counted first: a list of thousands of sales that grows one at a time
        // copies every sale it holds each time it outgrows its room.
        Statement count = db.prepare(QStringLiteral("SELECT COUNT(*) FROM sales ") + where);
        // At this point params holds only the status, if any. The offset is added after the count,
        // since this query has no mark for it.
        count.bindAll(params);
        const qint64 stored = count.step() ? count.int64(0) : 0;
        // What is left after the offset, kept between 0 and the page size: 250 stored with offset
        // 240 leaves 10, and an offset of 300 gives 0 instead of a negative size. It only sizes
        // the list; the rows come from the query.
        const qsizetype expected = qsizetype(qBound<qint64>(0, stored - qMax(0, offset), qint64(kPageSize)));
        const QString tail = where + QStringLiteral("ORDER BY created_at DESC LIMIT %1 OFFSET ?").arg(kPageSize);
        // A negative offset is treated as 0, here and in the estimate above. It must be the last
        // parameter, as its mark stands at the end of the tail.
        params << qMax(0, offset);
        return readSales(db, tail, params, now, Lines::read, expected);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<qint64> SaleDao::count(std::optional<QString> status) {
    // Without a status the drafts and cancelled sales are counted too; kCounted plays no part
    // here.
    auto fn = [status](Db &db) {
        if (!status) return db.scalar(QStringLiteral("SELECT COUNT(*) FROM sales")).toLongLong();
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE status = ?"), {*status}).toLongLong();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<Sale>> SaleDao::getUnsynced() {
    const QDateTime now = m_clock->nowLocal();
    auto fn = [now](Db &db) { return readSales(db, QStringLiteral("WHERE is_synced = 0"), {}, now); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<bool> SaleDao::hasSyncedSaleWithOfflineLocalId(QString localId) {
    auto fn = [localId](Db &db) {
        return db.scalar(QStringLiteral("SELECT id FROM sales WHERE local_id = ? AND is_synced = 1 LIMIT 1"), {localId})
            .isValid();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> SaleDao::deleteUnsyncedSaleById(QString id) {
    auto fn = [id](Db &db) { db.exec(QStringLiteral("DELETE FROM sales WHERE id = ? AND is_synced = 0"), {id}); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<QString> SaleDao::queueEntityLocalIdForSale(QString id) {
    auto fn = [id](Db &db) { return queueEntityLocalIdForSaleIn(db, id); };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> SaleDao::markSynced(QString localId, QString serverId, QString folio) {
    const auto local = nonBlank(localId);
    const auto server = nonBlank(serverId);
    // A blank id ends the call before the database is touched, and the caller is not told.
    if (!local || !server) co_return;
    auto fn = [local = *local, server = *server, folio](Db &db) { swapIdsIn(db, local, server, folio); };
    co_await m_db->run(std::move(fn));
}

void SaleDao::replaceOfflineRowByServerCopyIn(Db &db, const QString &offlineId, const QString &serverId) {
    if (serverId.trimmed().isEmpty() || offlineId.trimmed().isEmpty() || serverId == offlineId) return;
    // Two outcomes are told apart: an invalid value means there is no unsynced offline row and
    // nothing is done, while a valid but null one means the row exists without a shift.
    const QVariant shift = db.scalar(
        QStringLiteral("SELECT shift_id FROM sales WHERE id = ? AND is_synced = 0 LIMIT 1"), {offlineId});
    if (!shift.isValid()) return;
    // Offline row L1 with shift T1 gives way to server copy S9, which then gets local_id L1, and
    // T1 if it has no shift of its own. A copy that already has a different local_id is left as it
    // is, shift included.
    deleteUnsyncedSaleByIdIn(db, offlineId);
    // The offline id is free now: it is unique among the rows.
    db.exec(QStringLiteral("UPDATE sales SET local_id = ?1, shift_id = COALESCE(NULLIF(shift_id, ''), ?3) WHERE id = ?2 "
                           "AND (local_id IS NULL OR local_id = '' OR local_id = id) AND NOT EXISTS (SELECT 1 FROM "
                           "sales o WHERE o.local_id = ?1)"),
            {offlineId, serverId, shift.isNull() ? SqlValue() : SqlValue(shift.toString())});
}

void SaleDao::markSyncedFromServerSaleIn(Db &db, const QString &localId, const Sale &serverSale,
                                         const QDateTime &nowUtc) {
    const auto local = nonBlank(localId);
    const auto server = nonBlank(serverSale.id);
    if (!local || !server) return;
    Sale copy = serverSale;
    // The trimmed id is used for the swap, the log and the rebuild alike, so all of them name the
    // same row.
    copy.id = *server;
    try {
        // The cheap way first: only ids, flag and folio change, and the other local columns stay.
        // It also returns normally when no row has this local id, in which case the server's sale
        // is not inserted.
        swapIdsIn(db, *local, copy.id, copy.folio);
        return;
    } catch (const std::exception &error) {
        LOG_DEBUG("SaleDao") << "⚠️  markSynced falló (" << error.what()
                             << "); la venta ya está en el servidor — reconstruyendo fila local localId=" << *local
                             << " → serverId=" << copy.id;
        logSyncRebuildEvent(db, QString::fromUtf8(error.what()), *local, copy.id, nowUtc);
    }
    // Reached only after a failed swap. It stands outside the try block, so an exception from the
    // rebuild goes to the caller.
    rebuildLocalSaleAfterRemoteCreate(db, *local, copy);
}

QCoro::Task<> SaleDao::markSyncedFromServerSale(QString localId, Sale serverSale) {
    // The clock is shared with the lambda, which then needs no access to this object, and the time
    // is read when the work runs.
    std::shared_ptr<const Clock> clock = m_clock;
    auto fn = [localId, serverSale = std::move(serverSale), clock](Db &db) {
        markSyncedFromServerSaleIn(db, localId, serverSale, clock->nowUtc());
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> SaleDao::markUnsynced(QString id) {
    auto fn = [id](Db &db) { db.exec(QStringLiteral("UPDATE sales SET is_synced = 0 WHERE id = ?"), {id}); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> SaleDao::updateStatus(QString id, SaleStatus status) {
    const QString now = m_clock->nowLocal().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    auto fn = [id, name = saleStatusName(status), now](Db &db) {
        db.exec(QStringLiteral("UPDATE sales SET status = ?, updated_at = ? WHERE id = ?"), {name, now, id});
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<Sale>> SaleDao::getConfirmedSalesForShiftTurnover(QString locationId, QString shiftLocalId,
                                                                   QDateTime openedAt) {
    const QDateTime now = m_clock->nowLocal();
    // For shift T2 opened at 10:00, this takes every counted sale of T2, plus one made at 10:05
    // under another shift if it is unsynced or has a provisional folio. Sales without a shift are
    // left out. The location is trimmed on both sides and compared as text, and julianday compares
    // moments rather than strings.
    auto fn = [location = locationId.trimmed(), shiftLocalId, opened = utcText(openedAt), now](Db &db) {
        const QString tail =
            QStringLiteral("WHERE %1 AND trim(CAST(location_id AS TEXT)) = trim(CAST(? AS TEXT)) "
                           "AND (shift_id = ? OR (COALESCE(shift_id, '') <> '' AND julianday(created_at) >= "
                           "julianday(?) AND (is_synced = 0 OR folio LIKE 'PROVISIONAL%'))) ORDER BY created_at ASC")
                .arg(QLatin1String(kCounted));
        // The values follow the order of the marks: location, shift, opening time. The lines are
        // skipped, so these sales serve for amounts and payments and not for products.
        return readSales(db, tail, {location, shiftLocalId, opened}, now, Lines::skip);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<int> SaleDao::backfillShiftIdForOpenTurn(QString locationId, QDateTime /*openedAt*/, QString shiftLocalId) {
    // Returns how many sales were moved. IS NOT leaves out those already in the target shift, so a
    // second run reports 0. A sale whose shift has no row in shifts is not held back, as only a
    // shift known to be closed keeps its sales.
    auto fn = [location = locationId.trimmed(), shiftLocalId](Db &db) {
        // Sales counted in a shift this device already closed stay there: moving them to the next
        // shift would count the same cash twice.
        int changed = db.exec(
            QStringLiteral("UPDATE sales SET shift_id = ? WHERE trim(CAST(location_id AS TEXT)) = trim(CAST(? AS TEXT)) "
                           "AND %1 AND (is_synced = 0 OR folio LIKE 'PROVISIONAL%') AND shift_id IS NOT ? "
                           // A sale made while no shift was open stays outside, never taken by
                           // a later opening.
                           "AND COALESCE(shift_id, '') <> '' "
                           "AND NOT EXISTS (SELECT 1 FROM shifts sh WHERE sh.local_id = sales.shift_id "
                           "AND sh.local_id <> ? AND sh.status = 'closed')")
                .arg(QLatin1String(kCounted)),
            {shiftLocalId, location, shiftLocalId, shiftLocalId});
        // No sale is placed by its time: one made here names its shift when it is rung up, and one
        // rung up while no shift was open names none and is sent so; another till's keeps the shift
        // the server gave it. Times cannot tell it either: the server books a record from a till
        // whose clock runs ahead at its arrival, so a sale made before this opening may read later.
        return changed;
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<double> SaleDao::sumConfirmedSalesTotalBetween(QDateTime from, QDateTime to, QString locationId) {
    // The range includes its start and excludes its end, so a sale at exactly 10:00 belongs to the
    // span that begins at 10:00 and adjoining spans do not count it twice. The location must match
    // exactly here, without trimming.
    const QString fromText = utcText(from);
    const QString toText = utcText(to);
    auto fn = [fromText, toText, locationId](Db &db) {
        const QVariant sum = db.scalar(QStringLiteral("SELECT COALESCE(SUM(total), 0) AS s FROM sales WHERE %1 "
                                                      "AND location_id = ? AND julianday(created_at) >= julianday(?) "
                                                      "AND julianday(created_at) < julianday(?)")
                                           .arg(QLatin1String(kCounted)),
                                       {locationId, fromText, toText});
        return sum.isNull() ? 0.0 : sum.toDouble();
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<Sale>> SaleDao::getConfirmedSalesOutsideShiftsBetween(QDateTime from, QDateTime to,
                                                                       QString locationId) {
    const QDateTime now = m_clock->nowLocal();
    // Takes only sales with no shift, so none of them can also appear in the turnover of a named
    // shift. The end of the range is excluded. An order created on Monday and confirmed on Tuesday
    // falls in Tuesday's range, yet the list is sorted by creation time.
    auto fn = [fromText = utcText(from), toText = utcText(to), location = locationId.trimmed(), now](Db &db) {
        const QString tail =
            QStringLiteral("WHERE %1 AND trim(CAST(location_id AS TEXT)) = trim(CAST(? AS TEXT)) "
                           "AND (shift_id IS NULL OR shift_id = '') "
                           // An order the back office confirmed after taking it counts at its confirmation.
                           "AND julianday(COALESCE(confirmed_at, created_at)) >= julianday(?) "
                           "AND julianday(COALESCE(confirmed_at, created_at)) < julianday(?) ORDER BY created_at ASC")
                .arg(QLatin1String(kCounted));
        return readSales(db, tail, {location, fromText, toText}, now, Lines::skip);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<double> SaleDao::sumConfirmedSalesTotalForDay(QString day, QString locationId) {
    // Compares the first ten characters of created_at, so the day has to be given as yyyy-MM-dd.
    // Because the times are stored in UTC, it is the UTC date that decides. A day without sales
    // gives 0.
    auto fn = [day, locationId](Db &db) {
        const QVariant sum = db.scalar(QStringLiteral("SELECT COALESCE(SUM(total), 0) AS s FROM sales WHERE %1 "
                                                      "AND location_id = ? AND substr(created_at, 1, 10) = ?")
                                           .arg(QLatin1String(kCounted)),
                                       {locationId, day});
        return sum.isNull() ? 0.0 : sum.toDouble();
    };
    co_return co_await m_db->run(std::move(fn));
}
