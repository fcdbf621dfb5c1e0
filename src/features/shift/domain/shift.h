#pragma once
// A till shift as the server sees it (`Shift`) and as the local "shifts" table holds it
// (`LocalShift`, which also carries shifts opened offline that the server does not know yet).
#include "core/database/db.h"
#include "features/shift/domain/shift_close.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class Clock;

enum class ShiftStatus { open, closed };

// "closed" (trimmed, any case) is closed; anything else, absent included, is open.
ShiftStatus shiftStatusFromText(const std::optional<QString> &text);
QString shiftStatusName(ShiftStatus status);

// What the store's screens say where no shift is open: the heading, and the line naming the store
// (its name trimmed; a blank name gives the line without it). Nothing is sold there until one is.
QString noOpenShiftTitle();
QString noOpenShiftText(const QString &storeName);

// An offline opening the server rejected because the store already had an open shift.
enum class LocalShiftConflictState { superseded };

std::optional<LocalShiftConflictState> localShiftConflictStateFromString(const std::optional<QString> &text);

struct Shift {
    qint64 id = 0;  // 0 for a shift that exists only on this device
    qint64 organizationId = 0;
    qint64 locationId = 0;
    std::optional<QString> locationName;
    qint64 openedByUserId = 0;
    std::optional<QString> openedByName;
    QDateTime openedAt;
    double openingCash = 0;
    std::optional<qint64> closedByUserId;
    std::optional<QString> closedByName;
    // Who sent the opening or the close to the back office, when it says that was someone other
    // than its maker (optional extras: absent, the maker sent it).
    std::optional<qint64> openedSentByUserId;
    std::optional<QString> openedSentByName;
    std::optional<qint64> closedSentByUserId;
    std::optional<QString> closedSentByName;
    std::optional<QDateTime> closedAt;
    std::optional<double> actualCash;
    ShiftStatus status = ShiftStatus::open;
    std::optional<QString> notes;
    double totalSales = 0;
    double totalReturns = 0;
    double totalOutflows = 0;
    double expectedCash = 0;
    std::optional<double> difference;
    std::optional<qint64> dailySummaryId;
    // What every till took in the shift by each non-cash method, when the server reports it
    // ("nonCashTakings", an extra some servers send for an open shift); none otherwise.
    std::optional<QList<DeclaredNonCashLine>> nonCashTakings;
    // The cash every till took in each foreign currency, when the server reports it
    // ("foreignCashTakings", another extra of an open shift); none otherwise.
    std::optional<QList<ForeignCashTaking>> foreignCashTakings;

    // Equal by id, status, store, opening and closing time.
    bool operator==(const Shift &other) const;

    struct Totals {
        std::optional<double> expectedCash{}, totalOutflows{}, totalReturns{}, totalSales{};
    };
    Shift copyWith(const Totals &totals) const;

    static Shift fromJson(const QJsonObject &json, const Clock *clock = nullptr);
    QJsonObject toJson() const;
};

// A closed shift whose records kept arriving after its close: its figures worked out again with
// them (the counted cash never changes), how many arrived and the last arrival.
struct ShiftChangedAfterClose {
    QDateTime at;
    int records = 0;
    double totalSales = 0;
    double totalReturns = 0;
    double totalOutflows = 0;
    double difference = 0;
};

struct LocalShift {
    QString localId;
    std::optional<qint64> serverId;
    qint64 organizationId = 0;
    qint64 locationId = 0;
    std::optional<QString> locationName;
    qint64 openedByUserId = 0;
    std::optional<QString> openedByName;
    QDateTime openedAt;
    double openingCash = 0;
    std::optional<qint64> closedByUserId;
    std::optional<QString> closedByName;
    // Who sent the opening or the close to the back office, when it says that was someone other
    // than its maker (optional extras: absent, the maker sent it).
    std::optional<qint64> openedSentByUserId;
    std::optional<QString> openedSentByName;
    std::optional<qint64> closedSentByUserId;
    std::optional<QString> closedSentByName;
    std::optional<QDateTime> closedAt;
    std::optional<double> actualCash;
    ShiftStatus status = ShiftStatus::open;
    std::optional<QString> notes;
    double totalSales = 0;
    double totalReturns = 0;
    double totalOutflows = 0;
    double expectedCash = 0;
    std::optional<double> difference;
    std::optional<qint64> dailySummaryId;
    bool pendingSync = false;
    std::optional<LocalShiftConflictState> conflictState;
    std::optional<QString> idempotencyKey;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Opened here and not yet confirmed by the server.
    bool isTentative() const { return pendingSync && !serverId; }

    // Equal by local id, server id, status, store, opening and closing time, pending flag and
    // conflict state.
    bool operator==(const LocalShift &other) const;

    // The 26 columns of a row, in table order.
    static const QStringList &columns();
    // Throws when "local_id" is not text, "opened_at" does not parse or a required number is missing.
    static LocalShift fromRow(const SqlRow &row);
    // Every column present (null for absent values); times as UTC ISO-8601.
    SqlRow toRow(const Clock *clock = nullptr) const;

    struct Changes {
        std::optional<double> actualCash{};
        std::optional<QDateTime> closedAt{};
        std::optional<QDateTime> createdAt{};
        std::optional<double> expectedCash{};
        std::optional<QString> notes{};
        std::optional<bool> pendingSync{};
        std::optional<ShiftStatus> status{};
        std::optional<double> totalOutflows{};
        std::optional<double> totalReturns{};
        std::optional<double> totalSales{};
    };
    // Replaces what is given (nothing can be cleared) and stamps the update time.
    LocalShift copyWith(const Changes &changes, const Clock *clock = nullptr) const;

    Shift toShift() const;
    // A row for a server shift: not pending, no conflict state, no idempotency key, no creation time.
    static LocalShift fromServerShift(const Shift &shift, const QString &localId, const Clock *clock = nullptr);
};
