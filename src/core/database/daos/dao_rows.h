#pragma once
// Typed reading of the current row of a Statement, shared by the data-access objects.
// Booleans are true only for the integer 1; reals come from any stored number; times are read
// leniently and give nothing when unreadable.
#include "core/database/db.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>

// A stored value of the wrong kind in a column that the mapping requires.
class RowTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace daorows {

// TEXT only; anything else (NULL included) throws RowTypeError naming the column.
QString requiredText(const Statement &st, int col);
// NULL gives nothing; any other value its text form.
std::optional<QString> optText(const Statement &st, int col);
// NULL gives the empty text; any other value its text form.
QString textOrEmpty(const Statement &st, int col);
// INTEGER or REAL as a real; NULL gives nothing; anything else throws RowTypeError.
std::optional<double> optReal(const Statement &st, int col);
// A number as a real; NULL gives nothing; a number stored as text is also accepted.
std::optional<double> lenientReal(const Statement &st, int col);
// INTEGER, or REAL truncated toward zero; NULL gives nothing; anything else throws RowTypeError.
std::optional<qint64> optInteger(const Statement &st, int col);
// True exactly for the integer 1.
bool isOne(const Statement &st, int col);
bool isNull(const Statement &st, int col);
// The text form read as a lenient ISO-8601 time; NULL, empty or unreadable give nothing.
std::optional<QDateTime> optTime(const Statement &st, int col);

// ISO-8601 text of a time for storage; nothing stays NULL.
std::optional<QString> timeText(const std::optional<QDateTime> &dt);

}  // namespace daorows

namespace daorows {
// Binds text as TEXT even when it is empty (a null QString would otherwise bind NULL).
inline SqlValue text(const QString &s) { return s.isNull() ? SqlValue(QString(QLatin1String(""))) : SqlValue(s); }
}  // namespace daorows

#include <QStringList>
#include <QVariantMap>

namespace daorows {
// Row maps name their columns, and column names become SQL text: every key must be one of the
// table's own columns, checked before anything is written (std::invalid_argument otherwise).
void checkColumns(const char *table, const QStringList &allowed, const QList<QVariantMap> &rows);
// INSERT OR REPLACE of one checked row map.
void insertOrReplaceMap(Db &db, const char *table, const QVariantMap &row);
}  // namespace daorows
