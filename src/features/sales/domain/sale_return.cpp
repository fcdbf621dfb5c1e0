/*
 * Turns sale returns into JSON and back, for the server's answers, the cached documents and the
 * queued requests. Reading is tolerant about where a value sits: a flat key is tried first, then
 * the nested product, location or sale order object, and several fields accept more than one key.
 * Writing uses a single key per field, one the matching reader also accepts, so a document written
 * here can be read again. The request types work the other way round: their toJson builds the body
 * to send, and CreateSaleReturnRequest::fromJson restores it from the queue.
 */
#include "features/sales/domain/sale_return.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/server_time.h"

#include <QJsonArray>

namespace {

// An absent text becomes JSON null, so its key still appears in the written object.
QJsonValue optional(const std::optional<QString> &s) { return s ? QJsonValue(*s) : QJsonValue(); }

// An invalid date is written as null too, just like an absent one.
QJsonValue timeValue(const std::optional<QDateTime> &dt) {
    return dt && dt->isValid() ? QJsonValue(isotime::format(*dt)) : QJsonValue();
}

// The value of `key` inside the nested object `nestedKey`: nothing when the nested value is
// absent or null, and a format error when it is there but not an object.
QJsonValue nested(const QJsonObject &json, const char *nestedKey, const char *key) {
    const QJsonValue n = json.value(QLatin1String(nestedKey));
    // Undefined is what a missing key gives as well, so callers treat a missing parent and a
    // missing child alike.
    if (jsonf::isNullish(n)) return QJsonValue(QJsonValue::Undefined);
    if (!n.isObject())
        throw JsonFormatError(QStringLiteral("Formato inválido: \"%1\" debe ser un objeto")
                                  .arg(QLatin1String(nestedKey))
                                  .toStdString());
    return n.toObject().value(QLatin1String(key));
}

// The value of `key` inside "saleOrder", only when that is an object.
QJsonValue inSaleOrder(const QJsonObject &json, const char *key) {
    // Unlike nested, this never throws: a "saleOrder" that is plain text or a number is simply
    // ignored. That lets orElse take it as an argument, since arguments are evaluated even when
    // the first value is present.
    const QJsonValue n = json.value(QLatin1String("saleOrder"));
    return n.isObject() ? n.toObject().value(QLatin1String(key)) : QJsonValue(QJsonValue::Undefined);
}

QJsonValue orElse(const QJsonValue &first, const QJsonValue &second) {
    return jsonf::isNullish(first) ? second : first;
}

// Any JSON value as text, for ids.
std::optional<QString> idText(const QJsonValue &v) { return jsonf::optTextForm(v); }

// Fields read the same way by the summary and the detail.
template <typename T>
void readCommon(T &r, const QJsonObject &json) {
    r.saleOrderId = idText(orElse(json.value(QLatin1String("saleOrderId")), inSaleOrder(json, "id")));
    const QJsonValue location = json.value(QLatin1String("locationId"));
    // The conditional matters here: nested throws on a malformed "location", and this way it is
    // consulted only when the flat key is missing or null. Passing it through orElse would make a
    // bad "location" fail a record that already has its "locationId".
    r.locationId = idText(jsonf::isNullish(location) ? nested(json, "location", "id") : location);
    const QJsonValue locationName = json.value(QLatin1String("locationName"));
    r.locationName = jsonf::text(jsonf::isNullish(locationName) ? nested(json, "location", "name") : locationName,
                                 QStringLiteral("locationName"));
    // A missing status becomes empty text rather than an error; surrounding blanks are dropped
    // here so later comparisons need not deal with them.
    r.status = jsonf::text(json.value(QLatin1String("status")), QStringLiteral("status")).value_or(QString()).trimmed();
    r.createdAt = parseServerCubaTime(jsonf::optTextForm(json.value(QLatin1String("createdAt"))));
}

// Gives none for text that is not wholly a base 10 number and for one too large for qint64, so
// such an id is never cut short or wrapped.
std::optional<qint64> decimalInteger(const QString &text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Numeric ids go to the server as integers, anything else as text.
QJsonValue idForServer(const QString &id) {
    // "45" goes out as the number 45, while "local_…" stays text. Leading zeros do not survive:
    // "007" is sent as 7.
    if (const auto n = decimalInteger(id)) return QJsonValue(*n);
    return QJsonValue(id);
}

// Treats text made only of blanks as absent, so toJson of a request can leave the key out instead
// of sending an empty value.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &s) {
    if (!s) return std::nullopt;
    const QString t = s->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

}  // namespace

// Takes the product's id and name from the flat keys, and looks into "product" only for the one
// that is missing. A missing quantity or price reads as 0 instead of failing the whole document.
SaleReturnLineItem SaleReturnLineItem::fromJson(const QJsonObject &json) {
    SaleReturnLineItem l;
    l.id = idText(json.value(QLatin1String("id")));
    const QJsonValue productId = json.value(QLatin1String("productId"));
    l.productId = idText(jsonf::isNullish(productId) ? nested(json, "product", "id") : productId);
    const QJsonValue productName = json.value(QLatin1String("productName"));
    l.productName = jsonf::text(jsonf::isNullish(productName) ? nested(json, "product", "name") : productName,
                                QStringLiteral("productName"));
    l.quantity = static_cast<int>(jsonf::integer(json.value(QLatin1String("quantity")), QStringLiteral("quantity")).value_or(0));
    l.unitPrice = jsonf::number(jsonf::firstNonNull(json, {"unitPrice", "unit_price"}), QStringLiteral("unitPrice")).value_or(0);
    const auto total = jsonf::number(jsonf::firstNonNull(json, {"lineTotal", "subtotal"}), QStringLiteral("lineTotal"));
    // The total is worked out only when none was sent: 3 units at 2.50 give 7.50. A total sent as
    // 0 is kept, because the test is on presence, not on value.
    l.lineTotal = total ? *total : l.quantity * l.unitPrice;
    return l;
}

QJsonObject SaleReturnLineItem::toJson() const {
    return QJsonObject{{QStringLiteral("id"), optional(id)},
                       {QStringLiteral("productId"), optional(productId)},
                       {QStringLiteral("productName"), optional(productName)},
                       {QStringLiteral("quantity"), quantity},
                       {QStringLiteral("unitPrice"), unitPrice},
                       {QStringLiteral("lineTotal"), lineTotal}};
}

// The fields shared with the detail come from readCommon; the rest are read here because the keys
// accepted differ between the two. The folio, for example, may also come as a bare "folio" here,
// which the detail does not accept at the top level.
SaleReturnSummary SaleReturnSummary::fromJson(const QJsonObject &json) {
    SaleReturnSummary s;
    s.id = jsonf::optTextForm(json.value(QLatin1String("id"))).value_or(QString());
    readCommon(s, json);
    s.saleOrderFolio = jsonf::text(orElse(jsonf::firstNonNull(json, {"saleOrderFolio", "folio"}), inSaleOrder(json, "folio")),
                                   QStringLiteral("saleOrderFolio"));
    // toJson writes this figure as "totalAmount" and writes no "total", so a cached document is
    // read through the second key.
    s.totalAmount = jsonf::number(jsonf::firstNonNull(json, {"total", "totalAmount", "amount"}), QStringLiteral("total")).value_or(0);
    s.userFullName = jsonf::text(jsonf::firstNonNull(json, {"userFullName", "createdByUserName", "userName"}),
                                 QStringLiteral("userFullName"));
    s.shiftId = jsonf::lenientInteger(jsonf::firstNonNull(json, {"shiftId", "ShiftId"}));
    s.clientReference = jsonf::text(json.value(QLatin1String("clientReference")), QStringLiteral("clientReference"));
    return s;
}

QJsonObject SaleReturnSummary::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("saleOrderId"), optional(saleOrderId)},
                  {QStringLiteral("saleOrderFolio"), optional(saleOrderFolio)},
                  {QStringLiteral("locationId"), optional(locationId)},
                  {QStringLiteral("locationName"), optional(locationName)},
                  {QStringLiteral("totalAmount"), totalAmount},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("createdAt"), timeValue(createdAt)},
                  {QStringLiteral("userFullName"), optional(userFullName)}};
    // These two keys are left out when there is no value, whereas the optional fields above are
    // written as null.
    if (shiftId) o.insert(QStringLiteral("shiftId"), *shiftId);
    if (clientReference) o.insert(QStringLiteral("clientReference"), *clientReference);
    return o;
}

// Accepts fewer keys than the summary for the total, the user and the folio, but more for the id.
// A key added to one reader does not reach the other unless it goes into readCommon.
SaleReturnDetail SaleReturnDetail::fromJson(const QJsonObject &json) {
    SaleReturnDetail d;
    d.id = jsonf::optTextForm(jsonf::firstNonNull(json, {"id", "saleReturnId", "returnId"})).value_or(QString());
    readCommon(d, json);
    d.saleOrderFolio = jsonf::text(orElse(json.value(QLatin1String("saleOrderFolio")), inSaleOrder(json, "folio")),
                                   QStringLiteral("saleOrderFolio"));
    d.reason = jsonf::text(json.value(QLatin1String("reason")), QStringLiteral("reason"));
    d.notes = jsonf::text(json.value(QLatin1String("notes")), QStringLiteral("notes"));
    d.totalAmount = jsonf::number(jsonf::firstNonNull(json, {"total", "totalAmount"}), QStringLiteral("total")).value_or(0);
    d.userFullName = jsonf::text(jsonf::firstNonNull(json, {"userFullName", "createdByUserName"}), QStringLiteral("userFullName"));
    d.sentByName = jsonf::text(json.value(QLatin1String("sentByName")), QStringLiteral("sentByName"));
    const QJsonValue items = jsonf::firstNonNull(json, {"items", "saleReturnItems", "lines"});
    // Without any of the list keys the detail has no lines and is still valid; a value that is not
    // a list is an error, whichever key it came under.
    if (!jsonf::isNullish(items)) {
        if (!items.isArray()) throw JsonFormatError("Formato inválido: \"items\" debe ser una lista");
        d.items = jsonf::readObjects(items.toArray(), &SaleReturnLineItem::fromJson);
    }
    d.clientReference = jsonf::text(json.value(QLatin1String("clientReference")), QStringLiteral("clientReference"));
    return d;
}

QJsonObject SaleReturnDetail::toJson() const {
    // The lines are gathered first and always written, so a return without lines stores an empty
    // list rather than null.
    QJsonArray lines;
    for (const auto &item : items) lines.append(item.toJson());
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("saleOrderId"), optional(saleOrderId)},
                  {QStringLiteral("saleOrderFolio"), optional(saleOrderFolio)},
                  {QStringLiteral("locationId"), optional(locationId)},
                  {QStringLiteral("locationName"), optional(locationName)},
                  {QStringLiteral("reason"), optional(reason)},
                  {QStringLiteral("notes"), optional(notes)},
                  {QStringLiteral("totalAmount"), totalAmount},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("createdAt"), timeValue(createdAt)},
                  {QStringLiteral("userFullName"), optional(userFullName)},
                  {QStringLiteral("items"), lines}};
    if (clientReference) o.insert(QStringLiteral("clientReference"), *clientReference);
    if (sentByName) o.insert(QStringLiteral("sentByName"), *sentByName);
    return o;
}

// Copies field by field; the reason, the notes, the sender and the lines have no place in a row.
// Summaries compare by all their fields, so a row made here is not equal to one of the same return
// that carries a shift id.
SaleReturnSummary SaleReturnDetail::toSummary() const {
    SaleReturnSummary s;
    s.id = id;
    s.saleOrderId = saleOrderId;
    s.saleOrderFolio = saleOrderFolio;
    s.locationId = locationId;
    s.locationName = locationName;
    s.totalAmount = totalAmount;
    s.status = status;
    s.createdAt = createdAt;
    s.userFullName = userFullName;
    s.clientReference = clientReference;
    return s;
}

QJsonObject CreateSaleReturnLineRequest::toJson() const {
    // The id follows the same rule as the sale's: digits go as an integer, other text unchanged.
    return QJsonObject{{QStringLiteral("saleOrderItemId"), idForServer(saleOrderItemId)},
                       {QStringLiteral("quantity"), quantity}};
}

QJsonObject CreateSaleReturnRequest::toJson() const {
    QJsonObject o{{QStringLiteral("saleOrderId"), idForServer(saleOrderId)}};
    // Blank optional texts are dropped from the body, so a reason of only spaces comes back from
    // the queue as no reason at all. The texts that remain are sent trimmed.
    if (const auto c = trimmedNonEmpty(clientReference)) o.insert(QStringLiteral("clientReference"), *c);
    if (const auto r = trimmedNonEmpty(reason)) o.insert(QStringLiteral("reason"), *r);
    if (const auto n = trimmedNonEmpty(notes)) o.insert(QStringLiteral("notes"), *n);
    QJsonArray lines;
    for (const auto &item : items) lines.append(item.toJson());
    o.insert(QStringLiteral("items"), lines);
    return o;
}

// Restores what toJson wrote, except the origin, which is never in the body and stays unset here.
CreateSaleReturnRequest CreateSaleReturnRequest::fromJson(const QJsonObject &json) {
    CreateSaleReturnRequest r;
    // The id may have been queued as a number, so it is read in its text form: "45" is written as
    // 45 and becomes "45" again.
    r.saleOrderId = jsonf::textForm(json.value(QLatin1String("saleOrderId")));
    r.clientReference = jsonf::text(json.value(QLatin1String("clientReference")), QStringLiteral("clientReference"));
    r.reason = jsonf::text(json.value(QLatin1String("reason")), QStringLiteral("reason"));
    r.notes = jsonf::text(json.value(QLatin1String("notes")), QStringLiteral("notes"));
    const QJsonValue items = json.value(QLatin1String("items"));
    if (!jsonf::isNullish(items)) {
        if (!items.isArray()) throw JsonFormatError("Formato inválido: \"items\" debe ser una lista");
        r.items = jsonf::readObjects(items.toArray(), [](const QJsonObject &line) {
            const auto quantity = jsonf::integer(line.value(QLatin1String("quantity")), QStringLiteral("quantity"));
            // There is no fallback to 0 as in SaleReturnLineItem::fromJson: this quantity will be
            // sent to the server, so a line without one stops the reading.
            if (!quantity) throw JsonFormatError("Formato inválido: la línea de devolución no tiene \"quantity\"");
            return CreateSaleReturnLineRequest{jsonf::textForm(line.value(QLatin1String("saleOrderItemId"))),
                                               static_cast<int>(*quantity)};
        });
    }
    return r;
}

QString saleReturnStatusDisplayLabel(const QString &status) {
    const QString trimmed = status.trimmed();
    // Only the comparison is in lower case; any other status, such as "Pendiente sinc.", keeps its
    // own capitals.
    if (trimmed.toLower() == QLatin1String("completed")) return QStringLiteral("Completada");
    return trimmed;
}
