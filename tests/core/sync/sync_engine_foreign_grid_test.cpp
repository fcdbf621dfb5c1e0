// A sale paid in another currency waits in the till's queue while the back office changes how many
// decimals that currency has: the figure the customer was asked for was right on the grid the
// sale was made on, and the sale is booked as made, not refused for good.
#include "core/sync/sale_drain_support.h"

#include "features/sales/presentation/quick_sale_rules.h"
#include "features/sales/presentation/quick_sale_state.h"
#include "features/shift/data/shift_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using testsupport::runTask;
using namespace std::chrono_literals;

namespace {

class ServerForeignGrid : public shifttest::ShiftServerAndTenant {
protected:
    std::shared_ptr<SalesRemoteSource> salesRemote = std::make_shared<SalesRemoteSource>(signedIn.api);
    synctest::SaleDrainStack stack{signedIn.api, db, connectivity, syncQueue, sales, salesRemote, 1ms};

    void SetUp() override {
        stack.engine->setSessionSource(signedIn.tokens);
        connectivity->setOnline(false);
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("INSERT INTO products (id, name, tracks_inventory) VALUES ('2', 'Producto 2', 1)"));
            d.exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, location_id, current_stock) "
                                  "VALUES ('i-2', '2', '1', 20)"));
        });
    }
    void TearDown() override { stack.engine.reset(); }

    void serverSql(const std::string &sql) { catalogtest::runServerSql(backoffice.dbPath(), sql); }
    // The foreign figures of the server's payments in the currency, newest first.
    std::vector<double> serverForeignFigures() {
        std::vector<double> out;
        sqlite3 *handle = nullptr;
        if (sqlite3_open(backoffice.dbPath().c_str(), &handle) != SQLITE_OK) return out;
        sqlite3_busy_timeout(handle, 10000);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(handle,
                           "SELECT amount_foreign FROM sale_order_payments WHERE currency_id = 2 AND "
                           "amount_foreign IS NOT NULL ORDER BY id DESC",
                           -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) out.push_back(sqlite3_column_double(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return out;
    }

    // The checkout's sale of one unit at 950 paid in dollars at 120, on a dollar grid of
    // `dollarDecimals`: the request the till queues.
    static CreateSaleRequest checkoutSale(int dollarDecimals) {
        CurrencyInfo peso;
        peso.id = QStringLiteral("1");
        peso.code = QStringLiteral("CUP");
        peso.isBase = true;
        peso.exchangeRate = 1;
        CurrencyInfo dollar;
        dollar.id = QStringLiteral("2");
        dollar.code = QStringLiteral("USD");
        dollar.exchangeRate = 120;
        dollar.decimals = dollarDecimals;
        QuickSaleState state;
        state.currencies = {peso, dollar};
        Location store;
        store.id = QStringLiteral("1");
        store.name = QStringLiteral("Tienda Centro");
        state.selectedLocation = store;
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("2");
        line.productName = QStringLiteral("Producto 2");
        line.quantity = 1;
        line.unitPrice = 950;
        state.items = {line};
        QuickSalePayLine pay;
        pay.paymentMethodId = 2;
        pay.currencyId = dollar.id;
        pay.exchangeRateSnapshot = 120;
        pay.amountForeign = quick_sale::foreignFigureCovering(950, 120, dollarDecimals);
        pay.amount = 950;
        state.paymentEntries = {pay};
        return quick_sale::buildCreateSaleRequest(state);
    }
};

// 950 at 120 asks 8 US$ on a grid without cents; the back office then gives the dollar cents, on
// which 8 is a step more than 950 needs. The queued sale still goes through with its 8 US$; a
// request that did not name its grid would have been refused for good.
TEST_F(ServerForeignGrid, AQueuedSaleIsBookedOnTheGridItWasMadeOnAfterTheCurrencysDecimalsChanged) {
    serverSql("UPDATE currencies SET decimals = 0 WHERE id = 2");
    const size_t bookedBefore = serverForeignFigures().size();
    const CreateSaleRequest request = checkoutSale(0);
    ASSERT_TRUE(request.payments && request.payments->size() == 1);
    ASSERT_EQ(request.payments->at(0).amountForeign.value_or(0), 8);
    const Sale local = runTask(stack.sales->createSale(request));
    ASSERT_EQ(runTask(syncQueue->getUnsentCount()), 1) << "recorded offline, waiting in the queue";

    serverSql("UPDATE currencies SET decimals = 2 WHERE id = 2");
    // What the back office says of that figure on its grid of today, had the till not said which.
    {
        CreateSaleRequest unnamed = request;
        (*unnamed.payments)[0].currencyDecimals.reset();
        SalesRemoteSource direct(signedIn.api);
        EXPECT_ANY_THROW(runTask(direct.createSale(unnamed)));
    }

    connectivity->setOnline(true);
    runTask(stack.engine->syncNow());
    EXPECT_EQ(runTask(syncQueue->getUnsentCount()), 0);
    EXPECT_EQ(runTask(syncQueue->getFailedCount()), 0);
    const std::vector<double> booked = serverForeignFigures();
    ASSERT_EQ(booked.size(), bookedBefore + 1) << "the refused request left nothing, the queued sale one payment";
    EXPECT_EQ(booked[0], 8);
    EXPECT_FALSE(local.id.isEmpty());
}

}  // namespace
