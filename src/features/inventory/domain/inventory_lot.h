#pragma once
// A received lot of one product at one store, mirrored from the server.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

class Clock;

struct InventoryLotLocalIds {
    // Local key of a record that the server knows: "srv:" + the decimal server id.
    static QString forServerId(qint64 serverId) { return QStringLiteral("srv:") + QString::number(serverId); }
};

struct InventoryLot {
    QString localId;
    std::optional<qint64> serverId;
    std::optional<qint64> organizationId;
    QString productId;
    QString locationId;
    QDateTime receivedAt;
    double originalQuantity = 0;
    double remainingQuantity = 0;
    double unitCost = 0;
    double additionalLotCosts = 0;
    bool isActive = true;
    std::optional<QString> notes;
    std::optional<QString> sourceMovementId;
    bool isPhantom = false;
    bool pendingSync = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Ids and quantities are read leniently; "isActive" must be a boolean (JsonFormatError
    // otherwise). A lot without a reception time is dated now (UTC), from `clock` when given.
    static InventoryLot fromServerJson(const QJsonObject &json, const Clock *clock = nullptr);

    friend bool operator==(const InventoryLot &a, const InventoryLot &b) {
        return a.localId == b.localId && a.serverId == b.serverId && a.organizationId == b.organizationId &&
               a.productId == b.productId && a.locationId == b.locationId && a.receivedAt == b.receivedAt &&
               a.originalQuantity == b.originalQuantity && a.remainingQuantity == b.remainingQuantity &&
               a.unitCost == b.unitCost && a.additionalLotCosts == b.additionalLotCosts && a.isActive == b.isActive &&
               a.notes == b.notes && a.sourceMovementId == b.sourceMovementId && a.isPhantom == b.isPhantom &&
               a.pendingSync == b.pendingSync;
    }
};
