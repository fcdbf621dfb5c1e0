/*
 * Compiles, binds and steps SQL on one SQLite connection and turns the results into Qt values or
 * into row maps keyed by column name. Db's one-call helpers each prepare a fresh Statement, bind
 * it, step it and let its destructor finalize it on return or on an exception. A failed prepare,
 * bind, step or script leaves as SqlError. The nested begin, commit and rollback share m_depth and
 * m_savepointBase, so each begin needs exactly one matching end, innermost first. The sqlrow
 * helpers read the maps afterwards and treat an absent column like NULL.
 */
#include "core/database/db.h"

#include <sqlite3.h>

#include <algorithm>

namespace {
QString lastMessage(sqlite3 *db, int rc) {
    if (db) return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}
}  // namespace

// A null QString inside a valid variant still ends as NULL, because the default branch goes
// through the QString constructor, which maps null text to Kind::Null.
SqlValue SqlValue::fromVariant(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return SqlValue();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return SqlValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return SqlValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return SqlValue(value.toDouble());
    case QMetaType::QByteArray:
        return SqlValue(value.toByteArray());
    default:
        return SqlValue(value.toString());
    }
}

// ---- Statement ----

Statement::Statement(sqlite3 *db, const QString &sql) : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr);
    // The message is copied before any further call on the connection, since a later call can
    // replace it. The destructor does not run when a constructor throws, so the handle is
    // finalized here; finalizing null does nothing.
    if (rc != SQLITE_OK) {
        const QString message = lastMessage(db, rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError(rc, message);
    }
    // SQLite accepts SQL that is empty or only a comment and hands back no statement, so this case
    // needs its own error.
    if (!m_stmt) throw SqlError(SQLITE_MISUSE, QStringLiteral("sentencia SQL vacía"));
}

Statement::~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

// The source gives up its handle, so that only one of the two destructors finalizes it.
Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) {
    other.m_stmt = nullptr;
}

Statement &Statement::operator=(Statement &&other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) throw SqlError(rc, lastMessage(m_db, rc));
}

Statement &Statement::bind(int index, const SqlValue &value) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
    case SqlValue::Kind::Null:
        rc = sqlite3_bind_null(m_stmt, index);
        break;
    case SqlValue::Kind::Integer:
        rc = sqlite3_bind_int64(m_stmt, index, value.integer());
        break;
    case SqlValue::Kind::Real:
        rc = sqlite3_bind_double(m_stmt, index, value.real());
        break;
    // The explicit length keeps text with embedded NUL characters whole. SQLITE_TRANSIENT makes
    // SQLite take its own copy, needed because utf8 is destroyed at the end of this case while the
    // statement runs later.
    case SqlValue::Kind::Text: {
        const QByteArray utf8 = value.text().toUtf8();
        rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    case SqlValue::Kind::Blob:
        rc = sqlite3_bind_blob64(m_stmt, index, value.blob().constData(),
                                 sqlite3_uint64(value.blob().size()), SQLITE_TRANSIENT);
        break;
    }
    // A statement already stepped must be reset before it is bound again; otherwise SQLite reports
    // misuse and this throws.
    check(rc);
    return *this;
}

Statement &Statement::bind(const char *name, const SqlValue &value) {
    // The lookup needs the prefix character as part of the name, and 0 means no such parameter,
    // since real indexes start at 1.
    const int index = sqlite3_bind_parameter_index(m_stmt, name);
    if (index == 0)
        throw SqlError(SQLITE_RANGE, QStringLiteral("parámetro desconocido: %1").arg(QString::fromUtf8(name)));
    return bind(index, value);
}

// Passing too many values throws at the first index out of range. Passing too few raises no error:
// the remaining parameters keep what they had, which is NULL on a fresh statement.
Statement &Statement::bindAll(std::initializer_list<SqlValue> values) {
    int index = 1;
    for (const SqlValue &value : values) bind(index++, value);
    return *this;
}

Statement &Statement::bindAll(const QList<SqlValue> &values) {
    int index = 1;
    for (const SqlValue &value : values) bind(index++, value);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqlError(rc, lastMessage(m_db, rc));
}

// Rows the statement yields are discarded. The count is that of the connection's latest INSERT,
// UPDATE or DELETE, so a CREATE TABLE run after a DELETE of 3 rows still returns 3.
int Statement::exec() {
    while (step()) {
    }
    return sqlite3_changes(m_db);
}

// The result code is ignored because sqlite3_reset only repeats the error of the last step, which
// step() has already thrown.
void Statement::reset() { sqlite3_reset(m_stmt); }
void Statement::clearBindings() { sqlite3_clear_bindings(m_stmt); }

int Statement::columnCount() const { return sqlite3_column_count(m_stmt); }

QString Statement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool Statement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

QString Statement::text(int column) const {
    // The text must be fetched before its byte count: fetching may convert the value to UTF-8, and
    // the count then refers to that converted form.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!data) return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
}

qint64 Statement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

// NULL and a zero-length blob both come back empty here; isNull() tells them apart.
QByteArray Statement::blob(int column) const {
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

std::optional<QString> Statement::optText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<qint64> Statement::optInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return int64(column);
}

std::optional<double> Statement::optReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

QVariant Statement::value(int column) const {
    // SQLite types each value, not the column, so one column can give different variant types from
    // row to row. The type is read first, before any accessor can convert the value.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(int64(column)));
    case SQLITE_FLOAT:
        return QVariant(real(column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB:
        return QVariant(blob(column));
    default:
        return QVariant();
    }
}

SqlRow Statement::row() const {
    SqlRow out;
    const int count = columnCount();
    for (int i = 0; i < count; ++i) out.insert(columnName(i), value(i));
    return out;
}

namespace {

// The columns of a query's rows, in key order, read once per query: every row map then shares the
// same key strings and is built in order (each key goes at the end, no search).
class RowShape {
public:
    explicit RowShape(const Statement &st) {
        const int count = st.columnCount();
        for (int i = 0; i < count; ++i) m_columns.append({st.columnName(i), i});
        // Stable: of two columns with one name the later one is inserted last and wins, as in row().
        std::stable_sort(m_columns.begin(), m_columns.end(),
                         [](const Column &a, const Column &b) { return a.name < b.name; });
    }

    SqlRow row(const Statement &st) const {
        SqlRow out;
        // The hint at the end is right only because m_columns is sorted by the same string order
        // as the map. For "SELECT b, a" the list is a (index 1), then b (index 0).
        for (const Column &c : m_columns) out.insert(out.cend(), c.name, st.value(c.index));
        return out;
    }

private:
    struct Column {
        QString name;
        int index;
    };
    QList<Column> m_columns;
};

// Expects a statement already bound and not yet stepped. The shape is built only once a first row
// exists, and the do loop then takes that current row before stepping again.
SqlRows allRows(Statement &statement) {
    SqlRows rows;
    if (!statement.step()) return rows;
    const RowShape shape(statement);
    do rows.append(shape.row(statement));
    while (statement.step());
    return rows;
}

}  // namespace

// ---- Db ----

void Db::execScript(const QString &sql) {
    char *error = nullptr;
    // Statements run in order and stop at the first failure; those already run stay in effect
    // unless a surrounding transaction is rolled back.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : lastMessage(m_db, rc);
        // SQLite allocated this text, so it is copied into message first and then released with
        // SQLite's own function.
        sqlite3_free(error);
        throw SqlError(rc, message);
    }
}

int Db::exec(const QString &sql, SqlParams params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    return statement.exec();
}

int Db::exec(const QString &sql, const QList<SqlValue> &params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    return statement.exec();
}

SqlRows Db::query(const QString &sql, SqlParams params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    return allRows(statement);
}

SqlRows Db::query(const QString &sql, const QList<SqlValue> &params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    return allRows(statement);
}

std::optional<SqlRow> Db::queryOne(const QString &sql, SqlParams params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    // Only one step is made, so further matching rows are never read and the SQL's ORDER BY
    // decides which row is first.
    if (!statement.step()) return std::nullopt;
    return statement.row();
}

// No row and a NULL in the first column both give a null result, so a caller that must tell them
// apart needs queryOne.
QVariant Db::scalar(const QString &sql, SqlParams params) {
    Statement statement = prepare(sql);
    statement.bindAll(params);
    if (!statement.step() || statement.columnCount() == 0) return QVariant();
    return statement.value(0);
}

qint64 Db::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }
int Db::changes() const { return sqlite3_changes(m_db); }
// SQLite leaves autocommit mode while a transaction is open, so this also sees one begun outside
// beginNested, which m_depth does not count.
bool Db::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

// A table that does not exist yields no rows and so gives false rather than an error.
bool Db::tableHasColumn(const QString &table, const QString &column) {
    // PRAGMA table_info cannot take the table as a parameter; the table-valued form can.
    Statement statement = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    statement.bind(1, table);
    while (statement.step()) {
        if (statement.text(0).compare(column, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The constant 1 makes the result valid exactly when a row matches. The name is compared with its
// case, unlike the column check above.
bool Db::tableExists(const QString &table) {
    return scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
        .isValid();
}

int Db::userVersion() { return int(scalar(QStringLiteral("PRAGMA user_version")).toLongLong()); }

// With nothing open, the first level is a real BEGIN (depth 1) and the next is savepoint
// lirvane_sp_2 (depth 2). Inside a transaction begun elsewhere, even the first level is a
// savepoint, lirvane_sp_1, so that ending it leaves the outer transaction open.
void Db::beginNested() {
    if (m_depth == 0 && !inTransaction()) {
        // IMMEDIATE takes the write lock at once, so a busy database fails here, before fn has
        // run, and not at its first write. The depth is set only after this succeeds.
        execScript(QStringLiteral("BEGIN IMMEDIATE"));
        m_depth = 1;
        m_savepointBase = false;
        return;
    }
    if (m_depth == 0) m_savepointBase = true;
    ++m_depth;
    execScript(QStringLiteral("SAVEPOINT lirvane_sp_%1").arg(m_depth));
}

void Db::commitNested() {
    if (m_depth == 1 && !m_savepointBase) {
        execScript(QStringLiteral("COMMIT"));
    } else {
        execScript(QStringLiteral("RELEASE lirvane_sp_%1").arg(m_depth));
    }
    // Reached only on success: if COMMIT or RELEASE throws, the depth is unchanged and
    // Db::transaction's handler rolls back this same level.
    --m_depth;
}

void Db::rollbackNested() {
    // A failed rollback leaves nothing better to do than report the original error.
    if (m_depth == 1 && !m_savepointBase) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        const QByteArray name = QStringLiteral("lirvane_sp_%1").arg(m_depth).toUtf8();
        // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, so RELEASE
        // must follow to remove it.
        sqlite3_exec(m_db, ("ROLLBACK TO " + name + "; RELEASE " + name).constData(), nullptr, nullptr,
                     nullptr);
    }
    --m_depth;
}

namespace sqlrow {
QString text(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }

std::optional<QString> optText(const QVariant &value) {
    if (value.isNull()) return std::nullopt;
    return value.toString();
}

qint64 int64(const QVariant &value, qint64 fallback) {
    if (value.isNull()) return fallback;
    bool ok = false;
    // The integer reading comes first because a double cannot hold every 64-bit value exactly.
    // Text such as "12.7" fails it, is read as 12.7 and cut to 12; text that is no number gives
    // the fallback.
    const qint64 number = value.toLongLong(&ok);
    if (ok) return number;
    const double real = value.toDouble(&ok);
    return ok ? qint64(real) : fallback;
}

double real(const QVariant &value, double fallback) {
    if (value.isNull()) return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : fallback;
}

QString text(const SqlRow &row, const char *column) { return text(row.value(QLatin1String(column))); }

std::optional<QString> optText(const SqlRow &row, const char *column) {
    return optText(row.value(QLatin1String(column)));
}

qint64 int64(const SqlRow &row, const char *column, qint64 fallback) {
    return int64(row.value(QLatin1String(column)), fallback);
}

// Only NULL or an absent column gives none; a value that is not a number gives 0.
std::optional<qint64> optInt64(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull()) return std::nullopt;
    return int64(value);
}

double real(const SqlRow &row, const char *column, double fallback) {
    return real(row.value(QLatin1String(column)), fallback);
}

std::optional<double> optReal(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull()) return std::nullopt;
    return real(value);
}

// The fallback serves only NULL or an absent column. Other values count as numbers, so the text
// "true" reads as 0 and gives false.
bool boolean(const SqlRow &row, const char *column, bool fallback) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull()) return fallback;
    return int64(value) != 0;
}
}  // namespace sqlrow
