// The sync queue after a long day offline: 10,000 pending entries (mostly sales with three lines
// each), read in drain order and counted as the banner and sign-out count them.
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/sales/domain/sale_request.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// The four groups are laid out one after another by index, and the benchmarks compare what the DAO
// returns with these same sizes.
constexpr int kPending = 10000;
constexpr int kFailed = 100;
constexpr int kBlocked = 100;
constexpr int kCompleted = 500;

// The folder is declared first, so it is destroyed last, after the queue and the database that use
// files in it.
struct Tenant {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<SyncQueueDao> queue;
};

// Built from the index alone, so every run gets the same payloads. Entry 1 has products 103, 104
// and 105 in quantities 1, 2 and 3 at 2.5, 3.5 and 4.5, which comes to 23.
QString salePayload(int i) {
    CreateSaleRequest r;
    r.locationId = QString::number(1 + i % 5);
    r.discountAmount = 0;
    for (int l = 0; l < 3; ++l) {
        CreateSaleLineRequest line;
        // The remainder keeps ids between 100 and 5099. Entry 1666 crosses the end: its lines use
        // 5098, 5099 and then 100 again.
        line.productId = QString::number(100 + (i * 3 + l) % 5000);
        line.productName = QStringLiteral("Producto %1").arg((i * 3 + l) % 5000);
        line.quantity = 1 + l;
        line.unitPrice = 2.5 + l;
        line.discount = 0;
        r.items << line;
    }
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = 1;
    payment.amount = r.total();
    r.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    return QString::fromUtf8(QJsonDocument(r.toQueuePayload()).toJson(QJsonDocument::Compact));
}

// Fills the file on the first call and returns the same one afterwards. Both benchmarks can share
// it because they only read the queue.
Tenant &tenant() {
    static std::unique_ptr<Tenant> t;
    if (t) return *t;
    ensureApp();
    t = std::make_unique<Tenant>();
    t->db = std::make_shared<AppDatabase>(t->dir.filePath(QStringLiteral("databases")));
    wait(t->db->bindToTenant(QStringLiteral("bench_queue")));
    t->queue = std::make_unique<SyncQueueDao>(t->db);

    auto fill = [](Db &db) {
        Statement insert = db.prepare(QStringLiteral(
            "INSERT INTO sync_queue (operation, entity_type, entity_local_id, payload_json, created_at, attempts, "
            "blocked, is_completed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        const QDateTime base(QDate(2025, 3, 1), QTime(8, 0));
        const int total = kPending + kFailed + kBlocked + kCompleted;
        for (int i = 0; i < total; ++i) {
            // One entry in ten is a confirm or a stock conversion, one in a hundred a shift event.
            const bool isShift = i % 100 == 0;
            // Cannot overlap with a shift event, since multiples of 100 end in 0. Each hundred
            // entries therefore holds 1 shift event, 10 conversions and 89 sales.
            const bool isConversion = i % 10 == 5;
            const QString type = isShift ? QStringLiteral("shift_open")
                                 : isConversion ? QStringLiteral("inventory_conversion")
                                                : QStringLiteral("sale");
            const QString payload = type == QLatin1String("sale") ? salePayload(i) : QStringLiteral(R"({"id":"x"})");
            // Pending entries cycle through 0, 1 and 2 attempts. Entries 10000 to 10099 get 5,
            // which must be enough for the DAO to count them as failed, and the rest get 1 so they
            // are not.
            const int attempts = i < kPending ? i % 3 : (i < kPending + kFailed ? 5 : 1);
            // Covers entries 10100 to 10199, and the completed ones run from 10200 to 10699, so no
            // entry is in two groups.
            const int blocked = (i >= kPending + kFailed && i < kPending + kFailed + kBlocked) ? 1 : 0;
            const int completed = i >= kPending + kFailed + kBlocked ? 1 : 0;
            // Creation times are 1.5 seconds apart and of fixed width, so sorting them as text
            // gives the order of insertion.
            insert.bindAll({QStringLiteral("create"), type, QStringLiteral("local-%1").arg(i), payload,
                            base.addMSecs(qint64(i) * 1500).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")),
                            attempts, blocked, completed});
            insert.exec();
            insert.reset();
        }
    };
    wait(t->db->transaction(std::move(fill)));
    return *t;
}

}  // namespace

static void BM_SyncQueueGetPending10k(benchmark::State &state) {
    // Fetched before the loop so that filling the file is not timed.
    Tenant &t = tenant();
    qsizetype n = 0;
    for (auto _ : state) {
        const QList<SyncQueueEntry> entries = wait(t.queue->getPending());
        n = entries.size();
        benchmark::DoNotOptimize(n);
    }
    // Also shows that failed, blocked and completed entries were left out, since any of them would
    // push the number past 10,000.
    if (n != kPending) state.SkipWithError("unexpected number of pending entries");
    state.counters["entries"] = double(n);
}
BENCHMARK(BM_SyncQueueGetPending10k)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SyncQueueCounts10k(benchmark::State &state) {
    Tenant &t = tenant();
    int pending = 0, failed = 0, blocked = 0;
    for (auto _ : state) {
        // Three separate awaited calls, so the time is the sum of all three counts.
        pending = wait(t.queue->getPendingCount());
        failed = wait(t.queue->getFailedCount());
        blocked = wait(t.queue->getBlockedCount());
        benchmark::DoNotOptimize(pending + failed + blocked);
    }
    // Compares the values of the last iteration, which stand for the others because nothing
    // changes the queue in between.
    if (pending != kPending || failed != kFailed || blocked != kBlocked) state.SkipWithError("unexpected counts");
}
BENCHMARK(BM_SyncQueueCounts10k)->Unit(benchmark::kMillisecond)->UseRealTime();
