/*
 * Checks that server date texts become UTC instants. A text with a zone is converted from it, one
 * without is read as four hours behind UTC, and unreadable text gives nothing, or the clock's time
 * in the variant that takes a clock.
 */
#include "core/utils/server_time.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

TEST(ServerTime, ReadsZonesAndServerLocalTimes) {
    struct Case {
        const char *text;
        const char *utc;  // expected ISO text in UTC, or nullptr for nothing
    };
    const Case cases[] = {
        {"2024-03-10T08:00:00", "2024-03-10T12:00:00.000Z"},
        {"2024-03-10T08:00:00Z", "2024-03-10T08:00:00.000Z"},
        {"2024-03-10", "2024-03-10T04:00:00.000Z"},
        {" 2024-03-10 22:30 ", "2024-03-11T02:30:00.000Z"},
        {"2024-03-10T08:00:00.123456", "2024-03-10T12:00:00.123Z"},
        {"2024-03-10T08:00:00+02:00", "2024-03-10T06:00:00.000Z"},
        {"2024-03-10T08:00:00-0530", "2024-03-10T13:30:00.000Z"},
        {"2024-03-10T08:00:00-04", "2024-03-10T12:00:00.000Z"},
        {"2024-02-30T08:00:00", nullptr},
        {"2024-03-10T25:00:00", nullptr},
        {"ayer", nullptr},
        {"   ", nullptr},
        {"", nullptr},
    };
    // The row with 22:30 and no zone crosses midnight: four hours more is 02:30 UTC on the 11th. A
    // bare date means midnight at the server, hence 04:00 UTC.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseServerCubaTime(QString::fromUtf8(c.text));
        if (!c.utc) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC);
        EXPECT_EQ(parsed->toString(Qt::ISODateWithMs), QString::fromLatin1(c.utc));
    }
    EXPECT_FALSE(parseServerCubaTime(std::nullopt));
}

TEST(ServerTime, OrNowFallsBackToTheClock) {
    // The clock is set in 2025 and the readable text names 2024, so the last check cannot pass by
    // falling back.
    testsupport::FakeClock clock(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(parseServerCubaTimeOrNow(QStringLiteral("nada"), &clock), clock.nowUtc());
    EXPECT_EQ(parseServerCubaTimeOrNow(std::nullopt, &clock), clock.nowUtc());
    EXPECT_EQ(parseServerCubaTimeOrNow(QStringLiteral("2024-03-10T08:00:00Z"), &clock),
              QDateTime(QDate(2024, 3, 10), QTime(8, 0), Qt::UTC));
}
