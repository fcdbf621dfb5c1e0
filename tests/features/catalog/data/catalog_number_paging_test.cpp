// The catalogue against a back office that pages only by number ("page" and "perPage"), whose
// lists change between two pages of a pull.
#include "core/api/api_client.h"
#include "core/auth/token_storage.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/catalog/data/catalog_test_support.h"
#include "services/location_photo_cache_service.h"
#include "support/fake_connectivity.h"
#include "support/in_memory_secure_store.h"
#include "support/run_task.h"
#include "support/scripted_server.h"
#include "support/tenant_db.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using testsupport::runTask;

namespace {

// One list of the number-paging back office: its rows in id order, and a change it may make each
// time it has answered a page (run on the server's thread, under the lock, with the page number).
struct NumberPagedList {
    std::vector<int> ids;
    std::function<void(int, std::vector<int> &)> afterPage;
};

class NumberPagingBackoffice {
public:
    NumberPagingBackoffice() {
        server.setHandler([this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
    }
    // The lists are destroyed before the server member: a late request must not reach them.
    ~NumberPagingBackoffice() { server.stop(); }

    void setList(const std::string &path, NumberPagedList list) {
        std::lock_guard lock(m_mutex);
        m_lists[path] = std::move(list);
    }
    std::vector<int> ids(const std::string &path) {
        std::lock_guard lock(m_mutex);
        return m_lists[path].ids;
    }
    // The pages asked for a path, in order.
    std::vector<int> pagesAsked(const std::string &path) {
        std::vector<int> pages;
        for (const auto &r : server.requests()) {
            if (r.path != "/api" + path) continue;
            const auto at = r.target.find("page=");
            pages.push_back(at == std::string::npos ? 0 : std::stoi(r.target.substr(at + 5)));
        }
        return pages;
    }

    testsupport::ScriptedServer server;

private:
    void answer(const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(m_mutex);
        const std::string path = req.path.substr(4);  // past "/api"
        const auto found = m_lists.find(path);
        if (found == m_lists.end()) {
            res.status = 404;
            return;
        }
        NumberPagedList &list = found->second;
        const int page = req.has_param("page") ? std::max(1, std::stoi(req.get_param_value("page"))) : 1;
        const int perPage = req.has_param("perPage") ? std::stoi(req.get_param_value("perPage")) : 20;
        nlohmann::json items = nlohmann::json::array();
        for (size_t i = static_cast<size_t>((page - 1) * perPage); i < list.ids.size() && items.size() < size_t(perPage);
             ++i) {
            const int id = list.ids[i];
            items.push_back({{"id", id}, {"name", "Fila " + std::to_string(id)}, {"isCustomer", true}});
        }
        const nlohmann::json body{
            {"result", {{"items", items}, {"total", list.ids.size()}, {"page", page}, {"perPage", perPage}}}};
        res.set_content(body.dump(), "application/json");
        if (list.afterPage) list.afterPage(page, list.ids);
    }

    std::mutex m_mutex;
    std::map<std::string, NumberPagedList> m_lists;
};

std::vector<int> pagedIds(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

Product pagedProduct(const QString &id) {
    Product p;
    p.id = id;
    p.name = QStringLiteral("Local ") + id;
    return p;
}

template <typename T>
QStringList sortedPagedIds(const QList<T> &rows) {
    QStringList ids;
    for (const T &row : rows) ids.append(row.id);
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); });
    return ids;
}

QStringList pagedIdTexts(const std::vector<int> &ids) {
    QStringList out;
    for (int id : ids) out.append(QString::number(id));
    return out;
}

class NumberPagedCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        store->values.insert("access_token", "token");
        HttpClientOptions options = defaultApiClientOptions();
        options.baseUrl = backoffice.server.baseUrl();
        api = std::make_shared<ApiClient>(std::make_shared<TokenStorage>(store), options);
        auth->signIn(std::nullopt);
        repo = std::make_shared<CatalogRepository>(
            std::make_shared<CatalogRemoteSource>(api), auth, products, locations, contacts,
            std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
            std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db),
            connectivity, std::make_shared<LocationPhotoCacheService>(locations, connectivity, api));
    }

    NumberPagingBackoffice backoffice;
    std::shared_ptr<testsupport::InMemorySecureStore> store = std::make_shared<testsupport::InMemorySecureStore>();
    std::shared_ptr<ApiClient> api;
    testsupport::TenantDb tenant;
    std::shared_ptr<AppDatabase> db = tenant.db();
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<ProductDao> products = std::make_shared<ProductDao>(db);
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<ContactDao> contacts = std::make_shared<ContactDao>(db);
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<CatalogRepository> repo;
};

}  // namespace

// Every list longer than a page comes whole, each page asked by its number.
TEST_F(NumberPagedCatalog, EveryPageOfEveryListComesByNumber) {
    backoffice.setList("/product", {pagedIds(1, 1201), {}});
    backoffice.setList("/location", {pagedIds(1, 320), {}});
    backoffice.setList("/contact", {pagedIds(1, 650), {}});

    EXPECT_EQ(sortedPagedIds(runTask(repo->getProducts(true))), pagedIdTexts(pagedIds(1, 1201)));
    EXPECT_EQ(sortedPagedIds(runTask(repo->getLocations(true))), pagedIdTexts(pagedIds(1, 320)));
    EXPECT_EQ(runTask(repo->getContacts(true)).size(), 650);
    EXPECT_EQ(backoffice.pagesAsked("/product"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backoffice.pagesAsked("/location"), (std::vector<int>{1, 2}));
    EXPECT_EQ(backoffice.pagesAsked("/contact"), (std::vector<int>{1, 2, 3}));
}

// Between the first and the second page a product is deleted and two are added: page 2 by number
// then starts one row later and the product that slid onto page 1 is never seen. The count moved,
// so the pull walks the list again and keeps exactly what the server holds.
TEST_F(NumberPagedCatalog, RowsAddedAndRemovedBetweenPagesLeaveTheServersList) {
    runTask(products->upsertAll({pagedProduct("9000"), pagedProduct("501")}));
    auto changed = std::make_shared<bool>(false);
    backoffice.setList("/product", {pagedIds(1, 1200), [changed](int page, std::vector<int> &ids) {
                                        if (page != 1 || *changed) return;
                                        *changed = true;
                                        ids.erase(std::find(ids.begin(), ids.end(), 7));
                                        ids.push_back(1201);
                                        ids.push_back(1202);
                                    }});

    const QStringList local = sortedPagedIds(runTask(repo->getProducts(true)));

    EXPECT_EQ(local, pagedIdTexts(backoffice.ids("/product")));
    EXPECT_FALSE(local.contains("7")) << "a deleted product stays on sale";
    EXPECT_TRUE(local.contains("501")) << "a live product was dropped";
    EXPECT_FALSE(local.contains("9000"));
    EXPECT_EQ(backoffice.pagesAsked("/product"), (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

// A list that changes under every walk (the server keeps adding customers) is not taken as whole:
// no local row goes, and the pull fails with a reason a person can read.
TEST_F(NumberPagedCatalog, AListThatKeepsChangingDeletesNothing) {
    Contact saved;
    saved.id = "9000";
    saved.name = "Cliente guardado";
    runTask(contacts->upsertAll({saved}));
    backoffice.setList("/contact", {pagedIds(1000, 1400), [](int page, std::vector<int> &ids) {
                                        if (page == 1) ids.insert(ids.begin(), ids.front() - 1);
                                    }});
    try {
        runTask(repo->getContacts(true));
        ADD_FAILURE() << "a list that never held still was taken as whole";
    } catch (const std::runtime_error &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("La lista cambió en el servidor")) << error.what();
    }
    const QList<Contact> local = runTask(contacts->getAll());
    EXPECT_TRUE(std::any_of(local.begin(), local.end(), [](const Contact &c) { return c.id == "9000"; }));
    EXPECT_EQ(backoffice.pagesAsked("/contact"), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}
