// The paged lists of products, stock, sales and returns answer every page, the last ones included,
// with the rows and the order that a plain LIMIT/OFFSET read of the whole ordered list gives: ties of the
// change time broken by id, both directions, with and without a change time, with the store and
// status filters, and the stock rows' first automatic conversion.
#include "server_api.h"
#include "support/backoffice_rows.h"

#include <sqlite3.h>

#include <string>
#include <vector>

using servertest::Api;
using servertest::json;
using testsupport::BackofficeTest;
namespace demo = testsupport::demo;

namespace {

// Straight SQL on the server's file, beside the running server.
class ServerFile {
public:
    explicit ServerFile(const std::string &path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) throw std::runtime_error("server file");
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~ServerFile() { sqlite3_close(m_db); }
    void exec(const std::string &sql) {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "sqlite";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }
    // The first column of every row, as text, with the texts bound in order (an empty one as NULL).
    std::vector<std::string> column(const std::string &sql, const std::vector<std::string> &binds) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        for (size_t i = 0; i < binds.size(); ++i) {
            if (binds[i].empty()) sqlite3_bind_null(st, int(i) + 1);
            else sqlite3_bind_text(st, int(i) + 1, binds[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto *text = sqlite3_column_text(st, 0);
            out.emplace_back(text ? reinterpret_cast<const char *>(text) : "null");
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3 *m_db = nullptr;
};

std::string idText(const json &id) { return id.is_string() ? id.get<std::string>() : std::to_string(id.get<int64_t>()); }

// What the plain read of the whole list puts on one page.
std::vector<std::string> slice(const std::vector<std::string> &all, int page, int perPage) {
    std::vector<std::string> out;
    for (size_t i = size_t(page - 1) * perPage; i < all.size() && i < size_t(page) * perPage; ++i) out.push_back(all[i]);
    return out;
}

// Pages 1, 2, one in the middle, the last two and the one after the last, each compared with the
// reference; `line` turns an item into the text compared.
template <typename Line>
void expectPagesMatch(Api &api, const std::string &path, int perPage, const std::vector<std::string> &reference,
                      Line line) {
    const int pages = int((reference.size() + perPage - 1) / perPage);
    ASSERT_GE(pages, 4) << path;
    for (int page : {1, 2, pages / 2, pages - 1, pages, pages + 1}) {
        auto answer = api.get(path + "&perPage=" + std::to_string(perPage) + "&page=" + std::to_string(page));
        ASSERT_EQ(answer.status, 200) << path;
        const json result = answer.result();
        EXPECT_EQ(result["total"].get<size_t>(), reference.size()) << path;
        std::vector<std::string> got;
        for (const json &item : result["items"]) got.push_back(line(item));
        EXPECT_EQ(got, slice(reference, page, perPage)) << path << " page " << page;
    }
}

}  // namespace

using ServerPaging = BackofficeTest;

TEST_F(ServerPaging, StockPagesKeepTheOrderAndTheConversionColumnsOfAPlainRead) {
    testsupport::fillServerStockRows(backoffice.dbPath(), 430);
    ServerFile file(backoffice.dbPath());
    // Many rows share a change time, so the id decides their order; a second store holds some.
    file.exec("UPDATE inventory_items SET updated_at = '2026-01-01T09:00:00.000Z' WHERE id % 3 = 0");
    file.exec("UPDATE inventory_items SET location_id = (SELECT MAX(id) FROM locations WHERE organization_id = 1) "
              "WHERE id % 5 = 0 AND organization_id = 1 AND NOT EXISTS (SELECT 1 FROM inventory_items t WHERE "
              "t.product_id = inventory_items.product_id AND t.location_id = (SELECT MAX(id) FROM locations WHERE "
              "organization_id = 1))");
    // Automatic conversions: the first active one of a product counts, an inactive or a manual one
    // does not, and the child's stock at the row's store is shown where it has a row there.
    file.exec("INSERT INTO product_conversion_links (organization_id, from_product_id, from_quantity, to_product_id, "
              "to_quantity, auto_apply_on_sale, is_active, created_at, modified_at) SELECT 1, p.id, 1, c.id, 25, 1, 1, "
              "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM products p JOIN products c ON c.id = p.id + 1 "
              "WHERE p.organization_id = 1 AND p.id % 4 = 0");
    file.exec("INSERT INTO product_conversion_links (organization_id, from_product_id, from_quantity, to_product_id, "
              "to_quantity, auto_apply_on_sale, is_active, created_at, modified_at) SELECT 1, p.id, 1, c.id, 10, 1, 1, "
              "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM products p JOIN products c ON c.id = p.id + 2 "
              "WHERE p.organization_id = 1 AND p.id % 8 = 0");
    file.exec("INSERT INTO product_conversion_links (organization_id, from_product_id, from_quantity, to_product_id, "
              "to_quantity, auto_apply_on_sale, is_active, created_at, modified_at) SELECT 1, p.id, 1, c.id, 5, x.a, "
              "x.b, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM products p JOIN products c ON c.id = "
              "p.id + 3 JOIN (SELECT 0 AS a, 1 AS b UNION ALL SELECT 1, 0) x WHERE p.organization_id = 1 AND "
              "p.id % 6 = 1");

    // The stock list as one read of the whole ordered list gave it, per row: id, product, stock,
    // store and the conversion's child, its name and its stock at the row's store.
    const std::string reference =
        "SELECT i.id || '|' || i.product_id || '|' || i.current_stock || '|' || l.name || '|' || "
        "COALESCE(k.to_product_id, '-') || '|' || COALESCE(tp.name, '-') || '|' || COALESCE((SELECT current_stock FROM "
        "inventory_items t WHERE t.product_id = k.to_product_id AND t.location_id = i.location_id), '-') "
        "FROM inventory_items i JOIN products p ON p.id = i.product_id JOIN locations l ON l.id = i.location_id "
        "LEFT JOIN product_conversion_links k ON k.id = (SELECT id FROM product_conversion_links x WHERE "
        "x.from_product_id = i.product_id AND x.is_active = 1 AND x.auto_apply_on_sale = 1 ORDER BY id LIMIT 1) "
        "LEFT JOIN products tp ON tp.id = k.to_product_id WHERE i.organization_id = 1 AND (?1 IS NULL OR "
        "i.updated_at >= ?1) ORDER BY i.updated_at ";
    auto line = [](const json &r) {
        return idText(r["id"]) + "|" + idText(r["productId"]) + "|" + std::to_string(r["currentStock"].get<double>()) +
               "|" + r["locationName"].get<std::string>() + "|" +
               (r["displayOpenBagChildProductId"].is_null() ? "-" : idText(r["displayOpenBagChildProductId"])) + "|" +
               (r["displayOpenBagChildProductName"].is_null() ? "-" : r["displayOpenBagChildProductName"].get<std::string>()) +
               "|" +
               (r["displayOpenBagChildProductId"].is_null() ? "-"
                                                              : std::to_string(r["displayOpenBagInChildSaleUnits"].get<double>()));
    };
    // SQLite prints reals its own way; the reference's numbers are read back the same way as the
    // answer's, so compare them as doubles printed alike.
    auto normalised = [&](std::vector<std::string> rows) {
        for (std::string &row : rows) {
            std::vector<std::string> parts;
            size_t at = 0;
            while (true) {
                const size_t bar = row.find('|', at);
                parts.push_back(row.substr(at, bar - at));
                if (bar == std::string::npos) break;
                at = bar + 1;
            }
            for (size_t i : {size_t(2), size_t(6)})
                if (parts[i] != "-") parts[i] = std::to_string(std::stod(parts[i]));
            // A child without a row at the store shows 0.
            if (parts[4] != "-" && parts[6] == "-") parts[6] = std::to_string(0.0);
            row.clear();
            for (size_t i = 0; i < parts.size(); ++i) row += (i ? "|" : "") + parts[i];
        }
        return rows;
    };

    Api api(backoffice, demo::kAdmin);
    const std::string since = "2026-01-01T08:03:00.000Z";
    for (const char *dir : {"ASC", "DESC"}) {
        const std::string order = std::string(dir) + ", i.id " + dir;
        const std::string sort = std::string("&sortOrder=") + (std::string(dir) == "ASC" ? "asc" : "desc");
        expectPagesMatch(api, "/inventory?x=1" + sort, 100, normalised(file.column(reference + order, {""})), line);
        expectPagesMatch(api, "/inventory?updatedAfter=" + since + sort, 30,
                         normalised(file.column(reference + order, {since})), line);
    }
}

// Products, with another organisation's products among this one's ids: a page holds only the
// organisation's products, in the order of a plain read, both directions.
TEST_F(ServerPaging, ProductPagesKeepTheOrderOfAPlainRead) {
    testsupport::fillServerStockRows(backoffice.dbPath(), 120);
    {
        ServerFile file(backoffice.dbPath());
        file.exec("INSERT INTO products (organization_id, name, price, cost, created_at, updated_at) SELECT "
                  "(SELECT MIN(id) FROM organizations WHERE id <> 1), name || ' (otra)', 1, 1, created_at, updated_at "
                  "FROM products WHERE organization_id = 1 AND id % 3 = 0");
    }
    testsupport::fillServerStockRows(backoffice.dbPath(), 260);
    ServerFile file(backoffice.dbPath());
    const std::string others = file.column("SELECT COUNT(*) FROM products WHERE organization_id <> 1", {})[0];
    ASSERT_NE(others, "0");
    Api api(backoffice, demo::kAdmin);
    auto id = [](const json &item) { return idText(item["id"]); };
    const std::string products = "SELECT id FROM products WHERE organization_id = 1 ORDER BY id ";
    expectPagesMatch(api, "/product?x=1", 50, file.column(products + "ASC", {}), id);
    expectPagesMatch(api, "/product?sortOrder=asc", 37, file.column(products + "ASC", {}), id);
    expectPagesMatch(api, "/product?sortOrder=desc", 50, file.column(products + "DESC", {}), id);
}

TEST_F(ServerPaging, SalesAndReturnsPagesKeepTheOrderOfAPlainRead) {
    testsupport::fillServerSales(backoffice.dbPath(), 260);
    testsupport::fillServerSaleReturns(backoffice.dbPath(), 240);
    ServerFile file(backoffice.dbPath());
    // Shared creation and change times, another store and another status for some.
    file.exec("UPDATE sale_orders SET created_at = '2026-01-01T09:00:00.000Z' WHERE id % 3 = 0");
    file.exec("UPDATE sale_orders SET updated_at = '2026-01-01T09:30:00.000Z' WHERE id % 4 = 0");
    file.exec("UPDATE sale_orders SET location_id = (SELECT MAX(id) FROM locations WHERE organization_id = 1) "
              "WHERE id % 5 = 0");
    file.exec("UPDATE sale_orders SET status = 'draft' WHERE id % 7 = 0 AND folio LIKE 'CARGA-%'");
    file.exec("UPDATE sale_returns SET created_at = '2026-01-01T09:00:00.000Z' WHERE id % 3 = 0");
    file.exec("UPDATE sale_returns SET updated_at = '2026-01-01T09:30:00.000Z' WHERE id % 4 = 0");
    const std::string store = file.column("SELECT MAX(id) FROM locations WHERE organization_id = 1", {})[0];
    const std::string since = "2026-01-01T08:02:00.000Z";
    Api api(backoffice, demo::kAdmin);
    auto id = [](const json &item) { return idText(item["id"]); };

    const std::string sales = "SELECT id FROM sale_orders WHERE organization_id = 1 AND (?1 IS NULL OR updated_at >= ?1) "
                              "AND (?2 IS NULL OR location_id = ?2) AND (?3 IS NULL OR status = ?3) ORDER BY ";
    struct SalesCase {
        std::string query, since, store, status, order;
        int perPage;
    };
    const std::vector<SalesCase> saleCases{
        {"/sale-order?x=1", "", "", "", "created_at DESC, id DESC", 50},
        {"/sale-order?sortOrder=asc", "", "", "", "created_at ASC, id ASC", 50},
        {"/sale-order?updatedAfter=" + since, since, "", "", "updated_at ASC, id ASC", 20},
        {"/sale-order?sortOrder=desc&updatedAfter=" + since, since, "", "", "updated_at DESC, id DESC", 20},
        {"/sale-order?locationId=" + store, "", store, "", "created_at DESC, id DESC", 10},
        {"/sale-order?status=confirmed&updatedAfter=" + since, since, "", "confirmed", "updated_at ASC, id ASC", 20},
    };
    for (const SalesCase &c : saleCases)
        expectPagesMatch(api, c.query, c.perPage, file.column(sales + c.order, {c.since, c.store, c.status}), id);

    const std::string returns =
        "SELECT r.id FROM sale_returns r JOIN sale_orders s ON s.id = r.sale_order_id JOIN locations l ON "
        "l.id = r.location_id WHERE r.organization_id = 1 AND (?1 IS NULL OR r.updated_at >= ?1) ORDER BY ";
    const std::vector<std::pair<std::string, std::string>> returnCases{
        {"/sale-return?x=1", "r.created_at DESC, r.id DESC"},
        {"/sale-return?sortOrder=asc", "r.created_at ASC, r.id ASC"},
        {"/sale-return?sortOrder=asc&updatedAfter=" + since, "r.updated_at ASC, r.id ASC"},
        {"/sale-return?updatedAfter=" + since, "r.updated_at DESC, r.id DESC"},
    };
    for (const auto &[query, order] : returnCases) {
        const bool changed = query.find("updatedAfter") != std::string::npos;
        expectPagesMatch(api, query, changed ? 20 : 50, file.column(returns + order, {changed ? since : ""}), id);
    }
}

// A page's total is the list's count when that page is asked for: a write between two pages, made
// by the server itself or by another connection to its file, shows in the next page's total.
TEST_F(ServerPaging, ATotalFollowsEveryWriteBetweenTwoPages) {
    testsupport::fillServerStockRows(backoffice.dbPath(), 250);
    testsupport::fillServerSales(backoffice.dbPath(), 120);
    ServerFile file(backoffice.dbPath());
    Api api(backoffice, demo::kAdmin);
    auto total = [&](const std::string &path) {
        const auto answer = api.get(path);
        EXPECT_EQ(answer.status, 200) << path;
        return answer.result()["total"].get<long long>();
    };
    auto counted = [&](const std::string &sql) { return std::stoll(file.column(sql, {})[0]); };

    // Stock, written by another connection: rows added, then rows removed.
    const std::string stockRows = "SELECT COUNT(*) FROM inventory_items WHERE organization_id = 1";
    const long long before = counted(stockRows);
    EXPECT_EQ(total("/inventory?perPage=100&page=1"), before);
    testsupport::fillServerStockRows(backoffice.dbPath(), 262);
    ASSERT_EQ(counted(stockRows), before + 12);
    EXPECT_EQ(total("/inventory?perPage=100&page=2"), before + 12);
    file.exec("DELETE FROM inventory_items WHERE id IN (SELECT id FROM inventory_items WHERE organization_id = 1 "
              "ORDER BY id DESC LIMIT 5)");
    EXPECT_EQ(total("/inventory?perPage=100&page=3"), before + 7);

    // Stock, written by the server: an entry brings a row into the rows changed since a time.
    file.exec("UPDATE inventory_items SET updated_at = '2000-01-01T00:00:00.000Z' WHERE organization_id = 1 AND "
              "product_id = 9 AND location_id = 1");
    const std::string since = "/inventory?updatedAfter=2000-01-01T00:00:00.001Z&perPage=100&page=";
    const std::string changedRows = stockRows + " AND updated_at >= '2000-01-01T00:00:00.001Z'";
    const long long changedBefore = counted(changedRows);
    EXPECT_EQ(total(since + "1"), changedBefore);
    const auto entry = api.post("/inventory-movement", json{{"productId", 9}, {"locationId", 1}, {"type", 0},
                                                            {"quantity", 5.0}, {"reason", "purchase"}});
    ASSERT_EQ(entry.status, 201) << entry.raw;
    ASSERT_EQ(counted(changedRows), changedBefore + 1);
    EXPECT_EQ(total(since + "2"), changedBefore + 1);

    // Sales, written by the server: a new sale between two pages.
    const long long sales = counted("SELECT COUNT(*) FROM sale_orders WHERE organization_id = 1");
    EXPECT_EQ(total("/sale-order?perPage=50&page=1"), sales);
    const auto sale = api.post("/sale-order", json{{"locationId", 1}, {"discountAmount", 0.0},
                                                  {"items", {{{"productId", 1}, {"quantity", 1}, {"discount", 0.0}}}}});
    ASSERT_EQ(sale.status, 201) << sale.raw;
    EXPECT_EQ(total("/sale-order?perPage=50&page=2"), sales + 1);
}
