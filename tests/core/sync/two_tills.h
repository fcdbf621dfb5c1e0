#pragma once
// Two tills of one shop, each with its own tenant file, sign-in and whole sync stack, against one
// stand-in server in-process: what the tests of work done on both tills the same day build.
#include "core/sync/sync_stack.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/backoffice_fixture.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QDateTime>

namespace twotills {

struct Till {
    explicit Till(testsupport::BackofficeServer &backoffice) : signedIn(catalogtest::signIn(backoffice)) {}

    catalogtest::SignedInApi signedIn;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::unique_ptr<synctest::SyncStack> stack =
        std::make_unique<synctest::SyncStack>(signedIn.api, db, connectivity);

    void online() { connectivity->setOnline(true); }
    void offline() { connectivity->setOnline(false); }
    // Drains this till's queue.
    void sync() {
        online();
        testsupport::runTask(stack->engine->syncNow());
    }
    // The catalogue and the stock of every store, as the guided synchronisation pulls them.
    void pullCatalogAndStock() {
        testsupport::runTask(stack->catalog->syncAll());
        testsupport::runTask(stack->inventory->syncFullInventoryToLocal(std::nullopt));
    }
    // A sale of store 1 paid whole in cash; online, it is sent at once.
    Sale sell(const QString &productId, const char *name, double quantity, double unitPrice) {
        CreateSaleLineRequest line;
        line.productId = productId;
        line.productName = QString::fromUtf8(name);
        line.quantity = quantity;
        line.unitPrice = unitPrice;
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = 1;
        payment.amount = unitPrice * quantity;
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.items = {line};
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        const Sale sale = testsupport::runTask(stack->sales->createSale(request));
        if (connectivity->isOnline()) sync();
        return sale;
    }
    QList<BlockedSyncEntry> blocked() { return testsupport::runTask(stack->queue->getBlockedEntries()); }
    int unsent() {
        return testsupport::runTask(db->run([](Db &d) {
            return d.scalar(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE is_completed = 0")).toInt();
        }));
    }
};

// Today's business day of the stand-in server (its shops' zone).
inline QString businessDay(const testsupport::BackofficeServer &backoffice) {
    return QDateTime::currentDateTimeUtc()
        .addSecs(qint64(backoffice.options().businessUtcOffsetHours) * 3600)
        .date()
        .toString(Qt::ISODate);
}

class TwoTillsTest : public ::testing::Test {
protected:
    testsupport::BackofficeServer backoffice;
    Till a{backoffice};
    Till b{backoffice};

    void TearDown() override {
        a.stack.reset();
        b.stack.reset();
    }
};

}  // namespace twotills
