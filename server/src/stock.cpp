// Stock rows, lots (first in, first out) and movements.
#include "domain.h"

#include <charconv>
#include <cmath>

namespace backoffice {

namespace {

// Quantities closer together than this count as equal, so leftovers of floating-point arithmetic
// neither refuse an exit, keep a lot open nor open a new one.
constexpr double kQtyTolerance = 0.0001;

// Gives the shortest text of the quantity at four decimals at most, so 2.50001 prints as "2.5".
// The text of a double fits the buffer, and roundMoney throws on a value that is not finite.
std::string formatQuantity(double q) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, roundMoney(q, 4));
    return std::string(buf, r.ptr);
}

// An entry with any other reason raises the stock without opening a lot. Upward adjustments open
// one whatever their reason, because applyStockChange asks this for entries only.
bool createsLot(const std::string &reason) {
    return reason == "purchase" || reason == "initial_stock" || reason == "transfer_in" ||
           reason == "customer_return" || reason == "correction" || reason == "conversion";
}

// Draws the quantity from the open lots, oldest first; returns the cost of what it drew, units
// beyond the lots at `fallbackCost` each.
double consumeLots(Env &env, int64_t productId, int64_t locationId, double quantity, double fallbackCost) {
    // Lots received at the same moment are taken in id order, which keeps the draw, and so its
    // cost, repeatable.
    auto lots = env.db.query("SELECT id, remaining_quantity, unit_cost FROM inventory_lots "
                             "WHERE product_id=? AND location_id=? AND is_active=1 AND remaining_quantity > 0 "
                             "ORDER BY received_at, id",
                             productId, locationId);
    // The new remainders are collected first and written after the reading loop, so no lot changes
    // while the query is still stepping through the lots.
    std::vector<std::pair<int64_t, double>> updates;
    double left = quantity;
    double cost = 0;
    // Drawing 8 from a lot of 5 at 10.00 and one of 6 at 12.00 takes 5 and then 3: the cost is 50
    // + 36 = 86 and the second lot keeps 3.
    while (left > kQtyTolerance && lots.step()) {
        const double remaining = lots.dbl(1);
        const double take = std::min(left, remaining);
        updates.emplace_back(lots.i64(0), roundMoney(remaining - take, 6));
        cost += take * lots.dbl(2);
        left -= take;
    }
    // A lot left with no more than the tolerance is closed here, and the query above then passes
    // it over.
    for (const auto &[id, remaining] : updates)
        env.db.run("UPDATE inventory_lots SET remaining_quantity=?, is_active=?, modified_at=? WHERE id=?", remaining,
                   remaining > kQtyTolerance, env.nowIso(), id);
    if (left > kQtyTolerance) cost += left * fallbackCost;
    return cost;
}

}  // namespace

// Selling below zero is the default: only a stored boolean false forbids it, and a value of
// another type counts as allowed.
bool allowNegativeStock(Env &env) {
    const json v = setting(env.db, env.org(), "inventory", "allowNegativeStock", true);
    return !v.is_boolean() || v.get<bool>();
}

// The first answer found wins: a production location means no, then an explicit tracks_inventory
// value decides, and only when that is null does the text of tipo count. The text is matched by
// substring, so "Servicios" is caught too. An unknown product moves no stock.
bool productMovesStock(Db &db, int64_t productId) {
    auto r = db.query("SELECT production_location_id, tracks_inventory, tipo FROM products WHERE id=?", productId);
    if (!r.step()) return false;
    if (!r.isNull(0)) return false;
    if (!r.isNull(1)) return r.i64(1) != 0;
    const std::string tipo = toLower(r.str(2));
    return tipo.find("servicio") == std::string::npos && tipo.find("elabor") == std::string::npos;
}

// A product with no row at the location reads as 0, the same figure applyStockChange starts from
// when it creates the row. The result can be negative.
double currentStock(Db &db, int64_t productId, int64_t locationId) {
    return db.scalarDbl("SELECT current_stock FROM inventory_items WHERE product_id=? AND location_id=?", productId,
                        locationId)
        .value_or(0.0);
}

// The location must be active and belong to the caller's organization. Status 422 is reported as
// an error of the locationId field; any other status carries the message alone.
void requireLocation(Env &env, int64_t locationId, int status, const std::string &message) {
    if (!env.db.scalarI64("SELECT id FROM locations WHERE id=? AND organization_id=? AND is_active=1", locationId,
                          env.org())) {
        if (status == 422) throw invalidField("locationId", message);
        throw ApiError(status, message);
    }
}

// True only when the moment lies strictly before the change. A missing or unreadable change time
// gives false, and a time without a zone is read as UTC.
bool changedAfter(const std::optional<std::string> &changedAt, int64_t madeAtMs) {
    if (!changedAt) return false;
    const auto at = parseInstant(*changedAt, 0);
    return at && madeAtMs < *at;
}

// A location closed since then is still accepted when the moment falls before its deactivation, so
// work done while it was open can arrive late. Everything else falls through to requireLocation,
// which raises the error in its usual form.
void requireLocationAsOf(Env &env, int64_t locationId, int64_t madeAtMs, int status, const std::string &message) {
    auto store = env.db.query("SELECT is_active, deactivated_at FROM locations WHERE id=? AND organization_id=?",
                              locationId, env.org());
    if (store.step() && (store.i64(0) != 0 || changedAfter(store.optStr(1), madeAtMs))) return;
    requireLocation(env, locationId, status, message);
}

// Having no open shift is not an error: applyStockChange then passes an empty shift to the
// movement.
std::optional<int64_t> openShiftOf(Db &db, int64_t locationId) {
    return db.scalarI64("SELECT id FROM shifts WHERE location_id=? AND status='open'", locationId);
}

// Applies one change in a fixed order: read the product and the stock row, work out the new stock,
// write it, record the movement, then open or draw lots. Returns the movement's id. When
// `drawnCost` is given it receives the total cost of the lots drawn, not a unit cost, and 0 if
// nothing was drawn.
int64_t applyStockChange(Env &env, const StockChange &c, double *drawnCost) {
    auto product = env.db.query("SELECT name, cost, minimum_stock FROM products WHERE id=? AND organization_id=?",
                                c.productId, env.org());
    if (!product.step()) throw invalidField("productId", "Producto " + std::to_string(c.productId) + " no encontrado.");
    const std::string productName = product.str(0);
    // A null cost counts as 0. This figure prices a new lot that brings no cost of its own, and
    // the units drawn beyond the open lots.
    const double cost = product.optDbl(1).value_or(0.0);
    const auto productMinimum = product.optDbl(2);

    auto item = env.db.query("SELECT id, current_stock FROM inventory_items WHERE product_id=? AND location_id=?",
                             c.productId, c.locationId);
    double previous = 0;
    // The first movement of a product at a location creates its row with stock 0, because the
    // UPDATE further down needs a row to change. The minimum comes from the product, then from the
    // organization's setting, then from the constant 5.
    if (item.step()) {
        previous = item.dbl(1);
    } else {
        const json fallback = setting(env.db, env.org(), "inventory", "defaultMinimumStock", 5);
        const double minimum = productMinimum.value_or(fallback.is_number() ? fallback.get<double>() : 5.0);
        env.db.run("INSERT INTO inventory_items (organization_id, product_id, location_id, current_stock, minimum_stock, "
                   "created_at, updated_at) VALUES (?,?,?,0,?,?,?)",
                   env.org(), c.productId, c.locationId, minimum, env.nowIso(), env.nowIso());
    }

    double next = previous;
    double lotQuantity = 0;
    double consumed = 0;
    // What the movement row will show: entries and exits keep the quantity as given and the type
    // tells the direction, while an adjustment replaces it with a signed difference.
    double recorded = c.quantity;
    if (c.type == "entry") {
        next = previous + c.quantity;
        if (createsLot(c.reason)) lotQuantity = c.quantity;
    } else if (c.type == "exit") {
        // Refuses only when the caller asks for the check and the organization forbids negative
        // stock. The tolerance lets an exit of 3 pass with 2.99995 on the books.
        if (c.enforceStock && !allowNegativeStock(env) && previous + kQtyTolerance < c.quantity)
            throw ApiError(400,
                           "Stock insuficiente para «" + productName + "»: disponible " + formatQuantity(previous) +
                               ", solicitado " + formatQuantity(c.quantity) + ".",
                           nullptr, kInsufficientStockCode);
        next = previous - c.quantity;
        consumed = c.quantity;
    } else {
        // Every type other than entry and exit lands here, and its quantity is the stock to end up
        // with, not a difference. With 10 on the books and a quantity of 7, -3 is recorded and 3
        // are drawn from the lots; with 12, a lot of 2 opens.
        next = c.quantity;
        recorded = c.quantity - previous;
        if (recorded > 0) lotQuantity = recorded;
        else consumed = -recorded;
    }
    // Rounding comes before the lot is capped, so both use the stored figure. With -3 on the books
    // an entry of 5 leaves 2, and the lot opens with 2 rather than 5.
    next = roundMoney(next, 6);
    // Units that cover a deficit were already sold and drew on no lot: only what ends up on the
    // shelf becomes a lot, so the open lots always hold the stock when it is above zero.
    lotQuantity = std::min(lotQuantity, std::max(0.0, next));

    env.db.run("UPDATE inventory_items SET current_stock=?, updated_at=? WHERE product_id=? AND location_id=?", next,
               env.nowIso(), c.productId, c.locationId);
    // The movement goes in before any lot, because a new lot stores this id as its source.
    const int64_t movementId = env.db.insert(
        "INSERT INTO inventory_movements (organization_id, product_id, location_id, type, reason, quantity, "
        "previous_stock, new_stock, reference_document, supplier_contact_id, user_id, shift_id, created_at, "
        "occurred_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        env.org(), c.productId, c.locationId, c.type, c.reason, roundMoney(recorded, 6), previous, next, c.reference,
        c.supplierContactId, env.caller.userId, openShiftOf(env.db, c.locationId), env.nowIso(), c.occurredAt);
    // Recorded on a till before it arrived: a count made in between compared the shelf with books
    // that did not hold it yet.
    if (c.occurredAt && *c.occurredAt < env.nowIso()) recompareCountsAfter(env, c.productId, c.locationId, *c.occurredAt);
    // The lot is dated when it is booked, even if the change occurred earlier, so a late arrival
    // queues behind the lots already received. An explicit unit cost goes before the product's
    // cost.
    if (lotQuantity > kQtyTolerance)
        env.db.run("INSERT INTO inventory_lots (organization_id, product_id, location_id, received_at, original_quantity, "
                   "remaining_quantity, unit_cost, is_active, source_movement_id, created_at, modified_at) "
                   "VALUES (?,?,?,?,?,?,?,1,?,?,?)",
                   env.org(), c.productId, c.locationId, env.nowIso(), lotQuantity, lotQuantity,
                   roundMoney(c.lotUnitCost.value_or(cost), 4), movementId, env.nowIso(), env.nowIso());
    // A change either opens a lot or draws from lots, never both, so the lot just inserted cannot
    // be consumed by its own movement.
    const double drawn = consumed > kQtyTolerance ? consumeLots(env, c.productId, c.locationId, consumed, cost) : 0.0;
    if (drawnCost) *drawnCost = drawn;
    // A sack's stock row also shows the loose stock its open bag feeds (the stock list reads it
    // from the loose product's row): a change here is a change of those rows too, so a pull of
    // the rows changed since a time brings the sack's figure with it.
    env.db.run("UPDATE inventory_items SET updated_at=? WHERE organization_id=? AND location_id=? AND product_id IN "
               "(SELECT from_product_id FROM product_conversion_links WHERE organization_id=? AND to_product_id=? AND "
               "is_active=1 AND auto_apply_on_sale=1 AND from_product_id<>?)",
               env.nowIso(), env.org(), c.locationId, env.org(), c.productId, c.productId);
    // Flags only the step from not negative to negative: going from 2 to -1 flags, going on from
    // -1 to -4 does not.
    if (next < -kQtyTolerance && previous >= -kQtyTolerance) flagNegativeStock(env, c.locationId);
    return movementId;
}

// Writes the conversion row and then two movements, an exit of the source and an entry of the
// product made. `toQty` must be above zero, since the drawn cost is divided by it.
int64_t recordConversion(Env &env, int64_t locationId, std::optional<int64_t> linkId, int64_t fromId, double fromQty,
                         int64_t toId, double toQty, bool onSale, const std::optional<std::string> &occurredAt) {
    const int64_t conversionId = env.db.insert(
        "INSERT INTO inventory_conversions (organization_id, location_id, link_id, from_product_id, from_quantity, "
        "to_product_id, to_quantity, triggered_by, user_id, created_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
        env.org(), locationId, linkId, fromId, fromQty, toId, toQty, onSale ? "AutoOnSale" : "Manual",
        env.caller.userId, env.nowIso());
    // Both movements carry this reference, which ties them to each other and to the conversion
    // row.
    const std::string reference = "CONV-" + std::to_string(conversionId);
    // These values are matched to the fields of StockChange by position, so a change in the order
    // of its fields must be repeated here and in `in` below.
    StockChange out{fromId, locationId, "exit", "conversion", fromQty, reference, std::nullopt, std::nullopt, false,
                    occurredAt};
    // The units made carry the cost of the lots the source units came from.
    double drawnCost = 0;
    // The exit must run first, because its drawn cost prices the entry: if the source units cost
    // 30.00 and become 20 units, the new lot opens at 1.50 each.
    applyStockChange(env, out, &drawnCost);
    StockChange in{toId, locationId, "entry", "conversion", toQty, reference, std::nullopt, drawnCost / toQty, false,
                   occurredAt};
    applyStockChange(env, in);
    return conversionId;
}

// Converts source stock so that the product covers `needed` at the location, as far as whole
// conversion steps allow. It does not book the sale itself, and any shortage that remains is not
// reported.
void openSourcesForSale(Env &env, int64_t productId, int64_t locationId, double needed,
                        const std::optional<std::string> &occurredAt) {
    // Negative stock adds to the need: with -2 on the books and 3 wanted, 5 must be made.
    double need = needed - currentStock(env.db, productId, locationId);
    if (need <= kQtyTolerance) return;
    // A link serves the product when it produces it, or backwards when it is bidirectional and
    // starts from it. Links are tried in id order.
    auto rows = env.db.query("SELECT id, from_product_id, from_quantity, to_product_id, to_quantity FROM "
                             "product_conversion_links WHERE organization_id=? AND is_active=1 AND auto_apply_on_sale=1 "
                             "AND (to_product_id=? OR (is_bidirectional=1 AND from_product_id=?)) ORDER BY id",
                             env.org(), productId, productId);
    struct Link {
        int64_t id, source;
        double consumedPerStep, producedPerStep;
    };
    // All links are read before the first conversion, so the query is finished when
    // recordConversion starts to write.
    std::vector<Link> links;
    while (rows.step()) {
        // A link used backwards swaps source and product along with their quantities, so the loop
        // below need not know the direction.
        const bool forwards = rows.i64(3) == productId;
        links.push_back({rows.i64(0), forwards ? rows.i64(1) : rows.i64(3), forwards ? rows.dbl(2) : rows.dbl(4),
                         forwards ? rows.dbl(4) : rows.dbl(2)});
    }
    for (const Link &link : links) {
        if (need <= kQtyTolerance) break;
        // Skips a link from the product to itself, and amounts of zero or less, which would break
        // the divisions below.
        if (link.source == productId || link.consumedPerStep <= 0 || link.producedPerStep <= 0) continue;
        const double sourceStock = currentStock(env.db, link.source, locationId);
        // Rounds up to cover the need, limited to the whole steps the source can supply. Needing
        // 30 at 25 per step asks for 2 steps; with a source that holds one, 1 step runs and 5 pass
        // to the next link. The tolerance stops 2.00001 from becoming 3 steps.
        const double steps = std::min(std::ceil(need / link.producedPerStep - kQtyTolerance),
                                      std::floor(sourceStock / link.consumedPerStep + kQtyTolerance));
        if (steps < 1) continue;
        recordConversion(env, locationId, link.id, link.source, steps * link.consumedPerStep, productId,
                         steps * link.producedPerStep, true, occurredAt);
        // The last step may make more than was needed; the surplus stays in stock and the negative
        // need ends the loop.
        need -= steps * link.producedPerStep;
    }
}

// Looks the movement up within the caller's organization, so an id of another one is reported as
// not found.
json movementJson(Env &env, int64_t movementId) {
    auto r = env.db.query("SELECT m.id, m.product_id, p.name, m.location_id, l.name, m.type, m.reason, m.quantity, "
                          "m.previous_stock, m.new_stock, m.reference_document, m.supplier_contact_id, m.user_id, "
                          "m.shift_id, m.created_at FROM inventory_movements m JOIN products p ON p.id = m.product_id "
                          "JOIN locations l ON l.id = m.location_id WHERE m.id=? AND m.organization_id=?",
                          movementId, env.org());
    if (!r.step()) throw notFound("Movimiento no encontrado.");
    return json{{"id", r.i64(0)},
                {"productId", r.i64(1)},
                {"productName", r.str(2)},
                {"locationId", r.i64(3)},
                {"locationName", r.str(4)},
                {"type", r.str(5)},
                {"reason", r.str(6)},
                {"quantity", r.dbl(7)},
                {"previousStock", r.dbl(8)},
                {"newStock", r.dbl(9)},
                {"referenceDocument", optText(r.optStr(10))},
                {"supplierContactId", optId(r.optI64(11))},
                {"userId", optId(r.optI64(12))},
                {"shiftId", optId(r.optI64(13))},
                {"createdAt", r.str(14)}};
}

// Checks every field before it throws, so one 422 answer lists all the problems together. Nothing
// is written until all the checks have passed.
json createMovement(Env &env, const json &b) {
    static const char *kReasons[] = {"purchase", "customer_return", "transfer_in", "initial_stock",
                                     "sale",     "damage",          "internal_use", "supplier_return",
                                     "transfer_out", "expiration",  "inventory_count", "correction"};
    json errors = json::object();
    // Runs one reader and, if it throws an ApiError, files the message under the key and returns
    // an empty value so that the checks go on. The later `contains` tests keep this more exact
    // message from being overwritten.
    auto field = [&](const char *key, auto reader) {
        try {
            return reader();
        } catch (const ApiError &e) {
            errors[key] = e.errors.value(key, json::array({e.message}));
            return decltype(reader())();
        }
    };
    const auto productId = field("productId", [&] { return readId(b, "productId", "Producto inválido."); });
    const auto locationId = field("locationId", [&] { return readId(b, "locationId", "Tienda inválida."); });
    const auto quantity = field("quantity", [&] { return readNumber(b, "quantity", "La cantidad debe ser mayor que cero."); });
    const auto type = field("type", [&] { return readNumber(b, "type", "Tipo de movimiento inválido."); });
    const auto reason = field("reason", [&] {
        auto text = readString(b, "reason", "Motivo inválido.");
        checkTextLength(text, "reason", kMaxNoteChars, "El motivo no puede superar 500 caracteres.");
        return text;
    });
    const auto reference = field("referenceDocument", [&] {
        auto text = readString(b, "referenceDocument", "Referencia inválida.");
        checkTextLength(text, "referenceDocument", kMaxReferenceChars, "La referencia no puede superar 120 caracteres.");
        return text;
    });
    const auto supplier = field("supplierContactId", [&] { return readId(b, "supplierContactId", "Proveedor inválido."); });
    const auto occurredAt = field("recordedAt", [&] { return shelfMomentOf(env, b); });
    // Covers a field the reader returned empty without throwing.
    if (!productId && !errors.contains("productId")) errors["productId"] = json::array({"Producto inválido."});
    if (productId && !env.db.scalarI64("SELECT id FROM products WHERE id=? AND organization_id=?", *productId, env.org()))
        errors["productId"] = json::array({"Producto " + std::to_string(*productId) + " no encontrado."});
    if (!locationId && !errors.contains("locationId")) errors["locationId"] = json::array({"Tienda inválida."});
    if (locationId && !env.db.scalarI64("SELECT id FROM locations WHERE id=? AND organization_id=? AND is_active=1",
                                        *locationId, env.org()))
        errors["locationId"] = json::array({"Tienda inválida."});
    if ((!quantity || *quantity <= 0) && !errors.contains("quantity"))
        errors["quantity"] = json::array({"La cantidad debe ser mayor que cero."});
    else if (quantity && *quantity > kMaxQuantity && !errors.contains("quantity"))
        errors["quantity"] = json::array({kQuantityOutOfRange});
    else if (quantity && belowSmallestQuantity(*quantity) && !errors.contains("quantity"))
        errors["quantity"] = json::array({kQuantityBelowUnit});
    if ((!type || (*type != 0 && *type != 1 && *type != 2)) && !errors.contains("type"))
        errors["type"] = json::array({"Tipo de movimiento inválido."});
    // Case, outer blanks and hyphens do not matter: " Supplier-Return" becomes "supplier_return".
    std::string cause = reason ? toLower(trim(*reason)) : "";
    for (auto &ch : cause)
        if (ch == '-') ch = '_';
    bool known = false;
    // "conversion" is not among the accepted reasons; in this code it is recordConversion that
    // books it.
    for (const char *r : kReasons) known = known || cause == r;
    if (!known && !errors.contains("reason")) errors["reason"] = json::array({"Motivo inválido."});
    if (supplier && !env.db.scalarI64("SELECT id FROM contacts WHERE id=? AND organization_id=?", *supplier, env.org()))
        errors["supplierContactId"] = json::array({"Proveedor inválido."});
    if (!errors.empty()) throw ApiError(422, kInvalidData, errors);

    StockChange c;
    // These four can be dereferenced because an empty one has already put an entry in `errors`.
    c.productId = *productId;
    c.locationId = *locationId;
    c.type = *type == 0 ? "entry" : *type == 1 ? "exit" : "adjustment";
    c.reason = cause;
    c.quantity = *quantity;
    // A blank reference is left unset instead of being stored as empty text.
    if (reference && !trim(*reference).empty()) c.reference = trim(*reference);
    c.supplierContactId = supplier;
    c.occurredAt = occurredAt;  // a till's movement sent later moved the shelf when it was recorded
    return movementJson(env, applyStockChange(env, c));
}

}  // namespace backoffice
