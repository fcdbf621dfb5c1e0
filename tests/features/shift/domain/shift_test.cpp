/*
 * Checks that shift records survive untidy input and a round trip through the local database.
 * Server JSON goes through Shift::fromJson, which falls back instead of throwing, while local rows
 * go through LocalShift::fromRow, which refuses a row without its required columns. Row tests
 * start from one minimal row and add or spoil single columns, and a fake clock fixes the times
 * that are stamped on reading, writing and copying.
 */
#include "features/shift/domain/shift.h"

#include "support/fake_clock.h"
#include "support/test_text.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
using testsupport::obj;

// Enough columns for fromRow to accept the row. Inserting under a name already present replaces
// its value, which is how the tests spoil one column at a time.
SqlRow minimalRow() {
    return SqlRow{{"local_id", "L1"},        {"organization_id", qlonglong(1)}, {"location_id", qlonglong(2)},
                  {"opened_by_user_id", qlonglong(3)}, {"opened_at", "2025-03-01T08:00:00.000Z"},
                  {"opening_cash", 100.0},   {"status", "open"}};
}
}  // namespace

TEST(ShiftRecord, ServerJsonReadersAreLenient) {
    struct Case {
        const char *json;
        qint64 id;
        double openingCash;
        ShiftStatus status;
    };
    // A decimal comma reads as 12.5, the padded and capitalised status still reads as closed, and
    // the number 42.9 is cut to 42. The second case falls back to 0, 0 and open in place of an
    // exception.
    const Case cases[] = {
        {R"({"id": "42", "openingCash": "12,5", "status": " Closed "})", 42, 12.5, ShiftStatus::closed},
        {R"({"Id": "42.5", "OpeningCash": "1.234,5", "Status": "cerrado"})", 0, 0, ShiftStatus::open},
        {R"({"id": 42.9, "openingCash": 3})", 42, 3, ShiftStatus::open},
    };
    for (const Case &c : cases) {
        const Shift shift = Shift::fromJson(obj(c.json));
        EXPECT_EQ(shift.id, c.id) << c.json;
        EXPECT_DOUBLE_EQ(shift.openingCash, c.openingCash) << c.json;
        EXPECT_EQ(shift.status, c.status) << c.json;
    }
    testsupport::FakeClock clock;
    // Without an opening time the given clock's current time stands in.
    const Shift noOpening = Shift::fromJson(obj(R"({"actualPhysicalCash": 80})"), &clock);
    EXPECT_EQ(noOpening.openedAt, clock.nowUtc());
    EXPECT_EQ(noOpening.actualCash, 80.0);
    const Shift timed = Shift::fromJson(obj(R"({"openedAt": "2025-03-01T10:00:00", "closedAt": "2025-03-01T18:00:00Z"})"));
    // The time without a zone is taken as four hours behind UTC, so 10:00 becomes 14:00 UTC, while
    // the one ending in Z stays at 18:00.
    EXPECT_EQ(timed.openedAt, QDateTime(QDate(2025, 3, 1), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(timed.closedAt, QDateTime(QDate(2025, 3, 1), QTime(18, 0), Qt::UTC));
}

TEST(ShiftRecord, RowsReadAndWriteBack) {
    testsupport::FakeClock clock;
    SqlRow row = minimalRow();
    row.insert("pending_sync", qlonglong(2));
    row.insert("conflict_state", "");
    const LocalShift shift = LocalShift::fromRow(row);
    // A flag of 2 does not count as set, and an empty conflict state reads as none, which is then
    // written back as null.
    EXPECT_FALSE(shift.pendingSync);
    EXPECT_FALSE(shift.conflictState);
    EXPECT_EQ(shift.openedAt, QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC));
    const SqlRow written = shift.toRow(&clock);
    EXPECT_EQ(written.size(), LocalShift::columns().size());
    EXPECT_TRUE(written.value("conflict_state").isNull());
    EXPECT_EQ(written.value("updated_at").toString(), "2026-01-15T12:00:00.000Z");
    EXPECT_EQ(written.value("opened_at").toString(), "2025-03-01T08:00:00.000Z");
    EXPECT_EQ(LocalShift::fromRow(written), shift);

    SqlRow superseded = minimalRow();
    superseded.insert("conflict_state", " Superseded ");
    EXPECT_EQ(LocalShift::fromRow(superseded).conflictState, LocalShiftConflictState::superseded);

    // Each of these is spoiled alone: a null, or for the opening time a word that is no date, must
    // throw and not yield a half-read shift.
    for (const char *column : {"local_id", "opened_at", "organization_id", "opening_cash"}) {
        SqlRow broken = minimalRow();
        broken.insert(column, column == QString("opened_at") ? QVariant("ayer") : QVariant());
        EXPECT_THROW(LocalShift::fromRow(broken), std::runtime_error) << column;
    }
}

TEST(ShiftRecord, TentativeRowBecomesShiftWithoutId) {
    LocalShift tentative = LocalShift::fromRow(minimalRow());
    // Waiting to be sent and without a server id, the shift is tentative, and its id reads as 0
    // once converted.
    tentative.pendingSync = true;
    EXPECT_TRUE(tentative.isTentative());
    EXPECT_EQ(tentative.toShift().id, 0);
    testsupport::FakeClock clock;
    // The copy replaces the named field, keeps the local id and stamps the clock's time as the
    // update time.
    const LocalShift copy = tentative.copyWith({.totalSales = 50.0}, &clock);
    EXPECT_DOUBLE_EQ(copy.totalSales, 50);
    EXPECT_EQ(copy.updatedAt, clock.nowUtc());
    EXPECT_EQ(copy.localId, tentative.localId);
}
