// Till withdrawals: money taken out of a store's till on a business day.
#include "api.h"
#include "domain.h"

#include <algorithm>

namespace backoffice {

namespace {

json outflowJson(Env &env, int64_t id) {
    auto r = env.db.query("SELECT id, date, location_id, amount, notes, user_id, shift_id, created_at, updated_at, "
                          "client_reference, sent_by_user_id FROM "
                          "cash_outflows WHERE id=? AND organization_id=?",
                          id, env.org());
    if (!r.step()) throw notFound("Retiro no encontrado.");
    json out{{"id", r.i64(0)},
                {"date", r.str(1)},
                {"locationId", optId(r.optI64(2))},
                {"amount", r.dbl(3)},
                {"notes", optText(r.optStr(4))},
                {"userId", r.i64(5)},
                {"shiftId", optId(r.optI64(6))},
                {"createdAt", env.serverTime(r.str(7))},
                {"updatedAt", env.serverTime(r.str(8))},
                {"clientReference", optText(r.optStr(9))}};
    addSender(env, out, r.i64(5), r.optI64(10), "sentByUserId", "sentByName");
    return out;
}

Reply list(Ctx &ctx) {
    const auto date = trim(ctx.query("date").value_or(""));
    if (!isValidDay(date)) throw badRequest("Indica una fecha válida (AAAA-MM-DD).");
    std::optional<int64_t> locationId;
    if (auto text = ctx.query("locationId"); text && !trim(*text).empty()) {
        locationId = parsePositiveId(trim(*text));
        if (!locationId) throw notFound("Tienda no encontrada.");
    }
    auto rows = ctx.db.query("SELECT id FROM cash_outflows WHERE organization_id=? AND date=? AND deleted_at IS NULL AND "
                             "(? IS NULL OR location_id = ?) ORDER BY created_at DESC, id DESC",
                             ctx.org(), date, locationId, locationId);
    std::vector<int64_t> ids;
    while (rows.step()) ids.push_back(rows.i64(0));
    json items = json::array();
    for (auto id : ids) items.push_back(outflowJson(ctx, id));
    return ok(std::move(items));
}

// Whether a store's books of one business day are closed: a window of that day was closed and
// nothing of the day is still open (no open window of it, no open shift begun by then).
bool dayClosed(Env &env, int64_t locationId, const std::string &day) {
    // A closed shift's reconciliation holds that shift's money only: a withdrawal outside every
    // shift goes to a day window, one still to be made included.
    auto summaries = env.db.query("SELECT MIN(is_closed) FROM daily_summaries WHERE organization_id=? AND location_id=? "
                                  "AND date=? AND shift_id IS NULL",
                                  env.org(), locationId, day);
    if (!summaries.step() || summaries.isNull(0) || summaries.i64(0) == 0) return false;
    if (auto opened = env.db.scalarStr("SELECT opened_at FROM shifts WHERE location_id=? AND status='open'", locationId))
        if (auto ms = parseInstant(*opened, 0); ms && dayOf(*ms, env.opt.businessUtcOffsetHours) <= day) return false;
    return true;
}

// The store of a withdrawal recorded without one: the store of the caller's open shift, else the
// organisation's only store. None when that is not one store.
std::optional<int64_t> sessionStoreOf(Env &env) {
    std::vector<int64_t> stores;
    auto open = env.db.query("SELECT DISTINCT location_id FROM shifts WHERE organization_id=? AND opened_by_user_id=? AND "
                             "status='open'",
                             env.org(), env.caller.userId);
    while (open.step()) stores.push_back(open.i64(0));
    if (stores.size() == 1) return stores.front();
    if (!stores.empty()) return std::nullopt;
    auto all = env.db.query("SELECT id FROM locations WHERE organization_id=? AND is_active=1 LIMIT 2", env.org());
    while (all.step()) stores.push_back(all.i64(0));
    if (stores.size() == 1) return stores.front();
    return std::nullopt;
}

// The shift a withdrawal of that business day belongs to: the store's open shift when it was open
// on that day (opened by its end) and the day is not yet to come. A withdrawal of a day before
// the shift began, sent late, is no part of it.
std::optional<int64_t> shiftOfDay(Env &env, int64_t locationId, const std::string &day) {
    const auto shift = openShiftOf(env.db, locationId);
    if (!shift) return std::nullopt;
    const int offset = env.opt.businessUtcOffsetHours;
    if (day > dayOf(env.now, offset)) return std::nullopt;
    const auto opened = env.db.scalarStr("SELECT opened_at FROM shifts WHERE id=?", *shift);
    const auto openedMs = opened ? parseInstant(*opened, 0) : std::nullopt;
    if (!openedMs || dayOf(*openedMs, offset) > day) return std::nullopt;
    return shift;
}

Reply remove(Ctx &ctx) {
    auto text = ctx.query("id");
    auto id = text ? parsePositiveId(trim(*text)) : std::nullopt;
    struct Row {
        bool deleted;
        std::optional<int64_t> shift, location;
        std::string date, createdAt;
    };
    std::optional<Row> found;
    if (id) {
        auto r = ctx.db.query("SELECT deleted_at, shift_id, location_id, date, created_at FROM cash_outflows WHERE "
                              "id=? AND organization_id=?",
                              *id, ctx.org());
        if (r.step()) found = Row{!r.isNull(0), r.optI64(1), r.optI64(2), r.str(3), r.str(4)};
    }
    if (!found) throw notFound("Retiro no encontrado.");
    // Deleting twice is fine: a queued cancel may be replayed.
    if (found->deleted) return ok(true);
    // A closed shift's or day's figures were counted and signed off: what was taken out stays.
    if (found->shift) {
        if (ctx.db.scalarStr("SELECT status FROM shifts WHERE id=?", *found->shift).value_or("") != "open")
            throw conflict("El retiro pertenece a un turno cerrado y no se puede eliminar.");
    } else if (found->location) {
        // The day window it is counted in was closed, though a later window of the day is open.
        const auto window = dayWindowOf(ctx, *found->location, found->createdAt, found->date);
        if (dayClosed(ctx, *found->location, found->date) ||
            (window && ctx.db.scalarI64("SELECT is_closed FROM daily_summaries WHERE id=?", *window).value_or(0) == 1))
            throw conflict("El retiro pertenece a un día cerrado y no se puede eliminar.");
    }
    ctx.db.run("UPDATE cash_outflows SET deleted_at=COALESCE(deleted_at, ?), updated_at=? WHERE id=?", ctx.nowIso(),
               ctx.nowIso(), *id);
    return ok(true);
}

// Places of the organisation's base currency, the grid the drawer's cash is on.
int withdrawalGridOf(Env &env) {
    const int64_t decimals =
        env.db.scalarI64("SELECT decimals FROM currencies WHERE organization_id=? AND is_base=1 LIMIT 1", env.org())
            .value_or(2);
    return int(std::clamp<int64_t>(decimals, 0, 8));
}

}  // namespace

json createCashOutflow(Env &env, const json &b) {
    const auto date = readString(b, "date", "Indica una fecha válida (AAAA-MM-DD).");
    if (!date || !isValidDay(trim(*date))) throw invalidField("date", "Indica una fecha válida (AAAA-MM-DD).");
    // A day no till could have taken money out on counts in no figure anyone sees: refused. A
    // day ahead is let through for a till in a zone ahead of the business's.
    if (trim(*date) < "2000-01-01" || trim(*date) > dayOf(env.now + 86400000, env.opt.businessUtcOffsetHours))
        throw invalidField("date", "La fecha del retiro debe estar entre el 01/01/2000 y hoy.");
    const auto amount = readAmount(b, "amount", "El importe debe ser mayor que cero.");
    if (!amount || roundMoney(*amount) <= 0) throw invalidField("amount", "El importe debe ser mayor que cero.");
    // Cash leaves the drawer in whole steps of the base currency: a figure finer than its grid
    // (a cent where the shop has none) could never be counted back at the close.
    const int grid = withdrawalGridOf(env);
    if (roundMoney(*amount, grid) != roundMoney(*amount, 8))
        throw invalidField("amount", grid == 0 ? "El importe del retiro no puede llevar decimales: la moneda base "
                                                 "no usa centavos."
                                               : "El importe del retiro tiene más decimales de los que admite la "
                                                 "moneda base (" + std::to_string(grid) + ").");
    auto locationId = readId(b, "locationId", "Tienda inválida.");
    // Never a withdrawal without a store: it would count in no shift and no reconciliation.
    if (!locationId) locationId = sessionStoreOf(env);
    if (!locationId)
        throw invalidField("locationId", "Elige la tienda del retiro: no tienes un turno abierto en una sola tienda y "
                                         "la organización tiene varias.");
    if (!env.db.scalarI64("SELECT id FROM locations WHERE id=? AND organization_id=?", *locationId, env.org()))
        throw invalidField("locationId", "Tienda inválida.");
    auto notes = readString(b, "notes", "Notas inválidas.");
    checkTextLength(notes, "notes", kMaxNoteChars, "Las notas no pueden superar 500 caracteres.");
    if (notes) {
        *notes = trim(*notes);
        if (notes->empty()) notes.reset();
    }
    // The shift the till named (or none) wins; a request that names none takes the store's shift
    // open on its day.
    // Its maker must hold the right the route itself asks: to take money out of the till.
    const RecordOrigin origin = recordOriginOf(env, b, *locationId, perm::SummaryCreate);
    const auto shift = origin.namesShift ? origin.shiftId : shiftOfDay(env, *locationId, trim(*date));
    // A withdrawal a till made before its day's window was closed is booked there, late; one made
    // after every window of a closed day has none to go to.
    if (!shift && dayClosed(env, *locationId, trim(*date)) &&
        !dayWindowOf(env, *locationId, origin.at, trim(*date)))
        throw conflict("El día ya está cerrado en esta tienda: no se pueden registrar retiros.");
    const int64_t id = env.db.insert(
        "INSERT INTO cash_outflows (organization_id, location_id, date, amount, notes, user_id, shift_id, created_at, "
        "updated_at, client_reference, sent_by_user_id) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
        env.org(), locationId, trim(*date), roundMoney(*amount, grid), notes, origin.userId, shift, origin.at,
        env.nowIso(), readClientReference(b), env.caller.userId);
    if (shift) env.db.run("UPDATE shifts SET updated_at=? WHERE id=?", env.nowIso(), *shift);
    bookIntoClosedWindow(env, LateRecord{"withdrawal", id, roundMoney(*amount, grid), *locationId, shift, origin.at,
                                         trim(*date)});
    return outflowJson(env, id);
}

void registerCashOutflowRoutes(Router &router) {
    // Seeing the withdrawals is not taking money out: writing needs the right to make the day's
    // reconciliation, as the screens that record them ask.
    const std::vector<int64_t> write{perm::SummaryCreate};
    router.add("GET", "/cash-outflow", Access::Authenticated, {perm::SummaryView}, list);
    router.add("POST", "/cash-outflow", Access::Authenticated, write,
               [](Ctx &ctx) { return created(createCashOutflow(ctx, ctx.body())); });
    router.add("DELETE", "/cash-outflow", Access::Authenticated, write, remove);
}

}  // namespace backoffice
