// Stock rows, lots, conversions and stock movements.
#include "api.h"
#include "domain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace backoffice {

namespace {

std::optional<std::string> updatedAfter(const Ctx &ctx) {
    auto text = ctx.query("updatedAfter");
    if (!text || trim(*text).empty()) return std::nullopt;
    auto ms = parseInstant(trim(*text), 0);
    if (!ms) throw badRequest("Fecha updatedAfter inválida.");
    return isoFromMs(*ms);
}

std::optional<int64_t> locationFilter(const Ctx &ctx) {
    auto text = ctx.query("locationId");
    if (!text || trim(*text).empty()) return std::nullopt;
    auto id = parsePositiveId(trim(*text));
    if (!id) throw notFound("Tienda no encontrada.");
    return id;
}

// The total and the ids of one page of a list of the organisation, or of one store when `store`
// is given (the list's WHERE then also asks for its location).
struct IdPage {
    int64_t total = 0;
    std::vector<int64_t> ids;
};

IdPage idPage(Ctx &ctx, std::string fromWhere, const std::optional<int64_t> &store,
              const std::vector<std::string> &keys, bool ascending, const Paging &paging) {
    IdPage page;
    if (!store) {
        page.total = ctx.db.count("SELECT COUNT(*)" + fromWhere, ctx.org());
        page.ids = pageIds(ctx.db, fromWhere, keys, ascending, paging, page.total, ctx.org());
        return page;
    }
    fromWhere += " AND location_id=?";
    page.total = ctx.db.count("SELECT COUNT(*)" + fromWhere, ctx.org(), *store);
    page.ids = pageIds(ctx.db, fromWhere, keys, ascending, paging, page.total, ctx.org(), *store);
    return page;
}

Reply inventory(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 100);
    // Every change time is at or after the empty text, so without a time the range is the whole
    // organisation and the index on (organisation, change time) still serves it.
    const std::string since = updatedAfter(ctx).value_or("");
    // Ordered by the change time, then the id, so the last row of a page tells how far a pull got.
    const bool ascending = toLower(ctx.query("sortOrder").value_or("asc")) != "desc";
    // A store asked for is one of the caller's, and the answer is its stock only.
    const auto store = locationFilter(ctx);
    if (store) requireLocation(ctx, *store, 404, "Tienda no encontrada.");
    const std::string fromWhere = std::string(" FROM inventory_items WHERE organization_id=? AND updated_at >= ?") +
                                  (store ? " AND location_id=?" : " AND ? IS NULL");
    const int64_t total = ctx.db.count("SELECT COUNT(*)" + fromWhere, ctx.org(), since, store);
    // Every row's product and store exist (foreign keys), so the ids alone make the page; its
    // rows are then read with their names and the first automatic conversion of their product.
    const std::vector<int64_t> ids =
        pageIds(ctx.db, fromWhere, {"updated_at", "id"}, ascending, paging, total, ctx.org(), since, store);
    auto rows = ctx.db.query(
        "SELECT i.id, i.product_id, p.name, p.image_url, i.location_id, l.name, i.current_stock, i.minimum_stock, "
        "p.unit_of_measure, i.created_at, i.updated_at, k.to_product_id, tp.name, t.current_stock "
        "FROM json_each(?) pg CROSS JOIN inventory_items i ON i.id = pg.value JOIN products p ON p.id = i.product_id "
        "JOIN locations l ON l.id = i.location_id "
        "LEFT JOIN (SELECT from_product_id, MIN(id) AS id FROM product_conversion_links WHERE is_active = 1 AND "
        "auto_apply_on_sale = 1 GROUP BY from_product_id) fk ON fk.from_product_id = i.product_id "
        "LEFT JOIN product_conversion_links k ON k.id = fk.id LEFT JOIN products tp ON tp.id = k.to_product_id "
        "LEFT JOIN inventory_items t ON t.product_id = k.to_product_id AND t.location_id = i.location_id "
        "ORDER BY pg.key",
        idArray(ids));
    json items = json::array();
    while (rows.step()) {
        const bool source = !rows.isNull(11);
        items.push_back({{"id", std::to_string(rows.i64(0))},
                         {"productId", std::to_string(rows.i64(1))},
                         {"productName", rows.str(2)},
                         {"productImageUrl", optText(rows.optStr(3))},
                         {"locationId", rows.i64(4)},
                         {"locationName", rows.str(5)},
                         {"currentStock", rows.dbl(6)},
                         {"minimumStock", rows.optDbl(7).value_or(0.0)},
                         {"unitOfMeasure", rows.optStr(8).value_or("u")},
                         {"createdAt", rows.str(9)},
                         {"updatedAt", rows.str(10)},
                         {"displayWholeParentUnits", source ? json(rows.dbl(6)) : json(nullptr)},
                         {"displayOpenBagInChildSaleUnits", source ? json(rows.optDbl(13).value_or(0.0)) : json(nullptr)},
                         {"displayOpenBagChildProductId", source ? json(rows.i64(11)) : json(nullptr)},
                         {"displayOpenBagChildProductName", source ? json(rows.str(12)) : json(nullptr)}});
    }
    return ok(pageJson(std::move(items), total, paging));
}

Reply inventoryByProduct(Ctx &ctx) {
    const auto locationId = locationFilter(ctx);
    if (!locationId) throw notFound("Tienda no encontrada.");
    requireLocation(ctx, *locationId);
    auto rows = ctx.db.query("SELECT i.product_id, p.name, i.current_stock, p.unit_of_measure FROM inventory_items i "
                             "JOIN products p ON p.id = i.product_id WHERE i.organization_id=? AND i.location_id=? "
                             "ORDER BY i.product_id",
                             ctx.org(), *locationId);
    json items = json::array();
    while (rows.step())
        items.push_back({{"productId", rows.i64(0)},
                         {"productName", rows.str(1)},
                         {"totalQuantity", rows.dbl(2)},
                         {"unitOfMeasure", rows.optStr(3).value_or("u")}});
    return ok(std::move(items));
}

Reply lots(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 100);
    const auto locationId = locationFilter(ctx);
    // The open lots, of one store when asked: each form has its own index in that order.
    const auto [total, ids] =
        idPage(ctx, " FROM inventory_lots WHERE organization_id=? AND is_active=1 AND remaining_quantity > 0", locationId,
               {"received_at", "id"}, true, paging);
    auto rows = ctx.db.query("SELECT l.id, l.product_id, l.location_id, l.received_at, l.original_quantity, "
                             "l.remaining_quantity, l.unit_cost, l.additional_lot_costs, l.is_active, l.notes, "
                             "l.source_movement_id, l.created_at, l.modified_at FROM json_each(?) pg CROSS JOIN "
                             "inventory_lots l ON l.id = pg.value ORDER BY pg.key",
                             idArray(ids));
    json items = json::array();
    while (rows.step())
        items.push_back({{"id", rows.i64(0)},
                         {"organizationId", ctx.org()},
                         {"productId", rows.i64(1)},
                         {"locationId", rows.i64(2)},
                         {"receivedAt", rows.str(3)},
                         {"originalQuantity", rows.dbl(4)},
                         {"remainingQuantity", rows.dbl(5)},
                         {"unitCost", rows.dbl(6)},
                         {"additionalLotCosts", rows.dbl(7)},
                         {"isActive", rows.i64(8) != 0},
                         {"notes", optText(rows.optStr(9))},
                         {"sourceMovementId", optId(rows.optI64(10))},
                         {"createdAt", rows.str(11)},
                         {"modifiedAt", rows.str(12)}});
    return ok(pageJson(std::move(items), total, paging));
}

// Stock is kept on a grid of 0.0001 units: a conversion of less than one step of it would record
// nothing on one side while the other side moves.
constexpr double kConversionGridStep = 0.0001;

// "2,5" for 2.5: at most the grid's four decimals, without trailing zeros.
std::string conversionQuantityText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string text = buf;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

struct AppliedLink {
    int64_t id = 0;
    double ratio = 0;  // units of the destination one unit of the source makes
};

// The active link of the organisation that turns `fromId` into `toId` (the one named when
// `linkId` is given): one defined that way, else a two-way link used backwards.
std::optional<AppliedLink> conversionLink(Ctx &ctx, const std::optional<int64_t> &linkId, int64_t fromId, int64_t toId) {
    const std::string joins = "SELECT id, from_product_id, from_quantity, to_product_id, to_quantity FROM "
                              "product_conversion_links WHERE organization_id=? AND is_active=1 AND ((from_product_id=? "
                              "AND to_product_id=?) OR (is_bidirectional=1 AND from_product_id=? AND to_product_id=?))";
    const std::string order = " ORDER BY from_product_id<>?, id LIMIT 1";
    auto rows = linkId ? ctx.db.query(joins + " AND id=?" + order, ctx.org(), fromId, toId, toId, fromId, *linkId, fromId)
                       : ctx.db.query(joins + order, ctx.org(), fromId, toId, toId, fromId, fromId);
    if (!rows.step()) return std::nullopt;
    const bool forwards = rows.i64(1) == fromId;
    const double linkFrom = rows.dbl(2), linkTo = rows.dbl(4);
    if (!(linkFrom > 0) || !(linkTo > 0)) return std::nullopt;
    return AppliedLink{rows.i64(0), forwards ? linkTo / linkFrom : linkFrom / linkTo};
}

// A conversion applies a link the shop defined, at that link's ratio: units of one product become
// units of another, never of itself, and never more or less than the link makes. A new link is
// saved only for a caller who may edit products.
Reply applyConversion(Ctx &ctx) {
    const json &b = ctx.body();
    const auto locationId = readId(b, "locationId", "Tienda inválida.");
    const auto linkId = readId(b, "linkId", "Vínculo de conversión inválido.");
    const auto fromId = readId(b, "fromProductId", "Producto de origen inválido.");
    const auto toId = readId(b, "toProductId", "Producto de destino inválido.");
    const auto fromQty = readNumber(b, "fromQuantity", "La cantidad de origen debe ser mayor que cero.");
    const auto toQty = readNumber(b, "toQuantity", "La cantidad de destino debe ser mayor que cero.");
    const auto persist = readBool(b, "persistAsLink", "persistAsLink debe ser verdadero o falso.");
    // A till's conversion sent later opened the sack when the till recorded it.
    const std::optional<std::string> occurredAt = shelfMomentOf(ctx, b);
    if (persist.value_or(false) && !ctx.caller.has(perm::ProductUpdate))
        throw ApiError(403, "No tienes permiso para crear vínculos de conversión entre productos.");
    if (!locationId) throw invalidField("locationId", "Tienda inválida.");
    requireLocation(ctx, *locationId, 422, "Tienda inválida.");
    auto productName = [&](const std::optional<int64_t> &id, const char *key) {
        auto name = id ? ctx.db.scalarStr("SELECT name FROM products WHERE id=? AND organization_id=?", *id, ctx.org())
                       : std::nullopt;
        if (!name) throw invalidField(key, "Producto no encontrado.");
        return *name;
    };
    const std::string fromName = productName(fromId, "fromProductId");
    productName(toId, "toProductId");
    if (*fromId == *toId)
        throw invalidField("toProductId", "Un producto no se convierte en sí mismo: elige otro producto de destino.");
    if (!fromQty || *fromQty <= 0) throw invalidField("fromQuantity", "La cantidad de origen debe ser mayor que cero.");
    if (!toQty || *toQty <= 0) throw invalidField("toQuantity", "La cantidad de destino debe ser mayor que cero.");
    for (const auto &[key, qty] : {std::pair{"fromQuantity", *fromQty}, std::pair{"toQuantity", *toQty}}) {
        if (qty > kMaxQuantity) throw invalidField(key, kQuantityOutOfRange);
        if (qty + 1e-12 < kConversionGridStep)
            throw invalidField(key, "La cantidad es menor que la unidad más pequeña del inventario (0,0001).");
    }
    const std::optional<AppliedLink> link = conversionLink(ctx, linkId, *fromId, *toId);
    if (linkId && !link) throw badRequest("Vínculo de conversión inválido.");
    if (!link && !persist.value_or(false))
        throw invalidField("linkId", "No hay un vínculo de conversión activo entre estos productos.");
    // The units made per unit taken: the link's, or those of the link this request creates.
    const double perUnit = link ? link->ratio : *toQty / *fromQty;
    if (link && std::fabs(*toQty - *fromQty * perUnit) > kConversionGridStep)
        throw invalidField("toQuantity", "La cantidad de destino no corresponde al vínculo de conversión: " +
                                             conversionQuantityText(*fromQty) + " de origen dan " +
                                             conversionQuantityText(*fromQty * perUnit) + ".");
    // A conversion a till made on its own to cover a sale names the units that sale took: when the
    // store already holds them here (another till opened a sack for the same shortage), opening
    // one more would book a sack the shelf still has. Only what is still short is opened.
    double opened = *fromQty, made = *toQty;
    if (const auto required = readNumber(b, "requiredQuantity", "La cantidad requerida debe ser un número.")) {
        const double need = *required - currentStock(ctx.db, *toId, *locationId);
        opened = need > kConversionGridStep ? std::min(*fromQty, std::ceil(need / perUnit - kConversionGridStep)) : 0.0;
        made = opened * perUnit;
        if (opened <= 0)
            return ok(json{{"id", nullptr},
                           {"applied", false},
                           {"locationId", *locationId},
                           {"fromProductId", *fromId},
                           {"fromQuantity", 0.0},
                           {"toProductId", *toId},
                           {"toQuantity", 0.0},
                           {"linkId", optId(link ? std::optional<int64_t>(link->id) : std::nullopt)},
                           {"createdAt", ctx.nowIso()}});
    }
    const double available = currentStock(ctx.db, *fromId, *locationId);
    if (!allowNegativeStock(ctx) && available + kConversionGridStep < opened)
        throw ApiError(400, "Stock insuficiente para la conversión de «" + fromName + "».", nullptr,
                       kInsufficientStockCode);

    std::optional<int64_t> appliedLinkId = link ? std::optional<int64_t>(link->id) : std::nullopt;
    if (!link)
        appliedLinkId = ctx.db.insert(
            "INSERT INTO product_conversion_links (organization_id, from_product_id, from_quantity, to_product_id, "
            "to_quantity, created_at, modified_at) VALUES (?,?,?,?,?,?,?)",
            ctx.org(), *fromId, *fromQty, *toId, *toQty, ctx.nowIso(), ctx.nowIso());
    const int64_t conversionId =
        recordConversion(ctx, *locationId, appliedLinkId, *fromId, opened, *toId, made, linkId.has_value(), occurredAt);
    return created(json{{"id", conversionId},
                        {"locationId", *locationId},
                        {"fromProductId", *fromId},
                        {"applied", true},
                        {"fromQuantity", opened},
                        {"toProductId", *toId},
                        {"toQuantity", made},
                        {"linkId", optId(appliedLinkId)},
                        {"createdAt", ctx.nowIso()}});
}

Reply movements(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 50);
    const auto locationId = locationFilter(ctx);
    const bool asc = toLower(ctx.query("sortOrder").value_or("desc")) == "asc";
    const bool byId = ctx.query("orderBy").value_or("createdAt") == "id";
    // Of the organisation or of one store, by time (an index for each form) or by id.
    const auto [total, list] =
        idPage(ctx, " FROM inventory_movements WHERE organization_id=?", locationId,
               byId ? std::vector<std::string>{"id"} : std::vector<std::string>{"created_at", "id"}, asc, paging);
    json items = json::array();
    for (auto movement : list) items.push_back(movementJson(ctx, movement));
    return ok(pageJson(std::move(items), total, paging));
}

}  // namespace

void registerInventoryRoutes(Router &router) {
    router.add("GET", "/inventory", Access::Authenticated, {perm::InventoryRead}, inventory);
    router.add("GET", "/inventory/by-product", Access::Authenticated, {perm::InventoryRead, perm::SaleCreate},
               inventoryByProduct);
    router.add("GET", "/inventory-lot", Access::Authenticated, {perm::InventoryRead}, lots);
    router.add("POST", "/inventory-conversion/apply", Access::Authenticated, {perm::InventoryManage, perm::SaleCreate},
               applyConversion);
    router.add("GET", "/inventory-movement", Access::Authenticated, {perm::MovementRead}, movements);
    router.add("GET", "/inventory-movement/id", Access::Authenticated, {perm::MovementRead}, [](Ctx &ctx) {
        auto text = ctx.query("id");
        auto id = text ? parsePositiveId(trim(*text)) : std::nullopt;
        if (!id) throw notFound("Movimiento no encontrado.");
        return ok(movementJson(ctx, *id));
    });
    router.add("POST", "/inventory-movement", Access::Authenticated, {perm::MovementCreate},
               [](Ctx &ctx) { return created(createMovement(ctx, ctx.body())); });
}

}  // namespace backoffice
