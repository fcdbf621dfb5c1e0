/*
 * Runs the real sale page against a seeded tenant database and lets a test act on it and read the
 * results. SetUp seeds the tables and registers services but opens nothing, so a test can still
 * add products, stores or an open shift before it calls open, which signs in, builds the bloc,
 * router and window, and waits for the loads. Input then goes in through the widgets, while checks
 * read the bloc's state or the visible texts. settle and TearDown both wait on idle, which counts
 * a held barcode lookup as unfinished work. TearDown releases that lookup first and takes the page
 * apart last.
 */
#pragma once
// The point-of-sale page as a cashier meets it: the "/sales" route inside the shell, over the
// single QuickSaleBloc and the real repositories of a tenant database seeded for one store
// ("Tienda Centro"), the stand-in server in-process, a sign-in, the selected-store holder, a
// haptics spy and a printer that records what it is sent. The device starts offline, so stock and
// the shift come from the local store.
#include "app/router/router.h"
#include "app/shell/pos_shell.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_theme.h"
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
#include "core/database/daos/settings_cache_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/di/service_locator.h"
#include "features/auth/fake_auth_repository.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_remote_source.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory/data/inventory_lot_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/inventory/presentation/inventory_bloc.h"
#include "features/payment_types/data/payment_method_remote_source.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/pos/pos_product_list.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_page.h"
#include "features/sales/presentation/receipt/pos_sale_confirmed_dialog.h"
#include "features/sales/presentation/sales_pos_shell_page.h"
#include "features/settings/data/settings_remote_source.h"
#include "features/settings/data/settings_repository.h"
#include "features/shift/data/shift_test_support.h"
#include "features/shift/presentation/shift_bloc.h"
#include "services/haptics.h"
#include "services/location_photo_cache_service.h"
#include "services/printing/bluetooth_printer_service.h"
#include "services/printing/pc_escpos_prefs.h"
#include "services/printing/pc_receipt_transport.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "support/run_task.h"
#include "support/settle_work.h"
#include "support/tcp_sink.h"
#include "support/wait_until.h"
#include "support/test_text.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quicksaletest {

using testsupport::kNbsp;
using testsupport::moneyText;

// name is read as UTF-8, and id, sku and barcode as Latin-1. An empty sku or barcode and a missing
// price mean no value, not empty text or zero.
struct SeedProduct {
    const char *id;
    const char *name;
    std::optional<double> price;
    double stock;
    const char *sku;
    const char *barcode;
};
// The store's catalogue: the reference cart (2 × 250 + 387.50 + 300 = 1187.50), a product at 100
// for the surcharge case, one without a price and one sold out elsewhere.
inline const SeedProduct kProducts[] = {
    {"4", "Refresco de cola 355 ml", 250, 40, "REF-355", "7501234567890"},
    {"3", "Frijoles negros 1 kg", 387.5, 20, "", "7700000000031"},
    {"5", "Cerveza clara 355 ml", 300, 30, "CER-355", ""},
    {"14", "Agua mineral 1,5 L", 100, 25, "AGUA-15", "7700000000147"},
    {"20", "Bolsa de regalo", std::nullopt, 10, "BOLSA", "7700000000208"},
};

// A catalogue whose barcode lookups a test can fail or hold.
class HookedCatalog : public CatalogRepository {
public:
    using CatalogRepository::CatalogRepository;
    // Read after the gate opens, so a test can hold a lookup and decide its outcome before
    // releasing it.
    bool failLookups = false;
    std::shared_ptr<AsyncEvent> lookupGate;
    int lookups = 0;
    QCoro::Task<std::optional<Product>> getProductByBarcode(QString code) override {
        ++lookups;
        // The count has already gone up, which lets a test see that a lookup has started while it
        // is still held. gate is a copy of the pointer, so the event outlives the wait even if the
        // test clears or replaces lookupGate meanwhile.
        if (auto gate = lookupGate) co_await gate->wait();
        if (failLookups) throw std::runtime_error("lectura fallida");
        co_return co_await CatalogRepository::getProductByBarcode(code);
    }
};

// The stock list of the application, counting the refreshes it is asked for.
class SpyInventoryBloc : public InventoryBloc {
public:
    SpyInventoryBloc() : InventoryBloc(nullptr) {
        on<InventoryRefreshed>([this](InventoryRefreshed) -> QCoro::Task<> {
            ++refreshes;
            co_return;
        });
    }
    int refreshes = 0;
};

// Each temporary home points TMPDIR into itself and is removed with its test: the server of these
// tests makes its folder in the system's one instead.
struct TmpDirRestore {
    QByteArray saved = qgetenv("TMPDIR");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // tells the destructor which of the two to restore.
    bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    TmpDirRestore() {
        // A TMPDIR that points to an existing folder is left alone; a stale one is unset, so
        // temporary folders go to the system default.
        if (wasSet && !QDir(QString::fromLocal8Bit(saved)).exists()) qunsetenv("TMPDIR");
    }
    ~TmpDirRestore() {
        if (wasSet) qputenv("TMPDIR", saved);
        else qunsetenv("TMPDIR");
    }
};

// The base class is built first and supplies such names as db, signedIn, connectivity, shifts and
// syncQueue, which is why the member initialisers below can use them.
class QuickSaleServerFixture : public shifttest::ShiftServerAndTenant {
protected:
    void SetUp() override {
        AppTheme::install(*qApp);
        catalogAuth->signIn(QStringLiteral("1"));
        connectivity->setOnline(false);
        // The listener holds this, so TearDown has to clear it before the fixture is gone. The
        // same goes for the lambdas given to the service locator.
        Haptics::setListener([this](Haptics::Kind kind) { haptics.push_back(kind); });
        seed();
        registerServices();
    }

    void TearDown() override {
        for (auto *dialog : window.findChildren<PosSaleConfirmedDialog *>()) dialog->startNewSale();
        for (auto *sheet : window.findChildren<BottomSheet *>()) sheet->dismiss();
        // idle stays false while a gate is closed, so without this the wait below could not
        // succeed.
        if (catalog->lookupGate) catalog->lookupGate->set();
        // Every load and pull the test started ends before the repositories go.
        if (bloc) testsupport::waitUntil([&] { return idle(); });
        // The reads and the pool's work the page left running answer before the page goes.
        EXPECT_TRUE(testsupport::settleStartedWork()) << databaseJobsInFlight() << " database jobs still in flight";
        // The router goes while window, auth and the bloc still exist. processEvents alone does
        // not run deleteLater deletions here, hence the explicit DeferredDelete pass. Both come
        // before the service locator is emptied, so a page being destroyed can still reach its
        // services.
        router.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Haptics::setListener({});
        testsupport::runTask(PcEscposPrefs::clear());
        sl.reset();
        qApp->setStyleSheet(QString());
    }

    void exec(const QString &text, QList<SqlValue> params = {}) {
        tenant.sql([text, params](Db &d) { d.exec(text, params); });
    }
    void addStore(const QString &id, const QString &name, const QString &address = QString()) {
        exec(QStringLiteral("INSERT INTO locations (id, name, address, organization_id) VALUES (?, ?, ?, '1')"),
             {id, name, address.isEmpty() ? SqlValue() : SqlValue(address)});
    }
    // The row id comes from the repository's own function for a store and product pair, so the
    // seeded row carries the id that function gives for the same pair. This is a plain INSERT: a
    // second call for the pair repeats the id and is no way to raise the stock.
    void addStock(const QString &store, const QString &productId, const QString &name, double stock) {
        exec(QStringLiteral("INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                            "VALUES (?, ?, ?, ?, ?)"),
             {InventoryRepository::posByProductRowId(store, productId), productId, name, store, stock});
    }
    // Writes the product row alone; without addStock it has no stock row. *p.sku reads the first
    // character, which is zero for an empty string, so "" is bound as a bare SqlValue instead of
    // as text.
    void addProduct(const SeedProduct &p, bool forSale = true) {
        exec(QStringLiteral("INSERT INTO products (id, name, price, sku, barcode, is_for_sale, tracks_inventory) "
                             "VALUES (?, ?, ?, ?, ?, ?, 1)"),
             {QString::fromLatin1(p.id), QString::fromUtf8(p.name), p.price ? SqlValue(*p.price) : SqlValue(),
              *p.sku ? SqlValue(QString::fromLatin1(p.sku)) : SqlValue(),
              *p.barcode ? SqlValue(QString::fromLatin1(p.barcode)) : SqlValue(), forSale ? 1 : 0});
    }

    void seed() {
        addStore(QStringLiteral("1"), QStringLiteral("Tienda Centro"), QStringLiteral("Calle A #100"));
        for (const SeedProduct &p : kProducts) {
            addProduct(p);
            addStock(QStringLiteral("1"), QString::fromLatin1(p.id), QString::fromUtf8(p.name), p.stock);
        }
        exec(QStringLiteral("INSERT INTO currencies (id, name, code, symbol, exchange_rate, is_base, is_default) VALUES "
                            "('1', 'Peso cubano', 'CUP', '$', 1, 1, 1), ('2', 'Dólar estadounidense', 'USD', 'US$', "
                            "120, 0, 0)"));
        // The payment methods are written as the store's cached copy, under the key
        // PaymentMethodsRepository builds, because that repository shares dashboardCache and the
        // device is offline. The card's 3 percent on the product at 100 is 3, so 103 in all; cash
        // keeps the default surcharge.
        PaymentMethod cash;
        cash.id = 1;
        cash.name = QStringLiteral("Efectivo");
        cash.sortOrder = 1;
        PaymentMethod card;
        card.id = 4;
        card.name = QStringLiteral("Tarjeta");
        card.sortOrder = 4;
        card.surchargePercentage = 3;
        const QJsonArray copy{cash.toJson(), card.toJson()};
        testsupport::runTask(dashboardCache->put(PaymentMethodsRepository::locationCacheKey(QStringLiteral("1")),
                                    QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact))));
    }

    // The catalogue, sales repository, inventory bloc and transport handed out are the fixture's
    // own objects, so a test reads the same counters and records that the page's actions change.
    // ShiftBloc is a factory instead: its lambda makes a separate bloc over the one
    // shiftRepository.
    void registerServices() {
        sl.registerSingleton<CatalogRepository>([this] { return std::static_pointer_cast<CatalogRepository>(catalog); });
        sl.registerSingleton<SalesRepository>([this] { return salesRepository; });
        sl.registerSingleton<InventoryBloc>([this] { return std::static_pointer_cast<InventoryBloc>(inventoryBloc); });
        sl.registerSingleton<ReceiptPrintTransport>([this] { return transport; });
        sl.registerFactory<ShiftBloc>([this] { return std::make_shared<ShiftBloc>(shiftRepository); });
        sl.registerSingleton<BluetoothPrinterService>([this] {
            return std::make_shared<BluetoothPrinterService>(locations, transport, QStringList{});
        });
        sl.registerSingleton<SettingsRepository>([this] {
            return std::make_shared<SettingsRepository>(std::make_shared<SettingsRemoteSource>(signedIn.api),
                                                        std::make_shared<CurrencyDao>(db),
                                                        std::make_shared<SettingsCacheDao>(db), connectivity);
        });
    }

    // Signs the cashier in, builds the bloc and opens "/sales" in a window `width` wide, and waits
    // for the store's loads.
    void open(int width, QList<int> permissions = {1}) {
        // restoreResult must be in place before the check is requested. bind further down takes
        // bare pointers to auth, the cubit and the router, so all three are ready by then, with
        // the store already chosen.
        authRepo->restoreResult = userWith(permissions);
        auth = std::make_unique<AuthBloc>(authRepo);
        auth->add(AuthCheckRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return auth->state().is<Authenticated>(); }));
        locationCubit = std::make_unique<CurrentLocationCubit>(catalog);
        testsupport::runTask(locationCubit->bootstrap());
        // The store the application already holds when the page opens (kept from the last run).
        if (appStoreAtOpen)
            for (const Location &store : locationCubit->state().locations)
                if (store.id == *appStoreAtOpen) locationCubit->select(store);

        bloc = std::make_shared<QuickSaleBloc>(catalog, inventory, paymentMethods, salesRepository, shiftRepository);
        std::vector<RouteDef> routes;
        routes.push_back({QStringLiteral("/sales"), RouteDef::Kind::Shell, {},
                          [this](const RouteContext &) { return new SalesPosShellPage(bloc); }});
        // The closing page is a stub that records what it was opened with. The pointer form of
        // any_cast returns null when extra is empty or of another type, so closeShiftArgument then
        // ends up null instead of the cast throwing.
        routes.push_back({QStringLiteral("/shift/close"), RouteDef::Kind::Root, {}, [this](const RouteContext &ctx) {
                              auto *page = new QLabel(QStringLiteral("cierre"));
                              page->setObjectName(QStringLiteral("close_shift_stub"));
                              const auto *shift = std::any_cast<std::shared_ptr<const Shift>>(&ctx.extra);
                              closeShiftArgument = shift ? *shift : nullptr;
                              return page;
                          }});
        routes.push_back({QStringLiteral("/settings/bluetooth-printer"), RouteDef::Kind::Root, {},
                          [](const RouteContext &) { return new QLabel(QStringLiteral("impresora")); }});
        router = std::make_unique<Router>(std::move(routes));
        router->setShellBuilder([](QWidget *navigator) { return new PosShell(navigator); });
        router->setShellHome(QStringLiteral("/sales"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(width, 900);
        // Navigation builds the page, so it has to come before page() looks for it; bind then
        // comes before the window is shown.
        router->go(QStringLiteral("/sales"));
        ASSERT_NE(page(), nullptr);
        page()->bind(auth.get(), locationCubit.get(), router.get());
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
    }
    // Waits for the store's stock, methods and shift.
    void settle() {
        // The extra pass afterwards delivers events already queued when the bloc went idle, so
        // widgets can catch up with the state. A failed wait ends this helper only; its caller
        // runs on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }));
        QCoreApplication::processEvents();
    }
    bool idle() const {
        // A closed lookupGate counts as busy even when no lookup is waiting on it, so settle
        // cannot succeed until the gate is set or removed. The bloc is read without a check, so
        // open must have run.
        const QuickSaleState &st = bloc->state();
        return !st.isCatalogLoading && !st.activeShiftLoading && !st.isSubmitting && !catalogLookupHeld();
    }
    // The store's shift, open on this device; the server is not asked (it does not know it). Read
    // again at once when the page is already open. Sales go only into an open shift.
    void shiftOpenOnDevice() {
        // Asking the server for the active shift now fails as a lost network would, which leaves
        // the local row as the source.
        remote->beforeGetActive = [] { throw NetworkException(); };
        localRow(QStringLiteral("s1"), 1, 41, false);
        // Before open there is no bloc, and the row is enough, since open loads the shift itself.
        // Afterwards the wait checks activeShift as well as the flag, because the flag can still
        // be false before the refresh event is handled.
        if (!bloc) return;
        bloc->add(QuickSaleActiveShiftRefreshRequested{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return bloc->state().activeShift && !bloc->state().activeShiftLoading; }));
        settle();
    }
    bool catalogLookupHeld() const { return catalog->lookupGate && !catalog->lookupGate->isSet(); }

    // Null until open has navigated. The accessors below go through it or the bloc without a
    // check, so use them only after open.
    QuickSalePage *page() const { return window.findChild<QuickSalePage *>(); }
    const QuickSaleState &s() const { return bloc->state(); }
    QLineEdit *search() const { return page()->searchField(); }
    PosProductListView *products() const { return page()->productList(); }
    PosProductListModel *model() const { return products()->productModel(); }
    int rowOf(const char *productId) const { return model()->rowOf(QString::fromLatin1(productId)); }
    // Sums over the lines, so a product split across several is counted whole: lines of 2 and 1
    // give 3, and a product not in the cart gives 0.
    qint64 inCart(const char *productId) const {
        qint64 units = 0;
        for (const CreateSaleLineRequest &line : s().items)
            if (line.productId == QLatin1String(productId)) units += line.quantity;
        return units;
    }

    template <typename T = QWidget>
    T *find(const QString &name) const {
        return window.findChild<T *>(name);
    }
    template <typename T = QWidget>
    T *findVisible(const QString &name) const {
        // isVisibleTo takes hidden parents below window into account, so a widget on a hidden page
        // is passed over even if it was never hidden itself.
        for (auto *widget : window.findChildren<T *>(name))
            if (widget->isVisibleTo(&window)) return widget;
        return nullptr;
    }
    QString text(const QString &name) const {
        auto *label = findVisible<QLabel>(name);
        return label ? label->text() : QString();
    }
    QString barText() const {
        auto *bar = BrenmoSnackbar::current(const_cast<QWidget *>(static_cast<const QWidget *>(&window)));
        return bar ? bar->message() : QString();
    }
    bool sees(const QString &message) {
        return testsupport::waitUntil([&] { return barText() == message; });
    }
    void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isEnabled());
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Types into a field as keystrokes, or replaces its text at once as a paste does.
    void paste(QLineEdit *field, const QString &value) {
        // insert replaces the selection, so the old text gives way to the new in a single change,
        // not one per character.
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
        field->insert(value);
    }
    int hapticsOf(Haptics::Kind kind) const {
        return static_cast<int>(std::count(haptics.begin(), haptics.end(), kind));
    }
    PosSaleConfirmedDialog *confirmation() const {
        // A finished dialog can remain a child of the window until its deletion runs, so finished
        // ones are skipped.
        for (auto *dialog : window.findChildren<PosSaleConfirmedDialog *>())
            if (!dialog->isFinished()) return dialog;
        return nullptr;
    }
    // Lets `ms` pass on the event loop.
    static void pass(int ms) {
        // Each round handles at most about 5 ms of events before the clock is read again, so the
        // wait may run a little past ms but does not end early.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // First among this class's members: TMPDIR is checked once the base class has been built, and
    // put back after the other members here are gone.
    TmpDirRestore tmpDir;
    std::shared_ptr<catalogtest::FakeAuth> catalogAuth = std::make_shared<catalogtest::FakeAuth>();
    std::shared_ptr<LocationDao> locations = std::make_shared<LocationDao>(db);
    std::shared_ptr<HookedCatalog> catalog = std::make_shared<HookedCatalog>(
        std::make_shared<CatalogRemoteSource>(signedIn.api), catalogAuth, std::make_shared<ProductDao>(db), locations,
        std::make_shared<ContactDao>(db), std::make_shared<CatalogSyncMetaDao>(db), std::make_shared<CurrencyDao>(db),
        std::make_shared<CurrencyDenominationsDao>(db), std::make_shared<ProductConversionLinkDao>(db), connectivity,
        std::make_shared<LocationPhotoCacheService>(locations, connectivity, signedIn.api));
    std::shared_ptr<InventoryRepository> inventory = std::make_shared<InventoryRepository>(
        std::make_shared<InventoryRemoteSource>(signedIn.api), std::make_shared<InventoryLotRemoteSource>(signedIn.api),
        std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db),
        std::make_shared<SyncCheckpointDao>(db), connectivity, std::make_shared<ProductDao>(db),
        std::make_shared<MovementDao>(db), locations, shifts, std::make_shared<ProductConversionLinkDao>(db),
        std::make_shared<InventoryConversionDao>(db), syncQueue);
    std::shared_ptr<DashboardCacheDao> dashboardCache = std::make_shared<DashboardCacheDao>(db);
    std::shared_ptr<PaymentMethodsRepository> paymentMethods = std::make_shared<PaymentMethodsRepository>(
        std::make_shared<PaymentMethodRemoteSource>(signedIn.api), connectivity, dashboardCache);
    std::shared_ptr<SalesRepository> salesRepository = std::make_shared<SalesRepository>(
        std::make_shared<SalesRemoteSource>(signedIn.api), sales, syncQueue, connectivity, inventory, summaryDao, shifts);
    std::shared_ptr<ShiftRepository> shiftRepository =
        std::make_shared<ShiftRepository>(remote, shifts, syncQueue, connectivity, summaries, calculator);
    std::shared_ptr<SpyInventoryBloc> inventoryBloc = std::make_shared<SpyInventoryBloc>();
    std::shared_ptr<PcReceiptTransport> transport = std::make_shared<PcReceiptTransport>();
    std::shared_ptr<FakeAuthRepository> authRepo = std::make_shared<FakeAuthRepository>();
    // auth, the cubit and the bloc are declared before window and router, so they are destroyed
    // after the page that holds pointers to them.
    std::unique_ptr<AuthBloc> auth;
    std::unique_ptr<CurrentLocationCubit> locationCubit;
    // Set this to a store's id before open; an id that matches no location leaves the store that
    // bootstrap settled on.
    std::optional<QString> appStoreAtOpen;
    std::shared_ptr<QuickSaleBloc> bloc;
    std::shared_ptr<const Shift> closeShiftArgument;
    std::vector<Haptics::Kind> haptics;
    QWidget window;
    std::unique_ptr<Router> router;
};

}  // namespace quicksaletest
