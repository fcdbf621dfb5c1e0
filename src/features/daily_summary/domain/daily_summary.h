#pragma once
// A daily reconciliation: one store's cash balance for one shift window of one business day.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

enum class DailySummaryPhase { draft, closed };

// One product line as the server reports it.
struct DailySummaryInventoryItem {
    std::optional<QString> productName;
    std::optional<double> expectedQuantity;
    std::optional<double> actualQuantity;
    std::optional<double> difference;

    bool operator==(const DailySummaryInventoryItem &) const = default;

    // "productName" as the text of any value; the quantities must be JSON numbers (JsonFormatError).
    static DailySummaryInventoryItem fromJson(const QJsonObject &json);
};

// A copy of the day made on this device that the server refused (its queue entry waits, blocked,
// for the cashier), with the count it holds, named: never on the server, only here.
struct DailySummaryBlockedCopy {
    QString reason;  // the refusal as the queue keeps it
    struct Counted {
        QString productName;
        double countedQuantity = 0;
        bool operator==(const Counted &) const = default;
    };
    QList<Counted> counted;

    bool operator==(const DailySummaryBlockedCopy &) const = default;
};

struct DailySummary {
    // The server's id as text, or a local id (see dailySummaryIsLocalDraftId).
    std::optional<QString> id;
    QDateTime date;  // the accounting day at local midnight
    std::optional<QDateTime> periodStart;  // UTC
    std::optional<QDateTime> closedAt;     // UTC
    double openingCash = 0;
    double actualCash = 0;
    double expectedCash = 0;
    double difference = 0;
    double totalSales = 0;
    double totalReturns = 0;
    double totalExpenses = 0;  // till withdrawals
    QString status = QStringLiteral("Balanced");
    bool isClosed = false;
    DailySummaryPhase phase = DailySummaryPhase::draft;
    std::optional<QString> notes;
    QList<DailySummaryInventoryItem> inventoryItems;
    std::optional<QString> locationId;
    bool pendingSync = false;
    // Counted items saved on this device and not yet sent (JSON text).
    std::optional<QString> physicalCountSyncJson;
    std::optional<double> physicalCountTotalSurplusValued;
    std::optional<double> physicalCountTotalShortageValued;
    std::optional<double> physicalCountNetValuedImpact;
    bool hasNegativeStockAlert = false;
    // When the server booked records into the window after it was closed (the last of them) and
    // how many; the figures above already hold them, the counted cash never changes. Read from the
    // server's copy only.
    std::optional<QDateTime> changedAfterCloseAt;
    int lateRecordCount = 0;
    // The shift whose close made this reconciliation (the server's id, or the till's local id for
    // a close made offline); none for a window of the day outside every shift.
    std::optional<QString> shiftId;
    // Set on a local copy whose entry the server refused; never stored in the row.
    std::optional<DailySummaryBlockedCopy> blockedCopy;

    // Identity and the local state only; the amounts take no part.
    friend bool operator==(const DailySummary &a, const DailySummary &b) {
        return a.id == b.id && a.date == b.date && a.periodStart == b.periodStart && a.closedAt == b.closedAt &&
               a.locationId == b.locationId && a.pendingSync == b.pendingSync &&
               a.physicalCountSyncJson == b.physicalCountSyncJson &&
               a.physicalCountNetValuedImpact == b.physicalCountNetValuedImpact && a.phase == b.phase &&
               a.blockedCopy == b.blockedCopy;
    }

    // Reads the server's object. Throws JsonFormatError when an amount is not a number or the
    // product lines are not a list of objects.
    static DailySummary fromJson(const QJsonObject &json);
    // The row of "daily_summaries" (22 columns).
    QVariantMap toRow() const;
    // Ascending by window start (period start, else the day), then by id text.
    static void sortTurnos(QList<DailySummary> &summaries);

    // "Balanced" below 0.01 of difference (0.01 itself is not), else "Surplus" or "Shortage".
    static QString statusForDifference(double difference);
};

// The accounting day of a text: its leading YYYY-MM-DD at local midnight; else the local midnight of
// the calendar date an ISO-8601 text names; else the current local date and time.
QDateTime dailySummaryAccountingDate(const QString &text);

// True when the trimmed id begins with "local:": a reconciliation that exists only on this device.
bool dailySummaryIsLocalDraftId(const std::optional<QString> &id);

// The request for a draft reconciliation.
struct GenerateDailySummaryRequest {
    QString date;  // YYYY-MM-DD, the business day
    double openingCash = 0;
    double actualCash = 0;
    std::optional<QString> notes;
    std::optional<QString> locationId;  // stays text in the body
    // When a copy made without the server was taken (UTC): the server refuses it over a draft
    // whose cash was set later. None for a request sent at once.
    std::optional<QDateTime> copyTakenAt = std::nullopt;

    bool operator==(const GenerateDailySummaryRequest &) const = default;

    QJsonObject toJson() const;
};

// JSON text of an array of objects whose keys keep the given order.
QString orderedJsonArrayText(const QList<QList<QPair<QString, QJsonValue>>> &objects);
