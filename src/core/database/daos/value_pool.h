#pragma once
// Reading many rows at once: values that repeat from row to row (a category, a store, a unit) are
// made once per distinct stored text and shared by every row that holds them, which saves an
// allocation per row and keeps one copy of each in memory.
#include "core/database/db.h"

#include <QByteArray>
#include <QHash>
#include <sqlite3.h>

namespace daorows {

// Each pool stops growing at kMaxDistinct values, so a column whose values turn out not to repeat
// costs only the look-up.
template <typename T>
class Pool {
public:
    static constexpr qsizetype kMaxDistinct = 1024;

    // The value of the stored text [data, data + size): `read()` makes it the first time.
    template <typename Read>
    T get(const char *data, qsizetype size, Read read) {
        const QByteArray key = QByteArray::fromRawData(data, size);
        const auto it = m_values.constFind(key);
        if (it != m_values.constEnd()) return *it;
        T value = read();
        if (m_values.size() < kMaxDistinct) m_values.insert(QByteArray(data, size), value);
        return value;
    }

private:
    QHash<QByteArray, T> m_values;
};

// The stored bytes of a TEXT column; false for NULL and the other kinds (read the usual way).
inline bool storedText(const Statement &st, int col, const char *&data, qsizetype &size) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT) return false;
    data = reinterpret_cast<const char *>(sqlite3_column_text(st.handle(), col));
    size = sqlite3_column_bytes(st.handle(), col);
    return data != nullptr;
}

}  // namespace daorows
