/*
 * Pins down which date texts are read leniently and how date-times and JSON values become text or
 * numbers. A text with Z or an offset becomes a UTC instant, one with neither stays in local time,
 * and a date or time that cannot exist gives nothing. Formatting keeps the same split between UTC
 * and local time.
 */
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"

#include <gtest/gtest.h>

TEST(IsoTime, LenientParsing) {
    const QDateTime utc(QDate(2025, 3, 7), QTime(10, 15, 0, 250), Qt::UTC);
    struct Case {
        const char *text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2025-03-07T10:15:00.250Z", utc},
        {"2025-03-07T10:15:00.250123Z", utc},
        {"2025-03-07 10:15:00.25z", utc},
        {"2025-03-07T12:15:00.250+02:00", utc},
        {"2025-03-07T05:15:00.250-0500", utc},
        {"2025-03-07T10:15Z", QDateTime(QDate(2025, 3, 7), QTime(10, 15), Qt::UTC)},
        {"2025-03-07", QDateTime(QDate(2025, 3, 7), QTime(0, 0), Qt::LocalTime)},
        {"2025-03-07T10:15:00", QDateTime(QDate(2025, 3, 7), QTime(10, 15), Qt::LocalTime)},
        {"2025-02-30", std::nullopt},
        {"07/03/2025", std::nullopt},
        {"", std::nullopt},
        {"2025-03-07T25:00:00Z", std::nullopt},
        // The exact form the application writes, and texts close to it.
        {"2025-03-07T10:15:01.005", QDateTime(QDate(2025, 3, 7), QTime(10, 15, 1, 5), Qt::LocalTime)},
        {" 2025-03-07T10:15:00.250Z", utc},
        {"2025-03-07T10:15:00.250Z ", utc},
        {"2025-03-07T24:00:00.000Z", QDateTime(QDate(2025, 3, 8), QTime(0, 0), Qt::UTC)},
        {"2025-03-07T24:00:00.001Z", std::nullopt},
        {"2024-02-29T23:59:59.999Z", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)},
        {"2025-02-29T10:15:00.250Z", std::nullopt},
        {"2025-13-07T10:15:00.250Z", std::nullopt},
        {"2025-03-07T10:60:00.250Z", std::nullopt},
        {"2025-03-07T10:15:60.250", std::nullopt},
        {"2025-03-0xT10:15:00.250Z", std::nullopt},
        {"2025-03-07T10:15:00.250X", std::nullopt},
        {"2025-03-07T10:15:00,250Z", utc},
    };
    // An hour of 24 is taken only as exact midnight: 24:00:00.000 on the 7th is 00:00 on the 8th,
    // but one millisecond more is refused.
    for (const auto &c : cases) {
        const auto got = isotime::parseLenient(QString::fromLatin1(c.text));
        // This has to be an ASSERT, because the expected value is dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
            // QDateTime equality compares instants, so on a machine set to UTC a local 10:15
            // equals 10:15Z; only the time spec tells them apart.
            EXPECT_EQ(got->timeSpec(), c.expected->timeSpec()) << c.text;
        }
    }
}

TEST(IsoTime, FormatKeepsTheZoneKind) {
    EXPECT_EQ(isotime::format(QDateTime(QDate(2025, 3, 7), QTime(10, 15), Qt::UTC)), "2025-03-07T10:15:00.000Z");
    EXPECT_EQ(isotime::format(QDateTime(QDate(2025, 3, 7), QTime(10, 15, 1, 5), Qt::LocalTime)),
              "2025-03-07T10:15:01.005");
    // A fixed offset is not kept: 10:15 at +01:00 is written as 09:15 with Z.
    EXPECT_EQ(isotime::format(QDateTime(QDate(2025, 3, 7), QTime(10, 15), Qt::OffsetFromUTC, 3600)),
              "2025-03-07T09:15:00.000Z");
}

TEST(JsonFields, TextFormAndLenientNumbers) {
    EXPECT_EQ(jsonf::textForm(QJsonValue(12)), "12");
    EXPECT_EQ(jsonf::textForm(QJsonValue(2.5)), "2.5");
    EXPECT_EQ(jsonf::textForm(QJsonValue(true)), "true");
    EXPECT_EQ(jsonf::textForm(QJsonValue()), "null");
    EXPECT_EQ(jsonf::textForm(QJsonValue(QJsonValue::Undefined)), "null");
    EXPECT_EQ(jsonf::lenientDouble(QJsonValue(" 3,5 ")), 3.5);
    EXPECT_FALSE(jsonf::lenientDouble(QJsonValue("  ")));
    EXPECT_FALSE(jsonf::lenientDouble(QJsonValue("1.2.3")));
    // A JSON number is cut toward zero, so -17.9 gives -17 and not -18, while text with a decimal
    // point is refused.
    EXPECT_EQ(jsonf::lenientInteger(QJsonValue(17.9)), 17);
    EXPECT_EQ(jsonf::lenientInteger(QJsonValue(-17.9)), -17);
    EXPECT_EQ(jsonf::lenientInteger(QJsonValue("0042")), 42);
    EXPECT_FALSE(jsonf::lenientInteger(QJsonValue("4.2")));
    // The sum is not the double nearest to 0.3, so it takes 17 digits to read back unchanged.
    EXPECT_EQ(jsonf::shortestDouble(0.1 + 0.2), "0.30000000000000004");
}
