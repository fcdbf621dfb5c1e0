/*
 * Runs the settings repository against the in-process back office and a tenant database, with
 * nothing faked but connectivity. One test fills the local copies online, goes offline and reads
 * them back; the other replaces the currency answer with odd bodies and checks that the table
 * stays empty.
 */
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/utils/json_fields.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Later members are built from earlier ones, so their order matters: the server before the
// sign-in, the tenant before its database, and the repository last.
class E2eSettings : public ::testing::Test {
protected:
    // Answers GET /currency with status 200 and the given body, so what is tested is the reading
    // of the content, not the handling of an HTTP error.
    backoffice::Fault currencyAnswer(std::string body) {
        backoffice::Fault f;
        f.method = "GET";
        f.path = "/currency";
        f.status = 200;
        f.body = std::move(body);
        return f;
    }

    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<CurrencyDao> currencies = std::make_shared<CurrencyDao>(db);
    std::shared_ptr<SettingsCacheDao> cache = std::make_shared<SettingsCacheDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    SettingsRepository repo{std::make_shared<SettingsRemoteSource>(signedIn.api), currencies, cache, connectivity};
};

}  // namespace

TEST_F(E2eSettings, PrefetchKeepsSettingsAndSubscriptionForOffline) {
    runTask(repo.prefetchOfflineCaches());
    // Looks in the cache directly, as an online read through the repository could be answered by
    // the server and prove nothing about the copy.
    const auto cachedSettings = runTask(cache->get(SettingsRepository::kGroupedSettingsKey));
    ASSERT_TRUE(cachedSettings);
    EXPECT_TRUE(QJsonDocument::fromJson(cachedSettings->toUtf8()).object().contains("company"));
    EXPECT_TRUE(runTask(cache->get(SettingsRepository::kSubscriptionKey)));
    EXPECT_EQ(runTask(currencies->getAll()).size(), 3);

    connectivity->setOnline(false);
    // Emptied after the prefetch, so the check at the end of the test speaks for the offline reads
    // alone.
    backoffice.server().clearRequestLog();
    const GroupedSettings settings = runTask(repo.getGroupedSettings());
    EXPECT_EQ(settings.company.value("name").toString(), "Comercial Demo");
    EXPECT_EQ(settings.company.value("address").toString(), "Calle A #100, Zona Centro");
    EXPECT_EQ(settings.inventory.value("defaultMinimumStock").toInt(), 5);
    const MySubscription subscription = runTask(repo.getMySubscription());
    EXPECT_EQ(subscription.planName, "Profesional");
    EXPECT_EQ(subscription.status, "active");
    EXPECT_TRUE(subscription.startDate);
    EXPECT_EQ(subscription.limits.value("maxUsers").toInt(), 10);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

TEST_F(E2eSettings, OddCurrencyAnswers) {
    // An object after unwrapping is no list: nothing is written.
    backoffice.server().addFault(currencyAnswer(R"({"result":{"items":[{"id":1,"name":"Peso"}]}})"));
    EXPECT_TRUE(runTask(repo.getCurrencies()).isEmpty());
    EXPECT_TRUE(runTask(currencies->getAll()).isEmpty());

    // One unreadable flag fails the whole list before any row is written.
    backoffice.server().addFault(
        currencyAnswer(R"([{"id":1,"name":"Peso","isDefault":true},{"id":2,"name":"Dólar","isDefault":1}])"));
    // The 1 in the second entry is a number, not a JSON boolean. Peso, a valid entry before it, is
    // not written either.
    EXPECT_THROW(runTask(repo.getCurrencies()), JsonFormatError);
    EXPECT_TRUE(runTask(currencies->getAll()).isEmpty());
}
