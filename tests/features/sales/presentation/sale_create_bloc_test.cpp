// The sale wizard's state holder: what it derives, how the discount text reads, and, over a real
// tenant database, the catalogue reads, the recording of a draft sale and its failures.
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/sale_create_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace salecreatetest;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// The name repeats the id, so a mismatch prints something readable. With offeredAt left empty the
// product counts as offered at any store, which the catalogue test below relies on.
Product productFor(const char *id, bool forSale, QStringList offeredAt = {}) {
    Product p;
    p.id = QString::fromLatin1(id);
    p.name = p.id;
    p.isForSale = forSale;
    p.offerLocationIds = offeredAt;
    return p;
}

// Carries id "1", the same id the offeredAt lists use, so choosing this store decides which
// products stay in the catalogue.
Location centro() {
    Location l;
    l.id = QStringLiteral("1");
    l.name = QStringLiteral("Tienda Centro");
    return l;
}

Contact named(const char *id, const char *name) {
    Contact c;
    c.id = QString::fromLatin1(id);
    c.name = QString::fromUtf8(name);
    return c;
}

// A nullopt price stands for a line with no price yet, which adds 0 to the subtotal. The quantity
// is cut to a whole number by the cast, so pass whole values.
CreateSaleLineRequest plainLine(double quantity, std::optional<double> price, double discount = 0) {
    CreateSaleLineRequest l;
    l.productId = QStringLiteral("p");
    l.quantity = static_cast<qint64>(quantity);
    l.unitPrice = price;
    l.discount = discount;
    return l;
}

}  // namespace

// The wizard records a sale on the base currency's grid, as the till does: a shop without cents
// records no cents, and the total shown is the total recorded.
TEST(SaleCreateState, TheSaleIsRecordedOnTheBaseCurrencysGrid) {
    struct Case {
        int decimals;
        double price, lineDiscount, discount;
        double sentPrice, sentLineDiscount, sentDiscount, total;
    };
    // Each amount is rounded by itself, halves upwards, and the total is built from the results:
    // with 2 decimals, 10.01 - 0.33 - 1.01 = 8.67. With 0 decimals, 100 less a line discount of
    // 0.4 (rounded to 0) and a discount of 10.6 (rounded to 11) gives 89. The value 1.005 is held
    // in binary just below the half, so scaling by 100 and rounding would yield 1.00 and fail this
    // row.
    const Case cases[] = {
        {0, 12.5, 0, 0, 13, 0, 0, 13},        {0, 100, 0.4, 10.6, 100, 0, 11, 89},
        {0, 33.33, 0, 3.333, 33, 0, 3, 30},   {2, 12.5, 0, 0, 12.5, 0, 0, 12.5},
        {2, 10.005, 0.333, 1.005, 10.01, 0.33, 1.01, 8.67},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.decimals << " decimals, price " << c.price);
        SaleCreateState s;
        s.selectedLocation = centro();
        s.moneyDecimals = c.decimals;
        s.items = {plainLine(1, c.price, c.lineDiscount)};
        s.discountAmount = c.discount;
        const CreateSaleRequest request = s.request();
        EXPECT_EQ(request.moneyDecimals, c.decimals);
        // Stops the test here on a wrong size, because the next lines index the first item.
        ASSERT_EQ(request.items.size(), 1);
        EXPECT_EQ(request.items[0].unitPrice, c.sentPrice);
        EXPECT_EQ(request.items[0].discount, c.sentLineDiscount);
        EXPECT_EQ(request.discountAmount, c.sentDiscount);
        // Exact comparison on purpose: the request and the state must give the same number, with
        // no floating point residue left from the subtractions.
        EXPECT_EQ(request.total(), c.total);
        EXPECT_EQ(s.total(), c.total);
    }
}

// canSubmit asks only for a store and at least one line; canConfirm also wants the discount
// between 0 and the subtotal, both ends included. The total itself may go below zero, so the
// excess stays visible instead of being hidden as 0.
TEST(SaleCreateState, TotalsAreNotClampedAndSubmittingNeedsAStoreAndLines) {
    SaleCreateState s;
    // 2 x 250 = 500, the unpriced line adds 0, and 3 x 10 - 5 = 25, which makes 525. The line
    // discount is taken once per line, not per unit.
    s.items = {plainLine(2, 250), plainLine(1, std::nullopt), plainLine(3, 10, 5)};
    EXPECT_DOUBLE_EQ(s.subtotal(), 525);
    s.discountAmount = 600;
    EXPECT_DOUBLE_EQ(s.total(), -75);
    EXPECT_FALSE(s.canSubmit());
    s.selectedLocation = centro();
    EXPECT_TRUE(s.canSubmit());
    EXPECT_FALSE(s.canConfirm()) << "a discount above the subtotal";
    // Exactly the subtotal is still allowed: the sale then totals 0.
    s.discountAmount = 525;
    EXPECT_TRUE(s.canConfirm());
    s.discountAmount = -1;
    EXPECT_TRUE(s.canSubmit());
    EXPECT_FALSE(s.canConfirm());
    s.items.clear();
    EXPECT_FALSE(s.canSubmit());
}

TEST(SaleCreateState, CopiesKeepWhatIsNotNamedAndClearFlagsWin) {
    SaleCreateState s;
    s.selectedContact = named("c1", "Ana");
    s.catalogError = QStringLiteral("falló");
    s.error = QStringLiteral("otro");
    s.notes = QStringLiteral("nota");
    // Gives both a new value and its clear flag for the same fields, so the result shows which one
    // wins. Designated initializers must follow the declaration order of the struct's fields.
    const SaleCreateState next = s.copyWith({.catalogError = QStringLiteral("nuevo"),
                                             .selectedContact = named("c3", "Bruno"),
                                             .error = QStringLiteral("nuevo"),
                                             .clearCatalogError = true,
                                             .clearContact = true,
                                             .clearError = true});
    EXPECT_FALSE(next.catalogError);
    EXPECT_FALSE(next.selectedContact);
    EXPECT_FALSE(next.error);
    EXPECT_EQ(next.notes, QStringLiteral("nota"));
    // NaN must not reach the state: it compares unequal even to itself, so a state holding it
    // would never equal its own copy and its totals would be NaN too.
    EXPECT_EQ(s.copyWith({.discountAmount = std::numeric_limits<double>::quiet_NaN()}).discountAmount, 0);
}

TEST(SaleCreateState, CatalogProductsAreThoseForSaleAndOfferedAtTheChosenStore) {
    SaleCreateState s;
    // One product for each situation: offered anywhere, not for sale, offered only at store "2",
    // and offered at both stores.
    s.products = {productFor("a", true), productFor("b", false), productFor("c", true, {QStringLiteral("2")}),
                  productFor("d", true, {QStringLiteral("1"), QStringLiteral("2")})};
    // Captures the state by reference, so the second call sees the store chosen in between.
    auto ids = [&] {
        QStringList out;
        for (const Product &p : s.catalogProducts()) out << p.id;
        return out;
    };
    // With no store chosen the offer lists are ignored, so "c" appears here and drops out once
    // store "1" is selected.
    EXPECT_EQ(ids(), (QStringList{"a", "c", "d"}));
    s.selectedLocation = centro();
    EXPECT_EQ(ids(), (QStringList{"a", "d"}));
}

// Reading the text and judging the amount are separate steps: "-3" reads fine as a number and gets
// no text message, and it is saleCreateDiscountMessage that rejects it for being negative.
TEST(SaleCreateState, DiscountAndPriceReadAsEveryAmountAndWhatDoesNotReadIsRefused) {
    const std::optional<double> refused;
    // Either a comma or a dot may mark decimals, but a dot followed by a group of three digits
    // separates thousands: "1.500" is 1500 while "12.5" is 12.5. A comma ahead of a dot, as in
    // "1,000.5", is refused. Outer blanks are trimmed, inner ones are refused, and an empty
    // discount means 0.
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"0", 0},           {"12.5", 12.5},   {"12,5", 12.5},   {" 7 ", 7},        {"100.", 100},   {",25", 0.25},
        {"-3", -3},         {"-0,5", -0.5},   {"", 0},          {"1.000,50", 1000.5}, {"1.500", 1500},
        {"abc", refused},   {"nan", refused}, {"NaN", refused}, {"inf", refused},  {"-inf", refused},
        {"1e3", refused},   {"1E3", refused}, {"0x10", refused}, {"1.2.3", refused}, {"1,000.5", refused},
        {"1 000", refused}, {"$5", refused},  {".", refused},   {"+4", refused},   {"10%", refused}, {"-", refused},
    };
    for (const auto &[text, expected] : cases) {
        const QString typed = QString::fromUtf8(text);
        EXPECT_EQ(parseSaleCreateDiscount(typed), expected) << text;
        // A message must appear exactly when the text does not read, otherwise the field would
        // either reject a good amount or drop a bad one silently.
        EXPECT_EQ(saleCreateDiscountTextMessage(typed).has_value(), !expected.has_value()) << text;
    }
    // 400 nines are beyond the largest double, about 1.8e308, so the conversion overflows and has
    // to end as a refusal, not as infinity.
    EXPECT_EQ(parseSaleCreateDiscount(QString(400, QLatin1Char('9'))), refused) << "too large to be a finite number";
    // Ten times the maximum: the digits are well formed, so the message names the limit instead of
    // calling the text unreadable.
    EXPECT_EQ(saleCreateDiscountTextMessage(QStringLiteral("10000000000000")),
              QStringLiteral("El descuento supera el máximo permitido (1.000.000.000.000)."));
    // Prices follow the same number format but are stricter than discounts: an empty text is no
    // price at all, not 0, and a negative one is refused while reading.
    const std::pair<const char *, std::optional<double>> prices[] = {
        {"12,50", 12.5}, {"12.50", 12.5}, {"1.250,5", 1250.5}, {"", refused}, {"abc", refused}, {"-3", refused},
    };
    for (const auto &[text, expected] : prices) EXPECT_EQ(readSaleCreatePrice(QString::fromUtf8(text)), expected) << text;
    EXPECT_EQ(saleCreateDiscountMessage(-0.01, 100), QStringLiteral("El descuento no puede ser negativo."));
    EXPECT_FALSE(saleCreateDiscountMessage(0, 0));
    EXPECT_FALSE(saleCreateDiscountMessage(100, 100));
    // The comparison is made on rounded cents: 100.004 becomes 100.00 and passes, while 100.01 is
    // one cent over and fails.
    EXPECT_FALSE(saleCreateDiscountMessage(100.004, 100)) << "equal once rounded to cents";
    EXPECT_EQ(saleCreateDiscountMessage(100.01, 100), QStringLiteral("El descuento de la venta supera el subtotal."));
    EXPECT_EQ(saleCreateDiscountMessage(1e6, 0), QStringLiteral("El descuento de la venta supera el subtotal."));
}

// ---- Over the tenant database

using ServerSaleCreate = SaleCreateFixture;

TEST_F(ServerSaleCreate, StartReadsStoresProductsAndOnlyCustomersFromTheLocalStore) {
    buildWizard();
    wizard->add(SaleCreateStarted{});
    // Checked without waiting: the loading state is emitted while the event is being added, before
    // any read has answered.
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(states.front().isCatalogLoading);
    ASSERT_TRUE(waitUntil([&] { return !w().isCatalogLoading; }));
    QStringList stores, products, customers;
    for (const Location &l : w().locations) stores << l.name;
    for (const Product &p : w().products) products << p.name;
    for (const Contact &c : w().contacts) customers << c.name;
    // Compared as ordered lists, so the order in which the stores arrive matters as well as their
    // names.
    EXPECT_EQ(stores, (QStringList{"Tienda Centro", "Tienda Norte"}));
    EXPECT_EQ(products.size(), 5);
    EXPECT_EQ(products.first(), QStringLiteral("Agua mineral 1,5 L"));
    EXPECT_EQ(customers, (QStringList{"Ana Pérez", "Bruno Díaz"}));
    EXPECT_FALSE(w().catalogError);
    EXPECT_EQ(w().currentStep, 0);
}

TEST_F(ServerSaleCreate, AFailedCatalogueReadKeepsTheListsAndRetryClearsTheErrorWhileReading) {
    buildWizard();
    startWizard();
    // A copy, not a reference, because the wizard's state is replaced as the reads below run.
    const QList<Location> before = w().locations;
    const std::pair<ScriptedCatalog::Failure, const char *> failures[] = {
        {ScriptedCatalog::Failure::server, "Sin conexión con el servidor"},
        {ScriptedCatalog::Failure::local, "Error cargando datos"},
    };
    for (const auto &[failure, message] : failures) {
        // Only the products read fails, yet the stores and the five products already loaded must
        // both survive. A server failure and a local one show different messages.
        wizardCatalog->productsFailure = failure;
        startWizard();
        EXPECT_EQ(w().catalogError, QString::fromUtf8(message));
        EXPECT_EQ(w().locations, before);
        EXPECT_EQ(w().products.size(), 5);
    }
    // "Reintentar": the error goes as soon as the reads start again.
    wizardCatalog->productsFailure = ScriptedCatalog::Failure::none;
    // The gate holds the products read open, so the loading state can be examined before the read
    // ends. Without the set() below, the wait for loading to finish would run out.
    wizardCatalog->productsGate = std::make_shared<AsyncEvent>();
    wizard->add(SaleCreateStarted{});
    EXPECT_TRUE(w().isCatalogLoading);
    EXPECT_FALSE(w().catalogError);
    wizardCatalog->productsGate->set();
    ASSERT_TRUE(waitUntil([&] { return !w().isCatalogLoading; }));
    EXPECT_FALSE(w().catalogError);
}

TEST_F(ServerSaleCreate, RecordsADraftUnderAProvisionalFolioQueuedOnceWithItsStockEffects) {
    buildWizard();
    startWizard();
    wizard->add(SaleCreateLocationSelected{store("1")});
    ASSERT_TRUE(waitUntil([&] { return wizardIdle(); }));
    wizard->add(SaleCreateContactSelected{contact("c1")});
    // Choosing and then clearing the contact, and likewise the notes below, must leave no trace:
    // both keys are expected to be missing from the queued payload.
    wizard->add(SaleCreateContactSelected{std::nullopt});
    wizard->add(SaleCreateNotesUpdated{QStringLiteral("Entregar")});
    wizard->add(SaleCreateNotesUpdated{QString()});
    // The same product twice: two lines, each with its own quantity and price.
    wizard->add(SaleCreateLineAdded{line("4", "Refresco de cola 355 ml", 2, 250)});
    wizard->add(SaleCreateLineAdded{line("4", "Refresco de cola 355 ml", 1, 240)});
    wizard->add(SaleCreateLineAdded{line("3", "Frijoles negros 1 kg", 1, 387.5)});
    // The index counts from 0, so this removes the third line, the beans at 387.5. What remains is
    // 2 x 250 + 1 x 240 = 740, less 40 = 700.
    wizard->add(SaleCreateLineRemoved{2});
    wizard->add(SaleCreateDiscountUpdated{40});
    ASSERT_EQ(w().items.size(), 2);
    EXPECT_EQ(w().notes, QString());
    EXPECT_DOUBLE_EQ(w().subtotal(), 740);
    EXPECT_DOUBLE_EQ(w().total(), 700);
    // Read before submitting, so the final check measures the change and does not depend on the
    // seeded amount.
    const double stockBefore = stockOf("4");

    submitAndSettle();
    ASSERT_TRUE(w().createdSale) << w().error.value_or(QString()).toStdString();
    const Sale &sale = *w().createdSale;
    EXPECT_EQ(sale.status, SaleStatus::draft);
    EXPECT_TRUE(sale.folio.startsWith(QStringLiteral("PROVISIONAL-"))) << sale.folio.toStdString();
    // The prefix takes 12 characters, which leaves 6 for the part that follows it.
    EXPECT_EQ(sale.folio.size(), 18);
    EXPECT_DOUBLE_EQ(sale.total, 700);
    EXPECT_FALSE(w().error);

    const QList<dailysummarytest::QueueRow> queued = queue(QStringLiteral("sale"));
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued.first().operation, QStringLiteral("create"));
    const QJsonObject payload = queued.first().payload;
    EXPECT_FALSE(payload.contains(QStringLiteral("contactId")));
    EXPECT_FALSE(payload.contains(QStringLiteral("notes")));
    // Accepts either no payments key or an empty array; only a draft carrying actual payments
    // would fail.
    EXPECT_FALSE(payload.contains(QStringLiteral("payments")) &&
                 !payload.value(QStringLiteral("payments")).toArray().isEmpty());
    EXPECT_EQ(payload.value(QStringLiteral("discountAmount")).toDouble(), 40);
    EXPECT_EQ(payload.value(QStringLiteral("items")).toArray().size(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 1);
    // Both lines sell the same product, so its stock falls by 2 + 1 = 3 even though the sale is a
    // draft.
    EXPECT_DOUBLE_EQ(stockOf("4"), stockBefore - 3);
}

TEST_F(ServerSaleCreate, ASubmissionThatCannotBeConfirmedEmitsAndStoresNothing) {
    buildWizard();
    startWizard();
    struct Case {
        const char *what;
        bool store;
        bool lines;
        double discount;
    };
    // Each row breaks a single condition and satisfies the others, so a failure points to the
    // check that let it through.
    const Case cases[] = {{"no store", false, true, 0}, {"no lines", true, false, 0}, {"negative discount", true, true, -5}};
    for (const Case &c : cases) {
        // A new wizard per row, otherwise the store and lines of an earlier row would still be
        // there and hide the missing one.
        buildWizard();
        startWizard();
        if (c.store) wizard->add(SaleCreateLocationSelected{store("1")});
        if (c.lines) wizard->add(SaleCreateLineAdded{line("5", "Cerveza clara 355 ml", 1, 300)});
        wizard->add(SaleCreateDiscountUpdated{c.discount});
        // Selecting a store can go on emitting states for a while; waiting until idle keeps those
        // from being counted as an effect of the submission.
        ASSERT_TRUE(waitUntil([&] { return wizardIdle(); }));
        const std::size_t before = states.size();
        wizard->add(SaleCreateSubmitted{});
        EXPECT_EQ(states.size(), before) << c.what;
        EXPECT_FALSE(w().createdSale) << c.what;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 0);
    EXPECT_TRUE(queue(QStringLiteral("sale")).isEmpty());
}

TEST_F(ServerSaleCreate, AContactWhoIsNotACustomerIsRefusedAndNothingIsStored) {
    buildWizard();
    startWizard();
    wizard->add(SaleCreateLocationSelected{store("1")});
    wizard->add(SaleCreateContactSelected{contact("c2")});
    wizard->add(SaleCreateLineAdded{line("5", "Cerveza clara 355 ml", 1, 300)});
    submitAndSettle();
    EXPECT_EQ(w().error, SaleCreateBloc::kNotACustomer);
    EXPECT_FALSE(w().createdSale);
    // The refused contact stays selected, so the user can see whom the message is about and
    // replace them.
    EXPECT_EQ(w().selectedContact->id, QStringLiteral("c2"));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 0);
    // A customer instead: the next submission clears the message and records the sale.
    wizard->add(SaleCreateContactSelected{contact("c3")});
    submitAndSettle();
    ASSERT_TRUE(w().createdSale);
    EXPECT_FALSE(w().error);
    // Going through a variant lets the id be read whether the payload holds it as text or as a
    // number.
    EXPECT_EQ(queue(QStringLiteral("sale")).first().payload.value(QStringLiteral("contactId")).toVariant().toString(),
              QStringLiteral("c3"));
}

// The server refuses a discount below zero or above the subtotal at every replay: such a sale is
// not recorded, so it cannot stay queued for ever.
TEST_F(ServerSaleCreate, ADiscountAboveTheSubtotalIsNotRecorded) {
    buildWizard();
    startWizard();
    wizard->add(SaleCreateLocationSelected{store("1")});
    wizard->add(SaleCreateLineAdded{line("14", "Agua mineral 1,5 L", 1, 100)});
    wizard->add(SaleCreateDiscountUpdated{150});
    // 100 - 150 = -50: the state accepts the discount and shows the result, and only confirming is
    // blocked.
    EXPECT_DOUBLE_EQ(w().total(), -50);
    EXPECT_FALSE(w().canConfirm());
    submitAndSettle();
    EXPECT_FALSE(w().createdSale);
    EXPECT_TRUE(queue(QStringLiteral("sale")).isEmpty());
    // The whole subtotal off is a sale of 0.
    wizard->add(SaleCreateDiscountUpdated{100});
    submitAndSettle();
    ASSERT_TRUE(w().createdSale);
    EXPECT_DOUBLE_EQ(w().createdSale->total, 0);

    // The server refuses both with the very messages the discount field shows.
    connectivity->setOnline(true);
    SalesRemoteSource remoteSales(signedIn.api);
    for (const double discount : {-1.0, 150.0}) {
        CreateSaleRequest request;
        request.locationId = QStringLiteral("1");
        request.discountAmount = discount;
        request.items = {line("14", "Agua mineral 1,5 L", 1, 100)};
        const QString refusal = failureOf(remoteSales.createSale(request));
        // Compares only the end of the text, which leaves room for anything placed ahead of the
        // server's own message.
        EXPECT_TRUE(refusal.endsWith(*saleCreateDiscountMessage(discount, 100))) << refusal.toStdString();
    }
}

TEST_F(ServerSaleCreate, ARecordingFailureKeepsEverythingEnteredAndAllowsAnotherTry) {
    buildWizard();
    startWizard();
    wizard->add(SaleCreateLocationSelected{store("1")});
    wizard->add(SaleCreateContactSelected{contact("c1")});
    wizard->add(SaleCreateNotesUpdated{QStringLiteral("Entregar el lunes")});
    wizard->add(SaleCreateLineAdded{line("5", "Cerveza clara 355 ml", 2, 300)});
    wizard->add(SaleCreateDiscountUpdated{10});
    ASSERT_TRUE(waitUntil([&] { return wizardIdle(); }));
    // The trigger makes the queue insert fail. RAISE(ABORT) undoes just that statement, so finding
    // no row in sales afterwards shows that the sale is not kept without its queue entry.
    exec(QStringLiteral("CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'disco "
                        "lleno'); END"));
    const SaleCreateState before = w();
    submitAndSettle();
    ASSERT_TRUE(w().error);
    EXPECT_TRUE(w().error->contains(QStringLiteral("disco lleno"))) << w().error->toStdString();
    EXPECT_FALSE(w().createdSale);
    // Apart from the error, the state must equal the one before submitting, which covers the
    // entered data and any progress flag left switched on.
    EXPECT_EQ(w().copyWith({.clearError = true}), before);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 0);

    exec(QStringLiteral("DROP TRIGGER refuse_queue"));
    // Nothing is entered again: the retry works from the state that survived the failure, and the
    // payload checks below confirm it.
    submitAndSettle();
    ASSERT_TRUE(w().createdSale);
    EXPECT_FALSE(w().error);
    const QJsonObject payload = queue(QStringLiteral("sale")).first().payload;
    EXPECT_EQ(payload.value(QStringLiteral("notes")).toString(), QStringLiteral("Entregar el lunes"));
    EXPECT_EQ(payload.value(QStringLiteral("contactId")).toVariant().toString(), QStringLiteral("c1"));
}

TEST_F(ServerSaleCreate, ANewStoreKeepsTheLinesAndALateStockAnswerForTheOldOneIsDropped) {
    buildWizard();
    startWizard();
    connectivity->setOnline(true);
    // Holds the remote stock answer for store "1", so it can be released after the user has moved
    // to store "2".
    heldRemote->hold.storeId = QStringLiteral("1");
    wizard->add(SaleCreateLocationSelected{store("1")});
    // The request must already be under way before the store changes; otherwise there would be no
    // late answer to drop.
    ASSERT_TRUE(waitUntil([&] { return heldRemote->hold.reached; }));
    wizard->add(SaleCreateLineAdded{line("4", "Refresco de cola 355 ml", 1, 250)});
    wizard->add(SaleCreateLineAdded{line("20", "Bolsa de regalo", 1, 15)});
    wizard->add(SaleCreateDiscountUpdated{5});

    connectivity->setOnline(false);
    wizard->add(SaleCreateLocationSelected{store("2")});
    ASSERT_TRUE(waitUntil([&] { return states.back().selectedLocation->id == QStringLiteral("2"); }));
    pass(100);
    // Taken once store "2" has had time to settle, as the reference the late answer must not
    // alter.
    const QSet<QString> northIds = w().inventoryProductIdsAtLocation;
    heldRemote->hold.gate->set();
    ASSERT_TRUE(waitUntil([&] { return heldRemote->hold.finished == 1; }));
    // Gives the released answer time to reach the wizard. Checking at once could pass merely
    // because it had not arrived yet.
    pass(100);
    EXPECT_EQ(w().selectedLocation->id, QStringLiteral("2"));
    EXPECT_EQ(w().inventoryProductIdsAtLocation, northIds);
    // Product "4" is in stock at store "1" but not at store "2", so finding it here would mean the
    // old answer had been applied.
    EXPECT_FALSE(w().inventoryProductIdsAtLocation.contains(QStringLiteral("4")));
    ASSERT_EQ(w().items.size(), 2);
    EXPECT_EQ(w().discountAmount, 5);

    // Back at the first store, offline: its local stock answers.
    wizard->add(SaleCreateLocationSelected{store("1")});
    // The dropped answer must not block the store for good: choosing it again starts a new read
    // that fills the set.
    ASSERT_TRUE(waitUntil([&] { return w().inventoryProductIdsAtLocation.contains(QStringLiteral("4")); }));
}
