#pragma once
// The sales side of the sync engine over the stand-in server: a paid sale request, and an engine
// that replays sales (with the stock and sales repositories it needs) on one client and one file.
#include "core/sync/sync_stack.h"
#include "core/utils/business_day.h"
#include "core/utils/clock.h"

#include <chrono>
#include <memory>

namespace synctest {

// One unit of product 2 at `price` in store 1, paid in full with the given method.
inline CreateSaleRequest paidSaleRequest(double price, qint64 paymentMethodId = 1) {
    CreateSaleLineRequest line;
    line.productId = QStringLiteral("2");
    line.productName = QStringLiteral("Producto 2");
    line.quantity = 1;
    line.unitPrice = price;
    CreateSaleRequest request;
    request.locationId = QStringLiteral("1");
    request.items = {line};
    CreateSaleOrderPaymentRequest payment;
    payment.paymentMethodId = paymentMethodId;
    payment.amount = price;
    request.payments = QList<CreateSaleOrderPaymentRequest>{payment};
    return request;
}

// A till withdrawal of `amount` from store 1 today (the back office's business day), recorded on the device.
inline CreateCashOutflowRequest withdrawalRequest(double amount) {
    CreateCashOutflowRequest withdrawal;
    withdrawal.date = businessday::dayText(businessday::today(SystemClock()));
    withdrawal.locationId = QStringLiteral("1");
    withdrawal.amount = amount;
    return withdrawal;
}

// The return of one unit of the first line of `sale` (its server copy, which names the line ids).
inline CreateSaleReturnRequest returnOfFirstLine(const Sale &sale) {
    CreateSaleReturnRequest refund;
    refund.saleOrderId = sale.id;
    CreateSaleReturnLineRequest returned;
    returned.saleOrderItemId = sale.lines.value(0).id.value_or(QString());
    returned.quantity = 1;
    refund.items = {returned};
    return refund;
}

// The engine over the device's own queue, sale table and sales remote; every other part real.
struct SaleDrainStack : SyncStack {
    SaleDrainStack(std::shared_ptr<ApiClient> api, std::shared_ptr<AppDatabase> db,
                   std::shared_ptr<ConnectivityGateway> connectivity, std::shared_ptr<SyncQueueDao> queue,
                   std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SalesRemoteSource> salesRemote,
                   std::chrono::milliseconds idlePause)
        : SyncStack(std::move(api), std::move(db), std::move(connectivity),
                    SyncStackParts{.queue = std::move(queue),
                                   .saleDao = std::move(saleDao),
                                   .salesRemote = std::move(salesRemote),
                                   .idlePause = idlePause}) {
        // No guided run here: the engine is then this stack's alone, and resetting it ends it.
        service.reset();
    }
};

}  // namespace synctest
