// Queued work belongs to the person who made it: two users of one organisation share the device's
// file, each one's drain sends only that person's entries (and those queued before entries had an
// author), and the other person's work waits, counted apart, for that person's next sign-in.
#include "core/sync/sale_drain_support.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "features/auth/data/jwt_reader.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>

#include <variant>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

struct Person {
    QString id;
    QString access;
    std::optional<QString> refresh;
};

Person personOf(const catalogtest::SignedInApi &api) {
    const QString access = runTask(api.tokens->getAccessToken()).value_or(QString());
    return Person{jwt::extractUserFromToken(access).id, access, runTask(api.tokens->getRefreshToken())};
}

// The queue's reads, counts and retries as two people share one file: each sees its own rows and
// those without an author; the other's rows are only counted, apart, and left as they are.
TEST(DbSyncQueueAuthor, EachPersonSeesAndRetriesOnlyTheirOwnRows) {
    testsupport::TenantDb tenant;
    auto queue = std::make_shared<SyncQueueDao>(tenant.db());
    const auto as = [&tenant](const char *user) {
        const QString id = QString::fromLatin1(user);
        tenant.sql([id](Db &d) { SyncQueueDao::setSignedInUserIn(d, id); });
    };
    const auto enqueue = [&queue](const char *localId) {
        return runTask(queue->enqueue(QString::fromLatin1(localId), QStringLiteral("cash_outflow"),
                                      SyncOperation::create, QJsonObject{}));
    };
    as("ana");
    const qint64 anaFailed = enqueue("a1");
    const qint64 anaBlocked = enqueue("a2");
    enqueue("a3");
    as("luis");
    const qint64 luisFailed = enqueue("l1");
    const qint64 luisBlocked = enqueue("l2");
    const qint64 unowned = enqueue("old");
    tenant.sql([unowned](Db &d) {
        d.exec(QStringLiteral("UPDATE sync_queue SET user_id = NULL WHERE id = ?"), {unowned});
    });
    for (const qint64 id : {anaFailed, luisFailed}) runTask(queue->markFailed(id, QStringLiteral("500")));
    for (const qint64 id : {anaBlocked, luisBlocked}) runTask(queue->markAsBlocked(id, QStringLiteral("sin stock")));

    const auto ids = [](const QList<SyncQueueEntry> &entries) {
        QList<qint64> out;
        for (const SyncQueueEntry &entry : entries) out << entry.id;
        return out;
    };
    struct Counts {
        int pending, failed, blocked, others;
        bool operator==(const Counts &) const = default;
    };
    const auto counts = [&queue] {
        return Counts{runTask(queue->getPendingCount()), runTask(queue->getFailedCount()),
                      runTask(queue->getBlockedCount()), runTask(queue->getOtherUsersCount())};
    };
    // Luis: his rows and the one without an author; Ana's three are counted apart.
    EXPECT_EQ(counts(), (Counts{1, 1, 1, 3}));
    EXPECT_EQ(ids(runTask(queue->getPending())), QList<qint64>{unowned});
    EXPECT_EQ(runTask(queue->getFailedEntries()).value(0).entityLocalId, "l1");
    EXPECT_EQ(runTask(queue->getBlockedEntries()).size(), 1);
    runTask(queue->resetFailedAttempts());
    EXPECT_EQ(runTask(queue->releaseBlocked()), 1);
    EXPECT_EQ(ids(runTask(queue->getPending())), (QList<qint64>{luisFailed, luisBlocked, unowned}));
    // Ana's failed and blocked rows were left as they were; everything still keeps the file.
    as("ana");
    EXPECT_EQ(counts(), (Counts{2, 1, 1, 2}));
    EXPECT_EQ(runTask(queue->getUnsentCount()), 6);
    // Nobody signed in: only the row without an author is anyone's.
    tenant.sql([](Db &d) { SyncQueueDao::setSignedInUserIn(d, std::nullopt); });
    EXPECT_EQ(counts(), (Counts{1, 0, 0, 5}));
}

class ServerQueueAuthor : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    // The engine's client: whoever is signed in on the device.
    catalogtest::SignedInApi device = catalogtest::signIn(backoffice);
    // The shop's administrator and its cashier, both of organisation 1.
    Person admin = personOf(device);
    catalogtest::SignedInApi cashierClient = catalogtest::signIn(backoffice, testsupport::demo::kCashier);
    Person cashier = personOf(cashierClient);
    catalogtest::SignedInApi adminClient = catalogtest::signIn(backoffice);  // for the checks
    testsupport::TenantDb tenant{QStringLiteral("org_1")};
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(device.api);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<SaleDao> saleDao = std::make_shared<SaleDao>(db);
    synctest::SaleDrainStack stack{device.api, db, connectivity, queue, saleDao, salesRemote, 1ms};
    SalesRepository *sales = stack.sales.get();
    SyncEngine *engine = stack.engine.get();

    void SetUp() override {
        ASSERT_FALSE(admin.id.isEmpty());
        ASSERT_FALSE(cashier.id.isEmpty());
        ASSERT_NE(admin.id, cashier.id);
        engine->setSessionSource(device.tokens);
        markSignedIn(admin);
    }
    void TearDown() override { stack.engine.reset(); }

    void markSignedIn(const std::optional<Person> &person) {
        const std::optional<QString> id = person ? std::optional<QString>(person->id) : std::nullopt;
        tenant.sql([id](Db &d) { SyncQueueDao::setSignedInUserIn(d, id); });
    }
    // One person signs out and the other signs in on the same device, as the application does:
    // the organisation's file is bound again and the session changes.
    void signInAs(const Person &person) {
        runTask(db->unbindTenant());
        runTask(device.tokens->clearTokens());
        runTask(db->bindToTenant(QStringLiteral("org_1")));
        runTask(device.tokens->startSession(person.access, person.refresh));
        markSignedIn(person);
    }

    Sale sell(double price) { return runTask(sales->createSale(synctest::paidSaleRequest(price))); }
    int serverSales() {
        return runTask(SalesRemoteSource(adminClient.api).getSales({{"page", 1}, {"perPage", 1}})).total;
    }
    // The user the server credits the sale with, once the sale went up (none before).
    std::optional<QString> creditedTo(const Sale &local) {
        const std::optional<Sale> stored = runTask(saleDao->getByLocalId(local.id));
        if (!stored || !stored->isSynced) return std::nullopt;
        return runTask(SalesRemoteSource(adminClient.api).getSaleById(stored->id)).userId;
    }
    SyncIdle idle() {
        EXPECT_TRUE(std::holds_alternative<SyncIdle>(engine->status()));
        const auto *counts = std::get_if<SyncIdle>(&engine->status());
        return counts ? *counts : SyncIdle{-1, -1, -1, -1};
    }
    int attemptsOf(const Sale &local) {
        const QString id = local.id;
        return tenant.sql([id](Db &d) {
            return d.scalar(QStringLiteral("SELECT attempts FROM sync_queue WHERE entity_local_id = ?"), {id}).toInt();
        });
    }
};

TEST_F(ServerQueueAuthor, ASaleGoesUpUnderThePersonWhoMadeItWhoeverSignsInFirst) {
    const Sale bySeller = sell(10);  // the administrator's sale, still queued
    const int before = serverSales();
    signInAs(cashier);

    // The cashier's drain leaves it alone: nothing reaches the server under the cashier, and the
    // entry waits with no attempt counted, shown apart from the cashier's own work.
    runTask(engine->syncNow());
    EXPECT_EQ(serverSales(), before);
    EXPECT_EQ(attemptsOf(bySeller), 0);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0, 1}));

    // The cashier's own sale goes up under the cashier; the administrator's still waits.
    const Sale byCashier = sell(20);
    runTask(engine->syncNow());
    EXPECT_EQ(creditedTo(byCashier), cashier.id);
    EXPECT_EQ(creditedTo(bySeller), std::nullopt);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0, 1}));

    // The administrator signs in again: the sale goes up once, under the administrator.
    signInAs(admin);
    runTask(engine->refreshPendingStatus());
    EXPECT_EQ(idle(), (SyncIdle{1, 0, 0, 0}));
    runTask(engine->syncNow());
    EXPECT_EQ(creditedTo(bySeller), admin.id);
    EXPECT_EQ(serverSales(), before + 2);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0, 0}));
}

TEST_F(ServerQueueAuthor, WorkQueuedBeforeEntriesHadAnAuthorGoesWithWhoeverDrains) {
    const Sale old = sell(10);
    // As an upgraded file holds it: no author on the row.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("UPDATE sync_queue SET user_id = NULL")); });
    signInAs(cashier);
    runTask(engine->refreshPendingStatus());
    EXPECT_EQ(idle(), (SyncIdle{1, 0, 0, 0}));
    runTask(engine->syncNow());
    EXPECT_EQ(creditedTo(old), cashier.id);
}

TEST_F(ServerQueueAuthor, ACancellationNeverOvertakesTheSaleAnotherPersonHasNotSentYet) {
    const Sale bySeller = sell(10);
    signInAs(cashier);
    // The cashier cancels the administrator's unsent sale on this device.
    runTask(sales->cancelSale(bySeller.id));
    backoffice.server().clearRequestLog();

    runTask(engine->syncNow());
    // Nothing was tried: the cancellation waits behind the sale, without an attempt.
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    const int cancelAttempts = tenant.sql([](Db &d) {
        return d.scalar(QStringLiteral("SELECT attempts FROM sync_queue WHERE operation = 'cancel'")).toInt();
    });
    EXPECT_EQ(cancelAttempts, 0);

    // Once the administrator has sent the sale, the cashier's cancellation follows it.
    signInAs(admin);
    runTask(engine->syncNow());
    signInAs(cashier);
    runTask(engine->syncNow());
    const std::optional<Sale> stored = runTask(saleDao->getByLocalId(bySeller.id));
    ASSERT_TRUE(stored && stored->isSynced);
    EXPECT_EQ(runTask(SalesRemoteSource(adminClient.api).getSaleById(stored->id)).status, SaleStatus::cancelled);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0, 0}));
}

}  // namespace
