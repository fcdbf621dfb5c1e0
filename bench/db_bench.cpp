/*
 * Times the local database at three moments: creating a tenant's file, upgrading a large old one,
 * and reading a page of sales. Each benchmark works in its own temporary folder, binds an
 * AppDatabase to a tenant key and waits for the returned task on the application's event loop, so
 * ensureApp has to run first. The upgrade starts from a file written with plain SQLite and copied
 * for each iteration. The sales read is paired with the same queries run directly through SQLite,
 * which shows what the DAO adds.
 */
#include "core/database/app_database.h"
#include "core/database/daos/sale_dao.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include "plain_sqlite.h"
#include <sqlite3.h>

#include <memory>

namespace {

// The database thread hands results back through the application's event loop.
void ensureApp() {
    // Static because QCoreApplication keeps referring to argc and argv for as long as it lives,
    // and the object is left alive until the process ends.
    static int argc = 1;
    static char name[] = "lirvane_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Blocks the caller but keeps the event loop turning until the task finishes, then returns its
// result.
template <typename T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

QString fixture(const char *name) {
    QFile file(QStringLiteral(LIRVANE_SOURCE_DIR "/tests/data/db/") + QLatin1String(name));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A version-23 file with a large catalogue and sales history, written directly with SQLite.
void writeVersion23(const QString &path, int products, int sales) {
    sqlite3 *handle = nullptr;
    sqlite3_open(path.toUtf8().constData(), &handle);
    Db db(handle);
    db.execScript("PRAGMA synchronous = OFF; BEGIN");
    // The order matters: the first script lays down version 12 and the other two carry it to 21
    // and then 23.
    for (const char *part : {"v12.sql", "v12_to_v21.sql", "v21_to_v23.sql"}) db.execScript(fixture(part));
    // Clears rows the scripts may have brought, so that the tables hold exactly the requested
    // counts and no id collides.
    db.execScript("DELETE FROM products; DELETE FROM sales;");
    Statement product = db.prepare("INSERT INTO products (id, name, sku, price, barcode, stock_parent_product_id) "
                                   "VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < products; ++i) {
        // Every tenth product gets a stock parent and the others NULL: 25,000 of 250,000 rows.
        product.bindAll({QString::number(i), QStringLiteral("Producto %1").arg(i), QStringLiteral("SKU-%1").arg(i),
                         1.5 * i, QStringLiteral("750%1").arg(i), i % 10 == 0 ? SqlValue("p0") : SqlValue()});
        product.exec();
        product.reset();
    }
    Statement sale = db.prepare("INSERT INTO sales (id, local_id, folio, status, total, created_at, updated_at, is_synced) "
                                "VALUES (?, ?, ?, 'confirmed', ?, ?, ?, 1)");
    for (int i = 0; i < sales; ++i) {
        const QString id = QStringLiteral("s%1").arg(i);
        sale.bindAll({id, id, QStringLiteral("F-%1").arg(i), 10.0 + i, "2025-03-01T10:00:00", "2025-03-01T10:00:00"});
        sale.exec();
        sale.reset();
    }
    // The version number marks the file as 23, which is what gives AppDatabase an upgrade to run
    // when it opens the file.
    db.execScript("COMMIT; PRAGMA user_version = 23;");
    sqlite3_close(handle);
}

}  // namespace

// Every first sign-in of a tenant creates its file.
static void BM_CreateFreshTenantFile(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    AppDatabase db(dir.path());
    int n = 0;
    for (auto _ : state) {
        // A new key each time, since binding a known one would open an existing file instead of
        // creating one.
        wait(db.bindToTenant(QStringLiteral("org_%1").arg(n++)));
    }
    wait(db.unbindTenant());
}
BENCHMARK(BM_CreateFreshTenantFile)->Unit(benchmark::kMillisecond);

// The slowest upgrade a shop can meet: the product rebuild and the sales time rewrite on a big file.
static void BM_UpgradeVersion23(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    const QString pristine = dir.filePath("pristine.db");
    // Written once, before the loop; the iterations upgrade copies and leave this file at version
    // 23.
    writeVersion23(pristine, 250000, 10000);
    AppDatabase db(dir.path());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString key = QStringLiteral("org_%1").arg(n++);
        // The copy must carry the name AppDatabase derives from the key, or the bind would create
        // an empty file. QFile::copy does not overwrite, so the key has to be new as well.
        QFile::copy(pristine, dir.filePath(AppDatabase::fileNameForKey(key)));
        state.ResumeTiming();
        wait(db.bindToTenant(key));
    }
    wait(db.unbindTenant());
}
BENCHMARK(BM_UpgradeVersion23)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sales list reads a page of 5,000 sales with their lines.
static void BM_SaleDaoGetAllPage(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.path());
    wait(db->bindToTenant("org_bench"));
    auto arrange = [](Db &d) {
        Statement sale = d.prepare("INSERT INTO sales (id, status, total, created_at) VALUES (?, 'confirmed', ?, ?)");
        Statement line = d.prepare("INSERT INTO sale_lines (sale_id, product_id, product_name, quantity, unit_price, "
                                   "subtotal) VALUES (?, ?, 'Producto', 1, 2.5, 2.5)");
        for (int i = 0; i < 5000; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            // Only the minute varies, 00 to 59, so 83 or 84 of the 5,000 sales share each creation
            // time.
            sale.bindAll({id, 12.5, QStringLiteral("2025-03-01T10:%1:00.000Z").arg(i % 60, 2, 10, QChar('0'))});
            sale.exec();
            sale.reset();
            // Five lines a sale, 25,000 in all.
            for (int j = 0; j < 5; ++j) {
                line.bindAll({id, QStringLiteral("p%1").arg(j)});
                line.exec();
                line.reset();
            }
        }
    };
    wait(db->transaction(arrange));
    SaleDao dao(db);
    // Opened after the transaction has committed, on the same file, so both sides read the same
    // rows.
    plainsqlite::Connection twin(db->databasePath());
    // The twin runs SaleDao's two queries (the page, then its lines) through the SQLite C API.
    plainsqlite::runPaired(
        state, [&] { benchmark::DoNotOptimize(wait(dao.getAll(0)).size()); },
        [&] {
            benchmark::DoNotOptimize(
                plainsqlite::readAll(twin, "SELECT * FROM sales ORDER BY created_at DESC LIMIT 5000 OFFSET 0"));
            // The subquery repeats the page's order and limit to fetch only the lines of that
            // page's sales.
            benchmark::DoNotOptimize(plainsqlite::readAll(
                twin, "SELECT * FROM sale_lines WHERE sale_id IN (SELECT id FROM sales ORDER BY created_at DESC "
                      "LIMIT 5000 OFFSET 0) ORDER BY rowid"));
        });
    wait(db->unbindTenant());
}
// With manual time the library reports the times handed to it, here by runPaired, and not the
// duration of the whole loop, which covers both sides.
BENCHMARK(BM_SaleDaoGetAllPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
