/*
 * Drives the real catalogue repository and remote source against a test back-office server and
 * compares the returned lists, the local tables and the server's request log. The fixture wires
 * both sides up: the server with its signed-in API client, and a tenant database with the DAOs
 * that the repository and the tests share. A typical test seeds server rows, plants a local row
 * the server does not hold, forces a pull, then checks which rows survived. To make something
 * happen in mid-pull, a test builds the repository again around a remote source that acts once
 * product page 1 has been read. Where requests are counted, the log is cleared at the point from
 * which they matter.
 */
#include "core/api/api_exception.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/utils/json_fields.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "services/location_photo_cache_service.h"
#include "support/backoffice_rows.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QDir>
#include <QFile>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <utility>

using testsupport::runTask;

namespace {

// The real remote source; after the first product page it arms a scripted fault on the server,
// so the next page fails while the first one went through.
class FaultAfterFirstPage : public CatalogRemoteSource {
public:
    FaultAfterFirstPage(std::shared_ptr<ApiClient> api, backoffice::Server &server, backoffice::Fault fault)
        : CatalogRemoteSource(std::move(api)), m_server(server), m_fault(std::move(fault)) {}

    QCoro::Task<CatalogPage<Product>> getProducts(int page) override {
        CatalogPage<Product> products = co_await CatalogRemoteSource::getProducts(page);
        // Armed only after the awaited read has returned, so page 1 is already answered and the
        // fault can only meet a later request. It is added at each read of page 1, not just the
        // first.
        if (page == 1) m_server.addFault(m_fault);
        co_return products;
    }

private:
    // Held by reference, so the server must outlive this source. In the fixture the server is
    // declared before the repository and is therefore destroyed after it.
    backoffice::Server &m_server;
    backoffice::Fault m_fault;
};

// The real remote source; once the first product page has been read it runs `afterFirst` (a
// change on the server between two pages).
class ChangeAfterFirstPage : public CatalogRemoteSource {
public:
    ChangeAfterFirstPage(std::shared_ptr<ApiClient> api, std::function<void()> afterFirst)
        : CatalogRemoteSource(std::move(api)), m_afterFirst(std::move(afterFirst)) {}

    QCoro::Task<CatalogPage<Product>> getProducts(int page) override {
        CatalogPage<Product> products = co_await CatalogRemoteSource::getProducts(page);
        // The exchange empties the member before the callback runs, so the change happens once
        // even when the pull starts over and reads page 1 again. Otherwise every new walk would
        // change the list again and the count would never settle.
        if (page == 1 && m_afterFirst) std::exchange(m_afterFirst, nullptr)();
        co_return products;
    }

private:
    std::function<void()> m_afterFirst;
};

// Runs one statement on the stand-in server's database file.
void catalogServerSql(const std::string &dbPath, const std::string &sql) { testsupport::serverExec(dbPath, sql); }

class E2eCatalog : public ::testing::Test {
protected:
    // Gives each test the plain remote source; a test that needs another one calls build again,
    // which replaces this repository.
    void SetUp() override {
        auth->signIn(QStringLiteral("1"));
        build(std::make_shared<CatalogRemoteSource>(signedIn.api));
    }

    // Only the repository and the helpers created here are new. The database, the main DAOs and
    // the API client stay, so rows a test stored before calling this are there for the new
    // repository too.
    void build(std::shared_ptr<CatalogRemoteSource> remote) {
        repo = std::make_shared<CatalogRepository>(
            remote, auth, products, locations, contacts, std::make_shared<CatalogSyncMetaDao>(db), currencies,
            std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db),
            connectivity, std::make_shared<LocationPhotoCacheService>(locations, connectivity, signedIn.api));
    }

    // Requests the server saw for a path (query kept).
    std::vector<backoffice::LoggedRequest> requestsFor(const std::string &path) {
        // The path must match exactly, and the log's order is kept, so a test can check the pages
        // one after another.
        std::vector<backoffice::LoggedRequest> out;
        for (const auto &r : backoffice.server().requestLog())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Declaration order matters from here on: the sign-in needs the server, the DAOs need the
    // database, and the database comes from the tenant. Members are built top to bottom and
    // destroyed in reverse.
    testsupport::BackofficeServer backoffice;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    catalogtest::SignedInApi signedIn = catalogtest::signIn(backoffice);
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<ProductDao> products = std::make_shared<ProductDao>(db);
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<ContactDao> contacts = std::make_shared<ContactDao>(db);
    std::shared_ptr<CurrencyDao> currencies = std::make_shared<CurrencyDao>(db);
    // Starts online; a test goes offline by calling setOnline on this same object, which the
    // repository and the photo service share.
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<CatalogRepository> repo;
};

// The id may be any text, so a word such as "gone-from-server" cannot collide with the server's
// numeric ids.
Product localProduct(const QString &id) {
    Product p;
    p.id = id;
    p.name = QStringLiteral("Local ") + id;
    return p;
}

}  // namespace

TEST_F(E2eCatalog, ForcedProductPullReadsThreePagesAndDropsWhatTheServerLost) {
    // At 500 rows a page, 1201 products need three requests: 500, 500 and 201.
    catalogtest::fillServerProducts(backoffice.dbPath(), 1, 1201);
    // This row is in no page, so only the clean-up that follows the pull can remove it.
    runTask(products->upsertAll({localProduct("gone-from-server")}));
    backoffice.server().clearRequestLog();

    const QList<Product> pulled = runTask(repo->getProducts(true));

    ASSERT_EQ(pulled.size(), 1201);
    EXPECT_TRUE(std::is_sorted(pulled.begin(), pulled.end(),
                               [](const Product &a, const Product &b) { return a.name < b.name; }));
    EXPECT_FALSE(std::any_of(pulled.begin(), pulled.end(), [](const Product &p) { return p.id == "gone-from-server"; }));
    const auto pages = requestsFor("/product");
    // Must stop the test on failure, because the loop below indexes three entries.
    ASSERT_EQ(pages.size(), 3u);
    // By number, as the back office pages, and nothing the stand-in alone understands.
    for (int i = 0; i < 3; ++i) {
        const QUrlQuery query(QString::fromStdString(pages[static_cast<size_t>(i)].query));
        EXPECT_EQ(query.queryItemValue("page"), QString::number(i + 1));
        EXPECT_EQ(query.queryItemValue("perPage"), "500");
        EXPECT_EQ(query.queryItemValue("sortOrder"), "asc");
        EXPECT_FALSE(query.hasQueryItem("afterId"));
    }
}

// 501 products; one of the first page is deleted on the server before the second page is read.
// By number the last product slips onto the page already read; the count that moved sends the walk
// round again, so nothing live is lost and the deleted one goes.
TEST_F(E2eCatalog, AProductDeletedBetweenPagesGoesAndNoLiveOneIsLost) {
    catalogtest::fillServerProducts(backoffice.dbPath(), 1, 501);
    runTask(products->upsertAll({localProduct("gone-from-server")}));
    // The callback runs between the two page reads. With 501 rows, page 2 holds one product; after
    // the delete, 500 remain and all of them fit on page 1.
    build(std::make_shared<ChangeAfterFirstPage>(signedIn.api, [this] {
        catalogServerSql(backoffice.dbPath(),
                         "DELETE FROM products WHERE id = (SELECT id FROM products WHERE organization_id = 1 "
                         "ORDER BY id LIMIT 1 OFFSET 6)");
    }));
    // Read before the pull, so the list still contains the product about to be deleted. It uses
    // the same filter and order as the DELETE, which makes index 6 here the row that OFFSET 6
    // picks there.
    std::vector<qint64> serverIds;
    for (const QString &id :
         testsupport::serverColumn(backoffice.dbPath(), "SELECT id FROM products WHERE organization_id = 1 ORDER BY id"))
        serverIds.push_back(id.toLongLong());
    ASSERT_EQ(serverIds.size(), 501u);

    const QList<Product> pulled = runTask(repo->getProducts(true));

    // A set counts a product once even if it came back in both walks. 501 server rows less the
    // deleted one leave 500, with the planted local row gone as well.
    QSet<QString> local;
    for (const Product &p : pulled) local.insert(p.id);
    EXPECT_EQ(local.size(), 500);
    EXPECT_FALSE(local.contains(QString::number(serverIds[6]))) << "the deleted product stays on sale";
    EXPECT_TRUE(local.contains(QString::number(serverIds.back()))) << "the last live product was lost";
    EXPECT_FALSE(local.contains("gone-from-server"));
}

TEST_F(E2eCatalog, OfflineEveryReadIsLocalAndDenominationsComeFromTheServerOnline) {
    runTask(repo->syncAll());
    const int localStores = static_cast<int>(runTask(repo->getLocations()).size());
    EXPECT_EQ(localStores, 3);  // the demo organisation's stores
    EXPECT_EQ(runTask(repo->getCurrencies()).size(), 3);

    const QList<CurrencyDenomination> online = runTask(repo->getCurrencyDenominations("1"));
    EXPECT_EQ(online.size(), 10);  // the inactive coin is stored, not returned
    // The log has not been cleared in this test, so one request is the total for syncAll and the
    // read above together.
    EXPECT_EQ(requestsFor("/currency/1/denominations").size(), 1u);

    // Going offline and clearing the log both come before the reads, so the empty log at the end
    // covers every one of them, including those that ask for a forced pull.
    connectivity->setOnline(false);
    backoffice.server().clearRequestLog();
    EXPECT_EQ(runTask(repo->getProducts(true)).size(), 14);
    EXPECT_EQ(runTask(repo->getLocations(true)).size(), 3);
    EXPECT_EQ(runTask(repo->getContacts(true)).size(), 5);
    EXPECT_EQ(runTask(repo->getContacts(true, QStringLiteral("customer"))).size(), 3);
    EXPECT_EQ(runTask(repo->getCurrencies()).size(), 3);
    EXPECT_EQ(runTask(repo->getCurrencyDenominations("1")).size(), 10);
    EXPECT_EQ(runTask(repo->syncProductConversionLinks()).size(), 1);
    EXPECT_TRUE(backoffice.server().requestLog().empty());
}

TEST_F(E2eCatalog, ForcedStorePullDownloadsEachPhoto) {
    const QList<Location> stores = runTask(repo->getLocations(true));
    ASSERT_EQ(stores.size(), 3);
    // The expected file is named after the store's id inside a directory derived from the tenant
    // key, so the key must be bound before it is dereferenced.
    const QString expected = QDir(LocationPhotoCacheService::photosDirectory(*db->boundTenantKey())).filePath("1.png");
    EXPECT_EQ(runTask(locations->getPhotoLocalPath("1")), expected);
    QFile photo(expected);
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    // These are the first four bytes of the PNG signature. The hex escape ends at "P", which is
    // not a hex digit.
    EXPECT_TRUE(photo.readAll().startsWith("\x89PNG"));
    EXPECT_FALSE(runTask(locations->getPhotoLocalPath("2")));  // no photo on the server
}

// The server gives a store's photo only to a signed-in user of its shop: the photo is asked for
// with the session's token, and a token the server no longer takes is refreshed and the photo
// asked for again, as every request of the session is.
TEST_F(E2eCatalog, StorePhotosAreFetchedWithTheSessionTokenAndItsRefresh) {
    const QList<Location> stores = runTask(repo->getLocations(true));
    ASSERT_EQ(stores.size(), 3);
    const QString expected = QDir(LocationPhotoCacheService::photosDirectory(*db->boundTenantKey())).filePath("1.png");
    // Clears both the stored path and the file. The forced pull above has already downloaded the
    // photo, and either leftover could pass for a new download in the checks below.
    auto forget = [&] {
        runTask(locations->setPhotoLocalPath(QStringLiteral("1"), std::nullopt));
        QFile::remove(expected);
    };

    // Without the token the server answers no photo at all.
    forget();
    runTask(std::make_shared<LocationPhotoCacheService>(locations, connectivity, nullptr)->syncLocationPhotos(stores));
    EXPECT_FALSE(runTask(locations->getPhotoLocalPath("1")));
    EXPECT_FALSE(QFile::exists(expected));

    forget();
    // Only the access token is replaced; the refresh token stays valid, which is what lets the
    // session recover.
    runTask(signedIn.tokens->saveAccessToken(QStringLiteral("caducado")));
    // Kept to show that the refresh replaces the refresh token too, not just the access token.
    const std::optional<QString> refreshBefore = runTask(signedIn.tokens->getRefreshToken());
    backoffice.server().clearRequestLog();
    runTask(std::make_shared<LocationPhotoCacheService>(locations, connectivity, signedIn.api)
                ->syncLocationPhotos(stores));
    EXPECT_EQ(runTask(locations->getPhotoLocalPath("1")), expected);
    QFile photo(expected);
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(photo.readAll().startsWith("\x89PNG"));
    EXPECT_EQ(requestsFor("/account/refresh").size(), 1u) << "the rejected token was refreshed once";
    EXPECT_NE(runTask(signedIn.tokens->getRefreshToken()), refreshBefore);
    EXPECT_NE(runTask(signedIn.tokens->getAccessToken()), QStringLiteral("caducado"));
}

TEST_F(E2eCatalog, AFailingPageEndsThePullKeepingWrittenPages) {
    catalogtest::fillServerProducts(backoffice.dbPath(), 1, 1201);
    backoffice::Fault unreadable;
    unreadable.method = "GET";
    unreadable.path = "/product";
    // The request itself succeeds here; the pull has to fail while decoding, because the product's
    // name is a number instead of text.
    unreadable.status = 200;
    unreadable.body = R"({"items":[{"id":900001,"name":12345}],"total":1201,"page":2,"perPage":500})";
    backoffice::Fault serverError;
    serverError.method = "GET";
    serverError.path = "/product";
    serverError.status = 500;

    for (const auto &[fault, isServerError] : {std::pair{unreadable, false}, std::pair{serverError, true}}) {
        SCOPED_TRACE(isServerError ? "500" : "unreadable product");
        // Nothing is listed to keep, so the first round's products do not carry over. If they did,
        // the count of 501 below would hold in the second round even if page 1 had not been
        // written.
        runTask(products->deleteExceptIds({}));
        runTask(products->upsertAll({localProduct("stale")}));
        build(std::make_shared<FaultAfterFirstPage>(signedIn.api, backoffice.server(), fault));
        if (isServerError) EXPECT_THROW(runTask(repo->getProducts(true)), ServerException);
        else EXPECT_THROW(runTask(repo->getProducts(true)), JsonFormatError);
        const QList<Product> local = runTask(products->getAll());
        // 500 products from page 1 plus the "stale" row. That row survives because deletion waits
        // for a complete walk, and this one broke off at page 2.
        EXPECT_EQ(local.size(), 501);  // page 1 written, nothing deleted
        EXPECT_TRUE(std::any_of(local.begin(), local.end(), [](const Product &p) { return p.id == "stale"; }));
    }
}

TEST_F(E2eCatalog, SettingsReadAfterTheCurrencyPullKeepsRatesAndBaseFlag) {
    // Shares the currency DAO with the catalogue repository, so both write the same rows and the
    // later write could wipe fields set by the earlier one.
    SettingsRepository settings(std::make_shared<SettingsRemoteSource>(signedIn.api), currencies,
                                std::make_shared<SettingsCacheDao>(db), connectivity);
    runTask(repo->syncCurrencies());
    const QList<CurrencyModel> fromSettings = runTask(settings.getCurrencies());
    ASSERT_EQ(fromSettings.size(), 3);

    const auto rows = runTask(currencies->getAll());
    // Still three rows: the settings read updated the catalogue's currencies instead of adding its
    // own beside them.
    ASSERT_EQ(rows.size(), 3);
    // Indexing a missing id inserts an empty map, so an absent currency shows up below as wrong
    // values, not as a crash.
    QHash<QString, QVariantMap> byId;
    for (const auto &row : rows) byId.insert(row.value("id").toString(), row);
    EXPECT_EQ(byId["1"].value("name").toString(), "Peso cubano");  // the settings read names it
    EXPECT_EQ(byId["1"].value("is_base").toInt(), 1);              // the catalogue's flag stays
    EXPECT_DOUBLE_EQ(byId["1"].value("exchange_rate").toDouble(), 1.0);
    EXPECT_EQ(byId["1"].value("is_default").toInt(), 1);
    EXPECT_DOUBLE_EQ(byId["2"].value("exchange_rate").toDouble(), 120.0);
    EXPECT_EQ(byId["2"].value("symbol").toString(), "US$");
    // Reads back through the catalogue repository, to show that the base flag also reaches its
    // callers and not just the table.
    const QList<CurrencyInfo> infos = runTask(repo->getCurrencies());
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const CurrencyInfo &c) { return c.isBase && c.code == "CUP"; }));
}
