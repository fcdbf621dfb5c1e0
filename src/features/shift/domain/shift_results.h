#pragma once
// The small results of the shift operations: an opening, a reconciliation with the server, and a
// shift totalled from local data with its expected cash.
#include "features/shift/domain/shift.h"
#include "features/shift/domain/shift_close.h"

#include <QList>
#include <QString>

#include <optional>

// What a shift has taken and the cash its drawer must hold, from local data (base currency). Every
// figure is on the cent grid, and expectedCash = opening + cashIn - totalOutflows - cashReturns
// to the cent (expectedTransfer likewise): what the screens show adds up.
struct ShiftCashExpectation {
    double cashIn = 0;
    double transferIn = 0;
    double otherIn = 0;  // other non-cash money and unknown methods
    double totalOutflows = 0;
    double cashReturns = 0;
    double expectedCash = 0;
    double expectedTransfer = 0;
    QList<DeclaredNonCashLine> nonCashLines;
    // The cash taken in each foreign currency, as the payments recorded it.
    QList<ForeignCashTaking> foreignCash;
    double totalSales = 0;
    double totalReturns = 0;
    int salesCount = 0;

    bool operator==(const ShiftCashExpectation &) const = default;
};

// A shift with its totals recomputed from local data; no expectation and an empty local id when
// no local row was found.
struct ShiftLocalTurnover {
    Shift shift;
    std::optional<ShiftCashExpectation> cashExpectation;
    QString shiftLocalId;
};

// What a close is counted against: this device's turnover, and the server's live copy of the
// shift when the server was reached and still has it open (its figures are the ones the close
// records; none offline).
struct ShiftCloseFigures {
    ShiftLocalTurnover local;
    std::optional<Shift> server;
};

struct ShiftOpenResult {
    Shift shift;
    QString localId;
    bool tentative = false;  // queued instead of confirmed by the server

    bool operator==(const ShiftOpenResult &) const = default;
};

enum class ShiftReconciliationOutcome { inSync, superseded, closedRemotely, noShift, offlineFallback };

struct ShiftReconciliationResult {
    std::optional<Shift> shift;  // the shift to treat as active
    ShiftReconciliationOutcome outcome = ShiftReconciliationOutcome::noShift;
    std::optional<QString> supersededLocalId;  // only with superseded
    std::optional<qint64> closedServerId;      // only with closedRemotely

    bool operator==(const ShiftReconciliationResult &) const = default;
};
