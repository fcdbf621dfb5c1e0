// The stock movements repository against the stand-in server on loopback and a real tenant file:
// offline paging of the offline-sale rows, the merge of those rows into the server's pages, the
// fall-backs to the local page, queued creation and the detail read.
#include "features/inventory_movements/data/inventory_movements_repository.h"

#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/iso_time.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Noon in an explicit UTC spec is the reference instant of the tests: the fake clock starts at it
// and rows are placed as offsets from it, so no expected time depends on the zone of the machine.
const QDateTime kNoon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Members initialise in declaration order and lean on it: the signed-in API needs the server, the
// DAOs need the tenant's database, and the repository comes last because it takes all of them.
// GoogleTest builds a new fixture for each test, so the request log, the arranged answers, the
// queue and the id counter start fresh every time.
class ServerInventoryMovementsRepository : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    // Starts online; a test that needs the offline path switches it before the call under test.
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>(kNoon);
    std::shared_ptr<InventoryMovementsRemoteSource> remote =
        std::make_shared<InventoryMovementsRemoteSource>(signedIn.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<MovementDao> movements = std::make_shared<MovementDao>(db);
    // Must stay declared above the repository, whose id generator captures this fixture and
    // increments the counter before use. The first id handed out is therefore "uuid-1".
    int nextId = 0;
    InventoryMovementsRepository repository{remote, queue, connectivity, movements,
                                            [this] { return QStringLiteral("uuid-%1").arg(++nextId); }, clock};

    // An offline-sale exit row of store `store` at `time` (written as UTC, or as a device-local
    // time without zone when `localText`).
    void addLocal(const QString &id, const QDateTime &time, const QString &store = QStringLiteral("1"),
                  bool localText = false) {
        // The two forms name the same instant. The local form drops the zone, so it reads back
        // correctly only if text without a zone is taken as device time.
        const QString created = localText ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                                          : isotime::format(time.toUTC());
        // The "localsale:" prefix is added here, so tests pass the bare id but must look for the
        // prefixed one in results. The rows the tests read back with it are expected to be
        // pending.
        runTask(movements->insertRow({{"id", QStringLiteral("localsale:") + id},
                                      {"product_id", "2"},
                                      {"product_name", "Arroz"},
                                      {"location_id", store},
                                      {"type", "exit"},
                                      {"quantity", 1},
                                      {"reason", "sale"},
                                      {"created_at", created}}));
    }
    // `count` local rows, one a minute back from `newest`.
    void addLocalRun(int count, const QDateTime &newest, const QString &prefix = QStringLiteral("r")) {
        // Index 0 is the newest row: with a count of 120 from noon, r0 is at 12:00 and r119 at
        // 10:01. Higher numbers are older, which is the order the list is expected to show.
        for (int i = 0; i < count; ++i) addLocal(prefix + QString::number(i), newest.addSecs(-60 * i));
    }

    // A server answer for the next GET of the list: items "s<first>"… one a minute back from
    // `newest`, with the zone of UTC−5 in their times.
    void serveNextPage(int page, int count, int total, const QDateTime &newest, int first = 1) {
        QJsonArray items;
        for (int i = 0; i < count; ++i) {
            // Only the notation changes, not the instant: 12:00 UTC is written as 07:00 with a
            // -05:00 offset. Comparing these texts with the local rows' texts would give a wrong
            // order.
            const QDateTime at = newest.addSecs(-60 * i).toOffsetFromUtc(-5 * 3600);
            // Ids go out as JSON numbers and come back as plain text such as "1". A later page
            // passes a higher first id to continue the numbering: 51 with a count of 50 gives 51
            // to 100.
            items.append(QJsonObject{{"id", first + i},
                                     {"productId", 2},
                                     {"productName", "Arroz"},
                                     {"locationId", 1},
                                     {"type", "entry"},
                                     {"reason", "purchase"},
                                     {"quantity", 4.0},
                                     {"createdAt", at.toString(Qt::ISODate)}});
        }
        // The total is given separately from the item count, so a page can claim a longer history
        // than it carries, such as 50 items out of 130.
        const QJsonObject body{{"items", items}, {"total", total}, {"page", page}, {"perPage", 50}};
        // The answer is arranged ahead of the request and serves one GET, so a test must call this
        // again before each fetch that is to see a server page.
        backoffice.server().addFault({"GET", "/inventory-movement", 200,
                                      QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), 1, 0, false});
    }

    // For a page after the first, olderThan is the time of the last movement already shown, which
    // marks where that page's span of local rows begins. An empty store asks for all stores.
    PaginatedResponse<InventoryMovement> fetch(int page, std::optional<QDateTime> olderThan = std::nullopt,
                                               std::optional<qint64> store = 1) {
        return runTask(repository.fetchPage(store, page, olderThan));
    }

    // Compares the whole path, so calls to the list and calls to "/inventory-movement/id" are
    // counted apart.
    int serverCalls(const std::string &path) {
        int n = 0;
        for (const auto &r : backoffice.server().requestLog())
            if (r.path == path) ++n;
        return n;
    }
};

// Keeps the page's order, so comparing the result checks the sorting as well as which rows are
// present.
QStringList ids(const PaginatedResponse<InventoryMovement> &page) {
    QStringList out;
    for (const InventoryMovement &m : page.items) out << m.id;
    return out;
}

// With 120 rows and pages of 50, page 3 starts after the first 100 rows and holds the remaining
// 20, r100 to r119.
TEST_F(ServerInventoryMovementsRepository, OfflinePagesTheOfflineSaleRowsByFifty) {
    connectivity->setOnline(false);
    addLocalRun(120, kNoon);
    // Newer than every row of store 1, so a missing store filter would put it first and raise the
    // total to 121.
    addLocal(QStringLiteral("other-store"), kNoon.addSecs(60), QStringLiteral("2"));

    const auto first = fetch(1);
    EXPECT_EQ(first.items.size(), 50);
    EXPECT_EQ(first.total, 120);
    EXPECT_EQ(first.pageSize, 50);
    EXPECT_EQ(first.items.first().id, QStringLiteral("localsale:r0"));
    EXPECT_TRUE(first.items.first().isLocalPending);
    EXPECT_TRUE(first.hasMore());

    const auto third = fetch(3);
    // Stops the test here on a wrong size, because first() and last() below need a non-empty list.
    ASSERT_EQ(third.items.size(), 20);
    EXPECT_EQ(third.items.first().id, QStringLiteral("localsale:r100"));
    EXPECT_EQ(third.items.last().id, QStringLiteral("localsale:r119"));
    EXPECT_FALSE(third.hasMore());

    EXPECT_EQ(fetch(1, std::nullopt, std::nullopt).total, 121);  // all stores
    EXPECT_EQ(serverCalls("/inventory-movement"), 0);
}

// The server's 10 movements are its whole history, so no later page could pick up older local
// rows. This page has to take them all, even the one from 30 days back: 10 + 3 = 13.
TEST_F(ServerInventoryMovementsRepository, AShortServerHistoryTakesEveryLocalRow) {
    serveNextPage(1, 10, 10, kNoon);
    addLocal(QStringLiteral("new"), kNoon.addSecs(30));
    // Falls 150 seconds before noon, between server movement 3 (120 seconds before) and movement 4
    // (180 seconds before), hence its place right after "3".
    addLocal(QStringLiteral("mid"), kNoon.addSecs(-150));
    addLocal(QStringLiteral("old"), kNoon.addDays(-30));

    const auto page = fetch(1);
    EXPECT_EQ(page.items.size(), 13);
    EXPECT_EQ(page.total, 13);
    EXPECT_FALSE(page.hasMore());
    EXPECT_EQ(ids(page).mid(0, 5), (QStringList{"localsale:new", "1", "2", "3", "localsale:mid"}));
    EXPECT_EQ(page.items.last().id, QStringLiteral("localsale:old"));
}

// Page 1 is open towards newer rows, a middle page takes what lies between the previous page's
// last time and its own oldest movement, and the last page is open towards older rows. Together
// the spans leave no gap and no overlap.
TEST_F(ServerInventoryMovementsRepository, EachServerPageTakesTheLocalRowsOfItsOwnSpan) {
    // Server pages of 50, 50 and 30 movements, one a minute apart from noon back.
    addLocalRun(3, kNoon.addSecs(180), QStringLiteral("newest"));  // newer than everything
    // Between the oldest of page 1 (11:11) and the newest of page 2 (11:10); stored without zone.
    addLocal(QStringLiteral("gap"), kNoon.addSecs(-49 * 60 - 30), QStringLiteral("1"), true);
    // At 10:50 it shares its instant with server movement 71, so a tie must drop neither of the
    // two.
    addLocal(QStringLiteral("inside2"), kNoon.addSecs(-70 * 60));  // inside page 2
    addLocal(QStringLiteral("inside3"), kNoon.addSecs(-120 * 60));  // inside page 3
    addLocal(QStringLiteral("ancient"), kNoon.addDays(-400));      // older than the whole history

    serveNextPage(1, 50, 130, kNoon);
    // No olderThan is passed, so the three rows newer than the server's first movement belong
    // here: 50 + 3 = 53. The gap row at 11:10:30 is older than movement 50 at 11:11 and has to
    // wait for page 2.
    const auto first = fetch(1);
    EXPECT_EQ(first.items.size(), 53);
    EXPECT_EQ(first.total, 130 + 7);  // the server's total and every local row of the store
    EXPECT_EQ(ids(first).mid(0, 4), (QStringList{"localsale:newest0", "localsale:newest1", "localsale:newest2", "1"}));
    EXPECT_EQ(first.items.last().id, QStringLiteral("50"));
    EXPECT_TRUE(first.hasMore());

    serveNextPage(2, 50, 130, kNoon.addSecs(-50 * 60), 51);
    // The boundary passed on is 11:11, the time of movement 50. Starting from the server's own
    // newest time on page 2, 11:10, would lose the gap row on both pages.
    const auto second = fetch(2, first.items.last().createdAt);
    // Only the first page adds the local rows to the total; this one reports the server's figure
    // as it is.
    EXPECT_EQ(second.total, 130);
    // Page 2 runs from 11:10 back to 10:21, so the 50 server movements are joined by the gap row
    // and inside2, while inside3 at 10:00 is too old.
    EXPECT_EQ(second.items.size(), 52);
    EXPECT_EQ(second.items.first().id, QStringLiteral("localsale:gap"));
    EXPECT_TRUE(ids(second).contains("localsale:inside2"));
    EXPECT_FALSE(ids(second).contains("localsale:inside3"));
    EXPECT_TRUE(second.hasMore());

    // The server's last page reaches back to the oldest local rows.
    serveNextPage(3, 30, 130, kNoon.addSecs(-100 * 60), 101);
    // Movements 101 to 130 run from 10:20 to 9:51. They are joined by inside3 and, as the server
    // has nothing older, by the ancient row: 30 + 2 = 32.
    const auto third = fetch(3, second.items.last().createdAt);
    EXPECT_EQ(third.items.size(), 32);
    EXPECT_EQ(third.items.last().id, QStringLiteral("localsale:ancient"));
    EXPECT_FALSE(third.hasMore());

    // Every movement shows exactly once across the three pages.
    QStringList all = ids(first) + ids(second) + ids(third);
    // The count is checked twice: 53 + 52 + 32 = 137 before removing duplicates shows that no row
    // is missing, and the same count afterwards shows that none is repeated.
    EXPECT_EQ(all.size(), 137);
    all.removeDuplicates();
    EXPECT_EQ(all.size(), 137);
}

TEST_F(ServerInventoryMovementsRepository, TimesFromBothSourcesCompareAsInstants) {
    // The server's 07:00 at UTC−5 is 12:00 UTC; the local rows of 11:59 and 11:59:30 are older
    // although their texts sort after the server's.
    addLocal(QStringLiteral("a"), kNoon.addSecs(-60));
    // Written without a zone, so the test mixes three notations: the server's offset, UTC with Z,
    // and bare device time.
    addLocal(QStringLiteral("b"), kNoon.addSecs(-30), QStringLiteral("1"), true);
    serveNextPage(1, 1, 1, kNoon);
    const auto page = fetch(1);
    EXPECT_EQ(ids(page), (QStringList{"1", "localsale:b", "localsale:a"}));
}

// Whatever goes wrong with the server's page, the caller gets the same result as offline instead
// of an error.
TEST_F(ServerInventoryMovementsRepository, AFailingOrEmptyServerPageGivesTheLocalPage) {
    // Sixty rows make two local pages of different size, 50 and 10, so the wrong page cannot pass
    // for the right one.
    addLocalRun(60, kNoon);
    const QList<std::pair<const char *, std::function<void()>>> cases{
        {"server error", [this] { backoffice.server().addFault({"GET", "/inventory-movement", 500, "", 1, 0, false}); }},
        {"quantity as text",
         [this] {
             // The status is 200, but a quantity given as text makes the movement reader throw.
             // One unreadable item discards the server's whole page.
             backoffice.server().addFault(
                 {"GET", "/inventory-movement", 200,
                  R"({"items": [{"id": 1, "quantity": "4", "createdAt": "2026-03-01T12:00:00Z"}], "total": 1})", 1, 0,
                  false});
         }},
        {"an item that is no object",
         [this] {
             backoffice.server().addFault({"GET", "/inventory-movement", 200, R"({"items": [7], "total": 1})", 1, 0, false});
         }},
        {"empty answer",
         [this] {
             // A well-formed answer with no movements also leads to the local page, which keeps
             // the local rows visible.
             backoffice.server().addFault({"GET", "/inventory-movement", 200, R"({"items": [], "total": 0})", 1, 0, false});
         }},
        // Last: the network stack may send a request whose connection was dropped once more, late,
        // and that copy would take the fault a later case arranged.
        {"connection dropped",
         [this] { backoffice.server().addFault({"GET", "/inventory-movement", 0, "", 1, 0, true}); }},
    };
    for (const auto &[name, arrange] : cases) {
        arrange();
        const auto page = fetch(1);
        EXPECT_EQ(page.items.size(), 50) << name;
        EXPECT_EQ(page.total, 60) << name;
        EXPECT_EQ(page.items.first().id, QStringLiteral("localsale:r0")) << name;
        // The first arranged answer was used up by page 1, so the same failure is set up again for
        // page 2.
        arrange();
        // The local page goes by page number over the same 60 rows, leaving 60 - 50 = 10 even
        // though a boundary time is passed.
        EXPECT_EQ(fetch(2, kNoon).items.size(), 10) << name;
    }
}

// The fixture is online here, yet create only writes to the queue, as the call count of 0 further
// down confirms.
TEST_F(ServerInventoryMovementsRepository, ACreatedMovementIsQueuedAndShownAsProvisional) {
    CreateInventoryMovementRequest request;
    request.productId = 2;
    request.locationId = 1;
    request.type = InventoryMovementType::adjustment;
    request.quantity = 3;
    request.reason = InventoryMovementCause::inventoryCount;
    // The outer spaces tell two copies apart: the returned movement keeps the text as typed, while
    // the queued request holds it trimmed.
    request.referenceDocument = QStringLiteral(" C-17 ");
    const CreateInventoryMovementOutcome outcome =
        runTask(repository.create(request, QStringLiteral("Tienda Centro"), QStringLiteral("Arroz")));

    EXPECT_TRUE(outcome.queued);
    const InventoryMovement &m = outcome.movement;
    // The generated id serves both as the movement's id and as the queue entry's local id, which
    // is how the detail read finds the entry again.
    EXPECT_EQ(m.id, QStringLiteral("uuid-1"));
    EXPECT_TRUE(m.isLocalPending);
    // The time comes from the injected clock, so it can be compared exactly.
    EXPECT_EQ(m.createdAt, kNoon);
    EXPECT_EQ(m.createdAt->timeSpec(), Qt::UTC);
    EXPECT_EQ(m.productName, QStringLiteral("Arroz"));
    EXPECT_EQ(m.locationName, QStringLiteral("Tienda Centro"));
    EXPECT_EQ(m.cause, InventoryMovementCause::inventoryCount);
    EXPECT_EQ(m.type, InventoryMovementType::adjustment);
    EXPECT_EQ(m.referenceDocument, QStringLiteral(" C-17 "));

    const QList<SyncQueueEntry> pending = runTask(queue->getPending());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().entityType, QStringLiteral("inventory_movement"));
    EXPECT_EQ(pending.first().entityLocalId, QStringLiteral("uuid-1"));
    EXPECT_EQ(pending.first().operation, SyncOperation::create);
    // The request, and what the list shows of it until the server has it.
    EXPECT_EQ(pending.first().payload,
              (QJsonObject{{"localId", "uuid-1"},
                           {"request", QJsonObject{{"productId", 2}, {"locationId", 1}, {"type", 2}, {"quantity", 3},
                                                   {"reason", "inventory_count"}, {"referenceDocument", "C-17"}}},
                           {"productName", "Arroz"},
                           {"locationName", "Tienda Centro"},
                           {"createdAt", "2026-03-01T12:00:00.000Z"}}));
    EXPECT_EQ(serverCalls("/inventory-movement"), 0);

    // Its detail reads from the queue; the server is not asked.
    const auto detail = runTask(repository.loadMovementDetail(m.id));
    ASSERT_TRUE(detail.has_value());
    EXPECT_TRUE(detail->isLocalPending);
    EXPECT_EQ(detail->productName, QStringLiteral("Arroz"));
    EXPECT_EQ(detail->createdAt, kNoon);
    // Trimmed, unlike the movement returned by create, because the detail is rebuilt from the
    // queued request.
    EXPECT_EQ(detail->referenceDocument, QStringLiteral("C-17"));
    EXPECT_EQ(serverCalls("/inventory-movement/id"), 0);
}

// Two damaged sacks taken out on this device are not sold here before the movement syncs: the
// store's figure drops at once and every stock pull takes them again until the entry is done.
TEST_F(ServerInventoryMovementsRepository, AMovementRecordedHereMovesTheLocalStockUntilItSyncs) {
    // The DAO takes the store's id first and the product's second, the reverse of the order its
    // name suggests: store 1, product 10.
    const auto stock = [this] {
        return runTask(db->run([](Db &d) { return InventoryItemDao::getStockForProductAtLocationIn(d, "1", "10"); }));
    };
    // Plays a stock pull: the server's figure is written in one transaction, and movements still
    // waiting in the queue are expected to be applied on top of it.
    const auto pull = [this](double serverStock) {
        runTask(db->transaction([serverStock](Db &d) {
            InventoryItemDao::writeServerStockIn(
                d, {QVariantMap{{"id", "srv-10"}, {"product_id", "10"}, {"location_id", "1"}, {"current_stock", serverStock}}},
                kNoon);
        }));
    };
    pull(2);
    CreateInventoryMovementRequest request;
    request.productId = 10;
    request.locationId = 1;
    request.type = InventoryMovementType::exit;
    request.quantity = 2;
    request.reason = InventoryMovementCause::damage;
    connectivity->setOnline(false);
    runTask(repository.create(request, QStringLiteral("Centro"), QStringLiteral("Arroz (saco 25 kg)")));
    // 2 - 2 = 0 as soon as the movement is created, with no pull in between.
    EXPECT_EQ(stock(), 0.0);
    // The server has not heard of the exit and still reports 2. Storing that figure as it stands
    // would bring the two damaged sacks back.
    pull(2);
    EXPECT_EQ(stock(), 0.0);
    request.type = InventoryMovementType::entry;
    request.quantity = 5;
    request.reason = InventoryMovementCause::purchase;
    runTask(repository.create(request, QStringLiteral("Centro"), QStringLiteral("Arroz (saco 25 kg)")));
    EXPECT_EQ(stock(), 5.0);
    pull(2);
    // Both waiting movements are applied to the server's figure: 2 - 2 + 5 = 5.
    EXPECT_EQ(stock(), 5.0);
    // Sent: the server's figure holds them.
    runTask(db->run([](Db &d) { d.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1")); }));
    // With the entries completed, the server's 5 must be stored unchanged. Applying them once more
    // would give 5 - 2 + 5 = 8.
    pull(5);
    EXPECT_EQ(stock(), 5.0);
}

TEST_F(ServerInventoryMovementsRepository, DetailReadsALocalRowFirstAndTheServerOnlyWhenOnline) {
    addLocal(QStringLiteral("s1:0:2"), kNoon);
    // The spaces around the id are ignored, and the colons inside it belong to the id.
    const auto local = runTask(repository.loadMovementDetail(QStringLiteral("  localsale:s1:0:2 ")));
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->isLocalPending);
    EXPECT_EQ(serverCalls("/inventory-movement/id"), 0);

    // A movement the server holds.
    CreateInventoryMovementRequest request;
    request.productId = 2;
    request.locationId = 1;
    request.quantity = 6;
    request.reason = InventoryMovementCause::purchase;
    // Created through the remote source and not the repository, so there is no queue entry or
    // local row and the detail can only come from the server.
    const InventoryMovement created = runTask(remote->create(request));
    const auto found = runTask(repository.loadMovementDetail(created.id));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->quantity, 6);
    EXPECT_FALSE(found->isLocalPending);
    EXPECT_EQ(found->cause, InventoryMovementCause::purchase);

    backoffice.server().addFault({"GET", "/inventory-movement/id", 500, "", 1, 0, false});
    // A server error yields an empty result, not an exception.
    EXPECT_FALSE(runTask(repository.loadMovementDetail(created.id)).has_value());
    EXPECT_FALSE(runTask(repository.loadMovementDetail(QStringLiteral("  "))).has_value());
    connectivity->setOnline(false);
    EXPECT_FALSE(runTask(repository.loadMovementDetail(created.id)).has_value());
    // Just the successful read and the one answered with 500 reached the server; the blank id and
    // the offline read made no request.
    EXPECT_EQ(serverCalls("/inventory-movement/id"), 2);
}

}  // namespace
