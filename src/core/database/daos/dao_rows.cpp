/*
 * Reads single columns of a Statement's current row by the kind SQLite stored, and writes checked
 * row maps. The strict readers throw RowTypeError through wrongKind; the lenient ones turn
 * unusable content into an absent value, so a caller picks between failing and a default. Row maps
 * must pass checkColumns before insertOrReplaceMap, which puts their keys into the SQL text as
 * they are.
 */
#include "core/database/daos/dao_rows.h"

#include "core/utils/iso_time.h"

#include <sqlite3.h>

#include <cmath>

namespace daorows {

namespace {
int typeOf(const Statement &st, int col) { return sqlite3_column_type(st.handle(), col); }

[[noreturn]] void wrongKind(const Statement &st, int col, const char *expected) {
    throw RowTypeError(QStringLiteral("Valor inesperado en la columna \"%1\": se esperaba %2")
                           .arg(st.columnName(col), QString::fromUtf8(expected))
                           .toStdString());
}
}  // namespace

QString requiredText(const Statement &st, int col) {
    if (typeOf(st, col) != SQLITE_TEXT) wrongKind(st, col, "texto");
    return st.text(col);
}

std::optional<QString> optText(const Statement &st, int col) {
    if (typeOf(st, col) == SQLITE_NULL) return std::nullopt;
    QString s = st.text(col);
    // A null QString would later bind as NULL, so stored empty text comes back as empty but not
    // null, distinct from a column holding NULL.
    if (s.isNull()) s = QString(QLatin1String(""));
    return s;
}

QString textOrEmpty(const Statement &st, int col) { return optText(st, col).value_or(QString(QLatin1String(""))); }

std::optional<double> optReal(const Statement &st, int col) {
    switch (typeOf(st, col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return static_cast<double>(st.int64(col));
    case SQLITE_FLOAT: return st.real(col);
    default: wrongKind(st, col, "un número");
    }
}

// The text " 2.5 " gives 2.5, while "abc" and any blob give nothing where optReal would throw.
std::optional<double> lenientReal(const Statement &st, int col) {
    if (typeOf(st, col) == SQLITE_TEXT) {
        bool ok = false;
        const double d = st.text(col).trimmed().toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    if (typeOf(st, col) == SQLITE_BLOB) return std::nullopt;
    return optReal(st, col);
}

std::optional<qint64> optInteger(const Statement &st, int col) {
    switch (typeOf(st, col)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return st.int64(col);
    case SQLITE_FLOAT: {
        const double d = st.real(col);
        // Infinity cannot be converted to an integer, so it reads as 0; a finite 3.9 gives 3 and
        // -3.9 gives -3.
        if (!std::isfinite(d)) return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    default: wrongKind(st, col, "un número entero");
    }
}

bool isOne(const Statement &st, int col) { return typeOf(st, col) == SQLITE_INTEGER && st.int64(col) == 1; }

bool isNull(const Statement &st, int col) { return typeOf(st, col) == SQLITE_NULL; }

std::optional<QDateTime> optTime(const Statement &st, int col) {
    const auto s = optText(st, col);
    if (!s || s->isEmpty()) return std::nullopt;
    return isotime::parseLenient(*s);
}

std::optional<QString> timeText(const std::optional<QDateTime> &dt) {
    if (!dt || !dt->isValid()) return std::nullopt;
    return isotime::format(*dt);
}

}  // namespace daorows

namespace daorows {

// Looks through the whole list first, so one bad row in a batch stops it before its good rows are
// written.
void checkColumns(const char *table, const QStringList &allowed, const QList<QVariantMap> &rows) {
    for (const QVariantMap &row : rows) {
        if (row.isEmpty())
            throw std::invalid_argument(QStringLiteral("%1: fila vacía").arg(QLatin1String(table)).toStdString());
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (!allowed.contains(it.key()))
                throw std::invalid_argument(QStringLiteral("%1: columna desconocida \"%2\"")
                                                .arg(QLatin1String(table), it.key())
                                                .toStdString());
        }
    }
}

// One pass over the map builds names, marks and values together, which keeps them aligned. The
// values are bound, the names are not. A replaced row is written anew, so a column absent from the
// map takes its default instead of its former value.
void insertOrReplaceMap(Db &db, const char *table, const QVariantMap &row) {
    QStringList columns, marks;
    QList<SqlValue> values;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        columns << it.key();
        marks << QStringLiteral("?");
        values << SqlValue::fromVariant(it.value());
    }
    db.exec(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                .arg(QLatin1String(table), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            values);
}

}  // namespace daorows
