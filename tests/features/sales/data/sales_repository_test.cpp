// The sales repository on a real tenant database: recording a sale with its stock effects,
// confirming and cancelling, reading, and the pull of recent sales (from a scripted list source).
#include "features/sales/data/sales_repository.h"

#include "core/api/api_exception.h"
#include "core/database/app_database.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/money.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/domain/sale_request_amounts.h"
#include "support/fake_clock.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

using testsupport::runTask;

namespace {

// Answers the list read from a function of the page number and records every query.
class ScriptedSalesRemote : public SalesRemoteSource {
public:
    // The base gets no API object, so getSales, overridden below, is the one remote call a test
    // here can rely on.
    ScriptedSalesRemote() : SalesRemoteSource(nullptr) {}
    // Must be set before a pull that reaches the remote: calling an empty std::function throws
    // std::bad_function_call. Tests that expect no request leave it unset and check queries
    // instead.
    std::function<PaginatedSales(int page, const QueryParams &)> answer;
    QList<QueryParams> queries;

    QCoro::Task<PaginatedSales> getSales(QueryParams query, RequestContext) override {
        // Recorded before the answer is computed, so a page whose answer throws still counts as
        // asked for.
        queries.append(query);
        // A query without a page reads as the first page.
        int page = 1;
        for (const auto &[key, value] : query)
            if (key == QLatin1String("page")) page = value.toInt();
        co_return answer(page, query);
    }
};

// Gives an invalid QVariant when the key is absent, so isValid() tells a parameter that was not
// sent from one sent empty.
QVariant param(const QueryParams &query, const char *key) {
    for (const auto &[name, value] : query)
        if (name == QLatin1String(key)) return value;
    return {};
}

// A sale as the server would list it, without lines, payments or shift. Both times are the same
// instant, so a test that sets updatedAt also fixes where the sale stands in time.
Sale serverSale(const QString &id, const QDateTime &updatedAt, SaleStatus status = SaleStatus::confirmed) {
    Sale sale;
    sale.id = id;
    sale.folio = QStringLiteral("V-") + id;
    sale.locationId = QStringLiteral("1");
    sale.status = status;
    sale.total = 100;
    sale.createdAt = updatedAt;
    sale.updatedAt = updatedAt;
    return sale;
}

// In UTC, because the pull test compares the time sent as text ending in Z.
const QDateTime kBase(QDate(2026, 1, 10), QTime(8, 0), Qt::UTC);

// A server holding `total` sales changed at kBase + i seconds, ascending, `perPage` a page.
PaginatedSales pageOf(int page, int perPage, int total, int firstNumber = 1, bool sameInstant = false) {
    PaginatedSales result;
    result.page = page;
    result.limit = perPage;
    result.total = total;
    // Page 3 of 120 sales at 50 a page runs from i = 100 to 119 and holds 20. Page 4 would start
    // at 150 and be empty, still reporting a total of 120. With sameInstant every sale is at
    // kBase, so the time does not advance from page to page.
    for (int i = (page - 1) * perPage; i < qMin(total, page * perPage); ++i)
        result.items.append(serverSale(QString::number(firstNumber + i), sameInstant ? kBase : kBase.addSecs(i)));
    return result;
}

// Many tests use product 99 or 98, which they never add to the products table, so the sale is
// stored and queued without touching stock.
CreateSaleLineRequest line(const QString &productId, qint64 quantity, double price = 10) {
    CreateSaleLineRequest l;
    l.productId = productId;
    l.productName = QStringLiteral("Producto ") + productId;
    l.quantity = quantity;
    l.unitPrice = price;
    return l;
}

// The reference is set on every payment made here, which lets the first test show that the stored
// payments_json leaves it out.
CreateSaleOrderPaymentRequest payment(qint64 method, double amount) {
    CreateSaleOrderPaymentRequest p;
    p.paymentMethodId = method;
    p.amount = amount;
    p.reference = QStringLiteral("ref");
    return p;
}

// Payments stay unset, which makes the recorded sale a draft.
CreateSaleRequest request(QList<CreateSaleLineRequest> lines, QString location = QStringLiteral("1")) {
    CreateSaleRequest r;
    r.locationId = std::move(location);
    r.items = std::move(lines);
    return r;
}

// The same, paid in full: a sale, not an order (only a sale opens a sack).
CreateSaleRequest paidRequest(QList<CreateSaleLineRequest> lines) {
    CreateSaleRequest r = request(std::move(lines));
    // The total can be taken only once the lines are in the request, since it is computed from
    // them.
    r.payments = QList<CreateSaleOrderPaymentRequest>{payment(1, r.total())};
    return r;
}

class DbSalesRepository : public ::testing::Test {
protected:
    // Declared first because db is taken from it in the next initializer. The clock, the
    // connectivity and the remote are shared objects that outlive a reopening, while the DAOs and
    // the repository are built anew.
    std::unique_ptr<testsupport::TenantDb> tenant = std::make_unique<testsupport::TenantDb>();
    std::shared_ptr<AppDatabase> db = tenant->db();
    std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
    std::shared_ptr<testsupport::FakeConnectivityGateway> connectivity =
        std::make_shared<testsupport::FakeConnectivityGateway>(true);
    std::shared_ptr<ScriptedSalesRemote> remote = std::make_shared<ScriptedSalesRemote>();
    std::shared_ptr<SaleDao> saleDao;
    std::shared_ptr<SyncQueueDao> queue;
    std::unique_ptr<SalesRepository> repo;

    void SetUp() override { build(); }

    // Run by SetUp and again by reopen(). The DAOs must be created from the current db each time,
    // since they hold the pointer they were given.
    void build() {
        saleDao = std::make_shared<SaleDao>(db, clock);
        queue = std::make_shared<SyncQueueDao>(db, clock);
        repo = std::make_unique<SalesRepository>(remote, saleDao, queue, connectivity, nullptr,
                                                 std::make_shared<DailySummaryDao>(db),
                                                 std::make_shared<ShiftDao>(db, clock), clock);
    }

    // Runs the function through the database and waits for its result, so the statements of a test
    // take effect in the order they are written.
    template <typename F>
    auto sql(F fn) {
        return runTask(db->run(std::move(fn)));
    }
    void exec(const QString &text, QList<SqlValue> params = {}) {
        sql([text, params](Db &d) { d.exec(text, params); });
    }
    // The first column of the first row as text ("" for NULL or no row), or as a number.
    QString scalar(const QString &text, QList<SqlValue> params = {}) {
        return sql([text, params](Db &d) {
            Statement st = d.prepare(text);
            st.bindAll(params);
            return st.step() ? st.text(0) : QString();
        });
    }
    // NULL and a row that does not exist both read as 0, so an expected 0 does not prove that the
    // row is there.
    int count(const QString &text, QList<SqlValue> params = {}) { return scalar(text, params).toInt(); }
    // Sums the rows of a product at one store. No row gives 0, the same as an empty stock.
    double stock(const QString &product, const QString &store = QStringLiteral("1")) {
        return scalar(QStringLiteral("SELECT COALESCE(SUM(current_stock), 0) FROM inventory_items WHERE product_id = ? "
                                     "AND location_id = ?"),
                      {product, store})
            .toDouble();
    }

    // With neither argument the product is an ordinary one whose stock a sale lowers. A service
    // type or a production store takes it out of the stock effects, as the movements test shows.
    void addProduct(const QString &id, std::optional<QString> tipo = std::nullopt,
                    std::optional<QString> productionStore = std::nullopt) {
        exec(QStringLiteral("INSERT INTO products (id, name, tipo, production_location_id) VALUES (?, ?, ?, ?)"),
             {id, QStringLiteral("Producto ") + id, tipo, productionStore});
    }
    void addStock(const QString &id, const QString &product, double quantity, const QString &store = QStringLiteral("1")) {
        exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, location_id, current_stock) VALUES (?, ?, ?, ?)"),
             {id, product, store, quantity});
    }
    void addStore(const QString &id, const QString &name) {
        exec(QStringLiteral("INSERT INTO locations (id, name) VALUES (?, ?)"), {id, name});
    }
    // The local id is what a sale's shift_id holds. The server id is what a pulled sale names its
    // shift by, and it is NULL for a shift that the server has not numbered.
    void addOpenShift(const QString &localId, qint64 store, std::optional<qint64> serverId = std::nullopt) {
        exec(QStringLiteral("INSERT INTO shifts (local_id, server_id, organization_id, location_id, opened_by_user_id, "
                            "opened_at, status) VALUES (?, ?, 1, ?, 1, '2026-01-15T08:00:00Z', 'open')"),
             {localId, serverId, store});
    }
    // The sack (10) of 25 kg feeding loose kilograms (11).
    void addSackLink(bool bidirectional = false) {
        addProduct(QStringLiteral("10"));
        addProduct(QStringLiteral("11"));
        // The local id and the server id are told apart on purpose: queued conversions must name
        // the link by the number 7, not by 'srv:7'.
        exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                            "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) "
                            "VALUES ('srv:7', 7, '10', 1, '11', 25, ?, 1, 1)"),
             {bidirectional});
    }
    // In id order, so a test can compare the sequence in which operations were queued.
    QList<SqlRow> queueRows(const QString &type) {
        return sql([type](Db &d) {
            return d.query(QStringLiteral("SELECT * FROM sync_queue WHERE entity_type = ? ORDER BY id"), {type});
        });
    }
    // Text that is not valid JSON gives an empty object, so a broken payload shows up as failed
    // value checks rather than as a parse error.
    QJsonObject payloadOf(const SqlRow &row) {
        return QJsonDocument::fromJson(row.value(QStringLiteral("payload_json")).toString().toUtf8()).object();
    }
    // Sorted as text. Within one sale the ids share their prefix, so the line position decides the
    // order.
    QStringList movementIds() {
        const SqlRows rows = sql(
            [](Db &d) { return d.query(QStringLiteral("SELECT id FROM inventory_movements ORDER BY id")); });
        QStringList ids;
        for (const SqlRow &row : rows) ids << row.value(QStringLiteral("id")).toString();
        return ids;
    }
    // Drops every object and opens the same file again, as after a crash.
    void reopen() {
        // The repository and the DAOs let go of the database before it is closed, so none of them
        // is left holding a closed one.
        repo.reset();
        saleDao.reset();
        queue.reset();
        runTask(db->close());
        // The folder is read from the old object before the assignment replaces it. Binding the
        // new one to the same tenant then opens the same file.
        db = std::make_shared<AppDatabase>(db->databasesFolder());
        runTask(db->bindToTenant(QStringLiteral("org_test")));
        // The new repository has no seller source: one set before reopening is gone and must be
        // set again if the test still needs it.
        build();
    }
};

TEST_F(DbSalesRepository, RecordsAPaidSaleLocallyWithItsCreateEntry) {
    addOpenShift(QStringLiteral("shift-a"), 1);
    // Two units at 15 make 30, which the two payments of 20 and 10 cover together. Product 99 is
    // unknown, so this test sees the sale alone, without stock effects.
    CreateSaleRequest r = request({line(QStringLiteral("99"), 2, 15)});
    r.payments = QList<CreateSaleOrderPaymentRequest>{payment(1, 20), payment(2, 10)};
    r.notes = QStringLiteral("mesa 4");
    const Sale sale = runTask(repo->createSale(r));

    // The id must be a version 4 UUID: a 4 opens the third group, and 8, 9, a or b opens the
    // fourth.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(sale.id)
                    .hasMatch())
        << sale.id.toStdString();
    // The folio is made from the id until the server gives one: an id starting 3fa85f64 gives
    // PROVISIONAL-3FA85F.
    EXPECT_EQ(sale.folio, QStringLiteral("PROVISIONAL-") + sale.id.left(6).toUpper());
    EXPECT_EQ(sale.status, SaleStatus::confirmed);
    EXPECT_FALSE(sale.isSynced);
    EXPECT_DOUBLE_EQ(sale.total, 30);
    ASSERT_EQ(sale.payments.size(), 2);
    EXPECT_EQ(sale.payments[1].paymentMethodId, 2);
    // The request named no method, and the sale says so with an empty optional instead of an empty
    // name.
    EXPECT_FALSE(sale.payments[1].paymentMethodName.has_value());

    const auto stored = runTask(saleDao->getById(sale.id));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->isSynced);
    EXPECT_EQ(stored->folio, sale.folio);
    // The sale joins the shift open at its store without the request naming it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT shift_id FROM sales WHERE id = ?"), {sale.id}), QStringLiteral("shift-a"));
    // A new sale has the same value in both columns. They differ once a server id is stored beside
    // the device's own, as in the confirm and pull tests below.
    EXPECT_EQ(scalar(QStringLiteral("SELECT local_id FROM sales WHERE id = ?"), {sale.id}), sale.id);
    // Compared as text, so key order and number format matter: QJsonObject writes its keys sorted
    // and 20.0 as 20. Neither the reference nor a missing method name leaves a key behind.
    EXPECT_EQ(scalar(QStringLiteral("SELECT payments_json FROM sales WHERE id = ?"), {sale.id}),
              QStringLiteral(R"([{"amount":20,"paymentMethodId":1},{"amount":10,"paymentMethodId":2}])"));

    const QList<SqlRow> entries = queueRows(QStringLiteral("sale"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].value(QStringLiteral("operation")).toString(), QStringLiteral("create"));
    EXPECT_EQ(entries[0].value(QStringLiteral("entity_local_id")).toString(), sale.id);
    const QJsonObject item = payloadOf(entries[0]).value(QStringLiteral("items")).toArray().at(0).toObject();
    EXPECT_EQ(item.value(QStringLiteral("productName")).toString(), QStringLiteral("Producto 99"));
    // Compared through QVariant, so the id may be queued as a number or as text.
    EXPECT_EQ(item.value(QStringLiteral("productId")).toVariant().toString(), QStringLiteral("99"));
    EXPECT_EQ(item.value(QStringLiteral("quantity")).toInt(), 2);
    EXPECT_TRUE(remote->queries.isEmpty()) << "recording a sale never calls the server";
}

// A sale recorded on the device shows the names the till knew (store, customer, seller, each
// payment's method) in the history, the detail and a reprint before it syncs; blank names read
// as none, and the queued body carries none of them.
TEST_F(DbSalesRepository, TheDevicesCopyKeepsTheNamesTheTillKnew) {
    // The seller is asked for through a callback when a sale is made, not passed in the request,
    // so a change of user between two sales is seen.
    repo->setSellerSource([] { return std::optional<SaleSeller>(SaleSeller{QStringLiteral("u7"), QStringLiteral("Ana")}); });
    CreateSaleRequest r = request({line(QStringLiteral("99"), 2, 15)});
    r.locationName = QStringLiteral("Tienda Centro");
    r.contactId = QStringLiteral("8");
    r.contactName = QStringLiteral("María Pérez");
    CreateSaleOrderPaymentRequest cash = payment(1, 20);
    cash.paymentMethodName = QStringLiteral("Efectivo");
    CreateSaleOrderPaymentRequest blank = payment(2, 10);
    blank.paymentMethodName = QStringLiteral("  ");
    r.payments = QList<CreateSaleOrderPaymentRequest>{cash, blank};
    const Sale made = runTask(repo->createSale(r));

    // Reading after a reopening proves that the names come from the file and not from an object
    // still in memory.
    reopen();
    const Sale stored = runTask(repo->getSaleById(made.id));
    EXPECT_EQ(stored.locationName, "Tienda Centro");
    EXPECT_EQ(stored.contactName, "María Pérez");
    EXPECT_EQ(stored.userId, "u7");
    EXPECT_EQ(stored.userName, "Ana");
    ASSERT_EQ(stored.payments.size(), 2);
    EXPECT_EQ(stored.payments[0].paymentMethodName, "Efectivo");
    EXPECT_FALSE(stored.payments[1].paymentMethodName);
    const QList<SqlRow> entries = queueRows(QStringLiteral("sale"));
    ASSERT_EQ(entries.size(), 1);
    const QString payload = entries[0].value(QStringLiteral("payload_json")).toString();
    // The names are for the device's own display. The server gets ids, so a name in the body would
    // be a second, possibly different, statement of the same thing.
    for (const char *name : {"Tienda Centro", "María Pérez", "Efectivo", "Ana"})
        EXPECT_FALSE(payload.contains(QString::fromUtf8(name))) << name;

    // Nobody signed in, and no customer: the copy names neither.
    repo->setSellerSource([] { return std::optional<SaleSeller>(); });
    CreateSaleRequest anonymous = request({line(QStringLiteral("99"), 1)});
    // A contact name without a contactId is a label for "no customer" and is not kept as a
    // customer's name.
    anonymous.contactName = QStringLiteral("Sin cliente");
    const Sale second = runTask(repo->getSaleById(runTask(repo->createSale(anonymous)).id));
    EXPECT_FALSE(second.userId);
    EXPECT_FALSE(second.contactName);
}

// The device's copy holds what was charged: each line and the total on the base currency's grid
// (as the server keeps them), and a payment in dollars keeps its currency, amount in it and rate.
TEST_F(DbSalesRepository, TheDevicesCopyHoldsWhatWasChargedToTheCent) {
    struct Case {
        QList<CreateSaleLineRequest> lines;
        int decimals;
        double discount;
        QList<double> lineTotals;
        double total;
    };
    // Prices are rounded before they are multiplied. At 2 decimals 0.335 becomes 0.34 and three
    // make 1.02, where rounding 1.005 at the end would give about 1.01. At 0 decimals 12.5 becomes
    // 13 and three make 39, not 38. The discount of 0.5 becomes 1, so 10 leaves 9. The sum of 0.1
    // and 0.2 must also be put back on the grid, since in binary it is 0.30000000000000004.
    const Case cases[] = {
        {{line(QStringLiteral("99"), 3, 0.335)}, 2, 0, {1.02}, 1.02},
        {{line(QStringLiteral("99"), 1, 0.1), line(QStringLiteral("98"), 1, 0.2)}, 2, 0, {0.1, 0.2}, 0.3},
        {{line(QStringLiteral("99"), 1, 12.5)}, 0, 0, {13}, 13},
        {{line(QStringLiteral("99"), 1, 10)}, 0, 0.5, {10}, 9},
        {{line(QStringLiteral("99"), 3, 12.5)}, 0, 0, {39}, 39},
    };
    for (const Case &c : cases) {
        CreateSaleRequest r = request(c.lines);
        r.moneyDecimals = c.decimals;
        r.discountAmount = c.discount;
        r.payments = QList<CreateSaleOrderPaymentRequest>{payment(1, c.total)};
        const Sale stored = runTask(repo->getSaleById(runTask(repo->createSale(r)).id));
        ASSERT_EQ(stored.lines.size(), c.lineTotals.size());
        // Exact comparison on purpose: EXPECT_DOUBLE_EQ would let through the tiny remainders that
        // the grid is there to remove.
        for (qsizetype i = 0; i < c.lineTotals.size(); ++i) EXPECT_EQ(stored.lines[i].subtotal, c.lineTotals[i]);
        EXPECT_EQ(stored.total, c.total);
    }

    CreateSaleRequest dollars = request({line(QStringLiteral("99"), 1, 1000)});
    CreateSaleOrderPaymentRequest usd = payment(1, 1000);
    usd.currencyId = QStringLiteral("2");
    usd.currencyCode = QStringLiteral("USD");
    // The foreign amount is itself rounded, and 8.34 × 120 is 1000.8 rather than 1000. None of the
    // three figures can be worked out exactly from the other two, so each must be stored as
    // charged.
    usd.amountForeign = 8.34;
    usd.exchangeRateSnapshot = 120;
    dollars.payments = QList<CreateSaleOrderPaymentRequest>{usd};
    const Sale made = runTask(repo->createSale(dollars));
    // The currency fields must survive in the file, since nothing else holds them before the sale
    // syncs.
    reopen();
    const Sale stored = runTask(repo->getSaleById(made.id));
    ASSERT_EQ(stored.payments.size(), 1);
    EXPECT_EQ(stored.payments[0].currencyId, "2");
    EXPECT_EQ(stored.payments[0].currencyCode, "USD");
    EXPECT_EQ(stored.payments[0].amountForeign, 8.34);
    EXPECT_EQ(stored.payments[0].exchangeRateSnapshot, 120);
}

TEST_F(DbSalesRepository, AnAmountTheServerWouldRefuseIsNeitherStoredNorQueued) {
    // NaN makes every ordering comparison false, so a bound written as "refuse if greater" would
    // let it through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        // Each case starts from a valid sale of 2 × 10 and breaks one thing, so the refusal can be
        // put down to that change.
        std::function<void(CreateSaleRequest &)> spoil;
    };
    // The bound is 1e12, and it applies to each figure on its own as well as to what is derived
    // from it. In the second case the price of 5e11 is allowed but three of them make 1.5e12; in
    // the third each line of 6e11 is allowed but the two add up to 1.2e12.
    const std::vector<Case> cases = {
        // Quantity × price overflows: the server used to store such a sale with a total of 0.
        {"line that overflows", [](CreateSaleRequest &r) { r.items = {line(QStringLiteral("1"), 999999, 1e308)}; }},
        {"line over the bound", [](CreateSaleRequest &r) { r.items = {line(QStringLiteral("1"), 3, 5e11)}; }},
        {"total over the bound",
         [](CreateSaleRequest &r) { r.items = {line(QStringLiteral("1"), 1, 6e11), line(QStringLiteral("2"), 1, 6e11)}; }},
        {"unit price", [](CreateSaleRequest &r) { r.items = {line(QStringLiteral("1"), 1, 2e12)}; }},
        {"line discount", [](CreateSaleRequest &r) { r.items[0].discount = nan; }},
        {"sale discount", [](CreateSaleRequest &r) { r.discountAmount = 1e13; }},
        {"payment", [](CreateSaleRequest &r) { r.payments = QList<CreateSaleOrderPaymentRequest>{payment(1, 1e13)}; }},
        {"payment base", [](CreateSaleRequest &r) {
             // The amount of 20 is fine, so this case fails only if baseAmount is checked too.
             CreateSaleOrderPaymentRequest p = payment(1, 20);
             p.baseAmount = std::numeric_limits<double>::infinity();
             r.payments = QList<CreateSaleOrderPaymentRequest>{p};
         }},
    };
    for (const auto &c : cases) {
        CreateSaleRequest r = request({line(QStringLiteral("99"), 2, 10)});
        c.spoil(r);
        // The type matters and not just the failure: an error from the database would mean that
        // the amount had got as far as being written.
        EXPECT_THROW(runTask(repo->createSale(r)), money::AmountOutOfRange) << c.what;
    }
    // More units a line than the till sells, each one cent: a small amount the server refuses.
    for (const qint64 quantity : {qint64(2000000000), kMaxSaleLineQuantity + 1, qint64(0)})
        EXPECT_THROW(runTask(repo->createSale(request({line(QStringLiteral("99"), quantity, 0.01)}))),
                     SaleQuantityOutOfRange)
            << quantity;
    // Checked before the two accepted sales below, which do leave rows and queue entries.
    EXPECT_TRUE(queueRows(QStringLiteral("sale")).isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sales"), {}), QStringLiteral("0"));
    // The largest quantity is itself allowed; one more was refused above.
    EXPECT_NO_THROW(runTask(repo->createSale(request({line(QStringLiteral("99"), kMaxSaleLineQuantity, 0.01)}))));
    // The bound itself is an amount like any other.
    EXPECT_NO_THROW(runTask(repo->createSale(request({line(QStringLiteral("99"), 1, 1e12)}))));
}

TEST_F(DbSalesRepository, WhatTheServerRefusesForGoodBesidesAmountsIsNeitherStoredNorQueued) {
    // 2000 characters outside the basic plane: 4000 UTF-16 units, 2000 as the server counts them.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    struct Case {
        const char *what;
        // Applied to a sale of one line, 2 × 10 = 20, which is the figure the discount cases are
        // measured against.
        std::function<void(CreateSaleRequest &)> change;
        const char *refusal;  // nullptr: the sale is stored
    };
    // Each limit is tried on both sides: a discount of 20 on a line or sale of 20 is stored and
    // 20.01 is refused. The notes are counted in characters, not in bytes or UTF-16 units: 2000
    // times ñ takes 4000 bytes in UTF-8 and is stored, as are 2000 emoji.
    const std::vector<Case> cases = {
        {"notes of 2001 characters", [](CreateSaleRequest &r) { r.notes = QString(2001, QLatin1Char('a')); },
         "Las notas no pueden superar 2000 caracteres."},
        {"notes of 2000 characters", [](CreateSaleRequest &r) { r.notes = QString(2000, QChar(0x00F1)); }, nullptr},
        {"2000 emoji", [astral](CreateSaleRequest &r) { r.notes = astral.repeated(2000); }, nullptr},
        {"2001 emoji", [astral](CreateSaleRequest &r) { r.notes = astral.repeated(2001); },
         "Las notas no pueden superar 2000 caracteres."},
        {"negative price", [](CreateSaleRequest &r) { r.items[0].unitPrice = -1; }, "El precio no puede ser negativo."},
        {"negative line discount", [](CreateSaleRequest &r) { r.items[0].discount = -1; },
         "El descuento no puede ser negativo."},
        {"line discount above its line", [](CreateSaleRequest &r) { r.items[0].discount = 20.01; },
         "El descuento de «Producto 99» supera el importe de la línea."},
        {"line discount of the whole line", [](CreateSaleRequest &r) { r.items[0].discount = 20; }, nullptr},
        {"negative sale discount", [](CreateSaleRequest &r) { r.discountAmount = -0.5; },
         "El descuento no puede ser negativo."},
        {"sale discount above its lines", [](CreateSaleRequest &r) { r.discountAmount = 20.01; },
         "El descuento de la venta supera el subtotal."},
        {"sale discount of the whole sale", [](CreateSaleRequest &r) { r.discountAmount = 20; }, nullptr},
    };
    int stored = 0;
    for (const Case &c : cases) {
        CreateSaleRequest r = request({line(QStringLiteral("99"), 2, 10)});
        // The refusal of a line discount quotes this name, so it must match the expected message.
        r.items[0].productName = QStringLiteral("Producto 99");
        r.payments.reset();
        c.change(r);
        if (!c.refusal) {
            EXPECT_NO_THROW(runTask(repo->createSale(r))) << c.what;
            // Four cases are stored. The counts after the loop must equal this number, which shows
            // that the refused ones left nothing behind.
            ++stored;
            continue;
        }
        try {
            runTask(repo->createSale(r));
            // Reached only if no exception came. Any type other than SaleRequestRefused escapes
            // the handler and fails the test as well.
            ADD_FAILURE() << c.what << ": stored";
        } catch (const SaleRequestRefused &refused) {
            EXPECT_EQ(QString::fromUtf8(refused.what()), QString::fromUtf8(c.refusal)) << c.what;
        }
    }
    EXPECT_EQ(queueRows(QStringLiteral("sale")).size(), stored);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM sales"), {}), QString::number(stored));
}

TEST_F(DbSalesRepository, WithoutPaymentsOrAtAStoreWithoutNumberTheSaleIsADraftWithoutShift) {
    addOpenShift(QStringLiteral("shift-a"), 1);
    struct Case {
        std::optional<QList<CreateSaleOrderPaymentRequest>> payments;
        QString store;
        SaleStatus status;
        QString shift;  // empty: none
    };
    // Status and shift are decided separately. The payments decide the status: unset and empty
    // both give a draft. The store decides the shift: both drafts at store 1 still join shift-a,
    // while the paid sale at "tienda-a" is confirmed without one, because shifts are kept by a
    // numeric store id.
    const QList<Case> cases{{std::nullopt, QStringLiteral("1"), SaleStatus::draft, QStringLiteral("shift-a")},
                            {QList<CreateSaleOrderPaymentRequest>{}, QStringLiteral("1"), SaleStatus::draft,
                             QStringLiteral("shift-a")},
                            {QList<CreateSaleOrderPaymentRequest>{payment(1, 10)}, QStringLiteral("tienda-a"),
                             SaleStatus::confirmed, QString()}};
    for (const Case &c : cases) {
        CreateSaleRequest r = request({line(QStringLiteral("99"), 1)}, c.store);
        r.payments = c.payments;
        const Sale sale = runTask(repo->createSale(r));
        EXPECT_EQ(sale.status, c.status);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COALESCE(shift_id, '') FROM sales WHERE id = ?"), {sale.id}),
                  c.shift);
    }
}

TEST_F(DbSalesRepository, OpenBagConversionCoversTheMissingLooseUnits) {
    addStore(QStringLiteral("1"), QStringLiteral("Centro"));
    addSackLink();
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 3);
    addStock(QStringLiteral("i-sack"), QStringLiteral("10"), 2);
    // Ten units are wanted and 3 are loose, so 7 are missing and one sack of 25 covers them: 3 +
    // 25 − 10 = 18 loose units and 2 − 1 = 1 sack.
    const Sale sale = runTask(repo->createSale(paidRequest({line(QStringLiteral("11"), 10)})));

    EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), 18);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), 1);
    const QList<SqlRow> conversions = queueRows(QStringLiteral("inventory_conversion"));
    ASSERT_EQ(conversions.size(), 1);
    const QJsonObject payload = payloadOf(conversions[0]);
    EXPECT_DOUBLE_EQ(payload.value(QStringLiteral("fromQuantity")).toDouble(), 1.0);
    // Ids that the device keeps as text go out as JSON numbers; a QJsonValue holding "1" would not
    // equal this one.
    EXPECT_EQ(payload.value(QStringLiteral("locationId")), QJsonValue(1));
    EXPECT_EQ(payload.value(QStringLiteral("linkId")), QJsonValue(7));
    EXPECT_EQ(payload.value(QStringLiteral("fromProductId")), QJsonValue(10));
    EXPECT_EQ(payload.value(QStringLiteral("toProductId")), QJsonValue(11));
    EXPECT_DOUBLE_EQ(payload.value(QStringLiteral("toQuantity")).toDouble(), 25);
    // The link exists already, so the server is not asked to store the conversion as a new one.
    EXPECT_EQ(payload.value(QStringLiteral("persistAsLink")), QJsonValue(false));
    // The units the sale takes, so the back office opens the sack only if it is still short then.
    EXPECT_DOUBLE_EQ(payload.value(QStringLiteral("requiredQuantity")).toDouble(), 10);
    // Ties the conversion to the sale that caused it by the id that the device gave the sale.
    EXPECT_EQ(scalar(QStringLiteral("SELECT related_sale_local_id FROM inventory_conversions")), sale.id);
    // One movement, for the line sold. Opening the sack is recorded as a conversion and adds no
    // movement of its own. The id is built from the sale, the line's position and the product.
    EXPECT_EQ(movementIds(), QStringList{QStringLiteral("localsale:") + sale.id + QStringLiteral(":0:11")});
    // The name is looked up from the store's row, since the request carried just its id.
    EXPECT_EQ(scalar(QStringLiteral("SELECT location_name FROM inventory_movements")), QStringLiteral("Centro"));
}

TEST_F(DbSalesRepository, WithoutASackTheLooseStockGoesNegativeAndFlagsTheOpenReconciliation) {
    addSackLink();
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 3);
    // The alert is raised on a summary that is still open, so the row starts with is_closed 0.
    exec(QStringLiteral("INSERT INTO daily_summaries (id, date, location_id, is_closed) VALUES ('ds1', '2026-01-15', '1', 0)"));
    runTask(repo->createSale(request({line(QStringLiteral("11"), 10)})));
    // The sale is not refused for lack of stock: 3 − 10 leaves −7, and the alert below is what
    // tells the user about it.
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), -7);
    EXPECT_TRUE(queueRows(QStringLiteral("inventory_conversion")).isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT has_negative_stock_alert FROM daily_summaries WHERE id = 'ds1'")), 1);
}

TEST_F(DbSalesRepository, BidirectionalLinkOpensLooseUnitsBackIntoASack) {
    addSackLink(true);
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 60);
    addStock(QStringLiteral("i-sack"), QStringLiteral("10"), 0);
    // One sack is sold with none in stock, so the link is used backwards: 25 of the 60 loose units
    // become a sack, which leaves 35, and the sack made is sold at once, which leaves 0.
    runTask(repo->createSale(paidRequest({line(QStringLiteral("10"), 1)})));
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), 35);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), 0);
    const QJsonObject payload = payloadOf(queueRows(QStringLiteral("inventory_conversion")).at(0));
    // The payload describes the conversion as it was done, with the two sides of the link swapped,
    // so whoever applies it needs no separate direction flag.
    EXPECT_EQ(payload.value(QStringLiteral("fromProductId")), QJsonValue(11));
    EXPECT_DOUBLE_EQ(payload.value(QStringLiteral("fromQuantity")).toDouble(), 25);
    EXPECT_DOUBLE_EQ(payload.value(QStringLiteral("toQuantity")).toDouble(), 1);
}

// A link the back office refuses makes no stock here either: a product into itself, a step below
// the stock's smallest unit or above the largest quantity is passed over, and the next link covers
// the sale.
TEST_F(DbSalesRepository, AnOpenBagLinkTheBackOfficeWouldRefuseIsPassedOver) {
    addSackLink();
    // srv:1 turns product 11 into itself and would make a million units out of one. The step of
    // srv:2 is too small to count, and that of srv:3 is too large. All three are active and would
    // otherwise be candidates for this sale.
    exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) VALUES "
                        "('srv:1', 1, '11', 1, '11', 1000000, 0, 1, 1), ('srv:2', 2, '10', 1, '11', 1e-300, 0, 1, 1), "
                        "('srv:3', 3, '10', 1, '11', 1e12, 0, 1, 1)"));
    // The good link is removed and inserted again so that it comes after the three bad ones. Left
    // in its first place, it could be picked before any of them was looked at.
    exec(QStringLiteral("DELETE FROM product_conversion_links WHERE local_id = 'srv:7'"));
    exec(QStringLiteral("INSERT INTO product_conversion_links (local_id, server_id, from_product_id, from_quantity, "
                        "to_product_id, to_quantity, is_bidirectional, auto_apply_on_sale, is_active) VALUES "
                        "('srv:7', 7, '10', 1, '11', 25, 0, 1, 1)"));
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 3);
    addStock(QStringLiteral("i-sack"), QStringLiteral("10"), 2);
    runTask(repo->createSale(paidRequest({line(QStringLiteral("11"), 10)})));
    // Only the sack link of 25 kg was applied.
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), 18);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), 1);
    const QList<SqlRow> conversions = queueRows(QStringLiteral("inventory_conversion"));
    ASSERT_EQ(conversions.size(), 1);
    // The link used is named in the queue, so this also shows that no refused link was sent.
    EXPECT_EQ(payloadOf(conversions[0]).value(QStringLiteral("linkId")), QJsonValue(7));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM inventory_conversions")), 1);
}

TEST_F(DbSalesRepository, MovementsKeepLinePositionsAndSkipUnknownServiceAndProducedProducts) {
    addProduct(QStringLiteral("1"));
    addProduct(QStringLiteral("3"));
    addProduct(QStringLiteral("4"), QStringLiteral("Servicio técnico"));
    // Made at store 2 while the sale is at store 1, so the stock of store 1 is left alone.
    addProduct(QStringLiteral("5"), std::nullopt, QStringLiteral("2"));
    addStock(QStringLiteral("s1"), QStringLiteral("1"), 5);
    addStock(QStringLiteral("s3"), QStringLiteral("3"), 5);
    addStock(QStringLiteral("s4"), QStringLiteral("4"), 5);
    addStock(QStringLiteral("s5"), QStringLiteral("5"), 5);
    // Product 2 is not in the products table, and product 3 is written with spaces around it to
    // show that ids are trimmed before they are looked up.
    const Sale sale = runTask(repo->createSale(request({line(QStringLiteral("1"), 2), line(QStringLiteral("2"), 1),
                                                        line(QStringLiteral(" 3 "), 1), line(QStringLiteral("4"), 1),
                                                        line(QStringLiteral("5"), 1)})));
    const QString prefix = QStringLiteral("localsale:") + sale.id;
    // The middle number is the position in the request, not a count of the movements written, so
    // the line after the skipped one keeps 2. Two lines of the same product would therefore still
    // get different ids.
    EXPECT_EQ(movementIds(), (QStringList{prefix + ":0:1", prefix + ":2:3"}));
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("1")), 3);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("4")), 5);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("5")), 5);
    // Movements point to the sale by its provisional folio, the one it had when it was recorded.
    EXPECT_EQ(scalar(QStringLiteral("SELECT reference_document FROM inventory_movements LIMIT 1")), sale.folio);
}

TEST_F(DbSalesRepository, FailedStockEffectsRollBackWholeAndKeepTheQueuedSale) {
    addSackLink();
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 3);
    addStock(QStringLiteral("i-sack"), QStringLiteral("10"), 2);
    // The movement insert fails after the conversion and the deductions were written.
    exec(QStringLiteral("CREATE TRIGGER fail_movement BEFORE INSERT ON inventory_movements "
                        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    // createSale returns the sale although its stock step failed. The sale and its queue entry are
    // committed in a step of their own, so trouble with the stock cannot lose a sale that the
    // customer has made.
    const Sale sale = runTask(repo->createSale(request({line(QStringLiteral("11"), 10)})));
    EXPECT_TRUE(runTask(saleDao->getById(sale.id)).has_value());
    EXPECT_EQ(queueRows(QStringLiteral("sale")).size(), 1);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), 3);
    EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), 2);
    EXPECT_TRUE(queueRows(QStringLiteral("inventory_conversion")).isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM inventory_conversions")), 0);
}

// A failure at each write of createSale stands for a crash there; after reopening the file the
// sale is there with its entry or not at all, and its stock effects are all there or none.
TEST_F(DbSalesRepository, FailureAtAnyStepLeavesWholeStepsAfterReopening) {
    // One round for each table, following the steps of createSale: the sale with its lines and
    // queue entry first, then the conversion, the stock, the movement and the alert.
    const QStringList tables{QStringLiteral("sales"), QStringLiteral("sale_lines"), QStringLiteral("sync_queue"),
                             QStringLiteral("inventory_conversions"), QStringLiteral("inventory_items"),
                             QStringLiteral("inventory_movements"), QStringLiteral("daily_summaries")};
    addSackLink();
    addStock(QStringLiteral("i-loose"), QStringLiteral("11"), 3);
    addStock(QStringLiteral("i-sack"), QStringLiteral("10"), 2);
    exec(QStringLiteral("INSERT INTO daily_summaries (id, date, location_id, is_closed) VALUES ('ds1', '2026-01-15', '1', 0)"));
    for (const QString &table : tables) {
        SCOPED_TRACE(table.toStdString());
        // Each round must start from the same state, because a sale that survived the round before
        // would upset the counts below.
        exec(QStringLiteral("DELETE FROM sales"));
        exec(QStringLiteral("DELETE FROM sync_queue"));
        exec(QStringLiteral("DELETE FROM inventory_conversions"));
        exec(QStringLiteral("DELETE FROM inventory_movements"));
        exec(QStringLiteral("DELETE FROM inventory_items WHERE id NOT IN ('i-loose', 'i-sack')"));
        // Back to 3 loose units and 2 sacks, the figures that the checks at the end of the round
        // start from.
        exec(QStringLiteral("UPDATE inventory_items SET current_stock = CASE id WHEN 'i-loose' THEN 3 ELSE 2 END"));
        exec(QStringLiteral("UPDATE daily_summaries SET has_negative_stock_alert = 0"));
        // Both operations are blocked, since a row may be inserted or updated depending on whether
        // it exists already: the stock and the summary have rows here, the sale does not.
        for (const char *op : {"INSERT", "UPDATE"})
            exec(QStringLiteral("CREATE TRIGGER crash_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'corte'); END")
                     .arg(table, QLatin1String(op)));
        // Whether createSale throws depends on the table. A failure while the sale is stored
        // reaches the caller, while one in the stock effects does not. This test looks only at
        // what is left in the file.
        try {
            runTask(repo->createSale(paidRequest({line(QStringLiteral("11"), 80)})));
        } catch (const std::exception &) {
        }
        // Triggers are stored in the file and would survive the reopening, so they must go before
        // the next round sets up its own.
        for (const char *op : {"INSERT", "UPDATE"})
            exec(QStringLiteral("DROP TRIGGER crash_%1_%2").arg(table, QLatin1String(op)));
        reopen();

        const int sales = count(QStringLiteral("SELECT COUNT(*) FROM sales"));
        const int entries = count(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'sale'"));
        // Equal, whether 0 or 1: a sale without an entry would never be sent, and an entry without
        // a sale would have nothing behind it on the device.
        EXPECT_EQ(sales, entries);
        const int conversions = count(QStringLiteral("SELECT COUNT(*) FROM inventory_conversions"));
        const int conversionEntries =
            count(QStringLiteral("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'inventory_conversion'"));
        const int movements = count(QStringLiteral("SELECT COUNT(*) FROM inventory_movements"));
        const int flagged = count(QStringLiteral("SELECT COUNT(*) FROM daily_summaries WHERE has_negative_stock_alert = 1"));
        // The movement serves as the witness that the stock step went through. The conversion, its
        // queue entry, the alert and both stocks must then agree with it.
        const bool applied = movements == 1;
        EXPECT_EQ(conversions, applied ? 1 : 0);
        EXPECT_EQ(conversionEntries, conversions);
        EXPECT_EQ(flagged, applied ? 1 : 0);
        // 3 kg and 2 sacks: both sacks are opened (53 kg) and the sale of 80 kg leaves −27.
        EXPECT_DOUBLE_EQ(stock(QStringLiteral("11")), applied ? -27 : 3);
        EXPECT_DOUBLE_EQ(stock(QStringLiteral("10")), applied ? 0 : 2);
        // The reverse is allowed: a sale may stand without its stock effects, but never the
        // effects without their sale.
        if (!sales) {
            EXPECT_FALSE(applied);
        }
    }
}

TEST_F(DbSalesRepository, ConfirmAndCancelQueueOncePerConfirmAndUnderTheStoredId) {
    // Stored as already synced, under the server's id 501, with "offline-1" kept as the id the
    // device had first given it.
    runTask(saleDao->upsertSale(serverSale(QStringLiteral("501"), kBase, SaleStatus::draft), true,
                                QStringLiteral("offline-1")));
    // The sale is found by its device id, with the spaces trimmed, and comes back under the id it
    // is stored by.
    const Sale confirmed = runTask(repo->confirmSale(QStringLiteral(" offline-1 ")));
    EXPECT_EQ(confirmed.id, "501");
    EXPECT_EQ(confirmed.status, SaleStatus::confirmed);
    EXPECT_FALSE(confirmed.isSynced);
    // The sale is confirmed by now, so this second call queues nothing. The two cancellations
    // after it each add an entry, which makes three in all.
    runTask(repo->confirmSale(QStringLiteral("501")));
    runTask(repo->cancelSale(QStringLiteral("501")));
    runTask(repo->cancelSale(QStringLiteral("offline-1")));
    const QList<SqlRow> entries = queueRows(QStringLiteral("sale"));
    ASSERT_EQ(entries.size(), 3);
    QStringList seen;
    for (const SqlRow &row : entries)
        seen << row.value(QStringLiteral("operation")).toString() + ":" + row.value(QStringLiteral("entity_local_id")).toString() +
                    ":" + payloadOf(row).value(QStringLiteral("id")).toString();
    // Both the entry and its payload carry 501 even where the caller passed "offline-1".
    EXPECT_EQ(seen, (QStringList{"confirm:501:501", "cancel:501:501", "cancel:501:501"}));

    try {
        runTask(repo->confirmSale(QStringLiteral("no-existe")));
        ADD_FAILURE() << "a missing sale must fail";
    } catch (const SalesRepositoryError &error) {
        EXPECT_STREQ(error.what(), "Venta no encontrada");
    }
    EXPECT_THROW(runTask(repo->cancelSale(QStringLiteral("no-existe"))), SalesRepositoryError);
    EXPECT_EQ(queueRows(QStringLiteral("sale")).size(), 3) << "nothing is queued for a missing sale";
}

// More sales than one page holds: each page reports how many are stored (of its status), so the
// history loads the pages beyond the first.
TEST_F(DbSalesRepository, AHistoryPageReportsEverySaleStored) {
    // Sales lie one minute apart, so a higher number is newer. Every thousandth is a draft (1000
    // to 5000), which gives the 5 that the last part expects.
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
                        "INSERT INTO sales (id, folio, status, total, location_id, created_at, is_synced) "
                        "SELECT 's' || i, printf('V-%05d', i), CASE WHEN i % 1000 = 0 THEN 'draft' ELSE 'confirmed' END, "
                        "10, '1', strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || i || ' minutes'), 1 FROM n"));
    const PaginatedSales first = runTask(repo->getSales(SaleFilter{}, 1));
    EXPECT_EQ(first.items.size(), SaleDao::kPageSize);
    EXPECT_EQ(first.total, 5003);
    EXPECT_TRUE(first.hasMore());
    const PaginatedSales second = runTask(repo->getSales(SaleFilter{}, 2));
    // 5003 sales less the 5000 of a full first page leave 3. The list runs from newest to oldest,
    // so the very last one is number 1.
    ASSERT_EQ(second.items.size(), 3);
    EXPECT_EQ(second.items.last().folio, "V-00001");
    EXPECT_EQ(second.total, 5003);
    EXPECT_FALSE(second.hasMore());
    SaleFilter drafts;
    drafts.status = SaleStatus::draft;
    const PaginatedSales onlyDrafts = runTask(repo->getSales(drafts, 1));
    EXPECT_EQ(onlyDrafts.items.size(), 5);
    // The total follows the filter. Were it the 5003 of the whole table, hasMore() would promise
    // pages of drafts that do not exist.
    EXPECT_EQ(onlyDrafts.total, 5);
    EXPECT_FALSE(onlyDrafts.hasMore());
}

TEST_F(DbSalesRepository, ReadsOnlyTheLocalCopy) {
    runTask(saleDao->upsertSale(serverSale(QStringLiteral("7"), kBase)));
    EXPECT_EQ(runTask(repo->getSaleById(QStringLiteral(" 7 "))).id, "7");
    // The two failures have their own messages: a sale that is not on the device tells the user
    // how to get it, while a blank id is refused as invalid.
    const std::pair<QString, std::string> cases[] = {
        {QStringLiteral("8"),
         "No hay copia local de esta venta. Conéctate y usa «Sincronizar datos» para descargar el historial."},
        {QStringLiteral("  "), "Identificador de venta inválido"}};
    for (const auto &[id, message] : cases) {
        try {
            runTask(repo->getSaleById(id));
            ADD_FAILURE();
        } catch (const SalesRepositoryError &error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    // Neither the sale that was found nor the failures led to a request: a sale that is not stored
    // is reported, not fetched.
    EXPECT_TRUE(remote->queries.isEmpty());
    const PaginatedSales page = runTask(repo->getSales(SaleFilter{}, 1));
    EXPECT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.limit, SaleDao::kPageSize);
}

TEST_F(DbSalesRepository, PullStopsAtTheServersTotalAndAsksAscendingFromATime) {
    // Pages of 50, 50 and 20 reach the total of 120, so the pull ends after three requests without
    // asking for an empty fourth.
    remote->answer = [](int page, const QueryParams &) { return pageOf(page, 50, 120); };
    connectivity->setOnline(false);
    // Being offline is reported as a failed outcome and not thrown.
    EXPECT_EQ(runTask(repo->syncRecentSalesToLocal()).result, PullResult::failed);
    EXPECT_TRUE(remote->queries.isEmpty()) << "nothing is sent offline";

    connectivity->setOnline(true);
    const PullOutcome descending = runTask(repo->syncRecentSalesToLocal());
    EXPECT_EQ(descending.result, PullResult::complete);
    ASSERT_EQ(remote->queries.size(), 3);
    // Without a start time the newest sales come first, so whatever a page limit cuts off is the
    // oldest history.
    EXPECT_EQ(param(remote->queries[0], "sortOrder").toString(), QStringLiteral("desc"));
    EXPECT_FALSE(param(remote->queries[0], "updatedAfter").isValid());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales WHERE is_synced = 1")), 120);

    // Emptied so that index 0 is the first request of the next pull.
    remote->queries.clear();
    // At most 200 pages of 50. With a start time the order turns ascending, which is what lets a
    // later pull go on from the last sale seen.
    runTask(repo->syncRecentSalesToLocal(200, 50, kBase));
    EXPECT_EQ(param(remote->queries[0], "sortOrder").toString(), QStringLiteral("asc"));
    EXPECT_EQ(param(remote->queries[0], "updatedAfter").toString(), QStringLiteral("2026-01-10T08:00:00.000Z"));
}

TEST_F(DbSalesRepository, PullEndsCompleteAtTheLastPageAndCappedOneBeyond) {
    // The default limit is 200 pages of 50, or 10000 sales. A total of exactly 10000 is finished
    // on the last allowed page; with 10001 one sale is left over and the result is capped. Both
    // cases ask for 200 pages.
    for (const auto &[total, expected] : {std::pair{10000, PullResult::complete}, std::pair{10001, PullResult::capped}}) {
        remote->queries.clear();
        // Empty pages keep this fast: only the totals decide.
        remote->answer = [total = total](int page, const QueryParams &) {
            PaginatedSales result;
            result.page = page;
            result.limit = 50;
            result.total = total;
            // One sale to a page of 50 shows that a short page does not end the pull: the total
            // does.
            result.items.append(serverSale(QString::number(page), kBase.addSecs(page)));
            return result;
        };
        EXPECT_EQ(runTask(repo->syncRecentSalesToLocal()).result, expected) << total;
        EXPECT_EQ(remote->queries.size(), 200);
    }
}

TEST_F(DbSalesRepository, CappedAscendingPullGoesOnFromItsLastSale) {
    remote->answer = [](int page, const QueryParams &query) {
        // The server's filter is inclusive: sales at or after the asked time.
        const QDateTime after = QDateTime::fromString(param(query, "updatedAfter").toString(), Qt::ISODateWithMs);
        // Sale i changed at kBase + i seconds, so the seconds since kBase equal the number of
        // sales before the asked time. The sale at exactly that time stays in.
        const int skip = int(kBase.secsTo(after));
        PaginatedSales all = pageOf(1, 1000, 120);
        PaginatedSales result;
        result.page = page;
        result.limit = 50;
        const QList<Sale> from = all.items.mid(skip);
        // The total counts what is left after the filter, not the 120 that the server holds, so
        // the pull measures its progress against the filtered list.
        result.total = from.size();
        result.items = from.mid((page - 1) * 50, 50);
        return result;
    };
    // Two pages of 50 bring 100 of the 120 sales. The pull stops there and hands back the time of
    // the last one, kBase + 99 seconds.
    const PullOutcome first = runTask(repo->syncRecentSalesToLocal(2, 50, kBase));
    EXPECT_EQ(first.result, PullResult::capped);
    ASSERT_TRUE(first.lastUpdatedAt);
    EXPECT_EQ(*first.lastUpdatedAt, kBase.addSecs(99)) << "the 100th sale";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 100);

    remote->queries.clear();
    // The filter is inclusive, so the 100th sale comes a second time along with the 20 new ones.
    // It is stored over its own row, which is why the count below is 120 and not 121.
    const PullOutcome second = runTask(repo->syncRecentSalesToLocal(2, 50, *first.lastUpdatedAt));
    EXPECT_EQ(second.result, PullResult::complete);
    EXPECT_EQ(param(remote->queries[0], "updatedAfter").toString(), QStringLiteral("2026-01-10T08:01:39.000Z"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 120);

    // A capped pull that made no progress reports the run's start, so the pulls never stall.
    remote->answer = [](int page, const QueryParams &) { return pageOf(page, 50, 120, 1000, true); };
    // All sales share the instant that was asked for, so going on from the last one would ask for
    // the same two pages for ever.
    const PullOutcome stuck = runTask(repo->syncRecentSalesToLocal(2, 50, kBase));
    EXPECT_EQ(stuck.result, PullResult::capped);
    EXPECT_EQ(stuck.lastUpdatedAt, clock->nowUtc());

    // Without a time (descending) the cap bounds the history: no time to go on from.
    EXPECT_EQ(runTask(repo->syncRecentSalesToLocal(2, 50)), (PullOutcome{PullResult::capped, std::nullopt}));
}

TEST_F(DbSalesRepository, AFailedPageKeepsThePagesBeforeIt) {
    remote->answer = [](int page, const QueryParams &) -> PaginatedSales {
        // Thrown on the second page, when the first has already been stored.
        if (page == 2) throw ApiException(QStringLiteral("Error del servidor"), 500);
        return pageOf(page, 50, 120);
    };
    const PullOutcome outcome = runTask(repo->syncRecentSalesToLocal());
    // The error becomes the outcome failed instead of reaching the caller.
    EXPECT_EQ(outcome.result, PullResult::failed);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 50);
}

TEST_F(DbSalesRepository, PullMapsShiftsKeepsLocalIdsAndLeavesUnsentRowsAlone) {
    // The shift has the local id "shift-srv-9" and the server number 9, which a pulled sale refers
    // to.
    addOpenShift(QStringLiteral("shift-srv-9"), 1, 9);
    // Synced before under a device id that the server knows nothing of; the pull must not wipe it.
    runTask(saleDao->upsertSale(serverSale(QStringLiteral("2"), kBase), true, QStringLiteral("offline-2")));
    Sale locallyCancelled = serverSale(QStringLiteral("3"), kBase);
    locallyCancelled.status = SaleStatus::cancelled;
    // Cancelled on the device and not yet sent: the entry queued next is what protects this row
    // from the server's older copy.
    runTask(saleDao->upsertSale(locallyCancelled, false, QStringLiteral("offline-3")));
    runTask(queue->enqueue(QStringLiteral("3"), QStringLiteral("sale"), SyncOperation::cancel,
                           QJsonObject{{QStringLiteral("id"), QStringLiteral("3")}}));
    // Unsynced, but nothing of it waits in the queue any more: the server's copy replaces it.
    Sale stale = serverSale(QStringLiteral("4"), kBase);
    stale.status = SaleStatus::cancelled;
    runTask(saleDao->upsertSale(stale, false, QStringLiteral("offline-4")));
    remote->answer = [](int, const QueryParams &) {
        PaginatedSales result = pageOf(1, 50, 4);
        // Shift 9 is known here and is turned into its local id. Shift 404 is not, and the sale
        // that names it must still be stored.
        result.items[0].shiftId = 9;
        result.items[1].shiftId = 404;
        return result;
    };
    runTask(repo->syncRecentSalesToLocal());
    EXPECT_EQ(scalar(QStringLiteral("SELECT shift_id FROM sales WHERE id = '1'")), QStringLiteral("shift-srv-9"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT local_id FROM sales WHERE id = '2'")), QStringLiteral("offline-2"));
    // The server still says confirmed, but the cancellation waiting in the queue wins, and the row
    // stays unsynced until it has been sent.
    EXPECT_EQ(scalar(QStringLiteral("SELECT status FROM sales WHERE id = '3'")), QStringLiteral("cancelled"));
    EXPECT_EQ(count(QStringLiteral("SELECT is_synced FROM sales WHERE id = '3'")), 0);
    // The same state as sale 3 apart from the queue entry, so the entry and not is_synced decides
    // whether the server's copy is taken.
    EXPECT_EQ(scalar(QStringLiteral("SELECT status FROM sales WHERE id = '4'")), QStringLiteral("confirmed"));
    EXPECT_EQ(count(QStringLiteral("SELECT is_synced FROM sales WHERE id = '4'")), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT local_id FROM sales WHERE id = '4'")), QStringLiteral("offline-4"));
}

// The statements of a page serve all of its sales: each sale's lines land under that sale, in
// place of the lines stored before, and a sale without lines keeps none.
TEST_F(DbSalesRepository, EachSaleOfAPulledPageGetsItsOwnLinesInPlaceOfTheStoredOnes) {
    auto saleLine = [](const QString &id, const QString &product, qint64 quantity) {
        SaleLine l;
        l.id = id;
        l.productId = product;
        l.productName = QStringLiteral("Producto ") + product;
        l.quantity = quantity;
        l.unitPrice = 10;
        l.subtotal = 10.0 * double(quantity);
        return l;
    };
    // Sale 2 has two lines on the device, while the page below brings it without any, so both must
    // be gone afterwards.
    Sale stored = serverSale(QStringLiteral("2"), kBase);
    stored.lines = {saleLine(QStringLiteral("old-a"), QStringLiteral("7"), 1),
                    saleLine(QStringLiteral("old-b"), QStringLiteral("8"), 2)};
    runTask(saleDao->upsertSale(stored, true));
    remote->answer = [saleLine](int, const QueryParams &) {
        PaginatedSales result = pageOf(1, 50, 3);
        // Sales 1 and 3 get lines and sale 2 between them gets none. Lines or bound values carried
        // over from one sale to the next would show up here.
        result.items[0].lines = {saleLine(QStringLiteral("1-a"), QStringLiteral("10"), 2)};
        result.items[2].lines = {saleLine(QStringLiteral("3-a"), QStringLiteral("11"), 1),
                                 saleLine(QStringLiteral("3-b"), QStringLiteral("12"), 4)};
        return result;
    };
    EXPECT_EQ(runTask(repo->syncRecentSalesToLocal()).result, PullResult::complete);
    // The table is put into one string of sale, line, product and quantity, so a line under the
    // wrong sale, a leftover or a wrong order all fail the same comparison.
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(sale_id || ':' || id || ':' || product_id || 'x' || quantity, "
                                    "' ') FROM (SELECT * FROM sale_lines ORDER BY rowid)")),
              QStringLiteral("1:1-a:10x2 3:3-a:11x1 3:3-b:12x4"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales WHERE is_synced = 1")), 3);
}

TEST_F(DbSalesRepository, PulledServerCopyRemovesTheSupersededOfflineSaleWithItsMovements) {
    addProduct(QStringLiteral("1"));
    addStock(QStringLiteral("s1"), QStringLiteral("1"), 10);
    CreateSaleRequest paid = request({line(QStringLiteral("1"), 1)});
    paid.payments = QList<CreateSaleOrderPaymentRequest>{payment(1, 10)};
    // Three sales alike, each with its own queue entry and one stock movement. They differ only in
    // what the server says about them below.
    const Sale done = runTask(repo->createSale(paid));
    const Sale pending = runTask(repo->createSale(paid));
    const Sale draftOnServer = runTask(repo->createSale(paid));
    // Writes the server's id into the waiting create entry, as when the server has made the order
    // but the entry is not finished. This id is the link between the offline sale and the copy
    // pulled later.
    const auto remember = [&](const Sale &sale, const QString &serverId) {
        exec(QStringLiteral("UPDATE sync_queue SET payload_json = json_set(payload_json, '$._serverOrderId', ?) "
                            "WHERE entity_local_id = ?"),
             {serverId, sale.id});
    };
    remember(done, QStringLiteral("900"));
    remember(pending, QStringLiteral("901"));
    remember(draftOnServer, QStringLiteral("902"));
    // The server lists 900 as confirmed and 902 as a draft, and does not list 901 at all.
    remote->answer = [](int, const QueryParams &) {
        PaginatedSales result;
        result.total = 2;
        result.limit = 50;
        result.items = {serverSale(QStringLiteral("900"), kBase),
                        serverSale(QStringLiteral("902"), kBase, SaleStatus::draft)};
        return result;
    };
    runTask(repo->syncRecentSalesToLocal());

    // The confirmed copy 900 takes the place of the offline sale. Its entry is closed so that the
    // sale is not sent again, and its local movements go with it.
    EXPECT_FALSE(runTask(saleDao->getById(done.id)).has_value());
    EXPECT_EQ(count(QStringLiteral("SELECT is_completed FROM sync_queue WHERE entity_local_id = ?"), {done.id}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE ?"),
                    {QStringLiteral("localsale:") + done.id + "%"}),
              0);
    // Two reasons to keep the offline sale: its server copy did not come with the pull, or it came
    // as a draft while the device's sale is paid. The entry stays open in both cases, so there is
    // still work to send.
    for (const Sale &kept : {pending, draftOnServer}) {
        EXPECT_TRUE(runTask(saleDao->getById(kept.id)).has_value());
        EXPECT_EQ(count(QStringLiteral("SELECT is_completed FROM sync_queue WHERE entity_local_id = ?"), {kept.id}), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM inventory_movements WHERE id LIKE ?"),
                        {QStringLiteral("localsale:") + kept.id + "%"}),
                  1);
    }
}

}  // namespace

