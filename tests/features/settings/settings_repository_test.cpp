/*
 * Tests the settings repository over a tenant database with a scripted remote source. Online, a
 * read asks the remote and keeps a copy; offline, it answers from that copy, and the remote's call
 * counter shows that nothing was asked. Prefetching runs the three reads together, and the tests
 * fix which failures it raises and which copies remain afterwards. Connectivity is switched within
 * a test to move from one mode to the other.
 */
#include "core/api/api_exception.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/utils/json_fields.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Answers from fixed values, or fails with the scripted error; counts the calls.
class FakeSettingsRemote : public SettingsRemoteSource {
public:
    // The base gets no API client: the three overrides below answer without one.
    FakeSettingsRemote() : SettingsRemoteSource(nullptr) {}

    QCoro::Task<GroupedSettings> getGroupedSettings() override {
        ++calls;
        // The delay comes before the error check, so a failure of the settings read can be made to
        // arrive after those of the other two.
        co_await QCoro::sleepFor(std::chrono::milliseconds(settingsDelayMs));
        if (settingsError) std::rethrow_exception(settingsError);
        co_return GroupedSettings(settings);  // a copy: GCC moves from a returned member
    }
    QCoro::Task<QList<CurrencyModel>> getCurrencies() override {
        ++calls;
        if (currenciesError) std::rethrow_exception(currenciesError);
        co_return QList<CurrencyModel>(currencies);  // a copy: GCC moves from a returned member
    }
    QCoro::Task<MySubscription> getMySubscription() override {
        ++calls;
        if (subscriptionError) std::rethrow_exception(subscriptionError);
        co_return MySubscription(subscription);  // a copy: GCC moves from a returned member
    }

    GroupedSettings settings;
    QList<CurrencyModel> currencies;
    MySubscription subscription;
    // Null means that the read succeeds. Each read has its own error, so one can fail while the
    // others answer.
    std::exception_ptr settingsError, currenciesError, subscriptionError;
    int settingsDelayMs = 0;
    int calls = 0;
};

CurrencyModel currency(const QString &id, const QString &name, bool isDefault = false) {
    CurrencyModel c;
    c.id = id;
    c.name = name;
    // Derived from the name: "Peso" gives "PES".
    c.code = name.left(3).toUpper();
    c.symbol = QStringLiteral("$");
    c.isDefault = isDefault;
    return c;
}

// The DAOs here are the very ones the repository uses, so a test can plant a copy before a read or
// inspect what a read left behind. They are declared before repo because it is built from them.
class DbSettingsRepository : public testsupport::TenantDbTest {
protected:
    std::shared_ptr<FakeSettingsRemote> remote = std::make_shared<FakeSettingsRemote>();
    std::shared_ptr<CurrencyDao> currencies = std::make_shared<CurrencyDao>(db);
    std::shared_ptr<SettingsCacheDao> cache = std::make_shared<SettingsCacheDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    SettingsRepository repo{remote, currencies, cache, connectivity};
};

}  // namespace

TEST_F(DbSettingsRepository, OfflineWithoutCopiesGivesEmptyValuesWithoutCalls) {
    connectivity->setOnline(false);
    const GroupedSettings settings = runTask(repo.getGroupedSettings());
    EXPECT_TRUE(settings.company.isEmpty());
    EXPECT_TRUE(settings.inventory.isEmpty());
    const MySubscription subscription = runTask(repo.getMySubscription());
    EXPECT_FALSE(subscription.planName);
    EXPECT_FALSE(subscription.status);
    EXPECT_FALSE(subscription.startDate);
    EXPECT_TRUE(subscription.limits.isEmpty());
    EXPECT_TRUE(runTask(repo.getCurrencies()).isEmpty());
    // Offline, a prefetch ends quietly: it neither throws nor asks the remote.
    runTask(repo.prefetchOfflineCaches());
    EXPECT_EQ(remote->calls, 0);
}

TEST_F(DbSettingsRepository, OnlineReadsAreKeptForOffline) {
    remote->settings.company = QJsonObject{{"name", "Bodega Sur"}, {"address", "Av. 5"}};
    remote->subscription.planName = QStringLiteral("Pro");
    remote->subscription.status = QStringLiteral("active");
    remote->subscription.endDate = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    // Given in the opposite order to their names, so the offline list below can be told from the
    // server's.
    remote->currencies = {currency("2", "Peso", true), currency("1", "Dólar")};
    runTask(repo.prefetchOfflineCaches());
    // One call for each of the three reads.
    EXPECT_EQ(remote->calls, 3);

    connectivity->setOnline(false);
    EXPECT_EQ(runTask(repo.getGroupedSettings()).company.value("name").toString(), "Bodega Sur");
    const MySubscription subscription = runTask(repo.getMySubscription());
    EXPECT_EQ(subscription.planName, "Pro");
    ASSERT_TRUE(subscription.endDate);
    EXPECT_EQ(*subscription.endDate, *remote->subscription.endDate);
    const QList<CurrencyModel> local = runTask(repo.getCurrencies());
    ASSERT_EQ(local.size(), 2);
    EXPECT_EQ(local[0].name, "Dólar");  // local rows come by name
    EXPECT_TRUE(local[1].isDefault);
    // Still three, so the offline reads added none.
    EXPECT_EQ(remote->calls, 3);
}

TEST_F(DbSettingsRepository, CurrencyReadKeepsTheCatalogueRateAndBaseFlag) {
    // A row as the catalogue leaves it, with a rate and the base flag, two columns that
    // CurrencyModel::toRow does not write.
    runTask(currencies->upsertAll({QVariantMap{{"id", "1"}, {"name", "USD"}, {"code", "USD"}, {"symbol", "$"},
                                               {"is_default", 0}, {"exchange_rate", 24.5}, {"is_base", 1}}}));
    remote->currencies = {currency("1", "Dólar estadounidense", true), currency("9", "Euro")};
    const QList<CurrencyModel> fetched = runTask(repo.getCurrencies());
    ASSERT_EQ(fetched.size(), 2);
    EXPECT_EQ(fetched[0].id, "1");  // the server's order

    const auto rows = runTask(currencies->getAll());
    ASSERT_EQ(rows.size(), 2);
    // Picked by id, so the checks do not lean on the order of the rows.
    const QVariantMap dollar = rows[0].value("id").toString() == "1" ? rows[0] : rows[1];
    const QVariantMap euro = rows[0].value("id").toString() == "9" ? rows[0] : rows[1];
    EXPECT_EQ(dollar.value("name").toString(), "Dólar estadounidense");
    EXPECT_EQ(dollar.value("is_default").toInt(), 1);
    // The update changed the name and is_default of this row but left 24.5 and is_base as they
    // were. Replacing the whole row would have lost both.
    EXPECT_DOUBLE_EQ(dollar.value("exchange_rate").toDouble(), 24.5);
    EXPECT_EQ(dollar.value("is_base").toInt(), 1);
    EXPECT_TRUE(euro.value("exchange_rate").isNull());  // only the catalogue pull writes rates
    // toInt also gives 0 for null, so this accepts an unset flag as well as a stored 0.
    EXPECT_EQ(euro.value("is_base").toInt(), 0);
}

TEST_F(DbSettingsRepository, OnlineFailuresAreRaisedAndChangeNothing) {
    // A copy and a row are planted first, so the test can show that a failed read neither falls
    // back to them nor overwrites them.
    runTask(cache->put(SettingsRepository::kGroupedSettingsKey, R"({"company":{"name":"Copia"}})"));
    runTask(currencies->upsertAll({currency("1", "Peso").toRow()}));
    remote->settingsError = std::make_exception_ptr(ServerException());
    remote->currenciesError = std::make_exception_ptr(JsonFormatError("isDefault no es booleano"));
    EXPECT_THROW(runTask(repo.getGroupedSettings()), ServerException);  // no fallback online
    EXPECT_THROW(runTask(repo.getCurrencies()), JsonFormatError);
    EXPECT_EQ(runTask(currencies->getAll()).size(), 1);
    // The text is compared exactly, so even rewriting the copy in another form would fail here.
    EXPECT_EQ(runTask(cache->get(SettingsRepository::kGroupedSettingsKey)), R"({"company":{"name":"Copia"}})");
}

TEST_F(DbSettingsRepository, PrefetchLetsEveryReadFinishThenRaisesTheFirstFailure) {
    remote->settingsDelayMs = 30;  // fails last in time
    remote->settingsError = std::make_exception_ptr(ServerException());
    remote->subscriptionError = std::make_exception_ptr(NotFoundException());
    remote->currencies = {currency("5", "Peso")};
    // The subscription fails at once and the settings 30 ms later, so NotFoundException comes
    // first in time and is the one raised.
    EXPECT_THROW(runTask(repo.prefetchOfflineCaches()), NotFoundException);
    // All three were asked, so an early failure does not stop the rest.
    EXPECT_EQ(remote->calls, 3);
    EXPECT_EQ(runTask(currencies->getAll()).size(), 1);  // the read that succeeded kept its copy
}

// A cashier may not read the subscription: that copy is skipped, the others are written, and the
// prefetch does not fail on its account.
TEST_F(DbSettingsRepository, PrefetchSkipsAReadRefusedToTheUserWithoutFailing) {
    remote->subscriptionError = std::make_exception_ptr(ForbiddenException());
    remote->settings.company = QJsonObject{{"name", "Obrador"}};
    remote->currencies = {currency("5", "Peso")};
    // An exception leaving the prefetch would be rethrown here and fail the test, so the plain
    // call is itself a check.
    runTask(repo.prefetchOfflineCaches());
    EXPECT_EQ(remote->calls, 3);
    EXPECT_EQ(runTask(currencies->getAll()).size(), 1);
    EXPECT_TRUE(runTask(cache->get(SettingsRepository::kGroupedSettingsKey)).has_value());
    // Nothing is stored for the refused read, not even an empty value; offline it then gives the
    // same empty subscription as a device without a copy.
    EXPECT_FALSE(runTask(cache->get(SettingsRepository::kSubscriptionKey)).has_value());

    remote->settingsError = std::make_exception_ptr(NetworkException());  // a real failure still counts
    // The subscription is still refused in this second run, and that must not hide the network
    // failure.
    EXPECT_THROW(runTask(repo.prefetchOfflineCaches()), NetworkException);
}

TEST_F(DbSettingsRepository, ADamagedCopyFailsOfflineReads) {
    connectivity->setOnline(false);
    // Two kinds of damage: text that does not parse, and valid JSON that is an array where an
    // object is needed. Both throw, while a missing copy reads as empty values.
    runTask(cache->put(SettingsRepository::kSubscriptionKey, "{no es json"));
    runTask(cache->put(SettingsRepository::kGroupedSettingsKey, "[1,2]"));
    EXPECT_THROW(runTask(repo.getMySubscription()), JsonFormatError);
    EXPECT_THROW(runTask(repo.getGroupedSettings()), JsonFormatError);
}
