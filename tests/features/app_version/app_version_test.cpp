/*
 * Covers version handling from the text up: comparing versions, reading the record from JSON,
 * choosing between block and notice, and fetching the record with a stored copy behind it. The
 * repository asks the source only when online. If that fails or takes too long it answers from the
 * copy in QSettings, and without a readable copy it gives null.
 */
#include "core/app_version/app_version.h"
#include "core/async/async_event.h"
#include "support/build_paths.h"
#include "features/app_version/data/app_version_remote_source.h"
#include "features/app_version/data/app_version_repository.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/temp_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <stdexcept>

// The version the app reports is the build's project version, read here from the build file.
TEST(AppVersion, IsTheProjectVersion) {
    QFile cmake(testpaths::sourceDir() + "/CMakeLists.txt");
    ASSERT_TRUE(cmake.open(QIODevice::ReadOnly));
    const QRegularExpression project(QStringLiteral(R"(project\(Lirvane VERSION ([0-9.]+))"));
    const auto match = project.match(QString::fromUtf8(cmake.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(appVersion, match.captured(1));
    // Raising the project version makes this line fail; the block and notice cases below are
    // worked out for 1.0.2 and need new figures then.
    EXPECT_EQ(appVersion, "1.0.2");
}

// The result is the difference in the first part that differs, not just a sign: 1.0.2 against
// 1.0.10 gives 2 - 10 = -8. Text from a - or + on is dropped, a fourth part is ignored, and a part
// that is not a number reads as 0, so v2.0.0 counts as 0.0.0 and gives 1 - 0 = 1.
TEST(AppVersion, ComparesVersionTextsPartByPart) {
    struct Case { QString a, b; qint64 result; };
    const Case cases[] = {
        {"1.0.2", "1.0.10", -8},          {"1.0.2", "1.0.2-rc1", 0},
        {"1.0.2", "1.0.2+45", 0},         {"1.0.2", "1.0.2-rc1+7", 0},
        {"1.0.2", "1.1", -1},             {"1.0.2", "1.0.0", 2},
        {"1.0.2", "", 1},                 {"1.0.2", "abc", 1},
        {"1.0.2", "99999999999999999999.0.0", 1},  // too large: reads as 0
        {"1.0.2", " 2.0.0 ", -1},         {"1.0.2", "v2.0.0", 1},
        {"1.0.2", "1.0.2.9", 0},          {"", "0.0.0", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compareSemver(c.a, c.b), c.result) << c.a.toStdString() << " vs " << c.b.toStdString();
    }
    EXPECT_EQ(parseVersion("1.2"), (std::array<qint64, 3>{1, 2, 0}));
}

TEST(AppVersion, RecordReadsCamelThenPascalCaseKeys) {
    const auto read = [](const char *json) {
        return AppVersionInfo::fromJson(QJsonDocument::fromJson(json).object());
    };
    const AppVersionInfo pascal = read(R"({"LatestVersion":"1.1","MinSupportedVersion":"1.0.0",
                                           "WindowsDownloadUrl":"https://x/w.exe"})");
    EXPECT_EQ(pascal.latestVersion, "1.1");
    EXPECT_EQ(pascal.minSupportedVersion, "1.0.0");
    EXPECT_EQ(pascal.windowsDownloadUrl, "https://x/w.exe");
    EXPECT_FALSE(pascal.androidDownloadUrl);

    const AppVersionInfo both = read(R"({"latestVersion":"2.0.0","LatestVersion":"9.9.9",
                                         "minSupportedVersion":null,"MinSupportedVersion":"1.0.1"})");
    EXPECT_EQ(both.latestVersion, "2.0.0");
    // A null under the camelCase key counts as missing, so the PascalCase value is used although
    // the other key is present.
    EXPECT_EQ(both.minSupportedVersion, "1.0.1");

    const AppVersionInfo number = read(R"({"latestVersion":2})");
    EXPECT_EQ(number.latestVersion, "2");
    // A missing minimum becomes 0.0.0, which is below the installed version, so an incomplete
    // record does not block the app.
    EXPECT_EQ(number.minSupportedVersion, "0.0.0");
    EXPECT_FALSE(number.requiresUpdate());
    EXPECT_TRUE(number.hasUpdateAvailable());

    const QJsonObject written = both.toJson();
    // Absent links are left out of the JSON rather than written as null.
    EXPECT_EQ(written.keys(), QStringList({"latestVersion", "minSupportedVersion"}));
    EXPECT_EQ(AppVersionInfo::fromJson(pascal.toJson()).windowsDownloadUrl, "https://x/w.exe");
}

TEST(AppVersion, BlockAndNoticeNeverTogether) {
    struct Case { QString latest, minimum; bool blocked, available; };
    const Case cases[] = {
        {"1.1", "1.0.0", false, true},   {"1.0.2", "1.0.0", false, false},
        {"1.0.1", "1.0.0", false, false}, {"1.0.10", "1.0.10", true, false},
        {"0.0.0", "0.0.0", false, false}, {"1.0.3", "1.0.2-rc1", false, true},
    };
    // 1.0.10 as both latest and minimum is newer yet gives no notice, since the block rules it
    // out. A minimum of 1.0.2-rc1 loses its suffix and equals the installed version, so it does
    // not block.
    for (const auto &c : cases) {
        const AppVersionInfo info{c.latest, c.minimum, std::nullopt, std::nullopt};
        EXPECT_EQ(info.requiresUpdate(), c.blocked) << c.latest.toStdString() << "/" << c.minimum.toStdString();
        EXPECT_EQ(info.hasUpdateAvailable(), c.available) << c.latest.toStdString() << "/" << c.minimum.toStdString();
    }
}

namespace {
// Answers without any network, which is why the base can be given null. It returns the answer,
// throws when there is none, and first waits if hold carries an event. The token is ignored, so
// cancelling does not wake a held call.
class FakeVersionSource : public AppVersionRemoteSource {
public:
    FakeVersionSource() : AppVersionRemoteSource(nullptr) {}
    std::optional<AppVersionInfo> answer;
    std::shared_ptr<AsyncEvent> hold;
    int calls = 0;

    QCoro::Task<AppVersionInfo> getVersion(CancellationTokenPtr) override {
        ++calls;
        // The local copy keeps the event alive while the coroutine is suspended, even if a test
        // replaces hold.
        auto gate = hold;
        if (gate) co_await gate->wait();
        if (!answer) throw std::runtime_error("servidor caído");
        co_return *answer;
    }
};

class AppVersionRepositoryTest : public testsupport::TempEnvTest {
protected:
    std::shared_ptr<FakeVersionSource> source = std::make_shared<FakeVersionSource>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> net =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    // Members are built in the order declared, so source and net must stay above this one. The 200
    // ms is the limit that the late-answer case overruns.
    AppVersionRepository repository{source, net, std::chrono::milliseconds(200)};

    QString cached() const { return QSettings().value("app_version_info_cache_v1").toString(); }
};
}  // namespace

TEST_F(AppVersionRepositoryTest, OnlineAnswerIsCachedAndUsedOffline) {
    source->answer = AppVersionInfo{"1.0.9", "1.0.5", std::nullopt, QString("https://x/w.exe")};
    auto info = testsupport::runTask(repository.getVersion());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->requiresUpdate());
    EXPECT_EQ(QJsonDocument::fromJson(cached().toUtf8()).object().value("minSupportedVersion").toString(), "1.0.5");

    // Offline: no request at all, the cached record still blocks.
    net->setOnline(false);
    // With the answer gone, a record returned from here on can only come from the cache, and the
    // later online request throws.
    source->answer.reset();
    auto offline = testsupport::runTask(repository.getVersion());
    EXPECT_EQ(source->calls, 1);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->requiresUpdate());
    EXPECT_EQ(offline->windowsDownloadUrl, "https://x/w.exe");

    // Online but failing: the cache again.
    net->setOnline(true);
    auto failed = testsupport::runTask(repository.getVersion());
    EXPECT_EQ(source->calls, 2);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->latestVersion, "1.0.9");
}

TEST_F(AppVersionRepositoryTest, LateAnswerIsNeitherReturnedNorCached) {
    QSettings().setValue("app_version_info_cache_v1", R"({"latestVersion":"1.0.2","minSupportedVersion":"1.0.0"})");
    source->answer = AppVersionInfo{"5.0.0", "5.0.0", std::nullopt, std::nullopt};
    source->hold = std::make_shared<AsyncEvent>();
    // The event is still unset, so the source cannot finish and the stored record comes back once
    // the time limit has passed.
    auto info = testsupport::runTask(repository.getVersion());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->minSupportedVersion, "1.0.0");
    source->hold->set();
    // Lets the resumed request run on, so that a late write to the cache would show in the check
    // below.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QJsonDocument::fromJson(cached().toUtf8()).object().value("latestVersion").toString(), "1.0.2");
}

TEST_F(AppVersionRepositoryTest, UnreadableOrMissingCacheGivesNone) {
    // Being offline leaves the cache as the only place to answer from. The list below includes
    // text that is not JSON and JSON that is not an object.
    net->setOnline(false);
    EXPECT_EQ(testsupport::runTask(repository.getVersion()), nullptr);
    for (const char *bad : {"", "no es json", "[1,2]", "\"texto\""}) {
        QSettings().setValue("app_version_info_cache_v1", bad);
        EXPECT_EQ(testsupport::runTask(repository.getVersion()), nullptr) << bad;
    }
}
