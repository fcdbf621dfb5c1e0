// Daily reconciliations ("brenmos"): the shift's own, free drafts, recalculation, closing and
// physical counts valued at sale price.
#include "api.h"
#include "domain.h"

#include <algorithm>
#include <cmath>

namespace backoffice {

namespace {

// Used for a malformed id as well as for a missing reconciliation or one of another organisation,
// so the answers do not tell these cases apart.
const std::string kSummaryNotFound = "Brenmo no encontrado.";
const std::string kSummaryClosed = "El brenmo ya está cerrado.";
// Quantity differences up to this size count as none, in both directions. It absorbs the residue
// of binary fractions, such as 0.1 + 0.2 against 0.3.
constexpr double kQtyTolerance = 0.0001;

// The difference is counted cash minus expected cash, so a positive one means too much in the
// drawer. 0.009 is "Balanced", 0.01 is "Surplus" and -5 is "Shortage".
std::string statusFor(double difference) {
    if (std::abs(difference) < 0.01) return "Balanced";
    return difference > 0 ? "Surplus" : "Shortage";
}

// One product of a physical count. The name and price are copies made when the count started, so a
// later rename or price change does not alter the count's figures.
struct CountLine {
    int64_t id, productId;
    std::string productName;
    double expected;
    // Empty means not counted yet, which is not a count of 0: the valuation takes the first as
    // agreeing with the books and the second as a shortage of the whole expected quantity.
    std::optional<double> counted;
    double unitPrice;
};

// The order by name, then id, keeps lines in the same place from one reply to the next. The query
// does not look at the organisation, so the caller must bring a count id that was already checked.
std::vector<CountLine> countLines(Env &env, int64_t countId) {
    auto r = env.db.query("SELECT id, product_id, product_name, expected_quantity, counted_quantity, unit_price FROM "
                          "physical_count_items WHERE count_id=? ORDER BY product_name, id",
                          countId);
    std::vector<CountLine> out;
    while (r.step()) out.push_back({r.i64(0), r.i64(1), r.str(2), r.dbl(3), r.optDbl(4), r.dbl(5)});
    return out;
}

// Surplus and shortage are kept as two amounts, the shortage as a positive one; callers subtract
// to get the net.
struct Valuation {
    double surplus = 0, shortage = 0;
};

// Values lines at their sale price without letting gains hide losses. Expected 10, counted 12 at
// 5.00 adds 10.00 of surplus; expected 4, counted 1 at 20.00 adds 60.00 of shortage; the net taken
// by callers is -50.00.
Valuation value(const std::vector<CountLine> &lines) {
    Valuation v;
    for (const auto &l : lines) {
        // A line not counted falls back to its expected quantity, so its difference is 0 and it
        // adds to neither side.
        const double diff = l.counted.value_or(l.expected) - l.expected;
        if (diff > kQtyTolerance) v.surplus += l.unitPrice * diff;
        else if (diff < -kQtyTolerance) v.shortage += l.unitPrice * -diff;
    }
    // Rounding happens once, after the sum. countJson rounds line by line, so its line values
    // added up may differ slightly from these totals.
    v.surplus = roundMoney(v.surplus);
    v.shortage = roundMoney(v.shortage);
    return v;
}

// The product's stock in the store at `at`: a till's record sent later moved the shelf when it was
// made, not when it arrived.
double booksAt(Env &env, int64_t productId, int64_t locationId, const std::string &at) {
    // Works backwards from today's stock by taking off what moved after `at`. With 7 in stock now
    // and a sale of 3 since, the sum is -3 and the books at that moment held 7 - (-3) = 10. A
    // movement without its own occurred_at counts from when it was stored, and one at exactly `at`
    // is already in the books.
    const double later = env.db.scalarDbl("SELECT COALESCE(SUM(new_stock - previous_stock), 0) FROM inventory_movements "
                                          "WHERE organization_id=? AND product_id=? AND location_id=? AND "
                                          "COALESCE(occurred_at, created_at) > ?",
                                          env.org(), productId, locationId, at)
                             .value_or(0);
    // Six places remove the residue of adding binary fractions while keeping fractional
    // quantities.
    return roundMoney(currentStock(env.db, productId, locationId) - later, 6);
}

// The count's valued figures on its reconciliation.
void storeValuation(Env &env, int64_t countId, int64_t summaryId) {
    // Reads the lines back from the database, so changes to them must be written before this is
    // called.
    const Valuation v = value(countLines(env, countId));
    env.db.run("UPDATE daily_summaries SET pc_surplus_valued=?, pc_shortage_valued=?, pc_net_valued=?, updated_at=? WHERE "
               "id=?",
               v.surplus, v.shortage, roundMoney(v.surplus - v.shortage), env.nowIso(), summaryId);
}

// The few fields that decide what may be done with a reconciliation, read without building its
// full JSON.
struct SummaryHead {
    int64_t id, locationId;
    bool closed;
    // Set on a shift's own reconciliation; empty on a window of the day, whose figures are taken
    // by time instead of by shift.
    std::optional<int64_t> shiftId;
    std::string date;
};

// Doubles as the ownership check for routes that take an id: a reconciliation of another
// organisation is reported as not found. Helpers such as latestCount and recompute go by id alone
// and rely on a check like this one.
SummaryHead loadHead(Env &env, int64_t id) {
    auto r = env.db.query("SELECT id, location_id, is_closed, shift_id, date FROM daily_summaries WHERE id=? AND "
                          "organization_id=?",
                          id, env.org());
    if (!r.step()) throw notFound(kSummaryNotFound);
    return {r.i64(0), r.i64(1), r.i64(2) != 0, r.optI64(3), r.str(4)};
}

// The highest id stands for the newest count, open or closed; empty when no count was started.
std::optional<int64_t> latestCount(Env &env, int64_t summaryId) {
    return env.db.scalarI64("SELECT id FROM physical_counts WHERE daily_summary_id=? ORDER BY id DESC LIMIT 1", summaryId);
}

// Builds a count in two forms. Without values it is the sheet startCount hands out, with counted
// quantities left null until they are sent; with values it adds differences, amounts and totals,
// as saving and the count's summary need.
json countJson(Env &env, int64_t countId, bool withValues) {
    auto c = env.db.query("SELECT id, daily_summary_id, status, created_at, updated_at FROM physical_counts WHERE id=?",
                          countId);
    if (!c.step()) throw notFound("Conteo no encontrado.");
    const int64_t summaryId = c.i64(1);
    json out{{"conteoFisicoId", c.i64(0)}, {"id", c.i64(0)}, {"dailySummaryId", summaryId}, {"status", c.str(2)},
             {"createdAt", c.str(3)}, {"updatedAt", c.str(4)}};
    const auto lines = countLines(env, countId);
    json items = json::array();
    for (const auto &l : lines) {
        json item{{"id", l.id}, {"productId", l.productId}, {"productName", l.productName},
                  {"expectedQuantity", l.expected}, {"unitPrice", l.unitPrice}};
        if (withValues) {
            // In the valued form an uncounted line shows the expected quantity as counted, so it
            // reads as no difference.
            const double counted = l.counted.value_or(l.expected);
            // Expected 10, counted 8 at 2.50 gives a difference of -2 and a value of -5.00, sent
            // as a shortage of 5.00 and a surplus of 0.
            const double diff = roundMoney(counted - l.expected, 4);
            const double valued = roundMoney(l.unitPrice * diff);
            item["countedQuantity"] = counted;
            item["differenceQuantity"] = diff;
            item["valuedDifference"] = valued;
            item["valuedShortage"] = diff < -kQtyTolerance ? -valued : 0.0;
            item["valuedSurplus"] = diff > kQtyTolerance ? valued : 0.0;
        } else {
            item["countedQuantity"] = optNum(l.counted);
        }
        items.push_back(std::move(item));
    }
    out["items"] = std::move(items);
    if (withValues) {
        const Valuation v = value(lines);
        // The cash difference is read as last stored; nothing is recomputed here.
        const double difference = env.db.scalarDbl("SELECT difference FROM daily_summaries WHERE id=?", summaryId).value_or(0);
        out["totalSurplusValued"] = v.surplus;
        out["totalShortageValued"] = v.shortage;
        out["netValuedImpact"] = roundMoney(v.surplus - v.shortage);
        // The same one-cent limit as statusFor, so this flag agrees with a stored status of
        // "Balanced".
        out["cashBalanced"] = std::abs(difference) < 0.01;
    }
    return out;
}

// The end of an open day window: now, but never past the end of its business day.
std::string openWindowEnd(Env &env, const std::string &day) {
    // One millisecond past now, because the end is exclusive: a withdrawal stamped in this very
    // millisecond still passes recompute's created_at < end once the window is closed.
    int64_t end = env.now + 1;
    // For a day already over, the cap wins: 86400000 ms after the day's start is the next midnight
    // at the business offset, so a draft finished late does not reach into the following day.
    if (auto start = dayStartMs(day, env.opt.businessUtcOffsetHours)) end = std::min(end, *start + 86400000);
    return isoFromMs(end);
}

// Recomputes the figures of an open reconciliation, keeping opening and counted cash.
void recompute(Env &env, int64_t summaryId) {
    // Reads the stored row, gathers sales, returns and withdrawals for its shift or its time
    // window, and writes the totals back. It checks neither the organisation nor is_closed;
    // callers do that before they get here.
    auto r = env.db.query("SELECT location_id, date, period_start, closed_at, opening_cash, actual_cash, shift_id FROM "
                          "daily_summaries WHERE id=?",
                          summaryId);
    if (!r.step()) throw notFound(kSummaryNotFound);
    const int64_t locationId = r.i64(0);
    const std::string date = r.str(1);
    const std::string from = r.str(2);
    const std::string to = r.optStr(3).value_or(env.nowIso());
    const double opening = r.dbl(4), actual = r.dbl(5);
    const auto shiftId = r.optI64(6);
    CashFigures f;
    double outflows = 0;
    // A shift's reconciliation goes by shift id, with no time limits, so a withdrawal booked to
    // the shift counts whatever its created_at.
    if (shiftId) {
        f = shiftFigures(env, *shiftId);
        outflows = env.db.scalarDbl("SELECT COALESCE(SUM(amount),0) FROM cash_outflows WHERE shift_id=? AND deleted_at IS NULL",
                                    *shiftId)
                       .value_or(0);
    } else {
        // The window is [periodStart, now), and never past its business day: "now" itself belongs
        // to the next window. What a shift of the store holds is that shift's reconciliation's.
        const std::string end = r.isNull(3) ? openWindowEnd(env, date) : to;
        // Once closed_at is set it fixes the end of the window, so a later recomputation covers
        // the same span; while it is empty the end moves with the clock.
        f = windowFigures(env, locationId, from, end);
        // A withdrawal belongs to the day it is dated: the day's first window takes those recorded
        // before it began, the open one those recorded after the day ended.
        const bool firstWindow =
            parseInstant(from, 0) == dayStartMs(date, env.opt.businessUtcOffsetHours);
        // Each flag set to 1 switches off one time bound. With windows from 00:00 to 14:00 and
        // from 14:00 on, a withdrawal recorded at 13:59 is in the first and one at 14:00 in the
        // second. One dated today but recorded yesterday still falls in the first, whose lower
        // bound is off.
        outflows = env.db.scalarDbl("SELECT COALESCE(SUM(amount),0) FROM cash_outflows WHERE location_id=? AND date=? AND "
                                    "deleted_at IS NULL AND shift_id IS NULL AND (? OR created_at >= ?) AND "
                                    "(? OR created_at < ?)",
                                    locationId, date, firstWindow ? 1 : 0, from, r.isNull(3) ? 1 : 0, end)
                       .value_or(0);
    }
    outflows = roundMoney(outflows);
    // Built from the cash part of sales and returns, not from the totals stored beside it. Opening
    // 100, cash in 250, withdrawals 40 and cash returns 10 give 300 expected; 295 counted is then
    // a difference of -5, a "Shortage".
    const double expected = roundMoney(opening + f.cashIn - outflows - f.cashReturns);
    const double difference = roundMoney(actual - expected);
    env.db.run("UPDATE daily_summaries SET total_sales=?, total_returns=?, total_outflows=?, expected_cash=?, difference=?, "
               "status=?, updated_at=? WHERE id=?",
               f.totalSales, f.totalReturns, outflows, expected, difference, statusFor(difference), env.nowIso(),
               summaryId);
}

// Answers with a single object when an id is given, ignoring date and store, and otherwise with an
// array for one day. A blank id counts as none.
Reply getSummaries(Ctx &ctx) {
    if (auto idText = ctx.query("id"); idText && !trim(*idText).empty()) {
        auto id = parsePositiveId(trim(*idText));
        // An id that cannot be read gets the same answer as one that does not exist.
        if (!id) throw notFound(kSummaryNotFound);
        return ok(summaryJson(ctx, *id));
    }
    const auto date = trim(ctx.query("date").value_or(""));
    if (date.empty()) throw badRequest("Indica la fecha (date) o el id.");
    if (!isValidDay(date)) throw badRequest("Indica una fecha válida (AAAA-MM-DD).");
    std::optional<int64_t> locationId;
    if (auto text = ctx.query("locationId"); text && !trim(*text).empty()) {
        locationId = parsePositiveId(trim(*text));
        if (!locationId) throw notFound("Tienda no encontrada.");
    }
    // The store is bound twice: NULL makes the first half of the condition true and lets the
    // organisation's other stores through. Sorting by period_start lists a day's windows in the
    // order they ran.
    auto rows = ctx.db.query("SELECT id FROM daily_summaries WHERE organization_id=? AND date=? AND (? IS NULL OR "
                             "location_id = ?) ORDER BY period_start, id",
                             ctx.org(), date, locationId, locationId);
    // The ids are read out first, so this query is finished before summaryJson runs its own.
    std::vector<int64_t> ids;
    while (rows.step()) ids.push_back(rows.i64(0));
    json items = json::array();
    for (auto id : ids) items.push_back(summaryJson(ctx, id));
    return ok(std::move(items));
}

// Lists reconciliations from the newest day back. Both bounds are optional and inclusive, and a
// missing one leaves that side open.
Reply history(Ctx &ctx) {
    // Brings a bound given as a day or as an instant down to the business day that the date column
    // holds.
    auto day = [&](const char *key) -> std::optional<std::string> {
        auto text = ctx.query(key);
        if (!text || trim(*text).empty()) return std::nullopt;
        const std::string t = trim(*text);
        // With a zone the text is an instant and must be shifted: 01:00 UTC on the 2nd, at an
        // offset of -5 hours, is still the 1st for the shop.
        if (hasZone(t)) {
            auto ms = parseInstant(t, 0);
            if (!ms) throw badRequest("Fecha inválida en el parámetro " + std::string(key) + ".");
            return dayOf(*ms, ctx.opt.businessUtcOffsetHours);
        }
        if (!parseInstant(t, 0)) throw badRequest("Fecha inválida en el parámetro " + std::string(key) + ".");
        // Without a zone the text is taken as the shop's own date, so its first ten characters are
        // kept unshifted; parseInstant above has already refused text it cannot read.
        return t.substr(0, 10);
    };
    const auto from = day("from");
    const auto to = day("to");
    std::optional<int64_t> locationId;
    if (auto text = ctx.query("locationId"); text && !trim(*text).empty()) {
        locationId = parsePositiveId(trim(*text));
        if (!locationId) throw notFound("Tienda no encontrada.");
    }
    // Dates are compared as text, which works because year, month and day stand in that order at
    // fixed widths.
    auto rows = ctx.db.query("SELECT id FROM daily_summaries WHERE organization_id=? AND (? IS NULL OR location_id = ?) "
                             "AND (? IS NULL OR date >= ?) AND (? IS NULL OR date <= ?) ORDER BY date DESC, "
                             "period_start DESC, id DESC",
                             ctx.org(), locationId, locationId, from, from, to, to);
    std::vector<int64_t> ids;
    while (rows.step()) ids.push_back(rows.i64(0));
    json items = json::array();
    for (auto id : ids) items.push_back(summaryJson(ctx, id));
    return ok(std::move(items));
}

// Saves the cash of a store's day. It updates the open window of that day or, when there is none,
// starts a new one, and then recomputes the figures. The request's checks and the refusals for an
// open shift or a stale copy come before the first write, so a refused draft changes nothing.
Reply draft(Ctx &ctx) {
    const json &b = ctx.body();
    const auto locationId = readId(b, "locationId", "Selecciona una tienda para generar el brenmo.");
    if (!locationId) throw invalidField("locationId", "Selecciona una tienda para generar el brenmo.");
    requireLocation(ctx, *locationId, 422, "Tienda inválida.");
    const auto date = readString(b, "date", "Indica una fecha válida (AAAA-MM-DD).");
    if (!date || !isValidDay(trim(*date))) throw invalidField("date", "Indica una fecha válida (AAAA-MM-DD).");
    // Like a withdrawal's: no day before the books begin, none after the shop's today.
    if (trim(*date) < "2000-01-01" || trim(*date) > dayOf(ctx.now + 86400000, ctx.opt.businessUtcOffsetHours))
        throw invalidField("date", "La fecha del brenmo debe estar entre el 01/01/2000 y hoy.");
    // Both cash amounts must be present, but zero is accepted: an empty drawer is a valid count.
    const auto opening = readAmount(b, "openingCash", "El fondo inicial debe ser un número.");
    if (!opening) throw invalidField("openingCash", "El fondo inicial debe ser un número.");
    const auto actual = readAmount(b, "actualCash", "El efectivo contado debe ser un número.");
    if (!actual) throw invalidField("actualCash", "El efectivo contado debe ser un número.");
    if (*opening < 0) throw invalidField("openingCash", "El fondo inicial no puede ser negativo.");
    if (*actual < 0) throw invalidField("actualCash", "El efectivo contado no puede ser negativo.");
    const auto notes = readString(b, "notes", "Notas inválidas.");
    checkFreeText(notes, "notes", "Las notas no pueden superar 2000 caracteres.");
    const std::string day = trim(*date);
    // The till is the shift's while one is open: its close makes the reconciliation of that money.
    if (auto opened = ctx.db.scalarStr("SELECT opened_at FROM shifts WHERE location_id=? AND status='open'", *locationId))
        if (auto ms = parseInstant(*opened, 0); ms && dayOf(*ms, ctx.opt.businessUtcOffsetHours) <= day)
            throw conflict("Hay un turno abierto en esta tienda: su cierre hace el brenmo de ese efectivo. Genera el "
                           "brenmo del día cuando no haya un turno abierto.");
    // A copy made without the server carries when it was taken: a draft whose cash was set after
    // that is newer, and the copy never overwrites it.
    const std::optional<int64_t> takenMs = tillTimeOf(ctx, b, "copyTakenAt", "Fecha de la copia inválida.");
    // Holds when the cash was counted, not when the request came in. A later copy is compared with
    // this moment to tell which of the two is newer.
    const std::string cashSetAt = takenMs ? isoFromMs(*takenMs) : ctx.nowIso();
    // A copy stamped at or past the server's now was brought back to its arrival: it is the newest
    // the server has had, even when the server's clock was set back since an earlier copy.
    const bool takenNow = takenMs && *takenMs >= ctx.now;

    // Finds an open window of the day; a shift's reconciliation is left out, since its cash is not
    // the day's. The newest wins should there be several.
    auto existing = ctx.db.scalarI64("SELECT id FROM daily_summaries WHERE organization_id=? AND location_id=? AND date=? "
                                     "AND shift_id IS NULL AND is_closed=0 ORDER BY id DESC LIMIT 1",
                                     ctx.org(), *locationId, day);
    int64_t id;
    if (existing) {
        id = *existing;
        if (takenMs && !takenNow) {
            const auto setAt = ctx.db.scalarStr("SELECT cash_set_at FROM daily_summaries WHERE id=?", id);
            const auto setMs = setAt ? parseInstant(*setAt, 0) : std::nullopt;
            // Cash set at 15:00 refuses a copy taken at 14:30 and accepts one taken at 15:30. An
            // equal time passes, so the same copy sent twice is saved again instead of failing.
            if (setMs && *setMs > *takenMs)
                throw conflict("El brenmo de este día cambió en el servidor después de que se tomó esta copia: "
                               "revisa el del servidor antes de volver a guardarlo.");
        }
        // Sending no notes keeps those already stored, while an empty text replaces them.
        ctx.db.run("UPDATE daily_summaries SET opening_cash=?, actual_cash=?, notes=COALESCE(?, notes), cash_set_at=?, "
                   "updated_at=? WHERE id=?",
                   roundMoney(*opening), roundMoney(*actual), notes, cashSetAt, ctx.nowIso(), id);
    } else {
        // A new window of the day starts where the day's last finalised reconciliation ended; a
        // shift's own close ends no window (what it held is its shift's, never the day's).
        auto start = ctx.db.scalarStr("SELECT MAX(closed_at) FROM daily_summaries WHERE organization_id=? AND "
                                      "location_id=? AND date=? AND shift_id IS NULL",
                                      ctx.org(), *locationId, day);
        // A copy taken before the day's last close counted money that close already holds: as a
        // new window it would count that cash a second time.
        if (takenMs && !takenNow) {
            // Asks for closed reconciliations alone, unlike the query for the start above, which
            // takes the latest closed_at whatever is_closed says.
            const auto lastDayClose = ctx.db.scalarStr("SELECT MAX(closed_at) FROM daily_summaries WHERE "
                                                       "organization_id=? AND location_id=? AND date=? AND "
                                                       "shift_id IS NULL AND is_closed=1",
                                                       ctx.org(), *locationId, day);
            const auto closedMs = lastDayClose ? parseInstant(*lastDayClose, 0) : std::nullopt;
            // After a close at 14:00, a copy taken at 13:50 is refused and one taken at 14:10
            // opens the next window.
            if (closedMs && *closedMs > *takenMs)
                throw conflict("El brenmo de este día se cerró en el servidor después de que se tomó esta copia: "
                               "su efectivo ya está contado en ese cierre.");
        }
        // The first window of a day starts at midnight of the business offset. After a close at
        // 14:00 the next one starts at 14:00, so the two neither overlap nor leave a gap.
        const std::string periodStart =
            start ? *start : isoFromMs(dayStartMs(day, ctx.opt.businessUtcOffsetHours).value_or(ctx.now));
        // The status written here is provisional: the recompute that follows replaces it together
        // with the totals.
        id = ctx.db.insert("INSERT INTO daily_summaries (organization_id, location_id, date, period_start, opening_cash, "
                           "actual_cash, status, is_closed, notes, cash_set_at, created_at, updated_at) VALUES "
                           "(?,?,?,?,?,?,'Balanced',0,?,?,?,?)",
                           ctx.org(), *locationId, day, periodStart, roundMoney(*opening), roundMoney(*actual), notes,
                           cashSetAt, ctx.nowIso(), ctx.nowIso());
    }
    // summaryJson just reads stored figures, so without this step the reply would show the totals
    // from before the new cash.
    recompute(ctx, id);
    Reply r = ok(summaryJson(ctx, id));
    if (!existing) r.status = 201;
    return r;
}

// A draft's totals are stored, so sales made after it was saved show up when it is recomputed, as
// here. A closed one is refused and keeps the figures it was closed with.
Reply recalculate(Ctx &ctx) {
    const SummaryHead head = loadHead(ctx, ctx.argId(0, kSummaryNotFound));
    if (head.closed) throw conflict(kSummaryClosed);
    recompute(ctx, head.id);
    return ok(summaryJson(ctx, head.id));
}

// Repeating the request is harmless: startCount returns the count already open, and 201 is kept
// for a count made just now.
Reply startCountRoute(Ctx &ctx) {
    bool created = false;
    json count = startCount(ctx, ctx.argId(0, kSummaryNotFound), created);
    Reply r = ok(std::move(count));
    if (created) r.status = 201;
    return r;
}

Reply countSummary(Ctx &ctx) {
    // Loading the head first ties the id to the caller's organisation; the two calls after it go
    // by id alone.
    const SummaryHead head = loadHead(ctx, ctx.argId(0, kSummaryNotFound));
    const auto countId = latestCount(ctx, head.id);
    if (!countId) throw notFound("El brenmo no tiene conteo físico.");
    return ok(countJson(ctx, *countId, true));
}

// Text for the PDF's standard fonts: Latin-1 characters kept, others replaced.
std::string toWinAnsi(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = c;
        size_t len = 1;
        // A two-byte character has five bits in the first byte and six in the second. "é" is C3
        // A9, so (3 << 6) | 0x29 gives 0xE9, its Latin-1 code.
        if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
            cp = 0xFFFF;
        } else if (c >= 0xF0) {
            len = 4;
            cp = 0xFFFF;
        }
        i += len;
        char ch = cp < 256 ? static_cast<char>(cp) : '?';
        // Parentheses delimit a PDF text string and the backslash escapes within it, so a store
        // name holding one of them would otherwise break the page.
        if (ch == '(' || ch == ')' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// A figure with `decimals` places: two in the CSV, a file others read; the base grid in the PDF,
// which a person reads.
std::string money(double v, int decimals = 2) {
    char buf[48];
    // Rounding goes through roundMoney first, so the exported text follows the rule used for the
    // stored figures rather than printf's own.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, roundMoney(v, decimals));
    return buf;
}

// Picks the reconciliations for either export and hands back the day, which also names the file.
// The date is therefore required even with an id, though the id then decides alone what is
// exported.
std::vector<int64_t> exportIds(Ctx &ctx, std::string &date) {
    const json &b = ctx.body();
    const auto day = readString(b, "date", "Indica una fecha válida (AAAA-MM-DD).");
    if (!day || !isValidDay(trim(*day))) throw invalidField("date", "Indica una fecha válida (AAAA-MM-DD).");
    date = trim(*day);
    std::optional<int64_t> id;
    try {
        id = readId(b, "id", kSummaryNotFound);
    } catch (const ApiError &) {
        // A malformed id is turned into the answer for a missing one instead of a field error.
        throw notFound(kSummaryNotFound);
    }
    if (id) {
        // Called for its check alone: it throws when the id is not one of the organisation's.
        loadHead(ctx, *id);
        return {*id};
    }
    const auto locationId = readId(b, "locationId", "Tienda inválida.");
    auto rows = ctx.db.query("SELECT id FROM daily_summaries WHERE organization_id=? AND date=? AND (? IS NULL OR "
                             "location_id = ?) ORDER BY period_start, id",
                             ctx.org(), date, locationId, locationId);
    std::vector<int64_t> ids;
    while (rows.step()) ids.push_back(rows.i64(0));
    // An empty list is not an error: the CSV is then its header row and the PDF a single page
    // saying there is nothing for that date.
    return ids;
}

// Writes two tables into one file: a row per reconciliation and, after a blank line, the lines of
// their counts. The second table is left out when no reconciliation has a count.
Reply exportCsv(Ctx &ctx) {
    std::string date;
    const auto ids = exportIds(ctx, date);
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding, so that accents
    // come out right.
    std::string csv = "\xEF\xBB\xBF";
    csv += "id,fecha,tienda,inicio,cierre,fondo_inicial,efectivo_contado,efectivo_esperado,diferencia,ventas,"
           "devoluciones,retiros,estado,cerrado,notas\r\n";
    std::vector<int64_t> counts;
    for (auto id : ids) {
        const json s = summaryJson(ctx, id);
        // A draft has no closedAt and notes may be missing; these nulls become empty cells, where
        // get<std::string>() on a null would throw.
        auto text = [&](const char *k) { return s[k].is_string() ? s[k].get<std::string>() : std::string(); };
        const std::string store = ctx.db.scalarStr("SELECT name FROM locations WHERE id=?", s["locationId"].get<int64_t>())
                                      .value_or("");
        // Every text cell goes through the guard; the figures are the server's own numbers.
        csv += std::to_string(id) + "," + csvTextCell(text("date")) + "," + csvTextCell(store) + "," +
               csvTextCell(text("periodStart")) + "," + csvTextCell(text("closedAt")) + "," + money(s["openingCash"]) +
               "," + money(s["actualCash"]) + "," + money(s["expectedCash"]) + "," + money(s["difference"]) + "," +
               money(s["totalSales"]) + "," + money(s["totalReturns"]) + "," + money(s["totalOutflows"]) + "," +
               csvTextCell(text("status")) + "," + (s["isClosed"].get<bool>() ? "si" : "no") + "," +
               csvTextCell(text("notes")) + "\r\n";
        if (auto c = latestCount(ctx, id)) counts.push_back(*c);
    }
    if (!counts.empty()) {
        csv += "\r\nproducto,esperado,contado,diferencia,faltante_valorado\r\n";
        for (auto countId : counts)
            for (const auto &l : countLines(ctx, countId)) {
                const double counted = l.counted.value_or(l.expected);
                const double diff = counted - l.expected;
                // The last column is a shortage as a positive amount; a surplus, or a difference
                // within the tolerance, shows 0.00 there.
                csv += csvTextCell(l.productName) + "," + money(l.expected) + "," + money(counted) + "," + money(diff) + "," +
                       money(diff < -kQtyTolerance ? l.unitPrice * -diff : 0.0) + "\r\n";
            }
    }
    Reply r;
    r.raw = true;
    r.bytes = std::move(csv);
    r.contentType = "text/csv; charset=utf-8";
    // The date passed isValidDay in exportIds before it is put between the quotes of this header.
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"brenmo_" + date + ".csv\"");
    return r;
}

// Writes the PDF by hand in three stages: the text of each page, the numbered objects, then the
// cross-reference table with their byte positions. Object numbers come from the order of the
// pushes, so adding or moving an object means adjusting the references to it.
Reply exportPdf(Ctx &ctx) {
    std::string date;
    const auto ids = exportIds(ctx, date);
    std::vector<std::string> pages;
    const int decimals = baseDecimalsOf(ctx);
    const auto drawerMoney = [decimals](const json &v) { return money(v, decimals); };
    for (auto id : ids) {
        const json s = summaryJson(ctx, id);
        const std::string store = ctx.db.scalarStr("SELECT name FROM locations WHERE id=?", s["locationId"].get<int64_t>())
                                      .value_or("");
        std::vector<std::string> lines = {
            "Brenmo " + std::to_string(id) + " - " + s["date"].get<std::string>(),
            "Tienda: " + store,
            "Fondo inicial: " + drawerMoney(s["openingCash"]),
            "Ventas: " + drawerMoney(s["totalSales"]),
            "Devoluciones: " + drawerMoney(s["totalReturns"]),
            "Retiros: " + drawerMoney(s["totalOutflows"]),
            "Efectivo esperado: " + drawerMoney(s["expectedCash"]),
            "Efectivo contado: " + drawerMoney(s["actualCash"]),
            "Diferencia: " + drawerMoney(s["difference"]) + " (" + s["status"].get<std::string>() + ")",
            std::string("Estado: ") + (s["isClosed"].get<bool>() ? "cerrado" : "borrador"),
        };
        // Sets the font at 12 points, starts at 50, 790 measured from the lower left corner and
        // makes each line step 16 points. The ten lines end at 790 - 9 * 16 = 646, well inside the
        // page.
        std::string content = "BT /F1 12 Tf 50 790 Td 16 TL\n";
        for (const auto &l : lines) content += "(" + toWinAnsi(l) + ") Tj T*\n";
        content += "ET\n";
        pages.push_back(content);
    }
    // Keeps the document at one page or more, so a day with nothing to show still opens as a PDF
    // with a message.
    if (pages.empty()) pages.push_back("BT /F1 12 Tf 50 790 Td (" + toWinAnsi("Sin brenmos para " + date) + ") Tj ET\n");

    // Objects: 1 catalog, 2 pages, 3 font, then a page and its content per page.
    std::vector<std::string> objects;
    std::string kids;
    // Objects 1 to 3 are taken, so page i is object 4 + 2i and its content 5 + 2i. Two pages give
    // the kids 4 and 6, with contents 5 and 7.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    // Helvetica is one of the PDF standard fonts, so nothing is embedded. The encoding named here
    // has to match the bytes toWinAnsi produces, or accented letters would come out as others.
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " +
                          std::to_string(5 + 2 * i) + " 0 R >>");
        // The length counts the bytes between the stream and endstream keywords. Each page text
        // ends in a newline, which is counted and also puts endstream on its own line.
        objects.push_back("<< /Length " + std::to_string(pages[i].size()) + " >>\nstream\n" + pages[i] + "endstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is added, so it is the position of the object's first byte, as
        // the cross-reference table requires.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 heads the list of free
    // ones: a single page makes 5 objects and 6 entries.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char buf[24];
        // PDF readers expect entries of exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter n, a space and the newline. Dropping the space before the newline
        // would break the table.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
        pdf += buf;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    Reply r;
    r.raw = true;
    r.bytes = std::move(pdf);
    r.contentType = "application/pdf";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"brenmo_" + date + ".pdf\"");
    return r;
}

}  // namespace

// Renders the figures as stored, without recomputing them, so code that changes cash or sales must
// recompute first. The organisation is part of the query, so another one's id is reported as not
// found.
json summaryJson(Env &env, int64_t summaryId) {
    auto r = env.db.query("SELECT id, date, is_closed, period_start, closed_at, opening_cash, actual_cash, expected_cash, "
                          "difference, total_sales, total_returns, total_outflows, status, notes, location_id, "
                          "has_negative_stock_alert, shift_id, pc_surplus_valued, pc_shortage_valued, pc_net_valued, "
                          "created_at, updated_at FROM daily_summaries WHERE id=? AND organization_id=?",
                          summaryId, env.org());
    if (!r.step()) throw notFound(kSummaryNotFound);
    const bool closed = r.i64(2) != 0;
    json inventoryItems = json::array();
    if (auto countId = latestCount(env, summaryId))
        for (const auto &l : countLines(env, *countId)) {
            // Lines not counted yet are left out here, while the valued form of countJson shows
            // them as agreeing with the books.
            if (!l.counted) continue;
            inventoryItems.push_back({{"productName", l.productName},
                                      {"expectedQuantity", l.expected},
                                      {"actualQuantity", *l.counted},
                                      {"difference", roundMoney(*l.counted - l.expected, 4)}});
        }
    json out{{"id", r.i64(0)},
                {"date", r.str(1)},
                {"isClosed", closed},
                {"phase", closed ? "closed" : "draft"},
                {"periodStart", env.serverTime(r.str(3))},
                {"closedAt", env.serverTime(r.optStr(4))},
                {"openingCash", r.dbl(5)},
                {"actualCash", r.dbl(6)},
                {"expectedCash", r.dbl(7)},
                {"difference", r.dbl(8)},
                {"totalSales", r.dbl(9)},
                {"totalReturns", r.dbl(10)},
                {"totalOutflows", r.dbl(11)},
                {"status", r.str(12)},
                {"notes", optText(r.optStr(13))},
                {"locationId", r.i64(14)},
                {"hasNegativeStockAlert", r.i64(15) != 0},
                {"shiftId", optId(r.optI64(16))},
                {"physicalCountTotalSurplusValued", optNum(r.optDbl(17))},
                {"physicalCountTotalShortageValued", optNum(r.optDbl(18))},
                {"physicalCountNetValuedImpact", optNum(r.optDbl(19))},
                {"inventoryItems", std::move(inventoryItems)},
                {"createdAt", r.str(20)},
                {"updatedAt", r.str(21)}};
    addLateBookings(env, "day", summaryId, out);
    return out;
}

// Opens recompute to the rest of the program. It does not ask whether the reconciliation is
// closed; that is for the caller to decide.
void recomputeSummary(Env &env, int64_t summaryId) { recompute(env, summaryId); }

// Returns the count already open or makes one with a line for each stocked product of the store.
// `created` tells the caller which it was.
json startCount(Env &env, int64_t summaryId, bool &created) {
    const SummaryHead head = loadHead(env, summaryId);
    if (head.closed) throw conflict(kSummaryClosed);
    created = false;
    if (auto open = env.db.scalarI64("SELECT id FROM physical_counts WHERE daily_summary_id=? AND status='open' LIMIT 1",
                                     summaryId))
        return countJson(env, *open, false);
    // The count is inserted before its lines because they carry its id.
    const int64_t countId = env.db.insert(
        "INSERT INTO physical_counts (daily_summary_id, status, created_at, updated_at) VALUES (?, 'open', ?, ?)",
        summaryId, env.nowIso(), env.nowIso());
    // Takes products that have an inventory row in this store. One without a price gets 0, so it
    // can be counted but adds nothing to the valued figures.
    auto rows = env.db.query("SELECT i.product_id, p.name, i.current_stock, COALESCE(p.price, 0) FROM inventory_items i "
                             "JOIN products p ON p.id = i.product_id WHERE i.location_id=? ORDER BY p.name, p.id",
                             head.locationId);
    std::vector<std::tuple<int64_t, std::string, double, double>> lines;
    while (rows.step()) lines.emplace_back(rows.i64(0), rows.str(1), rows.dbl(2), rows.dbl(3));
    for (const auto &[productId, name, stock, price] : lines) {
        // What does not move stock gets no line, and saveCountItems later refuses a product
        // without one.
        if (!productMovesStock(env.db, productId)) continue;
        env.db.run("INSERT INTO physical_count_items (count_id, product_id, product_name, expected_quantity, unit_price) "
                   "VALUES (?,?,?,?,?)",
                   countId, productId, name, stock, price);
    }
    created = true;
    return countJson(env, countId, false);
}

// Checks the sent lines, stores them with the books' quantity at the moment of counting, then
// values the whole count anew. The reply covers the lines sent earlier too, not just those in this
// request.
json saveCountItems(Env &env, int64_t countId, const json &b) {
    const std::string missing = "Conteo no encontrado.";
    // The count is matched to the organisation through the reconciliation it belongs to.
    auto c = env.db.query("SELECT p.daily_summary_id, d.location_id, d.is_closed, p.status FROM physical_counts p JOIN "
                          "daily_summaries d ON d.id = p.daily_summary_id WHERE p.id=? AND d.organization_id=?",
                          countId, env.org());
    if (!c.step()) throw notFound(missing);
    const int64_t summaryId = c.i64(0);
    // Finalising closes the reconciliation and its open counts; either one being closed stops a
    // late count from changing figures already closed.
    if (c.i64(2) != 0 || c.str(3) != "open") throw conflict(kSummaryClosed);
    auto items = b.find("items");
    if (items == b.end() || !items->is_array()) throw invalidField("items", "Indica las cantidades contadas.");
    // Every line is checked before any is written. A count holds the lines it was started with
    // (the store's stocked products and their expected stock then): a line of another product, a
    // service or one without a counted quantity would value a surplus or a shortage of nothing.
    // A line sent is a line counted: its last count stands, whatever its value, so a recount equal
    // to the books clears a difference. A line a till did not count is not sent, and keeps what
    // another till found there (two tills may count halves of one count).
    struct Counted {
        int64_t productId;
        double counted;
        // The moment this shelf was counted, which may differ from line to line within a request.
        std::string at;
    };
    std::vector<Counted> counts;
    for (const auto &item : *items) {
        if (!item.is_object()) throw invalidField("items", "Línea de conteo inválida.");
        const auto productId = readId(item, "productId", "Producto inválido.");
        const auto counted = readNumber(item, "countedQuantity", "La cantidad contada debe ser un número.");
        if (!productId) throw invalidField("items", "Producto inválido.");
        // Valued at the sale price, a count beyond any stock would overflow the figures.
        if (counted && std::fabs(*counted) > kMaxQuantity) throw invalidField("items", kQuantityOutOfRange);
        if (counted && *counted < 0) throw invalidField("items", "La cantidad contada no puede ser negativa.");
        if (counted && belowSmallestQuantity(*counted)) throw invalidField("items", kQuantityBelowUnit);
        auto name = env.db.scalarStr("SELECT name FROM products WHERE id=? AND organization_id=?", *productId, env.org());
        if (!name) throw invalidField("items", "Producto " + std::to_string(*productId) + " no encontrado.");
        // The count's lines were fixed when it started, so a product stocked since then is not
        // accepted.
        if (!env.db.scalarI64("SELECT id FROM physical_count_items WHERE count_id=? AND product_id=?", countId, *productId))
            throw invalidField("items", "«" + *name + "» no forma parte de este conteo.");
        // Comes after the name lookup so that the message can name the product; the range checks
        // above let a missing quantity pass.
        if (!counted) throw invalidField("items", "Indica la cantidad contada de «" + *name + "».");
        // When the shelf was counted: the line is compared with the books of that moment, so a
        // sale booked between the count's start and the counting is not a difference. The moment
        // is a record time of the till, read as every other one; a line that names none was
        // counted as it arrives.
        std::string at = env.nowIso();
        if (const auto text = readString(item, "countedAt", "Fecha del conteo inválida.")) {
            try {
                // The text is wrapped under the key recordTimeOf reads, so a count's time follows
                // the same rules as other till records. A failure is then reported against the
                // items rather than against a field the client never sent.
                at = isoFromMs(recordTimeOf(env, json{{"recordedAt", trim(*text)}}));
            } catch (const ApiError &) {
                throw invalidField("items", "Fecha del conteo inválida.");
            }
        }
        counts.push_back({*productId, *counted, at});
    }
    const int64_t locationId = c.i64(1);
    // Applied in the order sent, so a product listed twice keeps its last count. The expected
    // quantity is replaced as well: with 10 at the start, 2 sold before the shelf was counted and
    // 8 found, the line becomes 8 against 8 and shows no difference.
    for (const auto &line : counts)
        env.db.run("UPDATE physical_count_items SET expected_quantity=?, counted_quantity=?, counted_at=? WHERE "
                   "count_id=? AND product_id=?",
                   booksAt(env, line.productId, locationId, line.at), line.counted, line.at, countId, line.productId);
    env.db.run("UPDATE physical_counts SET updated_at=? WHERE id=?", env.nowIso(), countId);
    // Has to follow the updates above, since it reads the lines back to value them.
    storeValuation(env, countId, summaryId);
    return countJson(env, countId, true);
}

// Closes a reconciliation for good. A day window first gets its end and its final figures; a
// shift's reconciliation is closed with the figures already stored on it.
json finalizeSummary(Env &env, int64_t summaryId) {
    const SummaryHead head = loadHead(env, summaryId);
    if (head.closed) throw conflict(kSummaryClosed);
    if (!head.shiftId) {
        // A day window ends now (or at the end of its day) and its figures are taken up to there:
        // the next window starts where this one ends, so nothing falls between the two.
        env.db.run("UPDATE daily_summaries SET closed_at=COALESCE(closed_at, ?) WHERE id=?",
                   openWindowEnd(env, head.date), summaryId);
        // Runs after closed_at is written, because recompute takes that as the end of the window.
        recompute(env, summaryId);
    }
    // COALESCE keeps the end a day window was given above; a shift's reconciliation without a
    // closing time gets the present one.
    env.db.run("UPDATE daily_summaries SET is_closed=1, closed_at=COALESCE(closed_at, ?), updated_at=? WHERE id=?",
               env.nowIso(), env.nowIso(), summaryId);
    // Counts still open close with it, after which saveCountItems refuses further lines.
    env.db.run("UPDATE physical_counts SET status='closed', updated_at=? WHERE daily_summary_id=? AND status='open'",
               env.nowIso(), summaryId);
    return summaryJson(env, summaryId);
}

// Corrects counts taken after a movement that reached the server late. A shelf counted at 12:00
// with 8 found against 10 expected showed 2 missing; when a sale of 2 made at 11:00 arrives, the
// books at 12:00 become 8 and the difference goes. The movement must already be stored, as booksAt
// reads stock and movements from the database.
void recompareCountsAfter(Env &env, int64_t productId, int64_t locationId, const std::string &occurredAt) {
    // There is no condition on is_closed, so counts of closed reconciliations are corrected as
    // well.
    auto r = env.db.query("SELECT i.id, i.counted_at, p.daily_summary_id FROM physical_count_items i JOIN "
                          "physical_counts p ON p.id = i.count_id JOIN daily_summaries d ON d.id = p.daily_summary_id "
                          "WHERE d.organization_id=? AND d.location_id=? AND i.product_id=? AND "
                          "i.counted_quantity IS NOT NULL AND i.counted_at > ?",
                          env.org(), locationId, productId, occurredAt);
    std::vector<std::pair<int64_t, std::string>> lines;
    std::vector<int64_t> summaries;
    while (r.step()) {
        lines.emplace_back(r.i64(0), r.str(1));
        // Several lines may belong to one reconciliation; listing it once means it is valued once.
        if (std::find(summaries.begin(), summaries.end(), r.i64(2)) == summaries.end()) summaries.push_back(r.i64(2));
    }
    for (const auto &[lineId, at] : lines)
        env.db.run("UPDATE physical_count_items SET expected_quantity=? WHERE id=?",
                   booksAt(env, productId, locationId, at), lineId);
    // Valued after the lines are corrected, and from the newest count, the same one summaryJson
    // shows.
    for (const int64_t summaryId : summaries)
        if (const auto countId = latestCount(env, summaryId)) storeValuation(env, *countId, summaryId);
}

// Raises the alert on the store's open reconciliations of today, whether a shift's or the day's.
// It only sets the flag; closed ones and other days stay as they are.
void flagNegativeStock(Env &env, int64_t locationId) {
    // Today is the business day, which near midnight can differ from the UTC date.
    const std::string today = dayOf(env.now, env.opt.businessUtcOffsetHours);
    env.db.run("UPDATE daily_summaries SET has_negative_stock_alert=1 WHERE location_id=? AND date=? AND is_closed=0",
               locationId, today);
}

namespace {

// Whether the reconciliation is the one made for a shift the caller closed: whoever closes a shift
// counts its products and closes its reconciliation, and nothing else of the day's books.
bool closedOwnShift(Ctx &ctx, std::optional<int64_t> summaryId) {
    // Without an id there is nothing to match, so the narrower right is not given.
    if (!summaryId) return false;
    return ctx.db
        .scalarI64("SELECT 1 FROM shifts WHERE daily_summary_id=? AND organization_id=? AND closed_by_user_id=? LIMIT 1",
                   *summaryId, ctx.org(), ctx.caller.userId)
        .has_value();
}

// Reads the id in the path without throwing: for a permission check an unreadable id simply means
// no.
std::optional<int64_t> summaryRouteArg(const Ctx &ctx) {
    if (ctx.args.empty()) return std::nullopt;
    try {
        size_t used = 0;
        const long long value = std::stoll(ctx.args[0], &used);
        // stoll stops at the first character that is not a digit. For "12abc" it returns 12 with 2
        // characters used out of 5, which is refused here.
        if (used != ctx.args[0].size()) return std::nullopt;
        return value;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool ownShiftSummary(Ctx &ctx) { return closedOwnShift(ctx, summaryRouteArg(ctx)); }

// This route's path names a count, so its reconciliation is looked up first. An unknown count
// finds none and gives no right.
bool ownShiftCount(Ctx &ctx) {
    const auto countId = summaryRouteArg(ctx);
    if (!countId) return false;
    return closedOwnShift(ctx, ctx.db.scalarI64("SELECT daily_summary_id FROM physical_counts WHERE id=?", *countId));
}

}  // namespace

// grantNarrowly names no route, so its place right after an add matters: moving one would tie the
// exception to another route. Through it, someone who may close shifts can count and finalise the
// reconciliation of a shift they closed without the general right to make reconciliations.
void registerDailySummaryRoutes(Router &router) {
    const std::vector<int64_t> view{perm::SummaryView};
    const std::vector<int64_t> write{perm::SummaryCreate};
    router.add("GET", "/daily-summary", Access::Authenticated, view, getSummaries);
    router.add("GET", "/daily-summary/history", Access::Authenticated, view, history);
    router.add("POST", "/daily-summary/draft", Access::Authenticated, write, draft);
    router.add("POST", "/daily-summary/{}/recalculate", Access::Authenticated, write, recalculate);
    router.add("POST", "/daily-summary/{}/finalize", Access::Authenticated, write,
               [](Ctx &ctx) { return ok(finalizeSummary(ctx, ctx.argId(0, kSummaryNotFound))); });
    // The path argument here is a reconciliation id, hence ownShiftSummary; the items route
    // carries a count id and uses ownShiftCount instead.
    router.grantNarrowly(perm::ShiftClose, ownShiftSummary);
    router.add("POST", "/daily-summary/{}/physical-count", Access::Authenticated, write, startCountRoute);
    router.grantNarrowly(perm::ShiftClose, ownShiftSummary);
    router.add("GET", "/daily-summary/{}/physical-count/summary", Access::Authenticated, view, countSummary);
    router.add("PUT", "/daily-summary/physical-count/{}/items", Access::Authenticated, write, [](Ctx &ctx) {
        return ok(saveCountItems(ctx, ctx.argId(0, "Conteo no encontrado."), ctx.body()));
    });
    router.grantNarrowly(perm::ShiftClose, ownShiftCount);
    router.add("POST", "/daily-summary/export/csv", Access::Authenticated, {perm::SummaryExport}, exportCsv, false);
    router.add("POST", "/daily-summary/export/pdf", Access::Authenticated, {perm::SummaryExport}, exportPdf, false);
}

}  // namespace backoffice
