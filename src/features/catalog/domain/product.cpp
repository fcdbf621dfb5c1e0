/*
 * Reads products from JSON and answers where they can be sold. Product::fromJson hands the fields
 * that come in several shapes to the helpers above it, each of which tries its keys in a fixed
 * order of priority. What they leave unset or empty matters later: the selling rules fall back to
 * the product type when the inventory flag is unset, and take an empty offer list as no
 * restriction.
 */
#include "features/catalog/domain/product.h"

#include "core/utils/json_fields.h"

#include <QJsonArray>

namespace {

// The first key whose value, in text form and trimmed, is not empty.
std::optional<QString> firstString(const QJsonObject &json, std::initializer_list<const char *> keys) {
    // A blank value does not stop the search: a "sku" of spaces with a "code" of "A-1" gives
    // "A-1".
    for (const char *k : keys) {
        const QJsonValue v = json.value(QLatin1String(k));
        if (jsonf::isNullish(v)) continue;
        const QString s = jsonf::textForm(v).trimmed();
        if (!s.isEmpty()) return s;
    }
    return std::nullopt;
}

// Keeps one text for each entry, null ones included; the nested shape in parseOfferLocationIds
// skips those instead.
QStringList textForms(const QJsonArray &list) {
    QStringList out;
    out.reserve(list.size());
    for (const QJsonValue &v : list) out << jsonf::textForm(v);
    return out;
}

// The first key that holds an array wins, even an empty one: "offerLocationIds" as [] gives no ids
// although "locationIds" may list some. A value of another type is passed over without an error.
QStringList parseOfferLocationIds(const QJsonObject &json) {
    if (json.value(QLatin1String("offerLocationIds")).isArray())
        return textForms(json.value(QLatin1String("offerLocationIds")).toArray());
    if (json.value(QLatin1String("locationIds")).isArray())
        return textForms(json.value(QLatin1String("locationIds")).toArray());
    const QJsonValue nested =
        jsonf::firstNonNull(json, {"offerLocations", "productLocations", "productOfferLocations"});
    if (!nested.isArray()) return {};
    QStringList out;
    for (const QJsonValue &entry : nested.toArray()) {
        QJsonValue taken = entry;
        if (entry.isObject()) {
            const QJsonObject o = entry.toObject();
            // The entry's own id comes last, because it may identify the link and not the store:
            // an entry with id 9 and a location whose id is 4 gives 4.
            taken = o.value(QLatin1String("locationId"));
            if (jsonf::isNullish(taken) && o.value(QLatin1String("location")).isObject())
                taken = o.value(QLatin1String("location")).toObject().value(QLatin1String("id"));
            if (jsonf::isNullish(taken)) taken = o.value(QLatin1String("id"));
        }
        // Entries without a usable id are dropped, so the result can be shorter than the list.
        if (!jsonf::isNullish(taken)) out << jsonf::textForm(taken);
    }
    return out;
}

std::optional<QString> parseProductionLocationId(const QJsonObject &json) {
    QJsonValue v = jsonf::firstNonNull(
        json, {"productionLocationId", "elaborationLocationId", "elaboratedLocationId"});
    // The nested object counts only when none of the flat keys holds a value.
    if (jsonf::isNullish(v) && json.value(QLatin1String("productionLocation")).isObject()) {
        v = jsonf::firstNonNull(json.value(QLatin1String("productionLocation")).toObject(),
                                {"id", "locationId"});
    }
    return jsonf::optTextForm(v);
}

std::optional<bool> parseTracksInventory(const QJsonObject &json) {
    // The first key present decides, even when it holds null.
    for (const char *k : {"tracksInventory", "isInventoryTracked", "inventariable", "isInventoriable"}) {
        // A null under the first key present leaves the flag unset even if a later key says true,
        // and effectiveTracksInventory() then decides from the product type.
        if (json.contains(QLatin1String(k)))
            return jsonf::flag(json.value(QLatin1String(k)), QString::fromLatin1(k));
    }
    return std::nullopt;
}

// Read and checked for type, but not kept: an ill-typed value still makes the product unreadable.
void checkUnkeptFields(const QJsonObject &json) {
    const QJsonValue tags = json.value(QLatin1String("tagIds"));
    if (!jsonf::isNullish(tags) && !tags.isArray())
        throw JsonFormatError("Formato inválido: \"tagIds\" debe ser una lista");
    const QJsonValue images = json.value(QLatin1String("productImages"));
    if (!jsonf::isNullish(images)) {
        if (!images.isArray()) throw JsonFormatError("Formato inválido: \"productImages\" debe ser una lista");
        for (const QJsonValue &img : images.toArray()) {
            if (!img.isObject())
                throw JsonFormatError("Formato inválido: cada entrada de \"productImages\" debe ser un objeto");
            // Called only for the exception it may throw; the image itself is discarded.
            ProductImage::fromJson(img.toObject());
        }
    }
    jsonf::text(json.value(QLatin1String("createdAt")), QStringLiteral("createdAt"));
    jsonf::text(json.value(QLatin1String("updatedAt")), QStringLiteral("updatedAt"));
}

}  // namespace

ProductImage ProductImage::fromJson(const QJsonObject &json) {
    ProductImage img;
    img.id = jsonf::textForm(json.value(QLatin1String("id")));
    img.url = jsonf::text(jsonf::firstNonNull(json, {"url", "imageUrl"}), QStringLiteral("url")).value_or(QString());
    img.isMain = jsonf::flag(jsonf::firstNonNull(json, {"isMain", "isPrimary"}), QStringLiteral("isMain")).value_or(false);
    img.displayOrder = static_cast<int>(
        jsonf::integer(jsonf::firstNonNull(json, {"displayOrder", "order"}), QStringLiteral("displayOrder")).value_or(0));
    return img;
}

Product Product::fromJson(const QJsonObject &json) {
    const auto at = [&json](const char *k) { return json.value(QLatin1String(k)); };
    Product p;
    p.id = jsonf::textForm(at("id"));
    p.name = jsonf::text(at("name"), QStringLiteral("name")).value_or(QString());
    p.sku = firstString(json, {"sku", "code", "productCode", "internalCode", "codigo", "Codigo"});
    p.barcode = firstString(json, {"barcode", "Barcode", "ean", "EAN", "upc", "UPC", "codigoBarras",
                                   "codigo_barras", "barCode"});
    p.description = jsonf::text(at("description"), QStringLiteral("description"));
    p.price = jsonf::number(jsonf::firstNonNull(json, {"price", "salePrice", "precio"}), QStringLiteral("price"));
    p.cost = jsonf::number(jsonf::firstNonNull(json, {"cost", "costo"}), QStringLiteral("cost"));
    p.categoryId = jsonf::optTextForm(at("categoryId"));
    p.categoryName = jsonf::text(at("categoryName"), QStringLiteral("categoryName"));
    // The nested category serves only when the flat name is absent; an empty flat name counts as
    // present and is kept.
    if (!p.categoryName && at("category").isObject())
        p.categoryName = jsonf::text(at("category").toObject().value(QLatin1String("name")),
                                     QStringLiteral("category.name"));
    p.imageUrl = jsonf::text(jsonf::firstNonNull(json, {"imageUrl", "imagenUrl", "image"}), QStringLiteral("imageUrl"));
    p.isAvailable = jsonf::flag(at("isAvailable"), QStringLiteral("isAvailable")).value_or(true);
    p.isForSale = jsonf::flag(at("isForSale"), QStringLiteral("isForSale")).value_or(true);
    p.tipo = jsonf::text(at("tipo"), QStringLiteral("tipo"));
    p.offerLocationIds = parseOfferLocationIds(json);
    p.productionLocationId = parseProductionLocationId(json);
    p.tracksInventory = parseTracksInventory(json);
    checkUnkeptFields(json);
    return p;
}

// An explicit flag wins over the type. Without one, a type containing "servicio" or "elabor" in
// any letter case, such as "Elaborado", is not tracked; other types, and a product without a type,
// are.
bool Product::effectiveTracksInventory() const {
    if (tracksInventory) return *tracksInventory;
    const QString t = tipo.value_or(QString()).toLower();
    if (t.contains(QLatin1String("servicio")) || t.contains(QLatin1String("elabor"))) return false;
    return true;
}

// The first rule that applies decides alone, so their order matters. A product made at store A is
// refused at store B even when B has it in stock. The set is not tied to storeId here: the caller
// must pass the stock of that same store.
bool Product::isSellableAtStore(const QString &storeId, const QSet<QString> &stockedProductIds) const {
    if (!isOnSale()) return false;
    if (productionLocationId && !productionLocationId->isEmpty()) return *productionLocationId == storeId;
    // For a tracked product stock settles the matter, and offerLocationIds is not consulted.
    if (effectiveTracksInventory()) return stockedProductIds.contains(id);
    if (!offerLocationIds.isEmpty()) return offerLocationIds.contains(storeId);
    return true;
}

// Looks at neither stock nor production store, so it can say yes where isSellableAtStore() says
// no, as for a tracked product on sale with an empty offer list and no stock.
bool Product::isOfferedAtLocation(const QString &locationId) const {
    if (!isOnSale()) return false;
    if (offerLocationIds.isEmpty()) return true;
    return offerLocationIds.contains(locationId);
}
