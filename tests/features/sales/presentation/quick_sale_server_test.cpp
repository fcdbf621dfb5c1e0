// The point of sale over real repositories: a tenant database seeded as the stand-in's first
// organisation (one store, "Tienda Centro", with no open shift on the server), the stand-in server
// in-process and a connectivity that a test switches. Covers the first load of the store and the
// recording of a sale, offline and online.
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/catalog_sync_meta_dao.h"
#include "core/database/daos/contact_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/currency_denominations_dao.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "services/location_photo_cache_service.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/held_loads.h"
#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/shift/data/shift_test_support.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using salestest::Hold;
using salestest::HeldInventoryRemote;
using testsupport::runTask;

namespace {

// Plain literals, so the table needs no Qt strings before main. The id serves twice, as the key of
// the product row and as the product reference of its stock row, and seed() reads the names as
// UTF-8.
struct SeedProduct {
    const char *id;
    const char *name;
    double price;
    double stock;
};
// Local catalogue of the store: three stocked products whose prices make a cart of 1187.50 with
// two of the first, and one at 100 for the surcharge case.
const SeedProduct kProducts[] = {{"4", "Refresco de cola 355 ml", 250, 40},
                                 {"3", "Frijoles negros 1 kg", 387.5, 20},
                                 {"5", "Cerveza clara 355 ml", 300, 30},
                                 {"14", "Agua mineral 1,5 L", 100, 25}};

// Answers exactly as the real repository does, but awaits the hold before reading. A test can
// therefore keep one store's payment methods pending while it moves the point of sale to another
// store.
class HeldMethods : public PaymentMethodsRepository {
public:
    using PaymentMethodsRepository::PaymentMethodsRepository;
    Hold hold;
    QCoro::Task<QList<PaymentMethod>> getByLocation(QString locationId) override {
        co_await hold.pass(locationId);
        QList<PaymentMethod> methods = co_await PaymentMethodsRepository::getByLocation(locationId);
        // Counted when the real answer is in hand and about to go back to the caller, and only for
        // the held store. The other store's loads leave the counter alone, so waiting for 1 means
        // the late answer has come through.
        if (locationId == hold.storeId) ++hold.finished;
        co_return methods;
    }
};

// Holds the shift lookup at its start but counts its end in another method, because the caller
// still asks for the tentative flag after the reconciliation. Counting in reconcileWithServer
// would report the end too early.
class HeldShifts : public ShiftRepository {
public:
    using ShiftRepository::ShiftRepository;
    Hold hold;
    // Incremented before the hold, so it counts requests made, including those still waiting. The
    // test with a store id that is not a number relies on it to show that no request was made.
    int reconciles = 0;
    QCoro::Task<ShiftReconciliationResult> reconcileWithServer(qint64 locationId) override {
        ++reconciles;
        // The hold knows stores by their text id while shifts use a number, so 1 has to become "1"
        // here to match hold.storeId.
        co_await hold.pass(QString::number(locationId));
        co_return co_await ShiftRepository::reconcileWithServer(locationId);
    }
    // The holder reads the tentative flag last, then publishes or drops the answer at once.
    QCoro::Task<bool> isLocalShiftTentative(qint64 locationId) override {
        const bool tentative = co_await ShiftRepository::isLocalShiftTentative(locationId);
        if (QString::number(locationId) == hold.storeId) ++hold.finished;
        co_return tentative;
    }
};

// The cart as its request form, to compare two carts.
QJsonArray cartOf(const QList<CreateSaleLineRequest> &items) {
    // Two carts are equal here when their lines give the same JSON in the same order. A reordered
    // cart counts as different, and so does a changed quantity or price that toJson writes.
    QJsonArray out;
    for (const CreateSaleLineRequest &line : items) out.append(line.toJson());
    return out;
}

// Wires the real repositories to one tenant database, one server and one connectivity switch, all
// taken from the base fixture. A test first prepares rows, faults or connectivity, then calls
// build(), then sends events to the bloc and reads s() or the recorded states. The shift, sales
// and inventory repositories share the same shift DAO, so a local shift row is visible to all
// three.
class ServerQuickSale : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        auth->signIn(QStringLiteral("1"));
        seed();
        // Requests made while the fixture was being set up are forgotten here. The start test
        // reads the log by position, from gets[0], so an earlier request would shift its
        // expectations.
        backoffice.server().clearRequestLog();
    }
    void TearDown() override {
        // Let every load the test started finish before the repositories go.
        if (bloc) testsupport::waitUntil([&] { return idle(); });
    }

    // The statement and its parameters are copied into the job, which therefore does not depend on
    // the caller's temporaries.
    void exec(const QString &text, QList<SqlValue> params = {}) {
        tenant.sql([text, params](Db &d) { d.exec(text, params); });
    }

    // Leaves the database as a device that has already synchronised store 1: catalogue, stock,
    // currencies and a saved copy of the payment methods. The offline tests depend on each of
    // these, since without a connection those figures can come from nowhere else.
    void seed() {
        exec(QStringLiteral("INSERT INTO locations (id, name, organization_id) VALUES ('1', 'Tienda Centro', '1')"));
        for (const SeedProduct &p : kProducts) {
            exec(QStringLiteral("INSERT INTO products (id, name, price, is_for_sale) VALUES (?, ?, ?, 1)"),
                 {QString::fromLatin1(p.id), QString::fromUtf8(p.name), p.price});
            // The row id comes from the repository's own helper, so the seeded stock has the same
            // key that the repository builds for this store and product. An invented id would sit
            // beside that key instead of matching it.
            exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                                "VALUES (?, ?, ?, '1', ?)"),
                 {InventoryRepository::posByProductRowId(QStringLiteral("1"), QString::fromLatin1(p.id)),
                  QString::fromLatin1(p.id), QString::fromUtf8(p.name), p.stock});
        }
        // The exchange rate is the number of base units for one unit of the currency: at 120, USD
        // 5 is worth 600 pesos. The peso is the base, with rate 1.
        exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, is_default) VALUES "
                            "('1', 'Peso cubano', 'CUP', '$', 1, 1, 1), ('2', 'Dólar estadounidense', 'USD', 'US$', "
                            "120, 0, 0)"));
        PaymentMethod cash;
        cash.id = 1;
        cash.name = QStringLiteral("Efectivo");
        cash.sortOrder = 1;
        PaymentMethod card;
        card.id = 4;
        card.name = QStringLiteral("Tarjeta");
        card.sortOrder = 4;
        // Three per cent on top of the amount due, so a sale of 100 paid with this method is
        // charged 103.
        card.surchargePercentage = 3;
        const QJsonArray copy{cash.toJson(), card.toJson()};
        // Stored under the key the repository itself computes for store 1, in the JSON form of the
        // model. Store 2 gets no such copy, which the store-change test uses, and another test
        // empties this table to see the server's error.
        runTask(dashboardCache->put(PaymentMethodsRepository::locationCacheKey(QStringLiteral("1")),
                                    QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact))));
        // A shift opened on this device without the server: pending and without a server id.
        localRow(QStringLiteral("tentativo-1"), 1, std::nullopt, true);
    }

    // Kept out of SetUp so that a test can go offline, add a store or plant a server fault before
    // the bloc exists. Calling it again replaces the bloc but does not clear the recorded states.
    void build() {
        bloc = std::make_unique<QuickSaleBloc>(catalog, inventory, paymentMethods, salesRepository, shiftRepository);
        // Connected after construction and before any event, so states holds a copy of each state
        // published from then on, in order. Tests use it to check what was shown on the way and
        // not just where the bloc ended.
        QObject::connect(bloc.get(), &StateHolderBase::stateChanged, [this] { states.push_back(bloc->state()); });
    }
    const QuickSaleState &s() const { return bloc->state(); }

    // Covers the catalogue, the shift and a running submission, but not the payment methods, which
    // have no flag here. Tests that need the methods also wait for the list to fill.
    bool idle() const {
        const QuickSaleState &st = bloc->state();
        return !st.isCatalogLoading && !st.activeShiftLoading && !st.isSubmitting;
    }
    // Starts the point of sale and waits for the store's three loads.
    void startAndSettle() {
        bloc->add(QuickSaleStarted{});
        // A fatal assertion needs a function returning void and leaves just this helper, not the
        // calling test. After a time-out the test goes on and its own checks fail as well.
        ASSERT_TRUE(testsupport::waitUntil([&] { return idle() && !s().activePaymentMethods.isEmpty(); }));
    }
    // The price comes from the caller and is not looked up in the catalogue, so it must agree with
    // kProducts wherever a test counts on the seeded figures. The product id doubles as the line's
    // name.
    void add(const char *productId, double price, qint64 quantity = 1) {
        CreateSaleLineRequest line;
        line.productId = QString::fromLatin1(productId);
        line.productName = line.productId;
        line.unitPrice = price;
        line.quantity = quantity;
        bloc->add(QuickSaleLineAdded{line});
    }
    // The cart of 1187.50 paid 587.50 in cash and USD 5 (600 at 120) in cash.
    void cartInTwoCurrencies() {
        add("4", 250, 2);
        add("3", 387.5);
        add("5", 300);
        // Two at 250, one at 387.50 and one at 300 make 1187.50. The total is read right after the
        // adds, without a wait, because the bloc applies cart changes in the same turn.
        ASSERT_EQ(s().total(), 1187.5);
        bloc->add(QuickSaleStepChanged{1});
        // The first payment line may arrive after the step itself, so both are awaited. Splitting
        // before that line exists would leave the edits below without the two lines they address
        // by index.
        ASSERT_TRUE(testsupport::waitUntil([&] { return s().currentStep == 1 && !s().paymentEntries.isEmpty(); }));
        bloc->add(QuickSaleSplitPaymentsRequested{});
        bloc->add(QuickSalePayTypeChanged{1, 1});
        bloc->add(QuickSalePayCurrencyChanged{1, QStringLiteral("2")});
        bloc->add(QuickSalePayAmountChanged{1, 5});
        ASSERT_EQ(s().paymentEntries.size(), 2);
        ASSERT_EQ(s().paymentEntries[0].amount, 587.5);
        ASSERT_EQ(s().paymentEntries[1].amount, 600);
        // On failure the message carries the reason the bloc gives for blocking the sale, which
        // says more than a bare false.
        ASSERT_TRUE(s().canSubmit()) << s().submitBlockedReason().value_or(QString()).toStdString();
    }
    void submitAndSettle() {
        bloc->add(QuickSaleSubmitted{});
        // Not submitting is also true before the submission begins, so an outcome is required too:
        // a sale or an error. An error left from an earlier attempt would satisfy this at once, so
        // a second attempt after an error needs its own wait.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isSubmitting && (s().createdSale || s().error); }));
    }

    int count(const QString &sql) {
        return tenant.sql([sql](Db &d) { return d.scalar(sql).toInt(); });
    }
    QList<SqlRow> rows(const QString &sql) {
        return tenant.sql([sql](Db &d) { return d.query(sql); });
    }
    // Gives an empty array unless exactly one sale is queued. A missing or doubled sale therefore
    // fails the caller's size check instead of passing on the first row found.
    QJsonArray queuedPayments() {
        const QList<dailysummarytest::QueueRow> sales = queue(QStringLiteral("sale"));
        if (sales.size() != 1) return {};
        return sales.first().payload.value("payments").toArray();
    }

    // The members from here on are initialised in the order they are declared, and each
    // initialiser uses those above it or the base fixture's. Moving one above something it uses
    // would hand it an empty pointer.
    std::shared_ptr<catalogtest::FakeAuth> auth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<CatalogRepository> catalog = std::make_shared<CatalogRepository>(
        std::make_shared<CatalogRemoteSource>(signedIn.api), auth, std::make_shared<ProductDao>(db), locations,
        std::make_shared<ContactDao>(db), std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
        std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db), connectivity,
        std::make_shared<LocationPhotoCacheService>(locations, connectivity, signedIn.api));
    // Kept under its own type, as are the methods and shift repositories below, so that a test can
    // reach the hold. The inventory repository receives the same object.
    std::shared_ptr<HeldInventoryRemote> inventoryRemote = std::make_shared<HeldInventoryRemote>(signedIn.api);
    std::shared_ptr<InventoryRepository> inventory = std::make_shared<InventoryRepository>(
        inventoryRemote, std::make_shared<InventoryLotRemoteSource>(signedIn.api),
        std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db),
        std::make_shared<SyncCheckpointDao>(db), connectivity, std::make_shared<ProductDao>(db),
        std::make_shared<MovementDao>(db), locations, shifts, std::make_shared<ProductConversionLinkDao>(db),
        std::make_shared<InventoryConversionDao>(db), syncQueue);
    std::shared_ptr<DashboardCacheDao> dashboardCache = std::make_shared<DashboardCacheDao>(db);
    std::shared_ptr<HeldMethods> paymentMethods = std::make_shared<HeldMethods>(
        std::make_shared<PaymentMethodRemoteSource>(signedIn.api), connectivity, dashboardCache);
    std::shared_ptr<SalesRepository> salesRepository = std::make_shared<SalesRepository>(
        std::make_shared<SalesRemoteSource>(signedIn.api), sales, syncQueue, connectivity, inventory, summaryDao,
        shifts);
    std::shared_ptr<HeldShifts> shiftRepository =
        std::make_shared<HeldShifts>(remote, shifts, syncQueue, connectivity, summaries, calculator);
    // Declared after the repositories, so the bloc is destroyed before the fixture lets go of
    // them. It stays null until build(), which is why TearDown checks it first.
    std::unique_ptr<QuickSaleBloc> bloc;
    std::vector<QuickSaleState> states;
};

// Follows one online start with a single store: the store is chosen without the cashier, then its
// stock, methods and shift are requested. Both the request log and the published states are
// checked, as the final state alone would not show the order.
TEST_F(ServerQuickSale, StartSelectsTheOnlyStoreAndLoadsStockMethodsAndShiftInThatOrder) {
    build();
    startAndSettle();

    ASSERT_TRUE(s().selectedLocation);
    EXPECT_EQ(s().selectedLocation->id, "1");
    EXPECT_EQ(s().products.size(), 4);
    EXPECT_FALSE(s().isCatalogLoading);
    // The server's list of the store: Efectivo, Efectivo USD and Tarjeta at 3 %.
    QList<qint64> ids;
    for (const PaymentMethod &m : s().activePaymentMethods) ids << m.id;
    EXPECT_TRUE(ids.contains(1) && ids.contains(4)) << ids.size();
    EXPECT_FALSE(s().activeShiftLoading);
    // The server has no open shift at the store; the device's tentative one stands.
    ASSERT_TRUE(s().activeShift);
    // The local row was seeded without a server id, which the model shows as 0. Together with the
    // tentative flag this tells the device's own shift from one the server knows.
    EXPECT_EQ(s().activeShift->id, 0);
    EXPECT_TRUE(s().isShiftTentative);
    EXPECT_FALSE(s().shiftNotice);

    std::vector<std::string> gets;
    for (const auto &r : backoffice.server().requestLog())
        if (r.method == "GET") gets.push_back(r.path);
    // A lower bound, because requests after the first three are of no interest. It is fatal
    // because the next lines index the vector.
    ASSERT_GE(gets.size(), 3u);
    EXPECT_EQ(gets[0], "/inventory/by-product");
    EXPECT_EQ(gets[1], "/payment-method/by-location");
    EXPECT_EQ(gets[2], "/shift/active");

    // The first publication marks the catalogue as loading; the second one selects the store and
    // waits for the shift.
    ASSERT_GE(states.size(), 2u);
    EXPECT_TRUE(states[0].isCatalogLoading);
    EXPECT_FALSE(states[1].isCatalogLoading);
    EXPECT_TRUE(states[1].activeShiftLoading);
    EXPECT_TRUE(states[1].activePaymentMethods.isEmpty());
}

// Takes one offline sale through every place it leaves a mark: the bloc's state, the sales table
// and the sync queue. The figures must agree in all three, since the queued payload is what the
// server will receive later.
TEST_F(ServerQuickSale, OfflineSaleInTwoCurrenciesIsRecordedAndQueuedOnce) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    EXPECT_TRUE(s().isShiftTentative);
    cartInTwoCurrencies();
    const QJsonArray cart = cartOf(s().items);

    submitAndSettle();

    ASSERT_TRUE(s().createdSale) << s().error.value_or(QString()).toStdString();
    EXPECT_FALSE(s().isSubmitting);
    EXPECT_FALSE(s().error);
    // Recording does not empty the cart. Lines and payments stay in the state next to createdSale
    // until the reset event further down.
    EXPECT_EQ(cartOf(s().items), cart);
    EXPECT_EQ(s().paymentEntries.size(), 2);

    const QList<SqlRow> stored = rows(QStringLiteral("SELECT * FROM sales"));
    ASSERT_EQ(stored.size(), 1);
    const QString folio = stored[0].value("folio").toString();
    // The provisional folio is the prefix and six upper-case hexadecimal digits. The digits vary
    // between sales, so the pattern is checked and the state's folio is then compared with the
    // stored one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PROVISIONAL-[0-9A-F]{6}$")).match(folio).hasMatch()) << folio.toStdString();
    EXPECT_EQ(stored[0].value("status").toString(), "confirmed");
    EXPECT_EQ(stored[0].value("total").toDouble(), 1187.5);
    EXPECT_EQ(s().createdSale->folio, folio);

    const QList<dailysummarytest::QueueRow> queued = queue(QStringLiteral("sale"));
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0].operation, "create");
    const QJsonArray payments = queued[0].payload.value("payments").toArray();
    ASSERT_EQ(payments.size(), 2);
    const QJsonObject cash = payments[0].toObject();
    EXPECT_EQ(cash.value("amount").toDouble(), 587.5);
    // A payment in base currency without surcharge travels with its amount alone. The absence of
    // both keys is part of the expected payload, not just their value.
    EXPECT_FALSE(cash.contains("currencyId"));
    EXPECT_FALSE(cash.contains("baseAmount"));
    const QJsonObject dollars = payments[1].toObject();
    // The bloc holds the currency id as the text "2", but the payload must carry a number. The
    // type is checked first because toInteger() gives 0 for a JSON string, which would hide the
    // real cause.
    ASSERT_TRUE(dollars.value("currencyId").isDouble()) << "the id travels as a JSON number";
    EXPECT_EQ(dollars.value("currencyId").toInteger(), 2);
    // The amount is in base money even for a foreign payment: 5 × 120 = 600. The foreign figure
    // and the rate used go beside it.
    EXPECT_EQ(dollars.value("amount").toDouble(), 600);
    EXPECT_EQ(dollars.value("amountForeign").toDouble(), 5);
    EXPECT_EQ(dollars.value("exchangeRateSnapshot").toDouble(), 120);
    for (const QJsonValue &p : payments) {
        EXPECT_FALSE(p.toObject().contains("tenderDenominations"));
        EXPECT_FALSE(p.toObject().contains("changeDenominations"));
    }

    // The page's reset empties the sale; store, methods and stock figures stay.
    const QuickSaleState before = s();
    bloc->add(QuickSalePosResetAfterSale{});
    // Read without waiting, since the reset takes effect in the same turn.
    EXPECT_FALSE(s().createdSale);
    EXPECT_TRUE(s().items.isEmpty());
    EXPECT_TRUE(s().paymentEntries.isEmpty());
    EXPECT_EQ(s().currentStep, 0);
    EXPECT_EQ(s().selectedLocation, before.selectedLocation);
    EXPECT_EQ(s().activePaymentMethods, before.activePaymentMethods);
    EXPECT_EQ(s().inventoryQtyByProductId, before.inventoryQtyByProductId);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 1);
}

// The rate changes in the database after the payment line took its snapshot of 120. The base
// amount of 600 stays and the foreign amount is worked out again: 600 / 125 = 4.8.
TEST_F(ServerQuickSale, ARateChangedBeforeConfirmingRepricesTheForeignLine) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    cartInTwoCurrencies();
    exec(QStringLiteral("UPDATE currencies SET exchange_rate = 125 WHERE id = '2'"));

    // The first confirmation records nothing: it shows the line at the new rate and says so.
    submitAndSettle();
    EXPECT_FALSE(s().createdSale);
    EXPECT_EQ(s().error, QStringLiteral("La tasa de USD cambió de 120 a 125. Revisa el cobro y confirma de nuevo."));
    EXPECT_EQ(s().paymentEntries[1].amount, 600);
    EXPECT_EQ(s().paymentEntries[1].amountForeign, 4.8);
    EXPECT_EQ(s().paymentEntries[1].exchangeRateSnapshot, 125);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 0);
    // The refusal comes before the submission is announced, so no recorded state has the
    // submitting flag. The search for the first submitting state below relies on this, as it can
    // then find just the second attempt.
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const QuickSaleState &st) { return st.isSubmitting; }), 0);

    // Confirmed again at the rate now shown, the sale is recorded (the earlier message clears).
    const std::optional<QString> rateMessage = s().error;
    bloc->add(QuickSaleSubmitted{});
    // submitAndSettle() does not fit here, because the rate message from the first attempt could
    // end its wait at once. Only a sale or a different error counts as the new outcome.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !s().isSubmitting && (s().createdSale || (s().error && s().error != rateMessage)); }));
    ASSERT_TRUE(s().createdSale) << s().error.value_or(QString()).toStdString();
    const QJsonArray payments = queuedPayments();
    ASSERT_EQ(payments.size(), 2);
    const QJsonObject dollars = payments[1].toObject();
    EXPECT_EQ(dollars.value("amount").toDouble(), 600);
    EXPECT_EQ(dollars.value("amountForeign").toDouble(), 4.8);
    EXPECT_EQ(dollars.value("exchangeRateSnapshot").toDouble(), 125);
    // The state that announced the submission carries the new rate.
    const auto announced = std::find_if(states.begin(), states.end(), [](const QuickSaleState &st) { return st.isSubmitting; });
    ASSERT_NE(announced, states.end());
    EXPECT_EQ(announced->paymentEntries[1].amount, 600);
    EXPECT_EQ(announced->paymentEntries[1].amountForeign, 4.8);
    EXPECT_EQ(announced->paymentEntries[1].exchangeRateSnapshot, 125);
    EXPECT_FALSE(announced->createdSale);
}

// The card adds 3 % to 100, so 103 is charged. The queued payment carries both figures, 103 as
// amount and 100 as base amount, while the stored sale total is 103.
TEST_F(ServerQuickSale, ASurchargedLineCarriesItsBaseAmountAndTheSaleKeepsWhatWasPaid) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    add("14", 100);
    bloc->add(QuickSaleStepChanged{1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return s().currentStep == 1 && !s().paymentEntries.isEmpty(); }));
    bloc->add(QuickSaleSinglePaymentSelected{4});
    ASSERT_EQ(s().paymentEntries.size(), 1);
    ASSERT_EQ(s().paymentEntries[0].amount, 103);

    submitAndSettle();

    ASSERT_TRUE(s().createdSale);
    const QJsonArray payments = queuedPayments();
    ASSERT_EQ(payments.size(), 1);
    EXPECT_EQ(payments[0].toObject().value("amount").toDouble(), 103);
    EXPECT_EQ(payments[0].toObject().value("baseAmount").toDouble(), 100);
    // The total is what the customer paid, as the checkout, the dialog and the receipt show it.
    EXPECT_EQ(rows(QStringLiteral("SELECT total FROM sales"))[0].value("total").toDouble(), 103);
    EXPECT_EQ(s().createdSale->total, 103);
}

// Both events are sent before the event loop runs again, as with a double press. The second must
// find the first already under way; otherwise there would be two rows and two queue entries.
TEST_F(ServerQuickSale, TwoConfirmationsInOneTurnRecordOneSale) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    cartInTwoCurrencies();

    bloc->add(QuickSaleSubmitted{});
    bloc->add(QuickSaleSubmitted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isSubmitting && s().createdSale.has_value(); }));

    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 1);
    EXPECT_EQ(queue(QStringLiteral("sale")).size(), 1);
    EXPECT_FALSE(s().error);
}

// The line, the discount and the payment amount are changed between the submission and its
// outcome, with no event loop pass in between. Had one of them been taken, the state would no
// longer match the 1187.50 that was stored.
TEST_F(ServerQuickSale, CartChangesWhileRecordingAreIgnored) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    cartInTwoCurrencies();

    bloc->add(QuickSaleSubmitted{});
    add("14", 100);
    bloc->add(QuickSaleDiscountUpdated{50});
    bloc->add(QuickSalePayAmountChanged{0, 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isSubmitting && s().createdSale.has_value(); }));

    EXPECT_EQ(s().items.size(), 3);
    EXPECT_EQ(s().discountAmount, 0);
    EXPECT_EQ(s().paymentEntries[0].amount, 587.5);
    EXPECT_EQ(rows(QStringLiteral("SELECT total FROM sales"))[0].value("total").toDouble(), 1187.5);
    // After the outcome the cart takes changes again.
    add("14", 100);
    EXPECT_EQ(s().items.size(), 4);
}

// Unbinding the tenant makes the local write fail, even though the cart was accepted for payment.
// The cashier must keep the cart and both payment lines to try again, and the submitting flag must
// drop so that the buttons come back.
TEST_F(ServerQuickSale, ARecordingFailureKeepsTheCartAndSaysSo) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    cartInTwoCurrencies();
    const QuickSaleState before = s();
    // The tenant goes away (sign-out) before the sale is recorded.
    runTask(db->unbindTenant());

    submitAndSettle();

    EXPECT_FALSE(s().createdSale);
    EXPECT_EQ(s().error, "No se pudo registrar la venta");
    EXPECT_FALSE(s().isSubmitting);
    EXPECT_EQ(cartOf(s().items), cartOf(before.items));
    EXPECT_EQ(s().paymentEntries.size(), 2);
}

// Runs the same race three times, each time holding a different answer for store 1. Store 2 is
// chosen and settles while that answer waits; then the answer is released and must change nothing.
TEST_F(ServerQuickSale, SwitchingStoresNeverShowsTheOldStoresAnswers) {
    exec(QStringLiteral("INSERT INTO locations (id, name, organization_id) VALUES ('2', 'Tienda Playa', '1')"));
    enum Held { stock, methods, shift };
    for (Held held : {stock, methods, shift}) {
        SCOPED_TRACE(held);
        Hold *hold = held == stock     ? &inventoryRemote->hold
                     : held == methods ? &paymentMethods->hold
                                       : &shiftRepository->hold;
        *hold = Hold{};
        // A fresh hold clears the counters of an earlier round. Naming store 1 lets store 2's
        // loads go through while store 1's wait.
        hold->storeId = QStringLiteral("1");
        states.clear();
        build();
        bloc->add(QuickSaleStarted{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return s().locations.size() == 2 && !s().isCatalogLoading; }));
        EXPECT_FALSE(s().selectedLocation) << "two stores: none is chosen for the cashier";

        // The store is picked by id, as the order of the list is not assumed.
        bloc->add(QuickSaleLocationSelected{s().locations[0].id == "1" ? s().locations[0] : s().locations[1]});
        // Waits until store 1's request really is at the hold. Switching earlier might mean that
        // no old answer was on its way, and the round would prove nothing.
        ASSERT_TRUE(testsupport::waitUntil([&] { return hold->reached; }));
        bloc->add(QuickSaleLocationSelected{s().locations[0].id == "2" ? s().locations[0] : s().locations[1]});
        ASSERT_TRUE(testsupport::waitUntil([&] { return idle() && !s().activePaymentMethods.isEmpty(); }));
        // A copy, because s() returns a reference to the bloc's current state and would follow any
        // later change.
        const QuickSaleState settled = s();
        ASSERT_TRUE(settled.activeShift);
        EXPECT_EQ(settled.activeShift->locationId, 2);

        // Now the first store's answer arrives, and is dropped.
        hold->gate->set();
        ASSERT_TRUE(testsupport::waitUntil([&] { return hold->finished == 1; }));
        // After the server's stock the holder still reads local figures: let the database work
        // through them (each of these jobs queues behind the holder's next one).
        if (held == stock)
            for (int i = 0; i < 10; ++i) tenant.sql([](Db &) {});
        EXPECT_EQ(s(), settled);
        // The final state could be right after a brief wrong one, so each state published for
        // store 2 is checked too. Its stock, methods and shift may be empty while loading or be
        // store 2's own, nothing else.
        for (const QuickSaleState &st : states) {
            if (!st.selectedLocation || st.selectedLocation->id != "2") continue;
            EXPECT_TRUE(st.inventoryQtyByProductId.isEmpty() ||
                        st.inventoryQtyByProductId == settled.inventoryQtyByProductId);
            EXPECT_TRUE(st.activePaymentMethods.isEmpty() || st.activePaymentMethods == settled.activePaymentMethods);
            EXPECT_TRUE(!st.activeShift || st.activeShift->locationId == 2);
        }
        // The bloc goes before the next round replaces a hold and builds another one over the same
        // repositories.
        bloc.reset();
    }
}

// The cart and the step survive a change of store, but payment lines refer to the methods of the
// store they were made in, so they go. The test is offline to keep store 2 without methods and so
// without a new line.
TEST_F(ServerQuickSale, AStoreChangeAtCheckoutDropsOnlyThePaymentLines) {
    exec(QStringLiteral("INSERT INTO locations (id, name, organization_id) VALUES ('2', 'Tienda Playa', '1')"));
    connectivity->setOnline(false);
    build();
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return s().locations.size() == 2 && !s().isCatalogLoading; }));
    const Location first = s().locations[0].id == "1" ? s().locations[0] : s().locations[1];
    const Location second = s().locations[0].id == "2" ? s().locations[0] : s().locations[1];
    bloc->add(QuickSaleLocationSelected{first});
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle() && !s().activePaymentMethods.isEmpty(); }));
    add("4", 250, 2);
    bloc->add(QuickSaleStepChanged{1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().paymentEntries.isEmpty(); }));

    // Store 2 has no copy of its methods offline, so nothing could re-create a line.
    bloc->add(QuickSaleLocationSelected{second});
    // Checked before any wait: the old store's payments, methods, stock and shift are gone in the
    // same turn as the selection, so the cashier does not see them under the new store's name.
    EXPECT_TRUE(s().paymentEntries.isEmpty());
    EXPECT_TRUE(s().activePaymentMethods.isEmpty());
    EXPECT_TRUE(s().inventoryQtyByProductId.isEmpty());
    EXPECT_FALSE(s().activeShift);
    EXPECT_TRUE(s().activeShiftLoading);
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }));
    EXPECT_EQ(s().selectedLocation, second);
    EXPECT_EQ(s().items.size(), 1);
    EXPECT_EQ(s().currentStep, 1);
    EXPECT_TRUE(s().paymentEntries.isEmpty());
    // The shift is asked of the server whatever the connectivity says: store 2's is open there.
    ASSERT_TRUE(s().activeShift);
    EXPECT_EQ(s().activeShift->locationId, 2);

    // Back to store 1 and into checkout again: the line comes with the step.
    bloc->add(QuickSaleLocationSelected{first});
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle() && !s().activePaymentMethods.isEmpty(); }));
    EXPECT_TRUE(s().paymentEntries.isEmpty());
    // The step is already 1, yet sending it again creates the missing payment line now that store
    // 1's methods are loaded. The line covers the whole cart, 2 × 250 = 500.
    bloc->add(QuickSaleStepChanged{1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().paymentEntries.isEmpty(); }));
    EXPECT_EQ(s().paymentEntries[0].amount, 500);
}

// Three ways for the shift to be settled without an answer from the server: a failed request, a
// store that cannot have one, and a shift just opened by the cashier.
TEST_F(ServerQuickSale, ShiftFromAFailingServerANonNumericStoreAndAnOpenedShift) {
    backoffice.server().addFault({"GET", "/shift/active", 500, ""});
    build();
    startAndSettle();
    // The server failed: the device's own shift stands.
    ASSERT_TRUE(s().activeShift);
    EXPECT_EQ(s().activeShift->id, 0);
    EXPECT_TRUE(s().isShiftTentative);

    // Taken after the start, which made its own request, so that the comparison below sees just
    // what selecting the odd store causes.
    const int reconciles = shiftRepository->reconciles;
    Location odd;
    odd.id = QStringLiteral("tienda-x");
    odd.name = QStringLiteral("Tienda X");
    bloc->add(QuickSaleLocationSelected{odd});
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }));
    EXPECT_FALSE(s().activeShift);
    EXPECT_FALSE(s().isShiftTentative);
    EXPECT_FALSE(s().shiftNotice);
    EXPECT_EQ(shiftRepository->reconciles, reconciles) << "no shift is asked for a store id that is not a number";

    Shift opened;
    opened.locationId = 1;
    // Still without a server id, the opened shift is taken as tentative. With id 31 the same event
    // clears the flag, so the id alone makes the difference here.
    bloc->add(QuickSaleActiveShiftApplyOpened{opened});
    EXPECT_TRUE(s().isShiftTentative);
    EXPECT_FALSE(s().activeShiftLoading);
    opened.id = 31;
    bloc->add(QuickSaleActiveShiftApplyOpened{opened});
    EXPECT_FALSE(s().isShiftTentative);
    EXPECT_EQ(s().activeShift, opened);
}

// Catalogue, stock and payment methods each report to their own error field, so one failing load
// does not hide another. What was loaded earlier is kept for the catalogue, while stock and
// methods of a newly selected store stay empty.
TEST_F(ServerQuickSale, LoadFailuresLandInTheirOwnFields) {
    build();
    startAndSettle();
    const QuickSaleState loaded = s();

    // The tenant goes away: every local read fails.
    runTask(db->unbindTenant());
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isCatalogLoading; }));
    EXPECT_EQ(s().catalogError, "Error cargando datos");
    // A failed reload keeps the products and stores of the previous one, so the screen still has a
    // catalogue to show beside the error.
    EXPECT_EQ(s().products.size(), loaded.products.size());
    EXPECT_EQ(s().locations, loaded.locations);

    bloc->add(QuickSaleLocationSelected{loaded.locations.first()});
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }));
    EXPECT_EQ(s().inventoryLoadError,
              "No se pudo cargar el inventario de esta tienda. Mostrando datos guardados localmente — sincroniza "
              "para actualizar.");
    EXPECT_TRUE(s().inventoryQtyByProductId.isEmpty());
    EXPECT_TRUE(s().paymentMethodsError.has_value());
    EXPECT_TRUE(s().activePaymentMethods.isEmpty());
    EXPECT_FALSE(s().activeShiftLoading);
}

TEST_F(ServerQuickSale, MethodsFailingWithoutACopyShowTheServersMessage) {
    // The saved copy has to go, because with it the repository would have methods to fall back on.
    // Just then does the server's own message reach the cashier.
    exec(QStringLiteral("DELETE FROM dashboard_cache"));
    backoffice.server().addFault({"GET", "/payment-method/by-location", 500, "Servicio de pagos caído."});
    build();
    bloc->add(QuickSaleStarted{});
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle() && s().selectedLocation.has_value(); }));
    EXPECT_EQ(s().paymentMethodsError, "Servicio de pagos caído.");
    EXPECT_TRUE(s().activePaymentMethods.isEmpty());
    EXPECT_FALSE(s().inventoryLoadError);
}

// The checkout screen over the same repositories: its confirmation records the sale, and the ways
// back, the confirmation and the ticket buttons wait while the sale is being recorded.
class ScreenCheckoutSubmission : public ServerQuickSale {};

// Confirms with a real mouse click and checks the buttons at each published state, since the
// recording may be over by the time the test gets control back.
TEST_F(ScreenCheckoutSubmission, ConfirmRecordsTheSaleAndTheButtonsWaitMeanwhile) {
    connectivity->setOnline(false);
    build();
    startAndSettle();
    cartInTwoCurrencies();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    // The screen gets a plain pointer to the bloc. The host is a local of the test, so it takes
    // the screen down before the fixture destroys the bloc.
    layout->addWidget(new CheckoutScaffold(bloc.get(), {}, catalog));
    host.resize(1000, 900);
    host.show();
    const char *waiting[] = {"checkout_confirm", "checkout_back", "ticket_decrement", "ticket_increment"};
    auto *confirm = host.findChild<QAbstractButton *>("checkout_confirm");
    ASSERT_TRUE(confirm);
    // Amounts use a point for thousands, a comma for decimals and a non-breaking space before the
    // sign, so an ordinary space would not match.
    EXPECT_EQ(confirm->text(), QStringLiteral("Confirmar venta · 1.187,50") + QChar(0x00A0) + "$");

    int submittingStates = 0;
    // Qt calls slots in the order they were connected, so whatever the screen connected in its
    // constructor has already run when the buttons are read. With the host as context, the
    // connection ends with the host.
    QObject::connect(bloc.get(), &StateHolderBase::stateChanged, &host, [&] {
        if (!bloc->state().isSubmitting) return;
        ++submittingStates;
        for (const char *name : waiting) EXPECT_FALSE(host.findChild<QAbstractButton *>(name)->isEnabled()) << name;
    });
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !s().isSubmitting && s().createdSale.has_value(); }));

    // Without this the checks inside the slot could be skipped altogether and the test would still
    // pass.
    EXPECT_GE(submittingStates, 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sales")), 1);
    EXPECT_EQ(queue(QStringLiteral("sale")).size(), 1);
    for (const char *name : waiting) EXPECT_TRUE(host.findChild<QAbstractButton *>(name)->isEnabled()) << name;
    // The note counters finish loading before the screen goes.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // One counter still loading is enough to keep waiting. With no counters on the screen the
        // wait ends at once.
        for (auto *counter : host.findChildren<DenominationExpansion *>())
            if (counter->isLoading()) return false;
        return true;
    }));
}

}  // namespace
