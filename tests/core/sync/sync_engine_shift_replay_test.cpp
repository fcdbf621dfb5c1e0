// The sync engine's replays of shift openings and closings, till withdrawals, reconciliation
// drafts and physical counts, against the stand-in server on loopback with a real tenant
// database: lost answers, refusals, blocked entries and unreadable payloads included.
#include "core/sync/sync_engine.h"

#include "core/api/idempotency_interceptor.h"
#include "core/api/till_identity.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/sync/post_sync_ui_refresh.h"
#include "core/sync/sync_stack.h"
#include "core/utils/iso_time.h"
#include "features/daily_summary/data/cash_outflow_remote_source.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/shift/data/shift_test_support.h"
#include "support/backoffice_rows.h"
#include "support/run_task.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <sqlite3.h>

using dailysummarytest::arr;
using dailysummarytest::obj;
using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Replays queued shift work against a loopback server and checks the three places it leaves
// traces: the device's tables, the server's database and the server's request log. Tests first put
// records in the queue, through the repositories or with hand-written payloads, then call drain,
// which runs one pass of the engine. Faults and the remote's hooks decide which calls fail and
// how. Order matters throughout: an opening goes before the sales of its shift, those before its
// closing, and the count before the finalisation. Queue entries outlive a drain unless they are
// settled, so several tests drain again to see what is retried, held back or left alone.
class ShiftReplay : public shifttest::ShiftServerAndTenant {
protected:
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(signedIn.api);
    std::shared_ptr<DailySummaryRemoteSource> summaryRemote = std::make_shared<DailySummaryRemoteSource>(signedIn.api);
    std::shared_ptr<CashOutflowCacheDao> outflowCache = std::make_shared<CashOutflowCacheDao>(db);
    // These four stay null until SetUp builds the stack. The repositories and the engine are then
    // shared with it.
    std::shared_ptr<InventoryRepository> inventory;
    std::shared_ptr<SalesRepository> salesRepository;
    std::unique_ptr<synctest::SyncStack> stack;
    std::shared_ptr<SyncEngine> engine;

    void SetUp() override {
        // The inherited queue and DAOs go into the stack, so what the inherited repository queues
        // is what this engine drains. Parts not named here keep their defaults.
        stack = std::make_unique<synctest::SyncStack>(
            signedIn.api, db, connectivity,
            synctest::SyncStackParts{.queue = syncQueue,
                                     .saleDao = sales,
                                     .shiftDao = shifts,
                                     .summaryDao = summaryDao,
                                     .outflowCache = outflowCache,
                                     .salesRemote = salesRemote,
                                     .summaryRemote = summaryRemote,
                                     .shiftRemote = remote,
                                     .methods = methods,
                                     .expectation = calculator,
                                     .idlePause = 1ms});
        // The tests sell through the stack's own repositories, which therefore write to the queue
        // the engine reads.
        inventory = stack->inventory;
        salesRepository = stack->sales;
        engine = stack->engine;
        // Sales in these tests pay with method 1, cash, or method 3, a transfer. The declared
        // non-cash lines also name method 3.
        methods->methods = {PaymentMethod{}, PaymentMethod{}};
        methods->methods[0].id = 1;
        methods->methods[0].name = QStringLiteral("Efectivo");
        methods->methods[1].id = 3;
        methods->methods[1].name = QStringLiteral("Transferencia");
    }
    void TearDown() override {
        // Dropping this reference first keeps the engine from outliving the stack through the
        // fixture.
        engine.reset();
        stack.reset();
    }

    void drain() { runTask(engine->syncNow()); }

    // An opening whose call never got through: the row stays tentative with its entry queued.
    ShiftOpenResult openOffline(qint64 location, double cash) {
        // The hook throws before the server is asked, so no shift exists there. It is removed
        // straight afterwards, otherwise the replay in the drain would fail in the same way. The
        // connectivity gateway is not touched.
        remote->beforeOpen = [] { throw NetworkException(); };
        const ShiftOpenResult result = runTask(repository->open(location, std::nullopt, cash));
        remote->beforeOpen = nullptr;
        // Guards the setup: a confirmed opening would leave the test with nothing to replay.
        EXPECT_TRUE(result.tentative);
        return result;
    }
    // For tests that need the server's id from the start: they read it from result.shift.id to
    // build paths and queries.
    ShiftOpenResult openOnline(qint64 location, double cash = 100) {
        const ShiftOpenResult result = runTask(repository->open(location, std::nullopt, cash));
        EXPECT_FALSE(result.tentative);
        return result;
    }
    // Closes the row here and queues its closing with `payload`, as an offline close does.
    void queueClose(const QString &localId, const QJsonObject &payload) {
        // The row must already exist, since the optional is dereferenced without a check. The copy
        // is closed and marked pending, then saved together with its queue entry, and the server
        // is not contacted.
        LocalShift closed = *row(localId);
        closed.status = ShiftStatus::closed;
        closed.closedAt = QDateTime::currentDateTimeUtc();
        closed.pendingSync = true;
        runTask(shifts->closeQueued(closed, payload));
    }
    // Closes the shift on the server as another device would (its own key).
    Shift closeElsewhere(qint64 serverId) {
        ShiftCloseRequestBody body;
        // Unlike the amounts the tests count on this device, so a row showing 10 is known to hold
        // the server's closing.
        body.actualPhysicalCash = 10;
        return runTask(remote->close(body, serverId, RequestContext::scoped(QStringLiteral("otro-dispositivo"))));
    }
    // Does not change the connectivity, so the caller decides whether the till is online. The sale
    // waits in the queue for a drain, with one payment equal to its total.
    Sale sellOffline(qint64 paymentMethodId, double price) {
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("2");
        line.productName = QStringLiteral("Producto 2");
        line.quantity = 1;
        line.unitPrice = price;
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.items = {line};
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = paymentMethodId;
        payment.amount = price;
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        return runTask(salesRepository->createSale(request));
    }

    // Writes an entry directly, which lets a test queue payloads that the repositories would not
    // produce. The returned row id is what entry() takes.
    qint64 enqueue(const QString &type, const QString &localId, const QJsonObject &payload,
                   SyncOperation operation = SyncOperation::create) {
        return runTask(syncQueue->enqueue(localId, type, operation, payload));
    }
    // The defaults describe an entry that is no longer in the queue, which is how many tests
    // recognise one that was settled.
    struct EntryState {
        bool present = false;
        bool completed = false;
        int attempts = 0;
        bool blocked = false;
        QString lastError;
    };
    EntryState entry(qint64 id) {
        return tenant.sql([id](Db &d) {
            const std::optional<SqlRow> r =
                d.queryOne(QStringLiteral("SELECT * FROM sync_queue WHERE id = ?"), {id});
            // A missing row gives present = false with no attempts and no block. A check for 0
            // attempts alone would also pass for an entry that is gone, so tests that mean a
            // waiting entry check present as well.
            if (!r) return EntryState{};
            return EntryState{true, r->value("is_completed").toLongLong() == 1, r->value("attempts").toInt(),
                              r->value("blocked").toLongLong() == 1, r->value("last_error").toString()};
        });
    }
    int count(const std::string &method, const std::string &path) { return int(requestsFor(method, path).size()); }
    // Positions in the request log of the requests to `path` (any method).
    int firstIndexOf(const std::string &method, const std::string &pathPrefix) {
        // The method must be equal and the path must begin with the prefix. The result is a
        // position since the log was last cleared, or -1 without a match. As -1 is lower than any
        // position, a "came before" check needs a separate check that the request exists.
        const auto log = backoffice.server().requestLog();
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].method == method && log[i].path.rfind(pathPrefix, 0) == 0) return int(i);
        return -1;
    }
    int lastIndexOf(const std::string &method, const std::string &pathPrefix) {
        const auto log = backoffice.server().requestLog();
        // Each match replaces the one before, so the last one remains, or -1 if there was none.
        int found = -1;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].method == method && log[i].path.rfind(pathPrefix, 0) == 0) found = int(i);
        return found;
    }
    // One text column of the server's own database.
    QStringList serverColumn(const std::string &sql) { return testsupport::serverColumn(backoffice.dbPath(), sql); }
    // Asks the server over its API and keeps just the closed flag and the number of counted items,
    // so one comparison covers both. An unknown id gives an empty object, which equals no expected
    // value.
    QJsonObject serverSummary(qint64 id) {
        const std::optional<DailySummary> s = runTask(summaryRemote->getSummaryById(QString::number(id)));
        if (!s) return {};
        return QJsonObject{{"isClosed", s->isClosed}, {"items", int(s->inventoryItems.size())}};
    }
    std::string closePath(qint64 serverId) { return "/shift/" + std::to_string(serverId) + "/close"; }
    static QJsonObject closePayload(const QString &localId, double cash, bool finalize,
                                    std::optional<QJsonArray> items = std::nullopt) {
        // Both cash fields carry the same figure. The draft id is the prefix plus the shift's
        // local id, the same form the tests use to look up the draft a repository close leaves.
        QJsonObject payload{{"actualPhysicalCash", cash},
                            {"actualCash", cash},
                            {"finalize", finalize},
                            {"localSummaryId", QStringLiteral("local:shift-close:") + localId}};
        // Without items the key is left out altogether, which is different from sending an empty
        // count.
        if (items) payload.insert("physicalCountItems", *items);
        return payload;
    }
};

// Two counted products, which is why a delivered count shows as 2 items on the server.
const QJsonArray kCounted = arr(R"([{"productId": 2, "countedQuantity": 7}, {"productId": 3, "countedQuantity": 4}])");

TEST_F(ShiftReplay, OneDrainOpensSellsAndClosesAnOfflineShiftWithItsCount) {
    // The opening, both sales and the closing are all queued before the single drain, so every
    // later record depends on a server id that does not exist yet.
    const ShiftOpenResult opened = openOffline(1, 200);
    const Sale cash = sellOffline(1, 420);
    const Sale transfer = sellOffline(3, 300);
    connectivity->setOnline(false);
    ShiftClosePendingExtras extras;
    extras.physicalCountItems = kCounted;
    // Asks for the reconciliation to be finalised once the count has been delivered.
    extras.finalize = true;
    // The shift id is 0, as the server has given none, so the shift is found by its store. The
    // expected cash is 200 + 420 = 620 and 615 is counted. The sales are 420 + 300 = 720, with the
    // 300 by transfer declared apart.
    runTask(repository->close(0, 1, QStringLiteral("cierre offline"), extras, {DeclaredNonCashLine{3, 300}}, 615, 620,
                              0, 0, 720));
    const QString draftId = QStringLiteral("local:shift-close:") + opened.localId;
    ASSERT_TRUE(summary(draftId));
    connectivity->setOnline(true);
    // Positions read from the log below then refer to this drain alone.
    backoffice.server().clearRequestLog();

    drain();

    const std::optional<LocalShift> local = row(opened.localId);
    // The server's id has to be on the row by now, because every server query below is built from
    // it.
    ASSERT_TRUE(local && local->serverId);
    EXPECT_EQ(local->status, ShiftStatus::closed);
    EXPECT_FALSE(local->pendingSync);
    ASSERT_TRUE(local->dailySummaryId);
    const qint64 serverId = *local->serverId;
    // The shift opened before both sales reached the server and closed after them.
    const int openAt = firstIndexOf("POST", "/shift/open");
    // Needed beside the next check: a missing opening gives -1, which would pass as "earlier than
    // the sales".
    EXPECT_GE(openAt, 0);
    EXPECT_LT(openAt, firstIndexOf("POST", "/sale-order"));
    // The first closing is compared with the last sale, so neither sale may arrive after it. A
    // late sale would be missing from the shift's totals.
    EXPECT_GT(firstIndexOf("POST", closePath(serverId)), lastIndexOf("POST", "/sale-order"));
    // SQLite writes a real number joined to text with its decimal, hence "615.0". This is the
    // counted cash, not the expected 620.
    EXPECT_EQ(serverColumn(("SELECT status || ' ' || actual_cash FROM shifts WHERE id = " + std::to_string(serverId)).c_str()),
              QStringList{QStringLiteral("closed 615.0")});
    EXPECT_EQ(serverColumn(("SELECT payment_method_id || ':' || amount FROM shift_declared_non_cash WHERE shift_id = " +
                            std::to_string(serverId))
                               .c_str()),
              QStringList{QStringLiteral("3:300.0")});
    // Both sales carry the server's id of the shift, though they were rung up when only its local
    // id was known.
    EXPECT_EQ(serverColumn(("SELECT COUNT(*) FROM sale_orders WHERE shift_id = " + std::to_string(serverId)).c_str()),
              QStringList{QStringLiteral("2")});
    // The count went, then the reconciliation was finalised; locally it replaced the draft.
    const int countAt = firstIndexOf("PUT", "/daily-summary/physical-count/");
    EXPECT_GE(countAt, 0);
    // Finalising first would close the reconciliation before its count had gone in.
    EXPECT_LT(countAt, firstIndexOf("POST", "/daily-summary/" + std::to_string(*local->dailySummaryId) + "/finalize"));
    EXPECT_EQ(serverSummary(*local->dailySummaryId), (QJsonObject{{"isClosed", true}, {"items", 2}}));
    // The draft under its local id is gone and one row under the server's id takes its place, so
    // the day is not shown twice.
    EXPECT_FALSE(summary(draftId));
    const std::optional<QVariantMap> cached = summary(QString::number(*local->dailySummaryId));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->value("pending_sync").toInt(), 0);
    EXPECT_EQ(cached->value("is_closed").toInt(), 1);
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
    EXPECT_TRUE(queue(QStringLiteral("physical_count")).isEmpty());
    for (const Sale &sale : {cash, transfer}) EXPECT_TRUE(runTask(sales->getByLocalId(sale.id))->isSynced);
}

// Refused as the store has a shift open, an opening waits for the cashier under our sentence; any
// other refusal is final too, held at once with the server's own.
TEST_F(ShiftReplay, OpeningsRefusedAsTheStoreHasAShiftOpenWaitForTheCashierOtherRefusalsAreHeldAsTheServerSays) {
    struct Case {
        const char *name;
        qint64 location;
        std::function<void()> arrange;
        const char *reason;
    };
    const Case cases[] = {
        // The demo store 2 already has an open shift on the server.
        {"the store already has an open shift", 2, [] {}, SyncEngine::kOpeningRefusedAsAlreadyOpen},
        {"the same text answered 409", 3,
         [this] { fault("POST", "/shift/open", 409, "Ya existe un turno abierto en esta localización."); },
         "Ya existe un turno abierto en esta localización."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ShiftOpenResult opened = openOffline(c.location, 50);
        // The entry blocked in the first case stays in the queue, so the newest one belongs to
        // this case.
        const qint64 id = queue(QStringLiteral("shift_open")).last().id;
        c.arrange();
        backoffice.server().clearRequestLog();
        drain();
        // Exactly one request, which also shows that the opening blocked in the earlier case is
        // not sent again.
        EXPECT_EQ(count("POST", "/shift/open"), 1);
        const EntryState state = entry(id);
        EXPECT_TRUE(state.present && !state.completed) << "never settled without reaching the server";
        EXPECT_TRUE(state.blocked);
        // A refusal blocks the entry without using up any of its attempts.
        EXPECT_EQ(state.attempts, 0);
        // In the first case the reason is the engine's own constant; in the second it is the text
        // the server answered with.
        EXPECT_EQ(state.lastError, QString::fromUtf8(c.reason));
        const std::optional<LocalShift> local = row(opened.localId);
        ASSERT_TRUE(local);
        EXPECT_FALSE(local->conflictState) << "never set aside for another shift without the cashier";
        // The refused row keeps no server id, so nothing here ties it to the shift the server
        // already had.
        EXPECT_FALSE(local->serverId);
    }
    // A row that already has its server id completes without a request.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
    const ShiftOpenResult online = openOnline(1);
    // A second opening for a row that is already confirmed. Sending it would ask the server for
    // another shift in the same store, so the id on the row is enough to settle it.
    const qint64 again = enqueue(QStringLiteral("shift_open"), online.localId, obj(R"({"locationId": 1, "openingCash": 1})"));
    backoffice.server().clearRequestLog();
    drain();
    // The entry is settled and gone even though no request went out.
    EXPECT_FALSE(entry(again).present);
    EXPECT_EQ(count("POST", "/shift/open"), 0);
}

TEST_F(ShiftReplay, AnOpeningReplayedOntoARowClosedMeanwhileLeavesTheCloseToItsOwnReplay) {
    const ShiftOpenResult opened = openOffline(1, 80);
    // The row is closed while its opening is still unsent, so the replay of the opening meets a
    // row that is no longer open.
    queueClose(opened.localId, closePayload(opened.localId, 80, false));
    // The opening goes through; the closing's first try fails on the way.
    int failures = 1;
    // Throws on the first call alone: the counter goes from 1 to 0 and throws, and the next call
    // finds 0 and passes. The hook refers to a local variable, so it is removed before the test
    // ends.
    remote->beforeClose = [&failures] {
        if (failures-- > 0) throw ServerException(QStringLiteral("Mantenimiento"));
    };
    drain();
    std::optional<LocalShift> local = row(opened.localId);
    ASSERT_TRUE(local && local->serverId);
    // The replayed opening adds the server's id but does not turn the row back to open.
    EXPECT_EQ(local->status, ShiftStatus::closed);
    // The closing has not gone yet, so the row must still be pending. Clearing the mark with the
    // opening would hide the unsent closing.
    EXPECT_TRUE(local->pendingSync);
    // A failure of the closing's own call counts as one attempt, unlike waiting behind another
    // record, which costs none.
    EXPECT_EQ(queue(QStringLiteral("shift_close")).first().attempts, 1);

    drain();
    remote->beforeClose = nullptr;
    local = row(opened.localId);
    // The second drain sends just the closing, and the row is no longer pending.
    EXPECT_FALSE(local->pendingSync);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + std::to_string(*local->serverId)).c_str()),
              QStringList{QStringLiteral("closed")});
}

// The payloads are written by hand to cover two shapes: one with actualCash but no
// actualPhysicalCash, and one with a single non-cash total in place of lines by payment method.
TEST_F(ShiftReplay, ClosingsSendTheCountedCashAndTheirNonCashLines) {
    struct Case {
        const char *name;
        QJsonObject payload;
        QString cash;
        QStringList lines;
    };
    const Case cases[] = {
        {"only actualCash", obj(R"({"actualCash": 88.5})"), QStringLiteral("88.5"), {}},
        {"a legacy non-cash total", obj(R"({"actualPhysicalCash": 40, "actualNonCashDeclared": 150.5})"),
         QStringLiteral("40.0"), {QStringLiteral("3:150.5")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The closing at the end of each round leaves store 1 without an open shift, so the next
        // round can open one.
        const ShiftOpenResult opened = openOnline(1);
        // A sale of the shift paid by transfer, already on the server.
        sellOffline(3, 150.5);
        // The transfer has to be on the server before the closing is queued, so the closing finds
        // the shift's sale already there.
        drain();
        queueClose(opened.localId, c.payload);
        drain();
        EXPECT_FALSE(row(opened.localId)->pendingSync);
        const std::string id = std::to_string(opened.shift.id);
        EXPECT_EQ(serverColumn(("SELECT actual_cash FROM shifts WHERE id = " + id).c_str()), QStringList{c.cash});
        // The total of 150.5 becomes one line under method 3, written "3:150.5". The first payload
        // declares nothing, so no line appears even though the shift had a transfer sale.
        EXPECT_EQ(serverColumn(("SELECT payment_method_id || ':' || amount FROM shift_declared_non_cash WHERE "
                                "shift_id = " + id).c_str()),
                  c.lines);
    }
}

TEST_F(ShiftReplay, ARefusalForPendingSalesBlocksTheCloseUntilTheCashierRetries) {
    const ShiftOpenResult opened = openOnline(1);
    queueClose(opened.localId, closePayload(opened.localId, 100, true));
    const qint64 id = queue(QStringLiteral("shift_close")).first().id;
    // The fault answers in the server's place, so the shift remains open there and a later retry
    // can still close it.
    fault("POST", closePath(opened.shift.id), 422, "No se puede cerrar el turno: hay ventas pendientes de confirmar.");
    drain();
    const EntryState blocked = entry(id);
    EXPECT_TRUE(blocked.blocked);
    // Blocked, but with all its attempts left: the closing waits for the cashier and has not been
    // given up.
    EXPECT_EQ(blocked.attempts, 0);
    // The server's sentence is kept whole between the engine's own words, so the cashier reads
    // both the reason and what to do next.
    EXPECT_EQ(blocked.lastError,
              QStringLiteral("El servidor rechazó el cierre: No se puede cerrar el turno: hay ventas pendientes de "
                             "confirmar.. Sincroniza las ventas pendientes e inténtalo de nuevo."));
    // Later drains leave it alone; the blocked-entries retry sends it again.
    drain();
    // Still the one request of the first drain, so a blocked entry is skipped and not retried on
    // every pass.
    EXPECT_EQ(count("POST", closePath(opened.shift.id)), 1);
    // The retry also sends the entry: it is settled with no further call to drain. The fault was
    // used up by the first request, so this time the real server answers.
    runTask(engine->retryBlockedQueueItems());
    EXPECT_FALSE(entry(id).present);
    EXPECT_FALSE(row(opened.localId)->pendingSync);
}

TEST_F(ShiftReplay, AClosingWaitsForItsOpening) {
    const ShiftOpenResult opened = openOffline(3, 20);
    queueClose(opened.localId, closePayload(opened.localId, 20, false));
    // A 500 is a passing failure, so the opening stays queued for another try, where a refusal
    // would have blocked it.
    fault("POST", "/shift/open", 500, "Caído");
    drain();
    const EntryState close = entry(queue(QStringLiteral("shift_close")).first().id);
    EXPECT_EQ(close.attempts, 0) << "held behind its opening, no attempt counted";
    const QList<BlockedSyncEntry> held = runTask(engine->heldBackEntries());
    // Only the closing is listed as held back. The opening failed by itself and is not waiting for
    // another entry.
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.first().lastError, QStringLiteral("Espera a que la apertura de su turno llegue al servidor."));
    // With the fault used up, this one pass sends the opening and then the closing that waited for
    // it.
    drain();
    EXPECT_FALSE(row(opened.localId)->pendingSync);
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
}

TEST_F(ShiftReplay, FinalizingReplacesTheDraftWithTheFinalisedOrTheFetchedReconciliation) {
    for (const bool finalizeFails : {false, true}) {
        SCOPED_TRACE(finalizeFails ? "finalising fails" : "finalised");
        const ShiftOpenResult opened = openOnline(1);
        connectivity->setOnline(false);
        // Closed with default extras, and the reconciliation ends up finalised when the server
        // allows it. So finalising does not have to be asked for here.
        runTask(repository->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 100, 100, 0, 0, 0));
        connectivity->setOnline(true);
        const QString draftId = QStringLiteral("local:shift-close:") + opened.localId;
        ASSERT_TRUE(summary(draftId));
        // Makes the finalising POST fail with an answer. The closing itself has another path and
        // goes through.
        if (finalizeFails) fault("POST", "/daily-summary/*", 500, "Caído");
        drain();
        const std::optional<LocalShift> local = row(opened.localId);
        ASSERT_TRUE(local->dailySummaryId);
        // The draft goes in both rounds. After a failed finalisation the server's reconciliation
        // is fetched and stored in its place.
        EXPECT_FALSE(summary(draftId));
        const std::optional<QVariantMap> cached = summary(QString::number(*local->dailySummaryId));
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->value("pending_sync").toInt(), 0);
        // The row shows what the server really holds: open (0) when finalising failed and closed
        // (1) otherwise.
        EXPECT_EQ(cached->value("is_closed").toInt(), finalizeFails ? 0 : 1);
        EXPECT_EQ(cached->value("location_id").toString(), QStringLiteral("1"));
    }
}

TEST_F(ShiftReplay, AFinalisationAndAFetchWithoutAnswersAreReplayedUntilTheDraftGivesWay) {
    // Here the calls after the closing get no answer at all, unlike the 500 of the test above, so
    // the device cannot tell what the server did.
    const ShiftOpenResult opened = openOnline(1);
    connectivity->setOnline(false);
    runTask(repository->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 100, 100, 0, 0, 0));
    connectivity->setOnline(true);
    const QString draftId = QStringLiteral("local:shift-close:") + opened.localId;
    // The server finalises, and then gives the reconciliation, but both answers are lost.
    backoffice.server().addFault({"", "/daily-summary*", 0, "", 2, 0, true});

    drain();
    // With no answer to either call there is nothing to replace the draft with, so it stays
    // visible and the closing stays queued to be replayed.
    EXPECT_TRUE(summary(draftId));
    ASSERT_EQ(queue(QStringLiteral("shift_close")).size(), 1);
    EXPECT_TRUE(row(opened.localId)->pendingSync);

    // The replay repeats a closing and a finalisation the server has already carried out, and this
    // time the answers arrive.
    drain();
    const std::optional<LocalShift> local = row(opened.localId);
    ASSERT_TRUE(local && local->dailySummaryId);
    EXPECT_FALSE(local->pendingSync);
    EXPECT_FALSE(summary(draftId));
    const std::optional<QVariantMap> cached = summary(QString::number(*local->dailySummaryId));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->value("is_closed").toInt(), 1);
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
    const auto finalizations =
        requestsFor("POST", "/daily-summary/" + std::to_string(*local->dailySummaryId) + "/finalize");
    // Finalising was sent twice under one key, which lets the server recognise the repeat instead
    // of treating it as a new request.
    ASSERT_EQ(finalizations.size(), 2u);
    EXPECT_EQ(finalizations[0].idempotencyKey, finalizations[1].idempotencyKey);
}

TEST_F(ShiftReplay, ACloseCommittedWithoutAnAnswerIsCompletedFromTheServersRecord) {
    const ShiftOpenResult opened = openOnline(1);
    ShiftClosePendingExtras extras;
    extras.physicalCountItems = kCounted;
    // The server carries out the closing but its answer is dropped once, so the device is left
    // with an unconfirmed close.
    backoffice.server().addFault({"POST", closePath(opened.shift.id), 0, "", 1, 0, true});
    runTask(repository->close(opened.shift.id, 1, std::nullopt, extras, {}, 100, 100, 0, 0, 0));
    // The unanswered close is queued although the server already has the shift closed.
    ASSERT_EQ(queue(QStringLiteral("shift_close")).size(), 1);
    drain();
    // The second POST carried the first one's key and got its stored answer, not a refusal.
    const auto posts = requestsFor("POST", closePath(opened.shift.id));
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].idempotencyKey, posts[1].idempotencyKey);
    // A 409 here would mean the replay was taken for a second closing, as happens when another
    // device closes the shift under its own key.
    EXPECT_EQ(posts[1].status, 200);
    const std::optional<LocalShift> local = row(opened.localId);
    EXPECT_FALSE(local->pendingSync);
    // The count and the finalisation follow from the replay too, so a lost answer does not cost
    // the shift its 2 counted products.
    EXPECT_EQ(serverSummary(*local->dailySummaryId), (QJsonObject{{"isClosed", true}, {"items", 2}}));
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
}

TEST_F(ShiftReplay, AShiftClosedElsewhereSettlesOnTheServersCopy) {
    QStringList notices;
    // Collects the engine's messages to the user, since the loss of this device's count leaves no
    // other trace for the cashier.
    QObject::connect(engine.get(), &SyncEngine::userNotice, [&notices](const QString &m) { notices << m; });
    const ShiftOpenResult opened = openOnline(1);
    // 555 is counted here and 10 on the other device, so the figures tell whose closing ended up
    // where.
    queueClose(opened.localId, closePayload(opened.localId, 555, true, kCounted));
    const Shift other = closeElsewhere(opened.shift.id);
    backoffice.server().clearRequestLog();
    drain();
    // The cashier hears that this device's count did not go, and what it was.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("ya lo había cerrado otro dispositivo")));
    EXPECT_TRUE(notices[0].contains(testsupport::moneyText("555,00"))) << notices[0].toStdString();
    const std::optional<LocalShift> local = row(opened.localId);
    EXPECT_FALSE(local->pendingSync);
    // The server's 10 replaces the 555 counted here, because the server's closing is the one that
    // stands.
    EXPECT_EQ(local->actualCash, 10);
    EXPECT_EQ(local->dailySummaryId, other.dailySummaryId);
    // The closing was really tried and refused as a conflict; it is this answer that makes the
    // device take the server's copy.
    EXPECT_EQ(requestsFor("POST", closePath(opened.shift.id)).at(0).status, 409);
    // -1 means no such request. The count and the finalisation of this device must not be written
    // over the other device's reconciliation.
    EXPECT_EQ(firstIndexOf("POST", "/daily-summary/"), -1);
    EXPECT_EQ(firstIndexOf("PUT", "/daily-summary/"), -1);
    // The entry is settled and not blocked: repeating it could not change a shift that is already
    // closed.
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
}

// A shop without cents hears the count that did not go whole.
TEST_F(ShiftReplay, AShopWithoutCentsHearsTheCountThatDidNotGoWhole) {
    // Gives the shop a base currency with 0 decimals, which the amount in the notice has to
    // follow.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("INSERT OR REPLACE INTO currencies (id, name, code, symbol, exchange_rate, is_base, decimals) "
                              "VALUES ('cup', 'Peso', 'CUP', '$', 1, 1, 0)"));
    });
    QStringList notices;
    QObject::connect(engine.get(), &SyncEngine::userNotice, [&notices](const QString &m) { notices << m; });
    const ShiftOpenResult opened = openOnline(1);
    // Above a thousand on purpose, so the text shows both the grouping and the absence of cents:
    // 1555 is written "1.555", where the test above expects "555,00".
    queueClose(opened.localId, closePayload(opened.localId, 1555, true, kCounted));
    closeElsewhere(opened.shift.id);
    drain();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains("(" + testsupport::moneyText("1.555") + ")")) << notices[0].toStdString();
}

TEST_F(ShiftReplay, ARefusedCountIsQueuedAndFinalisedOnlyAfterItIsDelivered) {
    const ShiftOpenResult opened = openOnline(1);
    queueClose(opened.localId, closePayload(opened.localId, 100, true, kCounted));
    // The first POST under this path is refused, after the shift's closing has already succeeded
    // on its own path.
    fault("POST", "/daily-summary/*", 422, "Conteo no disponible.");
    drain();
    const std::optional<LocalShift> local = row(opened.localId);
    // The shift is settled although its count was refused. The closing is not repeated, and what
    // remains goes on as a separate entry.
    EXPECT_FALSE(local->pendingSync);
    const qint64 summaryId = *local->dailySummaryId;
    EXPECT_TRUE(queue(QStringLiteral("shift_close")).isEmpty());
    // Not finalised, since a closed reconciliation could no longer take the count that is still
    // waiting.
    EXPECT_EQ(serverSummary(summaryId).value("isClosed"), false);
    const auto counts = queue(QStringLiteral("physical_count"));
    ASSERT_EQ(counts.size(), 1);
    // The new entry is filed under the server's reconciliation id, not under the shift's local id.
    EXPECT_EQ(counts[0].entityLocalId, QString::number(summaryId));
    // The lines wait with the moment they were counted (the close's), to be compared with the books of then.
    QJsonObject queuedCount = counts[0].payload;
    // Rebuilds the lines without their moment, which the test cannot predict, so that the rest can
    // be compared exactly.
    QJsonArray countedLines;
    for (const QJsonValue &item : queuedCount.value("items").toArray()) {
        QJsonObject line = item.toObject();
        EXPECT_TRUE(line.value("countedAt").isString()) << "a queued line lost the moment it was counted";
        line.remove("countedAt");
        countedLines.append(line);
    }
    queuedCount.insert("items", countedLines);
    // The "__offline__" id says that no count was started on the server yet. The finalize flag
    // travels with the entry, so the closing's wish survives the split.
    EXPECT_EQ(queuedCount, (QJsonObject{{"cierreCajaId", QString::number(summaryId)},
                                        {"conteoFisicoId", "__offline__"},
                                        {"items", kCounted},
                                        {"finalize", true}}));
    EXPECT_EQ(summary(QString::number(summaryId))->value("is_closed").toInt(), 0);
    // The row keeps a mark of its unsent count until the server has taken it.
    EXPECT_FALSE(summary(QString::number(summaryId))->value("physical_count_sync_json").toString().isEmpty());

    backoffice.server().clearRequestLog();
    // The fault is used up, so the queued entry starts the count, sends its lines and then
    // finalises.
    drain();
    EXPECT_LT(firstIndexOf("PUT", "/daily-summary/physical-count/"),
              firstIndexOf("POST", "/daily-summary/" + std::to_string(summaryId) + "/finalize"));
    EXPECT_EQ(serverSummary(summaryId), (QJsonObject{{"isClosed", true}, {"items", 2}}));
    const std::optional<QVariantMap> cached = summary(QString::number(summaryId));
    EXPECT_EQ(cached->value("is_closed").toInt(), 1);
    // Both the mark on the row and the queue entry have to go. A mark left behind would show the
    // count as still unsent.
    EXPECT_TRUE(cached->value("physical_count_sync_json").toString().isEmpty());
    EXPECT_TRUE(queue(QStringLiteral("physical_count")).isEmpty());
}

TEST_F(ShiftReplay, AClosingWithAnUnreadableCountIsGivenUpBeforeAnythingIsSent) {
    const ShiftOpenResult opened = openOnline(1);
    // The first line has no quantity and the second is not an object, so the list cannot be read
    // as a count.
    queueClose(opened.localId, closePayload(opened.localId, 100, true, arr(R"([{"productId": 2}, 7])")));
    const qint64 id = queue(QStringLiteral("shift_close")).first().id;
    drain();
    // One drain puts the entry at the limit at once, since a payload that cannot be read would
    // fail in the same way on every retry.
    EXPECT_EQ(entry(id).attempts, SyncQueueDao::kMaxAttempts);
    // The count is read before the closing is sent. In the other order the shift would be closed
    // on the server while its count could not be delivered.
    EXPECT_EQ(count("POST", closePath(opened.shift.id)), 0);
    // The row stays pending, so the unsent closing is still visible on the device.
    EXPECT_TRUE(row(opened.localId)->pendingSync);
}

TEST_F(ShiftReplay, WithdrawalsAreCreatedCancelledAndRefuseOtherOperations) {
    CashOutflow local;
    // The "local_" prefix marks a row without a server id, and the check after the drain looks for
    // its absence.
    local.id = QStringLiteral("local_w1");
    local.locationId = QStringLiteral("1");
    local.amount = 25;
    local.date = QDateTime(QDate(2026, 1, 15), QTime(0, 0));
    runTask(outflowCache->upsert(local, false, true));
    // The payload names the cached row as well as the request, so the server's answer can take the
    // place of that row.
    enqueue(QStringLiteral("cash_outflow"), local.id,
            QJsonObject{{"localRowId", local.id},
                        {"request", obj(R"({"date": "2026-01-15", "locationId": "1", "amount": 25, "notes": "banco"})")}});
    // An operation that withdrawals do not have. It must end with a readable reason and not pass
    // as done.
    const qint64 confirm = enqueue(QStringLiteral("cash_outflow"), QStringLiteral("9"), obj(R"({"serverId": "9"})"),
                                   SyncOperation::confirm);
    drain();
    const QList<CashOutflow> day = runTask(outflowCache->listForDay(QStringLiteral("2026-01-15")));
    // One row, not two: the server's copy replaced the local withdrawal instead of being stored
    // beside it.
    ASSERT_EQ(day.size(), 1);
    EXPECT_FALSE(day[0].id.startsWith(QLatin1String("local_")));
    EXPECT_EQ(entry(confirm).lastError,
              QStringLiteral("Un retiro de caja no se confirma: no se puede enviar."));

    // Cancelled after it was sent: a DELETE with its server id, then gone from the cache.
    const QString serverId = day[0].id;
    runTask(outflowCache->upsert(day[0], true, false));
    enqueue(QStringLiteral("cash_outflow"), serverId, QJsonObject{{"serverId", serverId}}, SyncOperation::cancel);
    backoffice.server().clearRequestLog();
    drain();
    const auto deletes = requestsFor("DELETE", "/cash-outflow");
    ASSERT_EQ(deletes.size(), 1u);
    // The id travels in the query string of the DELETE, not in its path.
    EXPECT_EQ(queryValue(deletes[0], "id"), serverId);
    EXPECT_EQ(deletes[0].status, 200);
    // The cached row goes once the server has accepted the deletion, so the withdrawal no longer
    // counts on this device.
    EXPECT_EQ(tenant.sql([serverId](Db &d) {
        return d.scalar(QStringLiteral("SELECT COUNT(*) FROM cash_outflows_cache WHERE id = ?"), {serverId}).toInt();
    }), 0);
    // The query looks for a copy that is not marked as deleted, so an empty result means the
    // server no longer counts it.
    EXPECT_TRUE(serverColumn(("SELECT id FROM cash_outflows WHERE deleted_at IS NULL AND id = " + serverId.toStdString())
                                 .c_str())
                    .isEmpty());
}

TEST_F(ShiftReplay, ADraftReconciliationTakesTheServersCopyUnderItsStore) {
    const QString draftId = QStringLiteral("local:draft-1");
    DailySummary draft;
    draft.id = draftId;
    draft.date = QDateTime(QDate(2026, 1, 15), QTime(0, 0));
    // Store 12 here and store 3 in the server's answer: the two differ on purpose, to show which
    // one the stored row keeps.
    draft.locationId = QStringLiteral("12");
    draft.pendingSync = true;
    runTask(summaryDao->upsertAll({draft.toRow()}));
    const char *server = R"({"id": 4100, "date": "2026-01-15", "locationId": 3, "isClosed": false, "openingCash": 10,
                             "actualCash": 12})";
    // Both calls get the same prepared answer, so the result does not depend on which of them the
    // row is taken from.
    fault("POST", "/daily-summary/draft", 200, server);
    fault("GET", "/daily-summary", 200, server);
    enqueue(QStringLiteral("daily_summary"), draftId,
            QJsonObject{{"localSummaryId", draftId},
                        {"generate", obj(R"({"date": "2026-01-15", "openingCash": 10, "actualCash": 12,
                                              "locationId": "12"})")}});
    drain();
    EXPECT_FALSE(summary(draftId));
    const std::optional<QVariantMap> cached = summary(QStringLiteral("4100"));
    ASSERT_TRUE(cached);
    // The id comes from the server but the store stays the draft's own 12, so the row is still
    // found under the store it was made for.
    EXPECT_EQ(cached->value("location_id").toString(), QStringLiteral("12"));
    EXPECT_EQ(cached->value("pending_sync").toInt(), 0);
    // No count belonged to this draft, so the new row must not claim that one is waiting.
    EXPECT_TRUE(cached->value("physical_count_sync_json").isNull());
}

TEST_F(ShiftReplay, AnOlderOfflineDraftIsBlockedAndKeptNeverWrittenOverTheServersNewerOne) {
    // A manager's draft made on the server after the device took its copy offline.
    GenerateDailySummaryRequest online{QStringLiteral("2026-01-15"), 0, 500, std::nullopt, QStringLiteral("1")};
    // This draft holds 500 and is saved just now, which makes it newer than the copy the device is
    // about to send with 300.
    const QString serverId = runTask(summaryRemote->saveDraft(online)).id.value_or(QString());
    ASSERT_FALSE(serverId.isEmpty());
    const QString draftId = QStringLiteral("local:older");
    DailySummary draft;
    draft.id = draftId;
    draft.date = QDateTime(QDate(2026, 1, 15), QTime(0, 0));
    draft.locationId = QStringLiteral("1");
    draft.actualCash = 300;
    draft.pendingSync = true;
    runTask(summaryDao->upsertAll({draft.toRow()}));
    QJsonObject generate = obj(R"({"date": "2026-01-15", "openingCash": 0, "actualCash": 300, "locationId": "1"})");
    // The copy is dated 600 seconds back. This moment travels with the request and shows that the
    // server's draft changed after the copy was taken.
    generate.insert("copyTakenAt", isotime::format(QDateTime::currentDateTimeUtc().addSecs(-600)));
    const qint64 id = enqueue(QStringLiteral("daily_summary"), draftId,
                              QJsonObject{{"localSummaryId", draftId}, {"generate", generate}});
    drain();

    const EntryState state = entry(id);
    // Blocked and not retried, because sending the same older copy again could not turn out
    // differently.
    EXPECT_TRUE(state.blocked);
    EXPECT_EQ(state.lastError,
              QStringLiteral("Brenmo del 2026-01-15 sin subir; se conserva la copia de este dispositivo. El brenmo de "
                             "este día cambió en el servidor después de que se tomó esta copia: revisa el del servidor "
                             "antes de volver a guardarlo. Al generarlo de nuevo con conexión, esta copia se "
                             "descarta."));
    const std::optional<QVariantMap> kept = summary(draftId);
    ASSERT_TRUE(kept);
    // The refused draft keeps its own 300 and stays pending, so the user's figures are not lost
    // while they decide.
    EXPECT_EQ(kept->value("pending_sync").toInt(), 1);
    EXPECT_EQ(kept->value("actual_cash").toDouble(), 300.0);
    // The server still has 500, so the older copy did not overwrite the newer draft.
    EXPECT_EQ(runTask(summaryRemote->getSummaryById(serverId))->actualCash, 500.0);

    // The user saves the day's draft again online: the refused copy and its entry go.
    runTask(summaries->generate(online));
    // Saving the day again settles the matter: the blocked entry is removed with its draft, and
    // nothing is left to send the 300 later.
    EXPECT_FALSE(entry(id).present);
    EXPECT_FALSE(summary(draftId));
}

TEST_F(ShiftReplay, AnEditedDraftIsSentUnderANewKey) {
    const QString draftId = QStringLiteral("local:draft-2");
    QJsonObject payload{{"localSummaryId", draftId},
                        {"generate", obj(R"({"date": "2026-01-15", "openingCash": 10, "actualCash": 12, "locationId": "3"})")}};
    // Queued without a matching summary row, as this test is about the requests and their keys.
    enqueue(QStringLiteral("daily_summary"), draftId, payload);
    // The first send fails with a passing error, so the entry stays queued and can still be
    // edited.
    fault("POST", "/daily-summary/draft", 503, "Caído");
    drain();
    payload.insert("generate", obj(R"({"date": "2026-01-15", "openingCash": 10, "actualCash": 30, "locationId": "3"})"));
    // Changes the waiting entry in place, with the cash going from 12 to 30. A second entry would
    // send the old figure as well.
    runTask(syncQueue->updatePendingPayload(draftId, payload));
    drain();
    const auto posts = requestsFor("POST", "/daily-summary/draft");
    ASSERT_EQ(posts.size(), 2u);
    // The key has to change with the contents. Under the old one, the second request could be
    // taken for a repeat of the first and answered without storing the 30.
    EXPECT_NE(posts[0].idempotencyKey, posts[1].idempotencyKey);
    EXPECT_EQ(posts[1].status, 201);
    EXPECT_TRUE(queue(QStringLiteral("daily_summary")).isEmpty());
}

TEST_F(ShiftReplay, CountsReachTheServerOrAreBlockedWithTheirReason) {
    // A reconciliation of a closed shift, still open on the server.
    const ShiftOpenResult opened = openOnline(1);
    // Closed online, so the reconciliation's id is known at once.
    const Shift closed = runTask(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 10, 10, 0, 0, 0));
    const QString summaryId = QString::number(*closed.dailySummaryId);
    // Marks the row as having an unsent count. Without the mark, the later check that it was
    // cleared would pass by itself.
    tenant.sql([summaryId](Db &d) {
        d.exec(QStringLiteral("UPDATE daily_summaries SET physical_count_sync_json = '[1]' WHERE id = ?"), {summaryId});
    });

    // A count made on this device: the server count is started, then takes the items.
    const qint64 offline = enqueue(
        QStringLiteral("physical_count"), summaryId,
        QJsonObject{{"cierreCajaId", summaryId}, {"conteoFisicoId", "__offline__"}, {"items", kCounted}},
        SyncOperation::update);
    drain();
    EXPECT_FALSE(entry(offline).present);
    // The items arrived but the reconciliation stays open, because this entry carries no finalize
    // flag.
    EXPECT_EQ(serverSummary(summaryId.toLongLong()), (QJsonObject{{"isClosed", false}, {"items", 2}}));
    EXPECT_TRUE(summary(summaryId)->value("physical_count_sync_json").toString().isEmpty());

    // Without "items" an empty list is sent (the server refuses a body without the list).
    const QString countId = serverColumn(
        ("SELECT id FROM physical_counts WHERE daily_summary_id = " + summaryId.toStdString()).c_str()).value(0);
    const qint64 empty = enqueue(QStringLiteral("physical_count"), summaryId,
                                 QJsonObject{{"conteoFisicoId", countId}}, SyncOperation::update);
    backoffice.server().clearRequestLog();
    drain();
    EXPECT_FALSE(entry(empty).present);
    // Reads the first matching request, and at() throws if there was none, so a send that never
    // happened cannot pass.
    EXPECT_EQ(requestsFor("PUT", "/daily-summary/physical-count/" + countId.toStdString() + "/items").at(0).status, 200);

    struct Case {
        const char *name;
        QString summary;
        QString conteo;
        QString error;
    };
    // Finalised between the two halves of the test: the counts above needed it open, and two of
    // the cases below need it closed.
    runTask(summaryRemote->finalize(summaryId));
    // The second and third cases reach the closed reconciliation by different ways, one having to
    // start a count and the other naming an existing one, and must give the same reason.
    const Case cases[] = {
        {"an unknown reconciliation", QStringLiteral("999999"), QStringLiteral("__offline__"),
         QStringLiteral("Conteo físico sin subir: el brenmo 999999 no existe en el servidor.")},
        {"a finalised reconciliation", summaryId, QStringLiteral("__offline__"),
         QStringLiteral("Conteo físico sin subir: el brenmo %1 ya está cerrado en el servidor.").arg(summaryId)},
        {"the count of a finalised reconciliation", summaryId, countId,
         QStringLiteral("Conteo físico sin subir: el brenmo %1 ya está cerrado en el servidor.").arg(summaryId)},
    };
    // A count that differs from the one the server holds (a closed reconciliation keeps its own).
    const QJsonArray recounted = arr(R"([{"productId": 2, "countedQuantity": 9}])");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = enqueue(QStringLiteral("physical_count"), c.summary,
                                  QJsonObject{{"conteoFisicoId", c.conteo}, {"items", recounted}}, SyncOperation::update);
        drain();
        const EntryState state = entry(id);
        // None of these can succeed later by itself, so the entry is blocked with its reason
        // instead of using up attempts.
        EXPECT_TRUE(state.blocked);
        EXPECT_EQ(state.lastError, c.error);
        // A blocked entry would stay in the queue, so it is removed before the next case adds its
        // own.
        tenant.sql([id](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {id}); });
    }
}

TEST_F(ShiftReplay, ACountAlreadyOnTheClosedReconciliationIsSettled) {
    // The count and the finalisation reached the server but their answer was lost: the retry finds
    // the reconciliation closed. What settles the entry is the server's count matching the queued one.
    struct Case {
        const char *name;
        bool offline;
        QJsonArray items;
        int readFault;  // status of a failed read of the server's count; 0 for none
        bool settled;
        bool blocked;
    };
    // Equal means equal after rounding and by product: 7.00004 matches 7, and the product id "3"
    // as text matches the number 3. A queued count may hold fewer lines than the server's, but a
    // line that differs or is missing there blocks the entry.
    const Case cases[] = {
        {"a count made on this device, as the server holds it", true, kCounted, 0, true, false},
        {"a server count, as the server holds it", false, kCounted, 0, true, false},
        {"within the quantity rounding", false,
         arr(R"([{"productId": 2, "countedQuantity": 7.00004}, {"productId": "3", "countedQuantity": 4}])"), 0, true,
         false},
        {"one line the server holds", true, arr(R"([{"productId": 3, "countedQuantity": 4}])"), 0, true, false},
        {"a different counted quantity", true,
         arr(R"([{"productId": 2, "countedQuantity": 7}, {"productId": 3, "countedQuantity": 5}])"), 0, false, true},
        {"a product the server's count lacks", false, arr(R"([{"productId": 999, "countedQuantity": 1}])"), 0, false,
         true},
        {"a read that fails", true, kCounted, 503, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own shift and reconciliation, so the count compared is not one left
        // by an earlier case.
        const ShiftOpenResult opened = openOnline(1);
        const Shift closed = runTask(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 10, 10, 0, 0, 0));
        const QString summaryId = QString::number(*closed.dailySummaryId);
        const QString countId = runTask(summaryRemote->startConteoFisico(summaryId)).conteoFisicoId;
        // Together with the finalisation below, this plays the earlier attempt that did reach the
        // server. The entry queued afterwards is the retry.
        runTask(summaryRemote->updateConteoFisicoItems(countId, kCounted));
        runTask(summaryRemote->finalize(summaryId));
        if (c.offline)
            tenant.sql([summaryId](Db &d) {
                d.exec(QStringLiteral("UPDATE daily_summaries SET physical_count_sync_json = '[1]' WHERE id = ?"),
                       {summaryId});
            });
        const qint64 id = enqueue(QStringLiteral("physical_count"), summaryId,
                                  QJsonObject{{"cierreCajaId", summaryId},
                                              {"conteoFisicoId", c.offline ? QStringLiteral("__offline__") : countId},
                                              {"items", c.items},
                                              {"finalize", true}},
                                  SyncOperation::update);
        // Repeated up to 100 times, so that further reads of the count within the same drain would
        // fail too.
        if (c.readFault) {
            const std::string path = "/daily-summary/" + summaryId.toStdString() + "/physical-count/summary";
            fault("GET", path, c.readFault, "Caído", 100);
        }
        drain();
        const EntryState state = entry(id);
        // Settled means removed or marked completed; either way the entry will not be sent again.
        EXPECT_EQ(!state.present || state.completed, c.settled);
        EXPECT_EQ(state.blocked, c.blocked);
        const std::optional<QVariantMap> cached = summary(summaryId);
        ASSERT_TRUE(cached);
        if (c.settled) {
            EXPECT_TRUE(cached->value("physical_count_sync_json").toString().isEmpty());
            EXPECT_EQ(cached->value("pending_sync").toInt(), 0);
            // The row is brought up to the server's state, since the retry never got to finalise
            // by itself.
            EXPECT_EQ(cached->value("is_closed").toInt(), 1);
        } else {
            // An unsettled count keeps its mark. Only the cases made on this device were given
            // one, so for the others the field is empty from the start.
            EXPECT_EQ(cached->value("physical_count_sync_json").toString().isEmpty(), !c.offline);
        }
        if (c.blocked) {
            EXPECT_EQ(state.lastError,
                      QStringLiteral("Conteo físico sin subir: el brenmo %1 ya está cerrado en el servidor.").arg(summaryId));
        }
        // A failed read says nothing about whether the counts match. The entry is neither settled
        // nor blocked, and its error tells of the read and not of a closed reconciliation.
        if (c.readFault) {
            EXPECT_FALSE(state.lastError.isEmpty());
            EXPECT_FALSE(state.lastError.contains(QStringLiteral("ya está cerrado")));
        }
        tenant.sql([id](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue WHERE id = ?"), {id}); });
    }
}

TEST_F(ShiftReplay, AFinalisationAlreadyDoneCountsAsDone) {
    const ShiftOpenResult opened = openOnline(1);
    const Shift closed = runTask(repository->close(opened.shift.id, 1, std::nullopt, {}, {}, 10, 10, 0, 0, 0));
    const QString summaryId = QString::number(*closed.dailySummaryId);
    const QString countId = runTask(summaryRemote->startConteoFisico(summaryId)).conteoFisicoId;
    // Names a count already started on the server, so the items go straight to it and the
    // finalisation follows.
    const qint64 id = enqueue(QStringLiteral("physical_count"), summaryId,
                              QJsonObject{{"conteoFisicoId", countId}, {"items", kCounted}, {"finalize", true}},
                              SyncOperation::update);
    // Only the finalisation is answered with a conflict; the items before it reach the real
    // server.
    fault("POST", "/daily-summary/" + summaryId.toStdString() + "/finalize", 409,
          "El brenmo ya está cerrado.");
    drain();
    // "Already closed" is the state the entry wanted, so it is settled instead of being blocked
    // for the cashier.
    EXPECT_FALSE(entry(id).present);
    const std::optional<QVariantMap> cached = summary(summaryId);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->value("pending_sync").toInt(), 0);
}

TEST_F(ShiftReplay, UnreadablePayloadsAndAnswersFailTheEntryWithTheirText) {
    struct Case {
        const char *name;
        QString type;
        SyncOperation operation;
        QJsonObject payload;
        std::function<void()> arrange;
        QString error;
    };
    // A readable withdrawal, so that in the case using it the failure comes from the server's
    // answer and not from the payload.
    const QJsonObject outflow{{"localRowId", "local_x"},
                              {"request", obj(R"({"date": "2026-01-15", "locationId": "1", "amount": 5})")}};
    // Counted products of store 3 (a count takes only the lines it was started with).
    const QJsonObject draft{{"localSummaryId", "local:d"},
                            {"generate", obj(R"({"date": "2026-01-15", "openingCash": 1, "actualCash": 1, "locationId": "3"})")},
                            {"physicalCountItems", arr(R"([{"productId": 2, "countedQuantity": 7}])")}};
    // The server's draft of that store and day, whose path the count calls use.
    const auto serverDraft = [this]() -> std::string {
        GenerateDailySummaryRequest request{QStringLiteral("2026-01-15"), 1, 1, std::nullopt, QStringLiteral("3")};
        return "/daily-summary/" + runTask(summaryRemote->saveDraft(request)).id.value_or(QString()).toStdString();
    };
    // The cases fall into two groups: payloads that fail while being read, which need no fault,
    // and good payloads whose answer is replaced by "[1]", an array where an object is expected.
    const Case cases[] = {
        {"a withdrawal without its date", QStringLiteral("cash_outflow"), SyncOperation::create,
         QJsonObject{{"localRowId", "local_x"}, {"request", obj(R"({"amount": 5})")}}, [] {},
         QStringLiteral("Formato inválido: falta date")},
        {"a cancel whose server id is a number", QStringLiteral("cash_outflow"), SyncOperation::cancel,
         obj(R"({"serverId": 9})"), [] {}, QString()},
        {"a draft without generate", QStringLiteral("daily_summary"), SyncOperation::create,
         obj(R"({"localSummaryId": "local:d"})"), [] {}, QStringLiteral("Formato inválido: generate debe ser un objeto")},
        {"a count without its id", QStringLiteral("physical_count"), SyncOperation::update, obj(R"({"items": []})"), [] {},
         QStringLiteral("Formato inválido: falta conteoFisicoId")},
        {"a withdrawal answer that is not an object", QStringLiteral("cash_outflow"), SyncOperation::create, outflow,
         [this] { fault("POST", "/cash-outflow", 200, "[1]"); }, QStringLiteral("Respuesta de retiro inválida")},
        {"a count start answer that is not an object", QStringLiteral("daily_summary"), SyncOperation::create, draft,
         [this, serverDraft] { fault("POST", serverDraft() + "/physical-count", 200, "[1]"); },
         QStringLiteral("Respuesta de conteo inválida")},
        {"a count summary answer that is not an object", QStringLiteral("daily_summary"), SyncOperation::create, draft,
         [this, serverDraft] { fault("GET", serverDraft() + "/physical-count/summary", 200, "[1]"); },
         QStringLiteral("Respuesta de resumen de conteo inválida")},
        {"an opening without its cash", QStringLiteral("shift_open"), SyncOperation::create, obj(R"({"locationId": 1})"),
         [this] { localRow(QStringLiteral("t-open"), 1, std::nullopt, true); },
         QStringLiteral("Formato inválido: falta openingCash")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Entries that failed in earlier cases would be tried again by this drain, so the queue
        // starts empty each time.
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sync_queue")); });
        c.arrange();
        // The opening's entry must name the row its arrange step created. The other types need no
        // such row, so any id will do.
        const QString localId = c.type == QLatin1String("shift_open") ? QStringLiteral("t-open") : QStringLiteral("e1");
        const qint64 id = enqueue(c.type, localId, c.payload, c.operation);
        drain();
        // Clears a fault the drain did not use up, which would otherwise hit the next case.
        backoffice.server().clearFaults();
        const EntryState state = entry(id);
        // Counted as one ordinary failure that may be tried again. An unreadable count inside a
        // closing is treated differently and goes straight to the limit.
        EXPECT_EQ(state.attempts, 1);
        EXPECT_FALSE(state.blocked);
        // An empty expected text means that some message must be there while its wording is left
        // open.
        if (c.error.isEmpty()) {
            EXPECT_FALSE(state.lastError.isEmpty());
        } else {
            EXPECT_EQ(state.lastError, c.error);
        }
    }
}

TEST_F(ShiftReplay, AClosingWaitsUntilItsShiftsSalesHaveGoneAndThenCountsThem) {
    const ShiftOpenResult opened = openOnline(1, 100);
    connectivity->setOnline(false);
    // Rung up inside the shift, so its closing must not overtake it.
    const Sale sale = sellOffline(1, 10);
    // The till counts 110, which is the opening 100 plus the cash sale of 10.
    runTask(repository->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 110, 110, 0, 0, 10));
    connectivity->setOnline(true);
    const qint64 closeId = queue(QStringLiteral("shift_close")).first().id;
    fault("POST", "/sale-order", 500, "Caído");
    backoffice.server().clearRequestLog();

    drain();
    // The sale failed once; its shift's closing was not tried and costs no attempt.
    EXPECT_EQ(count("POST", closePath(opened.shift.id)), 0);
    // Waiting for the sale is free. If each wait cost an attempt, a sale failing several times
    // would make its shift's closing give up.
    EXPECT_EQ(entry(closeId).attempts, 0);
    EXPECT_TRUE(entry(closeId).present);
    // The failed attempt is charged to the sale, which is the entry that was really sent.
    EXPECT_EQ(queue(QStringLiteral("sale")).first().attempts, 1);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + std::to_string(opened.shift.id)).c_str()),
              QStringList{QStringLiteral("open")});

    // The fault was used up, so this one pass delivers the sale and then the closing.
    drain();
    const std::string id = std::to_string(opened.shift.id);
    EXPECT_EQ(serverColumn(("SELECT COUNT(*) FROM sale_orders WHERE shift_id = " + id).c_str()),
              QStringList{QStringLiteral("1")});
    // Total 10, expected 100 + 10 = 110, counted 110, difference 0. Closed before its sale, the
    // shift would have had no sales and an expected cash of 100.
    EXPECT_EQ(serverColumn(("SELECT status || ' ' || total_sales || ' ' || expected_cash || ' ' || actual_cash || ' ' || "
                            "difference FROM shifts WHERE id = " + id)
                               .c_str()),
              QStringList{QStringLiteral("closed 10.0 110.0 110.0 0.0")});
    EXPECT_TRUE(runTask(sales->getByLocalId(sale.id))->isSynced);
    EXPECT_FALSE(entry(closeId).present);
}

// An opening that never reached the server, or whose answer was lost after the server opened
// it, is the store's shift on this device until its replay: read back online it carries its own
// sales, its close queues behind the opening, and the drain closes that very shift on the server
// with the sale inside.
TEST_F(ShiftReplay, AnUnconfirmedOpeningStaysTheStoresShiftAndItsCloseReachesIt) {
    struct Case {
        const char *name;
        bool committed;  // the server opened it before the answer was lost
    };
    // Store 1 is used in both rounds, which works because the first one ends with its shift closed
    // on the server.
    for (const Case c : {Case{"the opening's answer was lost", true},
                         Case{"the opening never reached the server", false}}) {
        SCOPED_TRACE(c.name);
        if (c.committed) backoffice.server().addFault({"POST", "/shift/open", 0, "", 1, 0, true});
        // In the first case the request must reach the server, so the repository is called
        // directly. openOffline stops the call before it is sent.
        const ShiftOpenResult opened =
            c.committed ? runTask(repository->open(1, std::nullopt, 100)) : openOffline(1, 100);
        ASSERT_TRUE(opened.tentative);
        // Remembers the highest shift id so far. Shifts with a higher id after the drain are the
        // ones the replay created.
        const QString lastShift = serverColumn("SELECT COALESCE(MAX(id), 0) FROM shifts").value(0);
        EXPECT_EQ(serverColumn("SELECT COUNT(*) FROM shifts WHERE location_id = 1 AND status = 'open'"),
                  QStringList{c.committed ? QStringLiteral("1") : QStringLiteral("0")});
        sellOffline(1, 10);

        const std::optional<Shift> active = runTask(repository->getActive(1));
        ASSERT_TRUE(active);
        // 0 stands for a shift whose server id is not known here, even when the server has already
        // opened it.
        EXPECT_EQ(active->id, 0);
        // The sale of 10 is still on the device alone, so the total comes from local records.
        EXPECT_DOUBLE_EQ(active->totalSales, 10);
        EXPECT_TRUE(runTask(repository->isLocalShiftTentative(1)));
        // When the server did open the shift, this read finds it there. It must not be stored as a
        // second shift beside the tentative row.
        runTask(repository->prefetchActiveShifts({1}));
        runTask(repository->close(active->id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 110, 110, 0, 0, 10));
        // No copy of the server's shift was stored beside the opening.
        EXPECT_EQ(tenant.sql([](Db &d) {
                      return d.scalar(QStringLiteral("SELECT COUNT(*) FROM shifts WHERE local_id LIKE 'srv-%'")).toInt();
                  }),
                  0);

        // A single pass confirms the opening, sends the sale and closes the shift, in that order.
        drain();

        const std::optional<LocalShift> local = row(opened.localId);
        ASSERT_TRUE(local && local->serverId);
        EXPECT_EQ(local->status, ShiftStatus::closed);
        EXPECT_FALSE(local->pendingSync);
        const std::string id = std::to_string(*local->serverId);
        // No new shift if the server had already opened it, and exactly one if the opening had
        // never arrived. A repeated opening must lead back to the first shift.
        EXPECT_EQ(serverColumn(("SELECT COUNT(*) FROM shifts WHERE id > " + lastShift.toStdString()).c_str()),
                  QStringList{c.committed ? QStringLiteral("0") : QStringLiteral("1")});
        // Closed with the sale of 10 inside: 100 + 10 = 110 expected.
        EXPECT_EQ(serverColumn(("SELECT status || ' ' || total_sales || ' ' || expected_cash FROM shifts WHERE id = " +
                                id).c_str()),
                  QStringList{QStringLiteral("closed 10.0 110.0")});
        EXPECT_EQ(serverColumn(("SELECT COUNT(*) FROM sale_orders WHERE shift_id = " + id).c_str()),
                  QStringList{QStringLiteral("1")});
        // Nothing of any type is left to send, so no entry is waiting behind the closed shift.
        EXPECT_EQ(tenant.sql([](Db &d) {
                      return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")).toInt();
                  }),
                  0);
    }
}

TEST_F(ShiftReplay, EveryUnsentRecordOfItsOwnShiftHoldsAClosingBack) {
    const ShiftOpenResult mine = openOnline(1, 100);
    const ShiftOpenResult other = openOnline(3, 50);
    connectivity->setOnline(false);
    const Sale foreign = sellOffline(1, 5);
    const Sale givenUp = sellOffline(1, 7);
    const Sale waiting = sellOffline(1, 9);
    // 116 is 100 + 7 + 9. The sale of 5 is left out because it is moved to the other shift below.
    runTask(repository->close(mine.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 116, 116, 0, 0, 16));
    connectivity->setOnline(true);
    const qint64 closeId = queue(QStringLiteral("shift_close")).first().id;
    // A sale of another shift blocked; of this shift, one out of attempts and one blocked for the
    // cashier. Sent after the closing, those two would land in whatever shift is open then.
    tenant.sql([&](Db &d) {
        // On the device a sale points to its shift by local id, so this moves the sale of 5 into
        // store 3's shift.
        d.exec(QStringLiteral("UPDATE sales SET shift_id = ? WHERE local_id = ?"), {other.localId, foreign.id});
        d.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1 WHERE entity_local_id = ?"), {foreign.id});
        d.exec(QStringLiteral("UPDATE sync_queue SET attempts = 5 WHERE entity_local_id = ?"), {givenUp.id});
        d.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1 WHERE entity_local_id = ?"), {waiting.id});
    });

    drain();
    // Still queued and with no attempt used, although no sale of its shift could be sent in this
    // drain.
    EXPECT_TRUE(entry(closeId).present);
    EXPECT_EQ(entry(closeId).attempts, 0);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + std::to_string(mine.shift.id)).c_str()),
              QStringList{QStringLiteral("open")});

    // Sent again (as the close wizard's retry does): this shift's two go, then the closing with
    // them inside; the other shift's blocked sale holds nothing back.
    tenant.sql([&](Db &d) {
        // The sale of 5 is not named, so it stays blocked and shows that a record of another shift
        // does not hold this closing.
        d.exec(QStringLiteral("UPDATE sync_queue SET attempts = 0, blocked = 0 WHERE entity_local_id IN (?, ?)"),
               {givenUp.id, waiting.id});
    });
    drain();
    EXPECT_FALSE(entry(closeId).present);
    const std::string id = std::to_string(mine.shift.id);
    // 7 + 9 = 16: the two sales are inside the closed shift and the 5 of the other one is not.
    EXPECT_EQ(serverColumn(("SELECT status || ' ' || total_sales FROM shifts WHERE id = " + id).c_str()),
              QStringList{QStringLiteral("closed 16.0")});
}

TEST_F(ShiftReplay, AClosingChosenAheadOfItsUnsentRecordsIsNotHeldBack) {
    const ShiftOpenResult mine = openOnline(1, 100);
    connectivity->setOnline(false);
    const Sale blocked = sellOffline(1, 9);
    ShiftClosePendingExtras ahead;
    // The exception to the waiting rule above: the closing may leave before the shift's unsent
    // records.
    ahead.aheadOfUnsentWork = true;
    // The figures leave out the sale of 9: 100 counted, 100 expected and no sales.
    runTask(repository->close(mine.shift.id, 1, std::nullopt, ahead, {}, 100, 100, 0, 0, 0));
    connectivity->setOnline(true);
    const auto closes = queue(QStringLiteral("shift_close"));
    ASSERT_EQ(closes.size(), 1);
    // The choice is written into the queued payload, where a drain that runs later can still find
    // it.
    EXPECT_EQ(closes.first().payload.value(QStringLiteral("aheadOfUnsentWork")), QJsonValue(true));
    tenant.sql([&](Db &d) {
        // Blocked, the sale cannot go in this drain. Without the choice above, it would hold the
        // closing back as in the previous test.
        d.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1 WHERE entity_local_id = ?"), {blocked.id});
    });

    drain();
    // The closing is delivered while the sale remains unsent.
    EXPECT_FALSE(entry(closes.first().id).present);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + std::to_string(mine.shift.id)).c_str()),
              QStringList{QStringLiteral("closed")});
}

// A withdrawal of the store's day made before the shift, outside it, and deleted offline: the
// closing finalises that day on the server, which from then on refuses the deletion for good
// ("…pertenece a un día cerrado…"). So the closing waits while that deletion is still to be
// tried; the deletion of another store's withdrawal holds nothing back.
TEST_F(ShiftReplay, AClosingWaitsForTheDeletionOfAWithdrawalOfItsStoresDay) {
    CashOutflowRemoteSource outflows(signedIn.api);
    const auto deletedOffline = [&](const char *store) {
        CreateCashOutflowRequest request;
        request.date = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        request.locationId = QString::fromLatin1(store);
        request.amount = 20;
        // Created on the server directly, with a key of its own for each store, so that there is
        // something to delete there.
        const CashOutflow created =
            runTask(outflows.create(request, RequestContext::scoped(QStringLiteral("retiro-previo-") + QString::fromLatin1(store))));
        runTask(outflowCache->upsert(created, true, false));
        const qint64 id =
            enqueue(QStringLiteral("cash_outflow"), created.id, QJsonObject{{"serverId", created.id}}, SyncOperation::cancel);
        return std::pair{created.id, id};
    };
    // Store 3's deletion is queued first, which decides whose request meets a fault that is used
    // only once.
    const auto [otherStores, otherCancel] = deletedOffline("3");
    const auto [ownStores, ownCancel] = deletedOffline("1");
    const ShiftOpenResult opened = openOnline(1, 100);
    queueClose(opened.localId, closePayload(opened.localId, 100, true));
    const qint64 closeId = queue(QStringLiteral("shift_close")).first().id;
    const std::string shift = std::to_string(opened.shift.id);
    // Gives "1" if the server has the withdrawal marked as deleted and "0" if it still counts.
    const auto deletedOnServer = [&](const QString &id) {
        return serverColumn(("SELECT deleted_at IS NOT NULL FROM cash_outflows WHERE id = " + id.toStdString()).c_str());
    };

    // Two failures, one for each of the two deletions in this drain.
    fault("DELETE", "/cash-outflow", 500, "Caído", 2);
    drain();
    EXPECT_EQ(entry(ownCancel).attempts, 1);
    EXPECT_EQ(count("POST", closePath(opened.shift.id)), 0);
    // The closing waited without being sent, so the failing deletion costs it no attempt.
    EXPECT_EQ(entry(closeId).attempts, 0);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + shift).c_str()), QStringList{QStringLiteral("open")});

    // Only the other store's deletion fails now: this store's goes, and then the closing.
    fault("DELETE", "/cash-outflow", 500, "Caído", 1);
    drain();
    // Store 3's deletion has now failed in both drains and is still waiting, yet it does not stop
    // store 1's closing.
    EXPECT_EQ(entry(otherCancel).attempts, 2);
    EXPECT_FALSE(entry(ownCancel).present);
    // Checked on the server itself: the deletion arrived before the closing finalised the day.
    EXPECT_EQ(deletedOnServer(ownStores), QStringList{QStringLiteral("1")});
    EXPECT_EQ(deletedOnServer(otherStores), QStringList{QStringLiteral("0")});
    EXPECT_FALSE(entry(closeId).present);
    EXPECT_EQ(serverColumn(("SELECT status FROM shifts WHERE id = " + shift).c_str()), QStringList{QStringLiteral("closed")});
}

TEST_F(ShiftReplay, AClosingWaitsBehindItsRefusedOpeningAndOneOfAShiftSetAsideSettlesKeepingItsCount) {
    QStringList notices;
    QObject::connect(engine.get(), &SyncEngine::userNotice, [&notices](const QString &m) { notices << m; });
    // Store 2 already has an open shift on the server.
    const ShiftOpenResult opened = openOffline(2, 50);
    connectivity->setOnline(false);
    // 123 is counted against 50 expected, a figure that can be recognised later to show that the
    // count was kept.
    runTask(repository->close(0, 2, std::nullopt, ShiftClosePendingExtras{}, {}, 123, 50, 0, 0, 0));
    connectivity->setOnline(true);
    const qint64 closeId = queue(QStringLiteral("shift_close")).first().id;

    drain();
    // This retry is for entries that ran out of attempts. The refused opening is blocked, so it
    // must stay as it is.
    runTask(engine->retryFailedQueueItems());
    drain();

    // The opening was refused and waits for the cashier; the close waits behind it, nothing sent.
    const EntryState waiting = entry(closeId);
    // The closing is neither settled nor blocked. It is held back by the opening, which is the
    // entry the cashier has to deal with.
    EXPECT_TRUE(waiting.present && !waiting.completed && !waiting.blocked);
    EXPECT_EQ(waiting.attempts, 0);
    // Any path containing "/close" would mean that the closing was sent to some shift, though this
    // one has no server id.
    for (const auto &request : backoffice.server().requestLog())
        EXPECT_FALSE(request.path.find("/close") != std::string::npos) << request.path;
    std::optional<LocalShift> local = row(opened.localId);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->conflictState);
    EXPECT_EQ(local->status, ShiftStatus::closed);
    // The count is kept on the row the whole time, so it does not depend on the queue entry.
    EXPECT_EQ(local->actualCash, 123);
    EXPECT_TRUE(notices.isEmpty());
    // The single blocked entry is the opening.
    EXPECT_EQ(runTask(syncQueue->getBlockedCount()), 1);

    // A shift set aside before openings waited for the cashier (its opening settled, the row
    // marked superseded): its close has nowhere to go. It settles keeping the count here, and the
    // user is told once.
    runTask(shifts->markAsSuperseded(opened.localId));
    // The opening has to be completed by hand. While it was blocked, the closing would go on
    // waiting behind it.
    tenant.sql([](Db &d) {
        d.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE entity_type = 'shift_open'"));
    });
    // The closing is settled by the first pass. The second one makes sure the notice is not given
    // again.
    drain();
    drain();

    EXPECT_FALSE(entry(closeId).present);
    local = row(opened.localId);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->conflictState);
    // The row does not take the id of the shift that was already open, so the two are not mixed
    // up.
    EXPECT_FALSE(local->serverId);
    EXPECT_FALSE(local->pendingSync);
    EXPECT_EQ(local->status, ShiftStatus::closed);
    EXPECT_EQ(local->actualCash, 123);
    // Compared as a whole list, so a repeated notice would fail as well as a missing one.
    EXPECT_EQ(notices, QStringList{QStringLiteral(
                           "El cierre del turno no se envió: el servidor ya tenía otro turno abierto en esta tienda.")});
    // The closing is settled and not given up, so no counter goes on asking the user to act.
    EXPECT_EQ(runTask(syncQueue->getFailedCount()), 0);
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
}

// 21:00 of yesterday's business day (the demo's zone, UTC-4), in UTC: after yesterday's shift of
// store 1 closed.
QDateTime yesterdayEvening() {
    const QTimeZone business(-4 * 3600);
    // The day is taken in the business zone. At 02:00 UTC on the 10th it is 22:00 on the 9th
    // there, so yesterday is the 8th, while the UTC date would give the 9th.
    const QDate yesterday = QDateTime::currentDateTimeUtc().toTimeZone(business).date().addDays(-1);
    // 21:00 at UTC-4 is 01:00 UTC of the following day, so the stored moment carries a later date
    // than the business day it belongs to.
    return QDateTime(yesterday, QTime(21, 0), business).toUTC();
}

TEST_F(ShiftReplay, ARecordGoesWithTheTimeTheShiftAndThePersonItWasMadeWith) {
    // Rung up offline by the cashier (user 3) at 21:00 yesterday, outside any shift; sent once
    // the administrator signed in on the till and today's shift opened with 100. The cashier had
    // signed in on this till yesterday morning, so the server takes the till's word for who sold.
    const qint64 morning = yesterdayEvening().addSecs(-12 * 3600).toMSecsSinceEpoch();
    // The session begins at 09:00, twelve hours before the sale, and lasts 3600000 ms, one hour.
    // It carries this till's identity, which ties the cashier to this till.
    testsupport::serverExec(backoffice.dbPath(),
                            "INSERT INTO sessions (id, user_id, refresh_token_hash, created_at, expires_at, till_id) "
                            "VALUES ('cajero-ayer', 3, 'ninguno', " + std::to_string(morning) + ", " +
                                std::to_string(morning + 3600000) + ", '" + tillIdentity().toStdString() + "')");
    // The signed-in user is set before the sale is made, because the sale has to keep the person
    // of that moment and not the one signed in when it is sent.
    tenant.sql([](Db &d) { SyncQueueDao::setSignedInUserIn(d, QStringLiteral("3")); });
    const Sale late = sellOffline(1, 700);
    const QString at = isotime::format(yesterdayEvening());
    tenant.sql([&](Db &d) {
        // Moves the sale back to yesterday on the device, before the drain reads it.
        d.exec(QStringLiteral("UPDATE sales SET created_at = ? WHERE local_id = ?"), {at, late.id});
    });
    // From here on user 1 is signed in, so the next sale and the drain itself belong to someone
    // other than the late sale's seller.
    tenant.sql([](Db &d) { SyncQueueDao::setSignedInUserIn(d, QStringLiteral("1")); });
    const ShiftOpenResult today = openOnline(1, 100);
    // A sale made in the normal way inside today's shift, to compare with the late one in the same
    // drain.
    const Sale inShift = sellOffline(1, 40);

    drain();

    // Outside any shift when it was made, so it must not fall into the shift that happens to be
    // open when it arrives.
    EXPECT_EQ(serverColumn("SELECT shift_id IS NULL FROM sale_orders WHERE total = 700"), QStringList{"1"});
    // The server keeps the moment of the sale, not the moment it was received.
    EXPECT_EQ(serverColumn("SELECT confirmed_at FROM sale_orders WHERE total = 700"),
              QStringList{yesterdayEvening().toString(Qt::ISODateWithMs)});
    // Each sale keeps its own seller although both were sent in one drain under the administrator.
    EXPECT_EQ(serverColumn("SELECT user_id FROM sale_orders WHERE total = 700"), QStringList{"3"});
    EXPECT_EQ(serverColumn("SELECT user_id FROM sale_orders WHERE total = 40"), QStringList{"1"});
    const std::optional<Shift> server = runTask(remote->getById(today.shift.id));
    ASSERT_TRUE(server);
    // 100 + 40 = 140. With the late cash sale of 700 inside, it would be 840.
    EXPECT_EQ(server->expectedCash, 140) << "yesterday's sale is no part of today's shift";
    (void)inShift;
}

TEST_F(ShiftReplay, ANightOfflineSendsEachShiftWithItsOwnSalesAndCount) {
    // The evening shift sells 150 online, closes offline counting 250; the morning shift opens
    // offline with 0 and sells 200.
    const ShiftOpenResult evening = openOnline(1, 100);
    sellOffline(1, 150);
    // The evening's sale is on the server before the connection is lost, so only its closing
    // waits.
    drain();
    connectivity->setOnline(false);
    // 250 counted is the opening 100 plus the 150 sold.
    runTask(repository->close(evening.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {}, 250, 250, 0, 0, 150));
    // The morning opens on the device while the server still has the evening shift open in the
    // same store.
    const ShiftOpenResult morning = openOffline(1, 0);
    sellOffline(1, 200);
    connectivity->setOnline(true);

    // The evening's closing must go before the morning's opening, since the server refuses an
    // opening while the store has a shift open.
    drain();

    const std::optional<LocalShift> local = row(morning.localId);
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->conflictState) << "the morning's opening is never superseded by the evening's shift";
    ASSERT_TRUE(local->serverId);
    const std::string eveningId = std::to_string(evening.shift.id);
    const std::string morningId = std::to_string(*local->serverId);
    // The evening keeps its own 150 and its count of 250, with nothing from the morning mixed in.
    EXPECT_EQ(serverColumn("SELECT status || ' ' || total_sales || ' ' || actual_cash FROM shifts WHERE id = " +
                           eveningId),
              QStringList{"closed 150.0 250.0"});
    // The morning's 200 is filed under the new shift, whose id came into being during this same
    // drain.
    EXPECT_EQ(serverColumn("SELECT SUM(total) FROM sale_orders WHERE shift_id = " + morningId), QStringList{"200.0"});
    // Only the evening was closed. The morning's shift is still in use.
    EXPECT_EQ(serverColumn("SELECT status FROM shifts WHERE id = " + morningId), QStringList{"open"});
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
}

TEST_F(ShiftReplay, AShiftsRecordsWaitForItsOpeningEvenOnceItsTriesRanOut) {
    const ShiftOpenResult opened = openOffline(1, 50);
    sellOffline(1, 75);
    backoffice.server().addFault({"POST", "/shift/open", 503, R"({"message":"No disponible"})", 5});
    // Five passes use up the five faults and the opening's attempts. The sixth would succeed if
    // the opening were still tried, so it shows that an entry given up is left alone.
    for (int i = 0; i < 6; ++i) drain();
    EXPECT_EQ(runTask(syncQueue->getFailedCount()), 1) << "the opening was given up";
    // Sent without its opening, the sale would reach the server with no shift to belong to.
    EXPECT_EQ(serverColumn("SELECT COUNT(*) FROM sale_orders WHERE total = 75"), QStringList{"0"})
        << "its sale stays with it";

    // Gives the opening new attempts and sends it. The sale that waited follows with no further
    // call to drain.
    runTask(engine->retryFailedQueueItems());

    const std::optional<LocalShift> local = row(opened.localId);
    ASSERT_TRUE(local && local->serverId);
    // The sale is filed under the shift opened a moment before, not left outside any shift.
    EXPECT_EQ(serverColumn("SELECT shift_id FROM sale_orders WHERE total = 75"),
              QStringList{QString::number(*local->serverId)});
}

TEST_F(ShiftReplay, APulledSaleOfAShiftThisDeviceDoesNotHoldIsStoredInThatShift) {
    // Another till opened store 1's shift and sold 500 in it; this device held nothing of it.
    const Shift other = runTask(remote->open(1, std::nullopt, 0.0, RequestContext::scoped(QStringLiteral("otra-caja")), std::nullopt));
    otherTillSells(500);

    // Requires a complete pull, so that a missing sale below cannot be put down to one that was
    // cut short.
    ASSERT_EQ(runTask(salesRepository->syncRecentSalesToLocal(1, 50)).result, PullResult::complete);

    // Reads the shift from the device's own row of the sale, where it is a local shift id.
    const QString shift = tenant.sql([](Db &d) {
        return d.scalar(QStringLiteral("SELECT s.shift_id FROM sales s WHERE s.total = 500")).toString();
    });
    ASSERT_FALSE(shift.isEmpty()) << "counted in its shift, not in the day";
    // The id must lead to a real row on the device, so the pulled sale does not point to a shift
    // that is not stored here.
    const std::optional<LocalShift> stored = row(shift);
    ASSERT_TRUE(stored);
    // That row carries the id of the shift the other till opened, so the 500 is counted there.
    EXPECT_EQ(stored->serverId, other.id);
}

}  // namespace
