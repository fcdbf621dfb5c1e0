#include "features/sales/presentation/sale_detail_sheet.h"

#include "app/router/router.h"

QCoro::Task<> showSaleDetailSheet(Router *router, QString saleId) {
    if (!router) co_return;
    co_await router->push(QStringLiteral("/sales/detail/") + location::encodeComponent(saleId));
}
