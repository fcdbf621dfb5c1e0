// Queued work belongs to the till, not to the person who queued it: people of one organisation
// share the device's file, and whoever is signed in sends every entry, oldest first, so nothing
// waits for a cashier who may never come back. Who queued an entry stays recorded.
#include "core/sync/sale_drain_support.h"
#include "core/sync/sync_stack.h"

#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "features/auth/data/jwt_reader.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <variant>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

struct TillPerson {
    QString id;
    QString access;
    std::optional<QString> refresh;
};

TillPerson tillPersonOf(const catalogtest::SignedInApi &api) {
    const QString access = runTask(api.tokens->getAccessToken()).value_or(QString());
    return TillPerson{jwt::extractUserFromToken(access).id, access, runTask(api.tokens->getRefreshToken())};
}

// The queue's reads, counts and retries as two people share one file: each sees every row,
// whoever queued it, and each row keeps who queued it.
TEST(DbSyncQueueOfTheTill, EveryoneSeesRetriesAndSendsEveryRow) {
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
    const qint64 anaPending = enqueue("a3");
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
        int pending, failed, blocked, unsent;
        bool operator==(const Counts &) const = default;
    };
    const auto counts = [&queue] {
        return Counts{runTask(queue->getPendingCount()), runTask(queue->getFailedCount()),
                      runTask(queue->getBlockedCount()), runTask(queue->getUnsentCount())};
    };
    const auto authors = [&tenant] {
        return tenant.sql([](Db &d) {
            QStringList out;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT user_id FROM sync_queue ORDER BY id")))
                out << row.value("user_id").toString();
            return out;
        });
    };
    // Whoever is signed in, and nobody: the same rows, in the order they were queued.
    for (const std::optional<QString> &who : {std::optional<QString>("luis"), std::optional<QString>("ana"),
                                              std::optional<QString>()}) {
        SCOPED_TRACE(who.value_or("nadie").toStdString());
        tenant.sql([who](Db &d) { SyncQueueDao::setSignedInUserIn(d, who); });
        EXPECT_EQ(counts(), (Counts{2, 2, 2, 6}));
        EXPECT_EQ(ids(runTask(queue->getPending())), (QList<qint64>{anaPending, unowned}));
        EXPECT_EQ(runTask(queue->getFailedEntries()).size(), 2);
        EXPECT_EQ(runTask(queue->getBlockedEntries()).size(), 2);
    }
    // Luis retries: Ana's failed and blocked rows come back with his.
    as("luis");
    runTask(queue->resetFailedAttempts());
    EXPECT_EQ(runTask(queue->releaseBlocked()), 2);
    EXPECT_EQ(ids(runTask(queue->getPending())),
              (QList<qint64>{anaFailed, anaBlocked, anaPending, luisFailed, luisBlocked, unowned}));
    // Who queued each row is still recorded.
    EXPECT_EQ(authors(), (QStringList{"ana", "ana", "ana", "luis", "luis", ""}));
}

class ServerSharedTill : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    // The engine's client: whoever is signed in on the device.
    catalogtest::SignedInApi device = catalogtest::signIn(backoffice);
    // The shop's administrator and its cashier, both of organisation 1.
    TillPerson admin = tillPersonOf(device);
    catalogtest::SignedInApi cashierClient = catalogtest::signIn(backoffice, testsupport::demo::kCashier);
    TillPerson cashier = tillPersonOf(cashierClient);
    catalogtest::SignedInApi adminClient = catalogtest::signIn(backoffice);  // for the checks
    testsupport::TenantDb tenant{QStringLiteral("org_1")};
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    synctest::SyncStack stack{device.api, std::make_shared<synctest::RunAuth>(), db, connectivity,
                              std::make_shared<SystemClock>()};

    void SetUp() override {
        ASSERT_FALSE(admin.id.isEmpty());
        ASSERT_FALSE(cashier.id.isEmpty());
        ASSERT_NE(admin.id, cashier.id);
        stack.engine->setSessionSource(device.tokens);
        stack.shifts->setQueuedWorkSender([this] { return stack.engine->syncNow(); });
        markSignedIn(admin);
    }

    void markSignedIn(const TillPerson &person) {
        const QString id = person.id;
        tenant.sql([id](Db &d) { SyncQueueDao::setSignedInUserIn(d, id); });
    }
    // One person signs out and the other signs in on the same device, as the application does:
    // the organisation's file (kept for its unsent work) is bound again and the session changes.
    void signInAs(const TillPerson &person) {
        runTask(db->unbindTenant());
        runTask(device.tokens->clearTokens());
        runTask(db->bindToTenant(QStringLiteral("org_1")));
        runTask(device.tokens->startSession(person.access, person.refresh));
        markSignedIn(person);
    }

    Sale sell(double price) { return runTask(stack.sales->createSale(synctest::paidSaleRequest(price))); }
    // One figure of the server's own database.
    std::optional<double> serverNumber(const std::string &sql) {
        return testsupport::serverNumber(backoffice.dbPath(), sql);
    }
    std::optional<Sale> stored(const Sale &local) { return runTask(stack.saleDao->getByLocalId(local.id)); }
    SyncIdle idle() {
        EXPECT_TRUE(std::holds_alternative<SyncIdle>(stack.engine->status()));
        const auto *counts = std::get_if<SyncIdle>(&stack.engine->status());
        return counts ? *counts : SyncIdle{-1, -1, -1};
    }
    QString queuedBy(const Sale &local) {
        const QString id = local.id;
        return tenant.sql([id](Db &d) {
            return d.scalar(QStringLiteral("SELECT user_id FROM sync_queue WHERE entity_local_id = ?"), {id}).toString();
        });
    }
};

// The administrator opens the shift, sells offline and signs out without a connection; the
// cashier signs in, closes the shift and syncs: the sale reaches the server once, inside the
// shift, and the closing goes after it, so the server counts it in the shift's cash.
TEST_F(ServerSharedTill, AnotherPersonsOfflineSaleGoesOnceInsideItsShiftBeforeTheClose) {
    const ShiftOpenResult opened = runTask(stack.shifts->open(1, std::nullopt, 2000));
    ASSERT_FALSE(opened.tentative);
    connectivity->setOnline(false);
    const Sale offline = sell(150);
    EXPECT_EQ(queuedBy(offline), admin.id);
    signInAs(cashier);
    connectivity->setOnline(true);

    runTask(stack.engine->refreshPendingStatus());
    EXPECT_EQ(idle(), (SyncIdle{1, 0, 0})) << "the cashier sees the till's unsent sale";
    const ShiftCashExpectation figures =
        runTask(stack.shifts->resolveLocalTurnover(opened.shift)).cashExpectation.value();
    ASSERT_EQ(figures.expectedCash, 2150);
    const Shift closed =
        runTask(stack.shifts->close(opened.shift.id, 1, std::nullopt, ShiftClosePendingExtras{}, {},
                                    figures.expectedCash, figures.expectedCash, figures.totalOutflows,
                                    figures.totalReturns, figures.totalSales));
    EXPECT_EQ(closed.status, ShiftStatus::closed);
    runTask(stack.engine->syncNow());

    const std::string shift = std::to_string(opened.shift.id);
    const std::optional<Sale> sent = stored(offline);
    ASSERT_TRUE(sent && sent->isSynced);
    EXPECT_EQ(serverNumber("SELECT COUNT(*) FROM sale_orders WHERE shift_id = " + shift), 1.0) << "once";
    EXPECT_EQ(serverNumber("SELECT shift_id FROM sale_orders WHERE id = " + sent->id.toStdString()),
              double(opened.shift.id));
    EXPECT_EQ(serverNumber("SELECT status = 'closed' FROM shifts WHERE id = " + shift), 1.0);
    EXPECT_EQ(serverNumber("SELECT expected_cash FROM shifts WHERE id = " + shift), 2150.0);
    EXPECT_EQ(serverNumber("SELECT difference FROM shifts WHERE id = " + shift), 0.0);
    EXPECT_EQ(runTask(stack.queue->getUnsentCount()), 0);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0}));
}

TEST_F(ServerSharedTill, ACancellationOfAnotherPersonsUnsentSaleFollowsTheSale) {
    const Sale bySeller = sell(10);
    signInAs(cashier);
    // The cashier cancels the administrator's unsent sale on this device; one drain sends both,
    // the sale first.
    runTask(stack.sales->cancelSale(bySeller.id));
    runTask(stack.engine->syncNow());
    const std::optional<Sale> sent = stored(bySeller);
    ASSERT_TRUE(sent && sent->isSynced);
    EXPECT_EQ(runTask(SalesRemoteSource(adminClient.api).getSaleById(sent->id)).status, SaleStatus::cancelled);
    EXPECT_EQ(idle(), (SyncIdle{0, 0, 0}));
}

// The cashier sells offline and leaves; the administrator signs in on the same till and the queue
// goes out under the administrator's session. Both were signed in on this till (it sends its own id)
// before the sale, so the server books it to the cashier and keeps the administrator as its sender.
TEST_F(ServerSharedTill, ACashiersOfflineSaleSentByTheNextPersonOnTheTillIsTheCashiers) {
    signInAs(cashier);
    connectivity->setOnline(false);
    const Sale offline = sell(80);
    EXPECT_EQ(queuedBy(offline), cashier.id);
    signInAs(admin);
    connectivity->setOnline(true);
    runTask(stack.engine->syncNow());

    const std::optional<Sale> sent = stored(offline);
    ASSERT_TRUE(sent && sent->isSynced);
    const std::string id = sent->id.toStdString();
    EXPECT_EQ(serverNumber("SELECT user_id FROM sale_orders WHERE id = " + id), cashier.id.toDouble());
    EXPECT_EQ(serverNumber("SELECT sent_by_user_id FROM sale_orders WHERE id = " + id), admin.id.toDouble());
    const Sale onServer = runTask(SalesRemoteSource(adminClient.api).getSaleById(sent->id));
    EXPECT_EQ(onServer.userName.value_or(QString()).toStdString(), "Cajero Demo");
}

}  // namespace
