// A confirmation or cancellation made on this device, replayed against the stand-in server: it
// reaches the sale the server knows even when a pull or a crash came between, it never undoes what
// another till did to the sale, a refusal leaves the server's copy here with a word to the user,
// and the row keeps the change until it is sent.
#include "core/sync/sale_drain_support.h"

#include "core/api/api_client.h"
#include "core/api/idempotency_interceptor.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/sales/data/sale_returns_remote_source.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// Two units of product 2 at 10: a sale of 20, paid in full or a draft.
CreateSaleRequest statusReplaySale(bool paid) {
    CreateSaleLineRequest line;
    line.productId = QStringLiteral("2");
    line.productName = QStringLiteral("Producto 2");
    line.quantity = 2;
    line.unitPrice = 10;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    if (paid) {
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = 1;
        payment.amount = 20;
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    }
    return request;
}

class ServerSaleStatusReplay : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi device = catalogtest::signIn(backoffice);
    // Another till of the same shop, working on the server directly.
    catalogtest::SignedInApi otherTill = catalogtest::signIn(backoffice);
    std::shared_ptr<SalesRemoteSource> elsewhere = std::make_shared<SalesRemoteSource>(otherTill.api);
    testsupport::TenantDb tenant{QStringLiteral("org_1")};
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(device.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    std::unique_ptr<synctest::SaleDrainStack> stack;
    SalesRepository *sales = nullptr;
    SyncEngine *engine = nullptr;
    QStringList notices;

    void SetUp() override { build(); }
    void TearDown() override { stack.reset(); }

    void build() {
        stack = std::make_unique<synctest::SaleDrainStack>(device.api, db, connectivity, queue, saleDao, salesRemote, 1ms);
        sales = stack->sales.get();
        engine = stack->engine.get();
        QObject::connect(engine, &SyncEngine::userNotice, [this](const QString &text) { notices << text; });
    }

    QString scalar(const QString &text, QList<SqlValue> params = {}) {
        return tenant.sql([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0) : QString();
        });
    }
    int unfinishedEntries() { return scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")).toInt(); }
    // What the day's and the shift's figures count of the sale made here under `localId`.
    double countedOf(const QString &localId) {
        return scalar(QStringLiteral("SELECT COALESCE(SUM(total), 0) FROM sales WHERE local_id = ? AND status IN "
                                     "('confirmed', 'fullyReturned')"),
                      {localId})
            .toDouble();
    }
    // What the day's and the shift's figures count here.
    double countedHere() {
        return scalar(QStringLiteral("SELECT COALESCE(SUM(total), 0) FROM sales WHERE status IN ('confirmed', "
                                     "'fullyReturned')"))
            .toDouble();
    }
    int requestsTo(const std::string &method, const QString &path) {
        int n = 0;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == method && QString::fromStdString(r.path).startsWith(path)) ++n;
        return n;
    }
    Sale onServer(const QString &id) { return runTask(elsewhere->getSaleById(id)); }
    // The sale as this device holds it, by its offline id or its id.
    Sale here(const QString &id) {
        std::optional<Sale> found = runTask(saleDao->getByLocalId(id));
        if (!found) found = runTask(saleDao->getById(id));
        EXPECT_TRUE(found.has_value()) << id.toStdString();
        return found.value_or(Sale{});
    }
    // The sync sent the sale's creation and the server answered; its id was remembered, and the
    // device stopped before its row took that id.
    Sale createdBeforeACrash(const Sale &local) {
        const QString createEntry =
            scalar(QStringLiteral("SELECT id FROM sync_queue WHERE operation = 'create' AND entity_local_id = ?"), {local.id});
        const QJsonObject payload =
            QJsonDocument::fromJson(scalar(QStringLiteral("SELECT payload_json FROM sync_queue WHERE id = ?"), {createEntry})
                                        .toUtf8())
                .object();
        auto send = [this, payload](RequestContext context) {
            return salesRemote->createSale(CreateSaleRequest::fromQueuePayload(payload), context);
        };
        const Sale created = runTask(IdempotencyInterceptor::runWithScope(local.id, send));
        runTask(queue->mergePayloadField(createEntry.toLongLong(), created.id));
        return created;
    }
    // A draft made here that reached the server: its row under the server's id, synced.
    Sale syncedDraft() {
        const Sale local = runTask(sales->createSale(statusReplaySale(false)));
        runTask(engine->syncNow());
        const Sale synced = here(local.id);
        EXPECT_TRUE(synced.isSynced);
        EXPECT_EQ(synced.status, SaleStatus::draft);
        return synced;
    }
    void returnOneUnitElsewhere(const Sale &sale) {
        const Sale server = onServer(sale.id);
        CreateSaleReturnRequest request;
        request.saleOrderId = server.id;
        request.items = {CreateSaleReturnLineRequest{server.lines.value(0).id.value_or(QString()), 1}};
        runTask(SaleReturnsRemoteSource(otherTill.api).create(request));
    }
};

// The draft is confirmed or cancelled offline; the create reaches the server and the device stops
// before the row takes the server's id; a pull then finds the server's copy. The change still
// reaches that copy, once, and the row keeps the sale under the server's id.
TEST_F(ServerSaleStatusReplay, AChangeMadeOfflineReachesTheSaleAfterAPullFoundItsServerCopy) {
    for (const SaleStatus change : {SaleStatus::cancelled, SaleStatus::confirmed}) {
        SCOPED_TRACE(saleStatusName(change).toStdString());
        const Sale draft = runTask(sales->createSale(statusReplaySale(false)));
        if (change == SaleStatus::cancelled)
            runTask(sales->cancelSale(draft.id));
        else
            runTask(sales->confirmSale(draft.id));
        const Sale created = createdBeforeACrash(draft);
        build();  // the app starts again
        EXPECT_EQ(runTask(sales->syncRecentSalesToLocal()).result, PullResult::complete);
        // The row is kept, under the server's id, with the change made here.
        const Sale kept = here(draft.id);
        EXPECT_EQ(kept.id, created.id);
        EXPECT_EQ(kept.status, change);
        EXPECT_FALSE(kept.isSynced);
        backoffice.server().clearRequestLog();

        runTask(engine->syncNow());

        EXPECT_EQ(requestsTo("POST", QStringLiteral("/sale-order/") + draft.id), 0);
        EXPECT_EQ(onServer(created.id).status, change);
        const Sale stored = here(draft.id);
        EXPECT_EQ(stored.id, created.id);
        EXPECT_EQ(stored.status, change);
        EXPECT_TRUE(stored.isSynced);
        EXPECT_EQ(unfinishedEntries(), 0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE id = ? OR local_id = ?"), {created.id, draft.id}),
                  "1");
    }
}

// The same crash, and this time the drain comes first and the sale's creation fails in it: the
// cancellation goes to the id the creation remembered, never to the offline id, and one row holds
// the sale once the creation goes through.
TEST_F(ServerSaleStatusReplay, ACancelFindsItsSaleThroughTheRememberedServerId) {
    const Sale draft = runTask(sales->createSale(statusReplaySale(false)));
    runTask(sales->cancelSale(draft.id));
    const Sale created = createdBeforeACrash(draft);
    backoffice.server().clearRequestLog();
    backoffice.server().addFault({"GET", "/sale-order/id", 500, "", 1, 0, false});

    runTask(engine->syncNow());

    EXPECT_EQ(requestsTo("POST", QStringLiteral("/sale-order/") + draft.id), 0);
    EXPECT_EQ(onServer(created.id).status, SaleStatus::cancelled);
    runTask(engine->syncNow());
    EXPECT_EQ(unfinishedEntries(), 0);
    const Sale stored = here(draft.id);
    EXPECT_EQ(stored.id, created.id);
    EXPECT_EQ(stored.status, SaleStatus::cancelled);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE id = ? OR local_id = ?"), {created.id, draft.id}),
              "1");
}

// A cancellation whose sale has not reached the server yet waits for it, no attempt counted.
TEST_F(ServerSaleStatusReplay, ACancelWaitsForItsSaleToReachTheServer) {
    const Sale draft = runTask(sales->createSale(statusReplaySale(false)));
    runTask(sales->cancelSale(draft.id));
    backoffice.server().clearRequestLog();
    backoffice.server().addFault({"POST", "/sale-order", 500, "", 1, 0, false});

    runTask(engine->syncNow());

    EXPECT_EQ(requestsTo("POST", QStringLiteral("/sale-order/")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM sync_queue WHERE operation = 'cancel'")), "0");
    runTask(engine->syncNow());
    EXPECT_EQ(unfinishedEntries(), 0);
    const Sale stored = here(draft.id);
    EXPECT_EQ(onServer(stored.id).status, SaleStatus::cancelled);
}

// This device still shows a draft and cancels it offline, while another till has confirmed it (and
// in the second case taken one of its two units back): the server's sale stays as that till left
// it, the device takes it, counts it again and tells the user.
TEST_F(ServerSaleStatusReplay, ACancelOfAStaleDraftNeverUndoesWhatAnotherTillDid) {
    for (const bool returnedOne : {false, true}) {
        SCOPED_TRACE(returnedOne ? "confirmada y con una devolución" : "confirmada");
        notices.clear();
        const Sale draft = syncedDraft();
        runTask(elsewhere->confirmSale(draft.id));
        if (returnedOne) returnOneUnitElsewhere(draft);
        const double before = countedHere();
        connectivity->setOnline(false);
        runTask(sales->cancelSale(draft.id));
        connectivity->setOnline(true);
        backoffice.server().clearRequestLog();

        runTask(engine->syncNow());

        EXPECT_EQ(requestsTo("POST", QStringLiteral("/sale-order/") + draft.id + QStringLiteral("/cancel")), 0);
        EXPECT_EQ(onServer(draft.id).status, SaleStatus::confirmed);
        const Sale stored = here(draft.id);
        EXPECT_EQ(stored.status, SaleStatus::confirmed);
        EXPECT_TRUE(stored.isSynced);
        EXPECT_DOUBLE_EQ(countedHere(), before + 20);
        EXPECT_EQ(unfinishedEntries(), 0);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.first().contains(stored.folio)) << notices.first().toStdString();
        EXPECT_TRUE(notices.first().contains(QStringLiteral("no se canceló"))) << notices.first().toStdString();
    }
}

// A cancellation the server turns down settles to the server's copy and says why; a failure that
// is no answer about the sale (a server error) is only retried.
TEST_F(ServerSaleStatusReplay, ARefusedCancelSettlesToTheServersCopyAndSaysWhy) {
    const Sale local = runTask(sales->createSale(statusReplaySale(true)));
    runTask(engine->syncNow());
    const Sale sale = here(local.id);
    ASSERT_EQ(sale.status, SaleStatus::confirmed);
    ASSERT_TRUE(sale.isSynced);
    returnOneUnitElsewhere(sale);
    const double before = countedHere();
    runTask(sales->cancelSale(sale.id));
    EXPECT_DOUBLE_EQ(countedHere(), before - 20);

    backoffice.server().addFault({"POST", "/sale-order/*", 500, "", 1, 0, false});
    runTask(engine->syncNow());
    EXPECT_EQ(scalar(QStringLiteral("SELECT attempts FROM sync_queue WHERE operation = 'cancel'")), "1");
    EXPECT_EQ(here(sale.id).status, SaleStatus::cancelled);
    EXPECT_TRUE(notices.isEmpty());

    runTask(engine->syncNow());
    EXPECT_EQ(unfinishedEntries(), 0);
    const Sale stored = here(sale.id);
    EXPECT_EQ(stored.status, SaleStatus::confirmed);
    EXPECT_TRUE(stored.isSynced);
    EXPECT_DOUBLE_EQ(countedHere(), before);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first(), QStringLiteral("La venta %1 no se canceló: La venta tiene devoluciones y no se puede "
                                              "cancelar. Se muestra como está en el servidor.")
                                   .arg(stored.folio));
    // A later pull leaves it as the server has it.
    runTask(sales->syncRecentSalesToLocal());
    EXPECT_EQ(here(sale.id).status, SaleStatus::confirmed);
}

// An offline draft confirmed offline reaches the server, and the confirmation fails in that drain:
// the row took the server's id, yet a pull before the next drain keeps it confirmed (counted) and
// unsynced, until the confirmation goes.
TEST_F(ServerSaleStatusReplay, APullBeforeTheNextSyncKeepsAPendingConfirm) {
    const Sale draft = runTask(sales->createSale(statusReplaySale(false)));
    runTask(sales->confirmSale(draft.id));
    EXPECT_DOUBLE_EQ(countedOf(draft.id), 20);
    backoffice.server().addFault({"POST", "/sale-order/*", 500, "", 1, 0, false});
    runTask(engine->syncNow());
    const Sale rekeyed = here(draft.id);
    ASSERT_NE(rekeyed.id, draft.id);
    EXPECT_EQ(onServer(rekeyed.id).status, SaleStatus::draft);
    EXPECT_EQ(rekeyed.status, SaleStatus::confirmed);
    EXPECT_FALSE(rekeyed.isSynced);

    runTask(sales->syncRecentSalesToLocal());
    EXPECT_EQ(here(draft.id).status, SaleStatus::confirmed);
    EXPECT_FALSE(here(draft.id).isSynced);
    EXPECT_DOUBLE_EQ(countedOf(draft.id), 20);

    runTask(engine->syncNow());
    EXPECT_EQ(onServer(rekeyed.id).status, SaleStatus::confirmed);
    EXPECT_TRUE(here(draft.id).isSynced);
    EXPECT_EQ(unfinishedEntries(), 0);
}

// A draft confirmed and then cancelled here while offline: the confirmation goes, the cancellation
// fails for now. The row keeps the cancellation (not counted, unsynced), so a pull before the next
// drain does not bring the confirmed copy back either; the next drain cancels it on the server.
TEST_F(ServerSaleStatusReplay, AConfirmationSentAheadOfAQueuedCancellationLeavesTheSaleCancelledHere) {
    const Sale draft = syncedDraft();
    runTask(sales->confirmSale(draft.id));
    runTask(sales->cancelSale(draft.id));
    ASSERT_DOUBLE_EQ(countedHere(), 0);
    // The confirmation is let through; the cancellation after it fails once.
    backoffice.server().addFault({"POST", "/sale-order/*", 500, "", 1, 0, false, 1});
    runTask(engine->syncNow());
    EXPECT_EQ(onServer(draft.id).status, SaleStatus::confirmed);
    EXPECT_EQ(here(draft.id).status, SaleStatus::cancelled);
    EXPECT_FALSE(here(draft.id).isSynced);
    EXPECT_DOUBLE_EQ(countedHere(), 0);

    runTask(sales->syncRecentSalesToLocal());
    EXPECT_EQ(here(draft.id).status, SaleStatus::cancelled);
    EXPECT_FALSE(here(draft.id).isSynced);

    runTask(engine->syncNow());
    EXPECT_EQ(onServer(draft.id).status, SaleStatus::cancelled);
    EXPECT_EQ(here(draft.id).status, SaleStatus::cancelled);
    EXPECT_TRUE(here(draft.id).isSynced);
    EXPECT_EQ(unfinishedEntries(), 0);
}

// A server that answers every create with a draft.
class ServerSaleStatusReplayTwoStep : public ServerSaleStatusReplay {
protected:
    void SetUp() override {
        backoffice::Options options = testsupport::BackofficeServer::defaultOptions();
        options.seed = "";
        options.twoStepSales = true;
        backoffice.restartAs(options);
        build();
    }
};

// A paid sale whose server copy came back a draft and whose confirmation failed waits for it as a
// new entry: a pull before it is sent keeps the sale confirmed here.
TEST_F(ServerSaleStatusReplayTwoStep, APullBeforeTheDeferredConfirmKeepsThePaidSaleConfirmed) {
    const Sale paid = runTask(sales->createSale(statusReplaySale(true)));
    EXPECT_DOUBLE_EQ(countedOf(paid.id), 20);
    backoffice.server().addFault({"POST", "/sale-order/*", 500, "", 1, 0, false});
    runTask(engine->syncNow());
    const Sale rekeyed = here(paid.id);
    ASSERT_NE(rekeyed.id, paid.id);
    EXPECT_EQ(onServer(rekeyed.id).status, SaleStatus::draft);

    runTask(sales->syncRecentSalesToLocal());
    EXPECT_EQ(here(paid.id).status, SaleStatus::confirmed);
    EXPECT_FALSE(here(paid.id).isSynced);
    EXPECT_DOUBLE_EQ(countedOf(paid.id), 20);

    runTask(engine->syncNow());
    EXPECT_EQ(onServer(rekeyed.id).status, SaleStatus::confirmed);
    EXPECT_EQ(here(paid.id).status, SaleStatus::confirmed);
    EXPECT_TRUE(here(paid.id).isSynced);
}

}  // namespace
