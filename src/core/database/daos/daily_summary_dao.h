#pragma once
// Daily cash reconciliations, server copies and local drafts ("daily_summaries"), stored and
// returned as column-name maps.
#include "core/database/daos/dao_base.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class DailySummaryDao : public DaoBase {
public:
    explicit DailySummaryDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // Every row, newest date first.
    QCoro::Task<QList<QVariantMap>> getAll();
    // Rows whose "date" is text beginning with `prefix` (a day "YYYY-MM-DD"), newest first; every
    // row for an empty prefix. Read through the date index, not the whole table.
    QCoro::Task<QList<QVariantMap>> getByDatePrefix(QString prefix);
    // Replaces each row whole, in one transaction. Keys must be columns of the table
    // (std::invalid_argument before anything is written otherwise).
    QCoro::Task<> upsertAll(QList<QVariantMap> rows);
    QCoro::Task<std::optional<QVariantMap>> getById(QString id);
    QCoro::Task<> deleteById(QString id);
    QCoro::Task<> updatePhysicalCountSyncJson(QString id, QString json);
    static void followLateRecordsIn(Db &db, const QVariantMap &row);
    static void updatePhysicalCountSyncJsonIn(Db &db, const QString &id, const QString &json);
    // Flags the store's newest open reconciliation (by date, then period start) and marks it for
    // synchronisation; false when the store has none open.
    QCoro::Task<bool> markHasNegativeStockAlertForLocation(QString storeId);
    static bool markHasNegativeStockAlertForLocationIn(Db &db, const QString &storeId);
    // Id of the local reconciliation a shift's close writes: "local:shift-close:" + the trimmed
    // shift id. The shift table's merge and the reconciliation's own writes both key on it.
    static QString localIdForShiftClose(const QString &shiftLocalId);

    static const QStringList kColumns;
};
