// Catalogue reads: products, stores, contacts, currencies, conversion links, settings and the
// subscription.
#include "api.h"

namespace backoffice {

namespace {

// Keeps an unset flag apart from a false one: NULL becomes JSON null, 0 becomes false and another
// number becomes true.
json boolOrNull(const std::optional<int64_t> &v) { return v ? json(*v != 0) : json(nullptr); }

// Reads the comma list that group_concat builds for a product's offer stores. A product with no
// such rows gives NULL and so an empty list; a piece that parsePositiveId refuses is dropped
// rather than failing the whole page.
std::vector<int64_t> splitIds(const std::optional<std::string> &text) {
    std::vector<int64_t> out;
    if (!text) return out;
    size_t start = 0;
    while (start < text->size()) {
        auto comma = text->find(',', start);
        // The last piece has no comma after it and runs to the end of the text. For "3,7" the
        // pieces are [0,1) and [2,3); start then becomes 4, past the size of 3, and the loop ends.
        if (comma == std::string::npos) comma = text->size();
        if (auto id = parsePositiveId(text->substr(start, comma - start))) out.push_back(*id);
        start = comma + 1;
    }
    return out;
}

// "afterId": the last id of the page before. A walk that goes on from the last id it saw keeps
// every row that was there all along, while rows added or removed between its pages would shift
// an offset and make it skip or repeat rows. 0 starts at the beginning.
std::optional<int64_t> readAfterId(const Ctx &ctx) {
    const std::optional<std::string> text = ctx.query("afterId");
    if (!text) return std::nullopt;
    // Zero is matched by hand so that it counts as a key: the caller then walks by key from the
    // start, whereas a missing afterId means paging by offset.
    if (*text == "0") return 0;
    if (const std::optional<int64_t> id = parsePositiveId(*text)) return id;
    // A malformed key is refused rather than ignored: falling back to the offset would hand a
    // walking client the wrong page without a sign.
    throw invalidField("afterId", "afterId debe ser un identificador válido.");
}

// Works in two steps: the first query finds the ids of the page, the second reads full rows
// between the lowest and highest of them. Both filter on the same organisation, so the range holds
// just the page's products. The total counts the whole organisation, whatever afterId says.
Reply products(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 500);
    // Anything but "desc", in whatever letter case, sorts ascending. The direction is joined into
    // the SQL as text because a keyword cannot be a bound parameter; it is one of two literals,
    // not the request's own text.
    const bool desc = toLower(ctx.query("sortOrder").value_or("asc")) == "desc";
    const std::string direction = desc ? "DESC" : "ASC";
    const std::optional<int64_t> after = readAfterId(ctx);
    const int64_t total = ctx.db.count("SELECT COUNT(*) FROM products WHERE organization_id=?", ctx.org());
    // The page's first and last ids come from the organisation's index in id order, so the rows
    // before the page are skipped as index entries only; the page is every product of the
    // organisation between those two ids, read with its category and offer stores.
    int64_t lowest = 0, highest = -1;
    {
        // The comparison has to follow the direction. With ids 1 to 10, afterId=4 and three per
        // page, ascending gives 5, 6, 7 and descending gives 3, 2, 1.
        auto ids = after ? ctx.db.query("SELECT id FROM products WHERE organization_id=? AND id " +
                                            std::string(desc ? "<" : ">") + " ? ORDER BY id " + direction + " LIMIT ?",
                                        ctx.org(), *after, paging.perPage)
                         : ctx.db.query("SELECT id FROM products WHERE organization_id=? ORDER BY id " + direction +
                                            " LIMIT ? OFFSET ?",
                                        ctx.org(), paging.perPage, paging.offset());
        bool first = true;
        while (ids.step()) {
            const int64_t id = ids.i64(0);
            if (first) lowest = highest = id;
            // Taking both minimum and maximum serves either direction: ids arriving as 9, 8, 7
            // give the range 7 to 9, just as 7, 8, 9 do.
            lowest = std::min(lowest, id);
            highest = std::max(highest, id);
            first = false;
        }
    }
    // A page without ids leaves lowest at 0 and highest at -1, a range BETWEEN cannot match, so
    // the reply has no items but still carries the total.
    auto rows = ctx.db.query(
        "SELECT p.id, p.name, p.sku, p.barcode, p.description, p.price, p.cost, p.category_id, c.name, "
        "p.image_url, p.is_available, p.is_for_sale, p.tipo, p.unit_of_measure, p.production_location_id, "
        "p.tracks_inventory, p.created_at, p.updated_at, "
        "(SELECT group_concat(location_id) FROM product_offer_locations o WHERE o.product_id = p.id) "
        "FROM products p LEFT JOIN categories c ON c.id = p.category_id WHERE p.organization_id=? "
        "AND p.id BETWEEN ? AND ? ORDER BY p.id " + direction,
        ctx.org(), lowest, highest);
    json items = json::array();
    while (rows.step()) {
        // The column numbers follow the SELECT, not the order of the keys: offerLocationIds reads
        // 18, the subquery at the end. A column put into the middle of the SELECT shifts the
        // numbers of those after it.
        items.push_back({{"id", rows.i64(0)},
                         {"name", rows.str(1)},
                         {"sku", optText(rows.optStr(2))},
                         {"barcode", optText(rows.optStr(3))},
                         {"description", optText(rows.optStr(4))},
                         {"price", optNum(rows.optDbl(5))},
                         {"cost", optNum(rows.optDbl(6))},
                         {"categoryId", optId(rows.optI64(7))},
                         {"categoryName", optText(rows.optStr(8))},
                         {"imageUrl", optText(rows.optStr(9))},
                         {"isAvailable", rows.i64(10) != 0},
                         {"isForSale", rows.i64(11) != 0},
                         {"tipo", optText(rows.optStr(12))},
                         {"unitOfMeasure", optText(rows.optStr(13))},
                         {"offerLocationIds", splitIds(rows.optStr(18))},
                         {"productionLocationId", optId(rows.optI64(14))},
                         {"tracksInventory", boolOrNull(rows.optI64(15))},
                         {"tagIds", json::array()},
                         {"productImages", json::array()},
                         {"createdAt", rows.str(16)},
                         {"updatedAt", rows.str(17)}});
    }
    return ok(pageJson(std::move(items), total, paging));
}

// Lists active stores in id order. The count and the page query share the filter on organisation
// and is_active, which keeps the total in step with the rows a client can reach; change that
// filter in both.
Reply locations(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 300);
    const int64_t total =
        ctx.db.scalarI64("SELECT COUNT(*) FROM locations WHERE organization_id=? AND is_active=1", ctx.org()).value_or(0);
    // Past the key when one is given, else from the page's offset.
    const std::optional<int64_t> after = readAfterId(ctx);
    // One query serves both ways of paging. Without a key the condition is id > 0 and the offset
    // applies; with one the offset is 0, because the key has already passed the earlier rows and
    // using both would skip rows twice.
    auto rows = ctx.db.query("SELECT id, name, address, phone, latitude, longitude, photo_file, business_category_id, "
                             "offers_delivery, offers_pickup, business_hours_json FROM locations "
                             "WHERE organization_id=? AND is_active=1 AND id > ? ORDER BY id LIMIT ? OFFSET ?",
                             ctx.org(), after.value_or(0), paging.perPage, after ? 0 : paging.offset());
    json items = json::array();
    while (rows.step()) {
        const int64_t id = rows.i64(0);
        json hours = nullptr;
        // The last argument turns parse exceptions off: bad text gives a discarded value, which
        // the next line makes null, so one store with unreadable hours does not fail the list.
        if (auto text = rows.optStr(10)) hours = json::parse(*text, nullptr, false);
        if (hours.is_discarded()) hours = nullptr;
        // The stored photo_file only decides whether there is a photo URL; the URL itself is built
        // from the store's id and the context's port.
        items.push_back({{"id", id},
                         {"name", rows.str(1)},
                         {"address", optText(rows.optStr(2))},
                         {"phone", optText(rows.optStr(3))},
                         {"latitude", optNum(rows.optDbl(4))},
                         {"longitude", optNum(rows.optDbl(5))},
                         {"photoUrl", rows.isNull(6) ? json(nullptr)
                                                     : json("http://127.0.0.1:" + std::to_string(ctx.port) +
                                                            "/media/locations/" + std::to_string(id) + ".png")},
                         {"businessCategoryId", optId(rows.optI64(7))},
                         {"organizationId", ctx.org()},
                         {"offersDelivery", rows.i64(8) != 0},
                         {"offersPickup", rows.i64(9) != 0},
                         {"businessHours", hours}});
    }
    return ok(pageJson(std::move(items), total, paging));
}

// Pages the way locations does, by key or by offset. Inactive contacts are filtered out, so
// isActive is true in the rows sent here and a deactivated contact shows by its absence.
Reply contacts(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 300);
    const int64_t total =
        ctx.db.scalarI64("SELECT COUNT(*) FROM contacts WHERE organization_id=? AND is_active=1", ctx.org()).value_or(0);
    // Past the key when one is given, else from the page's offset.
    const std::optional<int64_t> after = readAfterId(ctx);
    auto rows = ctx.db.query("SELECT id, name, email, phone, type, is_active, is_customer, is_supplier, lead_status, "
                             "lead_converted_at FROM contacts WHERE organization_id=? AND is_active=1 AND id > ? "
                             "ORDER BY id LIMIT ? OFFSET ?",
                             ctx.org(), after.value_or(0), paging.perPage, after ? 0 : paging.offset());
    json items = json::array();
    while (rows.step())
        items.push_back({{"id", rows.i64(0)},
                         {"name", rows.str(1)},
                         {"email", optText(rows.optStr(2))},
                         {"phone", optText(rows.optStr(3))},
                         {"type", optText(rows.optStr(4))},
                         {"isActive", rows.i64(5) != 0},
                         {"isCustomer", rows.i64(6) != 0},
                         {"isSupplier", rows.i64(7) != 0},
                         {"leadStatus", optText(rows.optStr(8))},
                         {"leadConvertedAt", optText(rows.optStr(9))}});
    return ok(pageJson(std::move(items), total, paging));
}

// Sends the whole list as a plain array, without the paging envelope. A missing exchange rate
// stays null, which is not the same as a rate of 0.
Reply currencies(Ctx &ctx) {
    auto rows = ctx.db.query("SELECT id, name, code, symbol, decimals, exchange_rate, is_base, is_default FROM "
                             "currencies WHERE organization_id=? ORDER BY id",
                             ctx.org());
    json items = json::array();
    while (rows.step())
        items.push_back({{"id", rows.i64(0)},
                         {"name", rows.str(1)},
                         {"code", rows.str(2)},
                         {"symbol", rows.str(3)},
                         {"decimals", rows.i64(4)},
                         {"exchangeRate", optNum(rows.optDbl(5))},
                         {"isBase", rows.i64(6) != 0},
                         {"isDefault", rows.i64(7) != 0}});
    return ok(std::move(items));
}

Reply denominations(Ctx &ctx) {
    const std::string missing = "Moneda no encontrada.";
    const int64_t currencyId = ctx.argId(0, missing);
    // The denominations query below filters on the currency alone, so this is where the
    // organisation is checked. An id of another organisation gets the same answer as one that does
    // not exist.
    if (!ctx.db.scalarI64("SELECT id FROM currencies WHERE id=? AND organization_id=?", currencyId, ctx.org()))
        throw notFound(missing);
    // Inactive denominations are included and marked by isActive. Equal sort_order values fall
    // back to the larger value first: with both at 0, 500 comes before 100.
    auto rows = ctx.db.query("SELECT id, value, sort_order, is_active FROM currency_denominations WHERE currency_id=? "
                             "ORDER BY sort_order ASC, value DESC",
                             currencyId);
    json items = json::array();
    while (rows.step())
        items.push_back(
            {{"id", rows.i64(0)}, {"value", rows.dbl(1)}, {"sortOrder", rows.i64(2)}, {"isActive", rows.i64(3) != 0}});
    return ok(std::move(items));
}

// Pages by offset alone and does not read afterId. Inactive links are both listed and counted, so
// the total agrees with the rows.
Reply conversionLinks(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 500);
    const int64_t total =
        ctx.db.scalarI64("SELECT COUNT(*) FROM product_conversion_links WHERE organization_id=?", ctx.org()).value_or(0);
    auto rows = ctx.db.query("SELECT id, from_product_id, from_quantity, to_product_id, to_quantity, is_bidirectional, "
                             "auto_apply_on_sale, is_active, created_at, modified_at FROM product_conversion_links "
                             "WHERE organization_id=? ORDER BY id LIMIT ? OFFSET ?",
                             ctx.org(), paging.perPage, paging.offset());
    json items = json::array();
    while (rows.step())
        items.push_back({{"id", rows.i64(0)},
                         {"organizationId", ctx.org()},
                         {"fromProductId", rows.i64(1)},
                         {"fromQuantity", rows.dbl(2)},
                         {"toProductId", rows.i64(3)},
                         {"toQuantity", rows.dbl(4)},
                         {"isBidirectional", rows.i64(5) != 0},
                         {"autoApplyOnSale", rows.i64(6) != 0},
                         {"isActive", rows.i64(7) != 0},
                         {"createdAt", rows.str(8)},
                         {"modifiedAt", rows.str(9)}});
    return ok(pageJson(std::move(items), total, paging));
}

Reply groupedSettings(Ctx &ctx) {
    // These three groups are there even when nothing is stored for them, so a client can look
    // inside without testing first. Another group name found in the table is added when its first
    // value is assigned.
    json groups{{"inventory", json::object()}, {"company", json::object()}, {"notifications", json::object()}};
    auto rows = ctx.db.query("SELECT group_name, key, value_json FROM settings WHERE organization_id=? ORDER BY group_name, key",
                             ctx.org());
    while (rows.step()) {
        json v = json::parse(rows.str(2), nullptr, false);
        // Text that is not valid JSON leaves its key out of the reply, while a stored JSON null is
        // kept as null.
        if (v.is_discarded()) continue;
        groups[rows.str(0)][rows.str(1)] = v;
    }
    return ok(std::move(groups));
}

Reply subscription(Ctx &ctx) {
    auto row = ctx.db.query("SELECT plan_name, status, start_date, end_date, limits_json FROM subscriptions WHERE "
                            "organization_id=?",
                            ctx.org());
    // Having no subscription is a normal answer, sent as a null body rather than a not-found
    // error.
    if (!row.step()) return ok(nullptr);
    json limits = json::parse(row.str(4), nullptr, false);
    // Unreadable limits become an empty object, so the client still gets an object to look keys up
    // in.
    if (limits.is_discarded()) limits = json::object();
    return ok(json{{"planName", row.str(0)},
                   {"status", row.str(1)},
                   {"startDate", optText(row.optStr(2))},
                   {"endDate", optText(row.optStr(3))},
                   {"limits", limits}});
}

}  // namespace

// Ties the reads above to their paths and rights. Denominations come under the right to read
// currencies and conversion links under the right to read products; the {} in the denominations
// path is the argument 0 its handler reads.
void registerCatalogRoutes(Router &router) {
    router.add("GET", "/product", Access::Authenticated, {perm::ProductRead}, products);
    router.add("GET", "/location", Access::Authenticated, {perm::LocationRead}, locations);
    router.add("GET", "/contact", Access::Authenticated, {perm::ContactRead}, contacts);
    router.add("GET", "/currency", Access::Authenticated, {perm::CurrencyRead}, currencies);
    router.add("GET", "/currency/{}/denominations", Access::Authenticated, {perm::CurrencyRead}, denominations);
    router.add("GET", "/product-conversion-link", Access::Authenticated, {perm::ProductRead}, conversionLinks);
    router.add("GET", "/setting/grouped", Access::Authenticated, {perm::SettingRead}, groupedSettings);
    router.add("GET", "/subscription/my-subscription", Access::Authenticated, {perm::SubscriptionRead}, subscription);
}

}  // namespace backoffice
