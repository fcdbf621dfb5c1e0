// Local catalogue at shop scale: writing 250,000 products in pulled pages of 500, reading them all
// back (and deriving the category list from them), and the barcode lookup the point of sale runs
// after every scan (it waits only 55 ms before looking up, and the scanner flushes after 100 ms).
#include "core/database/app_database.h"
#include "core/database/daos/product_dao.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

Product makeProduct(int i) {
    Product p;
    p.id = QString::number(i);
    p.name = QStringLiteral("Producto %1").arg(i, 6, 10, QLatin1Char('0'));
    p.sku = QStringLiteral("SKU-%1").arg(i);
    p.barcode = QStringLiteral("77%1").arg(i, 10, 10, QLatin1Char('0'));
    p.price = 10.0 + i % 100;
    p.cost = 5.0 + i % 50;
    p.categoryId = QString::number(i % 60);
    p.categoryName = QStringLiteral("Categoría %1").arg(i % 60);
    p.imageUrl = QStringLiteral("https://img.example/p/%1.png").arg(i);
    p.offerLocationIds = {QStringLiteral("1"), QStringLiteral("2")};
    return p;
}

// One tenant file per catalogue size, filled once and kept for the whole run.
struct Catalogue {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<ProductDao> dao;
};

Catalogue &catalogueOf(int size) {
    static std::map<int, std::unique_ptr<Catalogue>> cache;
    auto &slot = cache[size];
    if (!slot) {
        ensureApp();
        slot = std::make_unique<Catalogue>();
        slot->db = std::make_shared<AppDatabase>(slot->dir.filePath(QStringLiteral("databases")));
        wait(slot->db->bindToTenant(QStringLiteral("bench_%1").arg(size)));
        slot->dao = std::make_unique<ProductDao>(slot->db);
        for (int start = 0; start < size; start += 500) {
            QList<Product> page;
            for (int i = start; i < std::min(size, start + 500); ++i) page << makeProduct(i);
            wait(slot->dao->upsertAll(page));
        }
        // As after a catalogue pull.
        wait(slot->dao->refreshBarcodeIndex());
    }
    return *slot;
}

void BM_ProductWrite250kInPagesOf500(benchmark::State &state) {
    ensureApp();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
        wait(db->bindToTenant(QStringLiteral("bench_write")));
        ProductDao dao(db);
        QList<QList<Product>> pages;
        for (int start = 0; start < 250000; start += 500) {
            QList<Product> page;
            for (int i = start; i < start + 500; ++i) page << makeProduct(i);
            pages << page;
        }
        state.ResumeTiming();
        for (const auto &page : pages) wait(dao.upsertAll(page));
        state.PauseTiming();
        wait(db->unbindTenant());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ProductWrite250kInPagesOf500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ProductGetAll(benchmark::State &state) {
    auto &c = catalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(wait(c.dao->getAll()).size());
}
BENCHMARK(BM_ProductGetAll)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The category list is derived from the stored products.
void BM_CategoryListFromProducts(benchmark::State &state) {
    auto &c = catalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QSet<QString> seen;
        for (const Product &p : wait(c.dao->getAll()))
            if (p.categoryId && !p.categoryId->isEmpty()) seen.insert(*p.categoryId);
        benchmark::DoNotOptimize(seen.size());
    }
}
BENCHMARK(BM_CategoryListFromProducts)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BarcodeLookup(benchmark::State &state) {
    const int size = static_cast<int>(state.range(0));
    auto &c = catalogueOf(size);
    int i = 0;
    for (auto _ : state) {
        // Scanned codes arrive in lower case with blanks; the last third of the table is the worst case.
        const int n = size - 1 - (i++ * 7919) % (size / 3);
        const QString code = QStringLiteral("  77%1 ").arg(n, 10, 10, QLatin1Char('0')).toLower();
        if (!wait(c.dao->findByBarcodeIgnoreCase(code))) throw std::runtime_error("barcode not found");
    }
}
// Building the in-memory barcode index once after a pull.
void BM_BarcodeIndexRefresh(benchmark::State &state) {
    auto &c = catalogueOf(static_cast<int>(state.range(0)));
    for (auto _ : state) wait(c.dao->refreshBarcodeIndex());
}
BENCHMARK(BM_BarcodeIndexRefresh)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The table walk the lookup would need without the index (the schema has no barcode index).
void BM_BarcodeTableScan(benchmark::State &state) {
    auto &c = catalogueOf(static_cast<int>(state.range(0)));
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const QString code = QStringLiteral("77%1").arg(size - 1, 10, 10, QLatin1Char('0'));
        auto fn = [code](Db &db) {
            return db.scalar(QStringLiteral("SELECT id FROM products WHERE barcode IS NOT NULL AND TRIM(barcode) <> '' "
                                            "AND LOWER(TRIM(barcode)) = LOWER(?) LIMIT 1"),
                             {code});
        };
        benchmark::DoNotOptimize(wait(c.db->run(std::move(fn))));
    }
}
BENCHMARK(BM_BarcodeTableScan)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK(BM_BarcodeLookup)->Arg(10000)->Arg(100000)->Arg(250000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
