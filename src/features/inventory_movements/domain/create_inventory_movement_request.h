#pragma once
// The request that records a stock movement: the body of the server's create call and the
// "request" of a queued "inventory_movement" entry.
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

struct CreateInventoryMovementRequest {
    qint64 productId = 0;
    qint64 locationId = 0;
    InventoryMovementType type = InventoryMovementType::entry;
    double quantity = 0;  // greater than 0
    InventoryMovementCause reason = InventoryMovementCause::correction;
    std::optional<QString> referenceDocument;
    std::optional<qint64> supplierContactId;
    std::optional<QDateTime> recordedAt;  // when this device recorded it (sent as "recordedAt")

    bool operator==(const CreateInventoryMovementRequest &) const = default;

    // "type" as its request code, "reason" as its server text; the reference trimmed and only
    // when something is left, the supplier and the time only when set.
    QJsonObject toJson() const;
    // Reads toJson back. Throws JsonFormatError when "productId", "locationId" or "quantity" is
    // missing or not a number; an unknown or missing "reason" reads as correction.
    static CreateInventoryMovementRequest fromJson(const QJsonObject &json);
};

// Every movement recorded on this device goes through the sync queue: `queued` is always true.
struct CreateInventoryMovementOutcome {
    InventoryMovement movement;
    bool queued = true;
};
