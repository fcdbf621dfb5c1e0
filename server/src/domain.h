#pragma once
// Domain operations shared by the routes and the demo seed. Each runs inside the caller's
// transaction and throws ApiError on a refusal.
#include "api.h"

namespace backoffice {

// Stock
struct StockChange {
    int64_t productId = 0;
    int64_t locationId = 0;
    std::string type;    // "entry", "exit", "adjustment"
    std::string reason;  // "purchase", "sale", ...
    double quantity = 0;
    std::optional<std::string> reference;
    std::optional<int64_t> supplierContactId;
    std::optional<double> lotUnitCost;  // cost of the lot an entry creates (product cost when absent)
    bool enforceStock = true;           // refuse exits beyond stock when negative stock is not allowed
    // When the units moved on the shelf, when that was before they reached the books (a till's
    // record sent later); absent is the booking's own time.
    std::optional<std::string> occurredAt;
};
// Applies one stock change (stock row, lots, movement). Returns the movement id. `drawnCost`, when
// given, receives the cost of the units an exit drew from the lots (units beyond them at the
// product's cost).
int64_t applyStockChange(Env &env, const StockChange &change, double *drawnCost = nullptr);
bool productMovesStock(Db &db, int64_t productId);
// Records one conversion (the source's units out, the product's in at the source's cost), through
// `linkId`, made to cover a sale (`onSale`) or by hand. Returns the conversion's id. `occurredAt`:
// when it happened on the shelf, as StockChange has it.
int64_t recordConversion(Env &env, int64_t locationId, std::optional<int64_t> linkId, int64_t fromId, double fromQty,
                         int64_t toId, double toQty, bool onSale,
                         const std::optional<std::string> &occurredAt = std::nullopt);
// The open-bag rule of a sale: when the store holds fewer than `needed` units of the product,
// closed units of a source linked to open on sale are converted (each link as far as its source
// allows), as the till does at the counter.
void openSourcesForSale(Env &env, int64_t productId, int64_t locationId, double needed,
                        const std::optional<std::string> &occurredAt = std::nullopt);
double currentStock(Db &db, int64_t productId, int64_t locationId);
// Places of the organisation's base currency (2 without one): every figure of the drawer is on its
// grid.
int baseDecimalsOf(Env &env);
bool allowNegativeStock(Env &env);
json movementJson(Env &env, int64_t movementId);
json createMovement(Env &env, const json &body);

// Stores and records
void requireLocation(Env &env, int64_t locationId, int status = 404, const std::string &message = "Tienda no encontrada.");
// As requireLocation, for a record made at `madeAtMs`: a store deactivated after that moment still
// takes it (a till recorded it there before, and sends it now).
void requireLocationAsOf(Env &env, int64_t locationId, int64_t madeAtMs, int status, const std::string &message);
// Whether a change the server recorded at `changedAt` (its stored time, none when unknown) came
// after a record made at `madeAtMs`.
bool changedAfter(const std::optional<std::string> &changedAt, int64_t madeAtMs);
std::optional<int64_t> openShiftOf(Db &db, int64_t locationId);

// When, in which shift and by whom a record made on a till was made, as its request tells
// ("recordedAt", "shiftId", "recordedByUserId", each optional). A request that tells nothing of it
// is booked as it arrives: now, into the store's open shift, under the caller.
struct RecordOrigin {
    std::string at;                  // when it was made (UTC)
    bool namesShift = false;         // the request said which shift it belongs to (or none)
    std::optional<int64_t> shiftId;  // the shift it is booked into
    int64_t userId = 0;              // who made it
};
// `permission` is what the maker must hold to be recorded as such; otherwise the caller is.
RecordOrigin recordOriginOf(Env &env, const json &body, int64_t locationId, int64_t permission);
// The maker the request names ("recordedByUserId") when that person is active in the organisation,
// holds `permission` and had a session on the till the request comes from before the record's time;
// else the caller. Another person's word alone never makes them the maker.
int64_t recordMakerOf(Env &env, const json &body, int64_t permission);
// When the record was sent by someone other than its maker, its answer names the sender too
// (`idKey`, `nameKey`); a record sent by its maker, or stored before senders were kept, gains nothing.
void addSender(Env &env, json &out, int64_t makerId, std::optional<int64_t> senderId, const char *idKey,
               const char *nameKey);
// A time a till sent under `key`: none when absent or null; a time after the request reached the
// server is the arrival (a till clock running ahead); one without a zone, not an instant, or before
// 2000 is refused with `invalid` under `key`.
std::optional<int64_t> tillTimeOf(Env &env, const json &body, const std::string &key, const std::string &invalid);
// The till's time of the record: absent is now; a time after the record reached the server is
// now (a till clock running ahead); a time that is not an instant, or before 2000, is refused.
int64_t recordTimeOf(Env &env, const json &body);
// When a record the till sent moved the shelf, for StockChange::occurredAt: recordTimeOf when the
// request names its time, else none (booked at arrival).
std::optional<std::string> shelfMomentOf(Env &env, const json &body);

// Shifts
json openShift(Env &env, const json &body);
json closeShift(Env &env, int64_t shiftId, const json &body);
json shiftJson(Env &env, int64_t shiftId);

// Sales and returns
// `fromTill`: the request is a sale a till already recorded (sent from its queue). Paid, it is
// never refused for stock: the money was taken at the counter, and an exit beyond the books is
// recorded as stock below zero with the day's negative-stock alert, whatever the shop's setting.
json createSale(Env &env, const json &body, bool fromTill = false);
json confirmSale(Env &env, int64_t saleId, bool fromTill = false);
// `fromStatus`: the status the till saw; the sale is cancelled only from it (409 otherwise).
json cancelSale(Env &env, int64_t saleId, const std::optional<std::string> &fromStatus = std::nullopt);
json saleJson(Env &env, int64_t saleId);
json createReturn(Env &env, const json &body);
bool isCashMethodName(const std::string &name);

// Till withdrawals
json createCashOutflow(Env &env, const json &body);

// Reconciliations and counts
int64_t createShiftSummary(Env &env, int64_t shiftId);
json summaryJson(Env &env, int64_t summaryId);
json startCount(Env &env, int64_t summaryId, bool &created);
json saveCountItems(Env &env, int64_t countId, const json &body);
json finalizeSummary(Env &env, int64_t summaryId);
// Flags the store's open reconciliation of the day when stock went below zero.
void flagNegativeStock(Env &env, int64_t locationId);
// A till's record that moved the product's shelf at `occurredAt` and arrived later: every line of
// the store's counts counted after that moment is compared again with the books of its moment.
void recompareCountsAfter(Env &env, int64_t productId, int64_t locationId, const std::string &occurredAt);

// Cash figures of a set of sales and returns, the way the client computes them.
struct CashFigures {
    double totalSales = 0;
    double totalReturns = 0;
    double cashIn = 0;
    double cashReturns = 0;
    // Takings of every method that is not cash, by method id in the order the methods first
    // appear; each sum rounded once.
    std::vector<std::pair<int64_t, double>> nonCashByMethod;
    // Cash taken in each currency other than the base one, in the order the currencies first
    // appear: the units the payments took (in that currency) and what those units were worth at
    // the rate of each sale, in the base currency (not rounded).
    struct ForeignCash {
        int64_t currencyId = 0;
        double units = 0;
        double worthAtSaleRates = 0;
        std::vector<double> rates;  // the distinct rates the payments were taken at
    };
    std::vector<ForeignCash> foreignCash;
};
// Sales confirmed (or later fully returned) and returns of one shift.
CashFigures shiftFigures(Env &env, int64_t shiftId);
// Sales confirmed and returns created at a store within [fromIso, toIso), outside every shift.
CashFigures windowFigures(Env &env, int64_t locationId, const std::string &fromIso, const std::string &toIso);

// Windows closed before a record of theirs arrived
// A record of a till (sale, return or withdrawal) as its window takes it: `day` is the date a
// withdrawal carries (a sale or a return falls in the window of its time).
struct LateRecord {
    std::string kind;  // "sale", "return" or "withdrawal"
    int64_t id = 0;
    double amount = 0;
    int64_t locationId = 0;
    std::optional<int64_t> shiftId;
    std::string at;  // when it was made (UTC)
    std::optional<std::string> day;
};
// The store's day window (a reconciliation of no shift) the record falls in, open or closed.
std::optional<int64_t> dayWindowOf(Env &env, int64_t locationId, const std::string &atIso,
                                   const std::optional<std::string> &day);
// When the record's shift, or (outside every shift) its day window, is already closed: works that
// window's figures out again with the record in them and remembers what arrived and when.
void bookIntoClosedWindow(Env &env, const LateRecord &record);
// The window's "changedAfterClose" and, when it did, what arrived late ("lateRecords").
void addLateBookings(Env &env, const char *windowKind, int64_t windowId, json &out);
// Works a closed shift's figures (and its reconciliation's) out again from its records, keeping
// the counted cash.
void recomputeClosedShift(Env &env, int64_t shiftId);
// Works a reconciliation's figures out again from its records, keeping opening and counted cash.
void recomputeSummary(Env &env, int64_t summaryId);

// Demo data
std::vector<DemoUser> seedDemo(Env &env, const std::string &mediaDir, const std::string &passwordFile);
void writePng(const std::string &path);

}  // namespace backoffice
