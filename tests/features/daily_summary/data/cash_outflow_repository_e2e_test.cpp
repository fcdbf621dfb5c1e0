/*
 * Takes cash withdrawals through the repository and checks what ends up in the local table, the
 * sync queue and the requests that reach the test server. Creating or removing one writes to the
 * table and the queue, while loading a day merges the server's list into the table and returns the
 * stored rows. Steps within a test build on earlier rows and queue entries, so their order
 * matters. Tests switch the connection off to read the table alone, and use fault() to force a
 * server answer for a limited number of calls.
 */
#include "core/api/api_exception.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/data/daily_summary_test_support.h"

#include <QUuid>

#include <limits>

using dailysummarytest::obj;
using testsupport::runTask;

namespace {

class E2eCashOutflows : public dailysummarytest::ServerAndTenant {
protected:
    // The -1 defaults cannot be mistaken for a flag that was really read as 0 or 1. locationNull
    // is separate because a NULL column and an empty text both turn into an empty QString.
    struct StoredRow {
        QString date, location, shift;
        int pendingSync = -1, pendingDelete = -1;
        bool locationNull = false;
    };
    // Reads the row directly from the table, past the repository, so a test also sees rows the
    // repository hides, such as one waiting for its cancellation.
    std::optional<StoredRow> stored(const QString &id) {
        auto read = [id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM cash_outflows_cache WHERE id = ?"), {id}); };
        const auto row = tenant.sql(read);
        if (!row) return std::nullopt;
        return StoredRow{row->value("date").toString(), row->value("location_id").toString(),
                         row->value("shift_id").toString(), row->value("pending_sync").toInt(),
                         row->value("pending_delete").toInt(), row->value("location_id").isNull()};
    }
    static Location store(const char *id) {
        Location l;
        l.id = QString::fromLatin1(id);
        l.name = l.id;
        return l;
    }
    // Keeps the order of the list, for checks where the order is part of the result; sortedIds is
    // for those where it is not.
    static QStringList idsOf(const QList<CashOutflow> &list) {
        QStringList out;
        for (const auto &o : list) out << o.id;
        return out;
    }
    static QStringList sortedIds(const QList<CashOutflow> &list) {
        QStringList out = idsOf(list);
        out.sort();
        return out;
    }
    // Goes through the same JSON reader as a server answer, so the record has the shape a refresh
    // would produce.
    static CashOutflow serverOutflow(const char *id, const char *storeId, double amount) {
        return CashOutflow::fromJson(QJsonObject{{"id", QString::fromLatin1(id)},
                                                 {"date", "2026-05-01"},
                                                 {"locationId", QString::fromLatin1(storeId)},
                                                 {"amount", amount},
                                                 {"createdAt", "2026-05-01T10:00:00Z"}});
    }

    // A local time in mid-afternoon, so loadForDay has to reduce it to the calendar day 2026-05-01
    // that the rows carry.
    const QDateTime day = QDateTime(QDate(2026, 5, 1), QTime(15, 0), Qt::LocalTime);
    std::shared_ptr<CashOutflowRemoteSource> remote = std::make_shared<CashOutflowRemoteSource>(signedIn.api);
    std::shared_ptr<CashOutflowCacheDao> cache = std::make_shared<CashOutflowCacheDao>(db);
    std::shared_ptr<ShiftDao> shifts = std::make_shared<ShiftDao>(db);
    // Members are initialised in the order they are declared, so the repository has to stay below
    // the sources and DAOs it receives.
    CashOutflowRepository repo{remote, cache, connectivity, syncQueue, shifts};
};

TEST_F(E2eCashOutflows, CreateStoresLocallyWithTheOpenShiftAndQueues) {
    // The shift belongs to store 12 and opens at 08:00 on the day of the withdrawal; both facts
    // are needed for the new row to be linked to it.
    LocalShift open;
    open.localId = "turno-12";
    open.locationId = 12;
    open.organizationId = 1;
    open.openedAt = QDateTime(QDate(2026, 5, 1), QTime(8, 0)).toUTC();
    runTask(shifts->upsert(open));

    // Empties the log so that requests made during set-up are not counted against create.
    backoffice.server().clearRequestLog();
    const CashOutflow created = runTask(repo.create({"2026-05-01", QStringLiteral(" 12 "), 12.5, QStringLiteral("  ")}));
    EXPECT_TRUE(created.id.startsWith("local_"));
    // "local_" is six characters long, and the rest must parse as a UUID. QUuid::fromString
    // returns a null id for malformed text, which is what this check detects.
    EXPECT_FALSE(QUuid::fromString(created.id.mid(6)).isNull());
    EXPECT_EQ(created.locationId, QStringLiteral("12"));
    EXPECT_TRUE(backoffice.server().requestLog().empty()) << "nothing is sent here";
    const auto row = stored(created.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pendingSync, 1);
    EXPECT_EQ(row->shift, "turno-12");
    EXPECT_EQ(row->date, "2026-05-01");
    const auto entries = queue("cash_outflow");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].operation, "create");
    // localRowId ties the queued request to the table row. The request itself carries the cleaned
    // values: " 12 " becomes the number 12 and the blank last field is left out.
    QJsonObject expected{{"localRowId", created.id}};
    expected.insert("request", obj(R"({"date":"2026-05-01","locationId":12,"amount":12.5})"));
    EXPECT_EQ(entries[0].payload, expected);

    // No open shift, or no store: no shift stored; a store-less row waiting to be sent shows in
    // every-store reads, those of a store list included.
    const CashOutflow other = runTask(repo.create({"2026-05-01", QStringLiteral("13"), 3, std::nullopt}));
    EXPECT_TRUE(stored(other.id)->shift.isEmpty());
    const CashOutflow loose = runTask(repo.create({"2026-05-01", std::nullopt, 4, std::nullopt}));
    EXPECT_TRUE(stored(loose.id)->locationNull);
    connectivity->setOnline(false);
    // Offline, the result comes from the table alone. Store 12 has one row, while the store list
    // and the unfiltered read each give three: one for 12, one for 13 and the one without a store.
    EXPECT_EQ(runTask(repo.loadForDay(day, QStringLiteral("12"), {})).size(), 1);
    EXPECT_EQ(runTask(repo.loadForDay(day, std::nullopt, {store("12"), store("13")})).size(), 3);
    EXPECT_EQ(runTask(repo.loadForDay(day, std::nullopt, {})).size(), 3);

    // Deleting a withdrawal that never left the device leaves nothing behind.
    runTask(repo.remove(created));
    EXPECT_FALSE(stored(created.id));
    // Three creations were queued, and removing the first takes its waiting entry away too, which
    // leaves two. Otherwise the server would later receive a withdrawal that no longer exists on
    // the device.
    EXPECT_EQ(queue("cash_outflow").size(), 2);
}

TEST_F(E2eCashOutflows, DeletedServerWithdrawalStaysHiddenUntilItsCancelIsSent) {
    // Puts the row in the table with both flags false, as one that came from the server and has
    // nothing waiting.
    runTask(cache->upsert(serverOutflow("77", "1", 20), false, false));
    runTask(repo.remove(serverOutflow("77", "1", 20)));
    runTask(repo.remove(serverOutflow("77", "1", 20)));
    // The row is marked, not erased, until the cancellation has gone out.
    EXPECT_EQ(stored("77")->pendingDelete, 1);
    auto entries = queue("cash_outflow");
    ASSERT_EQ(entries.size(), 1) << "one cancellation per withdrawal";
    EXPECT_EQ(entries[0].operation, "cancel");
    EXPECT_EQ(entries[0].entityLocalId, "77");
    EXPECT_EQ(entries[0].payload, obj(R"({"serverId":"77"})"));

    // The server still lists it: the refresh keeps it hidden while the cancel waits.
    const char *listed = R"({"result":[{"id":77,"date":"2026-05-01","locationId":1,"amount":20},
                                       {"id":78,"date":"2026-05-01","locationId":1,"amount":5}]})";
    fault("GET", "/cash-outflow", 200, listed);
    EXPECT_EQ(idsOf(runTask(repo.loadForDay(day, QStringLiteral("1"), {}))), QStringList{"78"});
    // Completing the queue entry ends the hiding, so the same server list now brings 77 back and
    // two rows are shown. The forced answer has to be set again because the previous load used it
    // up.
    runTask(syncQueue->markCompleted(entries[0].id));
    fault("GET", "/cash-outflow", 200, listed);
    EXPECT_EQ(runTask(repo.loadForDay(day, QStringLiteral("1"), {})).size(), 2);

    // A withdrawal without id is not stored under "null"; a text amount fails the whole list.
    fault("GET", "/cash-outflow", 200, R"({"data":{"items":[{"date":"2026-05-01","locationId":1,"amount":9}]}})");
    // The two rows are 77 and 78, stored by the previous load. An answer that does not mention
    // them does not remove them.
    EXPECT_EQ(runTask(repo.loadForDay(day, QStringLiteral("1"), {})).size(), 2);
    EXPECT_FALSE(stored("null"));
    fault("GET", "/cash-outflow", 200, R"({"result":[{"id":90,"date":"2026-05-01","locationId":1,"amount":"9"}]})");
    // The unreadable list does not reach the caller as an error; the load falls back to the rows
    // already stored.
    EXPECT_EQ(runTask(repo.loadForDay(day, QStringLiteral("1"), {})).size(), 2);
    EXPECT_FALSE(stored("90"));
}

TEST_F(E2eCashOutflows, SeveralStoresAskedInTurn) {
    const QString today = businessday::today(SystemClock()).toString(Qt::ISODate);
    // Created through the remote source and not the repository, so the server has both withdrawals
    // while the local table has neither.
    const CashOutflow one = runTask(remote->create({today, QStringLiteral("1"), 10, QStringLiteral("uno")}));
    const CashOutflow two = runTask(remote->create({today, QStringLiteral("2"), 20, std::nullopt}));
    const QDateTime now = businessday::todayAsDate(SystemClock());

    backoffice.server().clearRequestLog();
    const QStringList both = [&] {
        QStringList ids{one.id, two.id};
        ids.sort();
        return ids;
    }();
    // The store with a blank id is skipped, so three stores lead to two requests, sent in list
    // order.
    auto list = runTask(repo.loadForDay(now, std::nullopt, {store("1"), store(" "), store("2")}));
    EXPECT_EQ(sortedIds(list), both);
    const auto asked = requestsFor("GET", "/cash-outflow");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(queryValue(asked[0], "locationId"), "1");
    EXPECT_EQ(queryValue(asked[1], "locationId"), "2");

    // One failing store does not hide the other's withdrawals.
    runTask(cache->deleteById(two.id));
    // The forced failure hits the first request, the one for store 1, whose withdrawal is still in
    // the table from the previous load. The row of store 2 was just deleted locally, so it can
    // return only through the server's second answer.
    fault("GET", "/cash-outflow", 500, R"({"message":"caído"})");
    list = runTask(repo.loadForDay(now, std::nullopt, {store("1"), store("2")}));
    EXPECT_EQ(sortedIds(list), both);

    // Duplicates by id are dropped; every store failing raises the first failure.
    const std::string same = R"({"result":[{"id":5,"date":"2026-05-01","amount":1,"createdAt":"2026-05-01T09:00:00Z"},
                                           {"id":6,"date":"2026-05-01","amount":1,"createdAt":"2026-05-01T11:00:00Z"}]})";
    // Both stores get the same two entries, so four arrive and two remain. The later createdAt
    // comes first: 6 from 11:00, then 5 from 09:00.
    fault("GET", "/cash-outflow", 200, same, 2);
    EXPECT_EQ(idsOf(runTask(remote->listByDateForAllStores("2026-05-01", {"1", "2"}))), (QStringList{"6", "5"}));
    // The count of 2 makes both store requests fail; with a single failure the list would still be
    // returned.
    fault("GET", "/cash-outflow", 500, R"({"message":"caído"})", 2);
    EXPECT_THROW(runTask(remote->listByDateForAllStores("2026-05-01", {"1", "2"})), ServerException);

    // One store known and none asked: the server and the table for that store; none known: all.
    backoffice.server().clearRequestLog();
    EXPECT_EQ(idsOf(runTask(repo.loadForDay(now, std::nullopt, {store("2")}))), QStringList{two.id});
    EXPECT_EQ(queryValue(requestsFor("GET", "/cash-outflow").at(0), "locationId"), "2");
    backoffice.server().clearRequestLog();
    EXPECT_EQ(runTask(repo.loadForDay(now, std::nullopt, {})).size(), 2);
    // With no known store the request must carry no locationId at all, so that the server answers
    // for every store.
    EXPECT_FALSE(QUrlQuery(QString::fromStdString(requestsFor("GET", "/cash-outflow").at(0).query)).hasQueryItem("locationId"));
}

TEST_F(E2eCashOutflows, PrefetchAsksFourteenDaysOnlineOnly) {
    backoffice.server().clearRequestLog();
    connectivity->setOnline(false);
    runTask(repo.prefetchRecentDaysForOffline({store("1"), store("2")}));
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    connectivity->setOnline(true);
    runTask(repo.prefetchRecentDaysForOffline({store("1"), store("2")}));
    // Fourteen days for each of two stores makes 28 requests, one per day and store.
    EXPECT_EQ(requestsFor("GET", "/cash-outflow").size(), 28u);

    // A malformed answer of the create call is refused.
    fault("POST", "/cash-outflow", 201, R"({"result":[1]})");
    EXPECT_EQ(failureOf(remote->create({"2026-05-01", std::nullopt, 1, std::nullopt})), "Respuesta de retiro inválida");
    // Reading a list is more lenient than reading a created withdrawal: items holding an object
    // instead of an array gives an empty list and no error.
    EXPECT_TRUE(CashOutflowRemoteSource::parseListResponse(obj(R"({"items":{"id":1}})")).isEmpty());
}

}  // namespace

TEST_F(E2eCashOutflows, AWithdrawalOfADayBeforeTheShiftIsNoPartOfItAndAnImpossibleDayIsRefused) {
    LocalShift open;
    open.localId = "turno-hoy";
    open.locationId = 12;
    open.organizationId = 1;
    open.openedAt = QDateTime::currentDateTimeUtc();
    runTask(shifts->upsert(open));
    const QDate today = businessday::today(SystemClock());

    // The shift at store 12 is open, but it began today, so a withdrawal dated yesterday is stored
    // without a shift. The same call with today's date is linked to it.
    const CashOutflow late = runTask(repo.create({today.addDays(-1).toString(Qt::ISODate), QStringLiteral("12"), 40, std::nullopt}));
    EXPECT_TRUE(stored(late.id)->shift.isEmpty()) << "yesterday's withdrawal does not lower today's shift";
    const CashOutflow now = runTask(repo.create({today.toString(Qt::ISODate), QStringLiteral("12"), 10, std::nullopt}));
    EXPECT_EQ(stored(now.id)->shift, "turno-hoy");

    // 1999-12-31 and tomorrow lie one day outside the two ends of the accepted range. "ayer" is
    // not a date at all and gets the same message as the others.
    for (const QString &day : {QStringLiteral("0001-01-01"), QStringLiteral("1999-12-31"), QStringLiteral("9999-12-31"),
                               today.addDays(1).toString(Qt::ISODate), QStringLiteral("ayer")}) {
        SCOPED_TRACE(day.toStdString());
        try {
            runTask(repo.create({day, QStringLiteral("12"), 5, std::nullopt}));
            // Reached when create does not throw, so an accepted date fails the test instead of
            // passing unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.message(), "La fecha del retiro debe estar entre el 01/01/2000 y hoy.");
        }
    }
    // The two entries are the accepted withdrawals from above; none of the refused days added one.
    EXPECT_EQ(queue("cash_outflow").size(), 2);
}

TEST_F(E2eCashOutflows, AnAmountTheServerWouldRefuseIsNeitherStoredNorQueued) {
    // NaN needs its own case because every ordered comparison with it is false, so a plain check
    // against an upper limit would let it through.
    for (double amount : {1e13, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(runTask(repo.create({"2026-05-01", QStringLiteral("12"), amount, std::nullopt})), money::AmountOutOfRange)
            << amount;
    EXPECT_TRUE(queue("cash_outflow").isEmpty());
    // Offline, the load can draw on the table alone, so an empty result shows that no row was
    // written.
    connectivity->setOnline(false);
    EXPECT_TRUE(runTask(repo.loadForDay(day, std::nullopt, {})).isEmpty());
}

// A withdrawal finer than a base grid coarser than the cent is refused before anything is stored
// or queued, however it is called; one on the grid is kept.
TEST_F(E2eCashOutflows, AWithdrawalFinerThanTheBaseGridIsNeitherStoredNorQueued) {
    // The same 12.5 is refused when the base currency has no decimals and accepted when it has
    // one, so the limit follows the currency setting and not the amount.
    const struct {
        int decimals;
        double refused, accepted;
        QString message;
    } cases[] = {
        {0, 12.5, 12, "La moneda base no usa decimales: indica un importe entero"},
        {1, 12.25, 12.5, "La moneda base admite un solo decimal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decimals);
        setBaseDecimals(c.decimals);
        EXPECT_EQ(failureOf(repo.create({"2026-05-01", QStringLiteral("12"), c.refused, std::nullopt})), c.message);
        EXPECT_TRUE(queue("cash_outflow").isEmpty());
        // Counts the whole table, since a refused create returns no id to look up.
        EXPECT_EQ(tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache")); }).toInt(), 0);
        EXPECT_EQ(runTask(repo.create({"2026-05-01", QStringLiteral("12"), c.accepted, std::nullopt})).amount, c.accepted);
        // The accepted withdrawal leaves a row and a queue entry. Both are cleared because the
        // next case starts by expecting an empty queue and table.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("DELETE FROM sync_queue"));
            d.exec(QStringLiteral("DELETE FROM cash_outflows_cache"));
        });
    }
}
