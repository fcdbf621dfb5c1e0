/*
 * Pins down the pure checkout rules of the quick sale: choosing the base currency, rounding,
 * balancing payment lines against the total, the reasons that block a sale, stock limits, shift
 * reconciliation and the request that gets sent. Each test builds plain values with the shared
 * data helpers, calls a rule and compares what it returns, so no widget, database or network takes
 * part. Many checkout tests start from checkoutOf, which yields a state with a store, an open
 * shift and one cart line, then break one condition at a time. The Spanish texts are compared
 * whole, so a change of wording in the rules fails here too.
 */
#include "features/sales/presentation/quick_sale_rules.h"
#include "features/sales/presentation/quick_sale_test_data.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quick_sale;
using namespace quick_sale_test;
using testsupport::moneyText;

namespace {

// The name is derived from the id, so "8" gives "Cliente 8", the text the sale request test
// expects as contactName.
Contact contact(const QString &id) {
    Contact c;
    c.id = id;
    c.name = QStringLiteral("Cliente ") + id;
    return c;
}

// A store, one cart line of `total` and the given payment lines, at checkout.
QuickSaleState checkoutOf(double total, QList<QuickSalePayLine> lines, QList<PaymentMethod> methods) {
    QuickSaleState s;
    s.selectedLocation = storeOf(QStringLiteral("1"));
    // The shift belongs to the store just selected. Without an open one, the no-shift reason would
    // hide the cart and payment reasons that most callers are after.
    s.activeShift = openShiftAt(*s.selectedLocation);
    s.items = {lineOf(QStringLiteral("A"), total)};
    // Step 1 is the checkout; with step 0 the state answers "Debes estar en el paso de cobro."
    s.currentStep = 1;
    s.activePaymentMethods = std::move(methods);
    s.paymentEntries = std::move(lines);
    return s;
}

}  // namespace

TEST(QuickSaleRules, BaseCurrencyDecimalsAndLookup) {
    // Neither entry built here carries the base flag, so the first two lookups depend on the
    // currency code alone. The order of preference shown is the flagged currency, then the code
    // CUP in either letter case, then the USD entry at the head of the list.
    const auto coded = [](const char *id, const char *code) { return currency(id, 1, false, 2, code); };
    EXPECT_EQ(baseCurrencyId({coded("u", "USD"), coded("e", "EUR")}), "u");
    EXPECT_EQ(baseCurrencyId({coded("u", "USD"), coded("c", "cup")}), "c");
    EXPECT_EQ(baseCurrencyId({coded("u", "USD"), coded("c", "CUP"), currency("e", 1, true)}), "e");
    EXPECT_FALSE(baseCurrencyId({}));

    // Without currencies prices keep two decimals. A currency's own count is used, zero included,
    // but 12 is cut down to 8.
    EXPECT_EQ(priceDecimals({}), 2);
    EXPECT_EQ(priceDecimals({currency("c", 1, true, 0)}), 0);
    EXPECT_EQ(priceDecimals({currency("c", 1, true, 12)}), 8);

    // Ids match with outer spaces and letter case ignored on both sides: the stored " usd "
    // answers to "USD" and the stored "EUR" to " eur". A blank or absent id finds nothing, just
    // like an unknown one.
    const QList<CurrencyInfo> list{currency(" usd ", 120), currency("EUR", 130)};
    EXPECT_EQ(currencyById(list, QStringLiteral("USD"))->exchangeRate, 120);
    EXPECT_EQ(currencyById(list, QStringLiteral(" eur"))->exchangeRate, 130);
    EXPECT_FALSE(currencyById(list, QStringLiteral("  ")));
    EXPECT_FALSE(currencyById(list, std::nullopt));
    EXPECT_FALSE(currencyById(list, QStringLiteral("MLC")));
}

TEST(QuickSaleRules, RoundingIsDecimalCorrectHalfAwayFromZero) {
    EXPECT_EQ(roundToDecimals(2, 0.125), 0.13);
    EXPECT_EQ(roundToDecimals(2, -0.125), -0.13);
    // 1.005 is stored in binary slightly below its decimal value, so scaling by 100 and rounding
    // would give 1.00. The rule has to round the decimal number a person reads, which gives 1.01.
    EXPECT_EQ(roundToDecimals(2, 1.005), 1.01);
    EXPECT_EQ(roundToDecimals(0, 2.5), 3);
    // A negative count of decimals acts as zero. It does not round to tens, which would turn 2.5
    // into 0.
    EXPECT_EQ(roundToDecimals(-1, 2.5), 3);
}

TEST(QuickSaleRules, PayLineCurrencyPredicates) {
    QuickSalePayLine line = payLine(1, 600);
    line.currencyId = QStringLiteral("usd");
    struct Case {
        std::optional<QString> lineCurrency, base;
        bool nonBase;
    };
    // A line counts as foreign only when both currencies are known and differ once spaces and case
    // are ignored. A missing or blank id on either side makes it a base line, so an unknown base
    // currency does not demand foreign amounts.
    const Case cases[] = {
        {QStringLiteral("usd"), QStringLiteral("USD"), false}, {QStringLiteral(" USD "), QStringLiteral("usd"), false},
        {QStringLiteral("USD"), QStringLiteral("CUP"), true},  {QStringLiteral("USD"), QStringLiteral("  "), false},
        {QStringLiteral("USD"), std::nullopt, false},          {std::nullopt, QStringLiteral("CUP"), false},
        {QStringLiteral(" "), QStringLiteral("CUP"), false},
    };
    for (const Case &c : cases) {
        line.currencyId = c.lineCurrency;
        EXPECT_EQ(line.paysInNonBaseCurrency(c.base), c.nonBase) << c.lineCurrency.value_or("∅").toStdString() << " vs "
                                                                  << c.base.value_or("∅").toStdString();
    }

    // A foreign line is valid only with its foreign amount and rate.
    line.currencyId = QStringLiteral("USD");
    EXPECT_FALSE(line.validForSubmit(QStringLiteral("CUP")));
    line.amountForeign = 5;
    line.exchangeRateSnapshot = 120;
    EXPECT_TRUE(line.usesForeign());
    EXPECT_TRUE(line.validForSubmit(QStringLiteral("CUP")));
    // Id 0 stands for a line with no method chosen. It fails validation even though the foreign
    // amount and rate are now complete.
    line.paymentMethodId = 0;
    EXPECT_FALSE(line.validForSubmit(QStringLiteral("CUP")));

    // Copying never empties an optional value nor changes the currency.
    const QuickSalePayLine copy = line.copyWith({.paymentMethodId = 2});
    EXPECT_EQ(copy.currencyId, "USD");
    EXPECT_EQ(copy.amountForeign, 5);
    EXPECT_EQ(copy.paymentMethodId, 2);
}

TEST(QuickSaleRules, CopyWithCustomerAndClearFlags) {
    QuickSaleState s;
    s.selectedContact = contact(QStringLiteral("c1"));
    s.error = QStringLiteral("viejo");

    const Contact other = contact(QStringLiteral("c2"));
    // An absent customer is a meaningful value, so copyWith can't read "not given" from an empty
    // optional. The contact is taken only when setSelectedContact is true, and the flag on its own
    // removes the customer.
    EXPECT_EQ(s.copyWith({.selectedContact = other}).selectedContact->id, "c1");
    EXPECT_EQ(s.copyWith({.selectedContact = other, .setSelectedContact = true}).selectedContact->id, "c2");
    EXPECT_FALSE(s.copyWith({.setSelectedContact = true}).selectedContact);

    // clearError wins over a message passed in the same call.
    EXPECT_FALSE(s.copyWith({.error = QStringLiteral("nuevo"), .clearError = true}).error);
    EXPECT_EQ(s.copyWith({.error = QStringLiteral("nuevo")}).error, "nuevo");
    EXPECT_EQ(s.copyWith({}).error, "viejo");
}

TEST(QuickSaleRules, BalanceThresholdIsStrict) {
    const QList<PaymentMethod> methods{method(1, "Efectivo")};
    struct Case {
        double total, paid;
        bool balanced;
    };
    // The limit lies between 0.0089, which still balances, and 0.009, which does not. The pair
    // 1.00 and 1.009 guards against floating-point error: the subtraction gives a little less than
    // 0.009, so a bare "less than 0.009" would let it through. An empty sale of 0 against 0 does
    // not balance, although the difference is nil.
    const Case cases[] = {
        // A cart of 100.008 is charged as 100.01, the base currency's cents.
        {100.008, 100.01, true}, {100.008, 100.00, false}, {100.01, 100.00, false}, {1.00, 1.009, false},
        {10.00, 10.0089, true},  {100.00, 99.992, true},  {100.00, 99.991, false}, {0, 0, false},
    };
    for (const Case &c : cases) {
        const QuickSaleState s = checkoutOf(c.total, {payLine(1, c.paid)}, methods);
        EXPECT_EQ(s.paymentsBalanced(), c.balanced) << c.total << " / " << c.paid;
    }
}

TEST(QuickSaleRules, SurchargeBalancesOnPerLineBaseParts) {
    const QList<PaymentMethod> methods{method(1, "Efectivo"), method(2, "Tarjeta", 3)};
    // The method adds 3 %, so each line holds 10.48 / 1.03 = 10.1748 of the sale, rounded to
    // 10.17. Three lines cover 30.51, and that is the total they must match.
    const QList<QuickSalePayLine> cards{payLine(2, 10.48), payLine(2, 10.48), payLine(2, 10.48)};
    EXPECT_EQ(basePart(cards[0], methods), 10.17);
    EXPECT_TRUE(checkoutOf(30.51, cards, methods).paymentsBalanced());
    // Rounding the summed raw parts (30.5243 → 30.52) would balance this one instead.
    EXPECT_FALSE(checkoutOf(30.52, cards, methods).paymentsBalanced());

    // A single card line priced with its surcharge balances the total and is what is charged.
    QuickSaleState single = checkoutOf(100, {payLine(2, 103)}, methods);
    EXPECT_TRUE(single.paymentsBalanced());
    EXPECT_EQ(single.totalToCharge(), 103);
    EXPECT_TRUE(single.canSubmit());

    // Unbalanced: the reason shows the lines' sum against the total plus the surcharges so far.
    QuickSaleState partial = checkoutOf(100, {payLine(1, 40), payLine(2, 51.5)}, methods);
    EXPECT_FALSE(partial.paymentsBalanced());
    EXPECT_DOUBLE_EQ(partial.totalToCharge(), 101.5);
    EXPECT_EQ(partial.submitBlockedReason(), "La suma de pagos (" + moneyText("91,50") +
                                                 ") debe coincidir con el total (" + moneyText("101,50") + ").");
    // Without surcharges the two figures are the plain sum and the total.
    EXPECT_EQ(checkoutOf(100, {payLine(1, 40)}, methods).submitBlockedReason(),
              "La suma de pagos (" + moneyText("40,00") + ") debe coincidir con el total (" + moneyText("100,00") + ").");
    // A shop without cents reads them whole, as its checkout shows them.
    QuickSaleState whole = checkoutOf(1300, {payLine(1, 1200)}, methods);
    // The number of decimals in the message comes from the base currency. The states above have no
    // currency list and so fall back to two decimals.
    whole.currencies = {currency("cup", 1, true, 0, "CUP")};
    EXPECT_EQ(whole.submitBlockedReason(),
              "La suma de pagos (" + moneyText("1.200") + ") debe coincidir con el total (" + moneyText("1.300") + ").");
}

TEST(QuickSaleRules, SubmitBlockedReasonsInOrder) {
    const QList<PaymentMethod> methods{method(1, "Efectivo")};
    QuickSaleState s = checkoutOf(100, {payLine(1, 100)}, methods);
    EXPECT_FALSE(s.submitBlockedReason());

    // The message counts lines from 1, so the first entry is named "línea 1".
    QuickSaleState noMethodLine = checkoutOf(100, {payLine(0, 100)}, methods);
    EXPECT_EQ(noMethodLine.submitBlockedReason(), "Elige un método de pago en la línea 1.");

    // The two lines of 50 add up to the total, so the sum can't be the reason. What blocks is the
    // USD line lacking its foreign amount and rate.
    QuickSalePayLine foreign = payLine(1, 50);
    foreign.currencyId = QStringLiteral("USD");
    QuickSaleState badForeign = checkoutOf(100, {payLine(1, 50), foreign}, methods);
    // The list is needed for the refusal: without a known base currency the USD line would pass as
    // a base line.
    badForeign.currencies = {currency("CUP", 1, true), currency("USD", 120)};
    EXPECT_EQ(badForeign.submitBlockedReason(), "Revisa importe en moneda extranjera y tasa en la línea 2.");

    // 100 − 150 leaves −50. The payment of 100 doesn't match that either, yet the reason given is
    // the total, which is checked before the sum of the payments.
    QuickSaleState discounted = s.copyWith({.discountAmount = 150});
    EXPECT_LT(discounted.total(), 0);
    EXPECT_FALSE(discounted.canGoCheckout());
    EXPECT_EQ(discounted.submitBlockedReason(), "El total debe ser mayor que cero.");

    // Each copy below changes one field of a state that could be submitted, so the text returned
    // belongs to that field. An empty cart also has no positive total, but the cart's own message
    // comes first.
    EXPECT_EQ(s.copyWith({.items = QList<CreateSaleLineRequest>{}}).submitBlockedReason(),
              "Añade productos al carrito.");
    EXPECT_EQ(s.copyWith({.currentStep = 0}).submitBlockedReason(), "Debes estar en el paso de cobro.");
    EXPECT_EQ(s.copyWith({.activePaymentMethods = QList<PaymentMethod>{}}).submitBlockedReason(),
              "No hay métodos de pago para esta tienda.");
    EXPECT_EQ(s.copyWith({.isSubmitting = true}).submitBlockedReason(), "Enviando la venta…");
    // A default state lacks everything at once, which shows that the store is asked for before the
    // rest.
    EXPECT_EQ(QuickSaleState{}.submitBlockedReason(), "Selecciona una tienda.");
}

// A sale goes into the store's open shift or nowhere: with none open, a closed one, or the shift
// being read again (it may have been closed meanwhile), confirming is refused with the words of
// the no-shift card, before any reason of the cart or the payments.
TEST(QuickSaleRules, NoSaleWithoutTheStoresOpenShift) {
    const QList<PaymentMethod> methods{method(1, "Efectivo")};
    const QuickSaleState ready = checkoutOf(100, {payLine(1, 100)}, methods);
    // The cases below are copies of this state, so it must be submittable first; otherwise a
    // refusal could come from something other than the shift.
    ASSERT_TRUE(ready.canSubmit());
    const QString noShift =
        QStringLiteral("No hay turno abierto. En Tienda 1 no hay un turno activo. Ábrelo para registrar ventas.");

    QuickSaleState none = ready;
    none.activeShift.reset();
    EXPECT_EQ(none.submitBlockedReason(), noShift);
    // With two things wrong at once, the wrong step here and the empty cart below, the shift is
    // still the reason shown.
    EXPECT_EQ(none.copyWith({.currentStep = 0}).submitBlockedReason(), noShift);
    EXPECT_EQ(none.copyWith({.items = QList<CreateSaleLineRequest>{}}).submitBlockedReason(), noShift);
    // A store without a name gets the card's line without one.
    none.selectedLocation->name = QStringLiteral("  ");
    EXPECT_EQ(none.submitBlockedReason(),
              QStringLiteral("No hay turno abierto. Abre un turno para registrar ventas en esta tienda."));

    QuickSaleState closed = ready;
    // A shift object is present but its status is closed. The rule must look at the status, not
    // just at whether there is a shift.
    closed.activeShift->status = ShiftStatus::closed;
    EXPECT_EQ(closed.submitBlockedReason(), noShift);
    EXPECT_FALSE(closed.canSubmit());

    // The open shift is still in the state while it is read again, and the sale is refused all the
    // same, with a text of its own instead of the no-shift one.
    const QuickSaleState reading = ready.copyWith({.activeShiftLoading = true});
    EXPECT_EQ(reading.submitBlockedReason(), "Consultando el turno de la tienda…");
    EXPECT_FALSE(reading.shiftBlockedReason() == std::nullopt);
    // The store comes first; a sale being recorded says so.
    QuickSaleState noStore = none;
    noStore.selectedLocation.reset();
    EXPECT_EQ(noStore.submitBlockedReason(), "Selecciona una tienda.");
    // A sale in progress outranks the missing shift, so the message doesn't change to a refusal
    // while the sale is being sent.
    EXPECT_EQ(none.copyWith({.isSubmitting = true}).submitBlockedReason(), "Enviando la venta…");
}

TEST(QuickSaleRules, SaleLimitCountsWhatConversionsCanOpen) {
    const Product sack = product(QStringLiteral("A"));
    const QHash<QString, double> stock{{"A", 2.5}, {"S", 3}, {"T", 0.3}, {"Z", 5}};
    // Each link names a source product, how much of it one conversion uses and how many units that
    // yields. S has 3 and needs 2, so one conversion opens and gives 10. With the 2.5 already in
    // stock that makes 12.5, of which 12 whole units can be sold.
    QHash<QString, QList<ConversionRecord>> links{{"A", {{"S", 2, 10}}}};
    EXPECT_EQ(maxSaleUnitsForProduct(sack, stock, links), 12);

    // Records without source stock or with a quantity not above 0 add nothing; 0.3 ÷ 0.1 opens three.
    links["A"] = {{"S", 0, 10}, {"S", 2, 0}, {"missing", 1, 5}, {"T", 0.1, 1}};
    EXPECT_EQ(maxSaleUnitsForProduct(sack, stock, links), 5);

    const Product none = product(QStringLiteral("N"));
    EXPECT_EQ(maxSaleUnitsForProduct(none, stock, {}), 0);

    // An empty result means no limit, unlike the 0 above, which means nothing can be sold.
    // Services and products with a production location are not held to stock, even with none
    // recorded.
    Product service = none;
    service.tipo = QStringLiteral("Servicio técnico");
    EXPECT_FALSE(maxSaleUnitsForProduct(service, stock, {}));
    Product madeHere = none;
    madeHere.productionLocationId = QStringLiteral("1");
    EXPECT_FALSE(maxSaleUnitsForProduct(madeHere, stock, {}));

    EXPECT_EQ(stockRefusalMessage("A", 12), "Stock insuficiente para «A». Disponible: 12.");
    // The product name contains "%2" on purpose: filling the text with chained QString::arg calls
    // could replace the marker inside the name. A limit of 0 also selects the shorter message
    // without a figure.
    EXPECT_EQ(stockRefusalMessage("Pan %2", 0), "Sin stock disponible para «Pan %2».");
}

TEST(QuickSaleRules, ForeignLinesFollowTheCurrentRate) {
    QList<CurrencyInfo> currencies{currency("CUP", 1, true), currency("USD", 120)};
    QuickSalePayLine line = payLine(1, 0);
    line.currencyId = QStringLiteral("USD");
    line.exchangeRateSnapshot = 120;

    // The base amount is the one given and the foreign amount is derived from it: 2400 / 120 = 20.
    // The line's earlier amount of 0 plays no part.
    QuickSalePayLine priced = lineWithCupTotal(line, currencies, 2400);
    EXPECT_EQ(priced.amount, 2400);
    EXPECT_EQ(priced.amountForeign, 20);

    currencies[1].exchangeRate = 125;
    // The line still holds a rate of 120, but the list now says 125 and the list wins: 2400 / 125
    // = 19.2. The snapshot is updated too, so rate and amounts agree.
    priced = lineWithCupTotal(priced, currencies, 2400);
    EXPECT_DOUBLE_EQ(*priced.amountForeign, 19.2);
    EXPECT_EQ(priced.exchangeRateSnapshot, 125);

    // The currency vanished: the line's own rate; with no rate either, a base-currency line.
    const QList<CurrencyInfo> onlyBase{currency("CUP", 1, true)};
    // The line kept 125 from the previous step, so 250 / 125 = 2.
    priced = lineWithCupTotal(priced, onlyBase, 250);
    EXPECT_EQ(priced.currencyId, "USD");
    EXPECT_EQ(priced.amountForeign, 2);
    QuickSalePayLine noRate = priced;
    noRate.exchangeRateSnapshot.reset();
    const QuickSalePayLine base = lineWithCupTotal(noRate, onlyBase, 250);
    EXPECT_FALSE(base.currencyId);
    EXPECT_FALSE(base.amountForeign);
    EXPECT_EQ(base.amount, 250);

    // With no currency list at all a foreign line is still re-priced at its own rate, so its
    // foreign amount never contradicts its amount.
    priced = lineWithCupTotal(priced, {}, 500);
    EXPECT_EQ(priced.amount, 500);
    EXPECT_EQ(priced.amountForeign, 4);
}

TEST(QuickSaleRules, ShiftReconciliationSetsShiftTentativeFlagAndNotices) {
    Shift server;
    server.id = 77;
    Shift local;  // opened on this device, no server id yet
    using O = ShiftReconciliationOutcome;
    using N = QuickSaleShiftNotice;
    struct Case {
        const char *name;
        ShiftReconciliationResult result;
        // The flag passed in survives only when the shift is in sync or the device is offline. The
        // superseded and closed-remotely rows show a true flag being dropped.
        bool tentative;
        std::optional<qint64> shiftId;
        bool expectTentative;
        std::optional<N> notice;
        std::optional<qint64> superseded;
        std::optional<qint64> closed;
    };
    // Every case starts from a state that shows a superseded notice for shift 5.
    const Case cases[] = {
        {"in sync", {server, O::inSync, {}, {}}, true, 77, true, {}, {}, {}},
        {"no shift", {std::nullopt, O::noShift, {}, {}}, false, {}, false, {}, {}, {}},
        {"superseded", {server, O::superseded, QStringLiteral("l1"), {}}, true, 77, false, N::superseded, 77, {}},
        {"superseded without a shift keeps the id", {std::nullopt, O::superseded, {}, {}}, true, {}, false,
         N::superseded, 5, {}},
        {"closed remotely", {server, O::closedRemotely, {}, 40}, true, {}, false, N::closedRemotely, {}, 40},
        {"closed remotely without an id", {std::nullopt, O::closedRemotely, {}, {}}, false, {}, false,
         N::closedRemotely, {}, 9},
        {"offline keeps the notice", {local, O::offlineFallback, {}, {}}, true, 0, true, N::superseded, 5, 9},
    };
    for (const Case &c : cases) {
        // Each field starts with a value that differs from a cleared one, so keeping, replacing
        // and clearing can be told apart. The loading flag starts true because every outcome has
        // to end the loading.
        QuickSaleState before;
        before.activeShiftLoading = true;
        before.shiftNotice = N::superseded;
        before.supersededByShiftServerId = 5;
        before.closedRemotelyShiftServerId = 9;
        const QuickSaleState after = applyShiftReconciliation(before, c.result, c.tentative);
        EXPECT_FALSE(after.activeShiftLoading) << c.name;
        // The id is compared as an optional so that no shift differs from a local shift whose id
        // is 0, as in the offline row.
        EXPECT_EQ(after.activeShift ? std::optional<qint64>(after.activeShift->id) : std::nullopt, c.shiftId) << c.name;
        EXPECT_EQ(after.isShiftTentative, c.expectTentative) << c.name;
        EXPECT_EQ(after.shiftNotice, c.notice) << c.name;
        EXPECT_EQ(after.supersededByShiftServerId, c.superseded) << c.name;
        // The closed id only clears where the table says so; closed-remotely sets it.
        if (c.result.outcome != O::offlineFallback && c.result.outcome != O::closedRemotely)
            EXPECT_FALSE(after.closedRemotelyShiftServerId) << c.name;
        else
            EXPECT_EQ(after.closedRemotelyShiftServerId, c.closed) << c.name;
    }
}

TEST(QuickSaleRules, SaleRequestSendsPaidLinesWithBaseAmountAndForeignFields) {
    // No currencies are set: the foreign fields of the request come from the payment line itself,
    // not from a currency list.
    QuickSaleState s = checkoutOf(100, {}, {method(1, "Efectivo"), method(4, "Tarjeta", 3)});
    s.selectedContact = contact(QStringLiteral("8"));
    s.discountAmount = 0;
    QuickSalePayLine card = payLine(4, 51.5);
    QuickSalePayLine dollars = payLine(1, 50);
    dollars.currencyId = QStringLiteral("2");
    // 0.4 at a rate of 125 is the 50 of the line's amount.
    dollars.amountForeign = 0.4;
    dollars.exchangeRateSnapshot = 125;
    dollars.tenderDenominations = {{1, 1}};
    // Too small to count as a payment, so it is left out, as is the line without a method. Five
    // entries become three payments.
    QuickSalePayLine tiny = payLine(1, 0.00005);
    QuickSalePayLine noMethod = payLine(0, 10);
    // Named in another currency but without a rate: sent as a plain line.
    QuickSalePayLine unpriced = payLine(1, 5);
    unpriced.currencyId = QStringLiteral("2");
    // The dropped lines sit between the others, which shows that the remaining ones keep their
    // order: card, dollars, then the unpriced line.
    s.paymentEntries = {card, tiny, dollars, noMethod, unpriced};

    const CreateSaleRequest request = buildCreateSaleRequest(s);
    EXPECT_EQ(request.locationId, "1");
    EXPECT_EQ(request.contactId, "8");
    // The names the device's copy shows before it syncs; the body never carries them.
    EXPECT_EQ(request.locationName, "Tienda 1");
    EXPECT_EQ(request.contactName, "Cliente 8");
    for (const char *key : {"locationName", "contactName"}) EXPECT_FALSE(request.toJson().contains(key)) << key;
    EXPECT_FALSE(request.notes);
    ASSERT_EQ(request.items.size(), 1);
    // The payments are optional and are read through the pointer syntax below, so the test stops
    // here if there are none.
    ASSERT_TRUE(request.payments);
    const QList<CreateSaleOrderPaymentRequest> &p = *request.payments;
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0].paymentMethodId, 4);
    // The 3 % surcharge is taken out: 51.5 / 1.03 = 50. The base amount goes only with the
    // surcharged line; the dollar line, whose method has none, is sent without it.
    EXPECT_EQ(p[0].baseAmount, 50);
    EXPECT_FALSE(p[0].currencyId);
    EXPECT_FALSE(p[1].baseAmount);
    EXPECT_EQ(p[1].currencyId, "2");
    EXPECT_EQ(p[1].amountForeign, 0.4);
    EXPECT_EQ(p[1].exchangeRateSnapshot, 125);
    // The notes counted travel with the payment: what stays in the drawer is what the close counts.
    EXPECT_EQ(p[1].tenderDenominations, dollars.tenderDenominations);
    EXPECT_FALSE(p[2].currencyId);
    EXPECT_FALSE(p[2].amountForeign);
    EXPECT_EQ(p[0].paymentMethodName, "Tarjeta");
    EXPECT_EQ(p[1].paymentMethodName, "Efectivo");
    EXPECT_FALSE(p[0].toJson().contains(QStringLiteral("paymentMethodName")));
    for (const CreateSaleOrderPaymentRequest &payment : p) EXPECT_FALSE(payment.reference);
}

TEST(QuickSaleRules, FreshRatesRepriceOnlyForeignLines) {
    QuickSaleState s = checkoutOf(700, {}, {method(1, "Efectivo")});
    QuickSalePayLine dollars = payLine(1, 600);
    dollars.currencyId = QStringLiteral("USD");
    dollars.amountForeign = 5;
    dollars.exchangeRateSnapshot = 120;
    s.paymentEntries = {payLine(1, 100), dollars};

    // An empty list changes nothing at all, so the currencies and the rates already on the lines
    // stay in place.
    EXPECT_EQ(stateWithFreshForeignRates(s, {}), s);
    const QList<CurrencyInfo> now = {currency("CUP", 1, true), currency("USD", 125)};
    const QuickSaleState fresh = stateWithFreshForeignRates(s, now);
    EXPECT_EQ(fresh.currencies.size(), 2);
    EXPECT_EQ(fresh.paymentEntries[0], s.paymentEntries[0]);
    // The base amount stays at 600 and only the foreign side moves, from 5 at 120 to 600 / 125 =
    // 4.8. The lines therefore still add up to the 700 of the sale.
    EXPECT_EQ(fresh.paymentEntries[1].amount, 600);
    EXPECT_EQ(fresh.paymentEntries[1].amountForeign, 4.8);
    EXPECT_EQ(fresh.paymentEntries[1].exchangeRateSnapshot, 125);
}
