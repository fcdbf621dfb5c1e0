#include "core/auth/keychain_secure_store.h"
#include "core/auth/token_storage.h"

#include "core/async/async_event.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

using testsupport::InMemorySecureStore;
using testsupport::runTask;

TEST(TokenStorage, SavesReadsAndClearsTheThreeKeys) {
    auto store = std::make_shared<InMemorySecureStore>();
    TokenStorage tokens(store);
    QSignalSpy saved(&tokens, &TokenStorage::tokensSaved);

    EXPECT_FALSE(runTask(tokens.hasToken()));
    runTask(tokens.saveTokens("at-1", QString("rt-1")));
    runTask(tokens.saveUserProfileJson(R"({"id":"u1"})"));
    EXPECT_EQ(runTask(tokens.getAccessToken()), "at-1");
    EXPECT_EQ(runTask(tokens.getRefreshToken()), "rt-1");
    EXPECT_EQ(runTask(tokens.getUserProfileJson()), R"({"id":"u1"})");
    EXPECT_TRUE(runTask(tokens.hasToken()));

    // An absent refresh token keeps the stored one; an empty one that is given is written.
    runTask(tokens.saveTokens("at-2"));
    EXPECT_EQ(runTask(tokens.getRefreshToken()), "rt-1");
    runTask(tokens.saveTokens("", QString("")));
    EXPECT_EQ(runTask(tokens.getRefreshToken()), "");
    EXPECT_FALSE(runTask(tokens.hasToken()));
    EXPECT_EQ(saved.size(), 3);

    store->operations.clear();
    runTask(tokens.clearTokens());
    EXPECT_EQ(store->operations,
              (QStringList{"remove:access_token", "remove:refresh_token", "remove:cached_user_profile_json"}));
    EXPECT_TRUE(store->values.isEmpty());
}

TEST(TokenStorage, StoreFailuresReachTheCaller) {
    auto store = std::make_shared<InMemorySecureStore>();
    TokenStorage tokens(store);
    store->failReads = true;
    EXPECT_THROW(runTask(tokens.getAccessToken()), SecureStoreException);
    store->failWrites = true;
    EXPECT_THROW(runTask(tokens.saveTokens("a")), SecureStoreException);
    EXPECT_THROW(runTask(tokens.clearTokens()), SecureStoreException);
}

namespace {

// A keyring whose first write is held until the test lets it finish (as a slow Secret Service
// would), while later jobs would run at once.
class HeldFirstWriteStore : public InMemorySecureStore {
public:
    QCoro::Task<> write(QString key, QString value) override {
        if (!m_heldOnce) {
            m_heldOnce = true;
            ++heldWrites;
            co_await gate.wait();
        }
        operations << "write:" + key;
        values.insert(key, value);
    }
    AsyncEvent gate;
    int heldWrites = 0;

private:
    bool m_heldOnce = false;
};

}  // namespace

// A refresh's save that is still being written when the cashier signs out: the removal waits for
// it and the refresh token is never written afterwards, so nothing of the ended session survives.
TEST(TokenStorage, ASaveInFlightNeverLandsAfterTheSignOut) {
    auto store = std::make_shared<HeldFirstWriteStore>();
    TokenStorage tokens(store);
    QSignalSpy saved(&tokens, &TokenStorage::tokensSaved);

    QCoro::Task<> refresh = tokens.saveTokens("at-new", QString("rt-new"));
    ASSERT_EQ(store->heldWrites, 1);
    QCoro::Task<> signOut = tokens.clearTokens();
    store->gate.set();
    runTask(std::move(refresh));
    runTask(std::move(signOut));

    EXPECT_TRUE(store->values.isEmpty()) << store->values.keys().join(",").toStdString();
    EXPECT_EQ(store->operations, (QStringList{"write:access_token", "remove:access_token", "remove:refresh_token",
                                              "remove:cached_user_profile_json"}));

    // Not announced as saved; the next session's tokens are written and announced.
    const quint64 ended = tokens.sessionGeneration();
    runTask(tokens.startSession("at-2", QString("rt-2")));
    EXPECT_NE(tokens.sessionGeneration(), ended);
    EXPECT_EQ(store->value("refresh_token"), "rt-2");
    EXPECT_EQ(saved.size(), 1);
}

TEST(TokenStorage, WithoutAnyKeyringTheSessionLivesInMemory) {
    // A session bus address that leads nowhere: no Secret Service can answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lirvane-test-bus");
    auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("lirvane-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    TokenStorage tokens(keychain);
    runTask(tokens.saveTokens("at", QString("rt")));
    EXPECT_TRUE(keychain->isSessionOnly());
    EXPECT_EQ(runTask(tokens.getAccessToken()), "at");
    runTask(tokens.clearTokens());
    EXPECT_FALSE(runTask(tokens.getAccessToken()).has_value());
}

// Runs against the real Secret Service of the session (CI starts one, unlocked).
TEST(KeychainTokenStorage, StoresReadsAndDeletesTheThreeKeysInTheKeyring) {
    const QString service = QStringLiteral("lirvane-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keychain = std::make_shared<KeychainSecureStore>(service);
    TokenStorage tokens(keychain);
    runTask(tokens.saveTokens("at-keyring", QString("rt-keyring")));
    runTask(tokens.saveUserProfileJson(R"({"id":"u-1"})"));
    ASSERT_FALSE(keychain->isSessionOnly()) << "no Secret Service answered";

    // A second store over the same service reads what the keyring holds, not what memory holds.
    TokenStorage again(std::make_shared<KeychainSecureStore>(service));
    EXPECT_EQ(runTask(again.getAccessToken()), "at-keyring");
    EXPECT_EQ(runTask(again.getRefreshToken()), "rt-keyring");
    EXPECT_EQ(runTask(again.getUserProfileJson()), R"({"id":"u-1"})");

    runTask(again.clearTokens());
    EXPECT_FALSE(runTask(tokens.getAccessToken()).has_value());
    EXPECT_FALSE(runTask(tokens.getRefreshToken()).has_value());
    EXPECT_FALSE(runTask(tokens.getUserProfileJson()).has_value());
}

namespace {
using Answer = KeychainSecureStore::Answer;

QCoro::Task<Answer> answerOrWait(std::optional<Answer> answer, std::shared_ptr<AsyncEvent> release,
                                 std::shared_ptr<int> finished) {
    if (!answer) {
        co_await release->wait();
        answer = Answer{Answer::Outcome::failed, "respuesta tardía"};
    }
    ++*finished;
    co_return *answer;
}

// A keyring that answers every call with `answer`, or only once released when `answer` is empty.
struct ScriptedKeyring {
    std::optional<Answer> answer;
    int calls = 0;
    std::shared_ptr<AsyncEvent> release = std::make_shared<AsyncEvent>();
    std::shared_ptr<int> finished = std::make_shared<int>(0);
    QStringList removed{};

    KeychainSecureStore::Backend backend() {
        return [this](KeychainSecureStore::Operation operation, QString key, QString) {
            ++calls;
            if (operation == KeychainSecureStore::Operation::remove) removed << key;
            return answerOrWait(answer, release, finished);
        };
    }
    // Lets a call that was never answered end, so nothing outlives the test.
    void finish() {
        release->set();
        testsupport::waitUntil([&] { return *finished == calls; });
    }
};
}  // namespace

// A keyring that fails or keeps the caller waiting (a password prompt on a screen nobody sees)
// leaves the session in memory, once, instead of failing or blocking the sign-in.
TEST(SessionOnlyKeychain, AFailingOrSilentKeyringLeavesTheSessionInMemoryOnce) {
    const struct {
        const char *name;
        std::optional<Answer> answer;
    } cases[] = {
        {"keyring without a login collection",
         Answer{Answer::Outcome::failed,
                "Object does not exist at path “/org/freedesktop/secrets/collection/login”"}},
        {"keyring that never answers", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeyring keyring{c.answer};
        auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("lirvane-test"),
                                                              std::chrono::milliseconds(50), keyring.backend());
        int announced = 0;
        keychain->setOnSessionOnly([&] { ++announced; });
        TokenStorage tokens(keychain);

        runTask(tokens.saveTokens("at", QString("rt")));
        EXPECT_TRUE(keychain->isSessionOnly());
        EXPECT_EQ(announced, 1);
        // From then on the keyring is not asked again and the session reads what it wrote.
        EXPECT_EQ(keyring.calls, 1);
        EXPECT_EQ(runTask(tokens.getAccessToken()), "at");
        EXPECT_EQ(runTask(tokens.getRefreshToken()), "rt");
        runTask(tokens.clearTokens());
        EXPECT_FALSE(runTask(tokens.getAccessToken()).has_value());
        EXPECT_EQ(keyring.calls, 1);
        EXPECT_EQ(announced, 1);
        keyring.finish();
    }
}

TEST(SessionOnlyKeychain, AnAnsweringKeyringIsUsedAndAMissingEntryIsNoFailure) {
    ScriptedKeyring keyring{Answer{Answer::Outcome::notFound, {}}};
    auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("lirvane-test"),
                                                          std::chrono::milliseconds(60000), keyring.backend());
    bool announced = false;
    keychain->setOnSessionOnly([&] { announced = true; });
    EXPECT_FALSE(runTask(keychain->read("access_token")).has_value());
    runTask(keychain->remove("access_token"));
    keyring.answer = Answer{Answer::Outcome::ok, "at-keyring"};
    EXPECT_EQ(runTask(keychain->read("access_token")), "at-keyring");
    runTask(keychain->write("access_token", "at-2"));
    EXPECT_EQ(keyring.calls, 4);
    EXPECT_FALSE(keychain->isSessionOnly());
    EXPECT_FALSE(announced);
}

// Tokens the keyring took before it failed are deleted there at sign-out, not only from memory:
// otherwise the next start would find the signed-out account's tokens in the keyring. A keyring
// that fails that removal too is asked once, not once a key.
TEST(SessionOnlyKeychain, SignOutDeletesWhatTheKeyringTookBeforeItFailed) {
    const struct {
        const char *name;
        Answer atSignOut;
        QStringList removed;
    } cases[] = {
        {"keyring back at sign-out", Answer{Answer::Outcome::ok, {}}, {"access_token", "refresh_token"}},
        {"keyring still failing", Answer{Answer::Outcome::failed, "El llavero se cerró"}, {"access_token"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeyring keyring{Answer{Answer::Outcome::ok, {}}};
        auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("lirvane-test"),
                                                              std::chrono::milliseconds(60000), keyring.backend());
        TokenStorage tokens(keychain);
        runTask(tokens.startSession("at-1", QString("rt-1")));
        keyring.answer = Answer{Answer::Outcome::failed, "El llavero se cerró"};
        runTask(tokens.saveTokens("at-2", QString("rt-2")));
        ASSERT_TRUE(keychain->isSessionOnly());
        EXPECT_EQ(runTask(tokens.getRefreshToken()), "rt-2");

        keyring.answer = c.atSignOut;
        runTask(tokens.clearTokens());
        EXPECT_EQ(keyring.removed, c.removed) << "the profile never reached it";
        EXPECT_FALSE(runTask(tokens.getAccessToken()).has_value());
        EXPECT_FALSE(runTask(tokens.getRefreshToken()).has_value());
    }
}
