#pragma once
// The organisation's currencies ("currencies") as column-name maps. Two writers share the table:
// the catalogue pull writes every column, the settings read only name, code, symbol and default
// flag, so an update touches only the columns a map carries.
#include "core/database/daos/dao_base.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

class CurrencyDao : public DaoBase {
public:
    explicit CurrencyDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // Every currency by name, keyed by column name.
    QCoro::Task<QList<QVariantMap>> getAll();
    // One transaction: a new id is inserted (left-out columns take their defaults); a stored id
    // gets only the columns its map carries. Each map needs a non-blank "id" and may carry only
    // the columns of `kColumns`; anything else is rejected before anything is written.
    QCoro::Task<> upsertAll(QList<QVariantMap> rows);
    // As upsertAll, and in the same transaction deletes every currency not among `rows`: the
    // device then holds the server's list and no currency the server dropped.
    QCoro::Task<> replaceAll(QList<QVariantMap> rows);

    // Decimals of the base currency as stored (2 without a base or before the pull stored them),
    // within 0..8: the grid every amount in it goes on.
    static int baseDecimalsIn(Db &db);

    static const QStringList kColumns;
};
