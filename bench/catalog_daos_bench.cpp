// Local catalogue at shop scale: writing 250,000 products in pulled pages of 500, reading them all
// back (and deriving the category list from them), and the barcode lookup the point of sale runs
// after every scan (it waits only 55 ms before looking up, and the scanner flushes after 100 ms).
#include "core/database/app_database.h"
#include "core/database/daos/product_dao.h"
#include "bench_support.h"
#include "plain_sqlite.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The columns ProductDao reads and writes, in its order.
constexpr const char *kProductColumns =
    "id, name, sku, barcode, description, price, cost, category_id, category_name, image_url, "
    "image_local_path, is_available, is_for_sale, tipo, offer_location_ids, production_location_id, "
    "tracks_inventory";

// makeProduct(i) as the twin binds it: UTF-8 texts, the stores as their stored JSON text.
struct PlainProduct {
    std::string id, name, sku, barcode, categoryId, categoryName, imageUrl, offerIds;
    double price = 0, cost = 0;
};

PlainProduct plainProduct(int i) {
    const Product p = makeProduct(i);
    PlainProduct out{p.id.toStdString(), p.name.toStdString(), p.sku->toStdString(), p.barcode->toStdString(),
                     p.categoryId->toStdString(), p.categoryName->toStdString(), p.imageUrl->toStdString(),
                     "[\"" + p.offerLocationIds.join(QStringLiteral("\",\"")).toStdString() + "\"]"};
    out.price = *p.price;
    out.cost = *p.cost;
    return out;
}

// The twin of 500 upsertAll calls: one prepared INSERT OR REPLACE reused, one transaction a page.
void plainWrite(plainsqlite::Connection &c, const std::vector<PlainProduct> &rows) {
    sqlite3_stmt *insert = c.prepare(QByteArray(QByteArray("INSERT OR REPLACE INTO products (") + kProductColumns +
                                                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                         .constData());
    auto text = [&](int index, const std::string &s) {
        sqlite3_bind_text(insert, index, s.data(), int(s.size()), SQLITE_STATIC);
    };
    for (size_t start = 0; start < rows.size(); start += 500) {
        c.exec("BEGIN");
        for (size_t i = start; i < std::min(rows.size(), start + 500); ++i) {
            const PlainProduct &p = rows[i];
            text(1, p.id);
            text(2, p.name);
            text(3, p.sku);
            text(4, p.barcode);
            sqlite3_bind_null(insert, 5);
            sqlite3_bind_double(insert, 6, p.price);
            sqlite3_bind_double(insert, 7, p.cost);
            text(8, p.categoryId);
            text(9, p.categoryName);
            text(10, p.imageUrl);
            sqlite3_bind_null(insert, 11);
            sqlite3_bind_int64(insert, 12, 1);
            sqlite3_bind_int64(insert, 13, 1);
            sqlite3_bind_null(insert, 14);
            text(15, p.offerIds);
            sqlite3_bind_null(insert, 16);
            sqlite3_bind_null(insert, 17);
            if (sqlite3_step(insert) != SQLITE_DONE) plainsqlite::fail(c.handle(), "insert");
            sqlite3_reset(insert);
        }
        c.exec("COMMIT");
    }
    sqlite3_finalize(insert);
}

// Each iteration writes the catalogue twice into fresh tenant files, once through ProductDao and
// once through the twin (in alternating order); the reported time is ProductDao's.
void BM_ProductWrite250kInPagesOf500(benchmark::State &state) {
    ensureApp();
    QList<QList<Product>> pages;
    std::vector<PlainProduct> plain;
    for (int start = 0; start < 250000; start += 500) {
        QList<Product> page;
        for (int i = start; i < start + 500; ++i) {
            page << makeProduct(i);
            plain.push_back(plainProduct(i));
        }
        pages << page;
    }
    double daoSeconds = 0, twinSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("databases")));
        wait(db->bindToTenant(QStringLiteral("bench_write_twin")));
        plainsqlite::Connection twin(db->databasePath());
        wait(db->bindToTenant(QStringLiteral("bench_write")));
        ProductDao dao(db);
        auto viaDao = [&] {
            const double s = plainsqlite::secondsOf([&] {
                for (const auto &page : pages) wait(dao.upsertAll(page));
            });
            daoSeconds += s;
            state.SetIterationTime(s);
        };
        auto viaTwin = [&] { twinSeconds += plainsqlite::secondsOf([&] { plainWrite(twin, plain); }); };
        if (round++ % 2 == 0) {
            viaDao();
            viaTwin();
        } else {
            viaTwin();
            viaDao();
        }
        wait(db->unbindTenant());
    }
    plainsqlite::report(state, daoSeconds, twinSeconds);
}
BENCHMARK(BM_ProductWrite250kInPagesOf500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Reported time: ProductDao::getAll, up to the list in the caller's hands. Dropping the list is
// timed apart ("drop_ms"): the point of sale keeps it while it shows the catalogue. The twin reads
// every column of every row by name, each text's bytes included.
void BM_ProductGetAll(benchmark::State &state) {
    auto &c = catalogueOf(static_cast<int>(state.range(0)));
    plainsqlite::Connection twin(c.db->databasePath());
    const QByteArray sql = QByteArray("SELECT ") + kProductColumns + " FROM products ORDER BY name ASC";
    QList<Product> held;
    double dropSeconds = 0;
    plainsqlite::runPaired(
        state, [&] { held = wait(c.dao->getAll()); },
        [&] { benchmark::DoNotOptimize(plainsqlite::readAll(twin, sql.constData())); },
        [&] {
            if (held.size() != state.range(0)) state.SkipWithError("getAll lost products");
            dropSeconds += plainsqlite::secondsOf([&] { held = {}; });
        });
    state.counters["drop_ms"] = 1000 * dropSeconds / double(state.iterations());
    // What the list's own array costs before any product is read: fresh memory of its size,
    // written once (the operating system hands out every page on first touch).
    const double touchSeconds = plainsqlite::secondsOf([&] {
        const size_t bytes = sizeof(Product) * size_t(state.range(0));
        std::unique_ptr<char[]> block(new char[bytes]);
        for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
        benchmark::DoNotOptimize(block.get());
    });
    state.counters["array_first_touch_ms"] = 1000 * touchSeconds;
}
BENCHMARK(BM_ProductGetAll)->Arg(250000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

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
