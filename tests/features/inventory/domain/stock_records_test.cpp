/*
 * Checks how a stock lot is built from server JSON and which product conversions are refused, with
 * the exact sentence shown for each refusal. The lot cases turn raw JSON text into an object, read
 * it and compare the fields, with a fake clock supplying the time used when no reception time is
 * given. The conversion cases run through one table in which an empty sentence means the
 * conversion is allowed. The two tests share no state.
 */
#include "core/utils/json_fields.h"
#include "features/inventory/domain/inventory_conversion.h"
#include "features/inventory/domain/inventory_lot.h"
#include "support/fake_clock.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {
using testsupport::obj;
}  // namespace

TEST(InventoryLotReader, IdsNestedSourcesAndDefaults) {
    testsupport::FakeClock clock;
    // The ids come from nested objects here, as a number or as text. The unreadable creation time
    // and the empty notes must end up as absent values, and modifiedAt must feed updatedAt.
    auto lot = InventoryLot::fromServerJson(obj(R"({"id":15,"product":{"id":9},"location":{"id":"3"},
        "originalQuantity":"2,5","remainingQuantity":1,"sourceMovementId":77,"notes":"",
        "modifiedAt":"2025-02-01T00:00:00Z","createdAt":"nope"})"), &clock);
    // Without a localId the local one is built from the server id, so 15 and "15" both give
    // "srv:15".
    EXPECT_EQ(lot.localId, "srv:15");
    EXPECT_EQ(lot.serverId, 15);
    EXPECT_EQ(lot.productId, "9");
    EXPECT_EQ(lot.locationId, "3");
    EXPECT_EQ(lot.receivedAt, clock.nowUtc()) << "no reception time: now";
    EXPECT_EQ(lot.originalQuantity, 2.5);
    EXPECT_EQ(lot.remainingQuantity, 1.0);
    EXPECT_EQ(lot.unitCost, 0.0);
    EXPECT_TRUE(lot.isActive);
    EXPECT_FALSE(lot.notes);
    EXPECT_EQ(lot.sourceMovementId, QStringLiteral("77"));
    EXPECT_FALSE(lot.createdAt);
    EXPECT_EQ(lot.updatedAt, QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(lot.isPhantom);
    EXPECT_FALSE(lot.pendingSync);

    EXPECT_EQ(InventoryLot::fromServerJson(obj(R"({"id":"15"})")).localId, "srv:15");
    // A localId in the JSON wins over the built one. No clock is passed, since the reception time
    // is present.
    lot = InventoryLot::fromServerJson(obj(R"({"localId":"L1","productId":4,"receivedAt":"2025-01-01T08:00:00Z",
        "isActive":false})"));
    EXPECT_EQ(lot.localId, "L1");
    EXPECT_EQ(lot.productId, "4");
    EXPECT_EQ(lot.locationId, "");
    EXPECT_EQ(lot.receivedAt, QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC));
    EXPECT_FALSE(lot.isActive);
    // A missing isActive means active, but a number in its place throws rather than being read as
    // true.
    EXPECT_THROW(InventoryLot::fromServerJson(obj(R"({"isActive":1})")), JsonFormatError);
}

// What the back office refuses of a conversion is refused before it is recorded or queued.
TEST(InventoryConversionRefusal, SameProductsAndQuantitiesOffTheStockGrid) {
    // NaN compares false with everything, so a plain test for a quantity of zero or less would let
    // it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *from;
        double fromQuantity;
        const char *to;
        double toQuantity;
        const char *refusal;  // empty when allowed
    };
    // The limits themselves are allowed: 0.0001 at the bottom and 1e9 at the top. " 11 " equals
    // "11" once trimmed, and 0.00005 is half the smallest unit. Infinity gets the "greater than
    // zero" sentence, not the one about the maximum, so the order of the checks matters.
    const Case cases[] = {
        {"10", 1, "11", 25, ""},
        {"11", 25, "10", 1, ""},
        {"10", 0.0001, "11", 0.0025, ""},
        {"10", 1, "11", 1e9, ""},
        {"11", 1, " 11 ", 1000000, "Un producto no se convierte en sí mismo: elige otro producto de destino."},
        {"10", 1, "11", 1e-300, "La cantidad de destino es menor que la unidad más pequeña del inventario (0,0001)."},
        {"10", 0.00005, "11", 1, "La cantidad de origen es menor que la unidad más pequeña del inventario (0,0001)."},
        {"10", 1, "11", 1e12, "La cantidad de destino supera el máximo permitido (1.000.000.000)."},
        {"10", 0, "11", 25, "La cantidad de origen debe ser mayor que cero."},
        {"10", -1, "11", 25, "La cantidad de origen debe ser mayor que cero."},
        {"10", nan, "11", 25, "La cantidad de origen debe ser mayor que cero."},
        {"10", 1, "11", inf, "La cantidad de destino debe ser mayor que cero."},
    };
    for (const Case &c : cases) {
        // std::to_string prints six decimals, so 1e-300 appears in the trace as 0.000000.
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.fromQuantity) + " -> " + c.to + " " +
                     std::to_string(c.toQuantity));
        const auto refusal = inventoryConversionRefusal(QString::fromUtf8(c.from), c.fromQuantity,
                                                        QString::fromUtf8(c.to), c.toQuantity);
        EXPECT_EQ(refusal.value_or(QString()), QString::fromUtf8(c.refusal));
    }
}
