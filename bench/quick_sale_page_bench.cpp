// The point-of-sale page in an offscreen window over a large catalogue: what one keystroke in the
// search field costs, what rebuilding the catalogue's search index costs, and whether scans keep
// arriving once each while the cart and the catalogue are busy.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/inventory_lot_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_checkpoint_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/inventory/data/inventory_repository.h"
#include "features/sales/presentation/pos/pos_catalog.h"
#include "features/sales/presentation/pos/pos_product_list.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_page.h"
#include "services/scanner/barcode_scanner_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

const QString kStore = QStringLiteral("1");
// Words that put the products into the catalogue's fallback categories.
const char *const kKinds[] = {"cafe", "pan", "refresco", "galletas", "almuerzo", "jabón"};

QString barcodeOf(int i) { return QStringLiteral("7%1").arg(i, 13, 10, QLatin1Char('0')); }

QList<Product> catalogue(int size) {
    QList<Product> products;
    products.reserve(size);
    for (int i = 0; i < size; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("Producto %1 %2").arg(i).arg(QLatin1String(kKinds[i % 6]));
        p.sku = QStringLiteral("SKU-%1").arg(i);
        p.barcode = barcodeOf(i);
        p.price = 10 + i % 50;
        p.isForSale = true;
        products.append(p);
    }
    return products;
}

// The local catalogue (one store, no categories) and its barcode lookup, answered from memory.
class MemoryCatalog : public CatalogRepository {
public:
    explicit MemoryCatalog(const QList<Product> &products) : m_products(products) {
        for (const Product &p : products) m_byBarcode.insert(*p.barcode, p);
    }
    QCoro::Task<QList<Product>> getProducts(bool) override { co_return m_products; }
    QCoro::Task<QList<Location>> getLocations(bool) override {
        Location store;
        store.id = kStore;
        store.name = QStringLiteral("Tienda Centro");
        co_return QList<Location>{store};
    }
    QCoro::Task<QList<ProductCategory>> getProductCategories() override { co_return QList<ProductCategory>{}; }
    QCoro::Task<std::optional<Product>> getProductByBarcode(QString code) override {
        const auto it = m_byBarcode.constFind(code);
        co_return it == m_byBarcode.constEnd() ? std::nullopt : std::optional<Product>(*it);
    }

private:
    QList<Product> m_products;
    QHash<QString, Product> m_byBarcode;
};

// The store's stock as the point of sale reads it: a tenant file with one stock row per product.
struct StockStore {
    explicit StockStore(const QList<Product> &products) {
        db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
        benchsupport::wait(db->bindToTenant(QStringLiteral("bench_pos_page")));
        QStringList ids;
        for (const Product &p : products) ids << p.id;
        benchsupport::wait(db->transaction([ids](Db &d) {
            Statement insert = d.prepare(QStringLiteral(
                "INSERT INTO inventory_items (id, product_id, product_name, location_id, current_stock) "
                "VALUES (?, ?, ?, ?, 1000000)"));
            for (const QString &id : ids) {
                insert.bindAll({InventoryRepository::posByProductRowId(kStore, id), id, id, kStore});
                insert.exec();
                insert.reset();
            }
        }));
        auto queue = std::make_shared<SyncQueueDao>(db);
        // Offline: the point of sale reads the stock stored on the device.
        auto offline = std::make_shared<benchsupport::SwitchableConnectivity>();
        offline->online = false;
        repository = std::make_shared<InventoryRepository>(
            nullptr, nullptr, std::make_shared<InventoryItemDao>(db), std::make_shared<InventoryLotDao>(db),
            std::make_shared<SyncCheckpointDao>(db), offline,
            std::make_shared<ProductDao>(db), std::make_shared<MovementDao>(db), std::make_shared<LocationDao>(db),
            std::make_shared<ShiftDao>(db), std::make_shared<ProductConversionLinkDao>(db),
            std::make_shared<InventoryConversionDao>(db), queue);
    }
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<InventoryRepository> repository;
};

// A store with the whole catalogue in stock, `cartLines` products in the cart and no shift needed.
QuickSaleState openStore(const QList<Product> &products, int cartLines) {
    QuickSaleState s;
    Location store;
    store.id = kStore;
    store.name = QStringLiteral("Tienda Centro");
    s.locations = {store};
    s.selectedLocation = store;
    s.products = products;
    for (const Product &p : products) {
        s.inventoryProductIdsAtLocation.insert(p.id);
        s.inventoryQtyByProductId.insert(p.id, 1e6);
    }
    for (int i = 0; i < cartLines; ++i) {
        CreateSaleLineRequest line;
        line.productId = products[i].id;
        line.productName = products[i].name;
        line.unitPrice = products[i].price;
        line.quantity = 2;
        s.items.append(line);
    }
    PaymentMethod cash;
    cash.id = 1;
    cash.name = QStringLiteral("Efectivo");
    s.activePaymentMethods = {cash};
    CurrencyInfo cup;
    cup.id = QStringLiteral("CUP");
    cup.code = QStringLiteral("CUP");
    cup.isBase = true;
    s.currencies = {cup};
    return s;
}

// The page as the "/sales" route shows it on a desktop screen, over its own state holder, once
// the catalogue and the store's stock have loaded.
struct ShownPage {
    ShownPage(const QList<Product> &products, const std::shared_ptr<StockStore> &stock, int cartLines)
        : catalog(std::make_shared<MemoryCatalog>(products)),
          bloc(catalog, stock->repository, nullptr, nullptr, nullptr, openStore(products, cartLines)),
          page(&bloc, [] {}, QuickSalePage::Services{{}, {}, {}, catalog, {}}) {
        page.resize(1648, 1000);
        page.show();
        QElapsedTimer guard;
        guard.start();
        while ((bloc.state().isCatalogLoading || bloc.state().activeShiftLoading ||
                bloc.state().inventoryProductIdsAtLocation.size() < products.size()) &&
               guard.elapsed() < 120'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    std::shared_ptr<MemoryCatalog> catalog;
    QuickSaleBloc bloc;
    QuickSalePage page;
};

void sendKey(QWidget *target, int key, const QString &text, quint64 *timestamp) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 30 + key % 50, key, 0, text);
    down.setTimestamp(*timestamp += 2);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 30 + key % 50, key, 0, text);
    up.setTimestamp(*timestamp += 1);
    QApplication::sendEvent(target, &up);
}

// The longest time between two ticks of a 1 ms timer on the UI thread while it runs.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            if (m_clock.isValid()) m_longest = std::max(m_longest, m_clock.restart());
            else m_clock.start();
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.start(1);
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

}  // namespace

// The catalogue's search index rebuilt (a new catalogue or new categories), argument: products.
static void BM_PosCatalogIndexRebuild(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const auto first = std::make_shared<const QList<Product>>(catalogue(int(state.range(0))));
    const auto second = std::make_shared<const QList<Product>>(*first);
    poscatalog::Index index;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize(index.update(flip ? first : second, {}));
    }
    state.counters["products"] = double(index.size());
}
BENCHMARK(BM_PosCatalogIndexRebuild)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One key typed into the search field of the shown page: the list is filtered, the category
// counts and the product count are set, and the window is laid out and painted. The keys alternate
// between "d" and Backspace after "pro", so every key filters the whole catalogue and every product
// stays shown (the most rows a key can put on the list). The scanner is stopped: typed this fast,
// the keys would be taken for a scan (its own cost per key is measured in scanner_bench.cpp).
// Argument: products in the catalogue.
static void BM_PosSearchKeystroke(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const QList<Product> products = catalogue(int(state.range(0)));
    const auto stock = std::make_shared<StockStore>(products);
    ShownPage shown(products, stock, 0);
    if (shown.page.productList()->model()->rowCount() != products.size())
        return state.SkipWithError("the catalogue did not reach the page");
    shown.page.scanner()->dispose();
    QLineEdit *search = shown.page.searchField();
    search->setFocus();
    search->setText(QStringLiteral("pro"));
    ShownPage::settle();
    quint64 timestamp = 1;
    bool typed = false;
    int wrongText = 0;
    for (auto _ : state) {
        typed = !typed;
        if (typed) sendKey(search, Qt::Key_D, QStringLiteral("d"), &timestamp);
        else sendKey(search, Qt::Key_Backspace, QString(), &timestamp);
        QApplication::processEvents();
        if (search->text() != (typed ? QStringLiteral("prod") : QStringLiteral("pro"))) ++wrongText;
    }
    if (wrongText > 0) state.SkipWithError("a key did not reach the search field");
    state.counters["rows_shown"] = double(shown.page.productList()->model()->rowCount());
}
BENCHMARK(BM_PosSearchKeystroke)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// 50 scans of 14 digits, one every 10 ms, as a keyboard-wedge scanner types them, while the cart of
// 200 lines is re-priced (a quantity set every 10 ms) and the catalogue of 20,000 products is
// filtered again (the search text changed every 10 ms). Every scanned product must reach the cart
// exactly once; the counter "ui_longest_stall_ms" is the longest time the UI thread did not come
// back to its event loop.
static void BM_PosScansDuringRepricing(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    constexpr int kScans = 50;
    constexpr int kFirstScanned = 1000;
    const QList<Product> products = catalogue(20000);
    const auto stock = std::make_shared<StockStore>(products);
    qint64 longest = 0;
    int lost = 0;
    int doubled = 0;
    qint64 scanMax = 0, qtyMax = 0, searchMax = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<ShownPage>(products, stock, 200);
        QWidget *window = shown->page.window();
        state.ResumeTiming();

        StallMeter meter;
        quint64 timestamp = 1;
        int scans = 0;
        int busyTicks = 0;
        QTimer scanner;
        QObject::connect(&scanner, &QTimer::timeout, [&] {
            if (scans == kScans) return scanner.stop();
            const QString code = barcodeOf(kFirstScanned + scans++);
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QElapsedTimer t;
            t.start();
            for (const QChar digit : code) sendKey(target, digit.unicode(), QString(digit), &timestamp);
            sendKey(target, Qt::Key_Return, QStringLiteral("\r"), &timestamp);
            scanMax = std::max(scanMax, t.elapsed());
        });
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [&] {
            QElapsedTimer t;
            t.start();
            const CreateSaleLineRequest line = shown->bloc.state().items.value(busyTicks % 200);
            shown->bloc.add(QuickSaleProductQuantitySet{line.productId, line.productName, line.unitPrice,
                                                        2 + busyTicks % 3});
            qtyMax = std::max(qtyMax, t.restart());
            shown->page.searchField()->setText(busyTicks % 2 ? QStringLiteral("producto 1") : QString());
            searchMax = std::max(searchMax, t.elapsed());
            ++busyTicks;
        });
        scanner.start(10);
        QTimer::singleShot(5, &busy, [&busy] { busy.start(10); });
        QElapsedTimer guard;
        guard.start();
        while ((scans < kScans || shown->page.barcodeLookupBusy()) && guard.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        busy.stop();
        ShownPage::settle();
        longest = std::max(longest, meter.longestMs());

        state.PauseTiming();
        for (int i = 0; i < kScans; ++i) {
            const QString id = products[kFirstScanned + i].id;
            qint64 quantity = 0;
            for (const CreateSaleLineRequest &line : shown->bloc.state().items)
                if (line.productId == id) quantity += line.quantity;
            if (quantity == 0) ++lost;
            if (quantity > 1) ++doubled;
        }
        shown.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    if (lost > 0 || doubled > 0) state.SkipWithError("a scan was lost or added twice");
    state.counters["scans_lost"] = lost;
    state.counters["scans_doubled"] = doubled;
    state.counters["ui_longest_stall_ms"] = double(longest);
    state.counters["scan_max_ms"] = double(scanMax);
    state.counters["reprice_max_ms"] = double(qtyMax);
    state.counters["refilter_max_ms"] = double(searchMax);
}
BENCHMARK(BM_PosScansDuringRepricing)->Unit(benchmark::kMillisecond)->Iterations(3);
