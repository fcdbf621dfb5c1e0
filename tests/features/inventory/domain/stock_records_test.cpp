#include "core/utils/json_fields.h"
#include "features/inventory/domain/inventory_lot.h"
#include "support/fake_clock.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

TEST(InventoryLotReader, IdsNestedSourcesAndDefaults) {
    testsupport::FakeClock clock;
    auto lot = InventoryLot::fromServerJson(obj(R"({"id":15,"product":{"id":9},"location":{"id":"3"},
        "originalQuantity":"2,5","remainingQuantity":1,"sourceMovementId":77,"notes":"",
        "modifiedAt":"2025-02-01T00:00:00Z","createdAt":"nope"})"), &clock);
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
    lot = InventoryLot::fromServerJson(obj(R"({"localId":"L1","productId":4,"receivedAt":"2025-01-01T08:00:00Z",
        "isActive":false})"));
    EXPECT_EQ(lot.localId, "L1");
    EXPECT_EQ(lot.productId, "4");
    EXPECT_EQ(lot.locationId, "");
    EXPECT_EQ(lot.receivedAt, QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC));
    EXPECT_FALSE(lot.isActive);
    EXPECT_THROW(InventoryLot::fromServerJson(obj(R"({"isActive":1})")), JsonFormatError);
}
