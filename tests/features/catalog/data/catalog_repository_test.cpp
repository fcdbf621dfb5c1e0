#include "core/api/api_exception.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/utils/json_fields.h"
#include "features/auth/data/auth_repository.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_server_unreachable.h"
#include "services/location_photo_cache_service.h"
#include "features/catalog/data/catalog_test_support.h"
#include "support/fake_connectivity.h"
#include "support/tenant_db.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

using testsupport::runTask;

namespace {

Product product(const QString &id, const QString &name = {}) {
    Product p;
    p.id = id;
    p.name = name.isEmpty() ? QStringLiteral("Producto ") + id : name;
    return p;
}

Location store(const QString &id, std::optional<QString> organizationId = std::nullopt) {
    Location l;
    l.id = id;
    l.name = QStringLiteral("Tienda ") + id;
    l.organizationId = std::move(organizationId);
    return l;
}

// Scripted server answers, paged by number as the back office pages; a missing product page is
// an empty page.
class FakeCatalogRemote : public CatalogRemoteSource {
public:
    QCoro::Task<CatalogPage<Product>> getProducts(int page) override {
        requestedPages.push_back(page);
        if (auto it = productErrors.find(page); it != productErrors.end()) std::rethrow_exception(it->second);
        if (beforeProductPage) beforeProductPage(page);
        co_return CatalogPage<Product>{productPages.value(page), productTotal};
    }
    QCoro::Task<CatalogPage<Location>> getLocations(int page) override {
        ++calls;
        if (locationsError) std::rethrow_exception(locationsError);
        if (page > 1) co_return CatalogPage<Location>{};
        co_return CatalogPage<Location>{QList<Location>(locations), std::nullopt};
    }
    QCoro::Task<CatalogPage<Contact>> getContacts(int page) override {
        ++calls;
        contactRequests.append(QString::number(page));
        if (contactsError) std::rethrow_exception(contactsError);
        if (page == 1) co_return CatalogPage<Contact>{QList<Contact>(contacts), contactTotal};
        const qsizetype perPage = CatalogRemoteSource::kContactsPerPage;
        co_return CatalogPage<Contact>{contactPages.mid((page - 1) * perPage, perPage), contactTotal};
    }
    QCoro::Task<QList<CurrencyInfo>> getCurrencies() override {
        ++calls;
        co_return QList<CurrencyInfo>(currencies);  // a copy: GCC moves from a returned member
    }
    QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString id) override {
        ++calls;
        denominationRequests.append(id);
        if (denominationErrors.contains(id)) throw ServerException();
        if (denominationFailure) std::rethrow_exception(denominationFailure);
        co_return denominations.value(id);
    }
    QCoro::Task<QList<ProductConversionLink>> getProductConversionLinks() override {
        ++calls;
        if (linksError) std::rethrow_exception(linksError);
        co_return QList<ProductConversionLink>(links);  // a copy: GCC moves from a returned member
    }
    int totalCalls() const { return calls + static_cast<int>(requestedPages.size()); }

    QHash<int, QList<Product>> productPages;
    std::optional<qint64> productTotal;
    std::function<void(int)> beforeProductPage;  // runs as a page is answered
    std::map<int, std::exception_ptr> productErrors;
    QList<Location> locations;
    std::exception_ptr locationsError;
    QList<Contact> contacts;        // the first page
    QList<Contact> contactPages;    // every contact, for the pages after the first
    std::optional<qint64> contactTotal;
    std::exception_ptr contactsError;
    QStringList contactRequests;
    QList<CurrencyInfo> currencies;
    QHash<QString, QList<CurrencyDenomination>> denominations;
    QSet<QString> denominationErrors;
    std::exception_ptr denominationFailure;  // every currency's read fails with it
    QStringList denominationRequests;
    QList<ProductConversionLink> links;
    std::exception_ptr linksError;
    std::vector<int> requestedPages;
    int calls = 0;
};


QList<Product> numberedProducts(int from, int count) {
    QList<Product> out;
    for (int i = 0; i < count; ++i) out.append(product(QString::number(from + i)));
    return out;
}

class DbCatalogRepository : public testsupport::TenantDbTest {
protected:
    QStringList localProductIds() {
        QStringList ids;
        for (const Product &p : runTask(products->getAll())) ids.append(p.id);
        ids.sort();
        return ids;
    }

    std::shared_ptr<FakeCatalogRemote> remote = std::make_shared<FakeCatalogRemote>();
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<ProductDao> products = std::make_shared<ProductDao>(db);
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<ContactDao> contacts = std::make_shared<ContactDao>(db);
    std::shared_ptr<CurrencyDao> currencies = std::make_shared<CurrencyDao>(db);
    std::shared_ptr<CurrencyDenominationsDao> denominations = std::make_shared<CurrencyDenominationsDao>(db);
    std::shared_ptr<ProductConversionLinkDao> links = std::make_shared<ProductConversionLinkDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    CatalogRepository repo{remote,
                           auth,
                           products,
                           locations,
                           contacts,
                           std::make_shared<CatalogSyncMetaDao>(db),
                           currencies,
                           denominations,
                           links,
                           connectivity,
                           std::make_shared<LocationPhotoCacheService>(locations, connectivity, nullptr)};
};

}  // namespace

TEST_F(DbCatalogRepository, OfflineReadsAreLocalEvenWhenForced) {
    runTask(products->upsertAll({product("1", "Zumo"), product("2", "Arroz")}));
    runTask(locations->upsertAll({store("10")}));
    connectivity->setOnline(false);
    const QList<Product> local = runTask(repo.getProducts(true));
    ASSERT_EQ(local.size(), 2);
    EXPECT_EQ(local[0].name, "Arroz");
    EXPECT_EQ(runTask(repo.getLocations(true)).size(), 1);
    EXPECT_TRUE(runTask(repo.getContacts(true)).isEmpty());
    EXPECT_TRUE(runTask(repo.syncProductConversionLinks()).isEmpty());
    runTask(repo.syncAll());
    runTask(repo.prefetchCurrencyDenominationsCache());
    EXPECT_EQ(remote->totalCalls(), 0);
}

TEST_F(DbCatalogRepository, ProductPullPagesAndDropsWhatTheServerNoLongerHas) {
    struct Case {
        const char *name;
        QList<QList<Product>> pages;
        QStringList expected;
        std::vector<int> requested;
    };
    const auto idsUpTo = [](int last) {
        QStringList ids;
        for (int i = 1; i <= last; ++i) ids.append(QString::number(i));
        ids.sort();
        return ids;
    };
    const Case cases[] = {
        {"empty first page keeps local", {{}}, {"old1", "old2"}, {1}},
        {"one short page", {{product("a"), product("b"), product("c")}}, {"a", "b", "c"}, {1}},
        {"full page then one", {numberedProducts(1, 500), numberedProducts(501, 1)}, idsUpTo(501), {1, 2}},
        {"full page then empty", {numberedProducts(1, 500), {}}, idsUpTo(500), {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(products->deleteExceptIds({}));
        runTask(products->upsertAll({product("old1"), product("old2")}));
        remote->productPages.clear();
        remote->requestedPages.clear();
        for (int i = 0; i < c.pages.size(); ++i) remote->productPages.insert(i + 1, c.pages[i]);
        const QList<Product> result = runTask(repo.getProducts(true));
        EXPECT_EQ(result.size(), c.expected.size());
        EXPECT_EQ(localProductIds(), c.expected);
        EXPECT_EQ(remote->requestedPages, c.requested);
    }
}

TEST_F(DbCatalogRepository, AFailedPageKeepsWrittenPagesAndDeletesNothing) {
    runTask(products->upsertAll({product("stale")}));
    remote->productPages.insert(1, numberedProducts(1, 500));
    remote->productErrors[2] = std::make_exception_ptr(JsonFormatError("producto ilegible"));
    EXPECT_THROW(runTask(repo.getProducts(true)), JsonFormatError);
    EXPECT_EQ(localProductIds().size(), 501);  // page 1 stays, the stale product too
    EXPECT_TRUE(localProductIds().contains("stale"));

    remote->productErrors[2] = std::make_exception_ptr(ServerException());
    EXPECT_THROW(runTask(repo.getProducts(true)), ServerException);
    EXPECT_TRUE(localProductIds().contains("stale"));
}

TEST_F(DbCatalogRepository, StoresAreFilteredByTheUsersOrganisation) {
    struct Case {
        const char *name;
        std::optional<QString> userOrganization;
        QList<Location> server;
        QStringList expected;
    };
    const Case cases[] = {
        {"no store names an organisation", " 7 ", {store("1"), store("2", " ")}, {"1", "2"}},
        {"foreign stores dropped", "7", {store("1", "7"), store("2", "8"), store("3"), store("4", " 7 ")}, {"1", "3", "4"}},
        {"user without organisation", std::nullopt, {store("1", "7"), store("2", "8")}, {"1", "2"}},
        {"every store foreign", "7", {store("1", "8"), store("2", "9")}, {}},
        // An empty answer is no proof that the organisation has no stores: the local ones stay.
        {"server sent none", "7", {}, {"local-old"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(locations->upsertAll({store("local-old")}));
        auth->signIn(c.userOrganization);
        remote->locations = c.server;
        QStringList got;
        for (const Location &l : runTask(repo.getLocations(true))) got.append(l.id);
        EXPECT_EQ(got, c.expected);
        QStringList local;
        for (const Location &l : runTask(repo.getLocations(false))) local.append(l.id);
        local.sort();
        EXPECT_EQ(local, c.expected);  // the stores not kept, and the old local one, are gone
    }
}

TEST_F(DbCatalogRepository, ContactsByRoleAreAlwaysLocal) {
    Contact customer;
    customer.id = "1";
    customer.name = "Ana";
    customer.isCustomer = true;
    Contact supplier;
    supplier.id = "2";
    supplier.name = "Berta";
    supplier.isSupplier = true;
    Contact lead;
    lead.id = "3";
    lead.name = "Carla";
    lead.leadStatus = "nuevo";
    runTask(contacts->upsertAll({customer, supplier, lead}));
    Contact fromServer;
    fromServer.id = "9";
    fromServer.name = "Servidor";
    fromServer.isCustomer = true;
    remote->contacts = {fromServer};

    const std::pair<const char *, QStringList> cases[] = {
        {" CusTomer ", {"1"}}, {"supplier", {"2"}}, {"lead", {"3"}}, {"staff", {"1", "2", "3"}}};
    for (const auto &[role, expected] : cases) {
        QStringList got;
        for (const Contact &c : runTask(repo.getContacts(true, QString::fromUtf8(role)))) got.append(c.id);
        EXPECT_EQ(got, expected) << role;
    }
    EXPECT_EQ(remote->calls, 0);
    EXPECT_EQ(runTask(repo.getContacts(true)).size(), 1);  // forced without a role pulls
    EXPECT_EQ(runTask(repo.getContacts(false)).size(), 1);  // those it no longer lists go
}

TEST_F(DbCatalogRepository, CurrenciesAreLocalAndThePullWritesRatesAndBaseFlags) {
    CurrencyInfo usd;
    usd.id = "1";
    usd.code = "USD";
    usd.symbol = "US$";
    usd.exchangeRate = 320.0;
    CurrencyInfo cup;
    cup.id = "2";
    cup.code = "CUP";
    cup.isBase = true;
    cup.isDefault = true;
    cup.decimals = 0;  // a base without cents: its refunds offline have none either
    usd.decimals = 3;
    remote->currencies = {usd, cup};
    EXPECT_TRUE(runTask(repo.getCurrencies()).isEmpty());  // online, yet only the local table
    EXPECT_EQ(remote->calls, 0);

    EXPECT_EQ(runTask(repo.syncCurrencies()).size(), 2);
    const QList<CurrencyInfo> local = runTask(repo.getCurrencies());
    ASSERT_EQ(local.size(), 2);
    EXPECT_EQ(local[0].code, "CUP");  // by name, which the pull fills with the code
    EXPECT_TRUE(local[0].isBase);
    EXPECT_TRUE(local[0].isDefault);
    EXPECT_FALSE(local[0].exchangeRate);
    EXPECT_EQ(local[0].decimals, 0);
    EXPECT_EQ(local[1].symbol, "US$");
    EXPECT_EQ(local[1].exchangeRate, 320.0);
    EXPECT_EQ(local[1].decimals, 3);
}

TEST_F(DbCatalogRepository, CurrencyRowsReadTolerantly) {
    const CurrencyInfo fromName = CatalogRepository::currencyInfoFromRow(
        QVariantMap{{"id", 4}, {"name", "Euro"}, {"code", QVariant()}, {"symbol", QVariant()},
                    {"exchange_rate", 1}, {"is_default", 1}, {"is_base", "1"}});
    EXPECT_EQ(fromName.id, "4");
    EXPECT_EQ(fromName.code, "Euro");
    EXPECT_EQ(fromName.symbol, "$");
    EXPECT_EQ(fromName.exchangeRate, 1.0);
    EXPECT_TRUE(fromName.isDefault);
    EXPECT_FALSE(fromName.isBase);
    const CurrencyInfo bare = CatalogRepository::currencyInfoFromRow(QVariantMap{{"id", "5"}});
    EXPECT_EQ(bare.code, "");
    EXPECT_FALSE(bare.exchangeRate);
    // A row stored before currencies kept their decimals has none: 2 until the next pull.
    EXPECT_EQ(bare.decimals, 2);
    EXPECT_EQ(CatalogRepository::currencyInfoFromRow(QVariantMap{{"id", "6"}, {"decimals", 0}}).decimals, 0);
    EXPECT_EQ(CatalogRepository::currencyInfoFromRow(QVariantMap{{"id", "7"}, {"decimals", "x"}}).decimals, 2);
}

TEST_F(DbCatalogRepository, DenominationsComeFromTheServerWhenOnline) {
    const auto denom = [](const char *id, double value, bool active) {
        CurrencyDenomination d;
        d.id = QString::fromLatin1(id);
        d.value = value;
        d.isActive = active;
        return d;
    };
    remote->denominations.insert("1", {denom("a", 100, true), denom("b", 50, false), denom("c", 20, true)});
    EXPECT_TRUE(runTask(repo.getCurrencyDenominations("  ")).isEmpty());
    EXPECT_EQ(remote->calls, 0);

    const QList<CurrencyDenomination> online = runTask(repo.getCurrencyDenominations(" 1 "));
    ASSERT_EQ(online.size(), 2);
    EXPECT_EQ(online[1].value, 20);
    EXPECT_EQ(runTask(denominations->getByCurrencyId("1")).size(), 3);  // inactive stored too

    connectivity->setOnline(false);
    EXPECT_EQ(runTask(repo.getCurrencyDenominations("1")).size(), 2);
    EXPECT_EQ(remote->denominationRequests, QStringList{"1"});
}

// The network is up but the back-office is not: the till still counts notes with the stored ones.
// Only a server out of reach falls back; a refusal or a bad answer is still the caller's to see.
TEST_F(DbCatalogRepository, DenominationsFallBackToTheDeviceWhenTheServerCannotBeReached) {
    CurrencyDenomination note;
    note.id = QStringLiteral("n");
    note.value = 500;
    note.isActive = true;
    CurrencyDenomination retired = note;
    retired.id = QStringLiteral("r");
    retired.value = 3;
    retired.isActive = false;
    runTask(denominations->replaceForCurrency("1", {note, retired}));

    struct Case {
        const char *name;
        std::exception_ptr failure;
        bool fallsBack;
    };
    const Case cases[] = {
        {"conexión rechazada", std::make_exception_ptr(NetworkException()), true},
        {"tiempo agotado", std::make_exception_ptr(TimeoutException()), true},
        {"pasarela sin servidor (5xx)", std::make_exception_ptr(ServerException()), true},
        {"acceso denegado", std::make_exception_ptr(ForbiddenException()), false},
        {"respuesta ilegible", std::make_exception_ptr(ApiException(QStringLiteral("Formato inválido"))), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remote->denominationFailure = c.failure;
        if (!c.fallsBack) {
            EXPECT_THROW(runTask(repo.getCurrencyDenominations("1")), ApiException);
            continue;
        }
        const QList<CurrencyDenomination> local = runTask(repo.getCurrencyDenominations(" 1 "));
        ASSERT_EQ(local.size(), 1);  // active ones only, as when offline
        EXPECT_EQ(local[0].value, 500);
    }
    EXPECT_EQ(runTask(denominations->getByCurrencyId("1")).size(), 2);  // the copy is left as it was
}

TEST_F(DbCatalogRepository, DenominationPrefetchSkipsFailuresAndBlankIds) {
    runTask(currencies->upsertAll({QVariantMap{{"id", "1"}, {"name", "A"}}, QVariantMap{{"id", "2"}, {"name", "B"}},
                                   QVariantMap{{"id", "3"}, {"name", "C"}}}));
    CurrencyDenomination d;
    d.value = 10;
    remote->denominations.insert("1", {d});
    remote->denominations.insert("3", {d, d});
    remote->denominationErrors.insert("2");
    runTask(repo.prefetchCurrencyDenominationsCache());
    EXPECT_EQ(remote->denominationRequests, (QStringList{"1", "2", "3"}));
    EXPECT_EQ(runTask(denominations->getByCurrencyId("1")).size(), 1);
    EXPECT_EQ(runTask(denominations->getByCurrencyId("3")).size(), 1);  // same value and order: one row
}

TEST(CatalogCategories, DerivedFromProductsByKeyThenSortedByName) {
    const auto p = [](std::optional<QString> id, std::optional<QString> name) {
        Product x;
        x.id = "p";
        x.categoryId = std::move(id);
        x.categoryName = std::move(name);
        return x;
    };
    const QList<ProductCategory> got = CatalogRepository::categoriesOf({
        p("5", "bebidas"),
        p(std::nullopt, "Abarrotes"),  // the name is the key when there is no id
        p("", "Vacío"),                // an empty id adds nothing
        p("9", std::nullopt),          // the id doubles as the name
        p("5", "Refrescos"),           // same key: later name, first position
        p(" ", " "),
    });
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], (ProductCategory{"9", "9"}));
    EXPECT_EQ(got[1], (ProductCategory{"Abarrotes", "Abarrotes"}));
    EXPECT_EQ(got[2], (ProductCategory{"5", "Refrescos"}));
}

TEST_F(DbCatalogRepository, BarcodeLookupIsLocalAndNeedsFourCharacters) {
    Product p = product("1");
    p.barcode = " ABC123 ";
    runTask(products->upsertAll({p}));
    EXPECT_FALSE(runTask(repo.getProductByBarcode(" ab ")));
    EXPECT_FALSE(runTask(repo.getProductByBarcode("abc")));
    ASSERT_TRUE(runTask(repo.getProductByBarcode(" abc123 ")));
    EXPECT_EQ(remote->totalCalls(), 0);
}

TEST_F(DbCatalogRepository, ConversionLinksNotFoundClearsAndOtherFailuresKeepLocal) {
    ProductConversionLink link;
    link.localId = "srv:1";
    link.serverId = 1;
    link.fromProductId = "1";
    link.toProductId = "2";
    link.fromQuantity = 1;
    link.toQuantity = 12;
    runTask(links->upsertAll({link}));

    remote->linksError = std::make_exception_ptr(TimeoutException());
    EXPECT_EQ(runTask(repo.syncProductConversionLinks()).size(), 1);
    EXPECT_EQ(runTask(links->getAllActive()).size(), 1);

    // The remote source turns a not-found answer into an empty list.
    remote->linksError = nullptr;
    remote->links = {};
    EXPECT_TRUE(runTask(repo.syncProductConversionLinks()).isEmpty());
    EXPECT_TRUE(runTask(links->getAllActive()).isEmpty());
}

TEST_F(DbCatalogRepository, SyncAfterAuthPullsOnlyAMissingCatalogue) {
    runTask(locations->upsertAll({store("1")}));
    runTask(products->upsertAll({product("1")}));
    // Rows without the record of a whole pull (a pull cut short) are pulled again.
    remote->locations = {store("1")};
    remote->productPages.insert(1, {product("1")});
    runTask(repo.syncAfterAuth());
    EXPECT_GE(remote->totalCalls(), 2);
    remote->calls = 0;
    remote->requestedPages.clear();
    runTask(repo.syncAfterAuth());
    EXPECT_EQ(remote->totalCalls(), 0);

    runTask(locations->deleteExceptIds({}));
    remote->locations = {store("2")};
    remote->productPages.insert(1, {product("7")});
    runTask(repo.syncAfterAuth());
    EXPECT_EQ(runTask(locations->getAll()).size(), 1);
    EXPECT_EQ(localProductIds(), QStringList{"7"});
    EXPECT_GE(remote->calls, 4);  // stores, contacts, currencies and links as well
}

TEST_F(DbCatalogRepository, BulkPullRunsEveryListAndNamesTheOnesThatFailed) {
    remote->locationsError = std::make_exception_ptr(NetworkException());
    remote->productErrors[1] = std::make_exception_ptr(ServerException());
    CurrencyInfo c;
    c.id = "1";
    c.code = "USD";
    remote->currencies = {c};
    try {
        runTask(repo.syncAll());
        ADD_FAILURE() << "a bulk pull with failed lists must fail";
    } catch (const CatalogPullError &error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.startsWith("No se pudo descargar el catálogo completo: ")) << error.what();
        EXPECT_TRUE(text.contains("tiendas (")) << error.what();
        EXPECT_TRUE(text.contains("productos (Error del servidor)")) << error.what();
        EXPECT_FALSE(text.contains("monedas")) << error.what();
        // The server answered the other lists: not a server out of reach.
        EXPECT_EQ(dynamic_cast<const CatalogServerUnreachable *>(&error), nullptr);
    }
    EXPECT_EQ(runTask(repo.getCurrencies()).size(), 1);  // the other lists still came
}

// A first pull cut after its first page: the device keeps what came, the pull says it failed, and
// the light pull after it does not take the cut catalogue for a whole one.
TEST_F(DbCatalogRepository, ACutPullFailsAndTheNextLightPullCompletesIt) {
    remote->locations = {store("1")};
    remote->productPages.insert(1, numberedProducts(1, 500));
    remote->productPages.insert(2, numberedProducts(501, 500));
    remote->productPages.insert(3, numberedProducts(1001, 200));
    remote->productErrors[2] = std::make_exception_ptr(ServerException());
    EXPECT_THROW(runTask(repo.syncAfterAuth()), CatalogPullError);
    EXPECT_EQ(localProductIds().size(), 500);

    remote->productErrors.clear();
    EXPECT_NO_THROW(runTask(repo.syncAfterAuth()));
    EXPECT_EQ(localProductIds().size(), 1200);

    remote->requestedPages.clear();
    runTask(repo.syncAfterAuth());  // whole now: nothing to pull
    EXPECT_TRUE(remote->requestedPages.empty());
}

// The server's count moving between pages means a row seen on an earlier page may be gone: the
// list is walked again, so a product removed meanwhile does not stay on sale.
TEST_F(DbCatalogRepository, AProductRemovedBetweenPagesIsDroppedAndNoLiveOneIsLost) {
    QList<Product> firstPage = numberedProducts(1, 500);
    remote->productPages.insert(1, firstPage);
    remote->productPages.insert(2, {product("590")});
    remote->productTotal = 501;
    remote->beforeProductPage = [this](int page) {
        if (page != 2 || remote->productTotal != 501) return;
        // Product 7 goes on the server once page 1 has been read.
        remote->productPages[1].removeAt(6);
        remote->productPages[1].append(product("590"));
        remote->productPages.remove(2);
        remote->productTotal = 500;
    };
    runTask(repo.getProducts(true));
    const QStringList local = localProductIds();
    EXPECT_EQ(local.size(), 500);
    EXPECT_FALSE(local.contains("7"));
    EXPECT_TRUE(local.contains("590"));
}

// A walk that never sees the list hold still deletes nothing and says so: a server that answers
// the first page whatever number is asked, and one whose list changes under every walk.
TEST_F(DbCatalogRepository, AListThatNeverHoldsStillFailsWithoutDeleting) {
    struct Case {
        const char *name;
        std::function<void(int)> beforePage;
        std::optional<qint64> total;
    };
    const Case cases[] = {
        {"page number ignored", [this](int page) { remote->productPages[page] = remote->productPages[1]; }, {}},
        {"count moves on every walk",
         [this](int page) {
             if (page == 2) remote->productTotal = *remote->productTotal + 1;
         },
         501},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(products->upsertAll({product("stale")}));
        remote->productPages.clear();
        remote->productPages.insert(1, numberedProducts(1, 500));
        remote->productPages.insert(2, {product("501")});
        remote->productTotal = c.total;
        remote->beforeProductPage = c.beforePage;
        try {
            runTask(repo.getProducts(true));
            ADD_FAILURE() << "a list that never held still was taken as whole";
        } catch (const std::runtime_error &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("La lista cambió en el servidor")) << error.what();
        }
        EXPECT_TRUE(localProductIds().contains("stale"));
    }
}

// Pages by number shift when a row is added between them: the row at the end of the first page
// comes again on the second, and the walk starts over so the list it keeps is one the server held.
TEST_F(DbCatalogRepository, AProductAddedBetweenPagesIsWalkedAgainAndKept) {
    runTask(products->upsertAll({product("stale")}));
    remote->productPages.insert(1, numberedProducts(2, 500));
    remote->productPages.insert(2, {product("502")});
    remote->productTotal = 501;
    bool added = false;
    remote->beforeProductPage = [&](int page) {
        if (page != 2 || added) return;
        added = true;  // product 1 arrives on the server once page 1 has been read
        remote->productPages[1] = numberedProducts(1, 500);
        remote->productPages[2] = {product("501"), product("502")};
        remote->productTotal = 502;
    };
    runTask(repo.getProducts(true));
    const QStringList local = localProductIds();
    EXPECT_EQ(local.size(), 502);
    EXPECT_TRUE(local.contains("1"));
    EXPECT_FALSE(local.contains("stale"));
    EXPECT_EQ(remote->requestedPages, (std::vector<int>{1, 2, 3, 1, 2}));
}

// Every page of customers, and after a whole list only those the server still lists: deleted and
// deactivated customers are no longer offered.
TEST_F(DbCatalogRepository, ContactsFollowEveryPageAndDropTheOnesNoLongerListed) {
    QList<Contact> all;
    for (int i = 1; i <= 323; ++i) {
        Contact c;
        c.id = QString::number(i);
        c.name = QStringLiteral("Cliente %1").arg(i);
        c.isCustomer = true;
        all.append(c);
    }
    remote->contactPages = all;
    remote->contacts = all.mid(0, 300);
    remote->contactTotal = 323;
    Contact deleted;
    deleted.id = "9001";
    deleted.name = "Borrado";
    deleted.isCustomer = true;
    Contact deactivated = deleted;
    deactivated.id = "9002";
    deactivated.name = "Dado de baja";
    runTask(contacts->upsertAll({deleted, deactivated}));

    EXPECT_EQ(runTask(repo.getContacts(true)).size(), 323);
    const QList<Contact> local = runTask(repo.getContacts(false, QStringLiteral("customer")));
    EXPECT_EQ(local.size(), 323);
    EXPECT_FALSE(std::any_of(local.begin(), local.end(), [](const Contact &c) { return c.id.startsWith("900"); }));
    EXPECT_EQ(remote->contactRequests, (QStringList{"1", "2"}));

    // An empty answer keeps them all; a failed page drops none.
    remote->contacts = {};
    runTask(repo.getContacts(true));
    EXPECT_EQ(runTask(contacts->getAll()).size(), 323);
    remote->contacts = all.mid(0, 300);
    remote->contactPages = {};
    remote->contactsError = std::make_exception_ptr(ServerException());
    EXPECT_THROW(runTask(repo.getContacts(true)), ServerException);
    EXPECT_EQ(runTask(contacts->getAll()).size(), 323);
}

// The device's currencies are the server's list: a base the back office replaced is gone, and
// exactly one base is left even when the server flags two.
TEST_F(DbCatalogRepository, CurrenciesAreTheServersListWithOneBase) {
    const auto currency = [](const char *id, const char *code, bool base, std::optional<double> rate) {
        CurrencyInfo c;
        c.id = QString::fromLatin1(id);
        c.code = QString::fromLatin1(code);
        c.isBase = base;
        c.exchangeRate = rate;
        return c;
    };
    remote->currencies = {currency("1", "CUP", true, 1.0), currency("2", "USD", false, 320.0)};
    runTask(repo.syncCurrencies());
    remote->currencies = {currency("2", "USD", false, 320.0), currency("3", "CUX", true, 1.0),
                          currency("4", "EUR", true, 350.0)};
    runTask(repo.syncCurrencies());
    QStringList ids, bases;
    for (const CurrencyInfo &c : runTask(repo.getCurrencies())) {
        ids.append(c.id);
        if (c.isBase) bases.append(c.id);
    }
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"2", "3", "4"}));
    EXPECT_EQ(bases, QStringList{"3"});  // the server's first base

    remote->currencies = {};
    runTask(repo.syncCurrencies());  // an empty answer is no proof: the local list stays
    EXPECT_EQ(runTask(repo.getCurrencies()).size(), 3);
}

// A rate that cannot be true never replaces the stored one; a new currency with one has none.
TEST_F(DbCatalogRepository, ARateThatIsNotPositiveAndFiniteKeepsTheStoredOne) {
    CurrencyInfo usd;
    usd.id = "2";
    usd.code = "USD";
    usd.exchangeRate = 320.0;
    remote->currencies = {usd};
    runTask(repo.syncCurrencies());
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        usd.exchangeRate = bad;
        CurrencyInfo fresh;
        fresh.id = "7";
        fresh.code = "MLC";
        fresh.exchangeRate = bad;
        remote->currencies = {usd, fresh};
        runTask(repo.syncCurrencies());
        QHash<QString, CurrencyInfo> byId;
        for (const CurrencyInfo &c : runTask(repo.getCurrencies())) byId.insert(c.id, c);
        EXPECT_EQ(byId.value("2").exchangeRate, 320.0);
        EXPECT_FALSE(byId.value("7").exchangeRate.has_value());
    }
    usd.exchangeRate = 330.0;
    remote->currencies = {usd};
    runTask(repo.syncCurrencies());
    EXPECT_EQ(runTask(repo.getCurrencies()).first().exchangeRate, 330.0);
}
