// Sign-in, restore and sign-out against the stand-in back office over loopback, through the real
// HTTP client, the real tenant database and the state holder.
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/app_database.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/di/service_locator.h"
#include "core/utils/business_day.h"
#include "features/auth/data/auth_remote_source.h"
#include "features/auth/data/auth_repository.h"
#include "features/app_version/data/app_version_remote_source.h"
#include "features/app_version/data/app_version_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "support/backoffice_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// The point of sale as the sign-in sees it: it only counts the resets it is asked for.
class RecordingQuickSale : public QuickSaleBloc {
public:
    RecordingQuickSale() : QuickSaleBloc(nullptr, nullptr, nullptr, nullptr, nullptr) {
        on<QuickSalePosResetAfterSale>([this](QuickSalePosResetAfterSale) -> QCoro::Task<> {
            ++resets;
            co_return;
        });
    }
    int resets = 0;
};

// One device: its secure store, its database folder and the services over them. A second device
// object on the same store and folder is "the same computer after a restart".
struct Device {
    Device(const QString &baseUrl, const QString &databases,
           std::shared_ptr<testsupport::InMemorySecureStore> secure, std::shared_ptr<testsupport::FakeClock> clock)
        : store(std::move(secure)), clock(std::move(clock)) {
        tokens = std::make_shared<TokenStorage>(store);
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = baseUrl;
        api = std::make_shared<ApiClient>(tokens, options);
        db = std::make_shared<AppDatabase>(databases);
        settingsCache = std::make_shared<SettingsCacheDao>(db);
        syncQueue = std::make_shared<SyncQueueDao>(db);
        repository = std::make_shared<AuthRepository>(std::make_shared<AuthRemoteSource>(api), tokens, settingsCache,
                                                      db, this->clock);
        bloc = std::make_shared<AuthBloc>(repository);
        QPointer<AuthBloc> target(bloc.get());
        api->setOnSessionExpired([target] {
            if (target) target->add(AuthSessionExpired{});
        });
    }
    ~Device() {
        try {
            runTask(db->close());
        } catch (...) {
        }
    }

    // Sends an event and waits for the state holder to leave its loading state.
    AuthState settle(AuthEvent event) {
        bloc->add(std::move(event));
        EXPECT_TRUE(waitUntil([&] { return !bloc->state().is<AuthLoading>() && !bloc->state().is<AuthInitial>(); },
                              std::chrono::milliseconds(15000)));
        return bloc->state();
    }
    // Sign-out shows no loading state: wait for the signed-out one itself.
    AuthState signOut() {
        bloc->add(AuthLogoutRequested{});
        EXPECT_TRUE(waitUntil([&] { return bloc->state().is<Unauthenticated>(); }, std::chrono::milliseconds(15000)));
        return bloc->state();
    }

    std::shared_ptr<testsupport::InMemorySecureStore> store;
    std::shared_ptr<testsupport::FakeClock> clock;
    std::shared_ptr<TokenStorage> tokens;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<SettingsCacheDao> settingsCache;
    std::shared_ptr<SyncQueueDao> syncQueue;
    std::shared_ptr<AuthRepository> repository;
    std::shared_ptr<AuthBloc> bloc;
};

class E2eAuth : public ::testing::Test {
protected:
    void SetUp() override {
        sl.reset();
        sl.registerSingleton<QuickSaleBloc>([this] { return pos; });
        sl.registerSingleton<InventoryBloc>([this] { return stock; });
    }
    void TearDown() override { sl.reset(); }

    std::unique_ptr<Device> device() {
        return std::make_unique<Device>(QString::fromStdString(backoffice.baseUrl()), databases, store, clock);
    }
    QString password(const char *email) { return QString::fromStdString(backoffice.password(email)); }
    // The back office started again with this day offset.
    void serverDayOffset(int hours) {
        auto options = backoffice.options();
        options.businessUtcOffsetHours = hours;
        backoffice.restartAs(options);
    }
    // The day offset is the process's: a test that changes it leaves the default behind.
    struct DayOffsetOfThisRun {
        ~DayOffsetOfThisRun() { businessday::startOfRun(); }
    };
    int requestsTo(const std::string &path) {
        int n = 0;
        for (const auto &r : backoffice.server().requestLog()) n += r.path == path ? 1 : 0;
        return n;
    }

    testsupport::TempEnv env;
    testsupport::BackofficeServer backoffice;
    QString databases = QDir(env.path()).filePath(QStringLiteral("databases"));
    std::shared_ptr<testsupport::InMemorySecureStore> store = std::make_shared<testsupport::InMemorySecureStore>();
    std::shared_ptr<testsupport::FakeClock> clock =
        std::make_shared<testsupport::FakeClock>(QDateTime::currentDateTimeUtc());
    std::shared_ptr<RecordingQuickSale> pos = std::make_shared<RecordingQuickSale>();
    // The stock list as the session left it: only its search, which needs no store.
    std::shared_ptr<InventoryBloc> stock = std::make_shared<InventoryBloc>(nullptr);
};

}  // namespace

TEST_F(E2eAuth, SignInBindsTheTenantAndKeepsBothProfileCopies) {
    auto d = device();
    const AuthState state = d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                                         password(testsupport::demo::kCashier)});
    const auto *signedIn = state.as<Authenticated>();
    ASSERT_TRUE(signedIn) << "el inicio de sesión no terminó autenticado";
    EXPECT_EQ(signedIn->user.organizationName.value_or(QString()), "Comercial Demo");
    EXPECT_EQ(signedIn->user.roleName.value_or(QString()), "Cajero");
    EXPECT_EQ(signedIn->user.permissionIds,
              (QList<int>{2, 10, 12, 23, 29, 105, 113, 114, 118, 1055, 1062, 1071, 1073, 1074, 1075}));

    EXPECT_EQ(QFileInfo(d->db->databasePath()).fileName(), "lirvane__org_1.db");
    EXPECT_TRUE(QFile::exists(QDir(databases).filePath("lirvane__org_1.db")));
    for (const char *key : {"access_token", "refresh_token", "cached_user_profile_json"})
        EXPECT_FALSE(d->store->values.value(QString::fromLatin1(key)).isEmpty()) << key;
    EXPECT_EQ(runTask(d->settingsCache->get("auth_user_profile_json")).value_or(QString()),
              d->store->values.value("cached_user_profile_json"));

    // The permission test by code and by id agree on what the cashier holds and lacks.
    const User &user = signedIn->user;
    for (int id : {2, 105, 1}) EXPECT_EQ(user.hasPermissionId(id), user.permissionIds.contains(id)) << id;
}

TEST_F(E2eAuth, WrongPasswordShowsTheServersMessageAndBindsNothing) {
    auto d = device();
    const AuthState state =
        d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier), QStringLiteral("no-es-esta")});
    const auto *signedOut = state.as<Unauthenticated>();
    ASSERT_TRUE(signedOut);
    ASSERT_TRUE(signedOut->message.has_value());
    EXPECT_FALSE(signedOut->message->isEmpty());
    EXPECT_FALSE(d->db->hasTenantBound());
    EXPECT_TRUE(d->store->values.isEmpty());
}

TEST_F(E2eAuth, AdministratorPassesEveryPermissionTest) {
    auto d = device();
    const AuthState state = d->settle(
        AuthLoginRequested{QString::fromUtf8(testsupport::demo::kAdmin), password(testsupport::demo::kAdmin)});
    ASSERT_TRUE(state.is<Authenticated>());
    for (const char *code : {"sales.create", "payment_methods.delete", "not.a.code"})
        EXPECT_EQ(d->bloc->hasPermission(QString::fromLatin1(code)),
                  state.as<Authenticated>()->user.hasPermission(QString::fromLatin1(code)));
    EXPECT_TRUE(state.as<Authenticated>()->user.hasPermissionId(4242));
}

TEST_F(E2eAuth, RestartRestoresTheUserOnlineAndWithTheServerStopped) {
    User first;
    {
        auto d = device();
        const AuthState state = d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kManager),
                                                             password(testsupport::demo::kManager)});
        ASSERT_TRUE(state.is<Authenticated>());
        first = state.as<Authenticated>()->user;
    }
    {
        auto d = device();
        const AuthState state = d->settle(AuthCheckRequested{});
        ASSERT_TRUE(state.is<Authenticated>());
        EXPECT_EQ(state.as<Authenticated>()->user, first);
        EXPECT_EQ(d->db->boundTenantKey().value_or(QString()), "org_1");
    }
    backoffice.server().stop();
    {
        auto d = device();
        const AuthState state = d->settle(AuthCheckRequested{});
        ASSERT_TRUE(state.is<Authenticated>()) << "sin servidor la sesión guardada debe seguir";
        EXPECT_EQ(state.as<Authenticated>()->user.permissionIds, first.permissionIds);
        EXPECT_EQ(state.as<Authenticated>()->user.organizationName, first.organizationName);
    }
}

// The back office's day offset, heard at sign-in, is kept in the account's file: a till started
// again (with the server reachable or not) counts its days on it, and a later answer replaces it.
TEST_F(E2eAuth, TheBackOfficesDayOffsetOutlivesARestartUntilAnAnswerNamesAnother) {
    DayOffsetOfThisRun restoreDefault;
    for (const int hours : {3, 2}) {
        SCOPED_TRACE(hours);
        serverDayOffset(hours);
        businessday::startOfRun();
        {
            auto d = device();
            ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kManager),
                                                     password(testsupport::demo::kManager)})
                            .is<Authenticated>());
            EXPECT_EQ(businessday::offsetSeconds(), hours * 3600);
        }
        backoffice.server().stop();
        businessday::startOfRun();
        {
            auto d = device();
            ASSERT_TRUE(d->settle(AuthCheckRequested{}).is<Authenticated>());
            EXPECT_EQ(businessday::offsetSeconds(), hours * 3600) << "restarted without the server";
        }
    }
}

// The version check, while an account is signed in, hears another day offset than the sign-in
// did: it is kept in the account's file at once, so a restart right after, without the server,
// counts its days on it.
TEST_F(E2eAuth, ADayOffsetTheVersionCheckNamesWhileSignedInOutlivesARestartRightAfter) {
    DayOffsetOfThisRun restoreDefault;
    serverDayOffset(3);
    businessday::startOfRun();
    {
        auto d = device();
        ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kManager),
                                                 password(testsupport::demo::kManager)})
                        .is<Authenticated>());
        ASSERT_EQ(businessday::offsetSeconds(), 3 * 3600);
        serverDayOffset(2);
        AppVersionRepository versions(std::make_shared<AppVersionRemoteSource>(d->api),
                                      std::make_shared<testsupport::FakeConnectivityGateway>(true), d->settingsCache);
        ASSERT_TRUE(runTask(versions.getVersion()) != nullptr);
        ASSERT_EQ(businessday::offsetSeconds(), 2 * 3600);
    }
    backoffice.server().stop();
    businessday::startOfRun();
    auto d = device();
    ASSERT_TRUE(d->settle(AuthCheckRequested{}).is<Authenticated>());
    EXPECT_EQ(businessday::offsetSeconds(), 2 * 3600) << "restarted right after the version check, without the server";
}

TEST_F(E2eAuth, RestoreRefreshesAnAccessTokenCloseToExpiry) {
    {
        auto d = device();
        ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                                 password(testsupport::demo::kCashier)})
                        .is<Authenticated>());
    }
    const QString before = store->values.value("access_token");
    // The server hands out 15-minute access tokens; 14 minutes later it is within the refresh margin.
    clock->advanceMs(14 * 60 * 1000);
    backoffice.server().clearRequestLog();

    auto d = device();
    ASSERT_TRUE(d->settle(AuthCheckRequested{}).is<Authenticated>());
    EXPECT_EQ(requestsTo("/account/refresh"), 1);
    EXPECT_NE(store->values.value("access_token"), before);
}

TEST_F(E2eAuth, SignOutWipesACleanTenantAndResetsThePointOfSale) {
    auto d = device();
    ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                             password(testsupport::demo::kCashier)})
                    .is<Authenticated>());
    const QString file = d->db->databasePath();
    sl.get<InventoryBloc>()->add(InventorySearchChanged{QStringLiteral("arroz")});
    ASSERT_EQ(stock->state().search, "arroz");

    const AuthState state = d->signOut();
    ASSERT_TRUE(state.is<Unauthenticated>());
    EXPECT_FALSE(state.as<Unauthenticated>()->message.has_value());
    EXPECT_TRUE(waitUntil([&] { return pos->resets == 1; }, std::chrono::milliseconds(5000)));
    // The next session, of this organisation or another, starts with an empty stock list.
    EXPECT_EQ(stock->state(), InventoryState{});
    EXPECT_TRUE(d->store->values.isEmpty());
    EXPECT_FALSE(d->db->hasTenantBound());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(requestsTo("/account/logout"), 1);
}

TEST_F(E2eAuth, SignOutKeepsATenantWithUnsentWork) {
    auto d = device();
    ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                             password(testsupport::demo::kCashier)})
                    .is<Authenticated>());
    const QString file = d->db->databasePath();
    runTask(d->syncQueue->enqueue("venta-1", "sale", SyncOperation::create, QJsonObject{{"total", 10}}));

    EXPECT_TRUE(d->signOut().is<Unauthenticated>());
    EXPECT_TRUE(d->store->values.isEmpty());
    EXPECT_FALSE(d->db->hasTenantBound());
    EXPECT_TRUE(QFile::exists(file));

    // The next sign-in of the organisation finds the unsent sale still queued.
    ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                             password(testsupport::demo::kCashier)})
                    .is<Authenticated>());
    EXPECT_EQ(runTask(d->syncQueue->getPendingCount()), 1);
}

TEST_F(E2eAuth, ExpiredSessionEndsTheSignedInStateWithTheFixedMessage) {
    auto d = device();
    ASSERT_TRUE(d->settle(AuthLoginRequested{QString::fromUtf8(testsupport::demo::kCashier),
                                             password(testsupport::demo::kCashier)})
                    .is<Authenticated>());
    // A month later both tokens are past their life on the server: the next call is refused, the
    // refresh is refused, and the client reports the expired session.
    backoffice.server().setClockOffset(std::chrono::hours(24 * 31));
    EXPECT_ANY_THROW(runTask(d->api->get(QStringLiteral("/role/my-role"))));

    ASSERT_TRUE(waitUntil(
        [&] {
            const auto *out = d->bloc->state().as<Unauthenticated>();
            return out && out->message == AuthBloc::kSessionExpiredMessage;
        },
        std::chrono::milliseconds(10000)));
    EXPECT_TRUE(waitUntil([&] { return !store->values.contains("access_token"); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(d->db->hasTenantBound());
}
