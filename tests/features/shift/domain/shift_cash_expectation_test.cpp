// The expected cash of a shift from local rows: payments split by method, returns split in the
// proportions of the refunded sale's payments, withdrawals, and queued payments of offline sales.
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/json_fields.h"
#include "core/utils/money.h"
#include "features/shift/domain/cash_count.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "support/run_task.h"
#include "support/tenant_db.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::runTask;

namespace {

// Fixed and in UTC, so results depend on neither the clock nor the machine's time zone. The
// helpers date their rows from this moment onwards, which puts them inside the shift.
const QDateTime kOpened(QDate(2026, 1, 15), QTime(8, 0), Qt::UTC);
const QString kShift = QStringLiteral("shift-1");

// One payment of a test sale, in the base currency.
struct Pay {
    double amount;
    qint64 methodId;  // 0: no method
};

PaymentMethod method(qint64 id, const char *name) {
    PaymentMethod m;
    m.id = id;
    m.name = QString::fromUtf8(name);
    return m;
}

// Writes sales, returns and withdrawals through the real DAOs into a tenant database, then runs
// the calculator over those rows. Only the payment methods come from a fake, which a test can
// change or make fail between two computations.
class DbShiftCashExpectation : public testsupport::TenantDbTest {
protected:
    void SetUp() override {
        // Method 4 has both words in its name, which makes it the case that shows which of the two
        // wins.
        methods->methods = {method(1, "Efectivo CUP"), method(2, "Transferencia"), method(3, "Tarjeta"),
                            method(4, "Cash transfer")};
    }

    // Stores a confirmed sale tied to the shift by its local id. With withStoredPayments false the
    // row has no payments at all, as for a sale whose payments are still only in the sync queue.
    void sale(const QString &id, double total, QList<Pay> payments, bool withStoredPayments = true) {
        Sale s;
        s.id = id;
        s.folio = QStringLiteral("PROVISIONAL-") + id;
        s.status = SaleStatus::confirmed;
        s.locationId = QStringLiteral("1");
        s.total = total;
        s.createdAt = kOpened.addSecs(60);
        if (withStoredPayments) {
            for (const Pay &p : payments) {
                SaleOrderPayment payment;
                payment.amount = p.amount;
                // A method id of 0 leaves the optional unset, which is different from an id that
                // no list knows, such as 99.
                if (p.methodId) payment.paymentMethodId = p.methodId;
                s.payments.append(payment);
            }
        }
        runTask(sales->upsertSale(s, false, id, kShift));
    }
    // Stores a return of the shift. An empty saleId means that the return names no sale; the
    // amount is the whole refund, without a split by method.
    void returned(const QString &id, const QString &saleId, double amount) {
        SaleReturnSummary r;
        r.id = id;
        r.saleOrderId = saleId;
        r.totalAmount = amount;
        r.createdAt = kOpened.addSecs(120);
        runTask(returns->upsertSummary(r, kShift));
    }
    // Stores a withdrawal tied to the same shift, which lowers the expected cash by its amount.
    void withdrawal(const QString &id, double amount) {
        CashOutflow o;
        o.id = id;
        o.date = kOpened;
        o.locationId = QStringLiteral("1");
        o.amount = amount;
        o.createdAt = kOpened.addSecs(30);
        runTask(outflows->upsert(o, false, true, kShift));
    }
    // Runs the calculator on a fresh shift and returns the expectation. It also checks, for every
    // caller, that the expected cash written into the shift equals the one in the expectation, so
    // the two copies cannot drift apart.
    ShiftCashExpectation expect(double openingCash = 0) {
        Shift shift;
        shift.locationId = 1;
        shift.openingCash = openingCash;
        const ShiftLocalTurnover turnover = runTask(calculator.enrichShiftFromLocalSales(shift, kShift, kOpened));
        EXPECT_EQ(turnover.shiftLocalId, kShift);
        EXPECT_TRUE(turnover.cashExpectation.has_value());
        EXPECT_EQ(turnover.shift.expectedCash, turnover.cashExpectation->expectedCash);
        return turnover.cashExpectation.value_or(ShiftCashExpectation{});
    }

    std::shared_ptr<SaleDao> sales = std::make_shared<SaleDao>(db);
    std::shared_ptr<SyncQueueDao> queue = std::make_shared<SyncQueueDao>(db);
    std::shared_ptr<CashOutflowCacheDao> outflows = std::make_shared<CashOutflowCacheDao>(db);
    std::shared_ptr<SaleReturnCacheDao> returns = std::make_shared<SaleReturnCacheDao>(db);
    // The test and the calculator share this object, so a change to its lists or its loadError
    // counts from the next computation on.
    std::shared_ptr<FakePaymentMethodsRepository> methods = std::make_shared<FakePaymentMethodsRepository>();
    // Members are initialised in the order of their declaration, so this one has to stay below the
    // DAOs and the repository it is built from.
    ShiftCashExpectationCalculator calculator{sales, queue, outflows, returns, methods};
};

// Each payment lands in exactly one of cash, transfer and other. A method other than cash also
// gets a declared line, provided the method is known and took at least 0.01.
TEST_F(DbShiftCashExpectation, PaymentsSplitByTheMethodsName) {
    struct Case {
        const char *name;
        QList<Pay> payments;
        bool methodsAvailable;
        double cash, transfer, other;
        QList<DeclaredNonCashLine> lines;
    };
    // In the first case the card's 20 and the unknown method's 10 make 30 of other money, but only
    // the card has a line. The 0.009 case shows that the line's threshold looks at the unrounded
    // amount: the figure rounds to 0.01, yet there is no line.
    const Case cases[] = {
        {"cash, transfer, card and an unknown method",
         {{100, 1}, {50, 2}, {20, 3}, {10, 99}}, true, 100, 50, 30, {{2, 50}, {3, 20}}},
        {"a method called cash transfer is a transfer", {{40, 4}}, true, 0, 40, 0, {{4, 40}}},
        {"no method id is other money without a line", {{15, 0}, {5, 1}}, true, 5, 0, 15, {}},
        {"zero and negative payments are ignored", {{0, 1}, {-5, 2}, {7, 3}}, true, 0, 0, 7, {{3, 7}}},
        {"a method that took 0.009 has no line", {{0.009, 3}}, true, 0, 0, 0.01, {}},
        {"a method that took 0.01 has one", {{0.01, 3}}, true, 0, 0, 0.01, {{3, 0.01}}},
        {"without methods everything is other", {{100, 1}, {50, 2}}, false, 0, 0, 150, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString shiftSale = QStringLiteral("s%1").arg(++n);
        // The sales of earlier cases would otherwise be added to the figures and break the count
        // of one sale.
        tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sales")); });
        // Assigned in both directions, because the fake is shared by all cases and a failure left
        // set would reach the next one. The computation must survive the failed load and not
        // throw.
        methods->loadError = c.methodsAvailable ? nullptr
                                                : std::make_exception_ptr(std::runtime_error("sin métodos"));
        double total = 0;
        // Payments of zero or less add nothing to the total, just as the calculator leaves them
        // out: 0, -5 and 7 make a total of 7.
        for (const Pay &p : c.payments) total += qMax(0.0, p.amount);
        sale(shiftSale, total, c.payments);
        const ShiftCashExpectation e = expect();
        EXPECT_DOUBLE_EQ(e.cashIn, c.cash);
        EXPECT_DOUBLE_EQ(e.transferIn, c.transfer);
        EXPECT_DOUBLE_EQ(e.otherIn, c.other);
        EXPECT_EQ(e.nonCashLines, c.lines);
        EXPECT_EQ(e.salesCount, 1);
    }
}

TEST_F(DbShiftCashExpectation, ReturnsSplitInTheProportionsOfTheRefundedSale) {
    struct Case {
        const char *name;
        double saleTotal;
        QList<Pay> payments;
        const char *saleOfReturn;  // nullptr: the return names no sale
        bool methodsAvailable;
        // expectedTransfer is the transfers taken less the part of the returns that goes back by
        // transfer.
        double cashReturns, totalReturns, expectedTransfer;
    };
    // A return of 30 on 60 cash and 40 transfer gives back 30 × 60 / 100 = 18 in cash and 12 by
    // transfer, leaving 28. Against a total of 200 the shares are 30 × 60 / 200 = 9 and 6, leaving
    // 34; the other 15 belong to neither. An unknown sale has no proportions, so its return is
    // taken wholly from the cash and the 40 by transfer stay.
    const Case cases[] = {
        {"60 cash and 40 transfer", 100, {{60, 1}, {40, 2}}, "s1", true, 18, 30, 28},
        {"payments not adding up to the total", 200, {{60, 1}, {40, 2}}, "s1", true, 9, 30, 34},
        {"no positive payments give back no cash", 100, {{0, 1}}, "s1", true, 0, 30, 0},
        {"an order on account gives back no cash", 100, {}, "s1", true, 0, 30, 0},
        {"a sale not stored here is cash", 100, {{60, 1}, {40, 2}}, "missing", true, 30, 30, 40},
        {"a return naming no sale is cash", 100, {{60, 1}, {40, 2}}, nullptr, true, 30, 30, 40},
        {"without methods a return is cash", 100, {{60, 1}, {40, 2}}, "s1", false, 30, 30, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the ids s1 and r1 again, so both tables are emptied first. Otherwise the
        // "missing" case could still be influenced by earlier rows.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("DELETE FROM sales"));
            d.exec(QStringLiteral("DELETE FROM sale_returns_summary_cache"));
        });
        methods->loadError = c.methodsAvailable ? nullptr
                                                : std::make_exception_ptr(std::runtime_error("sin métodos"));
        sale(QStringLiteral("s1"), c.saleTotal, c.payments);
        returned(QStringLiteral("r1"), c.saleOfReturn ? QString::fromLatin1(c.saleOfReturn) : QString(), 30);
        const ShiftCashExpectation e = expect();
        EXPECT_DOUBLE_EQ(e.cashReturns, c.cashReturns);
        // The total stays 30 in each case, including those where no cash is handed back.
        EXPECT_DOUBLE_EQ(e.totalReturns, c.totalReturns);
        EXPECT_DOUBLE_EQ(e.expectedTransfer, c.expectedTransfer);
    }
}

// Returns of one sale never give back more than it took in, even when copies cached before
// that was enforced say otherwise: the later ones count only what is left of the sale.
TEST_F(DbShiftCashExpectation, ReturnsOfOneSaleCountNoMoreThanItTookIn) {
    // The limit must hold on both paths: with methods the return is split by the sale's payments,
    // without them it is cash as a whole.
    for (const bool methodsAvailable : {true, false}) {
        SCOPED_TRACE(methodsAvailable ? "with methods" : "without methods");
        methods->loadError = methodsAvailable ? nullptr : std::make_exception_ptr(std::runtime_error("sin métodos"));
        // The second pass writes the same ids again, which replaces the rows instead of doubling
        // them.
        sale(QStringLiteral("s1"), 24, {{24, 1}});
        returned(QStringLiteral("r1"), QStringLiteral("s1"), 20);
        // r1 has used 20 of the 24, so r2 counts only the remaining 4, and r3 counts nothing.
        returned(QStringLiteral("r2"), QStringLiteral("s1"), 24);
        returned(QStringLiteral("r3"), QStringLiteral("s1"), 30);
        returned(QStringLiteral("r4"), QStringLiteral("missing"), 5);  // its sale unknown here: as it is
        const ShiftCashExpectation e = expect(100);
        EXPECT_DOUBLE_EQ(e.cashReturns, 24 + 5);
        EXPECT_DOUBLE_EQ(e.totalReturns, 24 + 5);
        // Without methods the payment of 24 is other money and never enters the drawer, so 100 -
        // 29 = 71 is left. With methods it is 100 + 24 - 29 = 95.
        EXPECT_DOUBLE_EQ(e.expectedCash, methodsAvailable ? 100 + 24 - 29 : 100 - 29);
    }
}

// Every figure is rounded once, half away from zero, on the cent grid, and the expected amounts are
// the sums of the rounded rows the close shows, as the server books them.
TEST_F(DbShiftCashExpectation, TheRowsShownAddUpToTheExpectedCashToTheCent) {
    struct Case {
        const char *name;
        double opening;
        QList<Pay> payments;
        double saleTotal;
        double returned;  // of the sale
        double withdrawn;
        double cashIn, totalOutflows, cashReturns, expectedCash, expectedTransfer;
    };
    // First case: 100 + 100.25 - 50.13 = 150.12. In the second 10.125 becomes 10.13 before it is
    // subtracted, so 200 + 100 - 30 - 10.13 = 259.87. The third shows that the expected cash may
    // go below zero and is not cut off there. In the fourth the two payments of 0.335 are added
    // first and give 0.67; rounding each one would give 0.68.
    const Case cases[] = {
        // The refund of 100,25 leaves 50,13 in cash and 50,12 by transfer, so 50,13 of the
        // transfers stay.
        {"half cash, half transfer, one line returned", 100, {{100.25, 1}, {100.25, 2}}, 200.5, 100.25, 0,
         100.25, 0, 50.13, 150.12, 50.13},
        {"a cash return of 10.125 after withdrawals", 200, {{100, 1}}, 100, 10.125, 30, 100, 30, 10.13, 259.87, 0},
        {"more handed out than taken", 200, {{100, 1}}, 100, 10.125, 305, 100, 305, 10.13, -15.13, 0},
        {"payments with fractions of a cent", 0, {{0.335, 1}, {0.335, 1}, {0.005, 2}}, 0.675, 0, 0, 0.67, 0, 0, 0.67,
         0.01},
        {"a withdrawal with a fraction of a cent", 50, {}, 0, 0, 10.005, 0, 10.01, 0, 39.99, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three kinds of rows feed the expected cash, so all three tables have to be empty
        // before each case.
        tenant.sql([](Db &d) {
            d.exec(QStringLiteral("DELETE FROM sales"));
            d.exec(QStringLiteral("DELETE FROM sale_returns_summary_cache"));
            d.exec(QStringLiteral("DELETE FROM cash_outflows_cache"));
        });
        // A case without payments stores no sale, so the last one measures the withdrawal alone:
        // 50 - 10.01 = 39.99.
        if (!c.payments.isEmpty()) sale(QStringLiteral("s1"), c.saleTotal, c.payments);
        if (c.returned > 0) returned(QStringLiteral("r1"), QStringLiteral("s1"), c.returned);
        if (c.withdrawn > 0) withdrawal(QStringLiteral("local_w1"), c.withdrawn);
        const ShiftCashExpectation e = expect(c.opening);
        EXPECT_DOUBLE_EQ(e.cashIn, c.cashIn);
        EXPECT_DOUBLE_EQ(e.totalOutflows, c.totalOutflows);
        EXPECT_DOUBLE_EQ(e.cashReturns, c.cashReturns);
        EXPECT_DOUBLE_EQ(e.expectedCash, c.expectedCash);
        EXPECT_DOUBLE_EQ(e.expectedTransfer, c.expectedTransfer);
        // What the close shows: each row as money, and the expected cash their sum.
        for (const double figure : {e.cashIn, e.transferIn, e.otherIn, e.totalOutflows, e.cashReturns, e.totalReturns})
            EXPECT_DOUBLE_EQ(figure, money::round(figure));
        // Built from the figures as shown, not from the raw amounts, so someone adding up the
        // printed rows reaches the same expected cash.
        EXPECT_DOUBLE_EQ(money::round(c.opening + e.cashIn - e.totalOutflows - e.cashReturns), e.expectedCash);
    }
}

// The returns of one sale hand back, together, the cash it took: returned line by line, a sale of
// 100,25 + 100,25 paid half in cash gives back 50,13 and 50,12, not 50,13 twice. A shop without
// cents keeps every figure whole: of 300 paid 101 in cash, a unit of 100 gives back 34 and the
// drawer expects 1.567, not 1.567,33.
TEST_F(DbShiftCashExpectation, TheReturnsOfASaleHandBackTheCashItTook) {
    struct Case {
        const char *name;
        // Decimals of the base currency, which set the grid the figures are rounded on: 2 for
        // cents, 0 for whole units.
        int decimals;
        double opening, saleTotal;
        QList<Pay> payments;
        QList<double> returned;
        double cashReturns, expectedCash;
    };
    // The last case returns all 300 in three parts of 100. Each part alone would be 33.67, rounded
    // to 34, and three of them would hand back 102 of the 101 taken. The rounding therefore has to
    // follow the running total of the sale's returns, which ends at exactly 101 and leaves the
    // opening 1500.
    const Case cases[] = {
        {"with cents, returned line by line", 2, 100, 200.5, {{100.25, 1}, {100.25, 2}}, {100.25, 100.25}, 100.25, 100},
        {"with cents, one line", 2, 100, 200.5, {{100.25, 1}, {100.25, 2}}, {100.25}, 50.13, 150.12},
        {"without cents", 0, 1500, 300, {{101, 1}, {199, 2}}, {100}, 34, 1567},
        {"without cents, all of it", 0, 1500, 300, {{101, 1}, {199, 2}}, {100, 100, 100}, 101, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The only currency left is a base currency with the decimals of the case. It has to be in
        // place before the expectation is computed, since the two shops differ in this row and not
        // in an argument.
        tenant.sql([decimals = c.decimals](Db &d) {
            d.exec(QStringLiteral("DELETE FROM sales"));
            d.exec(QStringLiteral("DELETE FROM sale_returns_summary_cache"));
            d.exec(QStringLiteral("DELETE FROM currencies"));
            d.exec(QStringLiteral("INSERT INTO currencies (id, name, code, is_base, decimals) VALUES ('1', 'CUP', 'CUP', 1, ?)"),
                   {decimals});
        });
        sale(QStringLiteral("s1"), c.saleTotal, c.payments);
        // Each return needs an id of its own; with a repeated id the later one would replace the
        // earlier one.
        for (qsizetype i = 0; i < c.returned.size(); ++i)
            returned(QStringLiteral("r%1").arg(i + 1), QStringLiteral("s1"), c.returned[i]);
        const ShiftCashExpectation e = expect(c.opening);
        EXPECT_DOUBLE_EQ(e.cashReturns, c.cashReturns);
        EXPECT_DOUBLE_EQ(e.expectedCash, c.expectedCash);
        // The whole refund counts here, cash and transfer together, however the cash part was
        // rounded.
        double refunded = 0;
        for (const double r : c.returned) refunded += r;
        EXPECT_DOUBLE_EQ(e.totalReturns, refunded);
    }
}

// Cash stays cash whatever became of its method: deactivated or unlinked from the store since
// (still in the administration list), or gone from every list (the payment names it itself).
TEST_F(DbShiftCashExpectation, APaymentIsClassifiedByTheMethodItWasTakenWith) {
    // Inactive and absent from the store's list, so it can be found only in the administration
    // list set below.
    PaymentMethod retired = method(1, "Efectivo CUP");
    retired.isActive = false;
    methods->methods = {method(2, "Transferencia")};
    // The card, method 5, is also listed only here, which shows that this list serves methods
    // other than cash as well.
    methods->adminMethods = QList<PaymentMethod>{retired, method(2, "Transferencia"), method(5, "Tarjeta")};
    Sale s;
    s.id = QStringLiteral("s1");
    s.status = SaleStatus::confirmed;
    s.locationId = QStringLiteral("1");
    s.total = 180;
    s.createdAt = kOpened.addSecs(60);
    // The payments are built by hand because the fixture's sale() cannot give a payment its own
    // method name.
    auto paid = [](double amount, qint64 methodId) {
        SaleOrderPayment payment;
        payment.amount = amount;
        payment.paymentMethodId = methodId;
        return payment;
    };
    const SaleOrderPayment inRetired = paid(100, 1);
    // Method 7 is in neither list, so only the name carried by the payment can tell that it was
    // cash.
    SaleOrderPayment inUnlisted = paid(50, 7);
    inUnlisted.paymentMethodName = QStringLiteral("Efectivo USD");
    const SaleOrderPayment byCard = paid(30, 5);
    s.payments = {inRetired, inUnlisted, byCard};
    runTask(sales->upsertSale(s, false, s.id, kShift));
    returned(QStringLiteral("r1"), QStringLiteral("s1"), 18);
    const ShiftCashExpectation e = expect(10);
    // 100 from the retired method and 50 from the unlisted one. Had either been taken for other
    // money, the drawer would seem to hold too much at the close.
    EXPECT_DOUBLE_EQ(e.cashIn, 150);
    EXPECT_DOUBLE_EQ(e.otherIn, 30);
    EXPECT_EQ(e.nonCashLines, (QList<DeclaredNonCashLine>{{5, 30}}));
    EXPECT_DOUBLE_EQ(e.cashReturns, 15);  // 18 × 150 / 180
    // 10 at opening + 150 taken - 15 given back.
    EXPECT_DOUBLE_EQ(e.expectedCash, 145);
}

TEST_F(DbShiftCashExpectation, OfflineSaleTakesItsPaymentsFromItsQueuedEntry) {
    // Stored without payments, so the money can only come from the queue.
    sale(QStringLiteral("s1"), 25, {}, false);
    // The method id is written as 2.0 because JSON has a single number type; it must still be read
    // as method 2.
    const QJsonObject payload{{"payments", QJsonArray{QJsonObject{{"amount", 25}, {"paymentMethodId", 2.0}}}}};
    // The entry carries the sale's own id, and that is what links the queued payments to the
    // stored row.
    const qint64 entry = runTask(queue->enqueue(QStringLiteral("s1"), QStringLiteral("sale"), SyncOperation::create, payload));
    ShiftCashExpectation e = expect();
    EXPECT_DOUBLE_EQ(e.transferIn, 25);
    EXPECT_EQ(e.nonCashLines, (QList<DeclaredNonCashLine>{{2, 25}}));
    // The shortcut that returns only the lines must agree with the full computation, including the
    // payments still in the queue.
    EXPECT_EQ(runTask(calculator.declaredNonCashLinesForShift(1, kShift, kOpened)), e.nonCashLines);

    // A queued cash payment in another currency keeps its figure and rate.
    sale(QStringLiteral("s2"), 240, {}, false);
    // 2 EUR at 120 are the 240 booked in the base currency. Both figures and the rate have to come
    // through, since the close later compares them with the rate of the day.
    const QJsonObject foreign{{"payments", QJsonArray{QJsonObject{{"amount", 240},
                                                                  {"paymentMethodId", 1},
                                                                  {"currencyId", "7"},
                                                                  {"currencyCode", "EUR"},
                                                                  {"amountForeign", 2},
                                                                  {"exchangeRateSnapshot", 120}}}}};
    const qint64 foreignEntry =
        runTask(queue->enqueue(QStringLiteral("s2"), QStringLiteral("sale"), SyncOperation::create, foreign));
    e = expect();
    EXPECT_EQ(e.foreignCash, (QList<ForeignCashTaking>{{"7", "EUR", 2, 240, 120}}));
    runTask(queue->markCompleted(foreignEntry));
    // Takes the second sale out again, so the checks below see only s1 and its total of 25.
    tenant.sql([](Db &d) { d.exec(QStringLiteral("DELETE FROM sales WHERE id = 's2'")); });

    // Once the entry is sent the sale contributes no payments until its server copy arrives.
    runTask(queue->markCompleted(entry));
    e = expect();
    EXPECT_DOUBLE_EQ(e.transferIn, 0);
    // The sale itself still counts with its total; only the split by method is empty for the time
    // being.
    EXPECT_DOUBLE_EQ(e.totalSales, 25);
}

// An amount of the wrong type stops the computation with an error. Read as 0 it would quietly
// lower the cash the cashier is expected to have.
TEST_F(DbShiftCashExpectation, QueuedPaymentWithoutANumericAmountFailsTheComputation) {
    sale(QStringLiteral("s1"), 25, {}, false);
    // The amount is the text "25" and not the number; the rest of the payment is well formed, so
    // nothing else can cause the error.
    const QJsonObject payload{{"payments", QJsonArray{QJsonObject{{"amount", "25"}, {"paymentMethodId", 1}}}}};
    runTask(queue->enqueue(QStringLiteral("s1"), QStringLiteral("sale"), SyncOperation::create, payload));
    Shift shift;
    shift.locationId = 1;
    EXPECT_THROW(runTask(calculator.enrichShiftFromLocalSales(shift, kShift, kOpened)), JsonFormatError);
}

// Foreign cash is booked at the sale's rate and counted at today's: the rate's move is told apart
// from the cashier's difference, and missing foreign units count against the cashier at today's rate.
TEST_F(DbShiftCashExpectation, ForeignCashCountedAtANewRateSplitsTheDifference) {
    // amount is the value booked in the base currency, units the foreign money handed over, and
    // rate the one of the sale: 1200 = 10 × 120.
    auto inUsd = [](double amount, double units, double rate) {
        SaleOrderPayment payment;
        payment.amount = amount;
        payment.paymentMethodId = 1;
        payment.currencyId = QStringLiteral("2");
        payment.currencyCode = QStringLiteral("USD");
        payment.amountForeign = units;
        payment.exchangeRateSnapshot = rate;
        return payment;
    };
    Sale s;
    s.id = QStringLiteral("s1");
    s.status = SaleStatus::confirmed;
    s.locationId = QStringLiteral("1");
    s.total = 1200;
    s.createdAt = kOpened.addSecs(60);
    s.payments = {inUsd(1200, 10, 120)};
    runTask(sales->upsertSale(s, false, s.id, kShift));
    const ShiftCashExpectation e = expect(0);
    EXPECT_DOUBLE_EQ(e.expectedCash, 1200);
    ASSERT_EQ(e.foreignCash.size(), 1);
    EXPECT_EQ(e.foreignCash[0].currencyId, "2");
    EXPECT_EQ(e.foreignCash[0].currencyCode, "USD");
    EXPECT_DOUBLE_EQ(e.foreignCash[0].amountForeign, 10);
    EXPECT_DOUBLE_EQ(e.foreignCash[0].bookedBaseAmount, 1200);
    EXPECT_EQ(e.foreignCash[0].exchangeRate, 120);

    // Today's count: no CUP and the given dollars at 130. The map is keyed by currency id, and "2"
    // must match the id on the payments, or the split finds no count for the foreign cash.
    auto countOf = [](double usd) {
        CountedCurrencyAmount base{QStringLiteral("1"), 0, 1, true};
        base.code = QStringLiteral("CUP");
        CountedCurrencyAmount dollars{QStringLiteral("2"), usd, 130, false};
        dollars.code = QStringLiteral("USD");
        return CurrencyCounts{{base.currencyId, base}, {dollars.currencyId, dollars}};
    };
    struct Case {
        const char *name;
        double counted;  // USD
        double whole, exchange, cashier;
    };
    // The ten booked dollars gain 10 × (130 - 120) = 100, whatever was counted. With nine the
    // drawer holds 1170, which is 30 short of 1200; less the gain of 100, the cashier answers for
    // -130, one dollar at today's rate. With eleven it holds 1430, so 230 = 100 + 130.
    const Case cases[] = {
        {"all there: the rate made the +100", 10, 100, 100, 0},
        {"one dollar short, valued at today's rate", 9, -30, 100, -130},
        {"one dollar over", 11, 230, 100, 130},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CurrencyCounts counts = countOf(c.counted);
        const double counted = money::round(cashcount::totalInBase(counts).total);
        const DifferenceSplit split = cashcount::splitDifference(counted - e.expectedCash, counts, e.foreignCash);
        EXPECT_DOUBLE_EQ(split.whole, c.whole);
        EXPECT_DOUBLE_EQ(split.exchange, c.exchange);
        EXPECT_DOUBLE_EQ(split.cashier, c.cashier);
        ASSERT_EQ(split.parts.size(), 1);
        // The units are those the sales booked, not those counted, so they stay 10 even when nine
        // or eleven dollars are in the drawer.
        EXPECT_DOUBLE_EQ(split.parts[0].units, 10);
        EXPECT_DOUBLE_EQ(split.parts[0].rateNow, 130);
    }

    // Two sales at two rates, and one at the rate of today: each unit counts its own rate; a
    // currency without a rate today keeps the whole difference the cashier's.
    Sale later = s;
    // The copy needs a new id; with the old one the upsert would replace the first sale instead of
    // adding a second.
    later.id = QStringLiteral("s2");
    later.total = 125.5;
    later.payments = {inUsd(125.5, 1, 125.5)};
    runTask(sales->upsertSale(later, false, later.id, kShift));
    const ShiftCashExpectation both = expect(0);
    ASSERT_EQ(both.foreignCash.size(), 1);
    // Takings in one currency are merged into one entry: 10 + 1 dollars, booked at 1200 + 125.5.
    EXPECT_DOUBLE_EQ(both.foreignCash[0].amountForeign, 11);
    EXPECT_DOUBLE_EQ(both.foreignCash[0].bookedBaseAmount, 1325.5);
    EXPECT_FALSE(both.foreignCash[0].exchangeRate) << "no single rate";
    CurrencyCounts counts = countOf(11);
    const double counted = money::round(cashcount::totalInBase(counts).total);
    DifferenceSplit split = cashcount::splitDifference(counted - both.expectedCash, counts, both.foreignCash);
    // 11 × 130 = 1430 against 1325.5 booked. The ten older dollars bring 100 and the newer one
    // 4.5, and since all eleven are there nothing is left for the cashier.
    EXPECT_DOUBLE_EQ(split.exchange, 104.5);
    EXPECT_DOUBLE_EQ(split.cashier, 0);
    // Without a rate the dollars have no value in the base currency, so the difference passed
    // below takes the counted total as 0.
    counts[QStringLiteral("2")].exchangeRate.reset();
    split = cashcount::splitDifference(-both.expectedCash, counts, both.foreignCash);
    EXPECT_TRUE(split.parts.isEmpty());
    EXPECT_DOUBLE_EQ(split.cashier, -1325.5);
}

// The local id is what ties rows to a shift. Without one there is nothing to add up, so the shift
// comes back with its expected cash of 42 and no expectation, instead of being overwritten with
// zero.
TEST_F(DbShiftCashExpectation, WithoutALocalIdTheShiftStaysAsItIs) {
    Shift shift;
    shift.locationId = 1;
    shift.expectedCash = 42;
    const ShiftLocalTurnover turnover = runTask(calculator.enrichShiftFromLocalSales(shift, QString(), kOpened));
    EXPECT_FALSE(turnover.cashExpectation);
    EXPECT_EQ(turnover.shift.expectedCash, 42);
    EXPECT_TRUE(turnover.shiftLocalId.isEmpty());
}

}  // namespace
