#pragma once
// Shared arrangements of the shift repository tests: the stand-in server with a signed-in
// client, a tenant database, fake connectivity and payment methods, the real daily reconciliation
// repository, and a remote source whose calls a test can make fail.
#include "core/api/api_exception.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/daily_summary_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/shift_dao.h"
#include "features/daily_summary/data/daily_summary_remote_source.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/daily_summary/data/daily_summary_test_support.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/sales/data/sales_remote_source.h"
#include "features/shift/data/shift_remote_source.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include <functional>

namespace shifttest {

// The real server calls, unless a test sets a hook that runs first (and may throw).
class HookedShiftRemote : public ShiftRemoteSource {
public:
    using ShiftRemoteSource::ShiftRemoteSource;
    std::function<void()> beforeOpen;
    std::function<void()> beforeClose;
    std::function<void()> beforeGetActive;

    QCoro::Task<std::optional<Shift>> getActive(qint64 locationId, RequestContext context = {}) override {
        if (beforeGetActive) beforeGetActive();
        co_return co_await ShiftRemoteSource::getActive(locationId, std::move(context));
    }

    QCoro::Task<Shift> open(qint64 locationId, std::optional<QString> notes, double openingCash,
                            RequestContext context, std::optional<RecordOrigin> origin) override {
        if (beforeOpen) beforeOpen();
        co_return co_await ShiftRemoteSource::open(locationId, notes, openingCash, std::move(context),
                                                        std::move(origin));
    }
    QCoro::Task<Shift> close(ShiftCloseRequestBody body, qint64 shiftId, RequestContext context) override {
        if (beforeClose) beforeClose();
        co_return co_await ShiftRemoteSource::close(std::move(body), shiftId, std::move(context));
    }
};

class ShiftServerAndTenant : public dailysummarytest::ServerAndTenant {
protected:
    std::optional<LocalShift> row(const QString &localId) { return testsupport::runTask(shifts->getByLocalId(localId)); }
    int shiftRows() {
        return tenant.sql([](Db &d) { return d.scalar(QStringLiteral("SELECT COUNT(*) FROM shifts")).toInt(); });
    }
    std::optional<QVariantMap> summary(const QString &id) { return testsupport::runTask(summaryDao->getById(id)); }
    // Another till of the store sells `amount` in cash (or with `method`; one unit of product 2),
    // straight on the server: this device holds nothing of it. Answers the sale as the server holds it.
    Sale otherTillSells(double amount, qint64 location = 1, qint64 method = 1) {
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = method;
        payment.amount = amount;
        return sellOnServer(amount, location, payment);
    }
    // One unit of product 2 at `price`, paid with `payment`, sold and confirmed on the server.
    Sale sellOnServer(double price, qint64 location, const CreateSaleOrderPaymentRequest &payment) {
        CreateSaleLineRequest line;
        line.productId = QStringLiteral("2");
        line.productName = QStringLiteral("Producto 2");
        line.quantity = 1;
        line.unitPrice = price;
        CreateSaleRequest request;
        request.locationId = QString::number(location);
        request.items = {line};
        request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
        SalesRemoteSource otherTill(signedIn.api);
        const Sale sold = testsupport::runTask(otherTill.createSale(request));
        if (sold.status == SaleStatus::draft) return testsupport::runTask(otherTill.confirmSale(sold.id));
        return sold;
    }
    // This till sells: the sale reaches the server and is stored here in the shift of `shiftLocalId`.
    Sale thisTillSells(const QString &shiftLocalId, double amount, qint64 method = 1, qint64 location = 1) {
        const Sale sold = otherTillSells(amount, location, method);
        testsupport::runTask(sales->upsertSale(sold, true, std::nullopt, shiftLocalId));
        return sold;
    }
    // Another till takes `units` US dollars of cash at `rate` (method 2, currency 2), straight on
    // the server.
    Sale otherTillTakesDollars(double units, double rate) {
        CreateSaleOrderPaymentRequest payment;
        payment.paymentMethodId = 2;
        payment.amount = units * rate;
        payment.currencyId = QStringLiteral("2");
        payment.amountForeign = units;
        payment.exchangeRateSnapshot = rate;
        return sellOnServer(units * rate, 1, payment);
    }
    // This till takes them: on the server and in the shift of `shiftLocalId` here.
    Sale thisTillTakesDollars(const QString &shiftLocalId, double units, double rate) {
        const Sale sold = otherTillTakesDollars(units, rate);
        testsupport::runTask(sales->upsertSale(sold, true, std::nullopt, shiftLocalId));
        return sold;
    }
    static PaymentMethod methodOf(qint64 id, const char *name) {
        PaymentMethod m;
        m.id = id;
        m.name = QString::fromUtf8(name);
        m.isActive = true;
        return m;
    }
    LocalShift localRow(const QString &localId, qint64 location, std::optional<qint64> serverId, bool pending) {
        LocalShift s;
        s.localId = localId;
        s.locationId = location;
        s.serverId = serverId;
        s.openedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        s.openingCash = 100;
        s.pendingSync = pending;
        testsupport::runTask(shifts->upsert(s));
        return s;
    }

    std::shared_ptr<HookedShiftRemote> remote = std::make_shared<HookedShiftRemote>(signedIn.api);
    std::shared_ptr<ShiftDao> shifts = std::make_shared<ShiftDao>(db);
    std::shared_ptr<SaleDao> sales = std::make_shared<SaleDao>(db);
    std::shared_ptr<DailySummaryDao> summaryDao = std::make_shared<DailySummaryDao>(db);
    std::shared_ptr<FakePaymentMethodsRepository> methods = std::make_shared<FakePaymentMethodsRepository>();
    std::shared_ptr<ShiftCashExpectationCalculator> calculator = std::make_shared<ShiftCashExpectationCalculator>(
        sales, syncQueue, std::make_shared<CashOutflowCacheDao>(db), std::make_shared<SaleReturnCacheDao>(db), methods);
    std::shared_ptr<DailySummaryRepository> summaries = std::make_shared<DailySummaryRepository>(
        std::make_shared<DailySummaryRemoteSource>(signedIn.api), summaryDao, sales,
        std::make_shared<InventoryItemDao>(db), syncQueue, connectivity, calculator);
    std::shared_ptr<ShiftRepository> repository =
        std::make_shared<ShiftRepository>(remote, shifts, syncQueue, connectivity, summaries, calculator);
};

}  // namespace shifttest
