// The stock list state over the real stock repository and a tenant file: paging, the store
// filter, refresh, search, sort, selection, the failures of the local store, the latest load
// winning, the reset at the end of a session and the stock record operations.
#include "features/inventory/presentation/inventory_bloc.h"

#include "core/api/api_exception.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/log.h"
#include "features/inventory/data/inventory_repository.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/log_lines.h"
#include "support/run_task.h"
#include "support/tenant_db.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

using testsupport::LogLines;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// The order of the rows is kept, so comparing the result checks the sorting as well as the
// content.
QStringList idsOf(const QList<InventoryItem> &items) {
    QStringList ids;
    for (const InventoryItem &item : items) ids << item.id;
    return ids;
}

// Builds a row in memory for the tests that need no database. It has no times, and its id doubles
// as the product id, which is part of the search text.
InventoryItem row(const QString &id, const QString &name, double stock = 1) {
    InventoryItem item;
    item.id = id;
    item.productId = id;
    item.productName = name;
    item.locationId = QStringLiteral("1");
    item.locationName = QStringLiteral("Centro");
    item.currentStock = stock;
    return item;
}

// The members are built in the order written and destroyed in reverse: the repository needs db and
// clock, and the bloc needs the repository. Keep bloc last, so that it goes away before what it
// reads from.
class DbInventoryBloc : public ::testing::Test {
protected:
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    // The first two dependencies are null, so no path run by these tests may reach for them; the
    // rows come from the tenant's tables.
    std::shared_ptr<InventoryRepository> repository = std::make_shared<InventoryRepository>(
        nullptr, nullptr, std::make_shared<InventoryItemDao>(db, clock), std::make_shared<InventoryLotDao>(db),
        std::make_shared<SyncCheckpointDao>(db), std::make_shared<testsupport::FakeConnectivityGateway>(false),
        std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db),
        std::make_shared<ShiftDao>(db, clock), std::make_shared<ProductConversionLinkDao>(db),
        std::make_shared<InventoryConversionDao>(db, clock), std::make_shared<SyncQueueDao>(db, clock), clock);
    InventoryBloc bloc{repository};

    // `count` rows "r001"… named "Producto 001"…, at `store`.
    void seed(int count, const QString &store = QStringLiteral("1"), const QString &prefix = QStringLiteral("r")) {
        // The number is padded to three digits so that text order equals numeric order: "010"
        // comes after "002". The store is part of the id, so seeding two stores gives r1-001 and
        // r2-001 without a clash. The stock equals the row number.
        tenant.sql([count, store, prefix](Db &d) {
            for (int i = 1; i <= count; ++i) {
                const QString n = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
                d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, "
                                      "current_stock) VALUES (?, ?, ?, ?, ?)"),
                       {prefix + store + QLatin1Char('-') + n, prefix + n, QStringLiteral("Producto ") + n, store, i});
            }
        });
    }
    bool idle() const {
        // Neither a refresh nor a running item operation shows in these three flags, so a test
        // that waits for one of those needs a condition of its own.
        const InventoryState &s = bloc.state();
        return !s.isLoading && !s.isLoadingMore && !s.isLoadingAll;
    }
    // Sends the event and waits until nothing loads and `done` holds.
    void send(InventoryEvent event, std::function<bool(const InventoryState &)> done = {}) {
        // The event is added before waiting, and an event that raises no loading flag can satisfy
        // the wait at once. Pass `done` whenever the result arrives later without such a flag.
        bloc.add(std::move(event));
        ASSERT_TRUE(waitUntil([&] { return idle() && (!done || done(bloc.state())); }));
    }
    void showStore(std::optional<QString> store) {
        // This waits for rows or an error, so it would time out on a store that is really empty;
        // use send for that case.
        send(InventoryLocationFilterChanged{store}, [](const InventoryState &s) { return !s.items.isEmpty() || s.error; });
    }
    // Lets every read already asked of the database answer and its handler finish.
    void drain() { runTask(db->run([](Db &) { return 0; })); }
};

TEST_F(DbInventoryBloc, PagesByAHundredUntilTheRowsEnd) {
    // At 100 rows a page this gives pages of 100, 100 and 50, and the end of the rows clears
    // hasMore.
    seed(250);
    showStore(std::nullopt);
    EXPECT_EQ(bloc.state().items.size(), 100);
    EXPECT_TRUE(bloc.state().hasMore);
    // Each page is awaited before the next is asked for, because a next page sent during a load is
    // ignored.
    send(InventoryNextPage{}, [](const InventoryState &s) { return s.currentPage == 2; });
    send(InventoryNextPage{}, [](const InventoryState &s) { return s.currentPage == 3; });
    EXPECT_EQ(bloc.state().items.size(), 250);
    EXPECT_FALSE(bloc.state().hasMore);
    EXPECT_EQ(bloc.state().items.first().id, "r1-001");
    EXPECT_EQ(bloc.state().items.last().id, "r1-250");
    // No further page exists: nothing moves.
    const InventoryState before = bloc.state();
    // There is no change to wait for here, so the event is added directly and drain gives a
    // wrongly started read the time to show itself.
    bloc.add(InventoryNextPage{});
    drain();
    EXPECT_EQ(bloc.state(), before);

    // A second next page while one loads changes nothing; the page is read once.
    bloc.add(InventoryRefreshed{});
    // The refresh raises no flag; the drop from 250 rows to 100 is the sign that its answer was
    // applied.
    ASSERT_TRUE(waitUntil([&] { return bloc.state().items.size() == 100; }));
    EXPECT_EQ(bloc.state().currentPage, 1);  // only page 1 again
    // Both events go in with no wait between them, so the second meets a load in progress. If it
    // counted, the list would end on page 3 with 250 rows instead of page 2 with 200.
    bloc.add(InventoryNextPage{});
    bloc.add(InventoryNextPage{});
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(bloc.state().currentPage, 2);
    EXPECT_EQ(bloc.state().items.size(), 200);
}

TEST_F(DbInventoryBloc, TheStoreFilterReloadsOnlyWhenItChangesOrTheListIsEmpty) {
    seed(3, QStringLiteral("1"));
    seed(2, QStringLiteral("2"));
    showStore(QStringLiteral(" 1 "));
    // The filter is stored trimmed, which is what lets " 1 " and "1" count as the same store
    // further down.
    EXPECT_EQ(bloc.state().filterLocationId, "1");
    EXPECT_EQ(bloc.state().items.size(), 3);

    // The same store while its rows show: nothing happens, the selection stays.
    send(InventorySelectionToggled{QStringLiteral("r1-001")});
    // The selected row makes an unwanted reload visible, since loading another store empties the
    // selection.
    const InventoryState shown = bloc.state();
    bloc.add(InventoryLocationFilterChanged{QStringLiteral("1")});
    // The state is compared straight after add, so this covers what the event changes before add
    // returns, such as a loading flag.
    EXPECT_EQ(bloc.state(), shown);

    // Spaces are no store: every store.
    showStore(QStringLiteral("   "));
    EXPECT_EQ(bloc.state().filterLocationId, std::nullopt);
    // Three rows of store 1 plus two of store 2.
    EXPECT_EQ(bloc.state().items.size(), 5);
    EXPECT_TRUE(bloc.state().selection.isEmpty());

    // The same store while the list is empty and idle loads again.
    send(InventoryLocationFilterChanged{QStringLiteral("3")});
    // send was used here instead of showStore because an empty store gives neither rows nor an
    // error.
    EXPECT_TRUE(bloc.state().items.isEmpty());
    EXPECT_EQ(bloc.state().filterLocationId, "3");
    // The bloc is not told about this new row, so the row can appear only if the same filter
    // really reads the table again.
    seed(1, QStringLiteral("3"));
    showStore(QStringLiteral("3"));
    EXPECT_EQ(idsOf(bloc.state().items), QStringList{"r3-001"});
}

TEST_F(DbInventoryBloc, SearchSeesLoadedRowsUntilEveryPageIsLoaded) {
    seed(250);
    showStore(std::nullopt);
    // The search filters the rows in memory and starts no load, so no extra condition is needed.
    send(InventorySearchChanged{QStringLiteral("DUCTO 2")});
    EXPECT_EQ(bloc.state().search, "DUCTO 2");  // as typed
    EXPECT_TRUE(bloc.state().sortedItems().isEmpty());  // "Producto 200"… are on page 3
    EXPECT_TRUE(bloc.state().hasActiveFilters());

    // All pages are appended to the loaded ones, and currentPage ends on the last page read, the
    // third.
    send(InventoryLoadAllPages{}, [](const InventoryState &s) { return !s.hasMore; });
    EXPECT_EQ(bloc.state().items.size(), 250);
    EXPECT_EQ(bloc.state().currentPage, 3);
    // The padded numbers keep "Producto 002" and "Producto 020" out, so the match is limited to
    // numbers that begin with 2.
    EXPECT_EQ(bloc.state().sortedItems().size(), 51);  // 200–250

    // A refresh goes back to page 1 and keeps the search and the sort.
    send(InventorySortChanged{{QStringLiteral("currentStock"), SortDirection::desc}});
    // Waiting for 100 rows proves that the refresh replaced the 250 loaded ones instead of adding
    // to them.
    send(InventoryRefreshed{}, [](const InventoryState &s) { return s.items.size() == 100; });
    EXPECT_EQ(bloc.state().search, "DUCTO 2");
    EXPECT_TRUE(bloc.state().sortConfig.has_value());
    EXPECT_TRUE(bloc.state().hasMore);

    // One event drops both the search and the sort.
    send(InventoryFiltersCleared{});
    EXPECT_TRUE(bloc.state().search.isEmpty());
    EXPECT_FALSE(bloc.state().sortConfig.has_value());
    EXPECT_FALSE(bloc.state().hasActiveFilters());
}

TEST(InventoryState, SearchIsLowerCasedOnBothSidesAndOneSpaceIsNoActiveFilter) {
    InventoryState state;
    // Every row also carries the store name "Centro" and its product id in the search text, so the
    // searches below are chosen to match a single name.
    state.items = {row("a", "arroz blanco"), row("b", "Azúcar"), row("c", "Harina")};
    state.search = QStringLiteral("ARROZ");
    EXPECT_EQ(idsOf(state.sortedItems()), QStringList{"a"});
    state.search = QStringLiteral("azú");
    EXPECT_EQ(idsOf(state.sortedItems()), QStringList{"b"});
    // One space matches every row whose search text holds one (all carry "name store").
    state.search = QStringLiteral(" ");
    EXPECT_EQ(state.sortedItems().size(), 3);
    // The filter uses the search as typed, while the check for active filters treats blank text as
    // none. The two therefore disagree about a single space.
    EXPECT_FALSE(state.hasActiveFilters());
}

TEST(InventoryState, SortsByColumnAndByTimeWithoutASort) {
    InventoryState state;
    // 12.5 and 3 tell a numeric sort from a text sort: descending as text, "3" would come before
    // "12.5".
    state.items = {row("three", "beta", 3), row("twelve", "Alfa", 12.5), row("one", "alfa2", 1)};
    state.sortConfig = SortConfig{QStringLiteral("currentStock"), SortDirection::desc};
    EXPECT_EQ(idsOf(state.sortedItems()), (QStringList{"twelve", "three", "one"}));
    state.sortConfig = SortConfig{QStringLiteral("productName"), SortDirection::asc};
    EXPECT_EQ(idsOf(state.sortedItems()), (QStringList{"twelve", "one", "three"}));
    state.sortConfig = SortConfig{QStringLiteral("unitOfMeasure"), SortDirection::asc};  // no such sort: ties
    // Just the size is checked, because an unknown column must not lose rows and their order is
    // not part of the rule.
    EXPECT_EQ(state.sortedItems().size(), 3);

    // Without a sort: the newest change first (updatedAt, else createdAt), rows without a time last.
    const QDateTime t(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
    state.sortConfig.reset();
    // The indexes still follow the list as it was set, since sortedItems leaves items untouched: 0
    // is "three" and 2 is "one". "twelve" gets no time at all.
    state.items[0].createdAt = t;
    state.items[2].updatedAt = t.addSecs(60);
    state.items[2].createdAt = t.addSecs(-60);
    // "one" leads because its updatedAt, t+60, is used before its createdAt, t-60. By creation
    // time alone "three", at t, would come first.
    EXPECT_EQ(idsOf(state.sortedItems()), (QStringList{"one", "three", "twelve"}));
    state.sortConfig = SortConfig{QStringLiteral("updatedAt"), SortDirection::asc};
    // Ascending, the row without a time moves to the front: a missing time ranks as the oldest and
    // is not pinned to the end.
    EXPECT_EQ(idsOf(state.sortedItems()), (QStringList{"twelve", "three", "one"}));
}

TEST_F(DbInventoryBloc, SelectAllTakesEveryLoadedRowAndEmptiesWhenAllAreSelected) {
    // The search then hides three of these four rows, and r1-002 is selected while hidden.
    seed(4);
    showStore(std::nullopt);
    send(InventorySearchChanged{QStringLiteral("001")});
    send(InventorySelectionToggled{QStringLiteral("r1-001")});
    send(InventorySelectionToggled{QStringLiteral("r1-002")});
    // With two of four selected, the toggle completes the selection; it does not invert it. It
    // empties the selection only when every loaded row is already in it.
    send(InventorySelectAllToggled{});
    EXPECT_EQ(bloc.state().selection.count(), 4);  // hidden rows too
    send(InventorySelectAllToggled{});
    EXPECT_TRUE(bloc.state().selection.isEmpty());
    send(InventorySelectionToggled{QStringLiteral("r1-003")});
    send(InventorySelectionCleared{});
    EXPECT_TRUE(bloc.state().selection.isEmpty());
}

TEST_F(DbInventoryBloc, LocalStoreFailuresGiveTheFixedTextsAndKeepTheRows) {
    // 150 rows leave a second page, so the next page and the load of all pages both have something
    // to read and fail on.
    seed(150);
    showStore(std::nullopt);
    // From here the database has no tenant bound, so the reads below fail.
    runTask(db->unbindTenant());

    send(InventoryNextPage{});
    EXPECT_EQ(bloc.state().error, "No se pudieron cargar más filas de inventario.");
    EXPECT_EQ(bloc.state().items.size(), 100);
    // The page number stays at 1 after the failure, so a retry asks for page 2 again and skips
    // nothing.
    EXPECT_EQ(bloc.state().currentPage, 1);

    send(InventoryLoadAllPages{});
    EXPECT_EQ(bloc.state().error, "No se pudieron cargar todas las páginas de inventario.");
    EXPECT_EQ(bloc.state().items.size(), 100);

    // A refresh sets no loading flag: wait for its answer.
    send(InventoryRefreshed{}, [](const InventoryState &s) { return s.error == "No se pudo actualizar el inventario."; });
    EXPECT_EQ(bloc.state().items.size(), 100);

    send(InventoryLocationFilterChanged{QStringLiteral("1")});
    EXPECT_EQ(bloc.state().error, "No se pudo cargar el inventario. Revisa la conexión e inténtalo de nuevo.");
    // A change of store drops the old rows even though the read fails, because they would belong
    // to another filter. The failures above keep theirs.
    EXPECT_TRUE(bloc.state().items.isEmpty());
    EXPECT_FALSE(bloc.state().isLoading);

    // The retry of the error view: the same store on an empty list loads again.
    runTask(db->bindToTenant(QStringLiteral("org_test")));
    showStore(QStringLiteral("1"));
    // The rows seeded before the unbinding are read back, the first 100 of 150, and the new load
    // clears the old error.
    EXPECT_EQ(bloc.state().items.size(), 100);
    EXPECT_EQ(bloc.state().error, std::nullopt);
}

TEST_F(DbInventoryBloc, OnlyTheLatestLoadIsApplied) {
    // The stores hold different numbers of rows, so a list size alone tells whose rows were shown.
    seed(2, QStringLiteral("1"));
    seed(3, QStringLiteral("2"));
    // Every state change is recorded, so even a brief appearance of the first store's rows would
    // be caught.
    QList<qsizetype> sizes;
    QObject::connect(&bloc, &StateHolderBase::stateChanged, [&] { sizes << bloc.state().items.size(); });
    // The second filter follows with no wait, so it overtakes the first while that read may still
    // be pending.
    bloc.add(InventoryLocationFilterChanged{QStringLiteral("1")});
    bloc.add(InventoryLocationFilterChanged{QStringLiteral("2")});
    ASSERT_TRUE(waitUntil([&] { return idle() && !bloc.state().items.isEmpty(); }));
    // A superseded read may answer after the newer one; draining lets it arrive before the final
    // state is checked.
    drain();
    EXPECT_EQ(bloc.state().filterLocationId, "2");
    EXPECT_EQ(bloc.state().items.size(), 3);
    EXPECT_FALSE(sizes.contains(2)) << "the first store's rows never showed";
}

TEST_F(DbInventoryBloc, ResetDropsTheSessionsRowsAndItsPendingLoads) {
    // 120 rows leave 20 for a second page, so the next page event below starts a real read.
    seed(120);
    showStore(QStringLiteral("1"));
    send(InventorySearchChanged{QStringLiteral("x")});
    // The reset comes while page 2 is still being read, and its late answer must not put rows into
    // the emptied state.
    bloc.add(InventoryNextPage{});
    bloc.reset();
    drain();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // Comparing with a default state covers the filter, search, rows, page and flags at once,
    // including any field added later to the comparison.
    EXPECT_EQ(bloc.state(), InventoryState{});
    // The next session's screen loads its store again.
    showStore(QStringLiteral("1"));
    EXPECT_EQ(bloc.state().items.size(), 100);
}

using ItemOperation = std::function<QCoro::Task<>()> InventoryItemOperations::*;

// Ties an event to the operation it runs, as a pointer to member, so that one loop can test
// create, update and delete alike. The texts and the log tag are what the bloc must produce for
// that event.
struct ItemEvent {
    const char *name;
    InventoryEvent event;
    ItemOperation operation;
    QString tag;
    QString failedText;
    QString doneText;
    bool readsParentStockCodes;  // else an ApiException shows its message
};

// Deleting is the odd one out: it does not translate the parent stock codes, so the server's
// message is shown as it came.
const ItemEvent kItemEvents[] = {
    {"create", InventoryItemCreated{}, &InventoryItemOperations::create, "[InventoryBloc._onCreated] ",
     "No se pudo crear el registro de inventario.", "Registro de inventario creado.", true},
    {"update", InventoryItemUpdated{}, &InventoryItemOperations::update, "[InventoryBloc._onUpdated] ",
     "No se pudo actualizar el inventario.", "Inventario actualizado.", true},
    {"delete", InventoryItemDeleted{}, &InventoryItemOperations::remove, "[InventoryBloc._onDeleted] ",
     "No se pudo eliminar el inventario.", "Inventario eliminado.", false},
};

std::function<QCoro::Task<>()> failingWith(std::exception_ptr error) {
    return [error]() -> QCoro::Task<> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is then kept in the task and reaches the code that awaits it, instead of
        // escaping from the call itself.
        std::rethrow_exception(error);
        co_return;
    };
}

TEST_F(DbInventoryBloc, ItemOperationFailuresShowTheParentStockSentencesTheMessageOrTheFixedText) {
    const QString message = QStringLiteral("El servidor rechazó el cambio.");
    const QString badParent = QStringLiteral("Revisa producto padre y factor. Deben ser válidos.");
    const QString fromParent =
        QStringLiteral("Este producto descuenta stock desde el padre. Ajusta inventario en el padre.");
    const QString ownStock =
        QStringLiteral("Este producto ya tiene inventario propio. Vacíalo o traspásalo antes de enlazarlo.");
    // parentStockText is the sentence expected from events that read the codes. Where the body
    // holds no known code, it is the server's own message.
    struct Failure {
        QString name;
        std::exception_ptr error;
        std::optional<QString> parentStockText;  // none: not an ApiException, the fixed text
    };
    // Message and status are the same for every refusal, so a different result can come only from
    // the body.
    const auto refused = [&](QString name, std::optional<QJsonValue> data, QString text) {
        return Failure{std::move(name), std::make_exception_ptr(ApiException(message, 400, std::move(data))),
                       std::move(text)};
    };
    std::vector<Failure> failures;
    // Each code is tried under all four key spellings, which gives twelve cases.
    const std::pair<int, QString> codes[] = {{400515, badParent}, {400516, fromParent}, {400517, ownStock}};
    for (const char *key : {"code", "errorCode", "Code", "ErrorCode"})
        for (const auto &[code, text] : codes)
            failures.push_back(refused(QStringLiteral("%1=%2").arg(key).arg(code), QJsonObject{{key, code}}, text));
    // Bodies with two known codes fix the order in which the keys are read: code, errorCode, Code,
    // ErrorCode.
    failures.push_back(
        refused("code before errorCode", QJsonObject{{"code", 400516}, {"errorCode", 400515}}, fromParent));
    failures.push_back(
        refused("errorCode before Code", QJsonObject{{"errorCode", 400517}, {"Code", 400515}}, ownStock));
    failures.push_back(
        refused("Code before ErrorCode", QJsonObject{{"Code", 400515}, {"ErrorCode", 400516}}, badParent));
    failures.push_back(refused("a null code is passed over",
                               QJsonObject{{"code", QJsonValue::Null}, {"ErrorCode", 400517}}, ownStock));
    failures.push_back(refused("text code", QJsonObject{{"code", "400516"}}, fromParent));
    // The fraction is cut off, giving 400517; rounding would give 400518 and miss the sentence.
    failures.push_back(refused("fractional code", QJsonObject{{"errorCode", 400517.9}}, ownStock));
    failures.push_back(refused("unknown code", QJsonObject{{"code", 400999}}, message));
    // Text counts as a code only if the whole of it is a number, so the leading 400516 is not
    // picked out.
    failures.push_back(refused("code that is no number", QJsonObject{{"code", "400516x"}}, message));
    failures.push_back(refused("body that is no object", QJsonArray{400515}, message));
    failures.push_back(refused("no body", std::nullopt, message));
    failures.push_back(
        {"not an ApiException", std::make_exception_ptr(std::runtime_error("disco lleno")), std::nullopt});

    seed(3);
    showStore(std::nullopt);
    // Kept to show that no failure below changes the rows.
    const InventoryState loaded = bloc.state();
    for (const ItemEvent &event : kItemEvents) {
        for (const Failure &failure : failures) {
            SCOPED_TRACE(QStringLiteral("%1 / %2").arg(event.name, failure.name).toStdString());
            InventoryItemOperations operations;
            // Only the operation under test is set. An event that ran a different one would find
            // it empty, change no state, and the wait below would fail.
            operations.*event.operation = failingWith(failure.error);
            bloc.setItemOperations(operations);
            // Copies of the states are kept, because the bloc's own state moves on before the
            // checks run.
            std::vector<InventoryState> emitted;
            const auto connection =
                QObject::connect(&bloc, &StateHolderBase::stateChanged, [&] { emitted.push_back(bloc.state()); });
            LogLines log;
            bloc.add(event.event);
            // Two changes are expected, start and failure. Draining afterwards gives a wrong extra
            // change, such as a reload, time to arrive and break the exact count.
            ASSERT_TRUE(waitUntil([&] { return emitted.size() >= 2; }));
            drain();
            // The slot refers to `emitted`, which ends with this round, so it must be disconnected
            // before the next event.
            QObject::disconnect(connection);

            ASSERT_EQ(emitted.size(), 2u);
            EXPECT_TRUE(emitted[0].isSubmitting);
            EXPECT_EQ(emitted[0].error, std::nullopt);  // the last case's error is cleared first
            EXPECT_FALSE(emitted[1].isSubmitting);
            // For code 400516, create and update show the sentence about the parent while delete
            // shows the server's message. The runtime_error gives each event its own fixed text.
            const QString expected = !failure.parentStockText ? event.failedText
                                     : event.readsParentStockCodes ? *failure.parentStockText
                                                                   : message;
            EXPECT_EQ(emitted[1].error, expected);
            EXPECT_EQ(emitted[1].successMessage, std::nullopt);
            EXPECT_EQ(emitted[1].items, loaded.items);  // no reload
            // Only a failure that is not the server's is logged, with the event's tag.
            if (lcLirvane().isDebugEnabled()) {
                EXPECT_EQ(log.count(event.tag), failure.parentStockText ? 0 : 1);
            }
        }
    }
}

TEST_F(DbInventoryBloc, ASuccessfulItemOperationShowsItsMessageAndReloadsPageOne) {
    // More than one page is needed, so that every round can move to page 2 and the reload can be
    // seen to return to page 1.
    seed(150);
    showStore(std::nullopt);
    std::map<QString, int> runs;
    InventoryItemOperations operations;
    for (const ItemEvent &event : kItemEvents) {
        // The operation writes a row the reload then shows on page 1 (it sorts first by name), so
        // the reload comes after it.
        const QString id = QStringLiteral("A-%1").arg(event.name);
        operations.*event.operation = [this, &runs, id]() -> QCoro::Task<> {
            ++runs[id];
            // A named closure, not a temporary inside the awaited expression: GCC 12 mishandles those.
            auto insert = [id](Db &d) {
                return d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, "
                                             "current_stock) VALUES (?, ?, ?, '1', 1)"),
                              {id, id, id});
            };
            // The insert is awaited, so the operation ends only once the row is stored and the
            // reload that follows can find it.
            co_await db->run(std::move(insert));
        };
    }
    bloc.setItemOperations(operations);

    for (const ItemEvent &event : kItemEvents) {
        SCOPED_TRACE(event.name);
        // Moving to page 2 and selecting a row gives the reload something to undo; without it, the
        // checks on page and selection would prove nothing.
        send(InventoryNextPage{}, [](const InventoryState &s) { return s.currentPage == 2; });
        send(InventorySelectionToggled{QStringLiteral("r1-001")});
        std::vector<bool> submitting;
        const auto connection = QObject::connect(&bloc, &StateHolderBase::stateChanged,
                                                 [&] { submitting.push_back(bloc.state().isSubmitting); });
        bloc.add(event.event);
        // Both conditions are needed: the page shows that the reload was applied, and the text,
        // different for each event, cannot be left over from the round before.
        ASSERT_TRUE(waitUntil(
            [&] { return bloc.state().currentPage == 1 && bloc.state().successMessage == event.doneText; }));
        drain();
        QObject::disconnect(connection);

        EXPECT_EQ(runs[QStringLiteral("A-%1").arg(event.name)], 1);
        ASSERT_GE(submitting.size(), 2u);
        EXPECT_TRUE(submitting[0]);
        EXPECT_FALSE(bloc.state().isSubmitting);
        // Exactly one recorded state is submitting, so the flag drops once the operation ends and
        // does not come back during the reload.
        EXPECT_EQ(std::count(submitting.begin(), submitting.end(), true), 1);
        EXPECT_EQ(bloc.state().error, std::nullopt);
        EXPECT_EQ(bloc.state().items.size(), 100);
        EXPECT_TRUE(bloc.state().hasMore);
        EXPECT_TRUE(bloc.state().selection.isEmpty());
        // "A-create" and its siblings sort before "Producto 001", so they fall within the first
        // 100 rows.
        EXPECT_TRUE(idsOf(bloc.state().items).contains(QStringLiteral("A-%1").arg(event.name)));
    }
}

TEST_F(DbInventoryBloc, AnItemEventWithoutItsOperationChangesNothingAndLogsOnce) {
    seed(3);
    showStore(std::nullopt);
    // The search moves the state away from its default, so an accidental reset would also be
    // noticed below.
    send(InventorySearchChanged{QStringLiteral("x")});
    const InventoryState before = bloc.state();
    int changes = 0;
    QObject::connect(&bloc, &StateHolderBase::stateChanged, [&] { ++changes; });
    // One log serves all three rounds; the tags differ, so each event's line is still counted on
    // its own.
    LogLines log;
    for (const ItemEvent &event : kItemEvents) {
        SCOPED_TRACE(event.name);
        bloc.add(event.event);
        // Nothing is expected to change, so the loop drains instead of waiting for a condition.
        drain();
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(bloc.state(), before);
        if (lcLirvane().isDebugEnabled()) {
            EXPECT_EQ(log.count(event.tag), 1);
        }
    }
}

TEST_F(DbInventoryBloc, AnItemOperationEndingAfterAResetLeavesTheNewSessionAlone) {
    seed(3);
    showStore(std::nullopt);
    bool finished = false;
    // The await on the database keeps the operation unfinished when add returns, which leaves room
    // for the reset. The operations not named here stay empty.
    bloc.setItemOperations({.create = [this, &finished]() -> QCoro::Task<> {
        co_await db->run([](Db &) { return 0; });
        finished = true;
    }});
    bloc.add(InventoryItemCreated{});
    // The flag is up as soon as add returns, which confirms that the reset below hits a running
    // operation.
    EXPECT_TRUE(bloc.state().isSubmitting);
    bloc.reset();
    // The reset does not cancel the operation: it still runs to its end, and just its outcome is
    // ignored.
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // `finished` is set inside the operation, before the bloc's handler resumes. Draining lets
    // that handler run, so a late success message or reload would show in the comparison.
    drain();
    EXPECT_EQ(bloc.state(), InventoryState{});
}

}  // namespace
