#pragma once
// Small builders for the point-of-sale tests.
#include "features/sales/presentation/quick_sale_state.h"

#include <optional>

namespace quick_sale_test {

// A currency coded as its id unless `code` is given.
inline CurrencyInfo currency(const QString &id, std::optional<double> rate = std::nullopt, bool isBase = false,
                             int decimals = 2, std::optional<QString> code = std::nullopt) {
    CurrencyInfo c;
    c.id = id;
    c.code = code.value_or(id.trimmed());
    c.exchangeRate = rate;
    c.isBase = isBase;
    c.decimals = decimals;
    return c;
}

inline PaymentMethod method(qint64 id, const QString &name, double surcharge = 0) {
    PaymentMethod m;
    m.id = id;
    m.name = name;
    m.surchargePercentage = surcharge;
    return m;
}

// A cart line named as its product.
inline CreateSaleLineRequest lineOf(const QString &productId, std::optional<double> price, qint64 quantity = 1) {
    CreateSaleLineRequest line;
    line.productId = productId;
    line.productName = productId;
    line.unitPrice = price;
    line.quantity = quantity;
    return line;
}

inline Location storeOf(const QString &id) {
    Location l;
    l.id = id;
    l.name = QStringLiteral("Tienda ") + id;
    return l;
}

// A product for sale named as its id.
inline Product product(const QString &id, std::optional<double> price = std::nullopt) {
    Product p;
    p.id = id;
    p.name = id;
    p.price = price;
    return p;
}

// The store's open shift, as the holder has it once the shift is read: sales can be recorded.
inline Shift openShiftAt(const Location &store) {
    Shift shift;
    shift.id = 3;
    shift.locationId = store.id.toLongLong();
    shift.status = ShiftStatus::open;
    shift.openedAt = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
    return shift;
}

inline QuickSalePayLine payLine(qint64 methodId, double amount) {
    QuickSalePayLine line;
    line.paymentMethodId = methodId;
    line.amount = amount;
    return line;
}

}  // namespace quick_sale_test
