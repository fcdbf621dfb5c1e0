/*
 * Runs SaleDao against the SQLite database supplied by the base fixture, covering storage, the
 * move from a local id to a server id, shift attribution, totals and paging. DAO calls return
 * tasks that runTask drives to completion, while tenant.sql runs raw SQL on the same data. Tests
 * seed rows through one of these two routes and often check them through the other, so a mistake
 * shared by the DAO's writes and reads still shows. Steps inside a test build on the rows left by
 * earlier steps, so their order matters.
 */
#include "core/database/daos/sale_dao.h"

#include "support/fake_clock.h"
#include "support/tenant_db.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Days count within March 2025, so utc(1, 12) is noon UTC on the 1st.
QDateTime utc(int day, int hour, int minute = 0) { return QDateTime(QDate(2025, 3, day), QTime(hour, minute), Qt::UTC); }

// Builds a sale in store "7" with two lines. The total is set independently of the lines, whose
// subtotals add up to 12 against a default total of 10, so the tests on sums depend on this
// argument alone.
Sale makeSale(const QString &id, SaleStatus status = SaleStatus::confirmed, double total = 10,
              QDateTime created = utc(1, 12)) {
    Sale sale;
    sale.id = id;
    sale.folio = "F-" + id;
    sale.status = status;
    sale.total = total;
    sale.locationId = "7";
    sale.createdAt = created;
    SaleLine a;
    a.productId = "p1";
    a.productName = "Café";
    a.quantity = 2;
    a.unitPrice = 3;
    a.subtotal = 6;
    // Copied from the first line and then given its own product and a line id. The first line
    // keeps its id unset, so a sale read back covers lines both with and without one.
    SaleLine b = a;
    b.productId = "p2";
    b.id = "srv-line";
    sale.lines = {a, b};
    return sale;
}

class DbSaleDaoTest : public testsupport::TenantDbTest {
protected:
    // Must stay declared above dao: members are initialised in declaration order and dao is built
    // from this pointer. Sharing it lets a test move the time that the DAO sees.
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    SaleDao dao{db, clock};

    // Counts in raw SQL instead of asking the DAO, so the answer does not depend on the read
    // methods under test.
    int rowsWithId(const QString &id) {
        auto fn = [id](Db &d) { return d.scalar("SELECT COUNT(*) FROM sales WHERE id = ?", {id}).toInt(); };
        return tenant.sql(fn);
    }
};

}  // namespace

// Stores an unsynced sale and reads it back by id and by local id, then writes the same sale three
// more times to show which columns a repeated upsert keeps, replaces or clears.
TEST_F(DbSaleDaoTest, OfflineSaleReadsBackWithLinesAndPayments) {
    Sale sale = makeSale("uuid-1");
    sale.folio = "PROVISIONAL-UUID1";
    SaleOrderPayment cash;
    cash.amount = 4;
    cash.paymentMethodId = 1;
    cash.paymentMethodName = "Efectivo";
    // Paid in dollars: the currency, the amount in it and the rate are kept with the payment.
    cash.currencyId = "2";
    cash.currencyCode = "USD";
    // 0.2 at a rate of 20 gives the 4 held in amount, so the three figures agree with each other.
    cash.amountForeign = 0.2;
    cash.exchangeRateSnapshot = 20;
    sale.payments = {cash};
    // After the sale come the synced flag, the local id and the shift id.
    runTask(dao.upsertSale(sale, false, QString("uuid-1"), QString("shift-1")));

    const auto byId = runTask(dao.getById("uuid-1"));
    ASSERT_TRUE(byId);
    EXPECT_FALSE(byId->isSynced);
    EXPECT_EQ(byId->lines, sale.lines);
    ASSERT_EQ(byId->payments.size(), 1);
    EXPECT_EQ(byId->payments[0].paymentMethodName, QString("Efectivo"));
    EXPECT_EQ(byId->payments[0], cash);
    EXPECT_EQ(byId->createdAt, sale.createdAt);
    EXPECT_TRUE(runTask(dao.getByLocalId("uuid-1")));

    // Without a shift the stored one stays; with one it is replaced.
    runTask(dao.upsertSale(sale, false, QString("uuid-1")));
    auto shiftOf = [](Db &d) { return d.scalar("SELECT shift_id FROM sales WHERE id = 'uuid-1'").toString(); };
    EXPECT_EQ(tenant.sql(shiftOf), "shift-1");
    runTask(dao.upsertSale(sale, false, QString("uuid-1"), QString("shift-2")));
    EXPECT_EQ(tenant.sql(shiftOf), "shift-2");

    // No payments: stored as NULL, read as none.
    sale.payments.clear();
    runTask(dao.upsertSale(sale));
    auto payments = [](Db &d) { return d.scalar("SELECT payments_json FROM sales WHERE id = 'uuid-1'"); };
    EXPECT_TRUE(tenant.sql(payments).isNull());
}

// Four kinds of damage: text that is not JSON, an object where a list belongs, a list of numbers
// instead of objects, and an amount that is not a number. In each case getById must still return
// the sale with both lines and an empty payment list.
TEST_F(DbSaleDaoTest, UnreadablePaymentsGiveNoPaymentsButTheRestOfTheRow) {
    runTask(dao.upsertSale(makeSale("s1")));
    for (const char *bad : {"no es json", "{\"amount\": 1}", "[1, 2]", "[{\"amount\": \"x\"}]"}) {
        auto corrupt = [bad](Db &d) { d.exec("UPDATE sales SET payments_json = ? WHERE id = 's1'", {bad}); };
        tenant.sql(corrupt);
        const auto sale = runTask(dao.getById("s1"));
        // The streamed text names the input that failed, since the four rounds share these checks.
        ASSERT_TRUE(sale) << bad;
        EXPECT_TRUE(sale->payments.isEmpty()) << bad;
        EXPECT_EQ(sale->lines.size(), 2) << bad;
    }
}

// The row changes its id from "uuid-1" to "900" but stays reachable through its local id, which
// getByLocalId and the sync queue's lookups go by. The shift is known to the local row alone, so
// the swap has to carry it over.
TEST_F(DbSaleDaoTest, IdSwapKeepsLocalIdShiftAndLines) {
    runTask(dao.upsertSale(makeSale("uuid-1"), false, QString("uuid-1"), QString("shift-1")));
    Sale server = makeSale("900");
    server.folio = "F-900";
    runTask(dao.markSyncedFromServerSale("uuid-1", server));

    EXPECT_FALSE(runTask(dao.getById("uuid-1")));
    const auto swapped = runTask(dao.getByLocalId("uuid-1"));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(swapped->id, "900");
    EXPECT_EQ(swapped->folio, "F-900");
    EXPECT_TRUE(swapped->isSynced);
    EXPECT_EQ(swapped->lines.size(), 2);
    // Three checks at once: the shift survived the swap, no line is left under the old id, and
    // foreign key enforcement, which SQLite keeps per connection, reads as on afterwards.
    auto check = [](Db &d) {
        return std::tuple{d.scalar("SELECT shift_id FROM sales WHERE id = '900'").toString(),
                          d.scalar("SELECT COUNT(*) FROM sale_lines WHERE sale_id = 'uuid-1'").toInt(),
                          d.scalar("PRAGMA foreign_keys").toInt()};
    };
    EXPECT_EQ(tenant.sql(check), std::tuple(QString("shift-1"), 0, 1));
    EXPECT_TRUE(runTask(dao.hasSyncedSaleWithOfflineLocalId("uuid-1")));

    // A pulled copy without a local id replaces the row and keeps the offline identity, by which
    // the queue's replay still finds the sale.
    runTask(dao.upsertSale(server));
    const auto pulled = runTask(dao.getByLocalId("uuid-1"));
    ASSERT_TRUE(pulled);
    EXPECT_EQ(pulled->id, "900");
}

// Two rows describe one sale here: the local one, with the local id and shift, and the pulled one,
// which already holds id "900". The swap has to merge them, keeping the offline identity from the
// first and the folio and id from the server.
TEST_F(DbSaleDaoTest, SwapOntoAnExistingServerCopyRebuildsToOneRow) {
    runTask(dao.upsertSale(makeSale("uuid-1"), false, QString("uuid-1"), QString("shift-1")));
    Sale pulled = makeSale("900");
    // The pulled copy keeps one line, so the count of 2 checked at the end rules out both its line
    // set surviving unchanged and the two sets being added together.
    pulled.lines.removeLast();
    runTask(dao.upsertSale(pulled));  // a pull stored the server's copy first

    // With "900" already taken, markSynced throws instead of merging. The local row must survive
    // that failure, because "shift-1", expected further down, was stored nowhere else. Foreign key
    // enforcement must also still be on after the throw.
    EXPECT_THROW(runTask(dao.markSynced("uuid-1", "900", "F-900")), SqlError);
    auto foreignKeys = [](Db &d) { return d.scalar("PRAGMA foreign_keys").toInt(); };
    EXPECT_EQ(tenant.sql(foreignKeys), 1);

    Sale server = makeSale("900");
    server.folio = "F-900";
    // The spaces around the local id are deliberate input: the row must still be found, and the
    // settings_cache key read below holds the trimmed id.
    runTask(dao.markSyncedFromServerSale(" uuid-1 ", server));
    auto rows = [](Db &d) {
        return std::tuple{d.query("SELECT id, local_id, shift_id, folio, is_synced FROM sales"),
                          d.scalar("SELECT COUNT(*) FROM sale_lines WHERE sale_id = '900'").toInt(),
                          d.scalar("SELECT data_json FROM settings_cache WHERE cache_key = 'sale_sync_rebuild_uuid-1'")};
    };
    const auto [sales, lines, event] = tenant.sql(rows);
    ASSERT_EQ(sales.size(), 1);
    EXPECT_EQ(sales[0].value("id").toString(), "900");
    EXPECT_EQ(sales[0].value("local_id").toString(), "uuid-1");
    EXPECT_EQ(sales[0].value("shift_id").toString(), "shift-1");
    EXPECT_EQ(sales[0].value("folio").toString(), "F-900");
    EXPECT_EQ(sales[0].value("is_synced").toInt(), 1);
    EXPECT_EQ(lines, 2);
    // The rebuild leaves a JSON record with both ids and a non-empty error text, so the merge can
    // be traced later.
    const QJsonObject logged = QJsonDocument::fromJson(event.toString().toUtf8()).object();
    EXPECT_EQ(logged.value("localId").toString(), "uuid-1");
    EXPECT_EQ(logged.value("serverId").toString(), "900");
    EXPECT_FALSE(logged.value("error").toString().isEmpty());
}

// An unknown local id, or a blank id on either side, must leave the table as it was, without an
// error. The last part covers a row that already carries the server's id.
TEST_F(DbSaleDaoTest, SwapEdgeCasesChangeNothing) {
    runTask(dao.upsertSale(makeSale("uuid-1"), false, QString("uuid-1")));
    runTask(dao.markSynced("missing", "900", "F"));   // no row: nothing, no error
    runTask(dao.markSynced("  ", "900", "F"));         // blank ids: nothing
    runTask(dao.markSyncedFromServerSale("", makeSale("900")));
    runTask(dao.markSyncedFromServerSale("uuid-1", makeSale("  ")));
    EXPECT_EQ(rowsWithId("uuid-1"), 1);
    EXPECT_EQ(rowsWithId("900"), 0);
    // Already under the server id: only the flag and folio change.
    runTask(dao.upsertSale(makeSale("901"), false, QString("loc-901")));
    // The row is addressed by its local id "loc-901", although its id already equals the server id
    // passed second.
    runTask(dao.markSynced("loc-901", "901", "F-NEW"));
    const auto sale = runTask(dao.getById("901"));
    ASSERT_TRUE(sale);
    EXPECT_TRUE(sale->isSynced);
    EXPECT_EQ(sale->folio, "F-NEW");
}

// The shift opens at 10:00. A synced sale with a final folio counts by its shift id, even at
// 09:00. An unsynced sale, or one with a provisional folio, counts when it was made after the
// opening and carries some shift id, even another one. Store and status must fit in both cases:
// confirmed and fully returned sales count, drafts and cancelled ones do not.
TEST_F(DbSaleDaoTest, TurnoverCountsOnlyTheShiftsSales) {
    const QDateTime opened = utc(1, 10);
    struct Row {
        const char *id;
        const char *status;
        const char *location;
        // A null pointer becomes SQL NULL on insert, meaning a sale that belongs to no shift.
        const char *shift;
        const char *folio;
        int synced;
        QDateTime created;
        bool counted;
    };
    const Row rows[] = {
        {"unsynced-after", "confirmed", "7", "other", "F", 0, utc(1, 11), true},
        {"unsynced-before", "confirmed", "7", "other", "F", 0, utc(1, 9), false},
        {"provisional-after", "confirmed", "7", "other", "PROVISIONAL-1", 1, utc(1, 11), true},
        // Rung up while no shift was open: outside every shift, whatever its time reads.
        {"provisional-no-shift-after", "confirmed", "7", nullptr, "PROVISIONAL-2", 1, utc(1, 11), false},
        {"unsynced-no-shift-after", "confirmed", "7", nullptr, "F", 0, utc(1, 11), false},
        {"synced-with-shift", "confirmed", "7", "sh", "F", 1, utc(1, 9), true},
        {"synced-no-shift", "confirmed", "7", nullptr, "F", 1, utc(1, 11), false},
        {"blank-store", "fullyReturned", " 7 ", "sh", "F", 1, utc(1, 11), true},
        {"other-store", "confirmed", "8", "sh", "F", 1, utc(1, 11), false},
        {"draft", "draft", "7", "sh", "F", 0, utc(1, 11), false},
        {"cancelled", "cancelled", "7", "sh", "F", 0, utc(1, 11), false},
    };
    // Plain inserts allow combinations such as a store id with spaces around it. Times are written
    // as UTC text with milliseconds, for example 2025-03-01T11:00:00.000Z.
    auto arrange = [&rows](Db &d) {
        for (const Row &r : rows)
            d.exec("INSERT INTO sales (id, status, location_id, shift_id, folio, is_synced, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {r.id, r.status, r.location, r.shift ? SqlValue(r.shift) : SqlValue(), r.folio, r.synced,
                    r.created.toString(Qt::ISODateWithMs)});
    };
    tenant.sql(arrange);
    // The store is passed with a leading space and one row holds " 7 ", so both sides have to be
    // trimmed before they are compared.
    const QList<Sale> turnover = runTask(dao.getConfirmedSalesForShiftTurnover(" 7", "sh", opened));
    QStringList ids;
    for (const Sale &s : turnover) ids << s.id;
    // Both lists are sorted because the test is about which sales are counted, not the order they
    // come back in.
    ids.sort();
    QStringList expected;
    for (const Row &r : rows)
        if (r.counted) expected << r.id;
    expected.sort();
    EXPECT_EQ(ids, expected);
}

// One row out of eight should move to the new shift. The others each hold one reason to stay: a
// locally closed shift, being synced, having no shift, or being on the new shift already.
TEST_F(DbSaleDaoTest, BackfillRepointsOpenTurnSalesButNotThoseOfAClosedLocalShift) {
    const QDateTime opened = utc(1, 10);
    auto arrange = [](Db &d) {
        // The one row in shifts. "old-open", "kept" and "new" have no row there, so "closed-here"
        // is the sole shift known locally to be closed.
        d.exec("INSERT INTO shifts (local_id, organization_id, location_id, opened_by_user_id, opened_at, status) "
               "VALUES ('closed-here', 1, 7, 1, '2025-03-01T06:00:00Z', 'closed')");
        const QString insert = "INSERT INTO sales (id, local_id, status, location_id, shift_id, folio, is_synced, "
                               "created_at) VALUES (?, ?, 'confirmed', '7', ?, ?, ?, ?)";
        // The row that moves: unsynced, with a shift id that is not closed locally. It was sold at
        // 09:00, before the 10:00 opening, so the time of sale does not hold it back.
        d.exec(insert, {"unsynced-before", "l1", "old-open", "F", 0, "2025-03-01T09:00:00.000Z"});
        d.exec(insert, {"unsynced-in-closed", "l2", "closed-here", "F", 0, "2025-03-01T07:00:00.000Z"});
        // Sold here while no shift was open and sent so, though the server's copy, booked at its
        // arrival, reads after this opening: never swept into it.
        d.exec(insert, {"synced-no-shift-after", "l3", SqlValue(), "F", 1, "2025-03-01T11:00:00.000Z"});
        d.exec(insert, {"synced-with-shift", "l4", "kept", "F", 1, "2025-03-01T11:00:00.000Z"});
        d.exec(insert, {"unsynced-already-new", "l5", "new", "F", 0, "2025-03-01T10:30:00.000Z"});
        // Another till's sales, pulled from the server outside any shift: a clock that puts them
        // after this opening does not bring them into it.
        d.exec(insert, {"other-till-after", SqlValue(), SqlValue(), "F", 1, "2025-03-01T11:00:00.000Z"});
        d.exec(insert, {"other-till-blank-local", " ", SqlValue(), "F", 1, "2025-03-01T11:00:00.000Z"});
        // Sold here while no shift was open (after a close, before this opening): booked outside
        // any shift, never swept into the next one.
        d.exec(insert, {"unsynced-no-shift-before", "l6", SqlValue(), "F", 0, "2025-03-01T09:30:00.000Z"});
    };
    tenant.sql(arrange);
    // Rows already on the shift are not rewritten, so only the moved row counts, and a second pass
    // finds nothing to do.
    EXPECT_EQ(runTask(dao.backfillShiftIdForOpenTurn("7", opened, "new")), 1);
    EXPECT_EQ(runTask(dao.backfillShiftIdForOpenTurn("7", opened, "new")), 0);
    // A NULL shift reads as an empty string in this map, which is why sales outside any shift are
    // compared with "".
    auto shifts = [](Db &d) {
        QMap<QString, QString> out;
        for (const SqlRow &row : d.query("SELECT id, shift_id FROM sales"))
            out.insert(row.value("id").toString(), row.value("shift_id").toString());
        return out;
    };
    const auto result = tenant.sql(shifts);
    EXPECT_EQ(result.value("unsynced-before"), "new");
    EXPECT_EQ(result.value("unsynced-in-closed"), "closed-here");
    EXPECT_EQ(result.value("synced-no-shift-after"), "");
    EXPECT_EQ(result.value("synced-with-shift"), "kept");
    EXPECT_EQ(result.value("unsynced-already-new"), "new");
    EXPECT_EQ(result.value("other-till-after"), "");
    EXPECT_EQ(result.value("other-till-blank-local"), "");
    EXPECT_EQ(result.value("unsynced-no-shift-before"), "");
    // The two are "unsynced-already-new" and "unsynced-before". The second was sold before the
    // opening, so it is counted through the shift id that the backfill gave it.
    EXPECT_EQ(runTask(dao.getConfirmedSalesForShiftTurnover("7", "new", opened)).size(), 2);
}

TEST_F(DbSaleDaoTest, DayTotalUsesTheUtcDateOfCountedSales) {
    // A day without sales sums to zero, not to an error or a missing value.
    EXPECT_EQ(runTask(dao.sumConfirmedSalesTotalForDay("2025-03-02", "7")), 0);
    // 23:30 at UTC-5 on the 1st is the 2nd in UTC.
    const QDateTime lateLocal(QDate(2025, 3, 1), QTime(23, 30), QTimeZone(-5 * 3600));
    runTask(dao.upsertSale(makeSale("a", SaleStatus::confirmed, 10, lateLocal)));
    runTask(dao.upsertSale(makeSale("b", SaleStatus::fullyReturned, 5, utc(2, 1))));
    // The excluded sales are 100 each, so counting one by mistake could not pass for the expected
    // 10 + 5 = 15.
    runTask(dao.upsertSale(makeSale("c", SaleStatus::cancelled, 100, utc(2, 1))));
    runTask(dao.upsertSale(makeSale("d", SaleStatus::draft, 100, utc(2, 1))));
    EXPECT_DOUBLE_EQ(runTask(dao.sumConfirmedSalesTotalForDay("2025-03-02", "7")), 15);
    EXPECT_DOUBLE_EQ(runTask(dao.sumConfirmedSalesTotalForDay("2025-03-01", "7")), 0);
}

// The start instant is included and the end instant is not, so adjoining business days never count
// a sale twice.
TEST_F(DbSaleDaoTest, RangeTotalFollowsTheGivenInstants) {
    // The business day 1 March at UTC-5 runs from 05:00 UTC on the 1st to 05:00 UTC on the 2nd.
    const QTimeZone minus5(-5 * 3600);
    const QDateTime from(QDate(2025, 3, 1), QTime(0, 0), minus5);
    const QDateTime to(QDate(2025, 3, 2), QTime(0, 0), minus5);
    // 21:30 at UTC-5 is 02:30 UTC on the 2nd. A sum by UTC date would put this sale on the wrong
    // day, while the range keeps it in.
    runTask(dao.upsertSale(makeSale("late", SaleStatus::confirmed, 10, QDateTime(QDate(2025, 3, 1), QTime(21, 30), minus5))));
    runTask(dao.upsertSale(makeSale("edge", SaleStatus::confirmed, 7, to)));     // the next day
    runTask(dao.upsertSale(makeSale("first", SaleStatus::confirmed, 3, from)));  // included
    runTask(dao.upsertSale(makeSale("gone", SaleStatus::cancelled, 100, from.addSecs(60))));
    // 10 + 3 = 13. Including the sale at the end instant would give 20.
    EXPECT_DOUBLE_EQ(runTask(dao.sumConfirmedSalesTotalBetween(from, to, "7")), 13);
    EXPECT_DOUBLE_EQ(runTask(dao.sumConfirmedSalesTotalBetween(from, to, "8")), 0);
}

TEST_F(DbSaleDaoTest, PagesNewestFirstWithEachSalesLines) {
    // One prepared statement per table, reused for every row, in one transaction: the fixture stays
    // quick under the sanitizers.
    auto arrange = [](Db &d) {
        Statement sale = d.prepare("INSERT INTO sales (id, status, created_at) VALUES (?, 'confirmed', ?)");
        Statement line = d.prepare("INSERT INTO sale_lines (sale_id, product_id, product_name, quantity) VALUES (?, 'p', ?, ?)");
        const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        // Three more than the page size of 5000, so the second page is a short one. Sales are one
        // second apart, which leaves no ties in the newest-first order.
        for (int i = 0; i < 5003; ++i) {
            const QString id = QStringLiteral("s%1").arg(i, 5, 10, QChar('0'));
            // SQLite does not accept new bindings on a statement that has been stepped until it is
            // reset, so each round resets before binding.
            sale.reset();
            sale.bindAll({id, start.addSecs(i).toString(Qt::ISODateWithMs)}).exec();
            for (const auto &[name, quantity] : {std::pair{"a", 1}, std::pair{"b", 2}}) {
                line.reset();
                line.bindAll({id, QString::fromLatin1(name), quantity}).exec();
            }
        }
    };
    runTask(db->transaction(arrange));
    const QList<Sale> first = runTask(dao.getAll(0));
    ASSERT_EQ(first.size(), 5000);
    EXPECT_EQ(first.first().id, "s05002");
    // The argument is the number of sales to skip, not a page number: skipping 5000 leaves s00002,
    // s00001 and s00000.
    const QList<Sale> second = runTask(dao.getAll(5000));
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second.last().id, "s00000");
    for (const Sale &s : second) {
        ASSERT_EQ(s.lines.size(), 2);
        EXPECT_EQ(s.lines[0].productName, "a");
        EXPECT_EQ(s.lines[1].productName, "b");
    }
    EXPECT_TRUE(runTask(dao.getAll(0, QString("draft"))).isEmpty());
}

TEST_F(DbSaleDaoTest, SmallOperations) {
    // With no further arguments upsertSale stores a synced sale without a local id. The checks
    // below depend on this one being synced and the next one not.
    runTask(dao.upsertSale(makeSale("synced")));
    runTask(dao.upsertSale(makeSale("offline"), false, QString(" offline-local ")));
    // An unknown id comes back unchanged, a sale with a local id gives that id trimmed, and a sale
    // without one gives its own id.
    EXPECT_EQ(runTask(dao.queueEntityLocalIdForSale("nope")), "nope");
    EXPECT_EQ(runTask(dao.queueEntityLocalIdForSale("offline")), "offline-local");
    EXPECT_EQ(runTask(dao.queueEntityLocalIdForSale("synced")), "synced");

    EXPECT_EQ(runTask(dao.getUnsynced()).size(), 1);
    // Aimed at a synced sale, the delete must do nothing. Aimed at the unsynced one, it removes
    // the row together with its lines.
    runTask(dao.deleteUnsyncedSaleById("synced"));
    EXPECT_EQ(rowsWithId("synced"), 1);
    runTask(dao.deleteUnsyncedSaleById("offline"));
    EXPECT_EQ(rowsWithId("offline"), 0);
    auto orphanLines = [](Db &d) { return d.scalar("SELECT COUNT(*) FROM sale_lines WHERE sale_id = 'offline'").toInt(); };
    EXPECT_EQ(tenant.sql(orphanLines), 0);

    // Set before both updates, so updated_at is 09:15 UTC whichever of the two wrote it last.
    clock->set(QDateTime(QDate(2025, 3, 1), QTime(9, 15), Qt::UTC));
    runTask(dao.updateStatus("synced", SaleStatus::cancelled));
    runTask(dao.markUnsynced("synced"));
    auto stored = [](Db &d) { return d.queryOne("SELECT status, updated_at, is_synced FROM sales WHERE id = 'synced'").value(); };
    const SqlRow row = tenant.sql(stored);
    EXPECT_EQ(row.value("status").toString(), "cancelled");
    // The text has no trailing Z, unlike the UTC times written by the fixtures, yet it must read
    // back as the same instant, which the last check confirms.
    EXPECT_FALSE(row.value("updated_at").toString().endsWith('Z'));
    EXPECT_EQ(row.value("is_synced").toInt(), 0);
    const auto reread = runTask(dao.getById("synced"));
    EXPECT_EQ(reread->updatedAt->toUTC(), clock->nowUtc());
}

// A page is read straight from the statement, without one column map per row; every stored kind
// must still read as the row map gave it (numbers in text columns, texts and reals in number
// columns, blobs, NULLs, empty texts).
TEST_F(DbSaleDaoTest, PageRowsReadStoredKindsAsTheRowMapsDid) {
    tenant.sql([](Db &d) {
        // SQLite may convert a value on insert to suit the column's declared type. The row maps
        // are read from the same stored rows, so comparing against them holds either way.
        d.exec(QStringLiteral(
            "INSERT INTO sales (id, folio, status, total, discount_amount, location_id, location_name, contact_id,"
            " contact_name, notes, user_id, user_name, created_at, updated_at, is_synced) VALUES"
            " ('plain', 'F-1', 'confirmed', 12.5, 0.5, '7', 'Centro', 'c1', 'Ana', 'nota', 'u1', 'Eva',"
            "  '2025-03-01T10:00:00.000Z', '2025-03-01T11:00:00.000Z', 1),"
            " ('kinds', 42, 'cancelled', '8.25', 'x', 7, 3.5, x'c3b161', '', '', 9, 1.0,"
            "  '2025-03-01T09:00:00.000Z', 'not a time', 1.0),"
            " ('nulls', NULL, 'draft', 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
            "  '2025-03-01T08:00:00.000Z', NULL, 0)"));
        d.exec(QStringLiteral(
            "INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, discount, subtotal)"
            " VALUES ('l1', 'plain', 'p1', 'Café', 2, 3, 0, 6), (NULL, 'kinds', 5, 2.5, 2.9, '1.5', 'x', 4),"
            " (7, 'kinds', '', '', -1.5, -2, 0.25, '')"));
    });
    const QList<Sale> page = runTask(dao.getAll(0));
    ASSERT_EQ(page.size(), 3);
    // Sorted like the page, newest first, so index i is the same sale on both sides.
    const auto maps = tenant.sql([](Db &d) { return d.query(QStringLiteral("SELECT * FROM sales ORDER BY created_at DESC")); });
    const auto lineMaps = tenant.sql([](Db &d) { return d.query(QStringLiteral("SELECT * FROM sale_lines ORDER BY rowid")); });
    // Runs on across sales instead of restarting. This works because the lines were inserted in
    // page order: one for "plain", two for "kinds", none for "nulls".
    qsizetype lineAt = 0;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const Sale &sale = page[i];
        const QVariantMap &row = maps[i];
        SCOPED_TRACE(sale.id.toStdString());
        EXPECT_EQ(sale.id, sqlrow::text(row, "id"));
        // A sale without a folio shows its id instead, as "nulls" does below.
        EXPECT_EQ(sale.folio, sqlrow::optText(row, "folio").value_or(sale.id));
        EXPECT_EQ(sale.locationId, sqlrow::optText(row, "location_id"));
        EXPECT_EQ(sale.locationName, sqlrow::optText(row, "location_name"));
        EXPECT_EQ(sale.contactId, sqlrow::optText(row, "contact_id"));
        EXPECT_EQ(sale.contactName, sqlrow::optText(row, "contact_name"));
        EXPECT_EQ(sale.notes, sqlrow::optText(row, "notes"));
        EXPECT_EQ(sale.userId, sqlrow::optText(row, "user_id"));
        EXPECT_EQ(sale.userName, sqlrow::optText(row, "user_name"));
        EXPECT_EQ(sale.total, sqlrow::real(row, "total"));
        EXPECT_EQ(sale.discountAmount, sqlrow::real(row, "discount_amount"));
        EXPECT_EQ(sale.isSynced, sqlrow::int64(row, "is_synced") == 1);
        for (const SaleLine &line : sale.lines) {
            // Stops the test before reading past the end if the page holds too many lines. The
            // check after the loop catches too few.
            ASSERT_LT(lineAt, lineMaps.size());
            const QVariantMap &l = lineMaps[lineAt++];
            EXPECT_EQ(line.id, sqlrow::optText(l, "id"));
            EXPECT_EQ(line.productId, sqlrow::text(l, "product_id"));
            EXPECT_EQ(line.productName, sqlrow::text(l, "product_name"));
            EXPECT_EQ(line.unitPrice, sqlrow::real(l, "unit_price"));
            EXPECT_EQ(line.discount, sqlrow::real(l, "discount"));
            EXPECT_EQ(line.subtotal, sqlrow::real(l, "subtotal"));
        }
    }
    EXPECT_EQ(lineAt, lineMaps.size());
    // A few of the conversions spelled out, so both sides cannot drift together.
    const Sale &kinds = page[1];
    ASSERT_EQ(kinds.id, "kinds");
    EXPECT_EQ(kinds.folio, "42");
    EXPECT_EQ(kinds.total, 8.25);
    EXPECT_EQ(kinds.discountAmount, 0.0);  // unreadable text falls back to zero
    EXPECT_EQ(kinds.locationName, "3.5");
    // The literal is split because a hex escape takes in every hex digit that follows, so the
    // letter a would otherwise become part of the second escape.
    EXPECT_EQ(kinds.contactId, QString::fromUtf8("\xc3\xb1" "a"));
    EXPECT_EQ(kinds.contactName, "");
    EXPECT_TRUE(kinds.isSynced);
    // An unreadable time gives no value, and the rest of the row is still read.
    EXPECT_FALSE(kinds.updatedAt.has_value());
    ASSERT_EQ(kinds.lines.size(), 2);
    EXPECT_EQ(kinds.lines[0].quantity, 2);  // a stored real is cut toward zero
    EXPECT_EQ(kinds.lines[0].productName, "2.5");
    EXPECT_EQ(kinds.lines[1].quantity, -1);
    EXPECT_EQ(kinds.lines[1].id, "7");
    EXPECT_FALSE(page[2].locationId.has_value());
    EXPECT_EQ(page[2].folio, "nulls");
    EXPECT_TRUE(page[2].lines.isEmpty());
}

// Lines reach their sale whatever order they were stored in: runs of one sale, lines of two sales
// taking turns, and lines of a sale outside the page in between.
TEST_F(DbSaleDaoTest, LinesReachTheirSaleWhateverTheirStoredOrder) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO sales (id, status, created_at) VALUES"
                              " ('a', 'confirmed', '2025-03-01T10:00:00.000Z'),"
                              " ('b', 'confirmed', '2025-03-01T09:00:00.000Z'),"
                              " ('gone', 'draft', '2025-03-01T11:00:00.000Z')"));
        // Stored order by sale is a, a, b, a, b, b, gone, gone, a. The last line of "a" comes
        // after lines of both other sales, so code that attaches a line to the sale last seen
        // would misplace it.
        d.exec(QStringLiteral("INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity) VALUES"
                              " ('1', 'a', 'p', 'a1', 1), ('2', 'a', 'p', 'a2', 1), ('3', 'b', 'p', 'b1', 1),"
                              " ('4', 'a', 'p', 'a3', 1), ('5', 'b', 'p', 'b2', 1), ('6', 'b', 'p', 'b3', 1),"
                              " ('7', 'gone', 'p', 'x', 1), ('8', 'gone', 'p', 'y', 1), ('9', 'a', 'p', 'a4', 1)"));
    });
    // The filter drops "gone" although it is the newest sale, so its two lines have no sale on the
    // page and must be passed over.
    const QList<Sale> page = runTask(dao.getAll(0, QStringLiteral("confirmed")));
    ASSERT_EQ(page.size(), 2);
    auto names = [](const Sale &sale) {
        QStringList out;
        for (const SaleLine &line : sale.lines) out << line.productName;
        return out;
    };
    // Besides reaching the right sale, the lines must keep the order in which they were stored.
    EXPECT_EQ(names(page[0]), (QStringList{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(names(page[1]), (QStringList{"b1", "b2", "b3"}));
}
