// Sales: creation (confirmed at once when paid), confirmation, cancellation and updates.
#include "api.h"
#include "domain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace backoffice {

namespace {

const std::string kSaleNotFound = "Venta no encontrada.";
const std::string kSaleDiscountTooLarge = "El descuento de la venta supera el subtotal.";
const std::string kSaleNotesTooLong = "Las notas no pueden superar 2000 caracteres.";

struct Line {
    int64_t productId = 0;
    std::string productName;
    int64_t quantity = 0;
    double unitPrice = 0;
    double discount = 0;
    double subtotal = 0;
};

struct Payment {
    int64_t methodId = 0;
    double amount = 0;
    double baseAmount = 0;
    std::optional<std::string> reference;
    std::optional<int64_t> currencyId;
    std::optional<double> amountForeign;
    std::optional<double> rate;
    // Places of the foreign currency's grid as the till had them when it made the sale.
    std::optional<int64_t> currencyDecimals;
    std::optional<std::string> tender;
    std::optional<std::string> change;
    bool cash = false;  // by the method's name, as the shift counts it
};

std::string nextFolio(Env &env) {
    env.db.run("INSERT OR IGNORE INTO folio_sequences (organization_id, next_value) VALUES (?, 1)", env.org());
    const int64_t value =
        env.db.scalarI64("SELECT next_value FROM folio_sequences WHERE organization_id=?", env.org()).value_or(1);
    env.db.run("UPDATE folio_sequences SET next_value=? WHERE organization_id=?", value + 1, env.org());
    char buf[32];
    std::snprintf(buf, sizeof buf, "V-%06lld", static_cast<long long>(value));
    return buf;
}

// Runs `read`, reporting any field refusal under `listKey` (the client shows one list of errors).
template <typename F>
auto underList(const char *listKey, F read) {
    try {
        return read();
    } catch (const ApiError &e) {
        if (e.status != 422 || e.errors.contains(listKey)) throw;
        std::string text = e.message;
        if (e.errors.is_object() && !e.errors.empty() && e.errors.begin()->is_array() && !e.errors.begin()->empty())
            text = e.errors.begin()->front().get<std::string>();
        throw invalidField(listKey, text);
    }
}

// `madeAtMs`: when the sale was made; a product taken off sale after that moment still sells in it.
std::vector<Line> readLinesRaw(Env &env, const json &b, int64_t madeAtMs);
std::vector<Line> readLines(Env &env, const json &b, int64_t madeAtMs) {
    return underList("items", [&] { return readLinesRaw(env, b, madeAtMs); });
}

std::vector<Line> readLinesRaw(Env &env, const json &b, int64_t madeAtMs) {
    auto it = b.find("items");
    if (it == b.end() || !it->is_array()) throw invalidField("items", "La venta no tiene productos.");
    if (it->empty()) throw invalidField("items", "La venta no tiene productos.");
    if (it->size() > kMaxSaleLines) throw invalidField("items", "Una venta no puede tener más de 1000 líneas.");
    std::vector<Line> lines;
    for (const auto &item : *it) {
        if (!item.is_object()) throw invalidField("items", "Línea de venta inválida.");
        Line l;
        const auto productId = readId(item, "productId", "Producto inválido.");
        if (!productId) throw invalidField("items", "Producto inválido.");
        auto p = env.db.query("SELECT name, price, is_for_sale, off_sale_at FROM products WHERE id=? AND "
                              "organization_id=?",
                              *productId, env.org());
        if (!p.step()) throw invalidField("items", "Producto " + std::to_string(*productId) + " no encontrado.");
        // Taken off sale after a till sold it offline: the money was taken at the counter, so the
        // sale is booked as it was made. Sold after that moment, it is refused.
        if (p.i64(2) == 0 && !changedAfter(p.optStr(3), madeAtMs))
            throw invalidField("items", "El producto «" + p.str(0) + "» no está a la venta.");
        const auto quantity = readNumber(item, "quantity", "La cantidad debe ser un número.");
        if (!quantity || *quantity < 1 || *quantity != std::floor(*quantity) || *quantity > 1e9)
            throw invalidField("items", "La cantidad debe ser un número entero mayor que cero.");
        const auto discount = readAmount(item, "discount", "El descuento debe ser un número.").value_or(0.0);
        if (discount < 0) throw invalidField("items", "El descuento no puede ser negativo.");
        const auto unitPrice = readAmount(item, "unitPrice", "El precio debe ser un número.");
        if (unitPrice && *unitPrice < 0) throw invalidField("items", "Precio inválido.");
        l.productId = *productId;
        l.productName = p.str(0);
        l.quantity = static_cast<int64_t>(*quantity);
        l.unitPrice = roundMoney(unitPrice.value_or(p.optDbl(1).value_or(0.0)));
        l.discount = roundMoney(discount);
        const double gross = roundMoney(checkAmount(double(l.quantity) * l.unitPrice, "items"));
        // A discount above the line would make the line, and with it the sale, negative.
        if (l.discount > gross)
            throw badRequest("El descuento de «" + l.productName + "» supera el importe de la línea.");
        l.subtotal = roundMoney(gross - l.discount);
        lines.push_back(l);
    }
    return lines;
}

// What was handed over or given back, note by note: a few lines of a positive value and a whole
// count each, kept as just that (never a store for anything else a request carries).
json checkedDenominations(const json &lines) {
    constexpr size_t kMostLines = 64;
    const std::string invalid = "Denominaciones inválidas.";
    if (lines.size() > kMostLines) throw invalidField("payments", "Demasiadas denominaciones en un pago.");
    json kept = json::array();
    for (const auto &line : lines) {
        if (!line.is_object()) throw invalidField("payments", invalid);
        const auto value = line.find("value"), quantity = line.find("quantity");
        if (value == line.end() || !value->is_number() || quantity == line.end() || !quantity->is_number_integer())
            throw invalidField("payments", invalid);
        const double v = value->get<double>();
        const int64_t q = quantity->get<int64_t>();
        if (!(v > 0) || q <= 0 || q > 100000) throw invalidField("payments", invalid);
        checkAmount(v, "payments");
        kept.push_back(json{{"value", v}, {"quantity", q}});
    }
    return kept;
}

std::vector<Payment> readPaymentsRaw(Env &env, const json &b);
std::vector<Payment> readPayments(Env &env, const json &b) {
    return underList("payments", [&] { return readPaymentsRaw(env, b); });
}

// Half a unit of the base currency's last decimal: how far the till's rounding may move an amount.
double baseRoundingOf(Env &env) {
    const int64_t decimals =
        env.db.scalarI64("SELECT decimals FROM currencies WHERE organization_id=? AND is_base=1 LIMIT 1", env.org())
            .value_or(2);
    return 0.5 * std::pow(10.0, -double(std::clamp<int64_t>(decimals, 0, 8))) + 1e-9;
}

// One step of a payment currency's grid (0.01 for two decimals): the grid the till made the sale
// on when it names it (the back office may have changed the currency's decimals while the sale
// waited to be sent), else the currency's grid now; two decimals when neither is known.
double foreignStepOf(Env &env, const std::optional<int64_t> &currencyId, const std::optional<int64_t> &madeOn) {
    const int64_t decimals =
        madeOn       ? *madeOn
        : currencyId ? env.db.scalarI64("SELECT decimals FROM currencies WHERE id=? AND organization_id=?", *currencyId,
                                        env.org())
                           .value_or(2)
                     : 2;
    return std::pow(10.0, -double(std::clamp<int64_t>(decimals, 0, 8)));
}

std::vector<Payment> readPaymentsRaw(Env &env, const json &b) {
    std::vector<Payment> out;
    auto it = b.find("payments");
    if (it == b.end() || it->is_null()) return out;
    if (!it->is_array()) throw invalidField("payments", "Pagos inválidos.");
    if (it->size() > kMaxSaleLines) throw invalidField("payments", "Una venta no puede tener más de 1000 pagos.");
    for (const auto &item : *it) {
        if (!item.is_object()) throw invalidField("payments", "Pago inválido.");
        Payment p;
        const auto methodId = readId(item, "paymentMethodId", "Método de pago inválido.");
        // A method deleted after a till recorded a sale offline still takes that sale: the money was
        // taken with it, and refusing the sale would keep it off the books for good.
        if (!methodId || !env.db.scalarI64("SELECT id FROM payment_methods WHERE id=? AND organization_id=?",
                                           *methodId, env.org()))
            throw invalidField("payments", "Método de pago inválido.");
        p.methodId = *methodId;
        const auto amount = readAmount(item, "amount", "El importe del pago debe ser un número.");
        if (!amount || *amount <= 0) throw invalidField("payments", "El importe del pago debe ser mayor que cero.");
        p.amount = roundMoney(*amount);
        const auto base = readAmount(item, "baseAmount", "El importe base del pago debe ser un número.");
        if (base && *base < 0) throw invalidField("payments", "Importe base inválido.");
        // The base is what the goods received; the amount adds the method's surcharge on top. A base
        // above the amount would count money the customer never paid.
        if (base && roundMoney(*base) > p.amount + 0.009)
            throw invalidField("payments", "El importe base del pago no puede superar su importe.");
        p.baseAmount = roundMoney(base.value_or(*amount));
        p.reference = readString(item, "reference", "Referencia inválida.");
        checkTextLength(p.reference, "payments", kMaxReferenceChars, "La referencia del pago no puede superar 120 caracteres.");
        p.currencyId = readId(item, "currencyId", "Moneda inválida.");
        if (p.currencyId &&
            !env.db.scalarI64("SELECT id FROM currencies WHERE id=? AND organization_id=?", *p.currencyId, env.org()))
            throw invalidField("payments", "Moneda inválida.");
        p.amountForeign = readAmount(item, "amountForeign", "El importe en divisa debe ser un número.");
        p.rate = readNumber(item, "exchangeRateSnapshot", "La tasa debe ser un número.");
        if ((p.amountForeign && *p.amountForeign <= 0) || (p.rate && *p.rate <= 0))
            throw invalidField("payments", "Los datos de la divisa deben ser mayores que cero.");
        if (p.rate) checkAmount(*p.rate, "payments");
        if (p.amountForeign.has_value() != p.rate.has_value())
            throw invalidField("payments", "Un pago en divisa debe llevar su importe en divisa y su tasa.");
        if (auto d = item.find("currencyDecimals"); d != item.end() && !d->is_null()) {
            if (!d->is_number_integer() || d->get<int64_t>() < 0 || d->get<int64_t>() > 8)
                throw invalidField("payments", "Decimales de la moneda inválidos.");
            p.currencyDecimals = d->get<int64_t>();
        }
        // A foreign payment covers its amount only when the figure handed over is worth it at the
        // rate (rounded on the base grid), and it is the smallest figure on the foreign grid that
        // is: below, money would be missing; a whole step above, the excess is change the till
        // gives back, not part of the payment.
        if (p.amountForeign && p.rate) {
            const double worth = *p.amountForeign * *p.rate;
            const double step = foreignStepOf(env, p.currencyId, p.currencyDecimals);
            const double oneStepLess = (*p.amountForeign - step) * *p.rate;
            if (worth < p.amount - baseRoundingOf(env) || oneStepLess >= p.amount + baseRoundingOf(env))
                throw invalidField("payments", "El importe en divisa no corresponde al importe del pago a su tasa.");
        }
        p.cash = isCashMethodName(
            env.db.scalarStr("SELECT name FROM payment_methods WHERE id=?", p.methodId).value_or(std::string()));
        for (const char *key : {"tenderDenominations", "changeDenominations"}) {
            auto d = item.find(key);
            if (d == item.end() || d->is_null()) continue;
            if (!d->is_array()) throw invalidField("payments", "Denominaciones inválidas.");
            (std::string(key) == "tenderDenominations" ? p.tender : p.change) = checkedDenominations(*d).dump();
        }
        out.push_back(p);
    }
    return out;
}

void writeLines(Env &env, int64_t saleId, const std::vector<Line> &lines) {
    env.db.run("DELETE FROM sale_order_items WHERE sale_order_id=?", saleId);
    for (const auto &l : lines)
        env.db.run("INSERT INTO sale_order_items (sale_order_id, product_id, product_name, quantity, unit_price, discount, "
                   "subtotal) VALUES (?,?,?,?,?,?,?)",
                   saleId, l.productId, l.productName, l.quantity, l.unitPrice, l.discount, l.subtotal);
}

void writePayments(Env &env, int64_t saleId, const std::vector<Payment> &payments) {
    env.db.run("DELETE FROM sale_order_payments WHERE sale_order_id=?", saleId);
    for (const auto &p : payments)
        env.db.run("INSERT INTO sale_order_payments (sale_order_id, payment_method_id, amount, base_amount, reference, "
                   "currency_id, amount_foreign, exchange_rate_snapshot, tender_json, change_json) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?)",
                   saleId, p.methodId, p.amount, p.baseAmount, p.reference, p.currencyId, p.amountForeign, p.rate,
                   p.tender, p.change);
}

// What the payment methods added on top of the goods: each payment's amount beyond its base
// amount. The sale's total includes it, so the books show what the customer paid.
double surchargeOf(const std::vector<Payment> &payments) {
    double sum = 0;
    for (const auto &p : payments) sum += std::max(0.0, roundMoney(p.amount - p.baseAmount));
    return roundMoney(sum);
}

double storedSurchargeOf(Env &env, int64_t saleId) {
    std::vector<Payment> stored;
    auto rows = env.db.query("SELECT amount, base_amount FROM sale_order_payments WHERE sale_order_id=?", saleId);
    while (rows.step()) {
        Payment p;
        p.amount = rows.dbl(0);
        p.baseAmount = rows.dbl(1);
        stored.push_back(p);
    }
    return surchargeOf(stored);
}

// Payments book exactly the sale on the base grid: cash change is the till's business, not takings.
// No payment other than cash may pay beyond what the payments before it left, so a card never
// carries change.
void checkCoverage(Env &env, const std::vector<Payment> &payments, double total) {
    if (payments.empty()) return;
    const double rounding = baseRoundingOf(env);
    double covered = 0;
    for (const auto &p : payments) {
        if (!p.cash && p.baseAmount > total - covered + rounding)
            throw ApiError(422, kInvalidData,
                           json{{"payments", json::array({"Un pago que no es en efectivo no puede superar lo que "
                                                          "falta por cobrar."})}});
        covered += p.baseAmount;
    }
    if (std::fabs(covered - total) > rounding)
        throw ApiError(422, kInvalidData,
                       json{{"payments", json::array({covered < total ? "Los pagos no cubren el total de la venta."
                                                                      : "Los pagos superan el total de la venta."})}});
}

struct SaleHead {
    int64_t id = 0;
    std::string folio;
    int64_t locationId = 0;
    std::string status;
};

SaleHead loadHead(Env &env, int64_t saleId) {
    auto r = env.db.query("SELECT id, folio, location_id, status FROM sale_orders WHERE id=? AND organization_id=?",
                          saleId, env.org());
    if (!r.step()) throw notFound(kSaleNotFound);
    return SaleHead{r.i64(0), r.str(1), r.i64(2), r.str(3)};
}

// Moves the stock of every line of a sale that tracks stock (out on confirm, back on cancel). The
// units that leave remember what they cost, and come back at that cost.
// `occurredAt`: when the units left the shelf, when that was before the sale reached the server.
void moveSaleLinesStock(Env &env, const SaleHead &sale, const char *type, const char *reason, bool enforceStock = true,
                        const std::optional<std::string> &occurredAt = std::nullopt) {
    auto lines = env.db.query("SELECT id, product_id, quantity, unit_cost_out FROM sale_order_items WHERE "
                              "sale_order_id=? ORDER BY id",
                              sale.id);
    struct Move {
        int64_t lineId, productId, quantity;
        std::optional<double> unitCostOut;
    };
    std::vector<Move> moves;
    while (lines.step()) moves.push_back({lines.i64(0), lines.i64(1), lines.i64(2), lines.optDbl(3)});
    const bool out = std::string_view(type) == "exit";
    for (const Move &m : moves) {
        if (!productMovesStock(env.db, m.productId)) continue;
        // A sale short of loose units opens a sack the way the till does at the counter: the till
        // that sold them may have been offline, and the money it took is never refused for stock
        // that sat on the shelf closed.
        if (out && std::string_view(reason) == "sale")
            openSourcesForSale(env, m.productId, sale.locationId, double(m.quantity), occurredAt);
        StockChange c;
        c.productId = m.productId;
        c.locationId = sale.locationId;
        c.type = type;
        c.reason = reason;
        c.quantity = double(m.quantity);
        c.reference = sale.folio;
        c.enforceStock = enforceStock;
        c.occurredAt = occurredAt;
        if (!out) c.lotUnitCost = m.unitCostOut;
        double drawn = 0;
        applyStockChange(env, c, out ? &drawn : nullptr);
        if (out && m.quantity > 0)
            env.db.run("UPDATE sale_order_items SET unit_cost_out=? WHERE id=?", roundMoney(drawn / double(m.quantity), 4),
                       m.lineId);
    }
}

// `paidAtCounter`: a paid sale a till already recorded; its exits are never refused for stock.
void confirmDraft(Env &env, const SaleHead &sale, bool paidAtCounter) {
    // A sale whose till named its shift (or none) and time is booked there and then (its units left
    // the shelf then too); any other into the shift open as it is confirmed, now.
    auto named = env.db.query("SELECT shift_named, shift_id, created_at FROM sale_orders WHERE id=?", sale.id);
    named.step();
    const bool shiftNamed = named.i64(0) != 0;
    const std::optional<int64_t> namedShift = named.optI64(1);
    const std::string confirmedAt = shiftNamed ? named.str(2) : env.nowIso();
    moveSaleLinesStock(env, sale, "exit", "sale", !paidAtCounter,
                       shiftNamed ? std::optional<std::string>(confirmedAt) : std::nullopt);
    // A shift the till named stays the sale's after it closed: the sale is booked into it late.
    const std::optional<int64_t> shift = shiftNamed ? namedShift : openShiftOf(env.db, sale.locationId);
    if (!shift && env.opt.requireOpenShift) throw badRequest("No hay un turno abierto en esta localización.");
    env.db.run("UPDATE sale_orders SET status='confirmed', confirmed_at=?, updated_at=?, shift_id=? WHERE id=?",
               confirmedAt, env.nowIso(), shift, sale.id);
    if (shift) env.db.run("UPDATE shifts SET updated_at=? WHERE id=?", env.nowIso(), *shift);
    const double total = env.db.scalarDbl("SELECT total FROM sale_orders WHERE id=?", sale.id).value_or(0);
    bookIntoClosedWindow(env, LateRecord{"sale", sale.id, total, sale.locationId, shift, confirmedAt, std::nullopt});
}

Reply updateSale(Ctx &ctx) {
    auto text = ctx.query("id");
    auto id = text ? parsePositiveId(trim(*text)) : std::nullopt;
    if (!id) throw notFound(kSaleNotFound);
    const SaleHead sale = loadHead(ctx, *id);
    if (sale.status != "draft") throw conflict("Solo se pueden modificar ventas en borrador.");
    const json &b = ctx.body();
    if (b.contains("locationId")) {
        const auto locationId = readId(b, "locationId", "Tienda inválida.");
        if (!locationId) throw invalidField("locationId", "Tienda inválida.");
        requireLocation(ctx, *locationId, 422, "Tienda inválida.");
        ctx.db.run("UPDATE sale_orders SET location_id=? WHERE id=?", *locationId, sale.id);
    }
    if (b.contains("contactId")) {
        const auto contactId = readId(b, "contactId", "Cliente inválido.");
        if (contactId && !ctx.db.scalarI64("SELECT id FROM contacts WHERE id=? AND organization_id=?", *contactId, ctx.org()))
            throw invalidField("contactId", "Cliente inválido.");
        ctx.db.run("UPDATE sale_orders SET contact_id=? WHERE id=?", contactId, sale.id);
    }
    if (b.contains("notes")) {
        const auto notes = readString(b, "notes", "Notas inválidas.");
        checkFreeText(notes, "notes", kSaleNotesTooLong);
        ctx.db.run("UPDATE sale_orders SET notes=? WHERE id=?", notes, sale.id);
    }
    if (b.contains("discountAmount")) {
        const auto discount = readAmount(b, "discountAmount", "El descuento debe ser un número.");
        if (discount.value_or(0) < 0) throw invalidField("discountAmount", "El descuento no puede ser negativo.");
        ctx.db.run("UPDATE sale_orders SET discount_amount=? WHERE id=?", roundMoney(discount.value_or(0)), sale.id);
    }
    if (b.contains("items")) writeLines(ctx, sale.id, readLines(ctx, b, ctx.now));
    std::vector<Payment> payments;
    if (b.contains("payments")) {
        payments = readPayments(ctx, b);
        writePayments(ctx, sale.id, payments);
    }
    const double lines = ctx.db.scalarDbl("SELECT COALESCE(SUM(subtotal),0) FROM sale_order_items WHERE "
                                          "sale_order_id=?",
                                          sale.id)
                             .value_or(0);
    const double subtotal = roundMoney(checkAmount(lines, "total"));
    const double discount = ctx.db.scalarDbl("SELECT discount_amount FROM sale_orders WHERE id=?", sale.id).value_or(0);
    if (discount > subtotal) throw badRequest(kSaleDiscountTooLarge);
    const double goods = roundMoney(subtotal - discount);
    if (b.contains("payments")) checkCoverage(ctx, payments, goods);
    const double total = roundMoney(goods + storedSurchargeOf(ctx, sale.id));
    ctx.db.run("UPDATE sale_orders SET subtotal=?, total=?, updated_at=? WHERE id=?", subtotal, total, ctx.nowIso(), sale.id);
    return ok(saleJson(ctx, sale.id));
}

int64_t saleIdFromQuery(const Ctx &ctx) {
    for (const char *key : {"id", "saleOrderId"})
        if (auto text = ctx.query(key))
            if (auto id = parsePositiveId(trim(*text))) return *id;
    throw notFound(kSaleNotFound);
}

Reply listSales(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 50);
    std::optional<std::string> since;
    if (auto text = ctx.query("updatedAfter"); text && !trim(*text).empty()) {
        auto ms = parseInstant(trim(*text), 0);
        if (!ms) throw badRequest("Fecha updatedAfter inválida.");
        since = isoFromMs(*ms);
    }
    std::optional<int64_t> locationId;
    if (auto text = ctx.query("locationId"); text && !trim(*text).empty()) locationId = parsePositiveId(trim(*text)).value_or(-1);
    const auto status = ctx.query("status");
    // Ordered by the change time when a time is given, else by the creation time; an index on the
    // organisation and each of them serves the order (the store and status are filtered on the way).
    const std::string key = since ? "updated_at" : "created_at";
    const std::string fromWhere = " FROM sale_orders WHERE organization_id=? AND " + key +
                                  " >= ? AND (? IS NULL OR location_id = ?) AND (? IS NULL OR status = ?)";
    const std::string from = since.value_or("");  // every time is at or after the empty text
    const int64_t total =
        ctx.db.count("SELECT COUNT(*)" + fromWhere, ctx.org(), from, locationId, locationId, status, status);
    const bool asc = toLower(ctx.query("sortOrder").value_or(since ? "asc" : "desc")) == "asc";
    const std::vector<int64_t> ids = pageIds(ctx.db, fromWhere, {key, "id"}, asc, paging, total, ctx.org(), from,
                                             locationId, locationId, status, status);
    PageText page;
    for (auto id : ids) page.add(saleJson(ctx, id));
    return page.finish(total, paging);
}

}  // namespace

bool isCashMethodName(const std::string &name) {
    const std::string lower = foldName(name);
    return (lower.find("efectivo") != std::string::npos || lower.find("cash") != std::string::npos) &&
           lower.find("transfer") == std::string::npos;
}

json saleJson(Env &env, int64_t saleId) {
    auto s = env.db.query(
        "SELECT s.id, s.folio, s.location_id, l.name, s.contact_id, c.name, s.notes, s.status, s.subtotal, "
        "s.discount_amount, s.total, s.user_id, u.full_name, s.shift_id, s.created_at, s.updated_at, s.confirmed_at, "
        "s.cancelled_at, s.client_reference, s.sent_by_user_id FROM sale_orders s JOIN locations l ON l.id = s.location_id LEFT JOIN contacts c ON "
        "c.id = s.contact_id LEFT JOIN users u ON u.id = s.user_id WHERE s.id=? AND s.organization_id=?",
        saleId, env.org());
    if (!s.step()) throw notFound(kSaleNotFound);
    json items = json::array();
    auto li = env.db.query("SELECT id, product_id, product_name, quantity, unit_price, discount, subtotal, "
                           "returned_quantity FROM sale_order_items WHERE sale_order_id=? ORDER BY id",
                           saleId);
    while (li.step())
        items.push_back({{"id", li.i64(0)},
                         {"productId", li.i64(1)},
                         {"productName", li.str(2)},
                         {"quantity", li.i64(3)},
                         {"unitPrice", li.dbl(4)},
                         {"discount", li.dbl(5)},
                         {"subtotal", li.dbl(6)},
                         {"returnedQuantity", li.i64(7)}});
    json payments = json::array();
    auto pi = env.db.query("SELECT p.id, p.payment_method_id, m.name, m.instrument_reference, p.amount, p.base_amount, "
                           "p.currency_id, c.code, p.amount_foreign, p.exchange_rate_snapshot, p.reference, p.tender_json, "
                           "p.change_json FROM "
                           "sale_order_payments p JOIN payment_methods m ON m.id = p.payment_method_id LEFT JOIN "
                           "currencies c ON c.id = p.currency_id WHERE p.sale_order_id=? ORDER BY p.id",
                           saleId);
    // The notes counted at the till, as it sent them (an extra of this server).
    const auto notes = [](const std::optional<std::string> &text) {
        if (!text) return json::array();
        json parsed = json::parse(*text, nullptr, false);
        return parsed.is_array() ? parsed : json::array();
    };
    while (pi.step())
        payments.push_back({{"id", pi.i64(0)},
                            {"paymentMethodId", pi.i64(1)},
                            {"paymentMethodName", pi.str(2)},
                            {"paymentMethodInstrumentReference", optText(pi.optStr(3))},
                            {"amount", pi.dbl(4)},
                            {"baseAmount", pi.dbl(5)},
                            {"surchargeAmount", roundMoney(pi.dbl(4) - pi.dbl(5))},
                            {"currencyId", optId(pi.optI64(6))},
                            {"currencyCode", optText(pi.optStr(7))},
                            {"amountForeign", optNum(pi.optDbl(8))},
                            {"exchangeRateSnapshot", optNum(pi.optDbl(9))},
                            {"reference", optText(pi.optStr(10))},
                            {"tenderDenominations", notes(pi.optStr(11))},
                            {"changeDenominations", notes(pi.optStr(12))}});
    const std::string status = s.str(7);
    json sale{{"id", s.i64(0)},
                {"folio", s.str(1)},
                {"locationId", s.i64(2)},
                {"locationName", s.str(3)},
                {"contactId", optId(s.optI64(4))},
                {"contactName", optText(s.optStr(5))},
                {"notes", optText(s.optStr(6))},
                {"status", status},
                {"isFullyReturned", status == "fullyReturned"},
                {"items", std::move(items)},
                {"payments", std::move(payments)},
                {"subtotal", s.dbl(8)},
                {"discountAmount", s.dbl(9)},
                {"total", s.dbl(10)},
                {"userId", s.i64(11)},
                {"userName", optText(s.optStr(12))},
                {"shiftId", optId(s.optI64(13))},
                {"createdAt", env.serverTime(s.str(14))},
                {"updatedAt", env.serverTime(s.str(15))},
                {"confirmedAt", env.serverTime(s.optStr(16))},
                {"cancelledAt", env.serverTime(s.optStr(17))},
                {"clientReference", optText(s.optStr(18))}};
    addSender(env, sale, s.i64(11), s.optI64(19), "sentByUserId", "sentByName");
    return sale;
}

json createSale(Env &env, const json &b, bool fromTill) {
    // When the till made it: what the back office changed since (a product taken off sale, the store
    // deactivated) does not refuse a sale already made.
    const int64_t madeAtMs = recordTimeOf(env, b);
    const auto locationId = readId(b, "locationId", "Tienda inválida.");
    if (!locationId) throw invalidField("locationId", "Tienda inválida.");
    requireLocationAsOf(env, *locationId, madeAtMs, 422, "Tienda inválida.");
    const auto contactId = readId(b, "contactId", "Cliente inválido.");
    if (contactId && !env.db.scalarI64("SELECT id FROM contacts WHERE id=? AND organization_id=?", *contactId, env.org()))
        throw invalidField("contactId", "Cliente inválido.");
    const auto notes = readString(b, "notes", "Notas inválidas.");
    checkFreeText(notes, "notes", kSaleNotesTooLong);
    const double discount = readAmount(b, "discountAmount", "El descuento debe ser un número.").value_or(0);
    if (discount < 0) throw invalidField("discountAmount", "El descuento no puede ser negativo.");
    const auto lines = readLines(env, b, madeAtMs);
    const auto payments = readPayments(env, b);
    double subtotal = 0;
    for (const auto &l : lines) subtotal += l.subtotal;
    subtotal = roundMoney(checkAmount(subtotal, "total"));
    if (roundMoney(discount) > subtotal) throw badRequest(kSaleDiscountTooLarge);
    const double goods = roundMoney(subtotal - roundMoney(discount));
    checkCoverage(env, payments, goods);
    const double total = roundMoney(goods + surchargeOf(payments));

    const RecordOrigin origin = recordOriginOf(env, b, *locationId, perm::SaleCreate);
    const std::string folio = nextFolio(env);
    const int64_t saleId = env.db.insert(
        "INSERT INTO sale_orders (organization_id, folio, location_id, contact_id, notes, status, subtotal, "
        "discount_amount, total, user_id, shift_id, shift_named, created_at, updated_at, client_reference, "
        "sent_by_user_id) VALUES (?,?,?,?,?,'draft',?,?,?,?,?,?,?,?,?,?)",
        env.org(), folio, *locationId, contactId, notes, subtotal, roundMoney(discount), total, origin.userId,
        origin.namesShift ? origin.shiftId : std::nullopt, origin.namesShift ? 1 : 0, origin.at, env.nowIso(),
        readClientReference(b), env.caller.userId);
    writeLines(env, saleId, lines);
    writePayments(env, saleId, payments);
    if (!payments.empty() && !env.opt.twoStepSales)
        confirmDraft(env, SaleHead{saleId, folio, *locationId, "draft"}, fromTill);
    return saleJson(env, saleId);
}

json confirmSale(Env &env, int64_t saleId, bool fromTill) {
    const SaleHead sale = loadHead(env, saleId);
    if (sale.status == "confirmed") throw conflict("La venta ya está confirmada.");
    if (sale.status == "cancelled") throw conflict("La venta está cancelada.");
    if (sale.status == "fullyReturned") throw conflict("La venta ya fue devuelta.");
    // Payments recorded on a draft must cover its goods before it is confirmed. A draft with no
    // payment at all is an order taken on account (the back-office wizard makes them and confirms
    // them from the sale's page): it is confirmed and adds nothing to any drawer.
    const double goods = env.db.scalarDbl("SELECT subtotal - discount_amount FROM sale_orders WHERE id=?", sale.id).value_or(0);
    const int64_t paymentCount =
        env.db.scalarI64("SELECT COUNT(*) FROM sale_order_payments WHERE sale_order_id=?", sale.id).value_or(0);
    const double covered =
        env.db.scalarDbl("SELECT COALESCE(SUM(base_amount),0) FROM sale_order_payments WHERE sale_order_id=?", sale.id)
            .value_or(0);
    if (paymentCount > 0 && std::fabs(covered - goods) > baseRoundingOf(env))
        throw ApiError(422, kInvalidData,
                       json{{"payments", json::array({"La venta no tiene pagos que cubran su total."})}});
    // An order on account (no payment) took no money yet: its stock is still checked.
    confirmDraft(env, sale, fromTill && paymentCount > 0);
    return saleJson(env, saleId);
}

// A status as a refusal names it.
std::string saleStatusWords(const std::string &status) {
    if (status == "draft") return "en borrador";
    if (status == "confirmed") return "confirmada";
    if (status == "cancelled") return "cancelada";
    if (status == "fullyReturned") return "devuelta por completo";
    return status;
}

json cancelSale(Env &env, int64_t saleId, const std::optional<std::string> &fromStatus) {
    const SaleHead sale = loadHead(env, saleId);
    if (sale.status == "cancelled") throw conflict("La venta ya está cancelada.");
    // A till that cancelled offline says what it saw: a sale another till confirmed (or returned)
    // since then is not undone behind that till's back.
    if (fromStatus && *fromStatus != sale.status)
        throw conflict("La venta cambió en el servidor desde que se canceló en la caja: ahora está " +
                       saleStatusWords(sale.status) + ".");
    const bool hasReturns = env.db.scalarI64("SELECT 1 FROM sale_returns WHERE sale_order_id=? LIMIT 1", saleId).has_value();
    if (hasReturns || sale.status == "fullyReturned")
        throw conflict("La venta tiene devoluciones y no se puede cancelar.");
    if (sale.status == "confirmed") {
        moveSaleLinesStock(env, sale, "entry", "correction");
    }
    env.db.run("UPDATE sale_orders SET status='cancelled', cancelled_at=?, updated_at=? WHERE id=?", env.nowIso(),
               env.nowIso(), saleId);
    return saleJson(env, saleId);
}

void registerSaleRoutes(Router &router) {
    router.add("GET", "/sale-order", Access::Authenticated, {perm::SaleRead}, listSales);
    router.add("GET", "/sale-order/id", Access::Authenticated, {perm::SaleRead},
               [](Ctx &ctx) { return ok(saleJson(ctx, saleIdFromQuery(ctx))); });
    router.add("GET", "/sale-order/{}", Access::Authenticated, {perm::SaleRead},
               [](Ctx &ctx) { return ok(saleJson(ctx, ctx.argId(0, kSaleNotFound))); });
    router.add("POST", "/sale-order", Access::Authenticated, {perm::SaleCreate},
               [](Ctx &ctx) { return created(createSale(ctx, ctx.body(), !ctx.idempotencyKey.empty())); });
    router.add("PUT", "/sale-order", Access::Authenticated, {perm::SaleUpdate}, updateSale);
    router.add("POST", "/sale-order/{}/confirm", Access::Authenticated, {perm::SaleCreate},
               [](Ctx &ctx) {
                   return ok(confirmSale(ctx, ctx.argId(0, kSaleNotFound), !ctx.idempotencyKey.empty()));
               });
    router.add("POST", "/sale-order/{}/cancel", Access::Authenticated, {perm::SaleCancel},
               [](Ctx &ctx) {
                   const int64_t id = ctx.argId(0, kSaleNotFound);
                   std::optional<std::string> fromStatus;
                   if (!trim(ctx.rawBody).empty()) fromStatus = readString(ctx.body(), "fromStatus", "Estado inválido.");
                   return ok(cancelSale(ctx, id, fromStatus));
               });
}

}  // namespace backoffice
