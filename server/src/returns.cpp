// Sale returns: stock goes back to the sale's store and the sale's lines remember what was returned.
#include "api.h"
#include "domain.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace backoffice {

namespace {

const std::string kReturnNotFound = "Devolución no encontrada.";

// The readers take these columns by position: summaryFromRow uses 0 to 10 and 13 to 15,
// returnDetail adds 11 and 12. A new column belongs at the end, or those numbers must move with
// it. The text ends in a space so that callers can append their WHERE, and the LEFT JOIN keeps a
// return whose user row is not found.
constexpr const char *kSummarySelect =
    "SELECT r.id, r.sale_order_id, s.folio, r.location_id, l.name, r.total_amount, r.status, r.created_at, "
    "u.full_name, r.shift_id, r.updated_at, r.reason, r.notes, r.client_reference, r.user_id, r.sent_by_user_id "
    "FROM sale_returns r JOIN sale_orders s ON "
    "s.id = r.sale_order_id JOIN locations l ON l.id = r.location_id LEFT JOIN users u ON u.id = r.user_id ";

// Expects a row of kSummarySelect that has already been stepped onto. Reason and notes are left to
// returnDetail, so the lists do not carry them.
json summaryFromRow(Env &env, const Stmt &r) {
    json out{{"id", r.i64(0)},
                {"saleOrderId", r.i64(1)},
                {"saleOrderFolio", r.str(2)},
                {"locationId", r.i64(3)},
                {"locationName", r.str(4)},
                {"total", r.dbl(5)},
                {"status", r.str(6)},
                {"createdAt", env.serverTime(r.str(7))},
                {"userFullName", optText(r.optStr(8))},
                {"shiftId", optId(r.optI64(9))},
                {"updatedAt", env.serverTime(r.str(10))},
                {"clientReference", optText(r.optStr(13))}};
    addSender(env, out, r.i64(14), r.optI64(15), "sentByUserId", "sentByName");
    return out;
}

// The organisation is part of the lookup, so another organisation's return gives the same "not
// found" as an id that does not exist.
json returnDetail(Env &env, int64_t returnId) {
    auto r = env.db.query(std::string(kSummarySelect) + "WHERE r.id=? AND r.organization_id=?", returnId, env.org());
    if (!r.step()) throw notFound(kReturnNotFound);
    json detail = summaryFromRow(env, r);
    detail["reason"] = optText(r.optStr(11));
    detail["notes"] = optText(r.optStr(12));
    json items = json::array();
    // The "id" of each item is the sale line's id, the number createReturn takes as
    // saleOrderItemId, not the id of the return's own row. The name is the product's current one,
    // not the one stored on the sale line.
    auto li = env.db.query("SELECT i.sale_order_item_id, i.product_id, p.name, i.quantity, i.unit_price, i.line_total "
                           "FROM sale_return_items i JOIN products p ON p.id = i.product_id WHERE i.sale_return_id=? "
                           "ORDER BY i.id",
                           returnId);
    while (li.step())
        items.push_back({{"id", li.i64(0)},
                         {"productId", li.i64(1)},
                         {"productName", li.str(2)},
                         {"quantity", li.i64(3)},
                         {"unitPrice", li.dbl(4)},
                         {"lineTotal", li.dbl(5)}});
    detail["items"] = std::move(items);
    return detail;
}

// Works in two steps: pageIds picks the ids of the page in order, then one query loads their
// summaries. The count and the page share the same condition and the same bound values, so the
// total describes the list being paged.
Reply listReturns(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 20);
    std::optional<std::string> since;
    if (auto text = ctx.query("updatedAfter"); text && !trim(*text).empty()) {
        auto ms = parseInstant(trim(*text), 0);
        if (!ms) throw badRequest("Fecha updatedAfter inválida.");
        // The instant is rewritten in the server's own text form because the query below compares
        // times as text.
        since = isoFromMs(*ms);
    }
    // Ordered by the change time when a time is given, else by the creation time, each served by
    // an index on the organisation and that time. A return's sale and store always exist, so the
    // ids alone make the page.
    const std::string key = since ? "updated_at" : "created_at";
    const std::string fromWhere = " FROM sale_returns WHERE organization_id=? AND " + key + " >= ?";
    const std::string from = since.value_or("");  // every time is at or after the empty text
    const int64_t total = ctx.db.count("SELECT COUNT(*)" + fromWhere, ctx.org(), from);
    const auto sortOrder = ctx.query("sortOrder");
    // Without a sortOrder the newest come first, and so does any value other than "asc", in either
    // case of letters.
    const bool asc = sortOrder ? toLower(*sortOrder) == "asc" : false;
    const std::vector<int64_t> ids = pageIds(ctx.db, fromWhere, {key, "id"}, asc, paging, total, ctx.org(), from);
    auto rows =
        ctx.db.query(std::string(kSummarySelect) + "WHERE r.id IN (SELECT value FROM json_each(?))", idArray(ids));
    // The IN query promises no order, so the rows are gathered by id and then laid out in the
    // order of ids.
    std::map<int64_t, json> byId;
    while (rows.step()) byId.emplace(rows.i64(0), summaryFromRow(ctx, rows));
    json items = json::array();
    for (const int64_t id : ids)
        if (auto found = byId.find(id); found != byId.end()) items.push_back(std::move(found->second));
    return ok(pageJson(std::move(items), total, paging));
}

// A missing, malformed, unknown or foreign sale id gives the same "not found". A sale without
// returns gives an empty array, and the reply is a plain array without paging.
Reply bySaleOrder(Ctx &ctx) {
    auto text = ctx.query("saleOrderId");
    auto saleId = text ? parsePositiveId(trim(*text)) : std::nullopt;
    if (!saleId || !ctx.db.scalarI64("SELECT id FROM sale_orders WHERE id=? AND organization_id=?", *saleId, ctx.org()))
        throw notFound("Venta no encontrada.");
    auto rows = ctx.db.query(std::string(kSummarySelect) + "WHERE r.sale_order_id=? AND r.organization_id=? ORDER BY "
                                                           "r.created_at DESC, r.id DESC",
                             *saleId, ctx.org());
    json items = json::array();
    while (rows.step()) items.push_back(summaryFromRow(ctx, rows));
    return ok(std::move(items));
}

}  // namespace

// Records a return in three stages: it checks the request and prices each line from what the sale
// charged, then settles the total against what is still refundable, and last writes the return,
// its lines, the stock entries and the sale's new status. The refusals spelled out here come
// before the first insert; the calls made while writing may still throw.
json createReturn(Env &env, const json &b) {
    const auto saleId = readId(b, "saleOrderId", "Venta inválida.");
    if (!saleId) throw invalidField("saleOrderId", "Venta inválida.");
    auto sale = env.db.query("SELECT id, folio, location_id, status, total, subtotal, discount_amount FROM "
                             "sale_orders WHERE id=? AND organization_id=?",
                             *saleId, env.org());
    if (!sale.step()) throw notFound("Venta no encontrada.");
    const std::string folio = sale.str(1);
    const int64_t locationId = sale.i64(2);
    const double saleTotal = std::max(0.0, sale.dbl(4));
    const double saleSubtotal = sale.dbl(5);
    const double saleDiscount = sale.dbl(6);
    // Returning the last unit sets the status to "fullyReturned", so this also stops any further
    // return of a completed sale.
    if (sale.str(3) != "confirmed") throw conflict("Solo se pueden devolver ventas confirmadas.");
    // Refunds go on the base currency's grid, as the sale did: a shop without cents refunds none.
    const int returnDecimals = static_cast<int>(std::clamp<int64_t>(
        env.db.scalarI64("SELECT decimals FROM currencies WHERE organization_id=? AND is_base=1 LIMIT 1", env.org())
            .value_or(2),
        0, 8));
    const auto roundReturn = [returnDecimals](double value) { return roundMoney(value, returnDecimals); };

    auto items = b.find("items");
    if (items == b.end() || !items->is_array() || items->empty())
        throw invalidField("items", "Indica al menos una línea.");
    if (items->size() > kMaxSaleLines) throw invalidField("items", "Una devolución no puede tener más de 1000 líneas.");
    // Summing repeated lines lets the check against what was sold see the whole amount: 2 and 2 of
    // a line with 3 left is refused as 4. The map sorts by id, so order keeps the lines as the
    // request first named them.
    std::map<int64_t, int64_t> wanted;  // sale line -> quantity, the same line twice is summed
    std::vector<int64_t> order;
    for (const auto &item : *items) {
        if (!item.is_object()) throw invalidField("items", "Indica al menos una línea.");
        const auto lineId = readId(item, "saleOrderItemId", "Línea inválida.");
        if (!lineId) throw invalidField("items", "Línea inválida.");
        const auto quantity = readNumber(item, "quantity", "La cantidad debe ser un número entero mayor que cero.");
        // The upper limit keeps the cast to int64_t below within range; a fraction such as 1.5
        // fails the floor comparison.
        if (!quantity || *quantity < 1 || *quantity != std::floor(*quantity) || *quantity > 1e9)
            throw invalidField("items", "La cantidad debe ser un número entero mayor que cero.");
        if (!wanted.count(*lineId)) order.push_back(*lineId);
        wanted[*lineId] += static_cast<int64_t>(*quantity);
    }
    struct Picked {
        int64_t lineId, productId, quantity;
        double unitPrice, lineTotal;
    };
    std::vector<Picked> picked;
    double total = 0;
    // What a payment method added on top of the goods (a card's surcharge) goes back with them: each
    // line carries its share of it, in proportion to what the line was sold for after the discount.
    const double saleNet = roundReturn(saleSubtotal - saleDiscount);
    const double saleSurcharge = std::max(0.0, roundReturn(saleTotal - saleNet));
    for (auto lineId : order) {
        auto line = env.db.query("SELECT product_id, product_name, quantity, unit_price, subtotal, returned_quantity FROM "
                                 "sale_order_items WHERE id=? AND sale_order_id=?",
                                 lineId, *saleId);
        if (!line.step()) throw invalidField("items", "La línea " + std::to_string(lineId) + " no pertenece a la venta.");
        const int64_t q = wanted[lineId];
        const int64_t lineQty = line.i64(2);
        // Earlier returns count against the line: of 5 sold with 2 already returned, 3 can go back
        // and 4 is refused.
        if (q > lineQty - line.i64(5))
            throw invalidField("items", "La cantidad a devolver de «" + line.str(1) + "» supera lo vendido.");
        const double ratio = lineQty <= 0 ? 1.0 : double(q) / double(lineQty);
        // Starts from the line's subtotal, which already has the line's own discount taken off,
        // and not from the unit price. In the sale above, one unit of a line of 3 sold for 60
        // gives a gross of 20, a discount share of 10 * 20 / 100 = 2, a net of 18 and a surcharge
        // share of 4.50 * 18 / 90 = 0.90, so 18.90 is refunded.
        const double gross = roundReturn(line.dbl(4) * ratio);
        // The sale's own discount lowered what was paid for every line in proportion to its amount.
        const double discountShare = saleSubtotal > 0 ? roundReturn(saleDiscount * gross / saleSubtotal) : 0.0;
        const double net = std::max(0.0, roundReturn(gross - discountShare));
        const double surchargeShare = saleNet > 0 ? roundReturn(saleSurcharge * net / saleNet) : 0.0;
        const double lineTotal = roundReturn(net + surchargeShare);
        // The unit price is kept as sold, so quantity times unitPrice can differ from lineTotal
        // once discounts, surcharge and rounding are in.
        picked.push_back({lineId, line.i64(0), q, line.dbl(3), lineTotal});
        total += lineTotal;
    }
    total = roundReturn(total);

    // All returns of a sale together refund at most what it took in. Rounding each return on its
    // own could drift by a cent either way, so the return that completes the sale refunds exactly
    // what is left, and no earlier one more than that.
    const double refunded =
        env.db.scalarDbl("SELECT COALESCE(SUM(total_amount),0) FROM sale_returns WHERE sale_order_id=?", *saleId)
            .value_or(0);
    const double remaining = std::max(0.0, roundReturn(saleTotal - refunded));
    bool completes = true;
    // Looks at every line of the sale, not just the requested ones: a line nobody has returned yet
    // keeps the sale open. Units returned before and units in this request count together.
    auto all = env.db.query("SELECT id, quantity, returned_quantity FROM sale_order_items WHERE sale_order_id=?", *saleId);
    while (all.step()) {
        const auto it = wanted.find(all.i64(0));
        if (all.i64(2) + (it == wanted.end() ? 0 : it->second) < all.i64(1)) completes = false;
    }
    // For a sale of 3 units at a total of 10.00, single returns come to 3.33 each. After two of
    // them 3.34 remains, and the third, which completes the sale, refunds 3.34.
    const double target = completes ? remaining : std::min(total, remaining);
    double diff = roundReturn(target - total);
    // Spreads the correction from the last line backwards so that the stored lines add up to the
    // stored total. A line never drops below zero; what it cannot absorb passes to the one before.
    // With diff at -0.03 and a last line of 0.02, that line becomes 0 and -0.01 moves on.
    for (auto p = picked.rbegin(); p != picked.rend() && diff != 0.0; ++p) {
        const double adjusted = std::max(0.0, roundReturn(p->lineTotal + diff));
        diff = roundReturn(diff - (adjusted - p->lineTotal));
        p->lineTotal = adjusted;
    }
    total = target;

    const auto clientReference = readClientReference(b);
    auto reason = readString(b, "reason", "Motivo inválido.");
    auto notes = readString(b, "notes", "Notas inválidas.");
    checkFreeText(reason, "reason", "El motivo no puede superar 2000 caracteres.");
    checkFreeText(notes, "notes", "Las notas no pueden superar 2000 caracteres.");
    // Blank text is stored as NULL, the same as text that was not sent.
    if (reason && trim(*reason).empty()) reason.reset();
    if (notes && trim(*notes).empty()) notes.reset();
    const RecordOrigin origin = recordOriginOf(env, b, locationId, perm::ReturnCreate);
    // created_at is the origin's time, while updated_at is the moment of this write. A return sent
    // late therefore still shows up for a client that lists with updatedAfter. user_id comes from
    // the origin and sent_by_user_id is the caller, so the two may differ.
    const int64_t returnId = env.db.insert(
        "INSERT INTO sale_returns (organization_id, sale_order_id, location_id, reason, notes, total_amount, status, "
        "user_id, shift_id, created_at, updated_at, client_reference, sent_by_user_id) VALUES "
        "(?,?,?,?,?,?,'completed',?,?,?,?,?,?)",
        env.org(), *saleId, locationId, reason ? std::optional(trim(*reason)) : std::nullopt,
        notes ? std::optional(trim(*notes)) : std::nullopt, total, origin.userId, origin.shiftId, origin.at,
        env.nowIso(), clientReference, env.caller.userId);
    for (const auto &p : picked) {
        env.db.run("INSERT INTO sale_return_items (sale_return_id, sale_order_item_id, product_id, quantity, unit_price, "
                   "line_total) VALUES (?,?,?,?,?,?)",
                   returnId, p.lineId, p.productId, p.quantity, p.unitPrice, p.lineTotal);
        // This counter is what later returns are checked against, and the query for fully below
        // reads it too, so it must be raised for each line before that query runs.
        env.db.run("UPDATE sale_order_items SET returned_quantity = returned_quantity + ? WHERE id=?", p.quantity, p.lineId);
        // A product that does not move stock is refunded like the others, but gets no stock entry.
        if (productMovesStock(env.db, p.productId)) {
            StockChange c;
            c.productId = p.productId;
            c.locationId = locationId;
            c.type = "entry";
            c.reason = "customer_return";
            c.quantity = double(p.quantity);
            c.reference = folio;
            // The units come back at what they cost when they left, not at today's catalogue cost.
            c.lotUnitCost = env.db.scalarDbl("SELECT unit_cost_out FROM sale_order_items WHERE id=?", p.lineId);
            c.occurredAt = origin.at;  // back on the shelf when the till took them, not when it sent them
            applyStockChange(env, c);
        }
    }
    // Reads the counters after the updates above: no line with units left to return means the sale
    // is fully returned.
    const bool fully = !env.db.scalarI64("SELECT 1 FROM sale_order_items WHERE sale_order_id=? AND returned_quantity < "
                                         "quantity LIMIT 1",
                                         *saleId);
    // Written even when the status stays "confirmed", because the new updated_at is what brings
    // the sale into a listing by updatedAfter with its changed returned quantities.
    env.db.run("UPDATE sale_orders SET status=?, updated_at=? WHERE id=?", fully ? "fullyReturned" : "confirmed",
               env.nowIso(), *saleId);
    if (origin.shiftId) env.db.run("UPDATE shifts SET updated_at=? WHERE id=?", env.nowIso(), *origin.shiftId);
    bookIntoClosedWindow(env, LateRecord{"return", returnId, total, locationId, origin.shiftId, origin.at, std::nullopt});
    // Read back from the database, so the reply to a creation has the same shape as the detail
    // route.
    return returnDetail(env, returnId);
}

// Reading returns asks for the permission to read sales; recording one asks for ReturnCreate,
// which createReturn also passes on when it works out the record's origin.
void registerReturnRoutes(Router &router) {
    router.add("GET", "/sale-return", Access::Authenticated, {perm::SaleRead}, listReturns);
    router.add("GET", "/sale-return/id", Access::Authenticated, {perm::SaleRead}, [](Ctx &ctx) {
        auto text = ctx.query("id");
        // A missing or malformed id is answered as "not found", not as a bad request.
        auto id = text ? parsePositiveId(trim(*text)) : std::nullopt;
        if (!id) throw notFound(kReturnNotFound);
        return ok(returnDetail(ctx, *id));
    });
    router.add("GET", "/sale-return/by-sale-order", Access::Authenticated, {perm::SaleRead}, bySaleOrder);
    router.add("POST", "/sale-return", Access::Authenticated, {perm::ReturnCreate},
               [](Ctx &ctx) { return created(createReturn(ctx, ctx.body())); });
}

}  // namespace backoffice
