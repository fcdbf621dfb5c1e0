/*
 * Turns sale requests into the JSON bodies the server takes, reads queued ones back, and works out
 * what the customer pays. A request's toJson calls toJson on its lines and payments;
 * toQueuePayload starts from that same body and swaps in lines that also hold the product name,
 * and fromQueuePayload reverses it through readLine and the payment's fromJson. Writers leave out
 * optional values that do not apply, and readers turn those gaps into nullopt, empty lists or 0,
 * so a key must change on both sides together. Totals are computed from the request's own fields
 * and are not written to the body.
 */
#include "features/sales/domain/sale_request.h"

#include "core/utils/json_fields.h"
#include "core/utils/money.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Keys used by both a writer and a reader below; payloads already queued hold these spellings.
const QString kItems = QStringLiteral("items");
const QString kPayments = QStringLiteral("payments");
const QString kProductName = QStringLiteral("productName");
const QString kCurrencyId = QStringLiteral("currencyId");
const QString kTender = QStringLiteral("tenderDenominations");
const QString kChange = QStringLiteral("changeDenominations");

// Absent and whitespace-only count alike, so callers that pass this test may dereference the
// optional.
bool isBlank(const std::optional<QString> &s) { return !s || s->trimmed().isEmpty(); }

// An id as the server wants it: a whole number (optional sign, decimal digits) goes as a JSON
// integer, any other text as the trimmed text; an id of nothing but blanks goes as it is. A whole
// number too large for an integer goes as text rather than silently changed.
QJsonValue coerceJsonId(const QString &id) {
    // For example " 007 " goes as the number 7, while "12a" and "1.5" stay text.
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) return QJsonValue(id);
    qsizetype digitsFrom = (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-')) ? 1 : 0;
    // A lone sign has no digits to convert.
    if (digitsFrom == trimmed.size()) return QJsonValue(trimmed);
    for (qsizetype i = digitsFrom; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QJsonValue(trimmed);
    }
    bool ok = false;
    // Fails only on overflow by now, since the loop has let through nothing but digits after the
    // sign.
    const qint64 n = trimmed.toLongLong(&ok, 10);
    return ok ? QJsonValue(n) : QJsonValue(trimmed);
}

// A required JSON number.
double requiredNumber(const QJsonObject &json, const QString &key) {
    const auto n = jsonf::number(json.value(key), key);
    if (!n) throw JsonFormatError(QStringLiteral("Formato inválido: falta \"%1\"").arg(key).toStdString());
    return *n;
}

// A required JSON number truncated toward zero; a value no integer can hold is refused.
qint64 requiredInteger(const QJsonObject &json, const QString &key) {
    const double d = requiredNumber(json, key);
    // The bound lies just under the qint64 limit of about 9.223e18, because casting a double
    // beyond that limit is undefined. NaN compares false with any bound, so it needs the separate
    // isfinite test.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        throw JsonFormatError(QStringLiteral("Formato inválido: \"%1\" está fuera de rango").arg(key).toStdString());
    return static_cast<qint64>(std::trunc(d));
}

// Keeps an absent number distinct from 0: a line without a unit price is written again without
// one, while callers that want a default add value_or.
std::optional<double> optionalNumber(const QJsonObject &json, const QString &key) {
    return jsonf::number(json.value(key), key);
}

// Text form trimmed; nothing when absent, null or blank.
std::optional<QString> trimmedText(const QJsonValue &v) {
    const auto t = jsonf::optTextForm(v);
    if (!t) return std::nullopt;
    const QString trimmed = t->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Works for any element type with a toJson that returns a JSON object; list order is kept.
template <typename T>
QJsonArray arrayOf(const QList<T> &list) {
    QJsonArray out;
    for (const auto &entry : list) out.append(entry.toJson());
    return out;
}

// An empty list leaves its key out, which readDenominations reads back as an empty list.
void insertDenominations(QJsonObject &o, const CreateSaleOrderPaymentRequest &p) {
    if (!p.tenderDenominations.isEmpty()) o.insert(kTender, arrayOf(p.tenderDenominations));
    if (!p.changeDenominations.isEmpty()) o.insert(kChange, arrayOf(p.changeDenominations));
}

// A list member that is there only when it is a JSON array; each element must be an object.
QList<PaymentDenominationLine> readDenominations(const QJsonObject &json, const QString &key) {
    const QJsonValue v = json.value(key);
    if (!v.isArray()) return {};
    return jsonf::readObjects(v.toArray(), &PaymentDenominationLine::fromJson);
}

// Only the quantity is mandatory here; a missing id or name becomes empty text and a missing
// discount 0.
CreateSaleLineRequest readLine(const QJsonObject &json) {
    CreateSaleLineRequest line;
    line.productId = jsonf::optTextForm(json.value(QStringLiteral("productId"))).value_or(QString());
    line.productName = jsonf::optTextForm(json.value(kProductName)).value_or(QString());
    line.quantity = requiredInteger(json, QStringLiteral("quantity"));
    line.unitPrice = optionalNumber(json, QStringLiteral("unitPrice"));
    line.discount = optionalNumber(json, QStringLiteral("discount")).value_or(0);
    return line;
}

}  // namespace

QJsonObject PaymentDenominationLine::toJson() const {
    return QJsonObject{{QStringLiteral("value"), value}, {QStringLiteral("quantity"), quantity}};
}

PaymentDenominationLine PaymentDenominationLine::fromJson(const QJsonObject &json) {
    PaymentDenominationLine line;
    line.value = requiredNumber(json, QStringLiteral("value"));
    line.quantity = requiredInteger(json, QStringLiteral("quantity"));
    return line;
}

// With 2 decimals, 3 units at 2.346 less 0.504 give 2.35, then 7.05, then 7.05 - 0.50 = 6.55.
// Rounding only at the end would give 6.53, so the order of the steps matters. The last rounding
// removes the binary residue of the subtraction.
double CreateSaleLineRequest::subtotal(int decimals) const {
    const double price = money::round(unitPrice.value_or(0), decimals);
    const double gross = money::round(static_cast<double>(quantity) * price, decimals);
    return money::round(gross - money::round(discount, decimals), decimals);
}

QJsonObject CreateSaleLineRequest::toJson() const {
    QJsonObject o{{QStringLiteral("productId"), coerceJsonId(productId)}, {QStringLiteral("quantity"), quantity}};
    if (unitPrice) o.insert(QStringLiteral("unitPrice"), *unitPrice);
    o.insert(QStringLiteral("discount"), discount);
    return o;
}

bool CreateSaleOrderPaymentRequest::isMulticurrencyForeign() const {
    // Written so that a rate or amount that is not a number counts as not above 0.
    return !isBlank(currencyId) && amountForeign && *amountForeign > 0 && exchangeRateSnapshot &&
           *exchangeRateSnapshot > 0;
}

bool CreateSaleOrderPaymentRequest::hasDenominationLines() const {
    return !tenderDenominations.isEmpty() || !changeDenominations.isEmpty();
}

// Both branches write their currency under the same "currencyId" key. What tells them apart on
// reading is whether a positive "amountForeign" and "exchangeRateSnapshot" come with it.
QJsonObject CreateSaleOrderPaymentRequest::toJson() const {
    QJsonObject o{{QStringLiteral("paymentMethodId"), paymentMethodId}, {QStringLiteral("amount"), amount}};
    if (baseAmount) o.insert(QStringLiteral("baseAmount"), *baseAmount);
    if (!isBlank(reference)) o.insert(QStringLiteral("reference"), reference->trimmed());
    if (isMulticurrencyForeign()) {
        o.insert(kCurrencyId, coerceJsonId(currencyId->trimmed()));
        o.insert(QStringLiteral("amountForeign"), *amountForeign);
        o.insert(QStringLiteral("exchangeRateSnapshot"), *exchangeRateSnapshot);
        // Kept within 0 to 8 here and again in fromJson, so 12 goes out as 8.
        if (currencyDecimals) o.insert(QStringLiteral("currencyDecimals"), std::clamp(*currencyDecimals, 0, 8));
        insertDenominations(o, *this);
    } else if (hasDenominationLines() && !isBlank(denominationCurrencyId)) {
        o.insert(kCurrencyId, coerceJsonId(denominationCurrencyId->trimmed()));
        insertDenominations(o, *this);
    }
    return o;
}

CreateSaleOrderPaymentRequest CreateSaleOrderPaymentRequest::fromJson(const QJsonObject &json) {
    CreateSaleOrderPaymentRequest p;
    p.reference = trimmedText(jsonf::firstNonNull(json, {"reference", "paymentReference"}));
    // Held in locals first, because the field that takes the currency is known only once the
    // amounts and the denomination lists have been read.
    const auto foreignAmount = optionalNumber(json, QStringLiteral("amountForeign"));
    const auto rate = optionalNumber(json, QStringLiteral("exchangeRateSnapshot"));
    const auto currency = jsonf::optTextForm(json.value(kCurrencyId));
    p.tenderDenominations = readDenominations(json, kTender);
    p.changeDenominations = readDenominations(json, kChange);
    p.paymentMethodId = requiredInteger(json, QStringLiteral("paymentMethodId"));
    p.amount = requiredNumber(json, QStringLiteral("amount"));
    p.baseAmount = optionalNumber(json, QStringLiteral("baseAmount"));

    // The same test as isMulticurrencyForeign, which picks the branch when writing; the two must
    // stay in step or a queued payment would change kind on replay.
    const bool foreign = !isBlank(currency) && foreignAmount && *foreignAmount > 0 && rate && *rate > 0;
    if (foreign) {
        p.currencyId = currency;
        p.amountForeign = foreignAmount;
        p.exchangeRateSnapshot = rate;
        if (const QJsonValue d = json.value(QStringLiteral("currencyDecimals")); d.isDouble())
            p.currencyDecimals = std::clamp(int(d.toDouble()), 0, 8);
    } else if (!isBlank(currency) && p.hasDenominationLines()) {
        // Without foreign figures the currency describes the counted notes; with no notes either,
        // it is dropped.
        p.denominationCurrencyId = currency;
    }
    return p;
}

// Absent payments loop over an empty list and give 0.
double CreateSaleRequest::surcharge() const {
    double sum = 0.0;
    for (const CreateSaleOrderPaymentRequest &payment : payments.value_or(QList<CreateSaleOrderPaymentRequest>{})) {
        if (!payment.baseAmount) continue;
        // An amount of 103.50 on a base of 100 adds 3.50; 95 on a base of 100 adds 0, so one
        // payment cannot lower another's surcharge.
        sum += std::max(0.0, money::round(payment.amount - *payment.baseAmount, 2));
    }
    return money::round(sum, 2);
}

// Lines of 6.55 and 10.00, a discount of 1.00 and a surcharge of 3.50 make 19.05.
double CreateSaleRequest::total() const {
    double sum = 0.0;
    for (const auto &line : items) sum += line.subtotal(moneyDecimals);
    return money::round(sum - money::round(discountAmount, moneyDecimals) + surcharge(), moneyDecimals);
}

// Blank contacts, empty notes and empty payment lists are left out, but notes of only spaces go as
// they are. The origin and clientReference are not written here, so the queue payload lacks them
// too.
QJsonObject CreateSaleRequest::toJson() const {
    QJsonObject o{{QStringLiteral("locationId"), coerceJsonId(locationId)}};
    if (!isBlank(contactId)) o.insert(QStringLiteral("contactId"), coerceJsonId(contactId->trimmed()));
    if (notes && !notes->isEmpty()) o.insert(QStringLiteral("notes"), *notes);
    o.insert(QStringLiteral("discountAmount"), discountAmount);
    o.insert(kItems, arrayOf(items));
    if (payments && !payments->isEmpty()) o.insert(kPayments, arrayOf(*payments));
    return o;
}

QJsonObject CreateSaleRequest::toQueuePayload() const {
    QJsonObject o = toJson();
    QJsonArray lines;
    for (const auto &line : items) {
        QJsonObject l = line.toJson();
        l.insert(kProductName, line.productName);
        lines.append(l);
    }
    // Inserting under an existing key replaces it, so the lines without names from toJson give way
    // to these.
    o.insert(kItems, lines);
    return o;
}

// Ids are read in text form because coerceJsonId may have written them as numbers. Members the
// payload does not hold, such as the location and contact names, keep their defaults.
CreateSaleRequest CreateSaleRequest::fromQueuePayload(const QJsonObject &json) {
    CreateSaleRequest r;
    r.locationId = jsonf::optTextForm(json.value(QStringLiteral("locationId"))).value_or(QString());
    r.contactId = trimmedText(json.value(QStringLiteral("contactId")));
    r.notes = trimmedText(json.value(QStringLiteral("notes")));
    r.discountAmount = optionalNumber(json, QStringLiteral("discountAmount")).value_or(0);
    const QJsonValue items = json.value(kItems);
    // A missing list of items is an error, whereas missing payments simply stay absent, as toJson
    // omits them when there are none.
    if (!items.isArray()) throw JsonFormatError("Formato inválido: \"items\" debe ser una lista");
    r.items = jsonf::readObjects(items.toArray(), &readLine);
    const QJsonValue payments = json.value(kPayments);
    if (payments.isArray())
        r.payments = jsonf::readObjects(payments.toArray(), &CreateSaleOrderPaymentRequest::fromJson);
    return r;
}

// Unlike a new sale, empty notes and empty lists are sent when set, so nullopt alone means "leave
// unchanged" for them. Blank ids are still omitted.
QJsonObject UpdateSaleRequest::toJson() const {
    QJsonObject o;
    if (!isBlank(locationId)) o.insert(QStringLiteral("locationId"), coerceJsonId(locationId->trimmed()));
    if (!isBlank(contactId)) o.insert(QStringLiteral("contactId"), coerceJsonId(contactId->trimmed()));
    if (notes) o.insert(QStringLiteral("notes"), *notes);
    if (discountAmount) o.insert(QStringLiteral("discountAmount"), *discountAmount);
    if (items) o.insert(kItems, arrayOf(*items));
    if (payments) o.insert(kPayments, arrayOf(*payments));
    return o;
}
