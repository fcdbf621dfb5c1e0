/*
 * Exercises DailySummaryRepository end to end: real DAOs on a tenant database, a remote source
 * speaking HTTP to a back office test server, and a sync queue. A typical test seeds rows, sets
 * connectivity or cans a server answer with fault(), runs a repository coroutine through runTask,
 * then checks the result against the row, the queue entries and the request log. The recurring
 * contract is that a day draft or a count made without the server lives in two places, its
 * daily_summaries row and its sync_queue entry, which have to agree. Since steps within a test
 * build on the rows and entries left by earlier ones, the expected sizes depend on their order.
 */
#include "core/api/api_exception.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/utils/iso_time.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/data/daily_summary_test_support.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include <QUuid>

#include <QFile>
#include <QFileInfo>

using dailysummarytest::arr;
using dailysummarytest::obj;
using testsupport::runTask;

namespace {

// Count items without the moment each was counted, which every kept line must carry.
QJsonArray withoutMoment(const QJsonArray &items) {
    // The validity check sits inside the helper, so stripping the moment also proves it was there:
    // a line lacking countedAt yields an empty string, which does not parse and fails the calling
    // test. The expectation is not fatal, so the remaining lines are still processed.
    QJsonArray out;
    for (const QJsonValue &item : items) {
        QJsonObject line = item.toObject();
        EXPECT_TRUE(QDateTime::fromString(line.take("countedAt").toString(), Qt::ISODateWithMs).isValid());
        out.append(line);
    }
    return out;
}
// Takes the text as a row stores it. Comparing parsed arrays makes the order of keys inside each
// object irrelevant.
QJsonArray withoutMoment(const QString &itemsText) { return withoutMoment(arr(itemsText.toUtf8().constData())); }
// A queued count's payload without those moments.
QJsonObject withoutMoment(QJsonObject payload) {
    // The payload is taken by value, so the queue entry a test holds keeps its moments. A payload
    // without items comes back with an empty array, which a comparison against real items will
    // expose.
    payload.insert("items", withoutMoment(payload.value("items").toArray()));
    return payload;
}

// Wires the repository to the database, queue, connectivity and signed-in API inherited from the
// base fixture, and adds helpers that seed rows. GoogleTest builds a new fixture object for each
// test, so these members are not shared between tests.
class E2eDailySummary : public dailysummarytest::ServerAndTenant {
protected:
    // Empty when no row has that id. Tests dereference the result directly, so they have to ask
    // for ids they know are stored.
    std::optional<QVariantMap> row(const QString &id) { return runTask(summaries->getById(id)); }
    // Writes through the DAO with the same toRow mapping that drafts use, rather than by raw SQL.
    // A null store leaves the location unset, which is how a reconciliation belonging to no store
    // is made.
    void putRow(const char *id, const char *date, const char *store, int pendingSync = 0,
                const char *countJson = nullptr) {
        DailySummary s;
        s.id = QString::fromLatin1(id);
        s.date = dailySummaryAccountingDate(QString::fromLatin1(date));
        s.locationId = store ? std::optional<QString>(QString::fromLatin1(store)) : std::nullopt;
        s.pendingSync = pendingSync == 1;
        // With no text given the field stays unset, which differs from "[]", a count that was
        // saved but has no line to send.
        if (countJson) s.physicalCountSyncJson = QString::fromLatin1(countJson);
        runTask(summaries->upsertAll({s.toRow()}));
    }
    // A confirmed sale paid whole with one method (1 cash, 2 card), in no shift unless one is named.
    void putSale(const char *id, double total, const char *store, const QDateTime &createdAt, qint64 methodId = 1,
                 const char *shift = nullptr) {
        // Callers pass times in the business zone; the stored text is in UTC. A sale at 23:30
        // local time may therefore carry another calendar date in the column, which is what makes
        // the day boundary tests meaningful.
        const QString at = isotime::format(createdAt.toUTC());
        const QString saleId = QString::fromLatin1(id), location = QString::fromLatin1(store);
        SaleOrderPayment payment;
        payment.amount = total;
        payment.paymentMethodId = methodId;
        // Encoded by the DAO's own encoder, so the cash calculation reads the payment back in the
        // format it expects. The payment equals the sale's total, leaving no part unpaid.
        const SqlValue payments = SaleDao::encodePayments({payment});
        const SqlValue shiftId = shift ? SqlValue(QString::fromLatin1(shift)) : SqlValue();
        // The lambda captures by value, which is why the C strings were turned into QStrings
        // first.
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO sales (id, local_id, status, total, location_id, created_at, payments_json, "
                                  "shift_id) VALUES (?, ?, 'confirmed', ?, ?, ?, ?, ?)"),
                   {saleId, saleId, total, location, at, payments, shiftId});
        });
    }
    // A withdrawal of store 12 recorded on this till at `at`, dated its business day, in no shift.
    void putWithdrawal(const char *id, double amount, const QDateTime &at) {
        CashOutflow withdrawal;
        withdrawal.id = QString::fromLatin1(id);
        withdrawal.locationId = QStringLiteral("12");
        withdrawal.amount = amount;
        // The date carries just the business day at midnight, while createdAt keeps the instant.
        // Withdrawals at 10:00 and at 12:00 on one day share the date and differ in createdAt, so
        // a cut within the day can be made by createdAt alone.
        withdrawal.date = QDateTime(businessday::dayOf(at), QTime(0, 0));
        withdrawal.createdAt = at;
        runTask(outflowCache->upsert(withdrawal, false, true));
    }
    // The ids must match the methodId values passed to putSale: 1 is cash and 2 is card. It is
    // static because it runs while the fixture's members are still being initialised and needs
    // none of them.
    static std::shared_ptr<FakePaymentMethodsRepository> cashAndCard() {
        auto methods = std::make_shared<FakePaymentMethodsRepository>();
        PaymentMethod cash;
        cash.id = 1;
        cash.name = QStringLiteral("Efectivo");
        PaymentMethod card;
        card.id = 2;
        card.name = QStringLiteral("Tarjeta");
        methods->methods = {cash, card};
        return methods;
    }
    // Each call adds one stock row, so a product can have several rows at a store under different
    // row ids. A null name gives a null QString, used for the product that has no name.
    void putStock(const char *rowId, const char *productId, const char *name, double stock, const char *store) {
        const QString r = QString::fromLatin1(rowId), p = QString::fromLatin1(productId), n = QString::fromLatin1(name),
                      s = QString::fromLatin1(store);
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {r, p, n, s, stock});
        });
    }
    // Prices live in products, apart from stock. A stock row whose product has no row here ends up
    // as a count line without a unit price.
    void putPrice(const char *productId, const char *name, double price) {
        const QString p = QString::fromLatin1(productId), n = QString::fromLatin1(name);
        tenant.sql([=](Db &d) {
            d.exec(QStringLiteral("INSERT INTO products (id, name, price) VALUES (?, ?, ?)"), {p, n, price});
        });
    }
    // Builds the map of counted quantities that completePhysicalCount takes, keyed by product id.
    // If a key is repeated the last quantity wins, as QHash::insert replaces.
    static QHash<QString, double> counts(std::initializer_list<std::pair<const char *, double>> pairs) {
        QHash<QString, double> out;
        for (const auto &[k, v] : pairs) out.insert(QString::fromLatin1(k), v);
        return out;
    }

    // Declaration order matters from here on: members are initialised top to bottom, and repo's
    // initialiser copies the pointers above it. Moving repo higher would hand it pointers that are
    // not yet constructed.
    std::shared_ptr<DailySummaryDao> summaries = std::make_shared<DailySummaryDao>(db);
    std::shared_ptr<DailySummaryRemoteSource> remote = std::make_shared<DailySummaryRemoteSource>(signedIn.api);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    std::shared_ptr<CashOutflowCacheDao> outflowCache = std::make_shared<CashOutflowCacheDao>(db);
    std::shared_ptr<SaleReturnCacheDao> returnCache = std::make_shared<SaleReturnCacheDao>(db);
    // The repository and the cash calculator share one SaleDao and one queue, so the sales total
    // and the expected cash of a draft come from the same local data.
    DailySummaryRepository repo{remote,
                                summaries,
                                saleDao,
                                std::make_shared<InventoryItemDao>(db),
                                syncQueue,
                                connectivity,
                                std::make_shared<ShiftCashExpectationCalculator>(saleDao, syncQueue, outflowCache,
                                                                                 returnCache, cashAndCard())};
};

// Three windows of one day, deliberately out of order: 9 and 10 start at the same instant and 2
// starts earlier. Only 10 names a store and only 2 names a status, which lets the test see how
// each absent field is filled.
const char *kThreeWindows = R"({"data":{"items":[
    {"id":9,"date":"2026-05-01","periodStart":"2026-05-01T14:00:00Z","openingCash":1},
    {"id":2,"date":"2026-05-01","periodStart":"2026-05-01T08:00:00Z","status":"Shortage"},
    {"id":10,"date":"2026-05-01","periodStart":"2026-05-01T14:00:00Z","locationId":13}]}})";

TEST_F(E2eDailySummary, DayOnlineIsCachedWithLocalFlagsAndHistoryOverwritesThem) {
    // Local work is placed first, so that the server's answer for id 2 lands on a row that already
    // has a pending flag and a saved count.
    putRow("2", "2026-05-01", "12", 1, R"([{"productId":1,"countedQuantity":3}])");
    fault("GET", "/daily-summary", 200, kThreeWindows);
    const auto day = runTask(repo.getSummariesForDate("2026-05-01", QStringLiteral(" 12 ")));
    QStringList ids;
    for (const auto &s : day) ids << *s.id;
    // Ordered by the start of the window, so 2 at 08:00 comes first. The tie at 14:00 gives 10
    // before 9, the reverse of the order in which the server sent them.
    EXPECT_EQ(ids, (QStringList{"2", "10", "9"}));
    const auto sent = requestsFor("GET", "/daily-summary");
    ASSERT_EQ(sent.size(), 1u);
    // The store was passed as " 12 "; the spaces are gone before it becomes a query value.
    EXPECT_EQ(queryValue(sent[0], "locationId"), "12");
    EXPECT_EQ(queryValue(sent[0], "date"), "2026-05-01");

    EXPECT_EQ(row("9")->value("location_id").toString(), "12") << "no store of its own: the one asked";
    EXPECT_EQ(row("10")->value("location_id").toString(), "13");
    EXPECT_EQ(row("9")->value("pending_sync").toInt(), 0);
    EXPECT_EQ(row("2")->value("pending_sync").toInt(), 1) << "local work survives a day read";
    EXPECT_EQ(row("2")->value("physical_count_sync_json").toString(), R"([{"productId":1,"countedQuantity":3}])");
    EXPECT_EQ(row("2")->value("status").toString(), "Shortage");

    // This item carries no status, so reading it falls back to Balanced. That is how the Shortage
    // left by the day read is seen to be replaced while the two local fields stay.
    fault("GET", "/daily-summary/history", 200, R"({"result":[{"id":2,"date":"2026-05-01","locationId":12}]})");
    // The arguments are from, store and to, with the store in the middle.
    EXPECT_EQ(runTask(repo.getHistory("2026-04-01T00:00:00", " 12", "2026-05-02T00:00:00")).size(), 1);
    EXPECT_EQ(queryValue(requestsFor("GET", "/daily-summary/history").at(0), "locationId"), "12");
    EXPECT_EQ(row("2")->value("pending_sync").toInt(), 1) << "local work survives a history read too";
    EXPECT_EQ(row("2")->value("physical_count_sync_json").toString(), R"([{"productId":1,"countedQuantity":3}])");
    EXPECT_EQ(row("2")->value("status").toString(), "Balanced") << "the server's figures replace the row's";

    // A failing server answers from the local table; a store never returns store-less rows.
    putRow("local:x", "2026-05-01", nullptr);
    fault("GET", "/daily-summary", 500, R"({"message":"caído"})");
    // The table now holds 2 and 9 for store 12, 10 for store 13, and local:x with no store. Asking
    // for store 12 gives 2 and 9.
    EXPECT_EQ(runTask(repo.getSummariesForDate("2026-05-01", QStringLiteral("12"))).size(), 2);
    connectivity->setOnline(false);
    backoffice.server().clearRequestLog();
    // Without a store the filter falls away and all four rows of the day are returned.
    EXPECT_EQ(runTask(repo.getSummariesForDate("2026-05-01", std::nullopt)).size(), 4);
    // The history query is looser than the day query: for store 12 it gives 2, 9 and also local:x,
    // hence 3 instead of 2.
    const auto history = runTask(repo.getHistory("2026-05-01", "12", "2026-05-01T23:00:00"));
    EXPECT_EQ(history.size(), 3) << "history rows without a store belong to every store";
    // The log was cleared after going offline, so an empty log proves that neither of the two
    // reads tried the network.
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    connectivity->setOnline(true);
    // A blank store gives an empty history at once, even online and with matching rows in the
    // table, and sends no request.
    EXPECT_TRUE(runTask(repo.getHistory("2026-05-01", "  ", "2026-05-02")).isEmpty());
    EXPECT_TRUE(requestsFor("GET", "/daily-summary/history").empty());
}

TEST_F(E2eDailySummary, OfflineDraftTakesTheLocalDaysSalesAndQueuesTheRequest) {
    // The sales sit on the edges of the business day. Those at 09:00 and 23:30 count, the one at
    // midnight belongs to the next day, and the one at store 13 is left out, so the day's cash is
    // 30 + 20 = 50.
    const QDate day(2026, 5, 1);
    putSale("a", 30, "12", QDateTime(day, QTime(9, 0), businessday::zone()));
    putSale("b", 20, "12", QDateTime(day, QTime(23, 30), businessday::zone()));
    putSale("c", 99, "12", QDateTime(day.addDays(1), QTime(0, 0), businessday::zone()));
    putSale("d", 99, "13", QDateTime(day, QTime(12, 0), businessday::zone()));
    connectivity->setOnline(false);

    // Offline, the store is needed to add up local sales, and one made of spaces counts as none.
    // The refusal comes before any write, which the two empty checks below confirm.
    EXPECT_EQ(failureOf(repo.generate({"2026-05-01", 100, 150, std::nullopt, QStringLiteral("  ")})),
              "Sin conexión: selecciona una tienda para generar el brenmo localmente.");
    EXPECT_TRUE(runTask(summaries->getAll()).isEmpty());
    EXPECT_TRUE(queue("daily_summary").isEmpty());

    // The fields are date, opening cash, counted cash, notes and store. Expected cash is 100 + 50
    // = 150, so 150.02 is two cents over and gives Surplus.
    const GenerateDailySummaryRequest request{"2026-05-01", 100, 150.02, QStringLiteral("x"), QStringLiteral("12")};
    const DailySummary draft = runTask(repo.generate(request));
    ASSERT_TRUE(draft.id);
    EXPECT_TRUE(draft.id->startsWith("local:"));
    // Skips the six characters of "local:"; what remains must parse as a UUID.
    EXPECT_FALSE(QUuid::fromString(draft.id->mid(6)).isNull());
    EXPECT_EQ(draft.expectedCash, 150);
    EXPECT_EQ(draft.status, "Surplus");
    // The note "x" is absent from the draft, yet it travels in the queued request checked below.
    EXPECT_FALSE(draft.notes);
    EXPECT_TRUE(draft.pendingSync);
    EXPECT_EQ(draft.date, QDateTime(day, QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(row(*draft.id)->value("pending_sync").toInt(), 1);
    EXPECT_EQ(row(*draft.id)->value("location_id").toString(), "12");

    const auto entries = queue("daily_summary");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].operation, "create");
    // The queue entry points at the draft's row by its local id, which links the request to the
    // row it stands for.
    EXPECT_EQ(entries[0].entityLocalId, *draft.id);
    QJsonObject expected = obj(R"({"generate":{"date":"2026-05-01","openingCash":100,"actualCash":150.02,
        "notes":"x","locationId":"12"}})");
    // The id is random on each run, so it is added to the expected payload instead of being
    // written in the literal.
    expected.insert("localSummaryId", *draft.id);
    QJsonObject payload = entries[0].payload;
    QJsonObject generate = payload.value("generate").toObject();
    // Taking copyTakenAt out allows the rest of the payload to be compared whole, so an extra or
    // missing key would fail. The moment itself is checked against the clock with a minute of
    // tolerance either way.
    const std::optional<QDateTime> taken = isotime::parseLenient(generate.take("copyTakenAt").toString());
    ASSERT_TRUE(taken) << "the copy carries when it was taken";
    EXPECT_LE(std::abs(taken->secsTo(QDateTime::currentDateTimeUtc())), 60);
    // toObject returned a copy, so the shortened object has to be put back for the removal to show
    // in the payload.
    payload.insert("generate", generate);
    EXPECT_EQ(payload, expected);

    // Status follows the difference in whole cents against the same 150: half a cent over is still
    // Balanced, one cent over is Surplus, two cents under is Shortage. These calls add further
    // drafts and queue entries, so the loop comes after the size checks.
    const struct {
        double actual;
        const char *status;
    } statuses[] = {{150.005, "Balanced"}, {150.01, "Surplus"}, {149.98, "Shortage"}};
    for (const auto &c : statuses)
        EXPECT_EQ(runTask(repo.generate({"2026-05-01", 100, c.actual, std::nullopt, QStringLiteral("12")})).status,
                  c.status)
            << c.actual;
}

// The network is up but the back office does not answer (the shop's line is down, the server
// stopped): the draft is kept on the till and queued, as offline, never lost behind an error.
TEST_F(E2eDailySummary, AServerThatDoesNotAnswerKeepsTheDraftOnTheTillAndQueuesIt) {
    const QDate day(2026, 5, 1);
    putSale("a", 30, "1", QDateTime(day, QTime(9, 0), businessday::zone()));
    backoffice.server().stop();
    // Guards the premise: connectivity still reports online, so the draft must come from the
    // failed request and not from the offline branch.
    ASSERT_TRUE(connectivity->isOnline());

    const DailySummary draft = runTask(repo.generate({"2026-05-01", 100, 130, std::nullopt, QStringLiteral("1")}));
    ASSERT_TRUE(draft.id);
    EXPECT_TRUE(dailySummaryIsLocalDraftId(draft.id));
    // Opening 100 plus the cash sale of 30; counting 130 leaves nothing over or short.
    EXPECT_EQ(draft.expectedCash, 130);
    EXPECT_EQ(draft.status, "Balanced");
    EXPECT_EQ(row(*draft.id)->value("pending_sync").toInt(), 1);
    const auto entries = queue("daily_summary");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].entityLocalId, *draft.id);
    EXPECT_EQ(entries[0].payload.value("generate").toObject().value("actualCash").toDouble(), 130);
}

TEST_F(E2eDailySummary, OfflineDraftCountsCashAsTheShiftCloseDoes) {
    const QDate day(2026, 5, 1);
    // A sale of 100 paid by card, a withdrawal of 30, and a shift's cash sale that is the shift's.
    putSale("card", 100, "12", QDateTime(day, QTime(10, 0), businessday::zone()), 2);
    // Naming a shift keeps this 500 out of the day draft altogether. If it were counted, expected
    // cash would be 570 and total sales 600, instead of 70 and 100.
    putSale("shift-cash", 500, "12", QDateTime(day, QTime(11, 0), businessday::zone()), 1, "shift-A");
    putWithdrawal("local_w", 30, QDateTime(day, QTime(12, 0), businessday::zone()));
    connectivity->setOnline(false);

    const DailySummary draft = runTask(repo.generate({"2026-05-01", 100, 70, std::nullopt, QStringLiteral("12")}));
    EXPECT_EQ(draft.expectedCash, 70.0) << "opening 100, no cash taken, 30 withdrawn";
    EXPECT_EQ(draft.difference, 0.0);
    EXPECT_EQ(draft.status, "Balanced");
    // Sales and cash are separate figures: the card sale of 100 enters the total sold but adds
    // nothing to the expected cash.
    EXPECT_EQ(draft.totalSales, 100.0);
    EXPECT_EQ(draft.totalExpenses, 30.0);
    EXPECT_EQ(row(*draft.id)->value("expected_cash").toDouble(), 70.0);
    EXPECT_EQ(queue("daily_summary").size(), 1);

    // The draft and its queued request go together: when queuing fails, no draft stays behind.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("ALTER TABLE sync_queue RENAME TO sync_queue_away")); });
    // failureOf returns "<no failure>" when the task succeeds, so this asks for any failure
    // without fixing its wording, which here comes from the database.
    EXPECT_NE(failureOf(repo.generate({"2026-05-01", 100, 80, std::nullopt, QStringLiteral("12")})), "<no failure>");
    // The table gets its name back before the later queue checks and drafts, which need it.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("ALTER TABLE sync_queue_away RENAME TO sync_queue")); });
    EXPECT_EQ(runTask(summaries->getAll()).size(), 1) << "only the first draft";

    // A shift open at the store since that day holds the till: no day draft beside it.
    LocalShift open;
    // The shift belongs to the same store and began at 08:00 on the day being drafted, which is
    // what makes the next request a conflict.
    open.localId = QStringLiteral("turno-12");
    open.locationId = 12;
    open.openedAt = QDateTime(day, QTime(8, 0), businessday::zone());
    runTask(std::make_shared<ShiftDao>(db)->upsert(open));
    EXPECT_EQ(failureOf(repo.generate({"2026-05-01", 100, 80, std::nullopt, QStringLiteral("12")})),
              DailySummaryRepository::kDayDraftBesideShiftMessage);
    // The refusal leaves both sides untouched: still one row and one queued request from the first
    // draft.
    EXPECT_EQ(runTask(summaries->getAll()).size(), 1);
    EXPECT_EQ(queue("daily_summary").size(), 1);
    // No sale or withdrawal falls on 30 April, so the expected cash is the opening 100 alone.
    EXPECT_EQ(runTask(repo.generate({"2026-04-30", 100, 100, std::nullopt, QStringLiteral("12")})).expectedCash, 100.0)
        << "the day before the shift began is the day's own";
}

TEST_F(E2eDailySummary, OfflineDraftAfterAFinalisedWindowCountsOnlyWhatFollowedIt) {
    const QDate day(2026, 5, 1);
    // The morning's 1.000 was counted in a window of the day finalised at 13:00; 300 came after.
    putSale("morning", 1000, "12", QDateTime(day, QTime(9, 0), businessday::zone()));
    // One sale on each side of the 13:00 close, with the withdrawal of 40 before it. A draft of
    // the whole day would expect 1000 + 300 - 40 = 1260; the draft after the window expects 300.
    putSale("afternoon", 300, "12", QDateTime(day, QTime(15, 0), businessday::zone()));
    putWithdrawal("local_early", 40, QDateTime(day, QTime(10, 0), businessday::zone()));
    DailySummary morning;
    morning.id = QStringLiteral("81");
    morning.date = QDateTime(day, QTime(0, 0));
    morning.locationId = QStringLiteral("12");
    // The closed flag, the closing moment and the absence of a shift are together what make this
    // row a finalised window of the day.
    morning.isClosed = true;
    morning.periodStart = businessday::startOf(day);
    morning.closedAt = QDateTime(day, QTime(13, 0), businessday::zone());
    // A shift's own reconciliation closed later ends no window of the day.
    DailySummary shiftClose = morning;
    // Copied from the morning's row, so it differs just in id, shift and closing moment. If its
    // 18:00 close ended a window, the sale at 15:00 would fall before the cut and the expected
    // cash would be 0 instead of 300.
    shiftClose.id = QStringLiteral("82");
    shiftClose.shiftId = QStringLiteral("7");
    shiftClose.closedAt = QDateTime(day, QTime(18, 0), businessday::zone());
    runTask(summaries->upsertAll({morning.toRow(), shiftClose.toRow()}));
    connectivity->setOnline(false);

    const DailySummary draft = runTask(repo.generate({"2026-05-01", 0, 300, std::nullopt, QStringLiteral("12")}));
    EXPECT_EQ(draft.totalSales, 300.0);
    EXPECT_EQ(draft.totalExpenses, 0.0) << "the morning's withdrawal is the finalised window's";
    EXPECT_EQ(draft.expectedCash, 300.0);
    EXPECT_EQ(draft.difference, 0.0);
    EXPECT_EQ(draft.status, "Balanced");
}

// An offline draft's difference is on the cent grid, as the server would book it: what was
// counted less what was expected comes out of binary arithmetic a hair off (100,30 − 100,10 is
// 0,20000000000000284), and the draft keeps the cents the cashier sees.
TEST_F(E2eDailySummary, AnOfflineDraftsDifferenceIsOnTheCentGrid) {
    // With no sales or withdrawals seeded, the expected cash equals the opening, so each case
    // tests the subtraction alone.
    connectivity->setOnline(false);
    const struct {
        double opening, counted, difference;
        const char *status;
    } cases[] = {{100.10, 100.30, 0.20, "Surplus"}, {100.10, 100.00, -0.10, "Shortage"}, {1.10, 1.13, 0.03, "Surplus"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counted);
        const DailySummary draft =
            runTask(repo.generate({"2026-05-01", c.opening, c.counted, std::nullopt, QStringLiteral("12")}));
        EXPECT_EQ(draft.expectedCash, c.opening);
        // Exact equality is intended: a raw difference with binary noise would differ from the
        // literal and fail, where a comparison with tolerance would let it pass.
        EXPECT_EQ(draft.difference, c.difference);
        EXPECT_EQ(draft.status, c.status);
        // The stored column is checked as well as the returned object, since later reads come from
        // the row.
        EXPECT_EQ(row(*draft.id)->value("difference").toDouble(), c.difference);
    }
}

// Cash finer than a base grid coarser than the cent is refused before anything is sent, stored or
// queued, online and offline, whichever figure carries it; figures on the grid save.
TEST_F(E2eDailySummary, CashFinerThanTheBaseGridIsRefusedBeforeAnythingIsSentOrStored) {
    // The excess digits are put in the opening cash in two cases and in the counted cash in the
    // other two, so both figures are seen to be checked with and without a connection.
    const struct {
        int decimals;
        bool online;
        double opening, counted;
        QString refusal;
    } cases[] = {
        {0, false, 100.5, 100, "La moneda base no usa decimales: indica un importe entero"},
        {0, true, 100, 99.99, "La moneda base no usa decimales: indica un importe entero"},
        {1, false, 100, 80.25, "La moneda base admite un solo decimal"},
        {1, true, 0.05, 0, "La moneda base admite un solo decimal"},
    };
    // Today's business day is used because the online cases reach the test server, unlike the
    // offline tests with a fixed date.
    const QString today = businessday::today(SystemClock()).toString(Qt::ISODate);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.decimals << (c.online ? " online " : " offline ") << c.opening << " "
                                        << c.counted);
        // The grid is changed for each case before generate is called, and the request log is
        // cleared so that the save of the previous online case does not show up in it.
        setBaseDecimals(c.decimals);
        connectivity->setOnline(c.online);
        backoffice.server().clearRequestLog();
        EXPECT_EQ(failureOf(repo.generate({today, c.opening, c.counted, std::nullopt, QStringLiteral("1")})), c.refusal);
        EXPECT_TRUE(backoffice.server().requestLog().empty());
        EXPECT_TRUE(runTask(summaries->getAll()).isEmpty());
        EXPECT_TRUE(queue("daily_summary").isEmpty());
        // The same day on the grid saves.
        const double opening = money::round(c.opening, c.decimals), counted = money::round(c.counted, c.decimals);
        // The figures are rounded to the grid of the case, so 99.99 with no decimals becomes 100.
        // Saving these proves that the refusal was about precision and not about the day or the
        // store.
        const DailySummary saved = runTask(repo.generate({today, opening, counted, std::nullopt, QStringLiteral("1")}));
        EXPECT_EQ(saved.openingCash, opening);
        EXPECT_EQ(saved.actualCash, counted);
        // Online the server assigns the id and offline the draft gets a local one, so being a
        // local draft is the opposite of being online.
        EXPECT_EQ(dailySummaryIsLocalDraftId(saved.id), !c.online);
        // Both tables are emptied so that the next case can again assert that nothing was stored
        // or queued.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("DELETE FROM sync_queue"));
            d.exec(QStringLiteral("DELETE FROM daily_summaries"));
        });
    }
}

TEST_F(E2eDailySummary, ServerRoundTripOnline) {
    const QString today = businessday::today(SystemClock()).toString(Qt::ISODate);
    // The store is given as " 1 " and the row below must hold "1".
    const DailySummary draft = runTask(repo.generate({today, 100, 100, QStringLiteral("turno"), QStringLiteral(" 1 ")}));
    ASSERT_TRUE(draft.id);
    EXPECT_FALSE(dailySummaryIsLocalDraftId(draft.id));
    EXPECT_EQ(row(*draft.id)->value("location_id").toString(), "1");
    EXPECT_TRUE(queue("daily_summary").isEmpty());

    const ConteoFisicoStartResult count = runTask(repo.startConteoFisico(*draft.id, QStringLiteral("1")));
    EXPECT_FALSE(count.conteoFisicoId.isEmpty());
    EXPECT_FALSE(conteoFisicoIdIsOfflineDraft(count.conteoFisicoId));
    ASSERT_FALSE(count.lines.isEmpty());
    const ConteoFisicoLine first = count.lines.first();
    // The price of this line is needed further down, where one missing unit is valued.
    ASSERT_TRUE(first.unitPrice);

    backoffice.server().clearRequestLog();
    QHash<QString, double> counted;
    // Each line is counted at its expected quantity, then the first one is lowered by one. The
    // whole shortage is therefore one unit of that product, equal to its unit price.
    for (const auto &l : count.lines) counted.insert(l.rowKey(), l.expectedQuantity);
    counted[first.rowKey()] = first.expectedQuantity - 1;
    const ConteoFisicoResumen resumen = runTask(repo.completePhysicalCount(count.conteoFisicoId, counted, *draft.id, count.lines));
    const auto log = backoffice.server().requestLog();
    // Completing a count that the server started takes exactly two requests, the items and then
    // the summary. A third would mean that the count was started again.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].path, "/daily-summary/physical-count/" + count.conteoFisicoId.toStdString() + "/items");
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].path, "/daily-summary/" + draft.id->toStdString() + "/physical-count/summary");
    EXPECT_DOUBLE_EQ(resumen.totalShortageValued, *first.unitPrice);
    EXPECT_EQ(runTask(repo.fetchPhysicalCountSummaryOptional(*draft.id)), resumen);

    // The id is padded with spaces on purpose; the call must trim it before it goes into the
    // request path.
    const DailySummary recalculated = runTask(repo.recalculate(" " + *draft.id + " "));
    EXPECT_EQ(recalculated.id, draft.id);
    const DailySummary closed = runTask(repo.finalize(*draft.id));
    EXPECT_TRUE(closed.isClosed);
    EXPECT_EQ(row(*draft.id)->value("is_closed").toInt(), 1);

    const QString csv = runTask(repo.exportCsv(today, draft.id, "1"));
    EXPECT_TRUE(csv.endsWith("/brenmo_" + today + ".csv"));
    // The export holds business figures, so neither the group nor others may read the file.
    EXPECT_EQ(QFileInfo(csv).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions{});
    const QString pdf = runTask(repo.exportPdf(today, std::nullopt, ""));
    EXPECT_EQ(runTask(repo.exportPdf(today, std::nullopt, "")), pdf) << "the same day overwrites the same file";
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF"));
    // The day becomes part of the file name, so text that is not a date is refused; otherwise
    // "../../x" could lead the path out of the export folder.
    EXPECT_EQ(failureOf(repo.exportCsv("../../x", std::nullopt, "1")), QString::fromUtf8("Fecha de exportación inválida."));

    EXPECT_EQ(failureOf(repo.finalize("  ")), QString::fromUtf8("Brenmo inválido."));
    EXPECT_EQ(failureOf(repo.startConteoFisico("999999", std::nullopt)), QString::fromUtf8("Brenmo no encontrado."));
    // A summary that does not exist is an ordinary answer for this call and gives an empty
    // optional, whereas starting a count on the same id fails.
    EXPECT_FALSE(runTask(repo.fetchPhysicalCountSummaryOptional("999999")));
    connectivity->setOnline(false);
    // A table of calls with their messages. The first two lambdas wrap tasks that return a
    // DailySummary so that all four share one function type; they name their return type because a
    // coroutine's cannot be deduced.
    const struct {
        QCoro::Task<QString> (*call)(DailySummaryRepository &);
        const char *message;
    } offline[] = {
        {[](DailySummaryRepository &r) -> QCoro::Task<QString> { co_await r.finalize(" "); co_return {}; },
         "Finalizar el brenmo requiere conexión."},
        {[](DailySummaryRepository &r) -> QCoro::Task<QString> { co_await r.recalculate("1"); co_return {}; },
         "Recalcular totales requiere conexión."},
        {[](DailySummaryRepository &r) { return r.exportCsv("2026-05-01", std::nullopt, "1"); },
         "La exportación CSV requiere conexión."},
        {[](DailySummaryRepository &r) { return r.exportPdf("2026-05-01", std::nullopt, "1"); },
         "La exportación PDF requiere conexión."},
    };
    // The connection is checked before the arguments: finalising " " offline gives the connection
    // message, while online the same kind of id gave "Brenmo inválido."
    for (const auto &c : offline) EXPECT_EQ(failureOf(c.call(repo)), QString::fromUtf8(c.message));
}

TEST_F(E2eDailySummary, StartingACountFallsBackToLocalStock) {
    putPrice("1", "Arroz", 3);
    putPrice("2", "Frijol", 2);
    // The rows cover the cases of merging: Frijol in two rows, a product id that is not a number,
    // a product without name or price, and stock at another store.
    putStock("r1", "2", "Frijol", 6, "12");
    putStock("r2", "1", "Arroz", 5, "12");
    putStock("r3", "2", "Frijol", 4, "12");
    putStock("r4", "A-12", "Suelto", 1, "12");
    putStock("r5", "3", nullptr, 2, "12");
    putStock("r6", "1", "Arroz", 50, "13");

    // A server without a count for it: local stock when a store is known.
    fault("POST", "/daily-summary/31/physical-count", 404, R"({"message":"El brenmo no tiene conteo."})");
    const ConteoFisicoStartResult fallback = runTask(repo.startConteoFisico("31", QStringLiteral(" 12 ")));
    // This fixed id marks a count built on the device. completePhysicalCount recognises it and
    // knows that the server has no count of that number.
    EXPECT_EQ(fallback.conteoFisicoId, "__offline__");
    QStringList names;
    for (const auto &l : fallback.lines) names << QStringLiteral("%1:%2").arg(l.productName).arg(l.expectedQuantity);
    // Frijol adds up to 6 + 4 = 10, and the 50 of store 13 is left out. "Suelto" gets no line
    // because its product id A-12 is not a number. The nameless product is shown as "Producto" yet
    // comes first, ahead of Arroz.
    EXPECT_EQ(names, (QStringList{"Producto:2", "Arroz:5", "Frijol:10"})) << "one line per product, by name";
    EXPECT_EQ(fallback.lines[1].unitPrice, 3);
    EXPECT_FALSE(fallback.lines[0].unitPrice);
    fault("POST", "/daily-summary/31/physical-count", 404, R"({"message":"El brenmo no tiene conteo."})");
    // Without a store there is no stock to fall back on, so the server's 404 reaches the caller.
    EXPECT_THROW(runTask(repo.startConteoFisico("31", std::nullopt)), NotFoundException);

    connectivity->setOnline(false);
    // Offline, the id decides: 31 belongs to the server, so a count is refused even though the
    // store is known, while a local draft may be counted from local stock.
    EXPECT_EQ(failureOf(repo.startConteoFisico("31", QStringLiteral("12"))),
              QString::fromUtf8("Sin conexión. Para contar productos offline, genera primero el brenmo en este "
                                "dispositivo (sin red) o conéctate si el brenmo ya está en el servidor."));
    EXPECT_EQ(failureOf(repo.startConteoFisico("local:abc", QStringLiteral(" "))),
              "Selecciona una tienda para armar el conteo desde inventario local.");
    // The same three lines as the fallback above, now reached without any request.
    EXPECT_EQ(runTask(repo.startConteoFisico("local:abc", QStringLiteral("12"))).lines.size(), 3);
}

TEST_F(E2eDailySummary, CountOfAnOfflineDraftWaitsInItsRowAndItsQueuedRequest) {
    putPrice("1", "Arroz", 3);
    putPrice("2", "Frijol", 2);
    putStock("r1", "2", "Frijol", 10, "12");
    putStock("r2", "1", "Arroz", 5, "12");
    connectivity->setOnline(false);
    const DailySummary draft = runTask(repo.generate({"2026-05-01", 0, 0, std::nullopt, QStringLiteral("12")}));
    const ConteoFisicoStartResult count = runTask(repo.startConteoFisico(*draft.id, QStringLiteral("12")));
    ASSERT_EQ(count.lines.size(), 2);
    EXPECT_EQ(count.lines[0].productName, "Arroz");

    // Arroz is short by 0.5 at 3, which is 1.5, and Frijol is over by 2 at 2, which is 4, so the
    // net is 2.5.
    const ConteoFisicoResumen resumen =
        runTask(repo.completePhysicalCount(count.conteoFisicoId, counts({{"1", 4.5}, {"2", 12}}), *draft.id, count.lines));
    EXPECT_DOUBLE_EQ(resumen.netValuedImpact, 4 - 1.5);
    // Each line carries the figure it was compared with and the moment it was counted.
    const QString saved = row(*draft.id)->value("physical_count_sync_json").toString();
    // Checked as text because parsing would hide two things: the order of the keys and that the
    // product id is a number and not a string.
    EXPECT_TRUE(saved.startsWith(R"([{"productId":1,"countedQuantity":4.5,"countedAt":")")) << saved.toStdString();
    const QJsonArray items = arr(R"([{"productId":1,"countedQuantity":4.5,"expectedQuantity":5},
                                     {"productId":2,"countedQuantity":12,"expectedQuantity":10}])");
    EXPECT_EQ(withoutMoment(saved), items);
    const auto entries = queue("daily_summary");
    // The count joins the request already queued for the draft instead of adding an entry. The
    // reconciliation does not exist on the server yet, so a separate count would have nothing to
    // attach to.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(withoutMoment(entries[0].payload.value("physicalCountItems").toArray()), items);
    EXPECT_TRUE(entries[0].payload.contains("generate"));
    EXPECT_TRUE(queue("physical_count").isEmpty());

    // A product id that is not a number is valued but not sent; a line not counted is not sent.
    QList<ConteoFisicoLine> lines = count.lines;
    // A line counted at 0 against 1 expected at a price of 10, so its shortage is 10.
    ConteoFisicoLine loose;
    loose.id = "x";
    loose.productId = "A-12";
    loose.expectedQuantity = 1;
    loose.unitPrice = 10;
    lines.append(loose);
    // Arroz and Frijol are absent from the counted map and add nothing to the valuation. With A-12
    // not sendable, the saved list is "[]", which replaces the two lines of the earlier count.
    const auto second = runTask(repo.completePhysicalCount("__offline__", counts({{"A-12", 0}}), *draft.id, lines));
    EXPECT_DOUBLE_EQ(second.totalShortageValued, 10);
    EXPECT_EQ(row(*draft.id)->value("physical_count_sync_json").toString(), "[]");
}

TEST_F(E2eDailySummary, CountsOfAServerReconciliationNewestWins) {
    putRow("31", "2026-05-01", "12");
    // The fields are line id, product id, name, expected quantity and unit price. Arroz is 5 at 3
    // and Frijol is 10 at 2.
    const QList<ConteoFisicoLine> lines{ConteoFisicoLine{"l1", "1", "Arroz", 5, 3}, ConteoFisicoLine{"l2", "2", "Frijol", 10, 2}};
    connectivity->setOnline(false);

    // A server count saved twice offline: one queued entry, the second items; the row untouched.
    runTask(repo.completePhysicalCount("40", counts({{"1", 1}}), "31", lines));
    runTask(repo.completePhysicalCount("40", counts({{"1", 2}}), "31", lines));
    // The entry is keyed by the reconciliation, 31, and not by the count, 40. That key is what
    // lets a later count take the place of an earlier one even when its count id differs.
    auto entries = queue("physical_count");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].operation, "update");
    EXPECT_EQ(entries[0].entityLocalId, "31");
    EXPECT_EQ(withoutMoment(entries[0].payload), obj(R"({"cierreCajaId":"31","conteoFisicoId":"40",
        "items":[{"productId":1,"countedQuantity":2,"expectedQuantity":5}]})"));
    // A count with a server id needs no copy in the row, unlike the device count that follows.
    EXPECT_TRUE(row("31")->value("physical_count_sync_json").isNull());

    // A count built on the device for it: kept in the row and queued in place of the older one.
    runTask(repo.completePhysicalCount("__offline__", counts({{"1", 4.5}, {"2", 12}}), "31", lines));
    entries = queue("physical_count");
    ASSERT_EQ(entries.size(), 1);
    const QJsonArray counted = arr(R"([{"productId":1,"countedQuantity":4.5,"expectedQuantity":5},
                                       {"productId":2,"countedQuantity":12,"expectedQuantity":10}])");
    // The payload keeps the device id, since no count exists on the server for these items until
    // they are sent.
    EXPECT_EQ(withoutMoment(entries[0].payload),
              (QJsonObject{{"cierreCajaId", "31"}, {"conteoFisicoId", "__offline__"}, {"items", counted}}));
    EXPECT_EQ(withoutMoment(row("31")->value("physical_count_sync_json").toString()), counted);

    // Finalising never closes over that count: refused without a request, or deferred to it.
    connectivity->setOnline(true);
    backoffice.server().clearRequestLog();
    // The refusal is decided from the local queue, so it holds online too, and the empty log shows
    // that no request was made.
    EXPECT_EQ(failureOf(repo.finalize("31")), DailySummaryRepository::kFinalizeNeedsQueuedCountMessage);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    // Marked in place: an entry that already failed twice keeps its row and its attempts.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("UPDATE sync_queue SET attempts = 2 WHERE entity_type = 'physical_count'")); });
    // The id is remembered to tell an entry edited in place from one deleted and inserted again,
    // which would have a new id and lose its attempts.
    const qint64 queuedId = queue("physical_count").at(0).id;
    EXPECT_TRUE(runTask(repo.deferFinalizeToQueuedCount(" 31 ")));
    entries = queue("physical_count");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].payload.value("finalize"), QJsonValue(true));
    EXPECT_EQ(entries[0].id, queuedId);
    EXPECT_EQ(entries[0].attempts, 2);
    EXPECT_EQ(entries[0].payload.value("conteoFisicoId"), "__offline__");
    // False means that no queued count exists for that reconciliation, so there is nothing to hang
    // the close on.
    EXPECT_FALSE(runTask(repo.deferFinalizeToQueuedCount("32")));
    connectivity->setOnline(false);
    EXPECT_TRUE(runTask(repo.deferFinalizeToQueuedCount("31"))) << "offline the mark is made all the same";
    EXPECT_FALSE(runTask(repo.deferFinalizeToQueuedCount("32")));
    runTask(repo.completePhysicalCount("40", counts({{"1", 7}}), "31", lines));
    // Count 40 replaces the device count but inherits the finalize mark. Losing it here would
    // leave the reconciliation open although its close had been asked for.
    entries = queue("physical_count");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].payload.value("finalize"), QJsonValue(true)) << "a newer count keeps the deferred close";
    EXPECT_EQ(entries[0].payload.value("conteoFisicoId"), "40");

    // Sent later online: the queued count and the row's copy go.
    runTask(repo.completePhysicalCount("__offline__", counts({{"1", 5}}), "31", lines));
    connectivity->setOnline(true);
    fault("PUT", "/daily-summary/physical-count/41/items", 200, R"({"result":true})");
    fault("GET", "/daily-summary/31/physical-count/summary", 200,
          R"({"result":{"totalSurplusValued":0,"totalShortageValued":20,"items":[]}})");
    const ConteoFisicoResumen sent = runTask(repo.completePhysicalCount("41", counts({{"2", 0}}), "31", lines));
    // Frijol counted at 0 against 10 at a price of 2 is short by 20; with no surplus the net is 0
    // - 20.
    EXPECT_EQ(sent.netValuedImpact, -20);
    // The device's copy is out of date once the server has newer items, so it is emptied to keep
    // it from being sent later.
    EXPECT_TRUE(row("31")->value("physical_count_sync_json").toString().isEmpty());
    // The deferred close now waits behind the count just sent.
    entries = queue("physical_count");
    // Although the items were already accepted, an entry stays because it carries the close. It
    // now names count 41 and its items, not the device count it replaced.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(withoutMoment(entries[0].payload), obj(R"({"cierreCajaId":"31","conteoFisicoId":"41","finalize":true,
        "items":[{"productId":2,"countedQuantity":0,"expectedQuantity":10}]})"));

    // Once nothing is queued, finalising reaches the server.
    runTask(syncQueue->markCompleted(entries[0].id));
    // The queue entry has just been marked completed, so the guard no longer applies and the
    // request goes out.
    fault("POST", "/daily-summary/31/finalize", 200, R"({"result":{"id":31,"date":"2026-05-01","isClosed":true}})");
    EXPECT_TRUE(runTask(repo.finalize("31")).isClosed);
    EXPECT_EQ(row("31")->value("is_closed").toInt(), 1);
}

TEST_F(E2eDailySummary, CompletedQueuedCountNoLongerBlocksFinalising) {
    connectivity->setOnline(false);
    const QList<ConteoFisicoLine> lines{ConteoFisicoLine{"l1", "1", "Arroz", 5, 3}};
    runTask(repo.completePhysicalCount("40", counts({{"1", 1}}), "31", lines));
    connectivity->setOnline(true);
    // First shows the block in place, so that the success after markCompleted can be credited to
    // the completed entry.
    EXPECT_EQ(failureOf(repo.finalize("31")), DailySummaryRepository::kFinalizeNeedsQueuedCountMessage);
    runTask(syncQueue->markCompleted(queue("physical_count").at(0).id));
    fault("POST", "/daily-summary/31/finalize", 200, R"({"result":{"id":31,"date":"2026-05-01","isClosed":true}})");
    EXPECT_TRUE(runTask(repo.finalize("31")).isClosed);

    // Without a deferred close, a count sent online simply drops the queued one.
    connectivity->setOnline(false);
    runTask(repo.completePhysicalCount("40", counts({{"1", 2}}), "31", lines));
    connectivity->setOnline(true);
    fault("PUT", "/daily-summary/physical-count/40/items", 200, R"({"result":true})");
    fault("GET", "/daily-summary/31/physical-count/summary", 404, R"({"message":"sin conteo"})");
    // The summary is missing on the server, so the result is valued locally: 5 expected less 2
    // counted, at 3 each, is 9.
    EXPECT_DOUBLE_EQ(runTask(repo.completePhysicalCount("40", counts({{"1", 2}}), "31", lines)).totalShortageValued, 9);
    // Completed entries may remain in the queue; what matters is that none is still waiting to be
    // sent.
    for (const auto &entry : queue("physical_count")) EXPECT_TRUE(entry.completed);
}

TEST_F(E2eDailySummary, OfflineCountPreparedBeforeTheCloseIsSentOnce) {
    // The row starts with an older count of 9, so the later checks can tell a cleared or replaced
    // copy from one that was left alone.
    putRow("31", "2026-05-01", "12", 0, R"([{"productId":1,"countedQuantity":9}])");
    const QList<ConteoFisicoLine> lines{ConteoFisicoLine{"1", "1", "Arroz", 5, 3}};
    // The device count has no server id, so a count is started first and its id, 77, is used for
    // the items. The answer has no lines; the quantities come from the lines passed in.
    fault("POST", "/daily-summary/31/physical-count", 200, R"({"result":{"conteoFisicoId":77,"items":[]}})");
    fault("PUT", "/daily-summary/physical-count/77/items", 200, R"({"result":true})");
    fault("GET", "/daily-summary/31/physical-count/summary", 404, R"({"message":"sin conteo"})");
    const ConteoFisicoResumen r = runTask(repo.completePhysicalCount("__offline__", counts({{"1", 6}}), " 31 ", lines));
    // One unit over the expected 5, at a price of 3.
    EXPECT_DOUBLE_EQ(r.totalSurplusValued, 3) << "the summary is missing: the local valuation";
    EXPECT_EQ(requestsFor("PUT", "/daily-summary/physical-count/77/items").size(), 1u);
    EXPECT_TRUE(row("31")->value("physical_count_sync_json").toString().isEmpty());
    EXPECT_TRUE(queue("physical_count").isEmpty());

    // The server refuses the start: the count stays on the device, row and queue.
    fault("POST", "/daily-summary/31/physical-count", 409, R"({"message":"El brenmo ya está cerrado."})");
    runTask(repo.completePhysicalCount("__offline__", counts({{"1", 6}}), "31", lines));
    EXPECT_EQ(withoutMoment(row("31")->value("physical_count_sync_json").toString()),
              arr(R"([{"productId":1,"countedQuantity":6,"expectedQuantity":5}])"));
    // The 409 does not reach the caller as an error even though the device is online: the count is
    // kept as it would be offline, ready to be sent later.
    EXPECT_EQ(queue("physical_count").size(), 1);
}

TEST_F(E2eDailySummary, ShiftCloseSupport) {
    EXPECT_EQ(DailySummaryDao::localIdForShiftClose(" s1 "), "local:shift-close:s1");
    // The items are given with countedQuantity first and the shift with spaces around it, both to
    // be normalised. The counted cash is 80 against 100 expected, which gives the difference of
    // -20.
    const DailySummary closed = runTask(repo.createLocalForShiftClose(
        12, QStringLiteral("sin red"), arr(R"([{"countedQuantity":3,"productId":5}])"), " s1 ", 80, 100, 50, 5, 1, 56));
    EXPECT_EQ(closed.id, QStringLiteral("local:shift-close:s1"));
    EXPECT_EQ(closed.difference, -20);
    EXPECT_EQ(closed.status, "Shortage");
    EXPECT_TRUE(closed.isClosed);
    EXPECT_EQ(closed.phase, DailySummaryPhase::closed);
    EXPECT_EQ(closed.totalExpenses, 5);
    // The returned object does not carry the count; it has to be read back from the stored row, as
    // done next.
    EXPECT_FALSE(closed.physicalCountSyncJson);
    const auto stored = runTask(repo.findLocalShiftCloseDraft("s1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->locationId, QStringLiteral("12"));
    // The keys come back with productId first, so the items were rewritten in the common format
    // and not copied as given.
    EXPECT_EQ(stored->physicalCountSyncJson, QStringLiteral(R"([{"productId":5,"countedQuantity":3}])"));
    EXPECT_TRUE(stored->pendingSync);
    EXPECT_EQ(stored->notes, QStringLiteral("sin red"));
    // No day request is queued for this row, though it is marked pending; a generated draft, in
    // contrast, queues its own.
    EXPECT_TRUE(queue("daily_summary").isEmpty());
    EXPECT_FALSE(runTask(repo.findLocalShiftCloseDraft("s2")));
    // The difference is kept in cents, as the badge reads it: 0,004 is balanced and shows 0.
    const DailySummary nearly = runTask(
        repo.createLocalForShiftClose(12, std::nullopt, std::nullopt, "s3", 100.004, 100, 100, 0, 0, 0));
    // 100.004 less 100 rounds to zero cents, so the difference and the status agree.
    EXPECT_EQ(nearly.difference, 0.0);
    EXPECT_EQ(nearly.status, "Balanced");

    backoffice.server().clearRequestLog();
    EXPECT_FALSE(runTask(repo.cacheServerSummaryById("  ")));
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    fault("GET", "/daily-summary", 200, R"({"result":{"id":88,"date":"2026-05-01","locationId":" 4 "}})");
    // Seeded as pending so that the read by id can be seen to clear the flag. The day and history
    // reads above leave it set.
    putRow("88", "2026-05-01", "4", 1);
    // The result equals the parsed answer, whose store still has its spaces; the trimming shows in
    // the stored row.
    EXPECT_EQ(runTask(repo.cacheServerSummaryById(" 88")), std::optional<DailySummary>(DailySummary::fromJson(
                                                                obj(R"({"id":88,"date":"2026-05-01","locationId":" 4 "})"))));
    EXPECT_EQ(queryValue(requestsFor("GET", "/daily-summary").at(0), "id"), "88");
    EXPECT_EQ(row("88")->value("pending_sync").toInt(), 0);
    EXPECT_EQ(row("88")->value("location_id").toString(), "4");
    fault("GET", "/daily-summary", 500, R"({"message":"caído"})");
    // A server error gives an empty optional here instead of an exception, so callers cannot tell
    // it apart from an id that was not found.
    EXPECT_FALSE(runTask(repo.cacheServerSummaryById("88")));
}

TEST_F(E2eDailySummary, RowsReadBackAndBadPayloads) {
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT INTO daily_summaries (id, date, inventory_items_json, is_closed, status) "
                              "VALUES ('7', '2026-05-01T00:00:00.000', '{no json', 1, NULL)"));
    });
    // Damaged inventory text gives an empty list and a NULL status reads as Balanced, while the
    // closed flag alone sets the phase. These are tolerated; amounts and dates below are not.
    const DailySummary s = DailySummaryRepository::fromRow(*row("7"));
    EXPECT_TRUE(s.inventoryItems.isEmpty());
    EXPECT_EQ(s.status, "Balanced");
    EXPECT_EQ(s.phase, DailySummaryPhase::closed);
    EXPECT_EQ(s.openingCash, 0);
    // A word, an infinite amount or a date that does not read refuses the row, never 0 or infinity.
    tenant.sql([](Db &d) {
        // 1e999 is beyond the range of a double, so SQLite stores infinity. The text '12.5' is a
        // valid number and must still be read. The 2031 dates keep these rows out of the day read
        // at the end of the test.
        d.exec(QStringLiteral("INSERT INTO daily_summaries (id, date, opening_cash, actual_cash, is_closed) VALUES "
                              "('8', '2031-01-01T00:00:00.000', 'abc', 0, 0), "
                              "('9', '2031-01-01T00:00:00.000', 0, 1e999, 0), "
                              "('10', '2031-01-01T00:00:00.000', 'nan', 0, 0), "
                              "('11', 'nunca', 0, 0, 0), "
                              "('12', '2031-01-01T00:00:00.000', '12.5', 3, 0)"));
    });
    for (const char *id : {"8", "9", "10", "11"})
        EXPECT_THROW(DailySummaryRepository::fromRow(*row(id)), std::runtime_error) << id;
    EXPECT_EQ(DailySummaryRepository::fromRow(*row("12")).openingCash, 12.5);

    fault("POST", "/daily-summary/5/recalculate", 200, R"({"result":[1]})");
    // The server answered 200, so the failure comes from the shape of the result: a list where one
    // object is expected.
    EXPECT_EQ(failureOf(repo.recalculate("5")), "Respuesta de brenmo inesperada: List");
    fault("POST", "/daily-summary/5/physical-count", 200, R"({"result":"x"})");
    EXPECT_EQ(failureOf(repo.startConteoFisico("5", std::nullopt)), QString::fromUtf8("Respuesta de conteo inválida"));
    fault("GET", "/daily-summary/5/physical-count/summary", 200, R"({"result":null})");
    // A null result in a 200 answer is an error, unlike a missing summary, which gives an empty
    // optional.
    EXPECT_EQ(failureOf(repo.fetchPhysicalCountSummaryOptional("5")), "Respuesta de resumen de conteo inválida");
    // A list whose reconciliation has a text amount fails and the day comes from the table.
    fault("GET", "/daily-summary", 200, R"({"items":[{"id":1,"openingCash":"5"}]})");
    // The amount "5" is text, so the whole list is refused. The single row returned is 7, the one
    // dated that day.
    EXPECT_EQ(runTask(repo.getSummariesForDate("2026-05-01", std::nullopt)).size(), 1);
}

TEST(DailySummaryExportBytes, EveryDataForm) {
    ApiResponse r;
    EXPECT_TRUE(DailySummaryRemoteSource::bytesFromResponse(r).isEmpty());
    r.data = QStringLiteral("%PDF\u00e9");
    // Text is turned into bytes one per character: U+00E9 becomes the single byte E9. Encoding it
    // as UTF-8 would give two bytes and corrupt a binary file.
    EXPECT_EQ(DailySummaryRemoteSource::bytesFromResponse(r), QByteArray("%PDF\xe9"));
    r.data = QJsonArray{65, 66.9};
    // Fractions are cut, not rounded: 66.9 becomes 66, which is "B", where rounding would give 67
    // and "C".
    EXPECT_EQ(DailySummaryRemoteSource::bytesFromResponse(r), QByteArray("AB"));
    r.data = QJsonObject{};
    EXPECT_TRUE(DailySummaryRemoteSource::bytesFromResponse(r).isEmpty());
    r.bytes = "raw";
    // The data field still holds an object here, so raw bytes take precedence over it when they
    // are present.
    EXPECT_EQ(DailySummaryRemoteSource::bytesFromResponse(r), QByteArray("raw"));
    // An id of digits is sent as an integer and anything else as trimmed text, so both numeric ids
    // and ones such as T1 keep their own type.
    EXPECT_EQ(DailySummaryRemoteSource::idValue(" 12 "), QVariant(qint64(12)));
    EXPECT_EQ(DailySummaryRemoteSource::idValue(" T1 "), QVariant(QStringLiteral("T1")));
}

}  // namespace
