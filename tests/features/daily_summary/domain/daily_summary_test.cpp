/*
 * Checks how a daily summary travels from the server's JSON to the fields and on to the database
 * row, and how summaries are ordered, compared and given a status. Most tests pass a JSON literal
 * through obj to DailySummary::fromJson and then look at the fields, or at toRow for the stored
 * form. The reader is lenient on some keys and strict on others, and the cases mark that border.
 * The last test covers the way out, the body of the request that generates a summary. The tests
 * share no state, so their order does not matter.
 */
#include "core/utils/json_fields.h"
#include "features/daily_summary/domain/daily_summary.h"
#include "support/test_text.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {
using testsupport::obj;


// The reader gives the accounting day as midnight in the local zone, so the expected value must be
// built in that zone too.
QDateTime localMidnight(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::LocalTime); }

}  // namespace

TEST(DailySummaryReader, FlagsAndPhase) {
    struct Case {
        const char *json;
        bool isClosed;
        DailySummaryPhase phase;
    };
    // The flag takes text and numbers as well as booleans: "yes" and 2 are true, 0 is false, and a
    // null isClosed passes the turn to IsClosed. A known phase, trimmed and in any case, wins over
    // the flag, so true with " Draft " is a draft. With no phase, or an unknown one such as
    // "other", the phase follows the flag.
    const Case cases[] = {
        {R"({})", false, DailySummaryPhase::draft},
        {R"({"isClosed":"yes"})", true, DailySummaryPhase::closed},
        {R"({"isClosed":true,"phase":" Draft "})", true, DailySummaryPhase::draft},
        {R"({"IsClosed":0})", false, DailySummaryPhase::draft},
        {R"({"isClosed":null,"IsClosed":"TRUE"})", true, DailySummaryPhase::closed},
        {R"({"isClosed":false,"Phase":"CLOSED"})", false, DailySummaryPhase::closed},
        {R"({"isClosed":2,"phase":"other"})", true, DailySummaryPhase::closed},
    };
    for (const Case &c : cases) {
        const DailySummary s = DailySummary::fromJson(obj(c.json));
        EXPECT_EQ(s.isClosed, c.isClosed) << c.json;
        EXPECT_EQ(s.phase, c.phase) << c.json;
    }
}

TEST(DailySummaryReader, AmountsStatusAndDefaults) {
    const DailySummary empty = DailySummary::fromJson(obj(R"({"date":"2026-05-01"})"));
    EXPECT_EQ(empty.status, "Balanced");
    EXPECT_EQ(empty.openingCash + empty.actualCash + empty.expectedCash + empty.difference + empty.totalSales +
                  empty.totalReturns + empty.totalExpenses,
              0.0);
    EXPECT_FALSE(empty.id);
    EXPECT_TRUE(empty.inventoryItems.isEmpty());

    // The outflows key is tried before the expenses key. "12,5" reads as 12.5, while "abc" and
    // null count as absent and let totalExpenses or total_expenses answer. A boolean is not an
    // amount, so the last case ends at 0.
    const struct {
        const char *json;
        double expenses;
    } outflows[] = {
        {R"({"totalOutflows":"12,5"})", 12.5},
        {R"({"totalOutflows":"abc","totalExpenses":30})", 30},
        {R"({"TotalOutflows":null,"total_expenses":"7.25"})", 7.25},
        {R"({"totalExpenses":true})", 0},
    };
    for (const auto &c : outflows) EXPECT_DOUBLE_EQ(DailySummary::fromJson(obj(c.json)).totalExpenses, c.expenses) << c.json;

    // Numeric ids become text. In the valued fields "2,5" is 2.5, but an unreadable "x" leaves the
    // field empty instead of 0, so that unknown is not taken for nothing.
    const DailySummary full = DailySummary::fromJson(obj(R"({"id":31,"OpeningCash":100,"actualCash":150.5,
        "expectedCash":150,"difference":0.5,"totalSales":50,"totalReturns":1,"status":"Surplus","notes":"n",
        "locationId":7,"physicalCountNetValuedImpact":"2,5","physicalCountTotalSurplusValued":"x",
        "hasNegativeStockAlert":"1"})"));
    EXPECT_EQ(full.id, QStringLiteral("31"));
    EXPECT_EQ(full.openingCash, 100);
    EXPECT_EQ(full.actualCash, 150.5);
    EXPECT_EQ(full.status, "Surplus");
    EXPECT_EQ(full.locationId, QStringLiteral("7"));
    EXPECT_EQ(full.physicalCountNetValuedImpact, 2.5);
    EXPECT_FALSE(full.physicalCountTotalSurplusValued);
    EXPECT_TRUE(full.hasNegativeStockAlert);
    EXPECT_FALSE(full.pendingSync);

    // Here text is refused: openingCash "100" throws, although totalOutflows accepts "12,5". The
    // items must be a list, of objects, with numeric quantities; one bad item fails the whole
    // summary.
    EXPECT_THROW(DailySummary::fromJson(obj(R"({"openingCash":"100"})")), JsonFormatError);
    EXPECT_THROW(DailySummary::fromJson(obj(R"({"inventoryItems":{"a":1}})")), JsonFormatError);
    EXPECT_THROW(DailySummary::fromJson(obj(R"({"inventoryItems":[1]})")), JsonFormatError);
    EXPECT_THROW(DailySummary::fromJson(obj(R"({"inventoryItems":[{"expectedQuantity":"3"}]})")), JsonFormatError);
}

TEST(DailySummaryReader, AccountingDayAndInstants) {
    // The day is taken as written. Converting 23:59 UTC to the local zone first could move the
    // summary to 2 May.
    EXPECT_EQ(DailySummary::fromJson(obj(R"({"date":"2026-05-01T23:59:00Z"})")).date, localMidnight(2026, 5, 1));
    EXPECT_EQ(DailySummary::fromJson(obj(R"({"Date":" 2026-05-01 "})")).date, localMidnight(2026, 5, 1));
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = DailySummary::fromJson(obj(R"({"date":""})")).date;
    // One second of slack, so a current time cut to whole seconds would pass too.
    EXPECT_GE(now, before.addSecs(-1));
    EXPECT_NE(now.time(), QTime(0, 0)) << "an empty day is the current time, not cut to midnight";

    // "ignored" is not a time, so a correct closedAt shows that closed_at is the spelling used
    // when both are present.
    const DailySummary s = DailySummary::fromJson(obj(R"({"date":"2026-05-01","periodStart":"2026-05-01T08:00:00",
        "closed_at":"2026-05-01T20:00:00Z","ClosedAt":"ignored"})"));
    // A server time without zone is its wall clock at UTC-4.
    EXPECT_EQ(s.periodStart, QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(s.closedAt, QDateTime(QDate(2026, 5, 1), QTime(20, 0), Qt::UTC));
    // The row writes the day as wall clock text without a zone, but instants in UTC with a Z:
    // 08:00 at UTC-4 is stored as 12:00.
    EXPECT_EQ(s.toRow().value("date").toString(), "2026-05-01T00:00:00.000");
    EXPECT_EQ(s.toRow().value("period_start").toString(), "2026-05-01T12:00:00.000Z");
}

TEST(DailySummaryRow, ColumnsAndItems) {
    DailySummary s = DailySummary::fromJson(obj(R"({"id":"5","date":"2026-05-01","isClosed":true,"inventoryItems":null})"));
    QVariantMap row = s.toRow();
    // A column added to or removed from toRow must change this number as well.
    EXPECT_EQ(row.size(), 22);
    EXPECT_EQ(row.value("inventory_items_json").toString(), "[]");
    EXPECT_EQ(row.value("is_closed").toInt(), 1);
    // Missing optional values are stored as null, not as empty text.
    EXPECT_TRUE(row.value("notes").isNull());
    EXPECT_TRUE(row.value("period_start").isNull());
    EXPECT_TRUE(row.value("physical_count_sync_json").isNull());

    s = DailySummary::fromJson(obj(R"({"inventoryItems":[{"productName":7,"expectedQuantity":2,"actualQuantity":1.5}]})"));
    EXPECT_EQ(s.inventoryItems.first().productName, QStringLiteral("7"));
    // Compared as exact text, so the order of the keys counts, and a missing difference is written
    // as null instead of being left out.
    EXPECT_EQ(s.toRow().value("inventory_items_json").toString(),
              R"([{"productName":"7","expectedQuantity":2,"actualQuantity":1.5,"difference":null}])");
}

TEST(DailySummaryRow, WhatArrivedAfterTheCloseIsKeptWithTheWindow) {
    const DailySummary s = DailySummary::fromJson(obj(R"({"id":"9","date":"2026-05-01","isClosed":true,"shiftId":3,
        "changedAfterClose":true,"changedAfterCloseAt":"2026-05-01T20:15:00Z",
        "lateRecords":[{"type":"sale","id":4,"amount":1900},{"type":"withdrawal","id":2,"amount":100}]})"));
    EXPECT_EQ(s.shiftId, QStringLiteral("3"));
    EXPECT_EQ(s.changedAfterCloseAt, QDateTime(QDate(2026, 5, 1), QTime(20, 15), Qt::UTC));
    // The count comes from the length of lateRecords: a sale and a withdrawal make 2.
    EXPECT_EQ(s.lateRecordCount, 2);
    const QVariantMap row = s.toRow();
    EXPECT_EQ(row.value("shift_id").toString(), "3");
    EXPECT_EQ(row.value("changed_after_close_at").toString(), "2026-05-01T20:15:00.000Z");
    EXPECT_EQ(row.value("late_record_count").toInt(), 2);

    // A window that did not change, or a server that says nothing of it: nothing shown.
    for (const char *text : {R"({"changedAfterClose":false,"changedAfterCloseAt":"2026-05-01T20:15:00Z"})", R"({})"}) {
        const DailySummary unchanged = DailySummary::fromJson(obj(text));
        // The flag decides: with changedAfterClose false, the time sent beside it is dropped.
        EXPECT_FALSE(unchanged.changedAfterCloseAt) << text;
        EXPECT_EQ(unchanged.lateRecordCount, 0) << text;
    }
}

TEST(DailySummaryOrder, WindowsThenIdText) {
    const QDateTime day = localMidnight(2026, 5, 1);
    auto make = [&](const char *id, std::optional<QDateTime> start) {
        DailySummary s;
        s.id = QString::fromLatin1(id);
        s.date = day;
        s.periodStart = start;
        return s;
    };
    // "2" starts at 23:59 the day before and "1" at 01:00. The two without a start fall between
    // them, as if at midnight, and are ordered by id as text, where "10" comes before "9".
    QList<DailySummary> list{make("9", std::nullopt), make("10", std::nullopt),
                             make("1", day.addSecs(3600).toUTC()), make("2", day.addSecs(-60).toUTC())};
    DailySummary::sortTurnos(list);
    QStringList ids;
    for (const auto &s : list) ids << *s.id;
    EXPECT_EQ(ids, (QStringList{"2", "10", "9", "1"}));
}

TEST(DailySummaryIds, LocalDraftTestAndStatus) {
    EXPECT_TRUE(dailySummaryIsLocalDraftId(QStringLiteral("  local:abc")));
    EXPECT_TRUE(dailySummaryIsLocalDraftId(QStringLiteral("local:shift-close:s1")));
    // Leading blanks are skipped but the prefix is case sensitive.
    EXPECT_FALSE(dailySummaryIsLocalDraftId(QStringLiteral("LOCAL:abc")));
    EXPECT_FALSE(dailySummaryIsLocalDraftId(QStringLiteral("31")));
    EXPECT_FALSE(dailySummaryIsLocalDraftId(std::nullopt));

    EXPECT_EQ(DailySummary::statusForDifference(150.005 - 150), "Balanced");
    // In doubles 150.01 - 150 is slightly less than 0.01, so a bare comparison with 0.01 would
    // call it balanced.
    EXPECT_EQ(DailySummary::statusForDifference(150.01 - 150), "Surplus") << "0.01 itself is not balanced";
    EXPECT_EQ(DailySummary::statusForDifference(149.98 - 150), "Shortage");
}

TEST(DailySummaryIds, EqualityIgnoresAmounts) {
    DailySummary a = DailySummary::fromJson(obj(R"({"id":"1","date":"2026-05-01","actualCash":5})"));
    DailySummary b = a;
    b.actualCash = 9;
    b.notes = QStringLiteral("x");
    // Equality does not see amounts or notes, so it cannot be used to detect that a summary's
    // figures changed; pendingSync does count.
    EXPECT_EQ(a, b);
    b.pendingSync = true;
    EXPECT_NE(a, b);
}

TEST(GenerateDailySummaryRequestJson, OptionalKeys) {
    const GenerateDailySummaryRequest bare{QStringLiteral("2026-05-01"), 100, 150.02, std::nullopt, std::nullopt};
    // Empty options leave their keys out of the body instead of sending null.
    EXPECT_EQ(bare.toJson(), obj(R"({"date":"2026-05-01","openingCash":100,"actualCash":150.02})"));
    const GenerateDailySummaryRequest full{QStringLiteral("2026-05-01"), 100, 150.02, QStringLiteral("x"),
                                           QStringLiteral("12")};
    EXPECT_EQ(full.toJson(),
              obj(R"({"date":"2026-05-01","openingCash":100,"actualCash":150.02,"notes":"x","locationId":"12"})"));
}
