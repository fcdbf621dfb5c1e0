/*
 * Checks how an instant becomes a business day. The day is cut at one process-wide UTC offset,
 * four hours behind UTC by default, whatever zone the instant was written in. The second case
 * replaces that offset from a JSON answer and checks that the days move with it.
 */
#include "core/utils/business_day.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Puts the offset back to the default whatever a case learned.
struct DefaultBusinessOffset {
    // The offset belongs to the process and outlives a case, so resetting only at the end would
    // still let in a value left by an earlier test.
    DefaultBusinessOffset() { businessday::setOffsetSeconds(businessday::kDefaultOffsetSeconds); }
    ~DefaultBusinessOffset() { businessday::setOffsetSeconds(businessday::kDefaultOffsetSeconds); }
};

QDateTime utcAt(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC); }

}  // namespace

TEST(BusinessDay, DaysRunAtTheBackOfficesOffsetWhateverTheMachinesZone) {
    DefaultBusinessOffset offset;
    struct Case {
        QDateTime instant;
        QDate day;
        const char *what;
    };
    const Case cases[] = {
        // 23:53 in a UTC-5 winter night is already 00:53 of the next day at UTC-4.
        {utcAt(2026, 12, 18, 4, 53), QDate(2026, 12, 18), "a late sale of a till at UTC-5"},
        {utcAt(2026, 12, 18, 3, 59), QDate(2026, 12, 17), "the last minute of a day"},
        {utcAt(2026, 12, 18, 4, 0), QDate(2026, 12, 18), "the first instant of a day"},
        {QDateTime(QDate(2026, 12, 18), QTime(2, 0), QTimeZone(5 * 3600 + 1800)), QDate(2026, 12, 17),
         "an instant written in a half-hour zone ahead of UTC"},
    };
    // In the half-hour row, 02:00 at +05:30 is 20:30 UTC on the 17th and 16:30 at UTC-4, so still
    // the 17th.
    for (const Case &c : cases) EXPECT_EQ(businessday::dayOf(c.instant), c.day) << c.what;
    EXPECT_EQ(businessday::startOf(QDate(2026, 12, 18)), utcAt(2026, 12, 18, 4, 0));
    EXPECT_EQ(businessday::dayText(QDate(2026, 1, 5)), "2026-01-05");
    // 03:30 UTC on the 15th is 23:30 on the 14th at UTC-4.
    testsupport::FakeClock clock(utcAt(2026, 1, 15, 3, 30));
    EXPECT_EQ(businessday::today(clock), QDate(2026, 1, 14));
    EXPECT_EQ(businessday::todayAsDate(clock).date(), QDate(2026, 1, 14));
    EXPECT_FALSE(businessday::dayOf(QDateTime()).isValid());
}

TEST(BusinessDay, TheOffsetIsLearnedOnlyFromAFigureAZoneCanHave) {
    DefaultBusinessOffset offset;
    businessday::learnFrom(QJsonObject{{"businessUtcOffsetMinutes", -300}});
    EXPECT_EQ(businessday::offsetSeconds(), -5 * 3600);
    // 04:53 UTC is 23:53 of the 17th at UTC-5; at the default offset the same instant falls on the
    // 18th.
    EXPECT_EQ(businessday::dayOf(utcAt(2026, 12, 18, 4, 53)), QDate(2026, 12, 17));
    EXPECT_EQ(businessday::startOf(QDate(2026, 12, 18)), utcAt(2026, 12, 18, 5, 0));
    // Anything else leaves the offset it had.
    const QJsonObject ignored[] = {
        QJsonObject{},
        QJsonObject{{"businessUtcOffsetMinutes", QJsonValue()}},
        QJsonObject{{"businessUtcOffsetMinutes", "-240"}},
        QJsonObject{{"businessUtcOffsetMinutes", 12.5}},
        QJsonObject{{"businessUtcOffsetMinutes", 15 * 60}},
        QJsonObject{{"businessUtcOffsetMinutes", -15 * 60}},
    };
    // The offset in force is -5 hours and not the default -4, so a refused answer that reset it to
    // the default would show here.
    for (const QJsonObject &answer : ignored) {
        businessday::learnFrom(answer);
        EXPECT_EQ(businessday::offsetSeconds(), -5 * 3600) << QJsonDocument(answer).toJson().constData();
    }
    businessday::learnFrom(QJsonObject{{"businessUtcOffsetMinutes", 330}});
    EXPECT_EQ(businessday::offsetSeconds(), 330 * 60);
}
