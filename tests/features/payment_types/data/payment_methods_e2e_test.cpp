#include "core/api/api_exception.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class E2ePaymentMethods : public ::testing::Test {
protected:
    // The path must match exactly and the query string is held apart from it, so "/payment-method"
    // does not also count requests to "/payment-method/by-location".
    std::vector<backoffice::LoggedRequest> requestsFor(const std::string &method, const std::string &path) {
        std::vector<backoffice::LoggedRequest> out;
        for (const auto &r : backoffice.server().requestLog())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }
    static QStringList labelsOf(const QList<PaymentMethod> &methods) {
        QStringList labels;
        for (const auto &m : methods) labels << m.displayLabel();
        return labels;
    }
    // Yields an empty optional for an unknown name. Tests that dereference the result at once
    // depend on the method being in the list.
    static std::optional<PaymentMethod> named(const QList<PaymentMethod> &methods, const QString &name) {
        for (const auto &m : methods)
            if (m.name == name) return m;
        return std::nullopt;
    }
    // Returns the message of an ApiException; other exceptions pass through and fail the test. The
    // marker text for a call that succeeds matches none of the expected messages, so an unexpected
    // success shows up as a failed comparison.
    template <typename Task>
    QString failureOf(Task task) {
        try {
            runTask(std::move(task));
        } catch (const ApiException &e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<DashboardCacheDao> cache = std::make_shared<DashboardCacheDao>(db);
    // Declared last because it is built from `signedIn`, `connectivity` and `cache`, and members
    // are initialised in declaration order.
    PaymentMethodsRepository repo{std::make_shared<PaymentMethodRemoteSource>(signedIn.api), connectivity, cache};
};

}  // namespace

TEST_F(E2ePaymentMethods, StoreListOnlineThenFromTheCopy) {
    const auto online = runTask(repo.getByLocation("1"));
    const QStringList expected{"Efectivo", "Efectivo USD", QString::fromUtf8("Transferencia · ****4521"),
                               QString::fromUtf8("Tarjeta · ****0042")};
    EXPECT_EQ(labelsOf(online), expected);  // the inactive "Cheque" is not offered
    const auto requests = requestsFor("GET", "/payment-method/by-location");
    // Stops the test before requests[0] is read from an empty log.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(QUrlQuery(QString::fromStdString(requests[0].query)).queryItemValue("locationId"), "1");
    EXPECT_DOUBLE_EQ(named(online, "Tarjeta")->surchargePercentage, 3);
    EXPECT_TRUE(named(online, "Efectivo USD")->countsAsCashInRegister());
    EXPECT_FALSE(named(online, "Transferencia")->countsAsCashInRegister());
    EXPECT_EQ(named(online, "Efectivo USD")->linkedCurrencyId, "2");

    // Store 3 is not linked to the store-specific methods.
    EXPECT_EQ(labelsOf(runTask(repo.getByLocation("3"))),
              (QStringList{"Efectivo", QString::fromUtf8("Transferencia · ****4521")}));

    connectivity->setOnline(false);
    backoffice.server().clearRequestLog();
    const auto offline = runTask(repo.getByLocation("1"));
    EXPECT_EQ(labelsOf(offline), expected);
    // The copy does not carry the linked currency: online this method had "2", offline it has
    // none, though the labels are the same.
    EXPECT_FALSE(named(offline, "Efectivo USD")->linkedCurrencyId);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
    EXPECT_TRUE(runTask(repo.getByLocation("2")).isEmpty());  // never answered online: no copy
}

TEST_F(E2ePaymentMethods, UnreadableServerRecordsFallBackToTheCopy) {
    // The record is unreadable because its id is text where a number is expected. With no copy yet
    // the read fails; once a normal read has stored the four methods, the same answer yields those
    // four.
    backoffice::Fault textId{"GET", "/payment-method/by-location", 200,
                             R"({"result":[{"id":"12","name":"Efectivo"}]})"};
    backoffice.server().addFault(textId);
    EXPECT_EQ(failureOf(repo.getByLocation("1")), "No se pudieron cargar métodos de pago");

    runTask(repo.getByLocation("1"));  // fills the copy
    backoffice.server().addFault(textId);
    EXPECT_EQ(runTask(repo.getByLocation("1")).size(), 4);

    // A payload that is not a list is an empty list, and replaces the copy.
    backoffice.server().addFault({"GET", "/payment-method/by-location", 200, R"({"result":{"items":[]}})"});
    EXPECT_TRUE(runTask(repo.getByLocation("1")).isEmpty());
    // Reading again offline shows that the empty list was stored, not merely returned.
    connectivity->setOnline(false);
    EXPECT_TRUE(runTask(repo.getByLocation("1")).isEmpty());
}

TEST_F(E2ePaymentMethods, AdministrationRoundTrip) {
    const auto all = runTask(repo.getAllAdmin());
    // Administration lists inactive methods too, so "Cheque" is here although the store list
    // leaves it out.
    ASSERT_EQ(all.size(), 5);
    EXPECT_FALSE(named(all, "Cheque")->isActive);

    const PaymentMethod created =
        runTask(repo.create({QStringLiteral("  Vale  "), 6, QStringLiteral(" ****7788 ")}));
    EXPECT_EQ(created.name, "Vale");
    EXPECT_EQ(created.instrumentReference, "****7788");
    EXPECT_EQ(created.sortOrder, 6);

    // A full card number never leaves the device.
    backoffice.server().clearRequestLog();
    // Create and update both refuse the number, written with spaces or without, and the empty
    // request log shows that the check runs before anything is sent.
    EXPECT_EQ(failureOf(repo.create({QStringLiteral("Tarjeta 2"), 7, QStringLiteral("4111 1111 1111 1111")})),
              kFullAccountNumberMessage);
    EXPECT_EQ(failureOf(repo.update(created.id, {std::nullopt, std::nullopt, true, QStringLiteral("4111111111111111")})),
              kFullAccountNumberMessage);
    EXPECT_TRUE(backoffice.server().requestLog().empty());

    UpdatePaymentMethodRequest change;
    change.isActive = false;
    // The flag separates removing the reference from leaving it alone: an absent text without the
    // flag means no change.
    change.instrumentReferenceChanged = true;  // the empty text removes the reference
    const PaymentMethod updated = runTask(repo.update(created.id, change));
    EXPECT_FALSE(updated.isActive);
    EXPECT_FALSE(updated.instrumentReference);

    // Nothing to change: the current method through GET "/payment-method/id", no PUT.
    backoffice.server().clearRequestLog();
    EXPECT_EQ(runTask(repo.update(created.id, {})).name, "Vale");
    EXPECT_EQ(requestsFor("GET", "/payment-method/id").size(), 1u);
    EXPECT_TRUE(requestsFor("PUT", "/payment-method").empty());

    // The server's own refusal reaches the caller; the method in use stays.
    EXPECT_EQ(failureOf(repo.remove(1)), "No se puede eliminar: el método de pago está en uso en ventas.");
    runTask(repo.remove(created.id));
    const auto after = runTask(repo.getAllAdmin());
    // Five to begin with, plus "Vale", less "Vale" again: the refused removal of method 1 took
    // nothing away.
    EXPECT_EQ(after.size(), 5);
    EXPECT_FALSE(named(after, "Vale"));
}

TEST_F(E2ePaymentMethods, PrefetchKeepsEveryPageForOffline) {
    // Sort orders run downwards from 300 to 56, the reverse of the order of creation, so the
    // sorted check on the cached list cannot pass just because the methods were stored as they
    // were made.
    for (int i = 0; i < 245; ++i)
        runTask(repo.create({QStringLiteral("Método %1").arg(i), 300 - i, std::nullopt}));
    backoffice.server().clearRequestLog();
    runTask(repo.prefetchAdminForOffline());
    EXPECT_EQ(requestsFor("GET", "/payment-method").size(), 3u);  // 250 methods, 100 a page

    connectivity->setOnline(false);
    const auto cached = runTask(repo.getAllAdmin());
    ASSERT_EQ(cached.size(), 250);
    EXPECT_TRUE(std::is_sorted(cached.begin(), cached.end(),
                               [](const auto &a, const auto &b) { return a.sortOrder < b.sortOrder; }));
    // Reads fall back to the copy offline, but writes are refused outright and not queued for
    // later.
    EXPECT_EQ(failureOf(repo.create({QStringLiteral("Otro"), 0, std::nullopt})),
              PaymentMethodsRepository::kOfflineWriteMessage);
}
