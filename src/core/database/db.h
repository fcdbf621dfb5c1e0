#pragma once
// A thin layer over one SQLite connection, used only on the database thread (inside the closures
// that AppDatabase::run / AppDatabase::transaction execute). Every value reaches SQLite through a
// bound parameter; table and column names come only from constants in our code.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// A failure reported by SQLite; what() is SQLite's own message.
class SqlError : public std::runtime_error {
public:
    SqlError(int code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    // SQLite's (extended) result code.
    int code() const { return m_code; }

private:
    int m_code;
};

// One value for a bound parameter: text, integer, real, blob or NULL. Converts implicitly from the
// usual types, std::optional<...> included (an empty optional binds NULL).
class SqlValue {
public:
    enum class Kind { Null, Integer, Real, Text, Blob };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(std::nullopt_t) {}
    SqlValue(const QString &text) : m_kind(text.isNull() ? Kind::Null : Kind::Text), m_text(text) {}
    SqlValue(const char *text) : SqlValue(text ? QString::fromUtf8(text) : QString()) {}
    SqlValue(QLatin1String text) : SqlValue(QString(text)) {}
    SqlValue(const QByteArray &blob) : m_kind(Kind::Blob), m_blob(blob) {}
    SqlValue(bool flag) : m_kind(Kind::Integer), m_int(flag ? 1 : 0) {}
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    SqlValue(I number) : m_kind(Kind::Integer), m_int(static_cast<qint64>(number)) {}
    SqlValue(double number) : m_kind(Kind::Real), m_real(number) {}
    SqlValue(const QVariant &value) : SqlValue(fromVariant(value)) {}
    template <typename T>
    SqlValue(const std::optional<T> &value) : SqlValue(value ? SqlValue(*value) : SqlValue()) {}
    // Null/invalid → NULL; bool and integral types → INTEGER; double → REAL; QByteArray → BLOB;
    // anything else → its text.
    static SqlValue fromVariant(const QVariant &value);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    qint64 integer() const { return m_int; }
    double real() const { return m_real; }
    const QString &text() const { return m_text; }
    const QByteArray &blob() const { return m_blob; }

private:
    Kind m_kind = Kind::Null;
    qint64 m_int = 0;
    double m_real = 0;
    QString m_text;
    QByteArray m_blob;
};

using SqlParams = std::initializer_list<SqlValue>;
using SqlRow = QVariantMap;
using SqlRows = QList<QVariantMap>;

// A prepared statement. Indexes of bind() start at 1 (SQLite's rule); column indexes at 0.
class Statement {
public:
    Statement(sqlite3 *db, const QString &sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const SqlValue &value);
    // Named parameter as written in the SQL, e.g. ":id".
    Statement &bind(const char *name, const SqlValue &value);
    // Binds the values to parameters 1..n.
    Statement &bindAll(std::initializer_list<SqlValue> values);
    Statement &bindAll(const QList<SqlValue> &values);

    // Runs one step: true when a row is available, false when the statement is done.
    bool step();
    // Steps to the end; returns the number of rows changed.
    int exec();
    // Ready to run again; bindings are kept until clearBindings().
    void reset();
    void clearBindings();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;  // NULL → a null QString
    qint64 int64(int column) const;  // NULL → 0
    double real(int column) const;   // NULL → 0
    bool boolean(int column) const { return int64(column) != 0; }
    QByteArray blob(int column) const;
    std::optional<QString> optText(int column) const;
    std::optional<qint64> optInt64(int column) const;
    std::optional<double> optReal(int column) const;
    // INTEGER → qint64, REAL → double, TEXT → QString, BLOB → QByteArray, NULL → null QVariant.
    QVariant value(int column) const;
    // The current row keyed by column name.
    SqlRow row() const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    void check(int rc) const;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// The open connection of the bound tenant, as seen from inside a database-thread closure.
class Db {
public:
    explicit Db(sqlite3 *handle) : m_db(handle) {}

    Statement prepare(const QString &sql) { return Statement(m_db, sql); }

    // Runs a script of one or more statements without parameters (schema work, pragmas).
    void execScript(const QString &sql);
    // Runs one statement with positional parameters; returns the number of rows changed.
    int exec(const QString &sql, SqlParams params = {});
    int exec(const QString &sql, const QList<SqlValue> &params);
    // Runs one query; every row keyed by column name.
    SqlRows query(const QString &sql, SqlParams params = {});
    SqlRows query(const QString &sql, const QList<SqlValue> &params);
    // The first row, if any.
    std::optional<SqlRow> queryOne(const QString &sql, SqlParams params = {});
    // The first column of the first row (null QVariant when there is no row).
    QVariant scalar(const QString &sql, SqlParams params = {});

    // Runs fn inside a transaction (a savepoint when one is already open): committed when fn
    // returns, rolled back when it throws (the exception goes on).
    template <typename F>
    auto transaction(F &&fn) -> std::invoke_result_t<F &> {
        beginNested();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
                fn();
                commitNested();
            } else {
                auto result = fn();
                commitNested();
                return result;
            }
        } catch (...) {
            rollbackNested();
            throw;
        }
    }

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    bool tableHasColumn(const QString &table, const QString &column);
    bool tableExists(const QString &table);
    int userVersion();

    sqlite3 *handle() const { return m_db; }

private:
    void beginNested();
    void commitNested();
    void rollbackNested();
    sqlite3 *m_db;
    int m_depth = 0;
    bool m_savepointBase = false;  // the outermost level is a savepoint inside a foreign BEGIN
};

// Helpers for reading a QVariantMap row in mappers. Each also reads one value as a row map holds
// it (what Statement::value gives; an invalid QVariant for a column that is not there).
namespace sqlrow {
QString text(const QVariant &value);
std::optional<QString> optText(const QVariant &value);
qint64 int64(const QVariant &value, qint64 fallback = 0);
double real(const QVariant &value, double fallback = 0);

QString text(const SqlRow &row, const char *column);  // NULL → empty
std::optional<QString> optText(const SqlRow &row, const char *column);
qint64 int64(const SqlRow &row, const char *column, qint64 fallback = 0);
std::optional<qint64> optInt64(const SqlRow &row, const char *column);
double real(const SqlRow &row, const char *column, double fallback = 0);
std::optional<double> optReal(const SqlRow &row, const char *column);
bool boolean(const SqlRow &row, const char *column, bool fallback = false);
}  // namespace sqlrow
