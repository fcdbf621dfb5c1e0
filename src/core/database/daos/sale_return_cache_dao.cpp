/*
 * Keeps sale returns as JSON text in two tables keyed by return id, one for summaries and one for
 * details with their lines, and reads them back for lists, shift and day figures, and the totals
 * already returned on a sale. The summary row also holds sale, sort time, shift and user as
 * columns, so queries can filter and order without decoding the text. A return made here is first
 * stored under an id starting with "local_"; replacePendingId later swaps it for the server's
 * copy. Until that swap, the queries that use kClaimedByPending hide a server copy whose
 * clientReference names a stored row.
 */
#include "core/database/daos/sale_return_cache_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/json_fields.h"

#include <QJsonDocument>

namespace {

// A replace deletes the old row and inserts a new one, so nothing of the old shift or user
// survives by itself. Whoever runs this must read those two first and bind them again.
const QString kUpsertSummary = QStringLiteral(
    "INSERT OR REPLACE INTO sale_returns_summary_cache (id, sale_order_id, summary_json, sort_ts, shift_id, user_id) "
    "VALUES (?, ?, ?, ?, ?, ?)");
const QString kUpsertDetail =
    QStringLiteral("INSERT OR REPLACE INTO sale_returns_detail_cache (id, detail_json) VALUES (?, ?)");

// A server copy ("s") whose return this device still holds as a pending copy: the answer to its
// POST was lost, so the queue entry will be sent again and re-key the pending copy onto it. Until
// then one return is one row, the pending one (it carries the till's shift and the lines).
const QString kClaimedByPending = QStringLiteral(
    "EXISTS (SELECT 1 FROM sale_returns_summary_cache p WHERE p.id = "
    "CASE WHEN json_valid(s.summary_json) THEN json_extract(s.summary_json, '$.clientReference') END)");

QString jsonText(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// `what` is the column name and only serves the error message. Empty text is not a JSON document,
// so it throws like any other unreadable text; callers for which empty is normal test for it
// first.
QJsonObject decodeObject(const QString &text, const char *what) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // Both tests are needed: an array such as [1] parses without error but is not an object.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw JsonFormatError(QStringLiteral("Devolución en caché ilegible (%1): %2")
                                  .arg(QLatin1String(what), err.error != QJsonParseError::NoError
                                                               ? err.errorString()
                                                               : QStringLiteral("no es un objeto"))
                                  .toStdString());
    return doc.object();
}

SaleReturnSummary decodeSummary(const QString &text) {
    return SaleReturnSummary::fromJson(decodeObject(text, "summary_json"));
}

// Column 0 of the statement must be the summary text. A row that cannot be decoded throws and ends
// the whole list, unlike the shift and day lists, which run their own loop to skip such rows.
QList<SaleReturnSummary> readSummaries(Statement &st) {
    QList<SaleReturnSummary> out;
    while (st.step()) out.append(decodeSummary(daorows::textOrEmpty(st, 0)));
    return out;
}

}  // namespace

// Milliseconds since the epoch, so times written in different zones compare as instants. Without a
// valid creation date it is 0, which puts the return last in newest-first lists and before any
// shift opened after 1970.
qint64 SaleReturnCacheDao::sortTs(const SaleReturnSummary &summary) {
    if (!summary.createdAt || !summary.createdAt->isValid()) return 0;
    return summary.createdAt->toMSecsSinceEpoch();
}

SaleReturnCacheDao::SummaryWriter::SummaryWriter(Db &db) : m_db(db) {}

// A missing shift or user means "keep what is stored", not "clear it". With shift A and user U
// stored, a write with no shift and user V leaves A and V.
void SaleReturnCacheDao::SummaryWriter::write(const SaleReturnSummary &summary,
                                              const std::optional<QString> &shiftLocalId,
                                              const std::optional<QString> &userId) {
    SqlValue shift = shiftLocalId;
    SqlValue user = userId;
    if (!shiftLocalId || !userId) {
        // The read is compiled at the first summary that needs it and then reused, so a run of
        // writes that all name shift and user never prepares it.
        if (!m_read)
            m_read.emplace(m_db.prepare(
                QStringLiteral("SELECT shift_id, user_id FROM sale_returns_summary_cache WHERE id = ? LIMIT 1")));
        m_read->bindAll({daorows::text(summary.id)});
        // For a return not stored yet there is nothing to keep, and the values not given stay
        // null.
        if (m_read->step()) {
            if (!shiftLocalId) shift = daorows::optText(*m_read, 0);
            if (!userId) user = daorows::optText(*m_read, 1);
        }
        // SQLite accepts new bindings only on a statement that was reset, and this one is bound
        // again for the next summary.
        m_read->reset();
    }
    if (!m_upsert) m_upsert.emplace(m_db.prepare(kUpsertSummary));
    m_upsert->bindAll(
        {daorows::text(summary.id), summary.saleOrderId, jsonText(summary.toJson()), sortTs(summary), shift, user});
    m_upsert->exec();
    m_upsert->reset();
}

// Compiles its statements for this one summary. Code that writes many should hold one
// SummaryWriter instead.
void SaleReturnCacheDao::upsertSummaryIn(Db &db, const SaleReturnSummary &summary,
                                         const std::optional<QString> &shiftLocalId,
                                         const std::optional<QString> &userId) {
    SummaryWriter(db).write(summary, shiftLocalId, userId);
}

void SaleReturnCacheDao::upsertDetailIn(Db &db, const SaleReturnDetail &detail) {
    db.exec(kUpsertDetail, {daorows::text(detail.id), jsonText(detail.toJson())});
}

QCoro::Task<> SaleReturnCacheDao::upsertSummary(SaleReturnSummary summary, std::optional<QString> shiftLocalId,
                                                std::optional<QString> userId) {
    auto fn = [summary = std::move(summary), shiftLocalId, userId](Db &db) {
        upsertSummaryIn(db, summary, shiftLocalId, userId);
    };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> SaleReturnCacheDao::upsertDetail(SaleReturnDetail detail) {
    auto fn = [detail = std::move(detail)](Db &db) { upsertDetailIn(db, detail); };
    co_await m_db->run(std::move(fn));
}

// Gives nothing both when no row exists and when its text is empty; text that is present but
// malformed throws.
QCoro::Task<std::optional<SaleReturnDetail>> SaleReturnCacheDao::getDetail(QString id) {
    auto fn = [id](Db &db) -> std::optional<SaleReturnDetail> {
        auto st = db.prepare(QStringLiteral("SELECT detail_json FROM sale_returns_detail_cache WHERE id = ? LIMIT 1"));
        st.bindAll({id});
        if (!st.step()) return std::nullopt;
        const QString json = daorows::textOrEmpty(st, 0);
        if (json.isEmpty()) return std::nullopt;
        return SaleReturnDetail::fromJson(decodeObject(json, "detail_json"));
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<SaleReturnSummary>> SaleReturnCacheDao::listAllPaged(int page) {
    // Pages count from 1, and anything lower is read as page 1: page 3 skips two full pages, page
    // 0 skips none.
    const int offset = (std::max(page, 1) - 1) * kPageSize;
    auto fn = [offset](Db &db) {
        // The table must carry the alias s here, because kClaimedByPending refers to it. A row
        // with invalid JSON yields null in that condition, so it counts as unclaimed and stays in
        // the result.
        auto st = db.prepare(QStringLiteral("SELECT s.summary_json FROM sale_returns_summary_cache s WHERE NOT ") +
                             kClaimedByPending + QStringLiteral(" ORDER BY s.sort_ts DESC LIMIT ? OFFSET ?"));
        st.bindAll({kPageSize, offset});
        return readSummaries(st);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<SaleReturnSummary>> SaleReturnCacheDao::listPending() {
    auto fn = [](Db &db) {
        // An underscore matches any character in LIKE, so it is escaped to match only ids that
        // really begin with "local_".
        auto st = db.prepare(QStringLiteral("SELECT summary_json FROM sale_returns_summary_cache "
                                            "WHERE id LIKE 'local\\_%' ESCAPE '\\' ORDER BY sort_ts DESC"));
        return readSummaries(st);
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<QList<SaleReturnSummary>> SaleReturnCacheDao::listBySaleOrder(QString saleOrderId) {
    auto fn = [saleOrderId](Db &db) {
        auto st = db.prepare(
            QStringLiteral("SELECT s.summary_json FROM sale_returns_summary_cache s WHERE s.sale_order_id = ? AND NOT ") +
            kClaimedByPending + QStringLiteral(" ORDER BY s.sort_ts DESC"));
        st.bindAll({saleOrderId});
        return readSummaries(st);
    };
    co_return co_await m_db->run(std::move(fn));
}

// Oldest first, unlike the lists by page and by sale.
QCoro::Task<QList<SaleReturnSummary>> SaleReturnCacheDao::listSummariesForShift(QString shiftLocalId) {
    auto fn = [shiftLocalId](Db &db) {
        auto st = db.prepare(
            QStringLiteral("SELECT s.summary_json FROM sale_returns_summary_cache s WHERE s.shift_id = ? AND NOT ") +
            kClaimedByPending + QStringLiteral(" ORDER BY s.sort_ts ASC"));
        st.bindAll({shiftLocalId});
        QList<SaleReturnSummary> out;
        while (st.step()) {
            const QString json = daorows::textOrEmpty(st, 0);
            if (json.isEmpty()) continue;
            try {
                out.append(decodeSummary(json));
            } catch (const JsonFormatError &) {
                // One unreadable cached return must not hide the others from the shift close.
            }
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// The window is half open: a return stamped exactly `to` falls in the next one, so adjoining
// windows never count it twice. The store is found through the sale, so a return whose sale is not
// in the sales table is left out.
QCoro::Task<QList<SaleReturnSummary>> SaleReturnCacheDao::listSummariesOutsideShiftsBetween(QString storeId,
                                                                                            QDateTime from,
                                                                                            QDateTime to) {
    auto fn = [storeId = storeId.trimmed(), fromMs = from.toMSecsSinceEpoch(), toMs = to.toMSecsSinceEpoch()](Db &db) {
        auto st = db.prepare(QStringLiteral(
            "SELECT summary_json FROM sale_returns_summary_cache WHERE (shift_id IS NULL OR shift_id = '') "
            "AND sort_ts >= ? AND sort_ts < ? AND sale_order_id IN "
            "(SELECT id FROM sales WHERE trim(CAST(location_id AS TEXT)) = trim(CAST(? AS TEXT))) ORDER BY sort_ts ASC"));
        st.bindAll({fromMs, toMs, daorows::text(storeId)});
        QList<SaleReturnSummary> out;
        while (st.step()) {
            const QString json = daorows::textOrEmpty(st, 0);
            if (json.isEmpty()) continue;
            try {
                out.append(decodeSummary(json));
            } catch (const JsonFormatError &) {
                // One unreadable cached return must not hide the others from the day's figures.
            }
        }
        return out;
    };
    co_return co_await m_db->run(std::move(fn));
}

// Adds up the sale's cached returns. Two returns of 30 and 20 that take 1 and 2 units of the same
// line give 50 refunded and 3 units for that line.
SaleReturnedSoFar SaleReturnCacheDao::returnedSoFarIn(Db &db, const QString &saleOrderId) {
    SaleReturnedSoFar soFar;
    // The left join keeps returns that have no cached detail, so their amount still counts.
    auto st = db.prepare(QStringLiteral("SELECT s.summary_json, d.detail_json FROM sale_returns_summary_cache s "
                                        "LEFT JOIN sale_returns_detail_cache d ON d.id = s.id "
                                        "WHERE s.sale_order_id = ? AND NOT ") +
                         kClaimedByPending);
    st.bindAll({saleOrderId});
    while (st.step()) {
        try {
            const SaleReturnSummary summary = decodeSummary(daorows::textOrEmpty(st, 0));
            if (summary.totalAmount > 0) soFar.refunded += summary.totalAmount;
            const QString detail = daorows::textOrEmpty(st, 1);
            const QList<SaleReturnLineItem> items =
                detail.isEmpty() ? QList<SaleReturnLineItem>{}
                                 : SaleReturnDetail::fromJson(decodeObject(detail, "detail_json")).items;
            // Without lines the units per line are incomplete, and the flag tells the caller so.
            if (items.isEmpty()) soFar.linesUnknown = true;
            // Lines with no id cannot be matched to a line of the sale, and quantities of zero or
            // less add nothing.
            for (const SaleReturnLineItem &item : items)
                if (item.id && item.quantity > 0) soFar.unitsByLine[*item.id] += item.quantity;
        } catch (const JsonFormatError &) {
            // One unreadable cached return must not keep the sale's other returns from counting.
        }
    }
    return soFar;
}

QCoro::Task<SaleReturnedSoFar> SaleReturnCacheDao::returnedSoFar(QString saleOrderId) {
    auto fn = [saleOrderId](Db &db) { return returnedSoFarIn(db, saleOrderId); };
    co_return co_await m_db->run(std::move(fn));
}

// Touches only returns that have no shift yet, so one already assigned keeps its shift. A return
// stamped at the very moment of opening is included.
QCoro::Task<int> SaleReturnCacheDao::backfillShiftIdForOpenTurn(QString storeId, QDateTime openedAt,
                                                                QString shiftLocalId) {
    const qint64 openedMs = openedAt.toMSecsSinceEpoch();
    auto fn = [storeId = storeId.trimmed(), openedMs, shiftLocalId](Db &db) {
        // Only returns made on this till and not sent yet: a return pulled from the server keeps
        // the server's shift, none when another till made it where no shift was open.
        return db.exec(QStringLiteral(
                           "UPDATE sale_returns_summary_cache SET shift_id = ? "
                           "WHERE (shift_id IS NULL OR shift_id = '') AND id LIKE 'local\\_%' ESCAPE '\\' "
                           "AND sort_ts >= ? AND sale_order_id IN "
                           "(SELECT id FROM sales WHERE trim(CAST(location_id AS TEXT)) = trim(CAST(? AS TEXT)))"),
                       {shiftLocalId, openedMs, daorows::text(storeId)});
    };
    co_return co_await m_db->run(std::move(fn));
}

// Runs as one transaction, so a failure halfway cannot leave the return missing or stored under
// both ids.
QCoro::Task<> SaleReturnCacheDao::replacePendingId(QString localId, SaleReturnDetail server) {
    const SaleReturnSummary summary = server.toSummary();
    const QString summaryJson = jsonText(summary.toJson());
    const QString detailJson = jsonText(server.toJson());
    const qint64 ts = sortTs(summary);
    auto fn = [localId, id = server.id, saleOrderId = summary.saleOrderId, summaryJson, detailJson, ts](Db &db) {
        // The return was made here: it keeps the shift and the user it was recorded with. Replayed
        // after its pending copy was already replaced (the entry could not be marked done), the
        // copy stored under the server's id holds them.
        SqlValue shift, user;
        const QString read = QStringLiteral("SELECT shift_id, user_id FROM sale_returns_summary_cache WHERE id = ? LIMIT 1");
        // This read must come before the deletes, which remove the row that holds the shift and
        // user. The pending row wins when both exist, even if its shift is null.
        std::optional<SqlRow> local = db.queryOne(read, {localId});
        if (!local) local = db.queryOne(read, {daorows::text(id)});
        if (local) {
            shift = local->value(QStringLiteral("shift_id"));
            user = local->value(QStringLiteral("user_id"));
        }
        // On a replay these two deletes match nothing and do no harm.
        db.exec(QStringLiteral("DELETE FROM sale_returns_summary_cache WHERE id = ?"), {localId});
        db.exec(QStringLiteral("DELETE FROM sale_returns_detail_cache WHERE id = ?"), {localId});
        // The replace also covers a server copy already stored under this id, for example by a
        // pull, so one row remains.
        db.exec(kUpsertSummary, {daorows::text(id), saleOrderId, summaryJson, ts, shift, user});
        db.exec(kUpsertDetail, {daorows::text(id), detailJson});
    };
    co_await m_db->transaction(std::move(fn));
}
