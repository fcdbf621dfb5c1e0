// Shifts: one open shift per store, live cash figures, and the reconciliation a close creates.
#include "api.h"
#include "auth.h"
#include "domain.h"

namespace backoffice {

namespace {

const std::string kShiftNotFound = "Turno no encontrado.";

std::string statusFor(double difference) {
    if (std::abs(difference) < 0.01) return "Balanced";
    return difference > 0 ? "Surplus" : "Shortage";
}

// Cash payments of a sale, the way the client counts them (cash by the method's name).
double cashPaid(Env &env, int64_t saleId) {
    auto p = env.db.query("SELECT p.amount, m.name FROM sale_order_payments p JOIN payment_methods m ON "
                          "m.id = p.payment_method_id WHERE p.sale_order_id=?",
                          saleId);
    double cash = 0;
    while (p.step())
        if (p.dbl(0) > 0 && isCashMethodName(p.str(1))) cash += p.dbl(0);
    return cash;
}

// Non-cash payments of a sale added to `sums` per method, keeping the order of first appearance.
void addNonCashPaid(Env &env, int64_t saleId, std::vector<std::pair<int64_t, double>> &sums) {
    auto p = env.db.query("SELECT p.amount, m.name, m.id FROM sale_order_payments p JOIN payment_methods m ON "
                          "m.id = p.payment_method_id WHERE p.sale_order_id=? ORDER BY p.id",
                          saleId);
    while (p.step()) {
        if (!(p.dbl(0) > 0) || isCashMethodName(p.str(1))) continue;
        const int64_t methodId = p.i64(2);
        auto it = std::find_if(sums.begin(), sums.end(), [methodId](const auto &e) { return e.first == methodId; });
        if (it == sums.end()) sums.emplace_back(methodId, p.dbl(0));
        else it->second += p.dbl(0);
    }
}

// The face value of a list of counted notes as the till sent it ([{"value", "quantity"}]); 0 for
// none or for anything unreadable.
double notesValue(const std::optional<std::string> &text) {
    if (!text) return 0;
    const json list = json::parse(*text, nullptr, false);
    if (!list.is_array()) return 0;
    double sum = 0;
    for (const auto &line : list) {
        if (!line.is_object()) return 0;
        const auto value = line.find("value");
        const auto quantity = line.find("quantity");
        if (value == line.end() || quantity == line.end() || !value->is_number() || !quantity->is_number()) return 0;
        if (value->get<double>() > 0 && quantity->get<double>() > 0) sum += value->get<double>() * std::trunc(quantity->get<double>());
    }
    return sum;
}

// Cash payments of a sale taken in a currency other than the base one, added per currency: the
// units that stayed in the drawer (the notes handed over less those given back, where the till
// counted them; else the payment's figure in that currency) and what they were worth at the
// sale's rate.
void addForeignCashPaid(Env &env, int64_t saleId, std::vector<CashFigures::ForeignCash> &sums) {
    auto p = env.db.query("SELECT p.amount_foreign, p.exchange_rate_snapshot, p.currency_id, m.name, p.tender_json, "
                          "p.change_json FROM "
                          "sale_order_payments p JOIN payment_methods m ON m.id = p.payment_method_id JOIN currencies "
                          "c ON c.id = p.currency_id WHERE p.sale_order_id=? AND c.is_base=0 AND p.amount_foreign > 0 "
                          "AND p.exchange_rate_snapshot > 0 AND p.amount > 0 ORDER BY p.id",
                          saleId);
    while (p.step()) {
        if (!isCashMethodName(p.str(3))) continue;
        const int64_t currencyId = p.i64(2);
        auto it = std::find_if(sums.begin(), sums.end(), [currencyId](const auto &e) { return e.currencyId == currencyId; });
        if (it == sums.end()) it = sums.insert(sums.end(), CashFigures::ForeignCash{currencyId, 0, 0, {}});
        // Notes that do not even cover the payment's figure are not what stayed: the figure is.
        const double handed = notesValue(p.optStr(4));
        const double kept = handed - notesValue(p.optStr(5));
        const double units = handed > 0 && kept + 1e-9 >= p.dbl(0) ? roundMoney(kept, 8) : p.dbl(0);
        it->units += units;
        it->worthAtSaleRates += units * p.dbl(1);
        if (std::find(it->rates.begin(), it->rates.end(), p.dbl(1)) == it->rates.end()) it->rates.push_back(p.dbl(1));
    }
}

}  // namespace

int baseDecimalsOf(Env &env) {
    const int64_t decimals =
        env.db.scalarI64("SELECT decimals FROM currencies WHERE organization_id=? AND is_base=1 LIMIT 1", env.org())
            .value_or(2);
    return int(std::clamp<int64_t>(decimals, 0, 8));
}

namespace {

// The cash a return hands back from the drawer: the sale's cash in proportion to what this return
// and the sale's returns made before it give back, less what those handed back, each on the base
// grid; so a sale's returns hand back, together, exactly the cash it took (to the cent, or to the
// unit of a base without cents). An order on account took no money in and gives none back.
double cashShareOfReturn(Env &env, int64_t returnId, int64_t saleId, double returnTotal, int decimals) {
    const double saleTotal = env.db.scalarDbl("SELECT total FROM sale_orders WHERE id=?", saleId).value_or(0);
    const bool hasPayments = env.db.scalarI64("SELECT 1 FROM sale_order_payments WHERE sale_order_id=? LIMIT 1", saleId)
                                 .has_value();
    if (!(returnTotal > 0)) return 0;
    if (saleTotal <= 0) return roundMoney(returnTotal, decimals);
    if (!hasPayments) return 0;
    const std::string createdAt =
        env.db.scalarStr("SELECT created_at FROM sale_returns WHERE id=?", returnId).value_or("");
    const double before = std::clamp(
        env.db.scalarDbl("SELECT COALESCE(SUM(total_amount),0) FROM sale_returns WHERE sale_order_id=? AND id<>? AND "
                         "total_amount > 0 AND (created_at < ? OR (created_at = ? AND id < ?))",
                         saleId, returnId, createdAt, createdAt, returnId)
            .value_or(0),
        0.0, saleTotal);
    const double cash = std::clamp(cashPaid(env, saleId), 0.0, saleTotal);
    const double through = std::min(saleTotal, before + returnTotal);
    const double share =
        roundMoney(roundMoney(cash * (through / saleTotal), decimals) - roundMoney(cash * (before / saleTotal), decimals),
                   decimals);
    return std::clamp(share, 0.0, roundMoney(returnTotal, decimals));
}

CashFigures figures(Env &env, Stmt sales, Stmt returns) {
    const int decimals = baseDecimalsOf(env);
    CashFigures f;
    std::vector<std::pair<int64_t, double>> saleRows;
    while (sales.step()) saleRows.emplace_back(sales.i64(0), sales.dbl(1));
    for (const auto &[id, total] : saleRows) {
        f.totalSales += total;
        f.cashIn += cashPaid(env, id);
        addNonCashPaid(env, id, f.nonCashByMethod);
        addForeignCashPaid(env, id, f.foreignCash);
    }
    std::vector<std::tuple<int64_t, double, int64_t>> returnRows;
    while (returns.step()) returnRows.emplace_back(returns.i64(0), returns.dbl(1), returns.i64(2));
    for (const auto &[saleId, total, returnId] : returnRows) {
        f.totalReturns += total;
        f.cashReturns += cashShareOfReturn(env, returnId, saleId, total, decimals);
    }
    f.totalSales = roundMoney(f.totalSales, decimals);
    f.totalReturns = roundMoney(f.totalReturns, decimals);
    f.cashIn = roundMoney(f.cashIn, decimals);
    f.cashReturns = roundMoney(f.cashReturns, decimals);
    for (auto &line : f.nonCashByMethod) line.second = roundMoney(line.second, decimals);
    return f;
}

struct ShiftTotals {
    double totalSales = 0, totalReturns = 0, totalOutflows = 0, expectedCash = 0;
    std::vector<std::pair<int64_t, double>> nonCashByMethod;
    std::vector<CashFigures::ForeignCash> foreignCash;
};

ShiftTotals liveTotals(Env &env, int64_t shiftId, double openingCash) {
    const CashFigures f = shiftFigures(env, shiftId);
    ShiftTotals t;
    t.totalSales = f.totalSales;
    t.totalReturns = f.totalReturns;
    t.nonCashByMethod = f.nonCashByMethod;
    t.foreignCash = f.foreignCash;
    const int decimals = baseDecimalsOf(env);
    t.totalOutflows = roundMoney(env.db.scalarDbl("SELECT COALESCE(SUM(amount),0) FROM cash_outflows WHERE shift_id=? AND "
                                                  "deleted_at IS NULL",
                                                  shiftId)
                                     .value_or(0),
                                 decimals);
    t.expectedCash = roundMoney(openingCash + f.cashIn - t.totalOutflows - f.cashReturns, decimals);
    return t;
}

Reply active(Ctx &ctx) {
    auto text = ctx.query("locationId");
    auto locationId = text ? parsePositiveId(trim(*text)) : std::nullopt;
    if (!locationId) throw notFound("Tienda no encontrada.");
    requireLocation(ctx, *locationId);
    const auto shift = openShiftOf(ctx.db, *locationId);
    if (!shift) return ok(nullptr);
    return ok(shiftJson(ctx, *shift));
}

}  // namespace

std::optional<int64_t> tillTimeOf(Env &env, const json &b, const std::string &key, const std::string &invalid) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return std::nullopt;
    if (!it->is_string() || !hasZone(trim(it->get<std::string>()))) throw invalidField(key, invalid);
    const auto ms = parseInstant(trim(it->get<std::string>()), 0);
    static const int64_t earliest = dayStartMs("2000-01-01", 0).value_or(0);
    if (!ms || *ms < earliest) throw invalidField(key, invalid);
    // Nothing is made after it reaches the server: a later time is a till clock running ahead,
    // and the arrival is the nearest true time. An earlier one is a till that was offline.
    return std::min(*ms, env.now);
}

int64_t recordTimeOf(Env &env, const json &b) {
    return tillTimeOf(env, b, "recordedAt", "Fecha del registro inválida.").value_or(env.now);
}

std::optional<std::string> shelfMomentOf(Env &env, const json &b) {
    auto it = b.find("recordedAt");
    if (it == b.end() || it->is_null()) return std::nullopt;
    return isoFromMs(recordTimeOf(env, b));
}

namespace {
// How far behind the server's clock a till's clock may run when a record's time is compared with
// when its maker signed in on that till.
constexpr int64_t kTillClockLeewayMs = 10 * 60 * 1000;
}  // namespace

int64_t recordMakerOf(Env &env, const json &b, int64_t permission) {
    std::optional<int64_t> named;
    try {
        named = readId(b, "recordedByUserId", "Usuario inválido.");
    } catch (const ApiError &) {
        return env.caller.userId;
    }
    if (!named || *named == env.caller.userId) return env.caller.userId;
    // Only a till the caller's session was opened on can vouch that someone else worked there.
    const std::string till = env.till();
    if (till.empty()) return env.caller.userId;
    const auto maker = loadCaller(env.db, *named);
    if (!maker || maker->orgId != env.org() || !maker->has(permission)) return env.caller.userId;
    if (!env.db.scalarI64("SELECT 1 FROM users WHERE id=? AND is_active=1", *named)) return env.caller.userId;
    // They were signed in on this till before the record was made (any session of theirs, ended
    // or not: a cashier's offline sales are sent after their shift). The session's start is the
    // server's clock and the record's time the till's, so a till clock a little behind is allowed.
    if (!env.db.scalarI64("SELECT 1 FROM sessions WHERE user_id=? AND till_id=? AND created_at<=? LIMIT 1", *named,
                          till, recordTimeOf(env, b) + kTillClockLeewayMs))
        return env.caller.userId;
    return *named;
}

void addSender(Env &env, json &out, int64_t makerId, std::optional<int64_t> senderId, const char *idKey,
               const char *nameKey) {
    if (!senderId || *senderId == makerId) return;
    out[idKey] = *senderId;
    out[nameKey] = optText(env.db.scalarStr("SELECT full_name FROM users WHERE id=?", *senderId));
}

RecordOrigin recordOriginOf(Env &env, const json &b, int64_t locationId, int64_t permission) {
    RecordOrigin origin;
    origin.at = isoFromMs(recordTimeOf(env, b));
    origin.userId = recordMakerOf(env, b, permission);
    auto it = b.find("shiftId");
    if (it == b.end()) {
        origin.shiftId = openShiftOf(env.db, locationId);
        return origin;
    }
    // The shift the till booked it into wins over any clock: a record made outside every shift
    // says so with a null. A shift closed meanwhile (from another till) still takes it: its
    // figures are worked out again with it, and it shows that it changed after its close.
    origin.namesShift = true;
    if (it->is_null()) return origin;
    const auto shiftId = readId(b, "shiftId", "Turno inválido.");
    auto s = env.db.query("SELECT location_id FROM shifts WHERE id=? AND organization_id=?", shiftId.value_or(0),
                          env.org());
    if (!shiftId || !s.step() || s.i64(0) != locationId) throw invalidField("shiftId", "Turno inválido.");
    origin.shiftId = *shiftId;
    return origin;
}

CashFigures shiftFigures(Env &env, int64_t shiftId) {
    return figures(env,
                   env.db.query("SELECT id, total FROM sale_orders WHERE shift_id=? AND status IN ('confirmed', "
                                "'fullyReturned')",
                                shiftId),
                   env.db.query("SELECT sale_order_id, total_amount, id FROM sale_returns WHERE shift_id=?", shiftId));
}

CashFigures windowFigures(Env &env, int64_t locationId, const std::string &fromIso, const std::string &toIso) {
    return figures(env,
                   env.db.query("SELECT id, total FROM sale_orders WHERE location_id=? AND status IN ('confirmed', "
                                "'fullyReturned') AND shift_id IS NULL AND confirmed_at >= ? AND confirmed_at < ?",
                                locationId, fromIso, toIso),
                   env.db.query("SELECT sale_order_id, total_amount, id FROM sale_returns WHERE location_id=? AND "
                                "shift_id IS NULL AND created_at >= ? AND created_at < ?",
                                locationId, fromIso, toIso));
}

void recomputeClosedShift(Env &env, int64_t shiftId) {
    auto s = env.db.query("SELECT opening_cash, actual_cash, daily_summary_id FROM shifts WHERE id=? AND status<>'open'",
                          shiftId);
    if (!s.step()) return;
    const double opening = s.dbl(0);
    const double counted = s.optDbl(1).value_or(0);
    const auto summaryId = s.optI64(2);
    const ShiftTotals t = liveTotals(env, shiftId, opening);
    env.db.run("UPDATE shifts SET total_sales=?, total_returns=?, total_outflows=?, expected_cash=?, difference=?, "
               "updated_at=? WHERE id=?",
               t.totalSales, t.totalReturns, t.totalOutflows, t.expectedCash, roundMoney(counted - t.expectedCash),
               env.nowIso(), shiftId);
    if (summaryId) recomputeSummary(env, *summaryId);
}

json shiftJson(Env &env, int64_t shiftId) {
    auto s = env.db.query(
        "SELECT s.id, s.location_id, l.name, s.opened_by_user_id, ou.full_name, s.opened_at, s.opening_cash, "
        "s.closed_by_user_id, cu.full_name, s.closed_at, s.actual_cash, s.status, s.notes, s.total_sales, "
        "s.total_returns, s.total_outflows, s.expected_cash, s.difference, s.daily_summary_id, "
        "s.opened_sent_by_user_id, s.closed_sent_by_user_id FROM shifts s "
        "JOIN locations l ON l.id = s.location_id LEFT JOIN users ou ON ou.id = s.opened_by_user_id "
        "LEFT JOIN users cu ON cu.id = s.closed_by_user_id WHERE s.id=? AND s.organization_id=?",
        shiftId, env.org());
    if (!s.step()) throw notFound(kShiftNotFound);
    const bool open = s.str(11) == "open";
    ShiftTotals t;
    if (open) {
        t = liveTotals(env, shiftId, s.dbl(6));
    } else {
        t = ShiftTotals{s.dbl(13), s.dbl(14), s.dbl(15), s.dbl(16), {}, {}};
    }
    json out = json{{"id", s.i64(0)},
                {"organizationId", env.org()},
                {"locationId", s.i64(1)},
                {"locationName", s.str(2)},
                {"openedByUserId", s.i64(3)},
                {"openedByName", optText(s.optStr(4))},
                {"openedAt", env.serverTime(s.str(5))},
                {"openingCash", s.dbl(6)},
                {"closedByUserId", optId(s.optI64(7))},
                {"closedByName", optText(s.optStr(8))},
                {"closedAt", env.serverTime(s.optStr(9))},
                {"actualCash", optNum(s.optDbl(10))},
                {"status", s.str(11)},
                {"notes", optText(s.optStr(12))},
                {"totalSales", t.totalSales},
                {"totalReturns", t.totalReturns},
                {"totalOutflows", t.totalOutflows},
                {"expectedCash", t.expectedCash},
                {"difference", optNum(s.optDbl(17))},
                {"dailySummaryId", optId(s.optI64(18))}};
    // Extras of this server: who sent the opening or the close when that was someone else.
    addSender(env, out, s.i64(3), s.optI64(19), "openedSentByUserId", "openedSentByName");
    if (const auto closer = s.optI64(7))
        addSender(env, out, *closer, s.optI64(20), "closedSentByUserId", "closedSentByName");
    if (!open) addLateBookings(env, "shift", shiftId, out);
    if (open) {
        // An extra of this server: what every till of the store took by each non-cash method,
        // which a close declares.
        json lines = json::array();
        for (const auto &[methodId, amount] : t.nonCashByMethod)
            if (amount > 0.009)
                lines.push_back(json{{"paymentMethodId", methodId},
                                     {"paymentMethodName",
                                      env.db.scalarStr("SELECT name FROM payment_methods WHERE id=?", methodId)
                                          .value_or("")},
                                     {"amount", amount}});
        out["nonCashTakings"] = std::move(lines);
        // Another extra: the cash every till took in each foreign currency, in that currency, and
        // what it was worth at the sales' rates, so a close can tell a rate that moved from cash
        // that is missing or over.
        json foreign = json::array();
        for (const auto &cash : t.foreignCash) {
            auto c = env.db.query("SELECT code, decimals FROM currencies WHERE id=?", cash.currencyId);
            if (!c.step()) continue;
            json line{{"currencyId", cash.currencyId},
                      {"currencyCode", c.str(0)},
                      {"amountForeign", roundMoney(cash.units, int(std::clamp<int64_t>(c.i64(1), 0, 8)))},
                      {"bookedBaseAmount", roundMoney(cash.worthAtSaleRates)}};
            if (cash.rates.size() == 1) line["exchangeRate"] = cash.rates.front();
            foreign.push_back(std::move(line));
        }
        out["foreignCashTakings"] = std::move(foreign);
    }
    return out;
}

json openShift(Env &env, const json &b) {
    std::optional<int64_t> locationId;
    try {
        locationId = readId(b, "locationId", "Tienda inválida.");
    } catch (const ApiError &) {
        throw badRequest("Tienda inválida.");
    }
    if (!locationId) throw badRequest("Tienda inválida.");
    // A shift a till opened offline before its store was deactivated still opens: its sales follow it.
    requireLocationAsOf(env, *locationId, recordTimeOf(env, b), 400, "Tienda inválida.");
    std::optional<double> opening;
    try {
        opening = readNumber(b, "openingCash", "El fondo inicial debe ser un número.");
    } catch (const ApiError &) {
        throw badRequest("El fondo inicial debe ser un número.");
    }
    if (!opening || *opening < 0) throw badRequest("El fondo inicial no puede ser negativo.");
    checkAmount(*opening, "openingCash");
    std::optional<std::string> notes;
    try {
        notes = readString(b, "notes", "Notas inválidas.");
    } catch (const ApiError &) {
        throw badRequest("Notas inválidas.");
    }
    if (notes && utf8Length(*notes) > kMaxNoteChars) throw badRequest("Las notas no pueden superar 500 caracteres.");
    if (openShiftOf(env.db, *locationId)) throw badRequest("Ya existe un turno abierto en esta localización.");
    const double cash = roundMoney(*opening);
    // Opened when the till opened it, never before the store's previous shift closed.
    int64_t openedMs = recordTimeOf(env, b);
    if (auto last = env.db.scalarStr("SELECT MAX(closed_at) FROM shifts WHERE location_id=? AND organization_id=?",
                                     *locationId, env.org()))
        if (auto lastMs = parseInstant(*last, 0)) openedMs = std::max(openedMs, *lastMs);
    const int64_t id = env.db.insert(
        "INSERT INTO shifts (organization_id, location_id, opened_by_user_id, opened_at, opening_cash, status, notes, "
        "expected_cash, updated_at, opened_sent_by_user_id) VALUES (?,?,?,?,?,'open',?,?,?,?)",
        env.org(), *locationId, recordMakerOf(env, b, perm::ShiftOpen), isoFromMs(openedMs), cash, notes, cash,
        env.nowIso(), env.caller.userId);
    return shiftJson(env, id);
}

json closeShift(Env &env, int64_t shiftId, const json &b) {
    auto s = env.db.query("SELECT status, opening_cash, location_id, opened_at FROM shifts WHERE id=? AND organization_id=?",
                          shiftId, env.org());
    if (!s.step()) throw notFound(kShiftNotFound);
    if (s.str(0) != "open") throw conflict("El turno ya está cerrado.");
    const double opening = s.dbl(1);
    const int64_t locationId = s.i64(2);
    const std::string openedAt = s.str(3);
    // Absent, of another type or negative: each says so in words a cashier reads.
    bool wrongType = false;
    auto number = [&](const char *key) -> std::optional<double> {
        auto it = b.find(key);
        if (it == b.end() || it->is_null()) return std::nullopt;
        if (!it->is_number()) {
            wrongType = true;
            return std::nullopt;
        }
        return it->get<double>();
    };
    auto actual = number("actualPhysicalCash");
    if (!actual) actual = number("actualCash");
    if (!actual && wrongType) throw badRequest("El efectivo contado debe ser un número.");
    if (!actual || !std::isfinite(*actual)) throw badRequest("Falta el efectivo contado.");
    checkAmount(*actual, "actualPhysicalCash");
    if (*actual < 0) throw invalidField("actualPhysicalCash", "El efectivo contado no puede ser negativo.");

    std::vector<std::pair<int64_t, double>> declared;
    if (auto it = b.find("actualNonCashDeclared"); it != b.end() && !it->is_null()) {
        const std::string badMethod = "Método de pago inválido en la declaración.";
        if (!it->is_array()) throw badRequest(badMethod);
        for (const auto &line : *it) {
            if (!line.is_object()) throw badRequest(badMethod);
            std::optional<int64_t> methodId;
            std::optional<double> amount;
            try {
                methodId = readId(line, "paymentMethodId", badMethod);
            } catch (const ApiError &) {
                throw badRequest(badMethod);
            }
            try {
                amount = readNumber(line, "amount", badMethod);
            } catch (const ApiError &) {
                throw badRequest("El importe declarado debe ser un número.");
            }
            if (!methodId || !env.db.scalarI64("SELECT id FROM payment_methods WHERE id=? AND organization_id=?",
                                               *methodId, env.org()))
                throw badRequest(badMethod);
            checkAmount(amount.value_or(0), "actualNonCashDeclared");
            if (amount.value_or(0) < 0)
                throw invalidField("actualNonCashDeclared", "El importe declarado no puede ser negativo.");
            for (const auto &[seen, ignored] : declared)
                if (seen == *methodId)
                    throw invalidField("actualNonCashDeclared", "Cada método de pago se declara una sola vez.");
            declared.emplace_back(*methodId, roundMoney(amount.value_or(0)));
        }
        // The declared money together is an amount like any other.
        double total = 0;
        for (const auto &[method, amount] : declared) total += amount;
        checkAmount(total, "actualNonCashDeclared");
    }
    std::optional<std::string> notes;
    if (auto it = b.find("notes"); it != b.end() && it->is_string() && !trim(it->get<std::string>()).empty())
        notes = trim(it->get<std::string>());
    // As the opening's notes: counted in characters, refused before anything is written.
    if (notes && utf8Length(*notes) > kMaxNoteChars) throw badRequest("Las notas no pueden superar 500 caracteres.");

    if (env.opt.refuseCloseWithDrafts &&
        env.db.scalarI64("SELECT 1 FROM sale_orders WHERE location_id=? AND status='draft' AND created_at >= ? LIMIT 1",
                         locationId, openedAt))
        throw ApiError(422, "No se puede cerrar el turno: hay ventas pendientes de confirmar.");

    const ShiftTotals t = liveTotals(env, shiftId, opening);
    const double counted = roundMoney(*actual);
    const double difference = roundMoney(counted - t.expectedCash);
    // Closed when the till closed it (its reconciliation belongs to that day), never before it opened.
    int64_t closedMs = recordTimeOf(env, b);
    if (auto openedMs = parseInstant(openedAt, 0)) closedMs = std::max(closedMs, *openedMs);
    env.db.run("UPDATE shifts SET status='closed', closed_at=?, closed_by_user_id=?, actual_cash=?, difference=?, "
               "notes=COALESCE(?, notes), total_sales=?, total_returns=?, total_outflows=?, expected_cash=?, updated_at=?, "
               "closed_sent_by_user_id=? WHERE id=?",
               isoFromMs(closedMs), recordMakerOf(env, b, perm::ShiftClose), counted, difference, notes, t.totalSales,
               t.totalReturns, t.totalOutflows, t.expectedCash, env.nowIso(), env.caller.userId, shiftId);
    for (const auto &[methodId, amount] : declared)
        env.db.run("INSERT INTO shift_declared_non_cash (shift_id, payment_method_id, amount) VALUES (?,?,?)", shiftId,
                   methodId, amount);
    const int64_t summaryId = createShiftSummary(env, shiftId);
    env.db.run("UPDATE shifts SET daily_summary_id=? WHERE id=?", summaryId, shiftId);
    return shiftJson(env, shiftId);
}

int64_t createShiftSummary(Env &env, int64_t shiftId) {
    auto s = env.db.query("SELECT location_id, opened_at, closed_at, opening_cash, actual_cash, expected_cash, difference, "
                          "total_sales, total_returns, total_outflows FROM shifts WHERE id=?",
                          shiftId);
    if (!s.step()) throw notFound(kShiftNotFound);
    const auto closedMs = parseInstant(s.str(2), 0).value_or(env.now);
    return env.db.insert(
        "INSERT INTO daily_summaries (organization_id, location_id, date, period_start, closed_at, opening_cash, "
        "actual_cash, expected_cash, difference, total_sales, total_returns, total_outflows, status, is_closed, "
        "shift_id, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,0,?,?,?)",
        env.org(), s.i64(0), dayOf(closedMs, env.opt.businessUtcOffsetHours), s.str(1), s.str(2), s.dbl(3), s.dbl(4),
        s.dbl(5), s.dbl(6), s.dbl(7), s.dbl(8), s.dbl(9), statusFor(s.dbl(6)), shiftId, env.nowIso(), env.nowIso());
}

void registerShiftRoutes(Router &router) {
    router.add("GET", "/shift/active", Access::Authenticated, {perm::ShiftView, perm::ShiftOpen, perm::SaleCreate}, active);
    router.add("POST", "/shift/open", Access::Authenticated, {perm::ShiftOpen},
               [](Ctx &ctx) { return created(openShift(ctx, ctx.body())); });
    router.add("GET", "/shift/{}", Access::Authenticated, {perm::ShiftView, perm::ShiftOpen, perm::SaleCreate},
               [](Ctx &ctx) { return ok(shiftJson(ctx, ctx.argId(0, kShiftNotFound))); });
    router.add("POST", "/shift/{}/close", Access::Authenticated, {perm::ShiftClose},
               [](Ctx &ctx) { return ok(closeShift(ctx, ctx.argId(0, kShiftNotFound), ctx.body())); });
}

}  // namespace backoffice
