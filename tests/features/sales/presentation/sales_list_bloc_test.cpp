// The sales history state over the real sales repository and a tenant file: loading, the search,
// status and date filters, the sort, the selection, and a failed refresh.
#include "features/sales/presentation/sales_list_bloc.h"

#include "core/database/app_database.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/sales/data/sales_repository.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Builds a sale whose folio is "V-" plus the id, so a search for "v-late" can match the sale with
// id "late". Callers pass local times and the stored time is UTC. Whether the sale counts as
// synced is not set here: store() passes that on its own.
Sale sale(const QString &id, const QDateTime &createdAt, SaleStatus status = SaleStatus::confirmed, double total = 100) {
    Sale s;
    s.id = id;
    s.folio = QStringLiteral("V-") + id;
    s.locationId = QStringLiteral("1");
    s.locationName = QStringLiteral("Tienda Centro");
    s.status = status;
    s.total = total;
    s.createdAt = createdAt.toUTC();
    return s;
}

// Keeps the order of the list, so one comparison checks both which sales are there and how they
// are sorted.
QStringList idsOf(const QList<Sale> &sales) {
    QStringList ids;
    for (const Sale &s : sales) ids << s.id;
    return ids;
}

// Local midnight, because the date cases below depend on where the local day begins and ends.
const QDateTime kDay(QDate(2026, 3, 10), QTime(0, 0), Qt::LocalTime);

// 5,003 confirmed sales, folios "V-00001" (the oldest) on: the three oldest on 1, 2 and 3 December
// 2025 at noon, the others a minute apart from 1 January 2026.
const QString kSalesListBlocManySales = QStringLiteral(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
    "INSERT INTO sales (id, folio, status, total, location_id, created_at, is_synced) "
    "SELECT 's' || i, printf('V-%05d', i), 'confirmed', 10, '1', "
    "CASE WHEN i <= 3 THEN '2025-12-0' || i || 'T12:00:00Z' "
    "ELSE strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || i || ' minutes') END, 1 FROM n");

// The members build on each other in declaration order: the tenant database first, then the DAOs
// on it, the repository on the DAOs and the bloc last. Moving one above what it uses would hand
// over something not yet constructed. The connectivity fake is built with false, and the sales
// come from the tenant file.
class DbSalesListBloc : public ::testing::Test {
protected:
    testsupport::TenantDb tenant;
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(tenant.db(), clock);
    std::shared_ptr<SalesRepository> repo = std::make_shared<SalesRepository>(
        nullptr, saleDao, std::make_shared<SyncQueueDao>(tenant.db(), clock),
        std::make_shared<testsupport::FakeConnectivityGateway>(false), nullptr,
        std::make_shared<DailySummaryDao>(tenant.db()), std::make_shared<ShiftDao>(tenant.db(), clock), clock);
    SalesListBloc bloc{repo};

    // Blocks until the sale is written, so a following fetch() reads it.
    void store(const Sale &s, bool synced = true) { runTask(saleDao->upsertSale(s, synced)); }
    // Sends the event and waits until no load runs and `done` holds.
    void send(SalesListEvent event, std::function<bool(const SalesListState &)> done = {}) {
        bloc.add(std::move(event));
        // The loading flags alone may already be clear before the event has had any effect. Where
        // the test needs a certain result it passes `done`, which must hold as well. A timeout
        // fails the test but returns only from this helper, so the test body goes on.
        ASSERT_TRUE(waitUntil([&] {
            const SalesListState &s = bloc.state();
            return !s.isLoading && !s.isLoadingMore && !s.isLoadingAll && (!done || done(s));
        }));
    }
    // Ends on the first sales or on an error. With nothing stored neither would come and the wait
    // would time out, so tests store their sales first.
    void fetch() {
        send(SalesListFetched{}, [](const SalesListState &s) { return !s.sales.isEmpty() || s.error; });
    }
};

TEST_F(DbSalesListBloc, FetchLoadsNewestFirstAndTheLocalPageIsTheLast) {
    // Stored at 01:00, 03:00 and 02:00, so neither the order of insertion nor its reverse gives
    // the expected b, c, a.
    store(sale("a", kDay.addSecs(3600)));
    store(sale("b", kDay.addSecs(3 * 3600)));
    store(sale("c", kDay.addSecs(2 * 3600)));
    fetch();
    // A copy, not a reference: the last check compares it with the state after two more events.
    const SalesListState loaded = bloc.state();
    EXPECT_EQ(idsOf(loaded.sales), (QStringList{"b", "c", "a"}));
    EXPECT_EQ(loaded.currentPage, 1);
    EXPECT_FALSE(loaded.hasMore);
    EXPECT_FALSE(loaded.error.has_value());
    // Nothing more to load: both requests leave the state as it is.
    bloc.add(SalesListNextPage{});
    bloc.add(SalesListLoadAllPages{});
    // No condition can be waited for when nothing should change, so queued work is given one turn
    // before the states are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(bloc.state(), loaded);
}

TEST_F(DbSalesListBloc, SearchStatusAndDatesNarrowTheLoadedSales) {
    Sale offline = sale("local-1", kDay.addSecs(9 * 3600), SaleStatus::draft);
    offline.folio = QStringLiteral("PROVISIONAL-AB12CD");
    store(offline, /*synced=*/false);
    Sale late = sale("late", kDay.addSecs(23 * 3600 + 30 * 60));  // 23:30 local time
    late.contactName = QStringLiteral("María López");
    store(late);
    // 00:01 on 11 March, one minute past the day the date cases filter on.
    Sale nextDay = sale("next", kDay.addDays(1).addSecs(60));
    nextDay.userName = QStringLiteral("Cajero Uno");
    store(nextDay);
    // Midnight on 8 March, the oldest of the four. The default order is therefore next, late,
    // local-1, before.
    Sale before = sale("before", kDay.addDays(-2), SaleStatus::cancelled);
    before.locationName = QStringLiteral("Almacén Norte");
    store(before);
    fetch();
    ASSERT_EQ(bloc.state().sales.size(), 4);

    // Each case starts from an empty filter and `set` changes only what it tests, so cases don't
    // affect each other.
    struct Case {
        const char *name;
        std::function<void(SaleFilter &)> set;
        QStringList expected;  // in the default order, newest first
    };
    // The two date bounds differ. With dateTo at 08:00 on 10 March, the sales of 09:00 and 23:30
    // that day stay and the one at 00:01 on the 11th goes. With dateFrom at 10:00, the sale of
    // 09:00 goes although it is of the same day. The same midnight as both bounds thus covers one
    // whole day.
    const Case cases[] = {
        {"lower-case provisional prefix finds the unsynced sale", [](SaleFilter &f) { f.search = "provisional"; }, {"local-1"}},
        {"customer name in any case", [](SaleFilter &f) { f.search = "MARÍA"; }, {"late"}},
        {"seller name", [](SaleFilter &f) { f.search = "cajero"; }, {"next"}},
        {"store name", [](SaleFilter &f) { f.search = "norte"; }, {"before"}},
        {"the text is not trimmed", [](SaleFilter &f) { f.search = " v-late"; }, {}},
        {"status", [](SaleFilter &f) { f.status = SaleStatus::cancelled; }, {"before"}},
        {"dateTo at 08:00 keeps the whole day", [](SaleFilter &f) { f.dateTo = kDay.addSecs(8 * 3600); }, {"late", "local-1", "before"}},
        {"dateFrom is an instant", [](SaleFilter &f) { f.dateFrom = kDay.addSecs(10 * 3600); }, {"next", "late"}},
        {"both dates", [](SaleFilter &f) { f.dateFrom = kDay; f.dateTo = kDay; }, {"late", "local-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SaleFilter filter;
        c.set(filter);
        // Calls the static function directly, so the bloc's own filter stays empty throughout the
        // loop.
        EXPECT_EQ(idsOf(SalesListState::filterAndSortSales(bloc.state().sales, filter, bloc.state().sortConfig)), c.expected);
    }

    // The search event changes only the filter's text; an empty text clears it.
    bloc.add(SalesListSearchChanged{"provisional"});
    ASSERT_TRUE(waitUntil([&] { return bloc.state().filter.search == QString("provisional"); }));
    EXPECT_EQ(idsOf(bloc.state().sortedSales()), QStringList{"local-1"});
    // The unsynced flag given to store() comes back with the sale read from the database.
    EXPECT_FALSE(bloc.state().sortedSales().first().isSynced);
    bloc.add(SalesListSearchChanged{""});
    // An empty text becomes no value rather than an empty string.
    ASSERT_TRUE(waitUntil([&] { return !bloc.state().filter.search.has_value(); }));
    EXPECT_EQ(bloc.state().sortedSales().size(), 4);
}

TEST_F(DbSalesListBloc, SortKeysAndDirections) {
    // Ids, times and totals are chosen so that each key gives a different order. By time it is d,
    // r, x, c; by total r, d, c, x.
    store(sale("d", kDay.addSecs(1), SaleStatus::draft, 30));
    store(sale("r", kDay.addSecs(2), SaleStatus::fullyReturned, 5));
    store(sale("x", kDay.addSecs(3), SaleStatus::cancelled, 200));
    store(sale("c", kDay.addSecs(4), SaleStatus::confirmed, 40.5));
    fetch();
    struct Case {
        const char *key;
        SortDirection direction;
        QStringList expected;
    };
    // Sorted as text, the totals would run 200, 30, 40.5, 5, which is x, d, c, r and not the
    // expected order.
    const Case cases[] = {
        {"status", SortDirection::asc, {"x", "c", "d", "r"}},  // cancelled → fullyReturned
        {"status", SortDirection::desc, {"r", "d", "c", "x"}},
        {"total", SortDirection::asc, {"r", "d", "c", "x"}},  // as numbers: 5 < 30 < 40.5 < 200
        {"folio", SortDirection::desc, {"x", "r", "d", "c"}},
        {"createdAt", SortDirection::asc, {"d", "r", "x", "c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        send(SalesListSortChanged{SortConfig{c.key, c.direction}});
        EXPECT_EQ(idsOf(bloc.state().sortedSales()), c.expected);
    }
    // A key the list does not sort by keeps every sale.
    send(SalesListSortChanged{SortConfig{"contact", SortDirection::asc}});
    QStringList contact = idsOf(bloc.state().sortedSales());
    // The order under such a key is left open, so the ids are sorted here and only their presence
    // is checked.
    contact.sort();
    EXPECT_EQ(contact, (QStringList{"c", "d", "r", "x"}));
}

TEST_F(DbSalesListBloc, SelectAllIsAToggleOverEveryLoadedSale) {
    // Folios run from V-0 to V-9, so the search "V-1" below shows a single sale.
    for (int i = 0; i < 10; ++i) store(sale(QString::number(i), kDay.addSecs(i)));
    fetch();
    // A search hides most of them; select-all still counts every loaded sale.
    send(SalesListSearchChanged{"V-1"});
    // Selects ids 0 to 8, eight of them hidden by the search. With 9 of 10 selected the first
    // select-all completes the selection; with 10 of 10 the second clears it.
    for (int i = 0; i < 9; ++i) send(SalesListSelectionToggled{QString::number(i)});
    ASSERT_EQ(bloc.state().selection.count(), 9);
    send(SalesListSelectAllToggled{});
    EXPECT_EQ(bloc.state().selection.count(), 10);
    send(SalesListSelectAllToggled{});
    EXPECT_TRUE(bloc.state().selection.isEmpty());

    // Toggling the same id twice brings the selection back to empty.
    send(SalesListSelectionToggled{"3"});
    send(SalesListSelectionToggled{"3"});
    EXPECT_TRUE(bloc.state().selection.isEmpty());
    send(SalesListSelectionToggled{"4"});
    // A status chip keeps the selection; a refresh empties it.
    send(SalesListFilterChanged{bloc.state().filter.copyWith(std::nullopt, SaleStatus::confirmed)});
    EXPECT_TRUE(bloc.state().selection.isSelected("4"));
    EXPECT_EQ(bloc.state().filter.search, QString("V-1"));  // the chip keeps the search text
    send(SalesListRefreshed{}, [](const SalesListState &s) { return s.selection.isEmpty(); });
    // The refresh drops the selection but not the sales: all ten are there again.
    EXPECT_EQ(bloc.state().sales.size(), 10);
}

TEST_F(DbSalesListBloc, FailedRefreshKeepsTheShownSalesAndFailedFetchShowsTheError) {
    store(sale("a", kDay));
    store(sale("b", kDay.addSecs(60)));
    fetch();
    // With this table gone, reading the sales fails, while the rows of the sales table itself stay
    // untouched.
    tenant.sql([](Db &db) { db.exec(QStringLiteral("DROP TABLE sale_lines")); });
    send(SalesListRefreshed{}, [](const SalesListState &s) { return s.error.has_value(); });
    EXPECT_EQ(idsOf(bloc.state().sales), (QStringList{"b", "a"}));
    EXPECT_FALSE(bloc.state().error->isEmpty());

    send(SalesListFetched{}, [](const SalesListState &s) { return s.error.has_value(); });
    // Unlike the refresh above, a fetch doesn't keep the earlier sales when it fails.
    EXPECT_TRUE(bloc.state().sales.isEmpty());
    EXPECT_FALSE(bloc.state().isLoading);
}

TEST(SalesListState, DedupeKeepsTheLaterCopyAndSortsNewestFirst) {
    Sale first = sale("1", kDay);
    Sale older = sale("2", kDay.addSecs(-60));
    // Same id and time as `first`, only the status differs. It is passed last, so its status must
    // win: three sales go in and two come out.
    Sale changed = first;
    changed.status = SaleStatus::cancelled;
    const QList<Sale> merged = SalesListState::dedupeSortByCreatedDesc({first, older, changed});
    ASSERT_EQ(idsOf(merged), (QStringList{"1", "2"}));
    EXPECT_EQ(merged.first().status, SaleStatus::cancelled);
}

TEST(SalesListState, FilterCopyWithKeepsDatesAndClearsWhatItIsTold) {
    SaleFilter filter;
    filter.search = "ab";
    filter.status = SaleStatus::draft;
    filter.dateFrom = kDay;
    filter.dateTo = kDay.addDays(1);
    filter.sortOrder = "asc";
    const SaleFilter kept = filter.copyWith();
    EXPECT_EQ(kept.search, QString("ab"));
    EXPECT_EQ(kept.status, SaleStatus::draft);
    EXPECT_EQ(kept.dateFrom, kDay);
    // The copy doesn't take over the sort order: the source says "asc" and the copy reads "desc".
    EXPECT_EQ(kept.sortOrder, "desc");
    // The two clear flags win over the values passed beside them: neither "zz" nor confirmed
    // reaches the copy.
    const SaleFilter cleared = filter.copyWith(QString("zz"), SaleStatus::confirmed, true, true);
    EXPECT_FALSE(cleared.search.has_value());
    EXPECT_FALSE(cleared.status.has_value());
    EXPECT_EQ(cleared.dateTo, kDay.addDays(1));
    EXPECT_EQ(filter.copyWith(std::nullopt, SaleStatus::cancelled).status, SaleStatus::cancelled);
}

// Beyond the first page: loading every page brings every sale, and a search or a date range
// reaches the oldest sales without the user loading the pages first.
TEST_F(DbSalesListBloc, EveryStoredSaleIsReachedBeyondTheFirstPage) {
    tenant.sql([](Db &d) { d.exec(kSalesListBlocManySales); });
    fetch();
    // A page holds 5000 sales, so the first has s5003 down to s4 and leaves out just the three of
    // December.
    EXPECT_EQ(bloc.state().sales.size(), SaleDao::kPageSize);
    EXPECT_TRUE(bloc.state().hasMore);

    send(SalesListSearchChanged{QStringLiteral("v-00002")}, [](const SalesListState &s) { return !s.hasMore; });
    EXPECT_EQ(idsOf(bloc.state().sortedSales()), QStringList{"s2"});
    EXPECT_EQ(bloc.state().sales.size(), 5003);
    EXPECT_FALSE(bloc.state().hasMore);

    // A date range over the oldest three, after a fresh read of the first page.
    send(SalesListSearchChanged{QString()});
    fetch();
    ASSERT_TRUE(bloc.state().hasMore);
    SaleFilter range;
    // The sales are at noon UTC, and the range leaves room on both sides, so they fall inside it
    // in any local time zone.
    range.dateFrom = QDateTime(QDate(2025, 11, 30), QTime(0, 0), Qt::LocalTime);
    range.dateTo = QDateTime(QDate(2025, 12, 4), QTime(8, 0), Qt::LocalTime);
    send(SalesListFilterChanged{range}, [](const SalesListState &s) { return !s.hasMore; });
    EXPECT_EQ(idsOf(bloc.state().sortedSales()), (QStringList{"s3", "s2", "s1"}));

    // Every page, on request, without a search.
    send(SalesListFilterChanged{SaleFilter{}}, [](const SalesListState &s) { return !s.sales.isEmpty(); });
    // Dropping the filter starts again from the first page, so there is more to load although
    // every page was loaded before.
    ASSERT_TRUE(bloc.state().hasMore);
    send(SalesListLoadAllPages{}, [](const SalesListState &s) { return !s.hasMore; });
    EXPECT_EQ(bloc.state().sales.size(), 5003);
    // The oldest sale comes last, so the pages join in one newest-first order.
    EXPECT_EQ(bloc.state().sales.last().id, "s1");
}

}  // namespace
