#pragma once
// Bulk rows written straight into the stand-in server's database file (organisation 1, the demo
// one), for pulls that must meet their page limits. Each call tops the table up to `total` rows of
// the organisation, one change time a second from `from`, in one transaction. And the one way tests
// read that file back: a statement that fails throws, so a misspelt query never reads as no rows.
#include <QDateTime>
#include <QStringList>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace detail {

class ServerFile {
public:
    enum class Access { write, read };
    explicit ServerFile(const std::string &path, Access access = Access::write) {
        const int flags = access == Access::read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("server database: " + path);
        }
        sqlite3_busy_timeout(m_db, 10000);
        if (access == Access::write) exec("BEGIN IMMEDIATE");
        else m_open = false;
    }
    ~ServerFile() {
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    void commit() {
        exec("COMMIT");
        m_open = false;
    }
    void exec(const char *sql) {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "sqlite";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
    long long scalar(const char *sql) {
        sqlite3_stmt *st = prepare(sql);
        const long long value = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_finalize(st);
        return value;
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return st;
    }
    // The first column of every row of `sql`, as text (NULL as an empty text).
    QStringList column(const char *sql) {
        sqlite3_stmt *st = prepare(sql);
        QStringList out;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
        return out;
    }
    static void step(sqlite3_stmt *st) {
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert failed");
        sqlite3_reset(st);
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_open = true;
};

inline std::string isoAt(const QDateTime &from, int second) {
    return from.addSecs(second).toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

}  // namespace detail

// The first column of every row of `sql` on the server's file, as text (NULL as an empty text).
inline QStringList serverColumn(const std::string &dbPath, const std::string &sql) {
    return detail::ServerFile(dbPath, detail::ServerFile::Access::read).column(sql.c_str());
}

// Runs `sql` on the server's file in one transaction.
inline void serverExec(const std::string &dbPath, const std::string &sql) {
    detail::ServerFile file(dbPath);
    file.exec(sql.c_str());
    file.commit();
}

// The one figure `sql` selects on the server's file; nothing when it selects no row or NULL.
inline std::optional<double> serverNumber(const std::string &dbPath, const std::string &sql) {
    const QStringList values = serverColumn(dbPath, sql);
    if (values.size() > 1) throw std::runtime_error("more than one row: " + sql);
    if (values.isEmpty() || values.front().isEmpty()) return std::nullopt;
    bool ok = false;
    const double value = values.front().toDouble(&ok);
    if (!ok) throw std::runtime_error("not a number: " + sql);
    return value;
}

inline const QDateTime kBulkRowsFrom = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);

// Confirmed sales of store 1 without lines.
inline void fillServerSales(const std::string &dbPath, int total, QDateTime from = kBulkRowsFrom) {
    detail::ServerFile file(dbPath);
    const long long have = file.scalar("SELECT COUNT(*) FROM sale_orders WHERE organization_id = 1");
    sqlite3_stmt *st = file.prepare(
        "INSERT INTO sale_orders (organization_id, folio, location_id, status, subtotal, discount_amount, total, "
        "user_id, created_at, updated_at, confirmed_at) VALUES (1, ?, 1, 'confirmed', 30, 0, 30, 1, ?, ?, ?)");
    for (long long i = have; i < total; ++i) {
        const std::string folio = "CARGA-" + std::to_string(i);
        const std::string at = detail::isoAt(from, int(i));
        sqlite3_bind_text(st, 1, folio.c_str(), -1, SQLITE_TRANSIENT);
        for (int c = 2; c <= 4; ++c) sqlite3_bind_text(st, c, at.c_str(), -1, SQLITE_TRANSIENT);
        detail::ServerFile::step(st);
    }
    sqlite3_finalize(st);
    file.commit();
}

// Completed returns of store 1, each of the organisation's first sale, without lines.
inline void fillServerSaleReturns(const std::string &dbPath, int total, QDateTime from = kBulkRowsFrom) {
    detail::ServerFile file(dbPath);
    const long long have = file.scalar("SELECT COUNT(*) FROM sale_returns WHERE organization_id = 1");
    const long long sale = file.scalar("SELECT MIN(id) FROM sale_orders WHERE organization_id = 1");
    if (sale <= 0 && have < total) throw std::runtime_error("no sale to return");
    sqlite3_stmt *st = file.prepare(
        "INSERT INTO sale_returns (organization_id, sale_order_id, location_id, reason, total_amount, status, "
        "user_id, created_at, updated_at) VALUES (1, ?, 1, 'Carga', 5, 'completed', 1, ?, ?)");
    for (long long i = have; i < total; ++i) {
        const std::string at = detail::isoAt(from, int(i));
        sqlite3_bind_int64(st, 1, sale);
        sqlite3_bind_text(st, 2, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, at.c_str(), -1, SQLITE_TRANSIENT);
        detail::ServerFile::step(st);
    }
    sqlite3_finalize(st);
    file.commit();
}

// Stock rows of store 1, one per product; products are added for the rows the catalogue lacks.
inline void fillServerStockRows(const std::string &dbPath, int total, QDateTime from = kBulkRowsFrom) {
    detail::ServerFile file(dbPath);
    const long long have = file.scalar("SELECT COUNT(*) FROM inventory_items WHERE organization_id = 1");
    sqlite3_stmt *product = file.prepare(
        "INSERT INTO products (organization_id, name, sku, price, cost, created_at, updated_at) "
        "VALUES (1, ?, ?, 10, 8, ?, ?)");
    sqlite3_stmt *stock = file.prepare(
        "INSERT INTO inventory_items (organization_id, product_id, location_id, current_stock, minimum_stock, "
        "created_at, updated_at) VALUES (1, last_insert_rowid(), 1, 25, 0, ?, ?)");
    for (long long i = have; i < total; ++i) {
        const std::string name = "Artículo de carga " + std::to_string(i);
        const std::string sku = "CARGA-" + std::to_string(i);
        const std::string at = detail::isoAt(from, int(i));
        sqlite3_bind_text(product, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 2, sku.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 3, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 4, at.c_str(), -1, SQLITE_TRANSIENT);
        detail::ServerFile::step(product);
        sqlite3_bind_text(stock, 1, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stock, 2, at.c_str(), -1, SQLITE_TRANSIENT);
        detail::ServerFile::step(stock);
    }
    sqlite3_finalize(product);
    sqlite3_finalize(stock);
    file.commit();
}

}  // namespace testsupport
