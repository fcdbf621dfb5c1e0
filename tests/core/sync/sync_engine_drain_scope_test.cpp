// A drain belongs to the account and the signed-in session it started in: when another account
// signs in (or the session ends) while an answer is awaited, nothing of the first account is marked
// in the second one's file or sent with its token, and the interrupted entries cost no attempt.
#include "core/sync/sale_drain_support.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <variant>
#include <vector>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

// The real sale calls; `afterCreate` runs once a create has been answered, before the engine
// sees the answer.
class HookedSalesRemote : public SalesRemoteSource {
public:
    using SalesRemoteSource::SalesRemoteSource;
    std::function<void()> afterCreate;

    QCoro::Task<Sale> createSale(CreateSaleRequest request, RequestContext context = {}) override {
        Sale created = co_await SalesRemoteSource::createSale(std::move(request), std::move(context));
        if (auto hook = std::exchange(afterCreate, nullptr)) hook();
        co_return created;
    }
};

struct Tokens {
    QString access;
    std::optional<QString> refresh;
};

class ServerDrainScope : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);  // organisation 1's admin
    Tokens accountA = tokensOf(signedIn);
    // A client of its own for account A's checks, whatever the engine's client is signed in as.
    catalogtest::SignedInApi accountAClient = catalogtest::signIn(backoffice);
    catalogtest::SignedInApi otherOrganisation = catalogtest::signIn(backoffice, testsupport::demo::kOtherOrgAdmin);
    Tokens accountB = tokensOf(otherOrganisation);
    testsupport::TenantDb tenant{QStringLiteral("org_b")};
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<HookedSalesRemote> salesRemote = std::make_shared<HookedSalesRemote>(signedIn.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    synctest::SaleDrainStack stack{signedIn.api, db, connectivity, queue, saleDao, salesRemote, 1ms};
    SalesRepository *sales = stack.sales.get();
    std::shared_ptr<SyncEngine> &engine = stack.engine;
    // Account switches started inside a hook, awaited by the test afterwards.
    std::vector<QCoro::Task<>> switching;

    static Tokens tokensOf(const catalogtest::SignedInApi &api) {
        return Tokens{runTask(api.tokens->getAccessToken()).value_or(QString()), runTask(api.tokens->getRefreshToken())};
    }

    void SetUp() override {
        engine->setSessionSource(signedIn.tokens);
    }
    void TearDown() override {
        for (QCoro::Task<> &task : switching) runTask(std::move(task));
        engine.reset();
    }

    // Signs the other account in as the application does: the tenant file and the session change.
    void switchTo(const QString &tenantKey, const Tokens &tokens) {
        switching.push_back(db->unbindTenant());
        switching.push_back(signedIn.tokens->clearTokens());
        switching.push_back(db->bindToTenant(tenantKey));
        switching.push_back(signedIn.tokens->startSession(tokens.access, tokens.refresh));
    }
    void finishSwitching() {
        for (QCoro::Task<> &task : switching) runTask(std::move(task));
        switching.clear();
    }

    struct Row {
        QString type;
        int attempts = 0;
        bool completed = false;
        bool blocked = false;
        bool operator==(const Row &) const = default;
    };
    QList<Row> queueRows() {
        return tenant.sql([](Db &d) {
            QList<Row> rows;
            for (const SqlRow &r : d.query(QStringLiteral("SELECT * FROM sync_queue ORDER BY id")))
                rows << Row{r.value("entity_type").toString(), r.value("attempts").toInt(),
                            r.value("is_completed").toInt() == 1, r.value("blocked").toInt() == 1};
            return rows;
        });
    }
    // Sales of account A's organisation, and of B's, on the server (each asked with its own client).
    int serverSales() { return salesOn(accountAClient); }
    int salesOfB() { return salesOn(otherOrganisation); }
    static int salesOn(const catalogtest::SignedInApi &api) {
        return runTask(SalesRemoteSource(api.api).getSales({{"page", 1}, {"perPage", 1}})).total;
    }
    Sale sellOffline(double price) { return runTask(sales->createSale(synctest::paidSaleRequest(price))); }
};

TEST_F(ServerDrainScope, AnotherAccountSigningInMidDrainKeepsBothQueuesAndSendsNothingUnderIt) {
    // Account B waits to send a till withdrawal (row 1 of its file).
    runTask(queue->enqueue(QStringLiteral("local_b1"), QStringLiteral("cash_outflow"), SyncOperation::create,
                           QJsonObject{{"localRowId", "local_b1"},
                                       {"request", QJsonObject{{"amount", 5}, {"locationId", 1}}}}));
    // Account A, signed in now, sold twice offline (rows 1 and 2 of its own file).
    runTask(db->bindToTenant(QStringLiteral("org_a")));
    sellOffline(10);
    sellOffline(20);
    const int salesOfA = serverSales();
    const int salesOfBBefore = salesOfB();
    ASSERT_EQ(queueRows().size(), 2);
    // B signs in while the server's answer to A's first sale is on its way.
    salesRemote->afterCreate = [this] { switchTo(QStringLiteral("org_b"), accountB); };

    runTask(engine->syncNow());
    finishSwitching();

    // B's file: its withdrawal untouched, still pending; no sale of A reached B's organisation.
    EXPECT_EQ(queueRows(), (QList<Row>{Row{QStringLiteral("cash_outflow"), 0, false, false}}));
    EXPECT_EQ(salesOfB(), salesOfBBefore);
    ASSERT_TRUE(std::holds_alternative<SyncIdle>(engine->status()));
    EXPECT_EQ(std::get<SyncIdle>(engine->status()).pendingCount, 1);

    // A signs in again: both sales are still pending there, without attempts, and each reaches
    // A's organisation once (the first one's replay is answered from its key record).
    switchTo(QStringLiteral("org_a"), accountA);
    finishSwitching();
    EXPECT_EQ(queueRows(), (QList<Row>{Row{QStringLiteral("sale"), 0, false, false},
                                       Row{QStringLiteral("sale"), 0, false, false}}));
    EXPECT_EQ(serverSales(), salesOfA + 1);
    runTask(engine->syncNow());
    EXPECT_TRUE(queueRows().isEmpty());
    EXPECT_EQ(serverSales(), salesOfA + 2);
}

TEST_F(ServerDrainScope, AnEntryRefusedBecauseTheSessionEndedCostsNoAttempt) {
    runTask(db->bindToTenant(QStringLiteral("org_a")));
    sellOffline(10);
    sellOffline(20);
    // The session cannot be refreshed: the server's refusal of the first sale ends it.
    runTask(signedIn.tokens->saveTokens(accountA.access, QString()));
    backoffice.server().addFault({"POST", "/sale-order", 401, R"({"message":"Token vencido"})"});
    backoffice.server().clearRequestLog();

    runTask(engine->syncNow());

    EXPECT_EQ(queueRows(), (QList<Row>{Row{QStringLiteral("sale"), 0, false, false},
                                       Row{QStringLiteral("sale"), 0, false, false}}));
    int posts = 0;
    for (const auto &r : backoffice.server().requestLog())
        if (r.method == "POST" && r.path == "/sale-order") ++posts;
    EXPECT_EQ(posts, 1);
    EXPECT_FALSE(std::holds_alternative<SyncError>(engine->status()));
}

TEST_F(ServerDrainScope, ARequestOfASessionThatEndedIsNeverSent) {
    RequestContext context;
    context.session = signedIn.tokens->sessionGeneration();
    const RequestOptions options = RequestOptions::withContext(context);
    const auto askActiveShift = [this, options] {
        const QueryParams store{{QStringLiteral("locationId"), 1}};
        return runTask(signedIn.api->get(QStringLiteral("/shift/active"), store, options));
    };
    // The same session goes through; after a sign-out and another sign-in the request stays here.
    EXPECT_NO_THROW(askActiveShift());
    switchTo(QStringLiteral("org_b"), accountB);
    finishSwitching();
    backoffice.server().clearRequestLog();
    EXPECT_THROW(askActiveShift(), SessionChangedError);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

}  // namespace
