/*
 * Converts daily reconciliations between the server's JSON, the local table's row and the request
 * that generates one. Reading mixes two policies: the cash and sales amounts are strict and throw
 * on a wrong type, while flags, expenses and count totals are lenient. The accounting date is
 * handled as a calendar day, apart from the instants such as the period's start and close. The
 * remaining functions order the reconciliations of a day, name the sign of a difference and
 * recognise local drafts.
 */
#include "features/daily_summary/domain/daily_summary.h"

#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/money.h"
#include "core/utils/server_time.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <initializer_list>

namespace {

std::optional<double> tryJsonDouble(const QJsonValue &value) { return jsonf::lenientDouble(value); }

// Outflow keys are tried before expense keys, and the first readable number wins even when it is
// 0. The two are never added together.
double readCashOutflowsOrExpenses(const QJsonObject &json) {
    for (const char *key : {"totalOutflows", "TotalOutflows", "total_outflows", "totalExpenses", "TotalExpenses",
                            "total_expenses"})
        if (const auto value = tryJsonDouble(json.value(QLatin1String(key)))) return *value;
    return 0;
}

// Any non-zero number is true, as are the texts "true", "1" and "yes" in any case. Null and all
// other texts are false, so an unknown form never sets a flag.
bool parseBool(const QJsonValue &value) {
    if (jsonf::isNullish(value)) return false;
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    const QString text = jsonf::textForm(value).toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
}

// A recognised phase wins over the closed flag even if they disagree. A missing or unknown phase
// falls back to the flag, which is why the caller reads isClosed first.
DailySummaryPhase parsePhase(const QJsonObject &json, bool isClosed) {
    const QJsonValue value = jsonf::firstNonNull(json, {"phase", "Phase"});
    if (!jsonf::isNullish(value)) {
        const QString text = jsonf::textForm(value).toLower().trimmed();
        if (text == QLatin1String("closed")) return DailySummaryPhase::closed;
        if (text == QLatin1String("draft")) return DailySummaryPhase::draft;
    }
    return isClosed ? DailySummaryPhase::closed : DailySummaryPhase::draft;
}

std::optional<QDateTime> tryParseInstant(const QJsonValue &value) {
    return parseServerCubaTime(jsonf::optTextForm(value));
}

QDateTime localMidnight(const QDate &date) { return QDateTime(date, QTime(0, 0), Qt::LocalTime); }

// The accounting day: only the leading YYYY-MM-DD counts, whatever time and zone follow.
QDateTime parseAccountingDate(const QJsonValue &value) {
    const QString text = jsonf::isNullish(value) ? QString() : jsonf::textForm(value).trimmed();
    // Cutting at ten characters drops the time and zone before they can shift the day:
    // "2024-03-05T23:30:00Z" is 5 March at local midnight in every zone.
    if (text.size() >= 10) {
        const QStringList parts = text.left(10).split(QLatin1Char('-'));
        if (parts.size() == 3) {
            bool okY = false, okM = false, okD = false;
            const int y = parts[0].toInt(&okY), m = parts[1].toInt(&okM), d = parts[2].toInt(&okD);
            const QDate date(y, m, d);
            // An impossible day such as 2024-02-30 fails isValid and goes on to the lenient parser
            // below.
            if (okY && okM && okD && date.isValid()) return localMidnight(date);
        }
    }
    if (!text.isEmpty())
        if (const auto parsed = isotime::parseLenient(text)) return localMidnight(parsed->date());
    // A missing or unreadable date becomes the current moment, with its time of day, not today's
    // midnight.
    return QDateTime::currentDateTime();
}

// Missing or null amounts are 0, but a value of the wrong type throws, naming the first key of the
// list. That list must therefore not be empty.
double strictAmount(const QJsonObject &json, std::initializer_list<const char *> keys) {
    const QJsonValue value = jsonf::firstNonNull(json, keys);
    return jsonf::number(value, QString::fromLatin1(*keys.begin())).value_or(0);
}

QVariant optionalText(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

QJsonValue jsonOrNull(const std::optional<double> &value) { return value ? QJsonValue(*value) : QJsonValue(); }

}  // namespace

DailySummaryInventoryItem DailySummaryInventoryItem::fromJson(const QJsonObject &json) {
    DailySummaryInventoryItem item;
    item.productName = jsonf::optTextForm(json.value(QLatin1String("productName")));
    // The three quantities stay none when missing, so an item not yet counted is not mistaken for
    // one counted as 0.
    item.expectedQuantity = jsonf::number(json.value(QLatin1String("expectedQuantity")), QStringLiteral("expectedQuantity"));
    item.actualQuantity = jsonf::number(json.value(QLatin1String("actualQuantity")), QStringLiteral("actualQuantity"));
    item.difference = jsonf::number(json.value(QLatin1String("difference")), QStringLiteral("difference"));
    return item;
}

DailySummary DailySummary::fromJson(const QJsonObject &json) {
    DailySummary s;
    s.id = jsonf::optTextForm(json.value(QLatin1String("id")));
    s.date = parseAccountingDate(jsonf::firstNonNull(json, {"date", "Date"}));
    s.isClosed = parseBool(jsonf::firstNonNull(json, {"isClosed", "IsClosed"}));
    s.phase = parsePhase(json, s.isClosed);
    s.periodStart = tryParseInstant(jsonf::firstNonNull(json, {"periodStart", "period_start", "PeriodStart"}));
    s.closedAt = tryParseInstant(jsonf::firstNonNull(json, {"closedAt", "closed_at", "ClosedAt"}));
    s.openingCash = strictAmount(json, {"openingCash", "OpeningCash"});
    s.actualCash = strictAmount(json, {"actualCash", "ActualCash"});
    s.expectedCash = strictAmount(json, {"expectedCash", "ExpectedCash"});
    s.difference = strictAmount(json, {"difference", "Difference"});
    s.totalSales = strictAmount(json, {"totalSales", "TotalSales"});
    s.totalReturns = strictAmount(json, {"totalReturns", "TotalReturns"});
    s.totalExpenses = readCashOutflowsOrExpenses(json);
    s.status = jsonf::optTextForm(jsonf::firstNonNull(json, {"status", "Status"})).value_or(QStringLiteral("Balanced"));
    s.notes = jsonf::optTextForm(json.value(QLatin1String("notes")));
    s.locationId = jsonf::optTextForm(json.value(QLatin1String("locationId")));
    const QJsonValue items = jsonf::firstNonNull(json, {"inventoryItems", "InventoryItems"});
    if (!jsonf::isNullish(items)) {
        // A missing list just leaves no items. A value of another type is refused, as otherwise it
        // would look like a reconciliation without items.
        if (!items.isArray()) throw JsonFormatError("Formato inválido: inventoryItems debe ser una lista");
        s.inventoryItems = jsonf::readObjects(items.toArray(), &DailySummaryInventoryItem::fromJson);
    }
    // These totals keep none apart from 0: no valued count is not the same as a count without
    // differences.
    s.physicalCountTotalSurplusValued = tryJsonDouble(json.value(QLatin1String("physicalCountTotalSurplusValued")));
    s.physicalCountTotalShortageValued = tryJsonDouble(json.value(QLatin1String("physicalCountTotalShortageValued")));
    s.physicalCountNetValuedImpact = tryJsonDouble(json.value(QLatin1String("physicalCountNetValuedImpact")));
    s.hasNegativeStockAlert = parseBool(jsonf::firstNonNull(json, {"hasNegativeStockAlert", "HasNegativeStockAlert"}));
    s.shiftId = jsonf::optTextForm(json.value(QLatin1String("shiftId")));
    // The time and number of late records are read only when this flag is true; otherwise both
    // keep their defaults. Of the late records only the count is kept, not their content.
    if (parseBool(json.value(QLatin1String("changedAfterClose")))) {
        s.changedAfterCloseAt = tryParseInstant(json.value(QLatin1String("changedAfterCloseAt")));
        const QJsonValue late = json.value(QLatin1String("lateRecords"));
        s.lateRecordCount = late.isArray() ? int(late.toArray().size()) : 0;
    }
    return s;
}

// The row holds neither the phase nor the three valued count totals, so a reconciliation read back
// from the table lacks those totals and takes its phase from "is_closed". A new field must be
// added both here and in the code that reads the row.
QVariantMap DailySummary::toRow() const {
    QList<QList<QPair<QString, QJsonValue>>> items;
    items.reserve(inventoryItems.size());
    for (const DailySummaryInventoryItem &item : inventoryItems)
        items.append({{QStringLiteral("productName"), item.productName ? QJsonValue(*item.productName) : QJsonValue()},
                      {QStringLiteral("expectedQuantity"), jsonOrNull(item.expectedQuantity)},
                      {QStringLiteral("actualQuantity"), jsonOrNull(item.actualQuantity)},
                      {QStringLiteral("difference"), jsonOrNull(item.difference)}});
    // Instants are stored in UTC, and none as a null column. The accounting date is instead
    // written in local time without an offset, so that its text keeps the local day.
    const auto utcText = [](const std::optional<QDateTime> &dt) {
        return dt ? QVariant(isotime::format(dt->toUTC())) : QVariant();
    };
    return {
        {QStringLiteral("id"), optionalText(id)},
        {QStringLiteral("date"), date.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
        {QStringLiteral("opening_cash"), openingCash},
        {QStringLiteral("actual_cash"), actualCash},
        {QStringLiteral("expected_cash"), expectedCash},
        {QStringLiteral("difference"), difference},
        {QStringLiteral("total_sales"), totalSales},
        {QStringLiteral("total_returns"), totalReturns},
        {QStringLiteral("total_expenses"), totalExpenses},
        {QStringLiteral("status"), status},
        {QStringLiteral("is_closed"), isClosed ? 1 : 0},
        {QStringLiteral("notes"), optionalText(notes)},
        {QStringLiteral("inventory_items_json"), orderedJsonArrayText(items)},
        {QStringLiteral("location_id"), optionalText(locationId)},
        {QStringLiteral("pending_sync"), pendingSync ? 1 : 0},
        {QStringLiteral("physical_count_sync_json"), optionalText(physicalCountSyncJson)},
        {QStringLiteral("period_start"), utcText(periodStart)},
        {QStringLiteral("closed_at"), utcText(closedAt)},
        {QStringLiteral("has_negative_stock_alert"), hasNegativeStockAlert ? 1 : 0},
        {QStringLiteral("shift_id"), optionalText(shiftId)},
        {QStringLiteral("changed_after_close_at"), utcText(changedAfterCloseAt)},
        {QStringLiteral("late_record_count"), lateRecordCount},
    };
}

// Orders by period start, or by the date when there is none; a date read from JSON is normally
// local midnight, so such a reconciliation comes before the day's shifts. Equal starts are ordered
// by id as text, where "10" precedes "9", which makes the order independent of the input.
void DailySummary::sortTurnos(QList<DailySummary> &summaries) {
    std::stable_sort(summaries.begin(), summaries.end(), [](const DailySummary &a, const DailySummary &b) {
        const QDateTime startA = a.periodStart.value_or(a.date);
        const QDateTime startB = b.periodStart.value_or(b.date);
        if (startA != startB) return startA < startB;
        return a.id.value_or(QString()) < b.id.value_or(QString());
    });
}

QString DailySummary::statusForDifference(double difference) {
    // Equality within the money rules is tested first, so a rounding remainder is not named a
    // surplus or shortage. Beyond it the sign decides: 5 is "Surplus" and -5 is "Shortage".
    if (money::amountsEqual(difference, 0)) return QStringLiteral("Balanced");
    return difference > 0 ? QStringLiteral("Surplus") : QStringLiteral("Shortage");
}

// Gives stored or typed day texts the same reading as the server's, including the fallback to the
// current moment on empty text.
QDateTime dailySummaryAccountingDate(const QString &text) { return parseAccountingDate(QJsonValue(text)); }

// The prefix is case-sensitive, and a missing id is not a draft.
bool dailySummaryIsLocalDraftId(const std::optional<QString> &id) {
    return id.value_or(QString()).trimmed().startsWith(QLatin1String("local:"));
}

QJsonObject GenerateDailySummaryRequest::toJson() const {
    QJsonObject json{{QStringLiteral("date"), date},
                     {QStringLiteral("openingCash"), openingCash},
                     {QStringLiteral("actualCash"), actualCash}};
    // Notes and store are sent whenever they are set, even if empty; only none leaves the key out.
    if (notes) json.insert(QStringLiteral("notes"), *notes);
    if (locationId) json.insert(QStringLiteral("locationId"), *locationId);
    if (copyTakenAt) json.insert(QStringLiteral("copyTakenAt"), isotime::format(copyTakenAt->toUTC()));
    return json;
}

QString orderedJsonArrayText(const QList<QList<QPair<QString, QJsonValue>>> &objects) {
    // QJsonObject writes its keys sorted; stored texts keep the documented key order instead.
    const auto encode = [](const QJsonValue &value) {
        // The value is wrapped in a one-element array so that Qt does the quoting and escaping,
        // and then the two brackets are cut off: ["a"] has 5 bytes and leaves the 3 of "a" with
        // its quotes.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    };
    QStringList parts;
    parts.reserve(objects.size());
    for (const auto &object : objects) {
        QStringList fields;
        // Keys go through the same encoder as values, so quotes and control characters are escaped
        // in both.
        for (const auto &[key, value] : object) fields << encode(QJsonValue(key)) + QLatin1Char(':') + encode(value);
        parts << QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // An empty list gives "[]", so the column holds valid JSON even without items.
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}
