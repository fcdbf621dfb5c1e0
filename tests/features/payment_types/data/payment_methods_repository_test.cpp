/*
 * Runs the repository against a scripted remote source, a switchable connectivity gateway and a
 * cache table in a test database. A read that reaches the server is sorted and written to the
 * cache under its own key. When the server fails or the app is offline, the same call answers from
 * that text. The tests therefore go online first to fill the cache, then change one condition and
 * read again. The call log of the remote source shows whether the server was asked, and the cache
 * is also read directly to check what was stored.
 */
#include "core/api/api_exception.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/utils/json_fields.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/payment_types/fake_payment_method_remote_source.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

class DbPaymentMethodsRepository : public testsupport::TenantDbTest {
protected:
    QStringList namesOf(const QList<PaymentMethod> &methods) {
        QStringList names;
        for (const auto &m : methods) names << m.name;
        return names;
    }
    QStringList cachedNames(const QString &key) {
        const auto text = runTask(cache->get(key));
        if (!text) return {QStringLiteral("<none>")};
        QStringList names;
        for (const auto &v : QJsonDocument::fromJson(text->toUtf8()).array()) names << v.toObject().value("name").toString();
        return names;
    }
    // Runs a task that is expected to fail and returns the message of the exception. Only E and
    // types derived from it are caught; another exception leaves the helper and fails the test, so
    // E checks the type as well as the text.
    template <typename E>
    QString failureOf(QCoro::Task<QList<PaymentMethod>> task) {
        try {
            runTask(std::move(task));
        } catch (const E &e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

    std::shared_ptr<FakePaymentMethodRemoteSource> remote = std::make_shared<FakePaymentMethodRemoteSource>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<DashboardCacheDao> cache = std::make_shared<DashboardCacheDao>(db);
    // Declared last because members are initialised in declaration order and this one is built
    // from the three above.
    PaymentMethodsRepository repo{remote, connectivity, cache};
};

}  // namespace

TEST_F(DbPaymentMethodsRepository, StoreListIsSortedCachedAndServedOffline) {
    // Efectivo and Tarjeta share sort order 1 and arrive in that order, so a sort that is not
    // stable could swap them. Transferencia arrives first and must end at index 2.
    remote->byLocation = {methodOf(3, "Transferencia", 3), methodOf(1, "Efectivo", 1), methodOf(4, "Tarjeta", 1)};
    remote->byLocation[0].instrumentReference = QStringLiteral("****1234");
    remote->byLocation[0].linkedCurrencyId = QStringLiteral("2");
    const auto online = runTask(repo.getByLocation("7"));
    EXPECT_EQ(namesOf(online), (QStringList{"Efectivo", "Tarjeta", "Transferencia"}));  // ties keep their order
    EXPECT_EQ(cachedNames("payment_methods_location_7"), (QStringList{"Efectivo", "Tarjeta", "Transferencia"}));

    connectivity->setOnline(false);
    // With the log emptied, an entry found below could only come from the offline read.
    remote->calls.clear();
    const auto offline = runTask(repo.getByLocation("7"));
    EXPECT_TRUE(remote->calls.isEmpty());
    EXPECT_EQ(namesOf(offline), namesOf(online));
    EXPECT_EQ(offline[2].displayLabel(), QString::fromUtf8("Transferencia · ****1234"));
    EXPECT_FALSE(offline[2].linkedCurrencyId);  // the copy does not keep it
    // Each store has its own key, so the copy of store 7 does not answer for store 8 or for the
    // administration list. Offline without a copy gives an empty list, not an error.
    EXPECT_TRUE(runTask(repo.getByLocation("8")).isEmpty());
    EXPECT_TRUE(runTask(repo.getAllAdmin()).isEmpty());
}

TEST_F(DbPaymentMethodsRepository, StoreListFailureAnswersFromTheCopyOrRaises) {
    // No copy yet: an ApiException is raised as it is, anything else becomes the fixed text.
    remote->byLocationError = std::make_exception_ptr(ServerException(QStringLiteral("Error del servidor")));
    EXPECT_EQ(failureOf<ServerException>(repo.getByLocation("1")), "Error del servidor");
    remote->byLocationError = std::make_exception_ptr(JsonFormatError("\"id\" debe ser un número"));
    EXPECT_EQ(failureOf<ApiException>(repo.getByLocation("1")), "No se pudieron cargar métodos de pago");

    // Only the active methods of a copy are served, and a failure answers from the copy.
    runTask(cache->put("payment_methods_location_1",
                       R"([{"id":1,"name":"Efectivo","sortOrder":1},{"id":5,"name":"Cheque","isActive":false}])"));
    // Efectivo has no isActive key and reads as active, while Cheque is stored as inactive and is
    // left out. The remote error set above is still in place, so this answer can only come from
    // the copy.
    EXPECT_EQ(namesOf(runTask(repo.getByLocation("1"))), QStringList{"Efectivo"});

    // A damaged copy counts as none.
    for (const char *damaged : {"no es json", R"({"id":1})", R"([{"id":"1","name":"Efectivo"}])", R"([1])", ""}) {
        // The samples fail at different depths: text that is not JSON, an object instead of a
        // list, a record whose id is text, and an element that is not an object. One unreadable
        // record is enough to reject the copy, and the failed request then reaches the caller.
        runTask(cache->put("payment_methods_location_1", damaged));
        EXPECT_EQ(failureOf<ApiException>(repo.getByLocation("1")), "No se pudieron cargar métodos de pago") << damaged;
    }
}

TEST_F(DbPaymentMethodsRepository, AdminListReadsOnePageAndKeepsACopy) {
    // Sort orders run from 150 down to 1 and odd values of i are inactive. Page 1 holds i = 0 to
    // 99, that is sort orders 150 to 51, so after sorting the first method is i = 99, with sort
    // order 51 and inactive.
    for (int i = 0; i < 150; ++i) remote->all << methodOf(i + 1, QStringLiteral("M%1").arg(i), 150 - i, i % 2 == 0);
    const auto online = runTask(repo.getAllAdmin());
    EXPECT_EQ(remote->calls, QStringList{"page:1"});
    ASSERT_EQ(online.size(), 100);
    EXPECT_EQ(online.first().sortOrder, 51);
    EXPECT_FALSE(online.first().isActive);  // inactive methods are listed too

    remote->pageErrors[1] = std::make_exception_ptr(std::runtime_error("caída"));
    // The exception is a plain runtime_error, so falling back to the copy is not limited to API
    // errors.
    EXPECT_EQ(runTask(repo.getAllAdmin()).size(), 100);  // from the copy
    connectivity->setOnline(false);
    EXPECT_EQ(runTask(repo.getAllAdmin()).size(), 100);

    // An empty answer replaces the copy; then a failure has nothing to fall back on.
    connectivity->setOnline(true);
    remote->pageErrors.clear();
    remote->all.clear();
    EXPECT_TRUE(runTask(repo.getAllAdmin()).isEmpty());
    EXPECT_EQ(cachedNames("payment_methods_admin"), QStringList{});
    // Unreadable text takes the place of the stored empty list, so the failing request finds no
    // usable copy and its error comes out with the fixed text.
    runTask(cache->put("payment_methods_admin", "[oops"));
    remote->pageErrors[1] = std::make_exception_ptr(std::runtime_error("caída"));
    EXPECT_EQ(failureOf<ApiException>(repo.getAllAdmin()), "No se pudieron cargar los métodos de pago");
}

TEST_F(DbPaymentMethodsRepository, PrefetchGathersPagesUntilTheTotalOrAFailure) {
    // At 100 per page the 250 methods come as 100, 100 and 50, and the third page reaches the
    // reported total. The sort orders run backwards across the pages, so the first and last values
    // checked below show that the sort covers the whole gathered list, not each page.
    for (int i = 0; i < 250; ++i) remote->all << methodOf(i + 1, QStringLiteral("M%1").arg(i), 250 - i);
    runTask(repo.prefetchAdminForOffline());
    EXPECT_EQ(remote->calls, (QStringList{"page:1", "page:2", "page:3"}));
    connectivity->setOnline(false);
    const auto cached = runTask(repo.getAllAdmin());
    ASSERT_EQ(cached.size(), 250);
    EXPECT_EQ(cached.first().sortOrder, 1);
    EXPECT_EQ(cached.last().sortOrder, 250);

    // Page 2 fails: the first page is kept and stored.
    connectivity->setOnline(true);
    remote->calls.clear();
    // The fake logs a call before it throws, so page 2 still appears in the log. Page 3 is not
    // asked for after the failure, and the 100 methods of page 1 replace the 250 stored before.
    remote->pageErrors[2] = std::make_exception_ptr(ServerException());
    runTask(repo.prefetchAdminForOffline());
    EXPECT_EQ(remote->calls, (QStringList{"page:1", "page:2"}));
    EXPECT_EQ(cachedNames("payment_methods_admin").size(), 100);

    // Nothing gathered: the copy stays as it was.
    remote->pageErrors[1] = std::make_exception_ptr(ServerException());
    runTask(repo.prefetchAdminForOffline());
    EXPECT_EQ(cachedNames("payment_methods_admin").size(), 100);

    // A server that always reports more stops at 100 pages; offline nothing is asked.
    remote->pageErrors.clear();
    remote->all.clear();
    // One method per page and a reported total of 1000 mean the total is not reached. Method 101
    // exists so that page 101 would not be empty: stopping after 100 calls is then due to the page
    // limit, not to running out of items.
    for (int i = 0; i < 101; ++i) remote->all << methodOf(i + 1, QStringLiteral("M%1").arg(i), i);
    remote->pageSize = 1;
    remote->total = 1000;
    remote->calls.clear();
    runTask(repo.prefetchAdminForOffline());
    EXPECT_EQ(remote->calls.size(), 100);
    EXPECT_EQ(cachedNames("payment_methods_admin").size(), 100);
    connectivity->setOnline(false);
    remote->calls.clear();
    runTask(repo.prefetchAdminForOffline());
    EXPECT_TRUE(remote->calls.isEmpty());
}

TEST_F(DbPaymentMethodsRepository, WritesAreOnlineOnlyAndRefuseFullAccountNumbers) {
    connectivity->setOnline(false);
    const QString offline = QStringLiteral("Sin conexión. No se guardaron los cambios; inténtalo de nuevo con conexión.");
    try {
        runTask(repo.create({QStringLiteral("Efectivo"), 0, std::nullopt}));
        ADD_FAILURE() << "create offline succeeded";
    } catch (const NetworkException &e) {
        EXPECT_EQ(e.message(), offline);
    }
    // The fields of an update are the name, the active flag, whether the reference is to be sent,
    // and the reference itself.
    EXPECT_THROW(runTask(repo.update(1, {QStringLiteral("X"), std::nullopt, false, {}})), NetworkException);
    EXPECT_THROW(runTask(repo.remove(1)), NetworkException);
    EXPECT_TRUE(remote->calls.isEmpty());
    EXPECT_EQ(runTask(cache->get("payment_methods_admin")), std::nullopt);  // nothing queued or stored

    connectivity->setOnline(true);
    // The digits are recognised through the spaces, and the refusal comes before the remote source
    // is called, as the empty log below shows. The update is held to the same rule with 18 digits
    // in a row.
    EXPECT_THROW(runTask(repo.create({QStringLiteral("Tarjeta"), 0, QStringLiteral("4111 1111 1111 1111")})),
                 ApiException);
    EXPECT_THROW(runTask(repo.update(4, {std::nullopt, std::nullopt, true, QStringLiteral("012180001234567897")})),
                 ApiException);
    EXPECT_TRUE(remote->calls.isEmpty());

    // A masked reference passes the check and reaches the server unchanged. The id 900 is the one
    // the fake gives to whatever it creates.
    EXPECT_EQ(runTask(repo.create({QStringLiteral("Tarjeta"), 3, QStringLiteral("****0042")})).id, 900);
    EXPECT_EQ(remote->lastCreate->instrumentReference, "****0042");
    remote->all = {methodOf(4, "Tarjeta", 4)};
    EXPECT_EQ(runTask(repo.update(4, {})).name, "Tarjeta");  // nothing to change: the current method
    runTask(repo.update(4, {std::nullopt, false, false, {}}));
    runTask(repo.remove(4));
    // The empty update shows up as getById:4, and the only update:4 comes from the call that
    // changed the active flag.
    EXPECT_EQ(remote->calls, (QStringList{"create", "getById:4", "update:4", "remove:4"}));
}
