/*
 * Reads physical counts from JSON under several alternative key names, and values a count on the
 * device when the server has not done it. The small readers at the top take the first usable key
 * of a list, so the order of the keys is their priority. A result line is first read as a line to
 * count and then gains its counted figures. The local valuation joins counted quantities to lines
 * through rowKey, so whoever fills that map must use the same key.
 */
#include "features/daily_summary/domain/conteo_fisico.h"

#include "core/utils/json_fields.h"
#include "core/utils/money.h"

#include <QJsonArray>

#include <cmath>
#include <initializer_list>

namespace {

// Gives the first key whose text is not empty. An empty text is passed over just like null, so a
// later alias can still answer.
std::optional<QString> readString(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (jsonf::isNullish(value)) continue;
        const QString text = jsonf::textForm(value);
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

std::optional<double> tryDouble(const QJsonValue &value) { return jsonf::lenientDouble(value); }

// Stops at the first key that reads as a number, zero included. Missing and unreadable values both
// end as 0, so a caller that must tell them apart from a real zero needs firstTryDouble.
double readDouble(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (const auto value = tryDouble(json.value(QLatin1String(key)))) return *value;
    return 0;
}

// The same search as readDouble, but none stays distinct from a reported 0. Prices and counted
// quantities depend on that difference.
std::optional<double> firstTryDouble(const QJsonObject &json, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (const auto value = tryDouble(json.value(QLatin1String(key)))) return value;
    return std::nullopt;
}

QJsonValue firstListValue(const QJsonObject &json) {
    return jsonf::firstNonNull(json, {"items", "Items", "lines", "Lines", "physicalInventoryCountItems"});
}

std::optional<QJsonObject> nestedObject(const QJsonObject &json, const char *key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isObject()) return value.toObject();
    return std::nullopt;
}

}  // namespace

// Two lines of the same product share one key, and so also share one counted quantity. The line id
// only serves when the product id is missing or blank.
QString ConteoFisicoLine::rowKey() const {
    const QString trimmed = productId.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? id : trimmed;
}

std::optional<qint64> ConteoFisicoLine::productIdAsInt() const {
    if (!productId) return std::nullopt;
    const QString trimmed = productId->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    // On text such as "A-12", or a number beyond 64 bits, toLongLong gives 0; the flag keeps that
    // 0 from passing for a product id.
    if (!ok) return std::nullopt;
    return value;
}

ConteoFisicoLine ConteoFisicoLine::fromJson(const QJsonObject &json) {
    const std::optional<QJsonObject> product = nestedObject(json, "product");
    ConteoFisicoLine line;
    line.id = readString(json, {"id", "lineId", "itemId", "conteoFisicoItemId", "physicalInventoryCountItemId"})
                  .value_or(QString(QLatin1String("")));
    std::optional<QString> name = readString(json, {"productName", "name", "nombre"});
    // The nested product is asked only when the line itself has no name; its own "name" comes
    // before "productName".
    if (!name && product) name = readString(*product, {"name", "nombre", "productName"});
    line.productName = name.value_or(QStringLiteral("Producto"));

    QJsonValue productId = jsonf::firstNonNull(json, {"productId", "product_id"});
    if (jsonf::isNullish(productId) && product) productId = product->value(QLatin1String("id"));
    // A JSON number is cut toward zero and written as integer text: 12.0 becomes "12". Without
    // this the row key could carry decimals and productIdAsInt would find no integer in it.
    if (productId.isDouble()) {
        const double whole = std::trunc(productId.toDouble());
        line.productId = QString::number(static_cast<qint64>(whole));
    } else {
        line.productId = jsonf::optTextForm(productId);
    }

    line.expectedQuantity = readDouble(json, {"expectedQuantity", "cantidadEsperada", "expected", "quantityExpected"});
    line.unitPrice = firstTryDouble(json, {"unitPrice", "price", "valorUnitario"});
    // The line's own price wins, even when it is 0; the product's price only fills a missing one.
    if (!line.unitPrice && product) line.unitPrice = tryDouble(product->value(QLatin1String("price")));
    return line;
}

ConteoFisicoStartResult ConteoFisicoStartResult::fromJson(const QJsonObject &json) {
    ConteoFisicoStartResult result;
    std::optional<QString> id =
        readString(json, {"conteoFisicoId", "conteoFisico_id", "physicalInventoryCountId", "id"});
    // An id at the top level ends this loop at once. The nested objects are tried in order, and if
    // none has an id the result keeps an empty one instead of failing.
    for (const char *nested : {"conteoFisico", "physicalInventoryCount"}) {
        if (id) break;
        if (const auto object = nestedObject(json, nested)) id = readString(*object, {"id"});
    }
    result.conteoFisicoId = id.value_or(QString(QLatin1String("")));
    const QJsonValue lines = firstListValue(json);
    // Elements that are not objects are skipped here, whereas ConteoFisicoResumen::fromJson
    // rejects the whole list for one of them.
    if (lines.isArray())
        for (const QJsonValue &element : lines.toArray())
            if (element.isObject()) result.lines.append(ConteoFisicoLine::fromJson(element.toObject()));
    return result;
}

ConteoFisicoResumenLine ConteoFisicoResumenLine::fromJson(const QJsonObject &json) {
    // Reusing the other reader keeps the aliases, the default name and the product id rules the
    // same in both kinds of line.
    const ConteoFisicoLine base = ConteoFisicoLine::fromJson(json);
    ConteoFisicoResumenLine line;
    line.id = base.id;
    line.productName = base.productName;
    line.productId = base.productId;
    line.expectedQuantity = base.expectedQuantity;
    // A line without a counted figure is taken as counted at the expected quantity, so it shows no
    // difference unless the answer reports one. A counted 0 is a real count and is kept.
    line.countedQuantity = firstTryDouble(json, {"countedQuantity", "cantidadContada", "actualQuantity", "counted"})
                               .value_or(base.expectedQuantity);
    line.differenceQuantity = readDouble(json, {"differenceQuantity", "difference", "diferencia"});
    // Zero may mean that no difference was reported, so it is worked out again: expected 10 and
    // counted 7 give -3. A non-zero reported difference is kept as it came.
    if (line.differenceQuantity == 0) line.differenceQuantity = line.countedQuantity - line.expectedQuantity;
    line.valuedShortage = firstTryDouble(json, {"valuedShortage", "faltanteValor", "shortageValue"});
    if (!line.valuedShortage) {
        const auto valuedDifference = tryDouble(json.value(QLatin1String("valuedDifference")));
        // Only a negative valued difference is a shortage, stored as a positive amount: -15 gives
        // 15. A surplus leaves the field none.
        if (valuedDifference && *valuedDifference < 0) line.valuedShortage = std::fabs(*valuedDifference);
    }
    return line;
}

ConteoFisicoResumen ConteoFisicoResumen::fromJson(const QJsonObject &json) {
    ConteoFisicoResumen resumen;
    const QJsonValue lines = firstListValue(json);
    if (lines.isArray()) resumen.lines = jsonf::readObjects(lines.toArray(), &ConteoFisicoResumenLine::fromJson);
    resumen.totalSurplusValued = readDouble(json, {"totalSobranteValor", "totalSurplusValue", "totalSobrante",
                                                   "physicalCountTotalSurplusValued", "totalSurplusValued"});
    resumen.totalShortageValued = readDouble(json, {"totalFaltanteValor", "totalShortageValue", "totalFaltante",
                                                    "physicalCountTotalShortageValued", "totalShortageValued"});
    resumen.netValuedImpact = readDouble(json, {"impactoNeto", "netImpact", "neto", "netProductImpact",
                                                "physicalCountNetValuedImpact", "netValuedImpact"});
    // A net of 0 beside a non-zero total is treated as not reported and derived: surplus 20 and
    // shortage 50 give -30. Equal totals still end at 0.
    if (resumen.netValuedImpact == 0 && (resumen.totalSurplusValued != 0 || resumen.totalShortageValued != 0))
        resumen.netValuedImpact = resumen.totalSurplusValued - resumen.totalShortageValued;
    const QJsonValue balanced = jsonf::firstNonNull(json, {"cajaCuadra", "cashBalanced", "isCashBalanced"});
    if (balanced.isBool()) {
        resumen.cashBalanced = balanced.toBool();
    } else if (!jsonf::isNullish(balanced)) {
        // Anything present that is not a boolean is compared as lower-case text. Whatever is
        // neither "true" nor "1" becomes false, not none; none is kept for a missing or null
        // value.
        const QString text = jsonf::textForm(balanced).toLower();
        resumen.cashBalanced = text == QLatin1String("true") || text == QLatin1String("1");
    }
    return resumen;
}

bool conteoFisicoIdIsOfflineDraft(const QString &conteoFisicoId) {
    return conteoFisicoId.trimmed() == kOfflineConteoFisicoId;
}

ConteoFisicoResumen buildLocalPhysicalCountResumen(const QHash<QString, double> &countedByRowKey,
                                                   const QList<ConteoFisicoLine> &lines) {
    ConteoFisicoResumen resumen;
    double surplus = 0;
    double shortage = 0;
    for (const ConteoFisicoLine &line : lines) {
        const auto found = countedByRowKey.constFind(line.rowKey());
        // A missing key means the line was not counted and yields no difference. A stored 0 is a
        // count, and makes the whole expected quantity a shortage.
        const double counted = found != countedByRowKey.constEnd() ? *found : line.expectedQuantity;
        const double difference = counted - line.expectedQuantity;
        // Without a price the difference in units is still reported, but it adds 0 to the totals.
        const double price = line.unitPrice.value_or(0);
        std::optional<double> valuedShortage;
        // Strict on both sides: exactly the tolerance is not valued.
        if (difference > money::kQuantityTolerance) {
            surplus += price * difference;
        } else if (difference < -money::kQuantityTolerance) {
            // The difference is negative here, so it is negated to keep the amount positive:
            // expected 10, counted 8 and price 5 give -2 units and a shortage of 10.
            valuedShortage = price * -difference;
            shortage += *valuedShortage;
        }
        ConteoFisicoResumenLine out;
        // A line without its own id is identified in the result by its trimmed product id.
        if (!line.id.isEmpty()) out.id = line.id;
        else out.id = line.productId.value_or(QString()).trimmed();
        out.productName = line.productName;
        out.expectedQuantity = line.expectedQuantity;
        out.countedQuantity = counted;
        out.differenceQuantity = difference;
        out.valuedShortage = valuedShortage;
        resumen.lines.append(out);
    }
    resumen.totalSurplusValued = surplus;
    resumen.totalShortageValued = shortage;
    // Only products are valued, so cashBalanced stays none: nothing here compares cash.
    resumen.netValuedImpact = surplus - shortage;
    return resumen;
}
