/*
 * Checks what the cached cash outflows, sale returns and daily summaries hold after rows are
 * written, replaced, deleted or damaged. A test writes through a DAO, runs the resulting task with
 * runTask, and reads back through the same DAO or, for the stored columns themselves, through
 * tenant.sql. Raw SQL also plants stored values that the DAO calls here do not produce. Both
 * routes reach the fixture's one tenant database, so the steps of a test build on each other and
 * cannot be freely reordered. Several tests follow a row from its local id to the server's copy
 * that replaces it.
 */
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/utils/json_fields.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Fixed to UTC so that the day a row falls on does not depend on the time zone of the machine
// running the tests.
QDateTime utc(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC); }

// A missing date means "same as created", so the row is listed under the day it was made. A row
// with no date at all cannot be asked for here: the caller has to reset the field afterwards.
CashOutflow outflow(const QString &id, std::optional<QString> store, double amount, QDateTime created,
                    std::optional<QDateTime> date = std::nullopt) {
    CashOutflow o;
    o.id = id;
    o.locationId = std::move(store);
    o.amount = amount;
    o.createdAt = created;
    o.date = date ? date : std::optional<QDateTime>(created);
    return o;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which rows
// came back.
QStringList ids(const QList<CashOutflow> &list) {
    QStringList out;
    for (const auto &o : list) out << o.id;
    return out;
}

class DbCashOutflowCacheDao : public testsupport::TenantDbTest {
protected:
    CashOutflowCacheDao dao{db};
    // Reads the column by SQL, independently of how the DAO maps it. A null alone does not tell a
    // row without a shift from a row that is gone.
    QVariant shiftOf(const QString &id) {
        return tenant.sql([id](Db &d) { return d.scalar(QStringLiteral("SELECT shift_id FROM cash_outflows_cache WHERE id = ?"), {id}); });
    }
};

}  // namespace

TEST_F(DbCashOutflowCacheDao, ListForDayFiltersStoresAndHidesPendingDeletes) {
    const QDateTime day = utc(2025, 3, 7, 12);
    // The first flag marks a pending delete, as "gone" below shows. The second is true in these
    // tests only for rows made on the device, the ones with local_ ids.
    runTask(dao.upsert(outflow("a", QStringLiteral("1"), 10, day.addSecs(60)), false, false));
    runTask(dao.upsert(outflow("b", QStringLiteral("2"), 20, day.addSecs(120)), false, false));
    runTask(dao.upsert(outflow("c", std::nullopt, 30, day.addSecs(180)), false, false));
    runTask(dao.upsert(outflow("gone", QStringLiteral("1"), 40, day.addSecs(240)), true, false));
    runTask(dao.upsert(outflow("other-day", QStringLiteral("1"), 50, day.addDays(1)), false, false));

    const QString d = QStringLiteral("2025-03-07");
    // Newest first: c was made 180 seconds after noon, b 120 and a 60. With no store asked for,
    // the storeless c is listed too.
    EXPECT_EQ(ids(runTask(dao.listForDay(d))), (QStringList{"c", "b", "a"}));
    // An empty store and an empty list of stores filter nothing, exactly as if neither had been
    // given.
    EXPECT_EQ(ids(runTask(dao.listForDay(d, QString(), QStringList{}))), (QStringList{"c", "b", "a"}));
    // A chosen store wins over the list: with store 1 and the list holding only 2, the rows of
    // store 1 come back.
    EXPECT_EQ(ids(runTask(dao.listForDay(d, QStringLiteral("1"), QStringList{"2"}))), (QStringList{"a"}));
    // Once a list of stores is given, c drops out because it has no store and is not waiting to be
    // sent.
    EXPECT_EQ(ids(runTask(dao.listForDay(d, std::nullopt, QStringList{"1", "2"}))), (QStringList{"b", "a"}));

    const auto a = runTask(dao.listForDay(d, QStringLiteral("1")))[0];
    EXPECT_EQ(a.amount, 10.0);
    EXPECT_EQ(a.createdAt, day.addSecs(60));
    ASSERT_TRUE(a.date);
    EXPECT_EQ(isoDateOnly(*a.date), d);
    EXPECT_FALSE(a.shiftId);
}

TEST_F(DbCashOutflowCacheDao, DatesShiftsAndLocalTimes) {
    CashOutflow undated = outflow("undated", QStringLiteral("1"), 5, utc(2025, 3, 7));
    // Needed because the helper has already copied the creation time into the date.
    undated.date.reset();
    runTask(dao.upsert(undated, false, false, QStringLiteral("shift-A")));
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT date FROM cash_outflows_cache WHERE id = 'undated'")); }).toString(), "");

    // Re-storing a pulled row without a shift keeps the stored one.
    runTask(dao.upsert(undated, false, false));
    EXPECT_EQ(shiftOf("undated").toString(), "shift-A");

    const QDateTime local(QDate(2025, 3, 7), QTime(9, 30), Qt::LocalTime);
    runTask(dao.upsert(outflow("local_1", QStringLiteral("1"), 5, local), false, true));
    EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT created_at FROM cash_outflows_cache WHERE id = 'local_1'")); }).toString(),
              "2025-03-07T09:30:00.000") << "a device-local time is stored without zone";
    // The month and day lack their leading zeros, so the text is not an ISO date. The row is still
    // found by that same text, which shows the day is matched as stored, while the mapped date
    // comes back empty instead of failing the read.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("UPDATE cash_outflows_cache SET date = '2025-3-7' WHERE id = 'local_1'")); });
    EXPECT_TRUE(runTask(dao.listForDay(QStringLiteral("2025-3-7"))).at(0).date == std::nullopt);
}

TEST_F(DbCashOutflowCacheDao, SumForShiftCountsTheRowsThatNameIt) {
    const QDateTime opened = utc(2025, 3, 7, 8);
    runTask(dao.upsert(outflow("local_1", QStringLiteral("1"), 10, opened.addSecs(600)), false, true, QStringLiteral("S")));
    // Pending deletion, so its 7 must stay out of the sum although the row names shift S.
    runTask(dao.upsert(outflow("srv-cancel", QStringLiteral("1"), 7, opened.addSecs(700)), true, false, QStringLiteral("S")));
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("S"))), 10.0);
    // A shift that no row names sums to zero and is not an error.
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("nobody"))), 0.0);

    CashOutflow server = outflow("900", QStringLiteral("1"), 10, opened.addSecs(600));
    server.userId = QStringLiteral("u1");
    // The server's copy carries no shift of its own; replaceId has to take S from the local row
    // before that row goes.
    runTask(dao.replaceId(QStringLiteral("local_1"), server));
    EXPECT_TRUE(shiftOf("local_1").isNull());
    EXPECT_EQ(shiftOf("900").toString(), "S") << "the server copy stays in the shift it was made in";
    // Still 10 and not 20: the two copies of one withdrawal are never counted together.
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("S"))), 10.0);

    // Rows of the shift's store and day made after its opening that name no shift are not its.
    runTask(dao.upsert(outflow("no-shift-after", QStringLiteral("1"), 4, opened.addSecs(60)), false, false));
    runTask(dao.upsert(outflow("local_2", QStringLiteral("1"), 6, opened.addSecs(900)), false, true));
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("S"))), 10.0);

    // With 900 gone, what is left is the hidden srv-cancel and two rows without a shift, hence 0.
    // Deleting an id that does not exist passes quietly.
    runTask(dao.deleteById(QStringLiteral("900")));
    runTask(dao.deleteById(QStringLiteral("ghost")));
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("S"))), 0.0);
}

TEST_F(DbCashOutflowCacheDao, AWithdrawalSyncedAfterItsShiftClosedStaysInThatShift) {
    // 30 taken out in shift A; A closed and B opened without the server, then the sync.
    const QDateTime openedA = utc(2025, 3, 7, 8);
    const QDateTime openedB = utc(2025, 3, 7, 14);
    runTask(dao.upsert(outflow("local_30", QStringLiteral("1"), 30, openedA.addSecs(3600)), false, true,
                       QStringLiteral("A")));
    // The server's copy is created when the queue reaches it, long after B opened.
    CashOutflow server = outflow("901", QStringLiteral("1"), 30, openedB.addSecs(7200));
    runTask(dao.replaceId(QStringLiteral("local_30"), server));
    // The withdrawal was made at 09:00 and the server's copy is stamped 16:00, after B opened at
    // 14:00. Picking rows by time would move the 30 into B; the shift named on the local row
    // decides instead.
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("A"))), 30.0);
    EXPECT_EQ(runTask(dao.sumForShift(QStringLiteral("B"))), 0.0);
    const auto listed = runTask(dao.listForDay(QStringLiteral("2025-03-07"), QStringLiteral("1")));
    ASSERT_EQ(listed.size(), 1);
    // Replacing the id keeps the local creation time of 09:00, not the server's 16:00.
    EXPECT_EQ(listed[0].createdAt, openedA.addSecs(3600)) << "made when the device recorded it";
}

TEST_F(DbCashOutflowCacheDao, AWithdrawalWithoutAStoreShowsUntilTheServerGivesItOne) {
    const QDateTime day = utc(2025, 3, 7, 12);
    // Without a store but still waiting to be sent, this row shows under whatever list of stores
    // is asked for. The next one, also storeless but not waiting, does not.
    runTask(dao.upsert(outflow("local_s", std::nullopt, 15, day), false, true));
    runTask(dao.upsert(outflow("old-storeless", std::nullopt, 9, day.addSecs(60)), false, false));
    runTask(dao.upsert(outflow("b", QStringLiteral("2"), 20, day.addSecs(120)), false, false));
    const QString d = QStringLiteral("2025-03-07");
    // The local row is the older of the two, made at noon against two minutes later for b, so it
    // comes second.
    EXPECT_EQ(ids(runTask(dao.listForDay(d, std::nullopt, QStringList{"1", "2"}))), (QStringList{"b", "local_s"}));
    EXPECT_EQ(ids(runTask(dao.listForDay(d, std::nullopt, QStringList{"1"}))), (QStringList{"local_s"}));
    EXPECT_EQ(ids(runTask(dao.listForDay(d, QStringLiteral("1")))), QStringList{}) << "one store chosen: its own only";

    // The server put it in store 1: it shows there, and no longer among other stores.
    runTask(dao.replaceId(QStringLiteral("local_s"), outflow("902", QStringLiteral("1"), 15, day.addSecs(600))));
    EXPECT_EQ(ids(runTask(dao.listForDay(d, QStringLiteral("1")))), QStringList{"902"});
    EXPECT_EQ(ids(runTask(dao.listForDay(d, std::nullopt, QStringList{"2"}))), QStringList{"b"});
}

namespace {

// Without a creation time the summary stays undated, which the paging test needs. The total of 10
// is the same for every row, so a different total read back must have come from somewhere else.
SaleReturnSummary summary(const QString &id, const QString &sale, std::optional<QDateTime> created) {
    SaleReturnSummary s;
    s.id = id;
    s.saleOrderId = sale;
    s.status = QStringLiteral("Completed");
    s.totalAmount = 10;
    s.createdAt = created;
    return s;
}

// Both unnamed namespaces of this source file are one and the same, so this is an overload of the
// earlier helper, chosen by the element type of the list.
QStringList ids(const QList<SaleReturnSummary> &list) {
    QStringList out;
    for (const auto &s : list) out << s.id;
    return out;
}

class DbSaleReturnCacheDao : public testsupport::TenantDbTest {
protected:
    SaleReturnCacheDao dao{db};
    // Dereferences the result without a check, so the id must already be stored.
    SqlRow row(const QString &id) {
        return *tenant.sql([id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM sale_returns_summary_cache WHERE id = ?"), {id}); });
    }
};

}  // namespace

TEST_F(DbSaleReturnCacheDao, SummariesPageBySortTimeAndKeepShiftAndUser) {
    const QDateTime base = utc(2025, 1, 1);
    // Each row is one second newer than the one before. The sale is the remainder of i by 3, which
    // gives every sale 15 of the 45 rows.
    for (int i = 1; i <= 45; ++i)
        runTask(dao.upsertSummary(summary(QStringLiteral("r%1").arg(i), QStringLiteral("s%1").arg(i % 3), base.addSecs(i))));
    runTask(dao.upsertSummary(summary("undated", "s0", std::nullopt)));

    const auto page2 = runTask(dao.listAllPaged(2));
    // Pages hold 20 rows, newest first. Page 1 takes r45 to r26, page 2 r25 to r6, and page 3 the
    // last five plus the undated row.
    ASSERT_EQ(page2.size(), 20);
    EXPECT_EQ(page2.first().id, "r25");
    EXPECT_EQ(page2.last().id, "r6");
    const auto page3 = runTask(dao.listAllPaged(3));
    EXPECT_EQ(ids(page3), (QStringList{"r5", "r4", "r3", "r2", "r1", "undated"}));
    EXPECT_EQ(row("r1").value("sort_ts").toLongLong(), base.addSecs(1).toMSecsSinceEpoch());
    // A summary without a creation time gets sort time 0, which puts it behind every dated row.
    EXPECT_EQ(row("undated").value("sort_ts").toLongLong(), 0);
    EXPECT_EQ(runTask(dao.listBySaleOrder(QStringLiteral("s1"))).size(), 15);
    // Sale s1 has r1, r4 and so on up to r43, the newest, since 43 leaves 1 when divided by 3.
    EXPECT_EQ(runTask(dao.listBySaleOrder(QStringLiteral("s1"))).first().id, "r43");

    runTask(dao.upsertSummary(summary("r1", "s1", base.addSecs(1)), QStringLiteral("shift-1"), QStringLiteral("u1")));
    // Shift and user are kept separately: no shift here leaves shift-1 in place while the user
    // becomes u2. Further down a new shift without a user leaves u2 alone.
    runTask(dao.upsertSummary(summary("r1", "s1", base.addSecs(1)), std::nullopt, QStringLiteral("u2")));
    EXPECT_EQ(row("r1").value("shift_id").toString(), "shift-1");
    EXPECT_EQ(row("r1").value("user_id").toString(), "u2");
    runTask(dao.upsertSummary(summary("r1", "s1", base.addSecs(1)), QStringLiteral("shift-2")));
    EXPECT_EQ(row("r1").value("user_id").toString(), "u2");
    runTask(dao.upsertSummary(summary("undated", "s0", std::nullopt), QStringLiteral("shift-2"), QStringLiteral("u")));
    // The shift's list runs the other way from the pages: the undated row, with sort time 0, comes
    // first.
    EXPECT_EQ(ids(runTask(dao.listSummariesForShift(QStringLiteral("shift-2")))), (QStringList{"undated", "r1"}));
}

TEST_F(DbSaleReturnCacheDao, CorruptJsonFailsListsButIsSkippedForTheShift) {
    SaleReturnSummary s = summary("ok", "sale", utc(2025, 1, 2));
    // This number travels inside the summary and is separate from the shift S passed to
    // upsertSummary, under which the row is looked up.
    s.shiftId = 17;
    runTask(dao.upsertSummary(s, QStringLiteral("S")));
    runTask(dao.upsertSummary(summary("bad", "sale", utc(2025, 1, 1)), QStringLiteral("S")));
    runTask(dao.upsertSummary(summary("empty", "other", utc(2025, 1, 1)), QStringLiteral("S")));
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("UPDATE sale_returns_summary_cache SET summary_json = '{not json' WHERE id = 'bad'"));
        d.exec(QStringLiteral("UPDATE sale_returns_summary_cache SET summary_json = '' WHERE id = 'empty'"));
    });
    EXPECT_THROW(runTask(dao.listAllPaged(1)), JsonFormatError);
    // One unreadable row fails the whole list, even though "ok" belongs to the same sale.
    EXPECT_THROW(runTask(dao.listBySaleOrder(QStringLiteral("sale"))), JsonFormatError);
    // For the shift, both the broken and the empty text are skipped and the readable summary still
    // arrives.
    const auto forShift = runTask(dao.listSummariesForShift(QStringLiteral("S")));
    ASSERT_EQ(forShift.size(), 1);
    EXPECT_EQ(forShift[0], s) << "read back with its server shift id";

    SaleReturnDetail detail = SaleReturnDetail::fromJson(QJsonObject{{"id", "ok"}, {"total", 4}});
    runTask(dao.upsertDetail(detail));
    EXPECT_EQ(runTask(dao.getDetail(QStringLiteral("ok")))->totalAmount, 4.0);
    EXPECT_FALSE(runTask(dao.getDetail(QStringLiteral("missing"))));
    tenant.sql([](Db &d) {
        // Empty text counts as no detail at all, while '[1]' is valid JSON but not an object and
        // therefore throws.
        d.exec(QStringLiteral("INSERT INTO sale_returns_detail_cache (id, detail_json) VALUES ('blank', ''), ('broken', '[1]')"));
    });
    EXPECT_FALSE(runTask(dao.getDetail(QStringLiteral("blank"))));
    EXPECT_THROW(runTask(dao.getDetail(QStringLiteral("broken"))), JsonFormatError);
}

TEST_F(DbSaleReturnCacheDao, OpenTurnBackfillFollowsTheStoreOfTheSale) {
    tenant.sql([](Db &d) {
        // The first store is written with a leading blank on purpose: it must still match store 1
        // in the backfill.
        d.exec(QStringLiteral("INSERT INTO sales (id, local_id, location_id) VALUES ('sale-1', 'l1', ' 1'), ('sale-2', 'l2', '2')"));
    });
    const QDateTime opened = utc(2025, 1, 1, 8);
    // Only this row meets every condition. The next four each miss one: made a second before the
    // opening, sold in another store, belonging to a sale that is not stored, or already holding a
    // shift.
    runTask(dao.upsertSummary(summary("local_after", "sale-1", opened.addSecs(1))));
    runTask(dao.upsertSummary(summary("local_before", "sale-1", opened.addSecs(-1))));
    runTask(dao.upsertSummary(summary("local_other-store", "sale-2", opened.addSecs(1))));
    runTask(dao.upsertSummary(summary("local_unknown-sale", "sale-9", opened.addSecs(1))));
    runTask(dao.upsertSummary(summary("local_has-shift", "sale-1", opened.addSecs(1)), QStringLiteral("OLD")));
    // Pulled from the server without a shift (another till's, made where no shift was open): it
    // keeps none, and an id that only looks like a pattern is not taken for a local one.
    runTask(dao.upsertSummary(summary("300", "sale-1", opened.addSecs(1))));
    // In an SQL LIKE the underscore stands for any one character, so an unescaped local_ pattern
    // would also match localX1.
    runTask(dao.upsertSummary(summary("localX1", "sale-1", opened.addSecs(1))));
    // The return value counts the rows that were given the shift.
    EXPECT_EQ(runTask(dao.backfillShiftIdForOpenTurn(QStringLiteral("1"), opened, QStringLiteral("S"))), 1);
    EXPECT_EQ(ids(runTask(dao.listSummariesForShift(QStringLiteral("S")))), (QStringList{"local_after"}));
    EXPECT_TRUE(row("300").value("shift_id").isNull());
}

TEST_F(DbSaleReturnCacheDao, ReplacePendingIdMovesBothRows) {
    runTask(dao.upsertSummary(summary("local_1", "sale-1", utc(2025, 1, 1)), QStringLiteral("S"), QStringLiteral("u")));
    runTask(dao.upsertDetail(SaleReturnDetail::fromJson(QJsonObject{{"id", "local_1"}})));
    // The id arrives as a number and is looked up as the text "77" from here on.
    SaleReturnDetail server = SaleReturnDetail::fromJson(QJsonObject{
        {"id", 77}, {"saleOrderId", "sale-1"}, {"total", 9.5}, {"status", "Completed"},
        {"createdAt", "2025-01-01T00:00:01Z"}, {"userFullName", "Ana"},
        {"items", QJsonArray{QJsonObject{{"id", 1}, {"quantity", 1}, {"unitPrice", 9.5}}}}});
    runTask(dao.replacePendingId(QStringLiteral("local_1"), server));
    EXPECT_FALSE(runTask(dao.getDetail(QStringLiteral("local_1"))));
    EXPECT_EQ(runTask(dao.getDetail(QStringLiteral("77")))->items.size(), 1);
    const auto list = runTask(dao.listBySaleOrder(QStringLiteral("sale-1")));
    // One row and not two: the summary moved along with the detail. Its total of 9.5 comes from
    // the server, as the local one held 10.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, "77");
    EXPECT_EQ(list[0].totalAmount, 9.5);
    EXPECT_EQ(list[0].userFullName, QStringLiteral("Ana"));
    // Made on this till: it keeps the shift and the user it was recorded with.
    EXPECT_EQ(row("77").value("shift_id").toString(), "S");
    EXPECT_EQ(row("77").value("user_id").toString(), "u");
}

TEST_F(DbSaleReturnCacheDao, DailySummariesRowsAndNegativeStockFlag) {
    // The fixture serves only for its database here; none of its sale return members are used.
    DailySummaryDao daily(db);
    auto summaryRow = [](const char *id, const char *date, const char *start, int closed) {
        return QVariantMap{{"id", id}, {"date", date}, {"period_start", start}, {"location_id", "1"}, {"is_closed", closed}};
    };
    // With no summary stored there is nothing to flag, so the answer is false.
    EXPECT_FALSE(runTask(daily.markHasNegativeStockAlertForLocation(QStringLiteral("1"))));
    runTask(daily.upsertAll({summaryRow("closed", "2025-01-09", "08:00", 1), summaryRow("old", "2025-01-07", "08:00", 0),
                             summaryRow("local:a", "2025-01-08", "08:00", 0), summaryRow("local:b", "2025-01-08", "14:00", 0)}));
    EXPECT_FALSE(runTask(daily.markHasNegativeStockAlertForLocation(QStringLiteral("2"))));
    // The flag goes to one row: the latest one still open. The summary of the 9th is closed, so
    // the 8th is next, and of its two periods the one starting at 14:00 beats 08:00, which leaves
    // local:b.
    EXPECT_TRUE(runTask(daily.markHasNegativeStockAlertForLocation(QStringLiteral("1"))));
    const auto all = runTask(daily.getAll());
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].value("id").toString(), "closed");
    for (const auto &r : all) {
        const bool flagged = r.value("id").toString() == "local:b";
        EXPECT_EQ(r.value("has_negative_stock_alert").toInt(), flagged ? 1 : 0) << r.value("id").toString().toStdString();
        // Flagging also marks the row as waiting to be sent, and the other rows must not be
        // touched.
        EXPECT_EQ(r.value("pending_sync").toInt(), flagged ? 1 : 0);
    }
    // One day's rows: the day itself and times within it, not the neighbouring days.
    runTask(daily.upsertAll({summaryRow("late", "2025-01-08T23:59:59.999", "23:00", 0),
                             summaryRow("next", "2025-01-080", "08:00", 0)}));
    QStringList ofDay;
    for (const auto &r : runTask(daily.getByDatePrefix(QStringLiteral("2025-01-08")))) ofDay << r.value("id").toString();
    // Sorted because the order within a day is not what is checked.
    ofDay.sort();
    // The match is on the beginning of the stored text, so "2025-01-080" is included as well.
    EXPECT_EQ(ofDay, (QStringList{"late", "local:a", "local:b", "next"}));
    EXPECT_EQ(runTask(daily.getByDatePrefix(QStringLiteral("2025-01-1"))).size(), 0);
    // An empty prefix matches everything: the first four rows and the two added after them.
    EXPECT_EQ(runTask(daily.getByDatePrefix(QString())).size(), 6);
    runTask(daily.deleteById(QStringLiteral("late")));
    runTask(daily.deleteById(QStringLiteral("next")));
    runTask(daily.updatePhysicalCountSyncJson(QStringLiteral("old"), QStringLiteral("{\"n\":1}")));
    EXPECT_EQ(runTask(daily.getById(QStringLiteral("old")))->value("physical_count_sync_json").toString(), "{\"n\":1}");
    // No row above sets a status, so this is the value a row gets when none is given.
    EXPECT_EQ(runTask(daily.getById(QStringLiteral("old")))->value("status").toString(), "Balanced");
    runTask(daily.deleteById(QStringLiteral("old")));
    EXPECT_FALSE(runTask(daily.getById(QStringLiteral("old"))));
    // Map keys name columns, and SQL cannot bind a column name as a parameter, so a key that is
    // not a known column has to be refused.
    EXPECT_THROW(runTask(daily.upsertAll({QVariantMap{{"id", "x"}, {"date", "d"}, {"date) VALUES (1); --", 1}}})),
                 std::invalid_argument);
}
