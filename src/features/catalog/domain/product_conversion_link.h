#pragma once
// A conversion between two products: `fromQuantity` units of the source make `toQuantity` units of
// the destination (optionally both ways, optionally applied automatically when a sale runs short).
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct ProductConversionLink {
    // "srv:" + server id when the server gave one, else the JSON's "localId", else empty.
    QString localId;
    std::optional<qint64> serverId;
    std::optional<qint64> organizationId;
    QString fromProductId;
    double fromQuantity = 0;
    QString toProductId;
    double toQuantity = 0;
    bool isBidirectional = false;
    bool autoApplyOnSale = false;
    bool isActive = true;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Ids and quantities are read leniently (numbers or texts); the flags must be booleans
    // (JsonFormatError otherwise).
    static ProductConversionLink fromServerJson(const QJsonObject &json);

    friend bool operator==(const ProductConversionLink &a, const ProductConversionLink &b) {
        return a.localId == b.localId && a.serverId == b.serverId && a.organizationId == b.organizationId &&
               a.fromProductId == b.fromProductId && a.fromQuantity == b.fromQuantity &&
               a.toProductId == b.toProductId && a.toQuantity == b.toQuantity &&
               a.isBidirectional == b.isBidirectional && a.autoApplyOnSale == b.autoApplyOnSale &&
               a.isActive == b.isActive;
    }
};
