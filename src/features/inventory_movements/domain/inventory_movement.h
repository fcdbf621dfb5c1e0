#pragma once
// A stock movement as the movement screens show it: one entry, exit or adjustment of one
// product's stock at one store, from the server's history, from an offline sale, or recorded on
// this device and still waiting in the sync queue.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <cmath>
#include <optional>

// In request-code order: entry 0, exit 1, adjustment 2.
enum class InventoryMovementType { entry, exit, adjustment };

namespace InventoryMovementTypeX {
// Text trimmed and in lower case: "exit" or "1" give exit, "adjustment" or "2" adjustment,
// anything else (missing included) entry.
InventoryMovementType fromApi(const std::optional<QString> &text);
InventoryMovementType fromApi(const QString &text);
InventoryMovementType fromApi(const QJsonValue &value);
int requestCode(InventoryMovementType type);
// "Entrada", "Salida", "Ajuste".
QString label(InventoryMovementType type);
}  // namespace InventoryMovementTypeX

enum class InventoryMovementCause {
    purchase,
    customerReturn,
    transferIn,
    initialStock,
    sale,
    damage,
    internalUse,
    supplierReturn,
    transferOut,
    expiration,
    inventoryCount,
    correction,
};

namespace InventoryMovementCauseX {
// Text trimmed, in lower case, "-" read as "_", then matched against the server texts; missing,
// blank or unknown gives none (so "Customer-Return" reads, "customerReturn" does not).
std::optional<InventoryMovementCause> fromApi(const std::optional<QString> &text);
std::optional<InventoryMovementCause> fromApi(const QString &text);
std::optional<InventoryMovementCause> fromApi(const QJsonValue &value);
// The server text: "purchase", "customer_return", …
QString apiValue(InventoryMovementCause cause);
// The Spanish label every screen shows.
QString label(InventoryMovementCause cause);
}  // namespace InventoryMovementCauseX

struct InventoryMovement {
    // The server id, "localsale:…" for an offline-sale row, or the local UUID of a movement that
    // waits in the sync queue.
    QString id;
    qint64 productId = 0;
    QString productName;
    qint64 locationId = 0;
    std::optional<QString> locationName;
    InventoryMovementType type = InventoryMovementType::entry;
    std::optional<InventoryMovementCause> cause;
    double quantity = 0;
    std::optional<double> previousStock;  // server records only
    std::optional<double> newStock;       // server records only
    std::optional<QString> referenceDocument;
    std::optional<QDateTime> createdAt;
    // Offline-sale rows and queued movements; never a server record.
    bool isLocalPending = false;
    // A queued movement the server refused (its entry blocked or out of attempts): the reason.
    std::optional<QString> refusal;

    // The change the movement made to the stock: an entry adds its quantity, an exit takes it; an
    // adjustment carries its own sign (new minus previous stock when both are known, else its
    // quantity as the server sends it, signed).
    double stockChange() const;
    // Whether the stock went up (an entry, or an adjustment that raised it): shown with "+", in
    // green and with a downward arrow.
    bool raisesStock() const { return type == InventoryMovementType::entry || stockChange() > 0; }
    // The size of the change, shown after "+" or "−" (U+2212).
    double changeSize() const { return type == InventoryMovementType::adjustment ? std::abs(stockChange()) : quantity; }
    // The sign and the size as a quantity of units ("+3", "−2,5").
    QString signedQuantityText() const;

    // Equal by id, pending flag, refusal, quantity and type.
    bool operator==(const InventoryMovement &other) const {
        return id == other.id && isLocalPending == other.isLocalPending && refusal == other.refusal &&
               quantity == other.quantity && type == other.type;
    }

    // Server JSON, camelCase keys first, then PascalCase; the cause also under "reason". Throws
    // JsonFormatError when "quantity" is present but not a number.
    static InventoryMovement fromJson(const QJsonObject &json);
};

// A row of the table "inventory_movements". Throws std::invalid_argument without an id.
InventoryMovement inventoryMovementFromDaoRow(const QVariantMap &row);
