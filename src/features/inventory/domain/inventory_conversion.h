#pragma once
// A conversion carried out on this device (an automatic open-bag conversion at sale time, or a
// manual one), stored locally and queued for the server.
#include <QDateTime>
#include <QString>

#include <optional>

enum class InventoryConversionTrigger { manual, autoOnSale };
enum class InventoryConversionStatus { completed, reverted };

struct InventoryConversion {
    QString localId;  // a random UUID; also the key of the queue entry
    std::optional<qint64> serverId;
    std::optional<qint64> organizationId;
    QString locationId;
    std::optional<QString> linkLocalId;
    std::optional<qint64> linkServerId;
    QString fromProductId;
    double fromQuantity = 0;
    double fromUnitCostSnapshot = 0;  // 0 for automatic conversions
    QString toProductId;
    double toQuantity = 0;
    double toUnitCostSnapshot = 0;  // 0 for automatic conversions
    double totalCostFlowed = 0;     // 0 for automatic conversions
    InventoryConversionTrigger triggeredBy = InventoryConversionTrigger::autoOnSale;
    std::optional<QString> relatedSaleLocalId;
    std::optional<qint64> relatedSaleServerId;
    std::optional<QString> userId;
    QDateTime timestamp;  // when it was carried out (UTC)
    InventoryConversionStatus status = InventoryConversionStatus::completed;
    bool pendingSync = true;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    friend bool operator==(const InventoryConversion &a, const InventoryConversion &b) {
        return a.localId == b.localId && a.serverId == b.serverId && a.organizationId == b.organizationId &&
               a.locationId == b.locationId && a.linkLocalId == b.linkLocalId && a.linkServerId == b.linkServerId &&
               a.fromProductId == b.fromProductId && a.fromQuantity == b.fromQuantity &&
               a.toProductId == b.toProductId && a.toQuantity == b.toQuantity && a.triggeredBy == b.triggeredBy &&
               a.relatedSaleLocalId == b.relatedSaleLocalId && a.timestamp == b.timestamp && a.status == b.status;
    }
};

// The stored names: "Manual" / "AutoOnSale" and "Completed" / "Reverted".
QString inventoryConversionTriggerName(InventoryConversionTrigger trigger);
QString inventoryConversionStatusName(InventoryConversionStatus status);

// Why `fromQuantity` units of one product cannot become `toQuantity` units of another, in Spanish
// (the back office refuses the same): a product into itself, a quantity that is not a number, not
// above zero, below the smallest unit the stock holds (0.0001) or beyond the largest a request may
// carry. None when the conversion may be recorded and sent.
std::optional<QString> inventoryConversionRefusal(const QString &fromProductId, double fromQuantity,
                                                  const QString &toProductId, double toQuantity);
