#include "core/api/api_exception.h"
#include "core/utils/money.h"
#include "features/catalog/fake_catalog_repository.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "features/sales/presentation/quick_sale_test_data.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quick_sale_test;

namespace {

// The holder as the tests drive it: it can be moved to another store the way a store selection
// would, without the loads that come with one.
class TestQuickSaleBloc : public QuickSaleBloc {
public:
    using QuickSaleBloc::QuickSaleBloc;
    void selectStoreDirectly(const Location &store) {
        emitState(state().copyWith({.activePaymentMethods = QList<PaymentMethod>{},
                                    .selectedLocation = store,
                                    .paymentEntries = QList<QuickSalePayLine>{}}));
    }
};

const Location kStore = storeOf(QStringLiteral("1"));

class QuickSaleBlocTest : public ::testing::Test {
protected:
    void SetUp() override {
        catalog->currencies = {currency("CUP", 1, true), currency("USD", 120)};
        methods->methods = {method(1, "Efectivo"), method(2, "Tarjeta", 3)};
    }

    // A holder at a selected store whose products A, B and C (and any given) have plenty of stock.
    void start(QuickSaleState initial = {}) {
        if (!initial.selectedLocation) initial.selectedLocation = kStore;
        if (!initial.activeShift) initial.activeShift = openShiftAt(*initial.selectedLocation);
        if (initial.products.isEmpty())
            initial.products = {product("A", 250), product("B", 387.5), product("C", 300), product("D", 100)};
        for (const Product &p : initial.products)
            if (!initial.inventoryQtyByProductId.contains(p.id)) initial.inventoryQtyByProductId.insert(p.id, 1000);
        bloc = std::make_unique<TestQuickSaleBloc>(catalog, nullptr, methods, nullptr, nullptr, std::move(initial));
        QObject::connect(bloc.get(), &StateHolderBase::stateChanged, [this] { states.push_back(bloc->state()); });
    }
    const QuickSaleState &s() const { return bloc->state(); }
    const QList<QuickSalePayLine> &lines() const { return bloc->state().paymentEntries; }

    // Checkout of a cart of 100.00 (one D), with the first line as the step opened it.
    void checkoutOf100() {
        start();
        bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
        bloc->add(QuickSaleStepChanged{1});
        ASSERT_EQ(lines().size(), 1);
    }
    // Adding `event` publishes nothing.
    void expectIgnored(const QuickSaleEvent &event) {
        const std::size_t before = states.size();
        bloc->add(event);
        EXPECT_EQ(states.size(), before) << "event " << event.index() << " published";
    }

    std::shared_ptr<FakeCatalogRepository> catalog = std::make_shared<FakeCatalogRepository>();
    std::shared_ptr<FakePaymentMethodsRepository> methods = std::make_shared<FakePaymentMethodsRepository>();
    std::unique_ptr<TestQuickSaleBloc> bloc;
    std::vector<QuickSaleState> states;
};

}  // namespace

TEST_F(QuickSaleBlocTest, CartCheckoutAndSplitInDollars) {
    start();
    const std::pair<const char *, double> taps[] = {{"A", 250}, {"A", 250}, {"B", 387.5}, {"C", 300}};
    for (const auto &[id, price] : taps) bloc->add(QuickSaleLineAdded{lineOf(id, price)});
    ASSERT_EQ(s().items.size(), 3);
    EXPECT_EQ(s().items[0].productId, "A");
    EXPECT_EQ(s().items[0].quantity, 2);
    EXPECT_EQ(s().items[1].quantity, 1);
    EXPECT_EQ(s().items[2].productId, "C");
    EXPECT_EQ(s().subtotal(), 1187.5);
    EXPECT_EQ(s().total(), 1187.5);
    EXPECT_TRUE(s().canGoCheckout());

    // Entering checkout loads the store's methods (none held yet), then the currencies.
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(methods->locationLoads, QStringList{"1"});
    EXPECT_EQ(catalog->currencyReads, 1);
    EXPECT_EQ(s().currentStep, 1);
    EXPECT_EQ(s().currencies.size(), 2);
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0].paymentMethodId, 1);
    EXPECT_EQ(lines()[0].amount, 1187.5);
    EXPECT_FALSE(lines()[0].currencyId);

    bloc->add(QuickSaleSplitPaymentsRequested{});
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[0].paymentMethodId, 1);
    EXPECT_EQ(lines()[1].paymentMethodId, 2);
    EXPECT_EQ(lines()[0].amount, 0);
    EXPECT_EQ(lines()[1].amount, 0);

    bloc->add(QuickSalePayTypeChanged{1, 1});
    bloc->add(QuickSalePayCurrencyChanged{1, QStringLiteral("USD")});
    bloc->add(QuickSalePayAmountChanged{1, 5});
    EXPECT_EQ(lines()[1].amount, 600);
    EXPECT_EQ(lines()[1].amountForeign, 5);
    EXPECT_EQ(lines()[1].exchangeRateSnapshot, 120);
    EXPECT_EQ(lines()[1].currencyId, "USD");
    EXPECT_EQ(lines()[0].amount, 587.5);
    EXPECT_TRUE(s().paymentsBalanced());
    EXPECT_TRUE(s().canSubmit());
    EXPECT_FALSE(s().submitBlockedReason());

    // Back to the cart keeps the lines for the next visit; methods are not read again.
    bloc->add(QuickSaleStepChanged{0});
    EXPECT_EQ(s().currentStep, 0);
    EXPECT_EQ(lines().size(), 2);
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(methods->locationLoads.size(), 1);
    EXPECT_EQ(lines()[1].amountForeign, 5);
}

TEST_F(QuickSaleBlocTest, StockLimitRefusesOnceWithTheMessage) {
    QuickSaleState initial;
    initial.products = {product("A", 10), product("S", 50), product("N", 5)};
    initial.inventoryQtyByProductId = {{"A", 2.5}, {"S", 3}, {"N", 0}};
    initial.conversionAutoLinksByDestProductId = {{"A", {{"S", 2, 10}}}};
    start(initial);

    bloc->add(QuickSaleProductQuantitySet{"A", "A", 10, 12});
    ASSERT_EQ(s().items.size(), 1);
    EXPECT_EQ(s().items[0].quantity, 12);

    states.clear();
    bloc->add(QuickSaleLineAdded{lineOf("A", 10)});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].error, "Stock insuficiente para «A». Disponible: 12.");
    EXPECT_FALSE(states[1].error);
    EXPECT_EQ(s().items[0].quantity, 12);

    // Setting the quantity counts what is asked, not what is added: 13 is refused, 12 stays.
    states.clear();
    bloc->add(QuickSaleProductQuantitySet{"A", "A", 10, 13});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(s().items[0].quantity, 12);

    states.clear();
    bloc->add(QuickSaleLineAdded{lineOf("N", 5)});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].error, "Sin stock disponible para «N».");
    EXPECT_EQ(s().items.size(), 1);

    // A product outside the catalogue is never limited.
    bloc->add(QuickSaleLineAdded{lineOf("X", 1, 500)});
    EXPECT_EQ(s().items.size(), 2);
}

TEST_F(QuickSaleBlocTest, NothingIsRefusedWithoutAStore) {
    QuickSaleState noStore;
    noStore.products = {product("N", 5)};
    bloc = std::make_unique<TestQuickSaleBloc>(catalog, nullptr, methods, nullptr, nullptr, noStore);
    bloc->add(QuickSaleLineAdded{lineOf("N", 5, 3)});
    EXPECT_EQ(s().items.size(), 1);
    EXPECT_FALSE(s().error);
}

TEST_F(QuickSaleBlocTest, SurchargesArePricedOnTopAndKeepTheSaleBalanced) {
    checkoutOf100();
    bloc->add(QuickSaleSinglePaymentSelected{2});
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0].amount, 103);
    EXPECT_TRUE(s().paymentsBalanced());
    EXPECT_EQ(s().totalToCharge(), 103);
    EXPECT_TRUE(s().canSubmit());

    // The cart changing re-prices the single card line with its surcharge.
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    EXPECT_EQ(lines()[0].amount, 206);

    checkoutOf100();
    bloc->add(QuickSaleSplitPaymentsRequested{});
    bloc->add(QuickSalePayAmountChanged{0, 50});
    EXPECT_EQ(lines()[1].amount, 51.5);
    EXPECT_TRUE(s().paymentsBalanced());
    EXPECT_EQ(s().totalToCharge(), 101.5);

    // Switching the card line to cash keeps what it pays of the sale and drops its surcharge.
    bloc->add(QuickSalePayTypeChanged{1, 1});
    EXPECT_EQ(lines()[1].amount, 50);
    EXPECT_TRUE(s().paymentsBalanced());
    EXPECT_EQ(s().totalToCharge(), 100);

    // A line added for the rest of a card sale carries the card's surcharge when cash is not offered.
    methods->methods = {method(2, "Tarjeta", 3)};
    start();
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(lines()[0].amount, 103);
    bloc->add(QuickSalePayAmountChanged{0, 51.5});
    bloc->add(QuickSalePayLineAdded{});
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[1].amount, 51.5);
    EXPECT_TRUE(s().paymentsBalanced());
}

TEST_F(QuickSaleBlocTest, MethodLoadForAStoreNoLongerSelectedIsDropped) {
    methods->locationHold = std::make_shared<AsyncEvent>();
    start();
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(methods->locationLoads, QStringList{"1"});

    bloc->selectStoreDirectly(storeOf(QStringLiteral("2")));
    methods->locationHold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return catalog->currencyReads == 1; }));
    EXPECT_TRUE(s().activePaymentMethods.isEmpty());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(s().currentStep, 1);
}

TEST_F(QuickSaleBlocTest, FailedLoadsAtCheckout) {
    // A server failure shows its own message; the methods held stay as they were.
    methods->loadError = std::make_exception_ptr(ServerException(QStringLiteral("Servicio no disponible")));
    start();
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(s().paymentMethodsError, "Servicio no disponible");
    EXPECT_TRUE(lines().isEmpty());

    methods->loadError = std::make_exception_ptr(std::runtime_error("disco"));
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(s().paymentMethodsError, "No se pudieron cargar métodos de pago");

    // The next good load empties the error. The currency read failing leaves no currencies and a
    // base line for the total to 2 decimals.
    methods->loadError = nullptr;
    catalog->currenciesFail = true;
    bloc->add(QuickSaleDiscountUpdated{0.004});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_FALSE(s().paymentMethodsError);
    EXPECT_TRUE(s().currencies.isEmpty());
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0].amount, 100);
    EXPECT_FALSE(lines()[0].currencyId);
    // ... and no line can change currency.
    expectIgnored(QuickSalePayCurrencyChanged{0, QStringLiteral("USD")});
}

TEST_F(QuickSaleBlocTest, RoundingFollowsTheBaseCurrency) {
    start();
    bloc->add(QuickSaleLineAdded{lineOf("A", 1.005)});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(lines()[0].amount, 1.01);
    EXPECT_TRUE(s().paymentsBalanced());

    catalog->currencies = {currency("CUP", 1, true, 0)};
    start();
    bloc->add(QuickSaleLineAdded{lineOf("A", 2.5)});
    bloc->add(QuickSaleStepChanged{1});
    EXPECT_EQ(lines()[0].amount, 3);
}

// The request as it is sent, not as its own total() rounds it: every price, discount and payment
// on the base grid, and the payments' base amounts adding up to the total.
namespace {
void expectSentOnTheGrid(const CreateSaleRequest &request, int decimals) {
    const auto onGrid = [decimals](double value) { return value == money::round(value, decimals); };
    EXPECT_TRUE(onGrid(request.discountAmount)) << request.discountAmount;
    for (const CreateSaleLineRequest &item : request.items) {
        EXPECT_TRUE(onGrid(item.unitPrice.value_or(0))) << item.unitPrice.value_or(0);
        EXPECT_TRUE(onGrid(item.discount)) << item.discount;
    }
    ASSERT_TRUE(request.payments);
    double base = 0, paid = 0;
    for (const CreateSaleOrderPaymentRequest &payment : *request.payments) {
        EXPECT_TRUE(onGrid(payment.amount)) << payment.amount;
        EXPECT_TRUE(onGrid(payment.baseAmount.value_or(payment.amount)));
        base += payment.baseAmount.value_or(payment.amount);
        paid += payment.amount;
    }
    EXPECT_EQ(money::round(paid, decimals), request.total());
    EXPECT_EQ(money::round(base, decimals), money::round(request.total() - request.surcharge(), decimals));
}
}  // namespace

// Every sale can be charged whatever the base currency's decimals: the single line, the total it
// is compared with, the figure the refusal names and the request's total are the same amount.
TEST_F(QuickSaleBlocTest, EverySaleBalancesOnTheBaseCurrencysGrid) {
    struct Case {
        int decimals;
        double cart;
        qint64 method;  // 1 cash, 2 card with 3 %
        double discount;
        double charged;
    };
    const Case cases[] = {
        {0, 10, 1, 0, 10},      {0, 10, 2, 0, 10},      {0, 17, 2, 0, 18},     {0, 33, 2, 0, 34},
        {0, 12.5, 1, 0, 13},    {0, 12.5, 2, 0, 13},    {0, 10, 1, 0.5, 9},    {0, 10, 2, 0.5, 9},
        {0, 100, 2, 10, 93},    {2, 10, 1, 0, 10},      {2, 10, 2, 0, 10.3},   {2, 17, 2, 0, 17.51},
        {2, 12.5, 1, 0, 12.5},  {2, 10, 1, 0.5, 9.5},   {2, 10, 2, 0.5, 9.79}, {2, 0.335, 2, 0, 0.35},
        {2, 100, 2, 10, 92.7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "decimals " << c.decimals << " cart " << c.cart << " method " << c.method
                                        << " discount " << c.discount);
        catalog->currencies = {currency("CUP", 1, true, c.decimals), currency("USD", 120)};
        start();
        bloc->add(QuickSaleLineAdded{lineOf("D", c.cart)});
        bloc->add(QuickSaleStepChanged{1});
        bloc->add(QuickSaleSinglePaymentSelected{c.method});
        if (c.discount > 0) bloc->add(QuickSaleDiscountUpdated{c.discount});
        ASSERT_EQ(lines().size(), 1);
        EXPECT_EQ(lines()[0].amount, c.charged);
        EXPECT_EQ(s().submitBlockedReason(), std::nullopt);
        EXPECT_EQ(s().totalToCharge(), c.charged);
        EXPECT_EQ(quick_sale::buildCreateSaleRequest(s()).total(), c.charged);
        expectSentOnTheGrid(quick_sale::buildCreateSaleRequest(s()), c.decimals);

        // Typing the cart's own figure on a cash line still balances.
        if (c.method == 1 && c.discount == 0) {
            bloc->add(QuickSalePayAmountChanged{0, c.cart});
            EXPECT_TRUE(s().canSubmit()) << s().submitBlockedReason().value_or(QString()).toStdString();
        }
    }
}

// A foreign figure pays what the line covers only when it is worth it at the rate: the figure a
// dollar row shows (1.000 at 120 shows 8,34, or 9 without decimals) pays it exactly and keeps the
// figure handed over; one step less pays only what it is worth and leaves the rest owed (to the
// other line, or said by the checkout in both currencies); one step more is taken as typed.
TEST_F(QuickSaleBlocTest, AForeignFigurePaysOnlyWhatItIsWorth) {
    struct Case {
        int decimals;
        bool split;  // a cash line of 0 beside the dollar line
        double typed;
        double amount;  // the dollar line's amount afterwards
        bool balanced;
        const char *owed;  // the refusal's closing words when one line is short; empty otherwise
    };
    const Case cases[] = {
        {2, false, 8.34, 1000, true, ""},      {2, false, 8.33, 999.6, false, "Faltan 0,40 $ (0,01 USD) por cobrar."},
        {2, false, 8.35, 1002, false, ""},     {2, true, 8.34, 1000, true, ""},
        {2, true, 8.33, 999.6, true, ""},      {2, true, 8.35, 1002, false, ""},
        {2, true, 8.32, 998.4, true, ""},      {2, false, 8.333, 999.6, false, "Faltan 0,40 $ (0,01 USD) por cobrar."},
        {0, false, 9, 1000, true, ""},         {0, false, 8, 960, false, "Faltan 40,00 $ (1 USD) por cobrar."},
        {0, false, 10, 1200, false, ""},       {0, true, 9, 1000, true, ""},
        {0, true, 8, 960, true, ""},           {0, true, 10, 1200, false, ""},
        {0, true, 7, 840, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << " US$ with " << c.decimals << " decimals, split " << c.split);
        catalog->currencies = {currency("CUP", 1, true), currency("USD", 120, false, c.decimals)};
        start();
        bloc->add(QuickSaleLineAdded{lineOf("D", 1000)});
        bloc->add(QuickSaleStepChanged{1});
        const qsizetype dollarLine = c.split ? 1 : 0;
        if (c.split) {
            bloc->add(QuickSaleSplitPaymentsRequested{});
            bloc->add(QuickSalePayTypeChanged{1, 1});
        }
        bloc->add(QuickSalePayCurrencyChanged{dollarLine, QStringLiteral("USD")});
        if (c.split) bloc->add(QuickSalePayAmountChanged{0, 0});
        bloc->add(QuickSalePayAmountChanged{dollarLine, c.typed});
        EXPECT_EQ(lines()[dollarLine].amount, c.amount);
        EXPECT_EQ(lines()[dollarLine].amountForeign, money::round(c.typed, c.decimals));  // what was handed
        EXPECT_EQ(lines()[dollarLine].exchangeRateSnapshot, 120);
        EXPECT_EQ(s().paymentsBalanced(), c.balanced);
        if (c.split) {
            EXPECT_EQ(lines()[0].amount, std::max(0.0, money::round(1000 - c.amount)));
        }
        if (*c.owed) {
            const QString reason = s().submitBlockedReason().value_or(QString()).replace(QChar(0xA0), QLatin1Char(' '));
            EXPECT_TRUE(reason.endsWith(QString::fromUtf8(c.owed))) << reason.toStdString();
        }
    }
}

// The figure a foreign line asks is the smallest on that currency's grid that covers the line,
// as a row shows it, kept and sent as such.
TEST_F(QuickSaleBlocTest, AForeignLineAsksTheSmallestFigureThatCoversIt) {
    for (const int decimals : {0, 2}) {
        SCOPED_TRACE(decimals);
        catalog->currencies = {currency("CUP", 1, true), currency("USD", 120, false, decimals)};
        start();
        bloc->add(QuickSaleLineAdded{lineOf("D", 1000)});
        bloc->add(QuickSaleStepChanged{1});
        bloc->add(QuickSalePayCurrencyChanged{0, QStringLiteral("USD")});
        const double asked = decimals == 0 ? 9 : 8.34;
        EXPECT_EQ(lines()[0].amount, 1000);
        EXPECT_EQ(lines()[0].amountForeign, asked);
        EXPECT_TRUE(s().paymentsBalanced());
        const CreateSaleRequest request = quick_sale::buildCreateSaleRequest(s());
        ASSERT_TRUE(request.payments && request.payments->size() == 1);
        EXPECT_EQ(request.payments->at(0).amount, 1000);
        EXPECT_EQ(request.payments->at(0).amountForeign, asked);
    }
}

TEST_F(QuickSaleBlocTest, CartLinesMergeByPriceAndKeepTheirPlace) {
    start();
    bloc->add(QuickSaleLineAdded{lineOf("A", 10.00)});
    bloc->add(QuickSaleLineAdded{lineOf("A", 10.00005)});
    EXPECT_EQ(s().items.size(), 1);
    EXPECT_EQ(s().items[0].quantity, 2);
    EXPECT_EQ(s().items[0].unitPrice, 10.00);
    bloc->add(QuickSaleLineAdded{lineOf("A", 10.01)});
    bloc->add(QuickSaleLineAdded{lineOf("B", std::nullopt)});
    bloc->add(QuickSaleLineAdded{lineOf("B", 1)});
    bloc->add(QuickSaleLineAdded{lineOf("B", std::nullopt)});
    ASSERT_EQ(s().items.size(), 4);  // A 10.00 ×2, A 10.01, B (no price) ×2, B 1
    EXPECT_EQ(s().items[2].quantity, 2);

    // Setting A's quantity leaves one line, where the first of A was.
    bloc->add(QuickSaleLineAdded{lineOf("C", 5)});
    bloc->add(QuickSaleProductQuantitySet{"A", "A", 12, 4});
    ASSERT_EQ(s().items.size(), 4);
    EXPECT_EQ(s().items[0].productId, "A");
    EXPECT_EQ(s().items[0].quantity, 4);
    EXPECT_EQ(s().items[0].unitPrice, 12);
    EXPECT_EQ(s().items[1].productId, "B");

    // Ignored: a price of 0 or none for a quantity above 0, a negative quantity, a non-finite price.
    expectIgnored(QuickSaleProductQuantitySet{"C", "C", 0, 5});
    expectIgnored(QuickSaleProductQuantitySet{"C", "C", std::nullopt, 5});
    expectIgnored(QuickSaleProductQuantitySet{"C", "C", 5, -1});
    expectIgnored(QuickSaleLineAdded{lineOf("C", std::numeric_limits<double>::quiet_NaN())});
    expectIgnored(QuickSaleLineAdded{lineOf("C", 5, 0)});
    expectIgnored(QuickSaleProductDecrement{"C", 6});
    // A quantity of 0 removes the product's lines, with or without a price.
    bloc->add(QuickSaleProductQuantitySet{"B", "B", std::nullopt, 0});
    EXPECT_EQ(s().items.size(), 2);
}

TEST_F(QuickSaleBlocTest, EmptyingTheCartAtCheckoutGoesBackToTheCart) {
    checkoutOf100();
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    bloc->add(QuickSaleProductDecrement{"D", 100});
    EXPECT_EQ(s().items[0].quantity, 1);
    EXPECT_EQ(lines()[0].amount, 100);
    EXPECT_EQ(s().currentStep, 1);
    bloc->add(QuickSaleProductDecrement{"D", 100});
    EXPECT_TRUE(s().items.isEmpty());
    EXPECT_EQ(s().currentStep, 0);
}

TEST_F(QuickSaleBlocTest, DiscountFollowsTheSingleLineAndRejectsNonsense) {
    checkoutOf100();
    bloc->add(QuickSaleDiscountUpdated{10});
    EXPECT_EQ(lines()[0].amount, 90);
    expectIgnored(QuickSaleDiscountUpdated{-5});
    expectIgnored(QuickSaleDiscountUpdated{std::numeric_limits<double>::infinity()});
    expectIgnored(QuickSaleDiscountUpdated{std::numeric_limits<double>::quiet_NaN()});
    bloc->add(QuickSaleDiscountUpdated{150});
    EXPECT_EQ(s().total(), -50);
    EXPECT_EQ(lines()[0].amount, 90);  // a total not above 0 re-prices nothing
    EXPECT_EQ(s().submitBlockedReason(), "El total debe ser mayor que cero.");
}

TEST_F(QuickSaleBlocTest, TheLastOtherLineAbsorbsTheRest) {
    checkoutOf100();
    bloc->add(QuickSaleSinglePaymentSelected{1});
    bloc->add(QuickSalePayLineAdded{});
    bloc->add(QuickSalePayLineAdded{});
    ASSERT_EQ(lines().size(), 3);
    EXPECT_EQ(lines()[0].amount, 100);
    EXPECT_EQ(lines()[1].amount, 0);  // the lines already cover the total
    EXPECT_EQ(lines()[2].amount, 0);

    bloc->add(QuickSalePayAmountChanged{0, 30});
    EXPECT_EQ(lines()[2].amount, 70);
    bloc->add(QuickSalePayAmountChanged{2, 50});
    EXPECT_EQ(lines()[1].amount, 20);
    bloc->add(QuickSalePayAmountChanged{0, 120});
    EXPECT_EQ(lines()[2].amount, 0);  // the others exceed the total

    for (const QuickSaleEvent &bad :
         {QuickSaleEvent{QuickSalePayAmountChanged{3, 1}}, QuickSaleEvent{QuickSalePayAmountChanged{-1, 1}},
          QuickSaleEvent{QuickSalePayAmountChanged{0, std::numeric_limits<double>::quiet_NaN()}},
          QuickSaleEvent{QuickSalePayTypeChanged{5, 2}}, QuickSaleEvent{QuickSalePayLineRemoved{3}},
          QuickSaleEvent{QuickSalePayCurrencyChanged{9, "USD"}},
          QuickSaleEvent{QuickSalePayDenominationsChanged{3, {}, {}}}})
        expectIgnored(bad);

    bloc->add(QuickSalePayLineRemoved{2});
    bloc->add(QuickSalePayLineRemoved{1});
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0].amount, 100);  // the single line is priced for the total again
    expectIgnored(QuickSalePayLineRemoved{0});
}

TEST_F(QuickSaleBlocTest, SplitPicksCashFirstAndNotesFollowTheMethod) {
    methods->methods = {method(7, "Tarjeta"), method(8, "Efectivo CUP"), method(9, "Transferencia")};
    checkoutOf100();
    bloc->add(QuickSaleSplitPaymentsRequested{});
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[0].paymentMethodId, 8);
    EXPECT_EQ(lines()[1].paymentMethodId, 7);

    const QList<PaymentDenominationLine> tender{{.value = 50, .quantity = 2}};
    bloc->add(QuickSalePayDenominationsChanged{0, tender, {}});
    EXPECT_EQ(lines()[0].tenderDenominations, tender);
    bloc->add(QuickSalePayTypeChanged{0, 8});
    EXPECT_EQ(lines()[0].tenderDenominations, tender);
    bloc->add(QuickSalePayTypeChanged{0, 9});
    EXPECT_TRUE(lines()[0].tenderDenominations.isEmpty());

    methods->methods = {method(4, "Vale")};
    checkoutOf100();
    bloc->add(QuickSaleSplitPaymentsRequested{});
    ASSERT_EQ(lines().size(), 2);
    EXPECT_EQ(lines()[0].paymentMethodId, 4);
    EXPECT_EQ(lines()[1].paymentMethodId, 4);
}

TEST_F(QuickSaleBlocTest, ForeignLineKeptFromAnEarlierVisitIsRePriced) {
    checkoutOf100();
    bloc->add(QuickSalePayCurrencyChanged{0, QStringLiteral("USD")});
    EXPECT_EQ(lines()[0].currencyId, "USD");
    EXPECT_EQ(lines()[0].amountForeign, 0.84);  // the smallest figure in dollars worth 100

    bloc->add(QuickSaleStepChanged{0});
    bloc->add(QuickSaleLineAdded{lineOf("D", 100)});
    EXPECT_EQ(lines()[0].amount, 200);
    catalog->currencies[1].exchangeRate = 125;
    bloc->add(QuickSaleStepChanged{1});
    ASSERT_EQ(lines().size(), 1);
    EXPECT_EQ(lines()[0].currencyId, "USD");
    EXPECT_EQ(lines()[0].amount, 200);
    EXPECT_EQ(lines()[0].amountForeign, 1.6);
    EXPECT_EQ(lines()[0].exchangeRateSnapshot, 125);

    // Back to the base currency; a currency without a rate is refused.
    bloc->add(QuickSalePayCurrencyChanged{0, QStringLiteral(" CUP ")});
    EXPECT_FALSE(lines()[0].currencyId);
    EXPECT_FALSE(lines()[0].amountForeign);
    catalog->currencies.append(currency("EUR", std::nullopt));
    bloc->add(QuickSaleStepChanged{1});
    expectIgnored(QuickSalePayCurrencyChanged{0, QStringLiteral("EUR")});
}

TEST_F(QuickSaleBlocTest, ResetEmptiesTheSaleAndKeepsTheStore) {
    checkoutOf100();
    bloc->add(QuickSalePosResetAfterSale{});
    EXPECT_TRUE(s().items.isEmpty());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_EQ(s().currentStep, 0);
    EXPECT_EQ(s().discountAmount, 0);
    EXPECT_EQ(s().selectedLocation->id, "1");
    EXPECT_EQ(s().activePaymentMethods.size(), 2);
    EXPECT_EQ(s().currencies.size(), 2);
}

namespace {

// A catalogue whose local lists are given, or whose store read fails with a server error.
class ListedCatalog : public FakeCatalogRepository {
public:
    QList<Product> productList;
    bool serverError = false;
    QCoro::Task<QList<Location>> getLocations(bool forceRefresh) override {
        if (serverError) throw ServerException(QStringLiteral("El servidor no respondió."));
        co_return co_await FakeCatalogRepository::getLocations(forceRefresh);
    }
    QCoro::Task<QList<Product>> getProducts(bool) override { co_return QList<Product>(productList); }
    QCoro::Task<QList<ProductCategory>> getProductCategories() override { co_return QList<ProductCategory>{}; }
};

}  // namespace

TEST_F(QuickSaleBlocTest, CatalogueFailureKeepsTheListsAndShowsTheServersMessage) {
    auto listed = std::make_shared<ListedCatalog>();
    listed->productList = {product("A", 10)};
    listed->answers.push_back({{storeOf("1"), storeOf("2")}});
    catalog = listed;
    start(QuickSaleState{});
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return s().locations.size() == 2 && !s().isCatalogLoading; }));
    // Two stores: the one already selected stays.
    EXPECT_EQ(s().selectedLocation, kStore);
    EXPECT_EQ(s().products.size(), 1);

    listed->serverError = true;
    states.clear();
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isCatalogLoading; }));
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.front().isCatalogLoading);
    EXPECT_FALSE(states.front().catalogError);
    EXPECT_EQ(s().catalogError, "El servidor no respondió.");
    EXPECT_EQ(s().locations.size(), 2);
    EXPECT_EQ(s().products.size(), 1);
}
