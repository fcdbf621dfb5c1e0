// The server's copy of a sale the till has not finished sending: a drain cut by the end of the
// session still remembers the server's id, and a pull that finds the server's copy of an unsent
// local draft gives back the units that draft took here. Either way the sale counts once.
#include "core/sync/sale_drain_support.h"

#include "core/auth/token_storage.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The server source, with a step the test runs once a create has been answered (before the
// engine sees the answer).
class CopyTestSalesRemote : public SalesRemoteSource {
public:
    using SalesRemoteSource::SalesRemoteSource;
    std::function<QCoro::Task<>()> afterCreate;
    QString lastCreatedId;

    QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context = {}) override {
        Sale created = co_await SalesRemoteSource::createSale(std::move(request), std::move(context));
        lastCreatedId = created.id;
        if (auto step = std::exchange(afterCreate, nullptr)) co_await step();
        co_return created;
    }
};

class ServerSaleServerCopy : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi device = catalogtest::signIn(backoffice);
    testsupport::TenantDb tenant{QStringLiteral("org_1")};
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<CopyTestSalesRemote> salesRemote = std::make_shared<CopyTestSalesRemote>(device.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    synctest::SaleDrainStack stack{device.api, db, connectivity, queue, saleDao, salesRemote, 1ms};

    void SetUp() override {
        stack.engine->setSessionSource(device.tokens);
        // The product the sales sell, with its stock at the store, as the till holds them.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("INSERT INTO products (id, name, tracks_inventory) VALUES ('2', 'Producto 2', 1)"));
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, location_id, current_stock) "
                                  "VALUES ('i-2', '2', '1', 20)"));
        });
    }
    void TearDown() override { stack.engine.reset(); }

    // The device's rows of the sale: its local copy and any server copy beside it.
    int rowsOf(const QString &localId, const QString &serverId) {
        return tenant.sql([localId, serverId](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sales WHERE id = ? OR local_id = ? OR id = ?"),
                            {localId, localId, serverId})
                .toInt();
        });
    }
    std::optional<QString> rememberedServerId(const QString &localId) {
        const auto payload = runTask(queue->getPendingPayloadMap(localId, QStringLiteral("sale")));
        if (!payload || !payload->contains(QStringLiteral("_serverOrderId"))) return std::nullopt;
        return payload->value(QStringLiteral("_serverOrderId")).toVariant().toString();
    }
    double stockOfProduct2() {
        return tenant.sql([](Db &d) {
            return d.scalar(QStringLiteral("SELECT SUM(current_stock) FROM inventory_items WHERE product_id = '2' "
                                           "AND location_id = '1'"))
                .toDouble();
        });
    }
};

TEST_F(ServerSaleServerCopy, ASessionEndingAfterTheCreateStillKeepsTheServersIdAndTheSaleCountsOnce) {
    const Sale local = runTask(stack.sales->createSale(synctest::paidSaleRequest(10)));
    const QString access = runTask(device.tokens->getAccessToken()).value_or(QString());
    const std::optional<QString> refresh = runTask(device.tokens->getRefreshToken());
    // The session ends while the server's answer is on its way; the file stays bound.
    salesRemote->afterCreate = [this]() -> QCoro::Task<> { co_await device.tokens->clearTokens(); };
    runTask(stack.engine->syncNow());
    const QString serverId = salesRemote->lastCreatedId;
    ASSERT_FALSE(serverId.isEmpty());
    EXPECT_EQ(rememberedServerId(local.id), serverId) << "written despite the ended session";

    // The next session pulls the sales before any drain: the server's copy replaces the local one.
    runTask(device.tokens->startSession(access, refresh));
    runTask(stack.sales->syncRecentSalesToLocal(1, 50));
    EXPECT_EQ(rowsOf(local.id, serverId), 1);
    runTask(stack.engine->syncNow());
    EXPECT_EQ(rowsOf(local.id, serverId), 1);
    EXPECT_EQ(runTask(queue->getUnsentCount()), 0);
}

TEST_F(ServerSaleServerCopy, APullThatFindsTheServersCopyOfAnUnsentDraftGivesItsUnitsBack) {
    const double before = stockOfProduct2();
    CreateSaleRequest unpaid = synctest::paidSaleRequest(420);
    unpaid.payments.reset();
    const Sale draft = runTask(stack.sales->createSale(unpaid));
    ASSERT_EQ(draft.status, SaleStatus::draft);
    EXPECT_EQ(stockOfProduct2(), before - 1) << "the draft took its unit here";

    // The create reached the server and its id was stored, then the till stopped before the
    // local copy took the server's id (the entry is left as a crash leaves it).
    const Sale created = runTask(SalesRemoteSource(device.api).createSale(unpaid));
    runTask(queue->mergePayloadField(runTask(queue->getPending()).value(0).id, created.id));

    runTask(stack.sales->syncRecentSalesToLocal(1, 50));
    EXPECT_EQ(rowsOf(draft.id, created.id), 1) << "the server's copy only";
    EXPECT_EQ(stockOfProduct2(), before) << "the deleted draft's unit came back";
    EXPECT_EQ(runTask(queue->getUnsentCount()), 0);
}

}  // namespace
