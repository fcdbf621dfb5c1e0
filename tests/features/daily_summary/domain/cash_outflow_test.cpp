/*
 * Pins how CashOutflow::fromJson turns loosely typed JSON into a typed record, and how isoDateOnly
 * prints a day. Ids and the shift are converted between text and number, while the amount and the
 * notes must already have the right type.
 */
#include "core/utils/json_fields.h"
#include "features/daily_summary/domain/cash_outflow.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::obj;
}  // namespace

TEST(CashOutflowReader, KeysAndConversions) {
    auto o = CashOutflow::fromJson(obj(R"({"id":55,"date":"2025-03-07","location_id":" 12 ","amount":150.5,
        "notes":null,"user_id":9,"ShiftId":"17","createdAt":"2025-03-07T10:00:00"})"));
    EXPECT_EQ(o.id, "55");
    ASSERT_TRUE(o.date);
    EXPECT_EQ(isoDateOnly(*o.date), "2025-03-07");
    EXPECT_EQ(o.locationId, QStringLiteral("12"));
    EXPECT_EQ(o.amount, 150.5);
    EXPECT_FALSE(o.notes);
    EXPECT_EQ(o.userId, QStringLiteral("9"));
    EXPECT_EQ(o.shiftId, 17);
    // A time without zone is the server's wall clock at UTC-4.
    EXPECT_EQ(o.createdAt, QDateTime(QDate(2025, 3, 7), QTime(14, 0), Qt::UTC));

    // With both spellings present shiftId wins over shift_id, and 17.9 is cut to 17, not rounded.
    // A missing id becomes the text "null", not an empty string.
    o = CashOutflow::fromJson(obj(R"({"date":5,"locationId":"  ","shiftId":17.9,"shift_id":3})"));
    EXPECT_EQ(o.id, "null");
    EXPECT_FALSE(o.date);
    EXPECT_FALSE(o.locationId) << "an empty store id is none";
    EXPECT_EQ(o.amount, 0.0);
    EXPECT_EQ(o.shiftId, 17);
    EXPECT_FALSE(CashOutflow::fromJson(obj(R"({"shiftId":"abc"})")).shiftId);
    EXPECT_FALSE(CashOutflow::fromJson(obj(R"({"createdAt":"  "})")).createdAt);

    EXPECT_THROW(CashOutflow::fromJson(obj(R"({"amount":"10"})")), JsonFormatError);
    EXPECT_THROW(CashOutflow::fromJson(obj(R"({"notes":3})")), JsonFormatError);
}

// No zone conversion may happen before printing: 23:30 UTC would move to March 8 in a zone ahead
// of UTC. Years below 1000 are padded to four digits.
TEST(CashOutflowReader, IsoDateOnlyUsesTheValuesOwnCalendar) {
    EXPECT_EQ(isoDateOnly(QDateTime(QDate(2025, 3, 7), QTime(23, 30), Qt::UTC)), "2025-03-07");
    EXPECT_EQ(isoDateOnly(QDateTime(QDate(2025, 3, 7), QTime(0, 30), Qt::LocalTime)), "2025-03-07");
    EXPECT_EQ(isoDateOnly(QDateTime(QDate(987, 1, 2), QTime(0, 0), Qt::UTC)), "0987-01-02");
}
