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

#include <time.h>

namespace {

const QString kStore = QStringLiteral("1");
// Words that put the products into the catalogue's fallback categories.
const char *const kKinds[] = {"cafe", "pan", "refresco", "galletas", "almuerzo", "jabón"};

QString barcodeOf(int i) { return QStringLiteral("7%1").arg(i, 13, 10, QLatin1Char('0')); }

// `edition` 1 is the same products as a pull would bring them back renamed and re-priced.
QList<Product> catalogue(int size, int edition = 0) {
    QList<Product> products;
    products.reserve(size);
    const QString word = edition == 0 ? QStringLiteral("Producto") : QStringLiteral("Artículo");
    for (int i = 0; i < size; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("%1 %2 %3").arg(word).arg(i).arg(QLatin1String(kKinds[i % 6]));
        p.sku = QStringLiteral("SKU-%1").arg(i);
        p.barcode = barcodeOf(i);
        p.price = 10 + i % 50 + edition;
        p.isForSale = true;
        products.append(p);
    }
    return products;
}

// The local catalogue (one store, no categories) and its barcode lookup, answered from memory.
// It holds every edition a benchmark swaps in, each with its lookup made beforehand: the
// application reads the catalogue on the database thread, so turning to another edition must cost
// the UI thread nothing here either.
class MemoryCatalog : public CatalogRepository {
public:
    explicit MemoryCatalog(const QList<Product> &products) { addEdition(products); }
    // Another catalogue (as a pull brings it), off the clock; its number for `setEdition`.
    int addEdition(const QList<Product> &products) {
        Edition edition{products, {}};
        for (const Product &p : products) edition.byBarcode.insert(*p.barcode, p);
        m_editions.append(edition);
        return int(m_editions.size()) - 1;
    }
    // What the next read answers (a pull has left that catalogue in the local store).
    void setEdition(int edition) { m_current = edition; }
    QCoro::Task<QList<Product>> getProducts(bool) override {
        // A copy: the task would move a member it is handed out of the catalogue.
        QList<Product> products = m_editions[m_current].products;
        co_return products;
    }
    QCoro::Task<QList<Location>> getLocations(bool) override {
        Location store;
        store.id = kStore;
        store.name = QStringLiteral("Tienda Centro");
        co_return QList<Location>{store};
    }
    QCoro::Task<QList<ProductCategory>> getProductCategories() override { co_return QList<ProductCategory>{}; }
    QCoro::Task<std::optional<Product>> getProductByBarcode(QString code) override {
        const QHash<QString, Product> &byBarcode = m_editions[m_current].byBarcode;
        const auto it = byBarcode.constFind(code);
        co_return it == byBarcode.constEnd() ? std::nullopt : std::optional<Product>(*it);
    }

private:
    struct Edition {
        QList<Product> products;
        QHash<QString, Product> byBarcode;
    };
    QList<Edition> m_editions;
    int m_current = 0;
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
          page(&bloc, [] {}, QuickSalePage::Services{{}, {}, {}, catalog, {}, {}}) {
        page.resize(1648, 1000);
        page.show();
        QElapsedTimer guard;
        guard.start();
        while ((bloc.state().isCatalogLoading || bloc.state().activeShiftLoading ||
                bloc.state().inventoryProductIdsAtLocation.size() < products.size() ||
                page.catalogIndex()->pending()) &&
               guard.elapsed() < 120'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        m_catalogUsers = catalog.use_count();
    }
    // A refresh still reading when the measuring ends holds the catalogue until it has read the
    // store's figures too; it is let finish here, so a repetition never measures the reads (and
    // the fixture's catalogue let go) of the page before it.
    ~ShownPage() {
        QElapsedTimer guard;
        guard.start();
        while (catalog.use_count() > m_catalogUsers && guard.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    std::shared_ptr<MemoryCatalog> catalog;
    QuickSaleBloc bloc;
    QuickSalePage page;
    long m_catalogUsers = 0;
};

void sendKey(QWidget *target, int key, const QString &text, quint64 *timestamp) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 30 + key % 50, key, 0, text);
    down.setTimestamp(*timestamp += 2);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 30 + key % 50, key, 0, text);
    up.setTimestamp(*timestamp += 1);
    QApplication::sendEvent(target, &up);
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The longest time between two ticks of a 1 ms timer on the UI thread while it runs, and what the
// UI thread did in the longest time between two events it delivered: how much of it was its own
// CPU time (the rest is waiting: a lock, memory, the core taken by another process) and the last
// event delivered before it (the receiver's class and name, the event's type). Without the timer
// (`ticking` false) it costs the thread nothing between events, and the most CPU time the thread
// spent between two events is its longest busy stretch.
class StallMeter : public QObject {
public:
    explicit StallMeter(bool ticking = true) {
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            if (m_clock.isValid()) m_longest = std::max(m_longest, m_clock.restart());
            else m_clock.start();
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        if (ticking) m_tick.start(1);
        m_wall.start();
        qApp->installEventFilter(this);
    }
    double longestBusyMs() const { return m_longestCpuGapNs / 1e6; }
    ~StallMeter() override { qApp->removeEventFilter(this); }
    qint64 longestMs() const { return m_longest; }
    double gapWallMs() const { return m_worst.wallNs / 1e6; }
    double gapCpuMs() const { return m_worst.cpuNs / 1e6; }
    QString gapAfter() const {
        return QStringLiteral("%1 '%2' event %3").arg(QLatin1String(m_worst.className), m_worst.objectName).arg(m_worst.type);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const qint64 wall = m_wall.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (m_last.wallNs > 0 && wall - m_last.wallNs > m_worst.wallNs)
            m_worst = {wall - m_last.wallNs, cpu - m_last.cpuNs, m_last.className, m_last.objectName, m_last.type};
        if (m_last.wallNs > 0) m_longestCpuGapNs = std::max(m_longestCpuGapNs, cpu - m_last.cpuNs);
        m_last = {wall, cpu, watched->metaObject()->className(), QString(), int(event->type())};
        if (watched->isWidgetType()) m_last.objectName = watched->objectName();
        return false;
    }

private:
    struct Mark {
        qint64 wallNs = 0;
        qint64 cpuNs = 0;
        const char *className = "";
        QString objectName;
        int type = 0;
    };
    QTimer m_tick;
    QElapsedTimer m_clock;
    QElapsedTimer m_wall;
    qint64 m_longest = 0;
    qint64 m_longestCpuGapNs = 0;
    Mark m_last;
    Mark m_worst;
};

}  // namespace

// The catalogue's search index built from nothing, as a worker thread builds it (the products of
// the store picked, their category keys and lower-cased texts, the counts), and let go. Argument:
// products.
static void BM_PosCatalogIndexBuild(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const QuickSaleState store = openStore(catalogue(int(state.range(0))), 0);
    int size = 0;
    for (auto _ : state) {
        auto picked = std::make_shared<const QList<Product>>(store.catalogProducts());
        const poscatalog::Index index(std::move(picked), {});
        size = index.size();
        benchmark::DoNotOptimize(index.counts());
    }
    state.counters["products"] = size;
}
BENCHMARK(BM_PosCatalogIndexBuild)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The UI thread's part of a catalogue swap through the index builder alone, without the page: the
// request (the picker and its copies), the wait for the pool, and the handover (the new index
// installed, the old one sent to the pool to be let go, and the list's rows asked of the new index
// as the page does, for the category and search the builder was told the list shows).
// "ui_cpu_ms" is the most CPU time the UI thread spent in one swap; the index is built on the pool
// meanwhile. Argument: products.
static void BM_PosCatalogIndexHandover(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const int size = int(state.range(0));
    const QuickSaleState stores[] = {openStore(catalogue(size, 0), 0), openStore(catalogue(size, 1), 0)};
    poscatalog::IndexBuilder builder;
    builder.setFilter(poscatalog::kAllKey, QString());
    QObject::connect(&builder, &poscatalog::IndexBuilder::ready, [&builder] {
        benchmark::DoNotOptimize(builder.current()->filter(poscatalog::kAllKey, QString()));
    });
    int edition = 0;
    double uiCpuMax = 0;
    for (auto _ : state) {
        edition = 1 - edition;
        const qint64 cpuBefore = threadCpuNs();
        const QuickSaleState picking = stores[edition];
        builder.setCatalogue([picking] { return picking.catalogProducts(); }, size, {});
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(60'000);
        while (builder.pending() && guard.isActive())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        uiCpuMax = std::max(uiCpuMax, (threadCpuNs() - cpuBefore) / 1e6);
    }
    state.counters["ui_cpu_ms"] = uiCpuMax;
}
BENCHMARK(BM_PosCatalogIndexHandover)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The shown page swaps its catalogue for the one a pull brought (the same products renamed and
// re-priced, read again with the store's stock) and keeps answering from the old index until the
// new one is handed over. Wall: until the new catalogue is on the list. "ui_cpu_ms" is the UI
// thread's own CPU time in that while, the most in one swap: what the swap costs the UI thread
// (the state, the request, the stock's reload and the handover; the index itself is built on the
// pool); "ui_longest_busy_ms" its longest stretch of CPU time between two events. The UI thread
// waits for events in between, as an idle application does. Argument: products.
static void BM_PosCatalogIndexRebuild(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    const int size = int(state.range(0));
    const QList<Product> editions[] = {catalogue(size, 0), catalogue(size, 1)};
    const auto stock = std::make_shared<StockStore>(editions[0]);
    ShownPage shown(editions[0], stock, 0);
    if (shown.page.productList()->model()->rowCount() != size)
        return state.SkipWithError("the catalogue did not reach the page");
    PosProductListModel *model = shown.page.productList()->productModel();
    shown.catalog->addEdition(editions[1]);
    int edition = 0;
    double uiCpuMax = 0;
    StallMeter meter(false);
    for (auto _ : state) {
        edition = 1 - edition;
        const QString firstName = editions[edition].first().name;
        shown.catalog->setEdition(edition);
        // Nothing else is due on the UI thread: no timer wakes it while it waits.
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(60'000);
        const qint64 cpuBefore = threadCpuNs();
        shown.bloc.add(QuickSaleLocalCatalogRefresh{});
        while ((model->rowCount() != size || model->productAt(0).name != firstName ||
                shown.page.catalogIndex()->pending()) &&
               guard.isActive())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        uiCpuMax = std::max(uiCpuMax, (threadCpuNs() - cpuBefore) / 1e6);
        if (!guard.isActive()) return state.SkipWithError("the new catalogue did not reach the page");
    }
    state.counters["products"] = size;
    state.counters["ui_cpu_ms"] = uiCpuMax;
    state.counters["ui_longest_busy_ms"] = meter.longestBusyMs();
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

// Scans of 14 digits, one every 10 ms, as a keyboard-wedge scanner types them into whatever has
// the focus: the products from `first` on, `count` of them.
class ScanBursts {
public:
    ScanBursts(QWidget *window, int first, int count) : m_first(first), m_count(count) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, window] {
            if (m_sent == m_count) return m_timer.stop();
            const QString code = barcodeOf(m_first + m_sent++);
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QElapsedTimer t;
            t.start();
            for (const QChar digit : code) sendKey(target, digit.unicode(), QString(digit), &m_timestamp);
            sendKey(target, Qt::Key_Return, QStringLiteral("\r"), &m_timestamp);
            m_longestMs = std::max(m_longestMs, t.elapsed());
        });
        m_timer.start(10);
    }
    bool done() const { return m_sent == m_count; }
    qint64 longestMs() const { return m_longestMs; }
    // Scanned products not in the cart, and those in it more than once.
    void count(const QList<CreateSaleLineRequest> &cart, int *lost, int *doubled) const {
        for (int i = 0; i < m_count; ++i) {
            const QString id = QStringLiteral("p%1").arg(m_first + i);
            qint64 quantity = 0;
            for (const CreateSaleLineRequest &line : cart)
                if (line.productId == id) quantity += line.quantity;
            if (quantity == 0) ++*lost;
            if (quantity > 1) ++*doubled;
        }
    }

private:
    QTimer m_timer;
    int m_first;
    int m_count;
    int m_sent = 0;
    quint64 m_timestamp = 1;
    qint64 m_longestMs = 0;
};

// What the scan benchmarks report: scans lost or doubled, the UI thread's longest stall and what
// it was, and the longest single scan.
struct ScanFigures {
    int lost = 0;
    int doubled = 0;
    qint64 longest = 0;
    double gapWall = 0;
    double gapCpu = 0;
    QString gapAfter;
    qint64 scanMax = 0;

    void add(const StallMeter &meter, const ScanBursts &scans, const QList<CreateSaleLineRequest> &cart) {
        scans.count(cart, &lost, &doubled);
        longest = std::max(longest, meter.longestMs());
        if (meter.gapWallMs() > gapWall) {
            gapWall = meter.gapWallMs();
            gapCpu = meter.gapCpuMs();
            gapAfter = meter.gapAfter();
        }
        scanMax = std::max(scanMax, scans.longestMs());
    }
    // Counts the run's scans and drops its page, off the clock.
    void endRun(benchmark::State &state, const StallMeter &meter, const ScanBursts &scans,
                std::unique_ptr<ShownPage> &shown) {
        state.PauseTiming();
        add(meter, scans, shown->bloc.state().items);
        shown.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    void report(benchmark::State &state) const {
        if (lost > 0 || doubled > 0) state.SkipWithError("a scan was lost or added twice");
        state.counters["scans_lost"] = lost;
        state.counters["scans_doubled"] = doubled;
        state.counters["ui_longest_stall_ms"] = double(longest);
        state.counters["ui_longest_gap_ms"] = gapWall;
        state.counters["ui_longest_gap_cpu_ms"] = gapCpu;
        state.counters["scan_max_ms"] = double(scanMax);
        state.SetLabel(("longest gap after " + gapAfter).toStdString());
    }
};

// Waits for the scans and the lookup of the last one.
void waitForScans(const ScanBursts &scans, const QuickSalePage &page) {
    QElapsedTimer guard;
    guard.start();
    while ((!scans.done() || page.barcodeLookupBusy()) && guard.elapsed() < 60'000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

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
    ScanFigures figures;
    qint64 qtyMax = 0, searchMax = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<ShownPage>(products, stock, 200);
        QWidget *window = shown->page.window();
        state.ResumeTiming();

        StallMeter meter;
        int busyTicks = 0;
        ScanBursts scans(window, kFirstScanned, kScans);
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
        QTimer::singleShot(5, &busy, [&busy] { busy.start(10); });
        waitForScans(scans, shown->page);
        busy.stop();
        ShownPage::settle();

        figures.endRun(state, meter, scans, shown);
    }
    figures.report(state);
    state.counters["reprice_max_ms"] = double(qtyMax);
    state.counters["refilter_max_ms"] = double(searchMax);
}
BENCHMARK(BM_PosScansDuringRepricing)->Unit(benchmark::kMillisecond)->Iterations(3);

// 50 scans of 14 digits, one every 10 ms, into the page over 50,000 products and a 200-line cart,
// while its catalogue is swapped every 100 ms for the one a pull brought (the same products
// renamed and re-priced, the store's stock read again): five swaps, each indexed on the pool while
// the scans go on. Every scanned product must reach the cart exactly once; "swaps_shown" is the
// fewest swaps in a run whose catalogue reached the list (one overtaken by the next is skipped).
static void BM_PosScansDuringCatalogSwap(benchmark::State &state) {
    benchsupport::ensureThemedApp();
    constexpr int kProducts = 50000;
    constexpr int kScans = 50;
    constexpr int kFirstScanned = 1000;
    const QList<Product> editions[] = {catalogue(kProducts, 0), catalogue(kProducts, 1)};
    const auto stock = std::make_shared<StockStore>(editions[0]);
    ScanFigures figures;
    int fewestSwapsShown = 5;
    for (auto _ : state) {
        state.PauseTiming();
        auto shown = std::make_unique<ShownPage>(editions[0], stock, 200);
        shown->catalog->addEdition(editions[1]);
        QWidget *window = shown->page.window();
        state.ResumeTiming();

        StallMeter meter;
        int swaps = 0;
        int swapsShown = 0;
        QString lastShownName = editions[0].first().name;
        ScanBursts scans(window, kFirstScanned, kScans);
        PosProductListModel *model = shown->page.productList()->productModel();
        // The same products come back renamed: the list changes its rows in place, else it is reset.
        const auto seeSwap = [&] {
            if (model->rowCount() > 0 && model->productAt(0).name != lastShownName) {
                lastShownName = model->productAt(0).name;
                ++swapsShown;
            }
        };
        const QMetaObject::Connection watch = QObject::connect(model, &QAbstractItemModel::modelReset, seeSwap);
        const QMetaObject::Connection watchChanges = QObject::connect(model, &QAbstractItemModel::dataChanged, seeSwap);
        QTimer swap;
        QObject::connect(&swap, &QTimer::timeout, [&] {
            if (++swaps == 5) swap.stop();
            shown->catalog->setEdition(swaps % 2);
            shown->bloc.add(QuickSaleLocalCatalogRefresh{});
        });
        swap.start(100);
        waitForScans(scans, shown->page);
        QElapsedTimer guard;
        guard.start();
        while ((swap.isActive() || shown->page.catalogIndex()->pending()) && guard.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        ShownPage::settle();
        QObject::disconnect(watch);
        QObject::disconnect(watchChanges);
        fewestSwapsShown = std::min(fewestSwapsShown, swapsShown);

        figures.endRun(state, meter, scans, shown);
    }
    figures.report(state);
    state.counters["swaps_shown"] = double(fewestSwapsShown);
}
BENCHMARK(BM_PosScansDuringCatalogSwap)->Unit(benchmark::kMillisecond)->Iterations(3);
