#pragma once
// Stock movements as the client writes them ("inventory_movements", row maps): the exit
// movements of sales recorded offline ("localsale:<sale>:<line>:<product>").
#include "core/database/daos/dao_base.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class MovementDao : public DaoBase {
public:
    explicit MovementDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // Replaces the row. Keys must be columns of the table (std::invalid_argument otherwise).
    QCoro::Task<> insertRow(QVariantMap row);
    static void insertRowIn(Db &db, const QVariantMap &row);
    // The exit rows an offline sale wrote ("localsale:<sale local id>:…"); returns how many went.
    QCoro::Task<int> deleteLocalSaleRows(QString saleLocalId);
    static int deleteLocalSaleRowsIn(Db &db, const QString &saleLocalId);
    QCoro::Task<std::optional<QVariantMap>> getById(QString id);
    // Movements of offline sales, newest first; of one store when a non-blank id is given.
    QCoro::Task<QList<QVariantMap>> listOfflineSaleGenerated(std::optional<QString> storeId = std::nullopt);
    // Bounded reads of the same rows (store as above): how many there are; one slice of them,
    // newest first; and those whose stored time text is at least `createdFrom` (text order, so
    // a caller that compares instants widens the bound and filters the rows itself).
    QCoro::Task<int> countOfflineSaleGenerated(std::optional<QString> storeId = std::nullopt);
    QCoro::Task<QList<QVariantMap>> listOfflineSaleGeneratedSlice(std::optional<QString> storeId, int limit, int offset);
    QCoro::Task<QList<QVariantMap>> listOfflineSaleGeneratedFrom(std::optional<QString> storeId, QString createdFrom);

    // A movement recorded on this device that waits in the sync queue (an "inventory_movement"
    // create entry not yet done): its entry's payload, when it was queued (device-local text) and,
    // when the entry is blocked or has used up its attempts, the server's last refusal.
    struct QueuedMovement {
        QString localId;
        QString payloadJson;
        QString queuedAt;
        std::optional<QString> refusal;
    };
    // Oldest first.
    QCoro::Task<QList<QueuedMovement>> listQueuedMovements();
    QCoro::Task<std::optional<QueuedMovement>> getQueuedMovement(QString localId);

    static const QStringList kColumns;
};
