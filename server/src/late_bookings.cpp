// Records that reach the server after the window they belong to was closed: booked into that
// window, whose figures are worked out again (the counted cash stays), and remembered there so the
// window shows what changed after its close.
#include "api.h"
#include "domain.h"

namespace backoffice {

namespace {

void rememberLate(Env &env, const char *windowKind, int64_t windowId, const LateRecord &record) {
    env.db.run("INSERT INTO late_bookings (organization_id, window_kind, window_id, record_kind, record_id, amount, "
               "recorded_at, arrived_at) VALUES (?,?,?,?,?,?,?,?)",
               env.org(), windowKind, windowId, record.kind, record.id, roundMoney(record.amount), record.at,
               env.nowIso());
}

}  // namespace

std::optional<int64_t> dayWindowOf(Env &env, int64_t locationId, const std::string &atIso,
                                   const std::optional<std::string> &day) {
    if (!day) {
        // A sale or a return outside every shift: the window its time falls in, one of its business
        // day (an open window of an earlier day ends with that day, though nobody finalised it).
        const auto atMs = parseInstant(atIso, 0);
        if (!atMs) return std::nullopt;
        return env.db.scalarI64("SELECT id FROM daily_summaries WHERE organization_id=? AND location_id=? AND "
                                "date=? AND shift_id IS NULL AND period_start <= ? AND (closed_at IS NULL OR "
                                "closed_at > ?) ORDER BY period_start, id LIMIT 1",
                                env.org(), locationId, dayOf(*atMs, env.opt.businessUtcOffsetHours), atIso, atIso);
    }
    // A withdrawal belongs to the day it is dated: the day's first window also takes those recorded
    // before the day began, and its last open one those recorded after it ended.
    const auto dayStart = dayStartMs(*day, env.opt.businessUtcOffsetHours);
    auto w = env.db.query("SELECT id, period_start, closed_at FROM daily_summaries WHERE organization_id=? AND "
                          "location_id=? AND date=? AND shift_id IS NULL ORDER BY period_start, id",
                          env.org(), locationId, *day);
    while (w.step()) {
        const std::string from = w.str(1);
        const bool first = parseInstant(from, 0) == dayStart;
        if ((first || atIso >= from) && (w.isNull(2) || atIso < w.str(2))) return w.i64(0);
    }
    return std::nullopt;
}

void bookIntoClosedWindow(Env &env, const LateRecord &record) {
    if (record.shiftId) {
        auto s = env.db.query("SELECT status, daily_summary_id FROM shifts WHERE id=?", *record.shiftId);
        if (!s.step() || s.str(0) == "open") return;
        const auto summaryId = s.optI64(1);
        recomputeClosedShift(env, *record.shiftId);
        rememberLate(env, "shift", *record.shiftId, record);
        if (summaryId) rememberLate(env, "day", *summaryId, record);
        return;
    }
    const auto window = dayWindowOf(env, record.locationId, record.at, record.day);
    if (!window || env.db.scalarI64("SELECT is_closed FROM daily_summaries WHERE id=?", *window).value_or(0) == 0) return;
    recomputeSummary(env, *window);
    rememberLate(env, "day", *window, record);
}

void addLateBookings(Env &env, const char *windowKind, int64_t windowId, json &out) {
    auto r = env.db.query("SELECT record_kind, record_id, amount, recorded_at, arrived_at FROM late_bookings WHERE "
                          "organization_id=? AND window_kind=? AND window_id=? ORDER BY id",
                          env.org(), windowKind, windowId);
    json records = json::array();
    std::string last;
    while (r.step()) {
        last = r.str(4);
        records.push_back(json{{"type", r.str(0)},
                               {"id", r.i64(1)},
                               {"amount", r.dbl(2)},
                               {"recordedAt", env.serverTime(r.str(3))},
                               {"arrivedAt", env.serverTime(r.str(4))}});
    }
    // Extras of this server: whether records reached the window after it was closed, the last
    // time one did, and which.
    out["changedAfterClose"] = !records.empty();
    if (records.empty()) return;
    out["changedAfterCloseAt"] = env.serverTime(last);
    out["lateRecords"] = std::move(records);
}

}  // namespace backoffice
