// The replay of queued stock movements against the stand-in server on loopback with a real tenant
// file: a movement recorded on the device reaches the server's history at the next drain; odd
// queue entries and odd answers complete, count an attempt or block as the drain's rules say.
#include "core/sync/sync_engine.h"

#include "core/api/api_client.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/data/inventory_movements_repository.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Replays hand-written and repository-recorded inventory_movement rows: a row goes into the
// tenant's sync_queue, syncNow() drains it over HTTP, and the checks compare the server's request
// log with what is left in the table. The recording repository and the engine are built on one
// queue DAO and one remote source, so what the first stores is what the second sends. Members are
// built in declaration order, each from those above it, and the engine follows in SetUp. Nothing
// is sent until a test calls syncNow().
class ServerSyncEngineMovements : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant;
    // Taken from tenant, which has to stay declared above it: members are destroyed in reverse
    // order, so the DAOs and this handle are released before the tenant fixture goes.
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<InventoryMovementsRemoteSource> movementsRemote =
        std::make_shared<InventoryMovementsRemoteSource>(signedIn.api);
    InventoryMovementsRepository movements{movementsRemote, queue, connectivity, std::make_shared<MovementDao>(db)};
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;

    void SetUp() override {
        // Handing over the fixture's own queue and remote source makes the engine drain the very
        // queue that movements and enqueue() write to. Parts not named here keep the struct's
        // defaults.
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = queue, .movementsRemote = movementsRemote});
        engine = stack->engine;
    }
    void TearDown() override {
        // The fixture's own reference to the engine goes first, then the stack that made it, while
        // the database and the server still exist.
        engine.reset();
        stack.reset();
    }

    struct LoggedRequestView {
        std::string path;
        std::string idempotencyKey;
        int status;
    };
    QList<LoggedRequestView> posts() { return requests("POST"); }
    QList<LoggedRequestView> requests(const std::string &method) {
        QList<LoggedRequestView> out;
        // Copies the fields out of the log in its order, so a list taken earlier does not change
        // with later requests. The path must match exactly, which leaves other inventory calls
        // out.
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == method && r.path == "/inventory-movement") out.append({r.path, r.idempotencyKey, r.status});
        return out;
    }
    qint64 enqueue(const QString &localId, const QJsonObject &payload) {
        // Writes the row without going through the repository, so a test can give the payload any
        // shape.
        return runTask(queue->enqueue(localId, QStringLiteral("inventory_movement"), SyncOperation::create, payload));
    }
    // Empty when the row is gone, which is how a completed entry shows here: the drain removes it
    // from the table.
    std::optional<SqlRow> queueRow(qint64 id) {
        return runTask(db->run([id](Db &d) { return d.queryOne(QStringLiteral("SELECT * FROM sync_queue WHERE id = ?"), {id}); }));
    }
};

CreateInventoryMovementRequest request(qint64 productId, InventoryMovementType type, double quantity,
                                       const QString &reference) {
    CreateInventoryMovementRequest r;
    r.productId = productId;
    r.locationId = 1;
    r.type = type;
    r.quantity = quantity;
    r.reason = InventoryMovementCause::purchase;
    r.referenceDocument = reference;
    return r;
}

TEST_F(ServerSyncEngineMovements, ARecordedMovementReachesTheServerAtTheNextDrain) {
    // A page of one row is enough to read the total. Comparing with it later keeps the test
    // independent of how many movements the server starts with.
    const int before = runTask(movementsRemote->fetchPage(1, 1)).total;
    const CreateInventoryMovementOutcome outcome =
        runTask(movements.create(request(2, InventoryMovementType::entry, 4, QStringLiteral("  FAC-77 ")),
                                 QStringLiteral("Centro"), QStringLiteral("Arroz")));
    // Recording only queues the movement, even with the connectivity gateway built as true; the
    // POST waits for the drain.
    EXPECT_TRUE(posts().isEmpty());

    runTask(engine->syncNow());

    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().status, 201);
    EXPECT_FALSE(sent.first().idempotencyKey.empty());
    EXPECT_EQ(runTask(queue->getPendingCount()), 0);
    // The pending count leaves out blocked rows, so zero there would not prove success. Counting
    // the whole table shows that the row was removed.
    EXPECT_EQ(runTask(db->run([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue")); })).toInt(), 0);

    const auto page = runTask(movements.fetchPage(1, 1));
    EXPECT_EQ(page.total, before + 1);
    ASSERT_FALSE(page.items.isEmpty());
    // Relies on the listing putting the newest movement first, since the page holds a single row.
    const InventoryMovement &listed = page.items.first();
    // The listed movement carries the server's id, not the one given when it was recorded, and its
    // reference comes back without the blanks typed around it.
    EXPECT_NE(listed.id, outcome.movement.id);
    EXPECT_FALSE(listed.isLocalPending);
    EXPECT_EQ(listed.referenceDocument, QStringLiteral("FAC-77"));
    EXPECT_EQ(listed.quantity, 4);
    EXPECT_EQ(listed.cause, InventoryMovementCause::purchase);
    EXPECT_EQ(listed.productId, 2);

    // The store the movement touched had its stock pulled again after the drain.
    int stockPulls = 0;
    // Counted directly from the log because requests() keeps only the movement path.
    for (const auto &r : backoffice.server().requestLog())
        if (r.method == "GET" && r.path == "/inventory") ++stockPulls;
    EXPECT_EQ(stockPulls, 1);
}

TEST_F(ServerSyncEngineMovements, OddEntriesAndAnswersCompleteOrCountAnAttempt) {
    // The payload the variants below start from; each changes one thing, so a failure points to
    // that field.
    const QJsonObject valid = request(2, InventoryMovementType::entry, 1, QString()).toJson();
    QJsonObject noProduct = valid;
    noProduct.remove("productId");
    QJsonObject textQuantity = valid;
    // Text that reads as a number is still refused: the quantity has to be a JSON number.
    textQuantity["quantity"] = "1";
    // A request that is not an object, or is absent as in m2, completes without being sent. A
    // sale_return entry in the same state counts an attempt instead.
    const qint64 notAnObject = enqueue("m1", {{"localId", "m1"}, {"request", "no soy un objeto"}});
    const qint64 withoutRequest = enqueue("m2", {{"localId", "m2"}});
    const qint64 missingProduct = enqueue("m3", {{"request", noProduct}});
    const qint64 quantityAsText = enqueue("m4", {{"request", textQuantity}});
    // Queued before m6 on purpose. m3 and m4 fail before any POST, so this entry takes the faulty
    // answer and m6 gets the server's own.
    const qint64 oddAnswer = enqueue("m5", {{"request", valid}});
    const qint64 unknownProduct = enqueue("m6", {{"request", request(999999, InventoryMovementType::entry, 1, {}).toJson()}});
    // The first movement that reaches the server is answered with a list.
    backoffice.server().addFault({"POST", "/inventory-movement", 201, "[1]", 1, 0, false});

    // One drain goes through all six entries; a failed one does not hold back the movements after
    // it.
    runTask(engine->syncNow());

    EXPECT_FALSE(queueRow(notAnObject).has_value());
    EXPECT_FALSE(queueRow(withoutRequest).has_value());
    // A product the server does not know is refused for good: held at once, no attempt counted.
    struct Expected {
        qint64 id;
        int attempts;
        int blocked;
        // A fragment looked for inside last_error, not the whole message.
        const char *error;
    };
    for (const Expected &e : QList<Expected>{{missingProduct, 1, 0, "productId"},
                                             {quantityAsText, 1, 0, "quantity"},
                                             {oddAnswer, 1, 0, "Respuesta de movimiento inválida"},
                                             {unknownProduct, 0, 1, "no encontrado."}}) {
        const auto row = queueRow(e.id);
        // Stops the test when the row is missing, because the lines below dereference it.
        ASSERT_TRUE(row.has_value()) << e.error;
        EXPECT_EQ(row->value("attempts").toInt(), e.attempts) << e.error;
        EXPECT_EQ(row->value("blocked").toInt(), e.blocked) << e.error;
        EXPECT_TRUE(row->value("last_error").toString().contains(QString::fromUtf8(e.error)))
            << row->value("last_error").toString().toStdString();
        // Kept as a person reads it: no class name or status code.
        EXPECT_FALSE(row->value("last_error").toString().contains("Exception")) << e.error;
    }
    EXPECT_EQ(posts().size(), 2);  // the odd answer and the unknown product
}

}  // namespace
