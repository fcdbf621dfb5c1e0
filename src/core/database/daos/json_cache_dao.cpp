/*
 * Reads, replaces and deletes timestamped JSON texts in one cache table, building each statement
 * from the table name the subclass supplies and passing key, text and time as bound parameters.
 */
#include "core/database/daos/json_cache_dao.h"

#include "core/database/daos/dao_rows.h"
#include "core/utils/iso_time.h"

// The pointer is kept, not the characters, so the name must outlive this object, as a string
// literal does. It is also pasted into the SQL unquoted, so it must be a plain table name.
JsonCacheDao::JsonCacheDao(std::shared_ptr<AppDatabase> db, const char *table, std::shared_ptr<Clock> clock)
    : DaoBase(std::move(db)), m_table(table), m_clock(std::move(clock)) {}

QCoro::Task<std::optional<QString>> JsonCacheDao::get(QString key) {
    auto entry = co_await getEntry(std::move(key));
    if (!entry) co_return std::nullopt;
    co_return entry->dataJson;
}

QCoro::Task<std::optional<JsonCacheEntry>> JsonCacheDao::getEntry(QString key) {
    const QString sql = QStringLiteral("SELECT data_json, cached_at FROM %1 WHERE cache_key = ?")
                            .arg(QLatin1String(m_table));
    auto fn = [sql, key](Db &db) -> std::optional<JsonCacheEntry> {
        auto st = db.prepare(sql);
        st.bindAll({key});
        if (!st.step()) return std::nullopt;
        return JsonCacheEntry{daorows::textOrEmpty(st, 0), daorows::optTime(st, 1)};
    };
    co_return co_await m_db->run(std::move(fn));
}

QCoro::Task<> JsonCacheDao::put(QString key, QString json) {
    const QString sql = QStringLiteral("INSERT OR REPLACE INTO %1 (cache_key, data_json, cached_at) VALUES (?, ?, ?)")
                            .arg(QLatin1String(m_table));
    // Taken before the job is handed over, so the stamp marks the call and not the moment the
    // write runs.
    const QString cachedAt = isotime::format(m_clock->nowLocal());
    auto fn = [sql, key, json, cachedAt](Db &db) { db.exec(sql, {key, json, cachedAt}); };
    co_await m_db->run(std::move(fn));
}

QCoro::Task<> JsonCacheDao::removeKey(QString key) {
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE cache_key = ?").arg(QLatin1String(m_table));
    auto fn = [sql, key](Db &db) { db.exec(sql, {key}); };
    co_await m_db->run(std::move(fn));
}
