/*
 * Keeps currencies as maps and builds each INSERT from the columns a map carries. Both writers
 * validate the whole list first, then write it in one transaction through the same helper;
 * replaceAll goes on to delete what the list does not name. baseDecimalsIn works on an open Db, so
 * it can be read in the middle of a caller's work.
 */
#include "core/database/daos/currency_dao.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

// Also the list of names that may enter the SQL text: a column added to the table is refused by
// the writers until it is named here.
const QStringList CurrencyDao::kColumns = {QStringLiteral("id"),          QStringLiteral("name"),
                                           QStringLiteral("code"),        QStringLiteral("symbol"),
                                           QStringLiteral("is_default"),  QStringLiteral("exchange_rate"),
                                           QStringLiteral("is_base"),     QStringLiteral("decimals")};

QCoro::Task<QList<QVariantMap>> CurrencyDao::getAll() {
    auto fn = [](Db &db) { return db.query(QStringLiteral("SELECT * FROM currencies ORDER BY name ASC")); };
    co_return co_await m_db->run(std::move(fn));
}

int CurrencyDao::baseDecimalsIn(Db &db) {
    // Ordering by id makes the choice repeatable if more than one row is flagged as base.
    const QVariant stored =
        db.scalar(QStringLiteral("SELECT decimals FROM currencies WHERE is_base = 1 ORDER BY id LIMIT 1"));
    bool ok = false;
    // `ok` stays false for a NULL, so the last line gives 2, as it does for text that is no
    // integer. A stored 12 becomes 8 and a stored -1 becomes 0.
    const int decimals = stored.isNull() ? 2 : stored.toInt(&ok);
    return ok ? std::clamp(decimals, 0, 8) : 2;
}

namespace {

// Column names go into the SQL text, so only the table's own names are allowed through.
void checkCurrencyRows(const QList<QVariantMap> &rows) {
    // One bad map rejects the entire list, because the check runs to its end before the first
    // write.
    for (const QVariantMap &row : rows) {
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (!CurrencyDao::kColumns.contains(it.key()))
                throw std::invalid_argument(
                    QStringLiteral("CurrencyDao: columna desconocida \"%1\"").arg(it.key()).toStdString());
        }
        if (row.value(QStringLiteral("id")).toString().trimmed().isEmpty())
            throw std::invalid_argument("CurrencyDao: cada moneda necesita un id");
    }
}

void upsertCurrencyRows(Db &db, const QList<QVariantMap> &rows) {
    for (const QVariantMap &row : rows) {
        // A new id is inserted; a stored one gets only the columns this map carries.
        QStringList columns, marks, updates;
        QList<SqlValue> values;
        // Walking kColumns instead of the map keeps names, placeholders and values in one order. A
        // map with id and name gives INSERT INTO currencies (id, name) VALUES (?, ?) ON
        // CONFLICT(id) DO UPDATE SET name = excluded.name.
        for (const QString &column : CurrencyDao::kColumns) {
            if (!row.contains(column)) continue;
            columns << column;
            marks << QStringLiteral("?");
            if (column != QLatin1String("id")) updates << column + QStringLiteral(" = excluded.") + column;
            values << SqlValue::fromVariant(row.value(column));
        }
        QString sql = QStringLiteral("INSERT INTO currencies (") + columns.join(QStringLiteral(", ")) +
                      QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                      QStringLiteral(") ON CONFLICT(id) DO ");
        // A map holding only an id has nothing to update, and SET with an empty list is not valid
        // SQL, so a stored row is left as it is.
        sql += updates.isEmpty() ? QStringLiteral("NOTHING") : QStringLiteral("UPDATE SET ") + updates.join(QStringLiteral(", "));
        db.exec(sql, values);
    }
}

}  // namespace

QCoro::Task<> CurrencyDao::upsertAll(QList<QVariantMap> rows) {
    // Must come before the closure, which moves `rows` away.
    checkCurrencyRows(rows);
    auto fn = [rows = std::move(rows)](Db &db) { db.transaction([&] { upsertCurrencyRows(db, rows); }); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> CurrencyDao::replaceAll(QList<QVariantMap> rows) {
    checkCurrencyRows(rows);
    auto fn = [rows = std::move(rows)](Db &db) {
        db.transaction([&] {
            upsertCurrencyRows(db, rows);
            QSet<QString> kept;
            // Ids are compared exactly as given, without trimming. An empty list keeps none, so
            // every currency is deleted.
            for (const QVariantMap &row : rows) kept.insert(row.value(QStringLiteral("id")).toString());
            QStringList stale;
            for (const SqlRow &row : db.query(QStringLiteral("SELECT id FROM currencies"))) {
                const QString id = row.value(QStringLiteral("id")).toString();
                if (!kept.contains(id)) stale << id;
            }
            for (const QString &id : stale) db.exec(QStringLiteral("DELETE FROM currencies WHERE id = ?"), {id});
        });
    };
    co_await m_db->run(std::move(fn));
}
