/*
 * Builds sales, their lines, their payments and pages of sales from JSON whose keys come in
 * several spellings. A page reads each item through Sale::fromJson, which in turn hands its lines
 * and payments to their own readers. The status takes two steps: saleStatusRaw picks one text out
 * of the many fields that may carry it, and saleStatusFromString maps that text to the enum, with
 * draft for whatever it does not recognise. Missing fields mostly get a default, but a line
 * without a quantity or a list of the wrong type raises JsonFormatError and stops the whole read.
 */
#include "features/sales/domain/sale.h"

#include "core/utils/json_fields.h"
#include "core/utils/money.h"
#include "core/utils/server_time.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

using jsonf::firstNonNull;

std::optional<QString> textOf(const QJsonObject &json, std::initializer_list<const char *> keys) {
    return jsonf::optTextForm(firstNonNull(json, keys));
}

// A text-only field under the first present of `keys`.
std::optional<QString> strictText(const QJsonObject &json, std::initializer_list<const char *> keys) {
    return jsonf::text(firstNonNull(json, keys), QLatin1String(*keys.begin()));
}

std::optional<double> strictNumber(const QJsonObject &json, std::initializer_list<const char *> keys) {
    // The first key is the name passed to the reader whichever alias held the value, so the main
    // spelling belongs at the head of each list.
    return jsonf::number(firstNonNull(json, keys), QLatin1String(*keys.begin()));
}

// "<key>" as text, else the "name" of the object under `nested`.
std::optional<QString> textOrNestedName(const QJsonObject &json, std::initializer_list<const char *> keys,
                                        const char *nested) {
    if (auto direct = strictText(json, keys)) return direct;
    const QJsonValue inner = json.value(QLatin1String(nested));
    if (!inner.isObject()) return std::nullopt;
    // The field is named by its path, for example "product.name", to tell it apart from a
    // top-level "name".
    return jsonf::text(inner.toObject().value(QStringLiteral("name")), QStringLiteral("%1.name").arg(QLatin1String(nested)));
}

// An absent or null list reads as empty, so a sale without payments is valid. A value of another
// type, such as an object under "items", raises instead of passing for a sale with no lines.
QJsonArray arrayOf(const QJsonObject &json, std::initializer_list<const char *> keys) {
    const QJsonValue value = firstNonNull(json, keys);
    if (jsonf::isNullish(value)) return {};
    if (!value.isArray())
        throw JsonFormatError(
            QStringLiteral("Formato inválido: \"%1\" debe ser una lista").arg(QLatin1String(*keys.begin())).toStdString());
    return value.toArray();
}

// Reduces a status given as text, number or object to one text, or to none when it holds nothing
// usable. Blank text counts as none, which lets the object branch move on to its next key:
// {"name": "", "id": 2} gives "cancelled". Booleans and lists give none.
std::optional<QString> coerceStatusFieldToString(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return std::nullopt;
    if (value.isString()) {
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        return trimmed;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // saleStatusFromString knows words and no digits, so the whole codes 0, 1 and 2 are turned
        // into words here. Other numbers keep their own text form.
        if (std::isfinite(number) && std::trunc(number) == number) {
            if (number == 0) return QStringLiteral("draft");
            if (number == 1) return QStringLiteral("confirmed");
            if (number == 2) return QStringLiteral("cancelled");
        }
        return jsonf::textForm(value);
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // The order is a preference, with readable names ahead of codes and ids: {"id": 1, "name":
        // "Paid"} gives "Paid". Each value goes through this same function, so nested objects are
        // followed too.
        for (const char *key : {"name", "label", "displayName", "display", "text", "title", "description", "code",
                                "value", "id"}) {
            if (auto text = coerceStatusFieldToString(object.value(QLatin1String(key)))) return text;
        }
    }
    return std::nullopt;
}

// Has three results: true, false, or none for a value that is not clearly either, such as 2 or
// "maybe".
std::optional<bool> jsonBool(const QJsonValue &value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) {
        if (value.toDouble() == 1) return true;
        if (value.toDouble() == 0) return false;
        return std::nullopt;
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no")) return false;
    }
    return std::nullopt;
}

// Chooses the text that decides the status, in falling priority: a flag saying the sale was fully
// returned, a label that means a full return, the status field, any other label, and finally
// "draft". A full return comes first because the status field may still say "confirmed" for such a
// sale.
QString saleStatusRaw(const QJsonObject &json) {
    for (const char *key : {"isFullyReturned", "fullyReturned", "hasTotalReturn", "isTotalReturn"})
        if (jsonBool(json.value(QLatin1String(key))) == true) return QStringLiteral("fullyReturned");

    std::optional<QString> name = coerceStatusFieldToString(
        firstNonNull(json, {"statusName", "orderStatusName", "saleOrderStatusName", "statusLabel", "statusText",
                            "statusDescription", "orderStatusDescription", "displayStatus", "publicStatus", "estado",
                            "Estado"}));
    // The return status is consulted only when no label was found, and from then on it is treated
    // as the label.
    if (!name) name = coerceStatusFieldToString(firstNonNull(json, {"returnStatus", "ReturnStatus", "saleReturnStatus"}));
    const std::optional<QString> status = coerceStatusFieldToString(
        firstNonNull(json, {"status", "orderStatus", "OrderStatus", "saleOrderStatus", "SaleOrderStatus", "orderState",
                            "OrderState"}));

    if (name && !name->isEmpty()) {
        const QString lower = name->toLower();
        if ((lower.contains(QLatin1String("devoluc")) && lower.contains(QLatin1String("total"))) ||
            saleStatusFromString(*name) == SaleStatus::fullyReturned)
            return *name;
    }
    // The status field goes ahead of an ordinary label because labels may be in words the mapping
    // lacks: "Pagada" alone would become draft, while a status of 1 beside it gives "confirmed".
    if (status && !status->isEmpty()) return *status;
    if (name && !name->isEmpty()) return *name;
    return QStringLiteral("draft");
}

}  // namespace

// Maps free text to a status, ignoring case and surplus spaces. Full returns are also recognised
// by fragments, but confirmed and cancelled need the whole text to match, so that "unpaid" is not
// taken for "paid". Empty or unknown text gives draft.
SaleStatus saleStatusFromString(const QString &text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression squeezable(QStringLiteral("[\\s_-]"));
    QString s = text.toLower().trimmed();
    // A no-break space becomes a plain one first, so that it collapses with its neighbours in the
    // next step.
    s.replace(QChar(0x00A0), QLatin1Char(' '));
    s.replace(spaces, QStringLiteral(" "));
    s = s.trimmed();
    if (s.isEmpty()) return SaleStatus::draft;
    QString t = s;
    t.remove(squeezable);

    const auto has = [&s](const char *part) { return s.contains(QLatin1String(part)); };
    for (const char *exact : {"returned", "fullyreturned", "fully_returned", "totalreturn", "total_return"})
        if (s == QLatin1String(exact)) return SaleStatus::fullyReturned;
    // The stem "devoluc" stops before the accented letter, so "Devolución total" and "devolucion
    // total" both match.
    if ((has("devoluc") && has("total")) || has("devolucion total") || t.contains(QLatin1String("devoluciontotal")) ||
        has("returnedtotal") || has("full refund") || (has("fully") && has("return")) ||
        (has("total") && has("return")))
        return SaleStatus::fullyReturned;
    for (const char *exact : {"accepted", "confirmed", "completed", "complete", "paid", "finalized", "finalised", "processed"})
        if (s == QLatin1String(exact)) return SaleStatus::confirmed;
    for (const char *exact : {"cancelled", "canceled", "voided"})
        if (s == QLatin1String(exact)) return SaleStatus::cancelled;
    return SaleStatus::draft;
}

// Each name returned here is read back by saleStatusFromString as the same status; "draft" gets
// there through the fallback. A new status needs an entry in both functions to keep that true.
QString saleStatusName(SaleStatus status) {
    switch (status) {
    case SaleStatus::draft:
        return QStringLiteral("draft");
    case SaleStatus::confirmed:
        return QStringLiteral("confirmed");
    case SaleStatus::cancelled:
        return QStringLiteral("cancelled");
    case SaleStatus::fullyReturned:
        return QStringLiteral("fullyReturned");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers that check
    // for it can warn when an enumerator is not handled.
    return QStringLiteral("draft");
}

SaleOrderPayment SaleOrderPayment::fromJson(const QJsonObject &json) {
    SaleOrderPayment payment;
    payment.paymentMethodId = jsonf::lenientInteger(firstNonNull(json, {"paymentMethodId", "payment_method_id"}));
    payment.amount = strictNumber(json, {"amount"}).value_or(0);
    payment.paymentMethodName = strictText(json, {"paymentMethodName", "payment_method_name"});
    payment.paymentMethodInstrumentReference =
        strictText(json, {"paymentMethodInstrumentReference", "payment_method_instrument_reference"});
    payment.currencyId = textOf(json, {"currencyId"});
    payment.currencyCode = strictText(json, {"currencyCode", "currency_code"});
    payment.amountForeign = strictNumber(json, {"amountForeign"});
    payment.exchangeRateSnapshot = strictNumber(json, {"exchangeRateSnapshot"});
    // Each key is paired with a pointer to the list it fills, so both are read by the same code.
    // Unlike arrayOf, a value that is not a list is ignored here and leaves the list empty.
    for (const auto &[key, list] : {std::pair{QStringLiteral("tenderDenominations"), &payment.tenderDenominations},
                                    std::pair{QStringLiteral("changeDenominations"), &payment.changeDenominations}}) {
        const QJsonValue value = json.value(key);
        if (value.isArray()) *list = jsonf::readObjects(value.toArray(), &PaymentDenominationLine::fromJson);
    }
    return payment;
}

// Works out how much foreign currency stayed from the counted notes, tendered less change. With a
// figure of 17.5, a tendered 20 and 2 in change give 18; a tendered 10 falls short, so 17.5 is
// returned. Without a figure the result is none, even if notes were counted.
std::optional<double> SaleOrderPayment::foreignUnitsKept() const {
    double handed = 0, given = 0;
    for (const PaymentDenominationLine &line : tenderDenominations)
        if (line.value > 0 && line.quantity > 0) handed += line.value * double(line.quantity);
    for (const PaymentDenominationLine &line : changeDenominations)
        if (line.value > 0 && line.quantity > 0) given += line.value * double(line.quantity);
    // Counted notes that do not even cover the payment's figure are not what stayed: the figure is.
    if (handed > 0 && amountForeign && handed - given + 1e-9 >= *amountForeign) return money::round(handed - given, 8);
    return amountForeign;
}

// The product name is left out, so a renamed product alone does not make two lines differ.
bool SaleLine::operator==(const SaleLine &other) const {
    return id == other.id && productId == other.productId && quantity == other.quantity &&
           unitPrice == other.unitPrice && discount == other.discount && subtotal == other.subtotal;
}

SaleLine SaleLine::fromJson(const QJsonObject &json) {
    SaleLine line;
    // Quantity is the one field a line cannot do without; a missing price or discount reads as 0.
    const std::optional<qint64> quantity = jsonf::integer(firstNonNull(json, {"quantity"}), QStringLiteral("quantity"));
    if (!quantity) throw JsonFormatError("Formato inválido: la línea de venta no tiene \"quantity\"");
    line.quantity = *quantity;
    line.unitPrice = strictNumber(json, {"unitPrice", "unit_price"}).value_or(0);
    line.discount = strictNumber(json, {"discount"}).value_or(0);
    line.id = textOf(json, {"id", "saleOrderItemId", "saleOrderLineId", "saleOrderLineID", "orderLineId", "lineId"});
    line.productId = textOf(json, {"productId", "product_id"}).value_or(QString());
    line.productName = textOrNestedName(json, {"productName", "product_name"}, "product").value_or(QString());
    const std::optional<double> subtotal = strictNumber(json, {"subtotal"});
    // A subtotal that was sent wins, even when it is 0. Otherwise the discount is taken once from
    // the whole line, not per unit: 3 units at 2.50 with a discount of 1 give 6.50.
    line.subtotal = subtotal ? *subtotal : double(line.quantity) * line.unitPrice - line.discount;
    return line;
}

// Writes neither id, product name nor subtotal, so a line read back from this has its subtotal
// computed again.
QJsonObject SaleLine::toJson() const {
    return QJsonObject{{QStringLiteral("productId"), productId},
                       {QStringLiteral("quantity"), quantity},
                       {QStringLiteral("unitPrice"), unitPrice},
                       {QStringLiteral("discount"), discount}};
}

// Lines, notes, contact and the sync mark are not compared: sales that differ only in those count
// as equal.
bool Sale::operator==(const Sale &other) const {
    return id == other.id && folio == other.folio && status == other.status && total == other.total &&
           createdAt == other.createdAt && payments == other.payments && shiftId == other.shiftId;
}

Sale Sale::fromJson(const QJsonObject &json) {
    Sale sale;
    sale.shiftId = jsonf::lenientInteger(firstNonNull(json, {"shiftId", "ShiftId"}));
    sale.id = textOf(json, {"id", "orderId", "saleOrderId", "SaleOrderId"}).value_or(QString());
    // Uses the id just read when there is no folio, so the id has to be set first.
    sale.folio = strictText(json, {"folio", "orderNumber"}).value_or(sale.id);
    sale.locationId = textOf(json, {"locationId"});
    sale.locationName = textOrNestedName(json, {"locationName"}, "location");
    sale.contactId = textOf(json, {"contactId"});
    sale.contactName = textOrNestedName(json, {"contactName"}, "contact");
    sale.notes = strictText(json, {"notes"});
    sale.status = saleStatusFromString(saleStatusRaw(json));
    sale.lines = jsonf::readObjects(arrayOf(json, {"items", "lines"}), SaleLine::fromJson);
    sale.payments = jsonf::readObjects(arrayOf(json, {"payments", "orderPayments"}), SaleOrderPayment::fromJson);
    sale.discountAmount = strictNumber(json, {"discountAmount"}).value_or(0);
    sale.total = strictNumber(json, {"total", "totalAmount"}).value_or(0);
    sale.userId = textOf(json, {"userId"});
    sale.userName = textOrNestedName(json, {"userName"}, "user");
    sale.sentByUserId = textOf(json, {"sentByUserId"});
    sale.sentByName = textOf(json, {"sentByName"});
    sale.createdAt = parseServerCubaTimeOrNow(strictText(json, {"createdAt", "created_at"}));
    sale.updatedAt = parseServerCubaTime(textOf(json, {"updatedAt", "updated_at"}));
    sale.confirmedAt = parseServerCubaTime(textOf(json, {"confirmedAt", "confirmed_at"}));
    sale.clientReference = jsonf::clientReferenceOf(json);
    // Whatever is read here counts as already on the server, so a caller parsing a sale still
    // waiting to be sent would have to reset this.
    sale.isSynced = true;
    return sale;
}

// Estimates the total when none was sent, with pages counted from 1. A short page is the last: 5
// items on page 3 of 20 give 45. A full page gives one more than seen so far, 61 here, so that a
// next page appears to exist.
qint64 PaginatedSales::inferTotal(qint64 itemCount, qint64 page, qint64 limit) {
    if (itemCount < limit) return itemCount + limit * (page - 1);
    return limit * page + 1;
}

PaginatedSales PaginatedSales::fromJson(const QJsonObject &json) {
    PaginatedSales result;
    result.items = jsonf::readObjects(arrayOf(json, {"items", "data", "results"}), Sale::fromJson);
    // Page and limit get their defaults before the total is settled, because inferTotal needs
    // both.
    result.page = jsonf::integer(firstNonNull(json, {"page", "currentPage"}), QStringLiteral("page")).value_or(1);
    result.limit =
        jsonf::integer(firstNonNull(json, {"limit", "perPage", "pageSize"}), QStringLiteral("limit")).value_or(20);
    const std::optional<qint64> total =
        jsonf::integer(firstNonNull(json, {"total", "totalCount", "totalItems"}), QStringLiteral("total"));
    result.total = total ? *total : inferTotal(result.items.size(), result.page, result.limit);
    return result;
}

// Returns a changed copy and leaves this filter as it is. A clear flag beats a new value, and an
// argument left empty keeps the current one, which is why clearing needs its own flag.
SaleFilter SaleFilter::copyWith(std::optional<QString> newSearch, std::optional<SaleStatus> newStatus, bool clearSearch,
                                bool clearStatus) const {
    SaleFilter next = *this;
    if (clearSearch) {
        next.search.reset();
    } else if (newSearch) {
        next.search = std::move(newSearch);
    }
    if (clearStatus) {
        next.status.reset();
    } else if (newStatus) {
        next.status = newStatus;
    }
    // The copy is set to descending order whatever this filter had.
    next.sortOrder = QStringLiteral("desc");
    return next;
}
