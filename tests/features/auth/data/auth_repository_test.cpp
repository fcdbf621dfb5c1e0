/*
 * Exercises AuthRepository's sign-in, session restore, token refresh and sign-out with a scripted
 * remote but a real tenant database, token storage and DAOs. A session leaves traces in three
 * places that the tests compare: the secure store (tokens and profile), the tenant's settings
 * cache (a copy of the profile) and the sync queue (unsent work with its author). Time comes from
 * a fake clock, and the test tokens expire relative to it. The settings cache and the queue live
 * in the tenant's file, so a test must bind a tenant before reading them directly.
 */
#include "features/auth/data/auth_repository.h"

#include "core/api/api_exception.h"
#include "core/async/async_event.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/auth/data/auth_remote_source.h"
#include "services/location_photo_cache_service.h"
#include "shared/grid/grid_export_service.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Token parts use the URL-safe alphabet without "=" padding. The result is plain ASCII, so the
// Latin-1 conversion loses nothing.
QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds the three dot-separated parts of a token, of which only the middle one varies. The last
// part is a fixed word and not a computed signature, so these tokens serve only code that reads
// the claims without verifying them.
QString makeToken(QJsonObject payload) {
    return "eyJhbGciOiJIUzI1NiJ9." + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + ".sig";
}

// Scripted account calls; every call is recorded, a set error is thrown instead of answering.
class FakeAuthRemote : public AuthRemoteSource {
public:
    QCoro::Task<LoginResponse> login(QString email, QString) override {
        calls << "login:" + email;
        // The call is recorded before this throw, so calls lists attempts, including those that
        // failed.
        if (offline) throw NetworkException();
        auto copy = loginAnswer;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<> logout() override {
        calls << "logout";
        co_return;
    }
    QCoro::Task<LoginResponse> refreshToken(QString refreshToken) override {
        calls << "refresh:" + refreshToken;
        if (offline) throw NetworkException();
        // The offline check comes first: with both flags set the caller gets NetworkException, not
        // UnauthorizedException. FreshTokenForSynchronisation depends on this order when it turns
        // offline on without clearing the rejection.
        if (refreshRejected) throw UnauthorizedException();
        auto copy = refreshAnswer;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<QJsonObject> fetchMyRole() override {
        calls << "role";
        // Runs in the middle of the sign-in, which lets a test capture the database state at the
        // moment the role is requested. It runs even when the call is about to fail as offline.
        if (onRole) onRole();
        if (offline) throw NetworkException();
        auto copy = role;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> fetchOrganizationDisplayName(QString id) override {
        calls << "organization:" + id;
        // Offline shows up here as a timeout, unlike the NetworkException of the other calls, so a
        // caller has to cope with both types.
        if (offline) throw TimeoutException();
        auto copy = organizationName;  // GCC 12 moves from a member named in co_return
        co_return copy;
    }

    QStringList calls;
    bool offline = false;
    bool refreshRejected = false;
    LoginResponse loginAnswer;
    LoginResponse refreshAnswer;
    QJsonObject role;
    std::optional<QString> organizationName;
    std::function<void()> onRole;
};

}  // namespace

class DbAuthRepositoryTest : public ::testing::Test {
protected:
    // Starts with no tenant bound, so a binding seen later was made by the repository or
    // explicitly by the test.
    void SetUp() override { runTask(db->unbindTenant()); }

    // Builds a new repository over the same remote, stores, database and clock. A second call
    // therefore acts like a restart of the app: nothing held in memory by the first one carries
    // over, only what was stored.
    std::shared_ptr<AuthRepository> makeRepository() {
        return std::make_shared<AuthRepository>(remote, tokens, settingsCache, db, clock);
    }

    // Fills in the person, e-mail and organisation 7 unless the caller gave them, but always
    // overwrites exp. The expiry counts from the fake clock: tokenFor(30) is a token with 30
    // seconds left, however long the test really takes.
    QString tokenFor(qint64 secondsLeft, QJsonObject claims = {}) {
        if (!claims.contains("sub")) claims.insert("sub", "u-1");
        if (!claims.contains("email")) claims.insert("email", "ana@tienda.cu");
        if (!claims.contains("organizationId")) claims.insert("organizationId", 7);
        claims.insert("exp", clock->nowUtc().toSecsSinceEpoch() + secondsLeft);
        return makeToken(claims);
    }

    // Needs a bound tenant, because the row lives in that tenant's database. A missing row reads
    // as an empty string.
    QString cachedProfileRow() { return runTask(settingsCache->get("auth_user_profile_json")).value_or(QString()); }

    // Members are initialised in declaration order and several use earlier ones: db needs tenant,
    // tokens needs store, and both DAOs need db. Reordering them would pass pointers that are not
    // set yet.
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<FakeAuthRemote> remote = std::make_shared<FakeAuthRemote>();
    std::shared_ptr<testsupport::InMemorySecureStore> store = std::make_shared<testsupport::InMemorySecureStore>();
    std::shared_ptr<TokenStorage> tokens = std::make_shared<TokenStorage>(store);
    std::shared_ptr<SettingsCacheDao> settingsCache = std::make_shared<SettingsCacheDao>(db);
    std::shared_ptr<SyncQueueDao> syncQueue = std::make_shared<SyncQueueDao>(db);
};

TEST_F(DbAuthRepositoryTest, SignInBindsTheTenantBeforeRoleAndStoresBothProfiles) {
    // The organisation name "7" is the same as the organisation id, which is what triggers the
    // lookup of the display name.
    remote->loginAnswer = {tokenFor(3600), QString("rt-1"),
                           QJsonObject{{"id", "u-1"}, {"name", "Ana"}, {"email", "ana@tienda.cu"},
                                       {"organizationId", "7"}, {"organizationName", "7"}}};
    // Mixed entries on purpose: "0" and "x" must be dropped, leaving 3 and 5.
    remote->role = QJsonObject{{"name", "Cajera"}, {"permissionIds", QJsonArray{3, "0", "x", 5}}};
    // The surrounding spaces must be gone from the user's organisation name.
    remote->organizationName = QString(" Bodega Central ");
    std::optional<QString> boundAtRole;
    remote->onRole = [&] { boundAtRole = db->boundTenantKey(); };

    auto repository = makeRepository();
    const User user = runTask(repository->login("ana@tienda.cu", "secreta"));
    // The tenant is already bound when the role is requested, and its key is "org_" followed by
    // the organisation id.
    EXPECT_EQ(boundAtRole, "org_7");
    EXPECT_EQ(user.name, "Ana");
    EXPECT_EQ(user.roleName, "Cajera");
    EXPECT_EQ(user.permissionIds, (QList<int>{3, 5}));
    // A name equal to the organisation id is looked up again.
    EXPECT_EQ(user.organizationName, "Bodega Central");
    EXPECT_EQ(repository->currentUser(), user);
    EXPECT_TRUE(QFile::exists(db->databasePath()));
    EXPECT_TRUE(db->databasePath().endsWith("lirvane__org_7.db"));

    EXPECT_EQ(store->value("refresh_token"), "rt-1");
    const auto secure = store->value("cached_user_profile_json");
    ASSERT_TRUE(secure);
    // The secure store and the settings cache must hold the very same text, and the next check
    // parses it back into an equal User, so no field is lost on the way.
    EXPECT_EQ(cachedProfileRow(), *secure);
    EXPECT_EQ(User::fromJson(QJsonDocument::fromJson(secure->toUtf8()).object()), user);
}

TEST_F(DbAuthRepositoryTest, SignInWithoutResultReadsTheToken) {
    // No profile and no refresh token in this answer, so id and organisation name must come from
    // the claims. The token has no name claim, which is why the user ends up with the fallback
    // name "Usuario".
    remote->loginAnswer = {tokenFor(3600, {{"organizationName", "Bodega"}}), std::nullopt, std::nullopt};
    remote->role = QJsonObject{{"name", "Admin"}, {"permissionIds", QJsonArray{1}}};
    const User user = runTask(makeRepository()->login("ana@tienda.cu", "x"));
    EXPECT_EQ(user.name, "Usuario");
    EXPECT_EQ(user.id, "u-1");
    EXPECT_EQ(user.organizationName, "Bodega");
    EXPECT_EQ(user.permissionIds, QList<int>{1});
    // A proper name is not looked up again.
    EXPECT_FALSE(remote->calls.contains("organization:7"));
}

TEST_F(DbAuthRepositoryTest, EmptyRolePermissionsKeepTheUsers) {
    remote->loginAnswer = {tokenFor(3600), QString("rt"),
                           QJsonObject{{"id", "u-1"}, {"name", "Ana"}, {"permissionIds", QJsonArray{4}},
                                       {"roleName", "Vieja"}}};
    // An empty name and an empty list count as nothing said: the profile's role name and its
    // permission 4 stay instead of being cleared.
    remote->role = QJsonObject{{"name", ""}, {"permissionIds", QJsonArray{}}};
    const User user = runTask(makeRepository()->login("a", "b"));
    EXPECT_EQ(user.permissionIds, QList<int>{4});
    EXPECT_EQ(user.roleName, "Vieja");
}

TEST_F(DbAuthRepositoryTest, RestoreBringsBackTheSameUserAlsoOffline) {
    remote->loginAnswer = {tokenFor(3600), QString("rt-1"), QJsonObject{{"id", "u-1"}, {"name", "Ana"},
                                                                      {"email", "ana@tienda.cu"}, {"organizationId", "7"}}};
    remote->role = QJsonObject{{"name", "Cajera"}, {"permissionIds", QJsonArray{2, 9}}};
    remote->organizationName = QString("Bodega");
    const User signedIn = runTask(makeRepository()->login("ana@tienda.cu", "x"));
    // Undoes the binding made by the sign-in, so the restore has to find the tenant by itself.
    runTask(db->unbindTenant());

    // The token still has an hour left and needs no refresh. With the remote offline, the role and
    // organisation name can only come from what the sign-in stored.
    remote->offline = true;
    auto fresh = makeRepository();
    const auto restored = runTask(fresh->tryRestoreSession());
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, signedIn);
    EXPECT_EQ(db->boundTenantKey(), "org_7");
    EXPECT_EQ(fresh->currentUser(), signedIn);
}

TEST_F(DbAuthRepositoryTest, RestorePermissionsComeFromTheSecureProfile) {
    // Builds a stored profile as compact JSON. The id and e-mail can be changed to make it belong
    // to somebody else.
    const auto profile = [](QList<int> ids, QString id = "u-1", QString email = "ana@tienda.cu") {
        QJsonArray array;
        for (int i : ids) array.append(i);
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"name", "Ana"}, {"email", email},
                                                           {"organizationId", "7"}, {"permissionIds", array}})
                                     .toJson(QJsonDocument::Compact));
    };
    struct Case {
        const char *name;
        std::optional<QString> secure;
        std::optional<QString> cached;
        QList<int> expected;
    };
    const Case cases[] = {
        {"secure wins even with fewer ids", profile({4}), profile({4, 6, 1}), {4}},
        {"database copy stands in when the secure one is absent", std::nullopt, profile({5, 6}), {5, 6}},
        // Same e-mail counts as the same account even with another id, so the stranger differs in both.
        {"profile of another account ignored", std::nullopt, profile({1}, "u-2", "otra@tienda.cu"), {}},
    };
    // Offline, the role call cannot supply permissions, so the ids found on the user come from one
    // of the two stored profiles.
    remote->offline = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->values.clear();
        // The token names the account u-1 but carries no permissions, so a rejected profile leaves
        // the list empty.
        store->values.insert("access_token", tokenFor(3600, {{"name", "Ana T"}}));
        if (c.secure) store->values.insert("cached_user_profile_json", *c.secure);
        // The database copy can only be written while the tenant is bound. Unbinding afterwards
        // leaves it to the restore to bind the tenant before it can read that copy.
        runTask(db->bindToTenant("org_7"));
        if (c.cached) runTask(settingsCache->put("auth_user_profile_json", *c.cached));
        else runTask(settingsCache->deleteKey("auth_user_profile_json"));
        runTask(db->unbindTenant());

        const auto user = runTask(makeRepository()->tryRestoreSession());
        ASSERT_TRUE(user);
        EXPECT_EQ(user->permissionIds, c.expected);
    }
}

// Pins the refresh margin between two points: 90 seconds left must refresh, 180 seconds left must
// not.
TEST_F(DbAuthRepositoryTest, RestoreRefreshesATokenCloseToExpiry) {
    struct Case {
        qint64 secondsLeft;
        bool refreshes;
    };
    for (const Case c : {Case{90, true}, Case{180, false}}) {
        SCOPED_TRACE(c.secondsLeft);
        remote->calls.clear();
        store->values.clear();
        store->values.insert("access_token", tokenFor(c.secondsLeft));
        store->values.insert("refresh_token", "rt-old");
        // The previous round left its profile in the tenant's settings cache.
        runTask(db->bindToTenant("org_7"));
        runTask(settingsCache->deleteKey("auth_user_profile_json"));
        runTask(db->unbindTenant());
        // The new token carries the name "Nueva" while the old one has none, so the user's name
        // tells which token the session was built from. The answer has no refresh token, and the
        // stored "rt-old" must then survive the refresh.
        remote->refreshAnswer = {tokenFor(3600, {{"name", "Nueva"}}), std::nullopt, std::nullopt};
        const auto user = runTask(makeRepository()->tryRestoreSession());
        ASSERT_TRUE(user);
        EXPECT_EQ(remote->calls.contains("refresh:rt-old"), c.refreshes);
        EXPECT_EQ(user->name, c.refreshes ? "Nueva" : "Usuario");
        EXPECT_EQ(store->value("refresh_token"), "rt-old");
    }
}

TEST_F(DbAuthRepositoryTest, RestoreWithUnreadableSecureStorageSignsOut) {
    store->values.insert("access_token", tokenFor(3600));
    runTask(db->bindToTenant("org_7"));
    runTask(settingsCache->put("auth_user_profile_json", "{}"));
    // The path is taken while the tenant is bound, because the failed restore unbinds it and the
    // file is checked after that.
    const QString file = db->databasePath();
    // A store that cannot be read ends the session: no user and no bound tenant. The tenant's file
    // stays on disk, so its data is not lost over a keyring problem.
    store->failReads = true;
    auto repository = makeRepository();
    EXPECT_FALSE(runTask(repository->tryRestoreSession()).has_value());
    EXPECT_FALSE(db->hasTenantBound());
    EXPECT_FALSE(repository->currentUser().has_value());
    EXPECT_TRUE(QFile::exists(file));

    // With no token at all nothing changes.
    store->failReads = false;
    store->values.clear();
    runTask(db->bindToTenant("org_7"));
    EXPECT_FALSE(runTask(repository->tryRestoreSession()).has_value());
    EXPECT_TRUE(db->hasTenantBound());
}

TEST_F(DbAuthRepositoryTest, FreshTokenForSynchronisation) {
    auto repository = makeRepository();
    // 30 seconds left is too little and there is no refresh token to use, so the answer is false
    // rather than an exception.
    store->values.insert("access_token", tokenFor(30));
    EXPECT_FALSE(runTask(repository->ensureFreshAccessToken()));

    // 120 seconds left is enough: the token is accepted without any call to the remote.
    store->values.insert("access_token", tokenFor(120));
    EXPECT_TRUE(runTask(repository->ensureFreshAccessToken()));
    EXPECT_TRUE(remote->calls.isEmpty());

    store->values.insert("access_token", tokenFor(30));
    store->values.insert("refresh_token", "rt-1");
    remote->refreshAnswer = {tokenFor(3600), QString("rt-2"), std::nullopt};
    EXPECT_TRUE(runTask(repository->ensureFreshAccessToken()));
    EXPECT_EQ(store->value("refresh_token"), "rt-2");

    // A rejection says the session is over; no network says nothing and reaches the caller.
    store->values.insert("access_token", "sin-caducidad");
    remote->refreshRejected = true;
    EXPECT_FALSE(runTask(repository->ensureFreshAccessToken()));
    remote->offline = true;
    EXPECT_THROW(runTask(repository->ensureFreshAccessToken()), NetworkException);
    // Neither the rejection nor the lost connection may remove the stored token; ending the
    // session is left to the caller.
    EXPECT_EQ(store->value("access_token"), "sin-caducidad");
}

TEST_F(DbAuthRepositoryTest, SignOutWipesOnlyWithAnEmptyQueue) {
    enum class Queue { empty, twoPending, oneBlocked };
    // The empty queue comes last: the earlier rounds keep the tenant's file and must clean it up
    // themselves, while this one expects the sign-out to delete it.
    for (const Queue queue : {Queue::twoPending, Queue::oneBlocked, Queue::empty}) {
        SCOPED_TRACE(static_cast<int>(queue));
        remote->loginAnswer = {tokenFor(3600), QString("rt"), std::nullopt};
        auto repository = makeRepository();
        runTask(repository->login("ana@tienda.cu", "x"));
        const QString file = db->databasePath();
        if (queue == Queue::twoPending) {
            runTask(syncQueue->enqueue("s1", "sale", SyncOperation::create, QJsonObject{}));
            runTask(syncQueue->enqueue("s2", "sale", SyncOperation::create, QJsonObject{}));
        } else if (queue == Queue::oneBlocked) {
            // A blocked row counts as unsent work too, so it keeps the file just as pending rows
            // do.
            const qint64 id = runTask(syncQueue->enqueue("s3", "sale", SyncOperation::create, QJsonObject{}));
            runTask(syncQueue->markAsBlocked(id, "sin stock"));
        }
        runTask(repository->logout());
        EXPECT_TRUE(remote->calls.contains("logout"));
        EXPECT_TRUE(store->values.isEmpty());
        EXPECT_FALSE(db->hasTenantBound());
        EXPECT_FALSE(repository->currentUser().has_value());
        EXPECT_EQ(QFile::exists(file), queue != Queue::empty);
        // Even when the file is kept for its queue, the cached profile must be gone from it. The
        // wipe afterwards keeps this round's rows out of the next one.
        if (queue != Queue::empty) {
            runTask(db->bindToTenant("org_7"));
            EXPECT_FALSE(runTask(settingsCache->get("auth_user_profile_json")).has_value());
            runTask(db->wipeCurrentTenantData());
        }
    }
}

// The exported lists go at every sign-out (the next person at the till would find them); the store
// photos go with the account's data, and stay while its unsent work keeps that data.
TEST_F(DbAuthRepositoryTest, SignOutTakesTheExportsAlongAndThePhotosWithTheData) {
    // An ASSERT inside a lambda leaves only the lambda, not the test. The file is closed, and its
    // content written, when the local QFile goes out of scope.
    auto leave = [](const QString &path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    for (const bool unsent : {true, false}) {
        SCOPED_TRACE(unsent);
        remote->loginAnswer = {tokenFor(3600), QString("rt"), std::nullopt};
        auto repository = makeRepository();
        runTask(repository->login("ana@tienda.cu", "x"));
        // Read before the sign-out, which unbinds the tenant; the photo path and the later
        // clean-up both need the key.
        const QString tenantKey = db->boundTenantKey().value_or(QString());
        ASSERT_FALSE(tenantKey.isEmpty());
        const QString exported = GridExportService::exportFolderPath() + "/ventas.csv";
        const QString photo = LocationPhotoCacheService::photosDirectory(tenantKey) + "/1.png";
        const QString otherPhoto = LocationPhotoCacheService::photosDirectory("org_8") + "/1.png";
        leave(exported);
        leave(photo);
        leave(otherPhoto);
        if (unsent) runTask(syncQueue->enqueue("s1", "sale", SyncOperation::create, QJsonObject{}));

        runTask(repository->logout());
        EXPECT_FALSE(QFileInfo::exists(exported));
        EXPECT_EQ(QFileInfo::exists(photo), unsent);
        EXPECT_TRUE(QFileInfo::exists(otherPhoto)) << "another account's photos are not this sign-out's";
        if (unsent) {
            runTask(db->bindToTenant(tenantKey));
            runTask(db->wipeCurrentTenantData());
        }
    }
}

// What is queued carries the person signed in; a sign-out leaves nobody signed in on the kept file
// and the rows keep their author; the next person of the shop sends them all with their own.
TEST_F(DbAuthRepositoryTest, QueuedWorkCarriesThePersonSignedIn) {
    // Reads the authors straight from the table, in the order the rows were queued, so sent or
    // blocked rows would show up as well.
    const auto authors = [this] {
        return tenant.sql([](Db &d) {
            QStringList out;
            for (const SqlRow &row : d.query(QStringLiteral("SELECT user_id FROM sync_queue ORDER BY id")))
                out << row.value("user_id").toString();
            return out;
        });
    };
    // Reads whom the tenant file records as signed in; an invalid value means nobody.
    const auto signedInOnFile = [this] {
        return tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT user_id FROM sync_queue_user")); });
    };
    remote->loginAnswer = {tokenFor(3600), QString("rt"), std::nullopt};
    auto repository = makeRepository();
    runTask(repository->login("ana@tienda.cu", "x"));
    runTask(syncQueue->enqueue("s1", "sale", SyncOperation::create, QJsonObject{}));
    EXPECT_EQ(authors(), QStringList{"u-1"});

    runTask(repository->logout());
    // The sign-out unbound the tenant but kept its file, because s1 is unsent. Binding it again
    // allows a look at what was left inside.
    runTask(db->bindToTenant("org_7"));
    EXPECT_FALSE(signedInOnFile().isValid());
    EXPECT_EQ(authors(), QStringList{"u-1"});
    runTask(db->unbindTenant());

    // Another person with the same default organisation 7, so this sign-in opens the same org_7
    // file and finds the first person's row waiting there.
    remote->loginAnswer = {tokenFor(3600, QJsonObject{{"sub", "u-2"}, {"email", "luis@tienda.cu"}}), QString("rt"),
                           std::nullopt};
    runTask(repository->login("luis@tienda.cu", "x"));
    runTask(syncQueue->enqueue("s2", "sale", SyncOperation::create, QJsonObject{}));
    EXPECT_EQ(authors(), (QStringList{"u-1", "u-2"}));
    // The pending count covers both authors, not just the person now signed in.
    EXPECT_EQ(runTask(syncQueue->getPendingCount()), 2);
    // What the sign-out question counts: every unsent row of the till, failed and blocked too.
    runTask(syncQueue->enqueue("s3", "sale", SyncOperation::create, QJsonObject{}));
    runTask(syncQueue->enqueue("s4", "sale", SyncOperation::create, QJsonObject{}));
    const qint64 done = runTask(syncQueue->enqueue("s5", "sale", SyncOperation::create, QJsonObject{}));
    // Sets the row states directly in the table: s3 has used five attempts, s4 is blocked and s5
    // is done, while s1 and s2 stay pending.
    tenant.sql([done](Db &d) {
        d.exec(QStringLiteral("UPDATE sync_queue SET attempts = 5 WHERE entity_local_id = 's3'"));
        d.exec(QStringLiteral("UPDATE sync_queue SET blocked = 1 WHERE entity_local_id = 's4'"));
        d.exec(QStringLiteral("UPDATE sync_queue SET is_completed = 1 WHERE id = ?"), {done});
    });
    // Of the five rows, s5 is completed and drops out, leaving 4 unsent; the two ones stand for
    // the failed s3 and the blocked s4.
    EXPECT_EQ(runTask(repository->unsentWork()), (UnsentQueueCounts{4, 1, 1}));

    // The first person comes back through a restored session: the file says so again.
    runTask(repository->clearLocalSession(false));
    // The tokens are put in place without a login, so only the restore can write u-1 back as the
    // signed-in person.
    runTask(tokens->startSession(tokenFor(3600), QString("rt")));
    runTask(repository->tryRestoreSession());
    EXPECT_EQ(signedInOnFile().toString(), "u-1");
    // Still s1 and s2: the failed, blocked and completed rows are not pending, which is why this
    // number is lower than the unsent total of 4.
    EXPECT_EQ(runTask(syncQueue->getPendingCount()), 2);
}

// A sign-in that cannot finish (a profile the client cannot read, a tenant file that does not
// open, a keyring that refuses the tokens) leaves no tokens behind for the next start to restore.
TEST_F(DbAuthRepositoryTest, SignInSavesTheTokensOnlyForAUsableSession) {
    // arrange sets up the one obstacle of the row just before the login; profile is what the
    // server then answers.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QJsonObject profile;
    };
    const QJsonObject good{{"id", "u-1"}, {"name", "Ana"}, {"email", "ana@tienda.cu"}, {"organizationId", "7"}};
    const Case cases[] = {
        {"unreadable profile", [] {},
         QJsonObject{{"id", "u-1"}, {"name", 5}, {"organizationId", "7"}}},
        {"tenant file does not open",
         [this] {
             // A folder where the tenant's file should be: SQLite cannot open it.
             QDir().mkpath(QDir(db->databasesFolder()).filePath("lirvane__org_7.db"));
         },
         good},
        {"keyring refuses the tokens", [this] { store->failWrites = true; }, good},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tenant is released before its file is deleted, so that the database is not open on
        // it.
        runTask(db->unbindTenant());
        store->values.clear();
        store->failWrites = false;
        // The path may hold a folder left by the second row or a regular database file, and each
        // needs its own way of removal.
        QDir(QDir(db->databasesFolder()).filePath("lirvane__org_7.db")).removeRecursively();
        QFile::remove(QDir(db->databasesFolder()).filePath("lirvane__org_7.db"));
        c.arrange();
        remote->loginAnswer = {tokenFor(3600), QString("rt-1"), c.profile};
        auto repository = makeRepository();
        EXPECT_ANY_THROW(runTask(repository->login("ana@tienda.cu", "x")));
        EXPECT_FALSE(store->value("access_token").has_value());
        EXPECT_FALSE(store->value("refresh_token").has_value());
        EXPECT_FALSE(repository->currentUser().has_value());
        // Writing works again from here, so the empty restore below can only be due to the missing
        // tokens and not to a store that still refuses writes.
        store->failWrites = false;
        EXPECT_FALSE(runTask(makeRepository()->tryRestoreSession()).has_value());
    }
}

// The session restore and the request step share one refresh at a time: a restore that finds a
// refresh under way waits for it and uses its tokens instead of refreshing with the spent
// refresh token (which a rotating server would refuse, ending the session).
TEST_F(DbAuthRepositoryTest, RefreshesWaitForTheOneUnderWay) {
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>(AuthRepository &)> refresh;
    };
    const Case cases[] = {
        {"fresh token for synchronisation", [](AuthRepository &r) { return r.ensureFreshAccessToken(); }},
        {"restore at start",
         [](AuthRepository &r) -> QCoro::Task<bool> { co_return (co_await r.tryRestoreSession()).has_value(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        remote->calls.clear();
        store->values.clear();
        // 30 seconds left forces both entry points to want a refresh; with a longer-lived token
        // they would return without touching the queue.
        store->values.insert("access_token", tokenFor(30));
        store->values.insert("refresh_token", "rt-1");
        // A refresh made too early would succeed and store "rt-x", which could not be mistaken for
        // the "rt-2" of the refresh under way.
        remote->refreshAnswer = {tokenFor(3600), QString("rt-x"), std::nullopt};
        remote->refreshRejected = false;

        // Another refresh holds the queue: it will rotate rt-1 into rt-2.
        auto released = std::make_shared<AsyncEvent>();
        // Holds its turn until the event is set, then saves new tokens. A coroutine lambda reads
        // its captures from the lambda object, so that object must live until the coroutine ends.
        std::function<QCoro::Task<>()> other = [this, released]() -> QCoro::Task<> {
            co_await released->wait();
            co_await tokens->saveTokens(tokenFor(3600), QString("rt-2"));
        };
        auto underWay = tokens->refreshQueue().run<void>(std::move(other));

        auto repository = makeRepository();
        // QCoro tasks start running when called, so this has already gone as far as it can before
        // the next line checks that no refresh was sent.
        auto waiting = c.refresh(*repository);
        EXPECT_TRUE(remote->calls.filter("refresh:").isEmpty());
        // From now on a refresh of its own would throw UnauthorizedException, so a true result
        // shows that the waiting call used the tokens saved by the other one.
        remote->refreshRejected = true;  // rt-1 is spent once the other refresh answers
        released->set();
        // The refresh under way is finished first; the waiting call depends on its tokens being
        // saved.
        runTask(std::move(underWay));
        EXPECT_TRUE(runTask(std::move(waiting)));
        EXPECT_TRUE(remote->calls.filter("refresh:").isEmpty()) << remote->calls.join(", ").toStdString();
        EXPECT_EQ(store->value("refresh_token"), "rt-2");
        // The restore binds org_7, so the tenant is released to let a following round start
        // unbound.
        runTask(db->unbindTenant());
    }
}
