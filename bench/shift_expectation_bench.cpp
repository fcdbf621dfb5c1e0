// Totalling a busy shift from local data: 10,000 sales with their lines and payments and 500
// returns at one store, the payment methods answered from memory as the offline copy would.
#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/domain/sale_return.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include "bench_support.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// Answers from three fixed entries, so the benchmark times the calculator and its database reads
// rather than a lookup of payment methods.
class CachedPaymentMethods : public PaymentMethodsRepository {
public:
    // The ids 1, 2 and 3 are the ones the seeded payments refer to, so each part of a sale's
    // payment finds its method here. The location is ignored, and the task finishes without
    // awaiting anything.
    QCoro::Task<QList<PaymentMethod>> getByLocation(QString) override {
        QList<PaymentMethod> methods;
        for (const auto &[id, name] : {std::pair<qint64, const char *>{1, "Efectivo"}, {2, "Transferencia"},
                                       {3, "Tarjeta"}}) {
            PaymentMethod m;
            m.id = id;
            m.name = QString::fromLatin1(name);
            methods.append(m);
        }
        co_return methods;
    }
};

// Stamped on every seeded sale and return and also passed to the calculator, so the rows and the
// query must keep sharing this one value.
const QString kShift = QStringLiteral("bench-shift");

void BM_ShiftExpectation10kSales(benchmark::State &state) {
    ensureApp();
    QTemporaryDir dir;
    auto db = std::make_shared<AppDatabase>(dir.path());
    wait(db->bindToTenant("org_bench"));
    auto arrange = [](Db &d) {
        Statement sale = d.prepare(
            "INSERT INTO sales (id, local_id, folio, status, total, location_id, shift_id, payments_json, created_at, "
            "is_synced) VALUES (?, ?, ?, 'confirmed', 30, '1', ?, ?, ?, 0)");
        Statement line = d.prepare("INSERT INTO sale_lines (id, sale_id, product_id, product_name, quantity, unit_price, "
                                   "subtotal) VALUES (?, ?, ?, 'Producto', 1, 10, 10)");
        const QString payments = QStringLiteral(
            R"([{"amount":20,"paymentMethodId":1},{"amount":7,"paymentMethodId":2},{"amount":3,"paymentMethodId":3}])");
        // Each sale is consistent with itself: three lines of 10 give the total of 30, and so do
        // the payments of 20, 7 and 3.
        for (int i = 0; i < 10000; ++i) {
            const QString id = QStringLiteral("s%1").arg(i);
            // Sixty sales share each minute. Sale 0 falls at 08:00, and sale 9999 at hour 8 + 2
            // and minute 166 % 60, which is 10:46.
            sale.bindAll({id, id, QStringLiteral("PROVISIONAL-%1").arg(i), kShift, payments,
                          QStringLiteral("2026-01-15T%1:%2:00.000Z").arg(8 + i / 3600, 2, 10, QChar('0')).arg((i / 60) % 60, 2, 10, QChar('0'))});
            sale.exec();
            // A stepped statement has to be reset before new values can be bound to it.
            sale.reset();
            for (int j = 0; j < 3; ++j) {
                line.bindAll({QStringLiteral("%1-%2").arg(id).arg(j), id, QStringLiteral("p%1").arg(j)});
                line.exec();
                line.reset();
            }
        }
        Statement ret = d.prepare(
            "INSERT INTO sale_returns_summary_cache (id, sale_order_id, summary_json, sort_ts, shift_id) VALUES (?, ?, ?, ?, ?)");
        // Every twentieth sale gets one return, from s0 to s9980, so each return points at a sale
        // that exists.
        for (int i = 0; i < 500; ++i) {
            SaleReturnSummary summary;
            summary.id = QStringLiteral("local_r%1").arg(i);
            summary.saleOrderId = QStringLiteral("s%1").arg(i * 20);
            summary.totalAmount = 10;
            summary.status = QStringLiteral("Completada");
            const QString json = QString::fromUtf8(QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact));
            ret.bindAll({summary.id, *summary.saleOrderId, json, qint64(1768464000000) + i, kShift});
            ret.exec();
            ret.reset();
        }
    };
    // One transaction spares a commit for each of the 40,500 inserts.
    wait(db->transaction(arrange));
    auto sales = std::make_shared<SaleDao>(db);
    ShiftCashExpectationCalculator calculator(sales, std::make_shared<SyncQueueDao>(db),
                                              std::make_shared<CashOutflowCacheDao>(db),
                                              std::make_shared<SaleReturnCacheDao>(db),
                                              std::make_shared<CachedPaymentMethods>());
    Shift shift;
    shift.locationId = 1;
    shift.openingCash = 500;
    // An hour before the first seeded sale, so the whole day's sales come after the opening.
    const QDateTime openedAt(QDate(2026, 1, 15), QTime(7, 0), Qt::UTC);
    for (auto _ : state) {
        const ShiftLocalTurnover turnover = wait(calculator.enrichShiftFromLocalSales(shift, kShift, openedAt));
        // Guards the figure: a run that missed some sales would look fast, so it is reported as an
        // error instead.
        if (turnover.cashExpectation->salesCount != 10000) state.SkipWithError("ventas no leídas");
        benchmark::DoNotOptimize(turnover.shift.expectedCash);
    }
    wait(db->unbindTenant());
}
// Wall time is used because the calling thread's CPU time leaves out work done on the database
// thread.
BENCHMARK(BM_ShiftExpectation10kSales)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
