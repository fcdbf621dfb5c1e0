/*
 * Moves a shift between server JSON, the in-memory Shift and LocalShift types, and the local
 * database row. JSON is read leniently, with defaults for absent fields, while a row with a
 * wrongly typed number or no opening time throws. copyShiftFields carries the common fields
 * between the two types in either direction. Times are written out as UTC text, and the optional
 * clock supplies the current time where one is needed.
 */
#include "features/shift/domain/shift.h"

#include "core/utils/clock.h"
#include "core/utils/iso_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/server_time.h"

#include <stdexcept>

namespace {

// Without a clock the system time is used; passing one lets a caller control the timestamps given
// below.
QDateTime nowUtc(const Clock *clock) { return clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc(); }

QString utcText(const QDateTime &time) { return isotime::format(time.toUTC()); }

// The camel-case key is listed first, so it is preferred when both spellings hold a value.
QJsonValue pick(const QJsonObject &json, const char *camel, const char *pascal) {
    return jsonf::firstNonNull(json, {camel, pascal});
}

// An unreadable or absent number becomes 0 here and in num. Use asIntOpt or optNum where the gap
// has to stay distinct from a real 0, as with a difference that has not been worked out.
qint64 asInt(const QJsonValue &value) { return jsonf::lenientInteger(value).value_or(0); }
std::optional<qint64> asIntOpt(const QJsonValue &value) { return jsonf::lenientInteger(value); }
double num(const QJsonValue &value) { return jsonf::lenientDouble(value).value_or(0); }
std::optional<double> optNum(const QJsonValue &value) { return jsonf::lenientDouble(value); }
std::optional<QString> textValue(const QJsonValue &value) { return jsonf::optTextForm(value); }
std::optional<QDateTime> instant(const QJsonValue &value) {
    // Null is turned away before the conversion to text. Server times go through their own parser,
    // unlike the times of local rows, which lenientTime reads; the two are not interchangeable.
    if (jsonf::isNullish(value)) return std::nullopt;
    return parseServerCubaTime(jsonf::textForm(value));
}

// A list of {"paymentMethodId", "amount", "paymentMethodName"}; none when the value is not a list
// or one of its lines cannot be read (a half-read list would declare less than was taken).
std::optional<QList<DeclaredNonCashLine>> nonCashTakingsOf(const QJsonValue &value) {
    // An empty array passes this test and gives an empty list, which is different from none:
    // nothing was taken, as opposed to nothing usable being reported.
    if (!value.isArray()) return std::nullopt;
    QList<DeclaredNonCashLine> lines;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        const QJsonObject object = element.toObject();
        const std::optional<qint64> methodId = jsonf::lenientInteger(object.value(QStringLiteral("paymentMethodId")));
        const std::optional<double> amount = jsonf::lenientDouble(object.value(QStringLiteral("amount")));
        // A zero amount is accepted, a negative one is not. One bad line drops the whole list: a
        // line with method 3 and amount 50 followed by one without an amount gives none, not a
        // list with 50. A missing name is tolerated and becomes empty text.
        if (!methodId || !amount || *amount < 0) return std::nullopt;
        lines.append(DeclaredNonCashLine{*methodId, *amount,
                                         jsonf::optTextForm(object.value(QStringLiteral("paymentMethodName")))
                                             .value_or(QString())});
    }
    return lines;
}

// A list of {"currencyId", "currencyCode", "amountForeign", "bookedBaseAmount", "exchangeRate"?};
// none when the value is not a list or one of its lines cannot be read.
std::optional<QList<ForeignCashTaking>> foreignCashTakingsOf(const QJsonValue &value) {
    if (!value.isArray()) return std::nullopt;
    QList<ForeignCashTaking> lines;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        const QJsonObject object = element.toObject();
        ForeignCashTaking line;
        // Trimmed here because splitDifference trims only the id on the count's side before
        // comparing the two.
        line.currencyId = jsonf::optTextForm(object.value(QStringLiteral("currencyId"))).value_or(QString()).trimmed();
        line.currencyCode = jsonf::optTextForm(object.value(QStringLiteral("currencyCode"))).value_or(QString()).trimmed();
        const std::optional<double> units = jsonf::lenientDouble(object.value(QStringLiteral("amountForeign")));
        const std::optional<double> booked = jsonf::lenientDouble(object.value(QStringLiteral("bookedBaseAmount")));
        // The id and both amounts are required, but the currency code may be empty;
        // splitDifference then matches by id alone.
        if (line.currencyId.isEmpty() || !units || !booked || *units < 0 || *booked < 0) return std::nullopt;
        line.amountForeign = *units;
        line.bookedBaseAmount = *booked;
        const std::optional<double> rate = jsonf::lenientDouble(object.value(QStringLiteral("exchangeRate")));
        // A missing or non-positive rate does not reject the line. The booked amount already holds
        // the value at the time of sale, and splitDifference only passes this rate along without
        // calculating with it.
        if (rate && *rate > 0) line.exchangeRate = rate;
        lines.append(line);
    }
    return lines;
}

// ---- row readers ----

bool isNumber(const QVariant &value) {
    // The stored type decides, not whether the value could be converted: text such as "12" in a
    // numeric column is refused.
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Being marked noreturn, it lets the readers below use the value straight after their check, with
// no further branch. The message names the column so that the faulty row can be traced.
[[noreturn]] void badRow(const char *column) {
    throw std::runtime_error(QStringLiteral("Fila de turno no válida: \"%1\"").arg(QLatin1String(column)).toStdString());
}

qint64 requiredInt(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (!isNumber(value)) badRow(column);
    // A real number in an integer column is cut towards zero, so 7.9 gives 7.
    return value.typeId() == QMetaType::Double ? qint64(value.toDouble()) : value.toLongLong();
}

double requiredReal(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (!isNumber(value)) badRow(column);
    return value.toDouble();
}

std::optional<qint64> optInt(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    // Null is tested before the type because it means the value is absent. A value that is present
    // but not a number still throws, so bad data is not mistaken for a gap.
    if (value.isNull()) return std::nullopt;
    if (!isNumber(value)) badRow(column);
    return value.typeId() == QMetaType::Double ? qint64(value.toDouble()) : value.toLongLong();
}

std::optional<double> optReal(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull()) return std::nullopt;
    if (!isNumber(value)) badRow(column);
    return value.toDouble();
}

// Only null becomes 0; a value of the wrong type still throws through optReal.
double realOrZero(const SqlRow &row, const char *column) { return optReal(row, column).value_or(0); }

// Null and unreadable text both give none without throwing, which leaves the decision to the
// caller: fromRow refuses a row without opened_at but accepts one without the other times.
std::optional<QDateTime> lenientTime(const SqlRow &row, const char *column) {
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull()) return std::nullopt;
    std::optional<QDateTime> parsed = isotime::parseLenient(value.toString());
    // Brought to UTC so that times read from rows share one time zone, whatever offset their text
    // carried.
    if (parsed) *parsed = parsed->toUTC();
    return parsed;
}

// None becomes an invalid QVariant, which Qt binds as NULL. A present 0 stays a value, so a
// counted cash of 0 is not confused with cash that was never counted.
QVariant nullable(const std::optional<QString> &value) { return value ? QVariant(*value) : QVariant(); }
QVariant nullable(const std::optional<qint64> &value) { return value ? QVariant(qlonglong(*value)) : QVariant(); }
QVariant nullable(const std::optional<double> &value) { return value ? QVariant(*value) : QVariant(); }
QVariant nullable(const std::optional<QDateTime> &value) { return value ? QVariant(utcText(*value)) : QVariant(); }

}  // namespace

ShiftStatus shiftStatusFromText(const std::optional<QString> &text) {
    // Case and surrounding spaces are ignored, so " Closed " is closed. Absent or unknown text
    // falls through to open, which means a new status would read as open until it is handled here.
    if (text && text->trimmed().toLower() == QLatin1String("closed")) return ShiftStatus::closed;
    return ShiftStatus::open;
}

QString shiftStatusName(ShiftStatus status) {
    return status == ShiftStatus::closed ? QStringLiteral("closed") : QStringLiteral("open");
}

QString noOpenShiftTitle() { return QStringLiteral("No hay turno abierto"); }

QString noOpenShiftText(const QString &storeName) {
    const QString name = storeName.trimmed();
    // A blank store name selects the wording that needs no name.
    return name.isEmpty() ? QStringLiteral("Abre un turno para registrar ventas en esta tienda.")
                          : QStringLiteral("En %1 no hay un turno activo. Ábrelo para registrar ventas.").arg(name);
}

std::optional<LocalShiftConflictState> localShiftConflictStateFromString(const std::optional<QString> &text) {
    // Unknown text gives none, so a row with an unfamiliar state loads as having no conflict.
    if (text && text->trimmed().toLower() == QLatin1String("superseded")) return LocalShiftConflictState::superseded;
    return std::nullopt;
}

// ---- Shift ----

bool Shift::operator==(const Shift &other) const {
    // Compares identity, status, place and times but not money or notes. Two copies that differ
    // only in expectedCash are equal, so this operator cannot be used to detect changed totals.
    return id == other.id && status == other.status && locationId == other.locationId && openedAt == other.openedAt &&
           closedAt == other.closedAt;
}

Shift Shift::copyWith(const Totals &totals) const {
    Shift copy = *this;
    // An empty field keeps the current figure, while a present 0 replaces it.
    if (totals.expectedCash) copy.expectedCash = *totals.expectedCash;
    if (totals.totalOutflows) copy.totalOutflows = *totals.totalOutflows;
    if (totals.totalReturns) copy.totalReturns = *totals.totalReturns;
    if (totals.totalSales) copy.totalSales = *totals.totalSales;
    return copy;
}

Shift Shift::fromJson(const QJsonObject &json, const Clock *clock) {
    Shift shift;
    shift.id = asInt(pick(json, "id", "Id"));
    shift.organizationId = asInt(pick(json, "organizationId", "OrganizationId"));
    shift.locationId = asInt(pick(json, "locationId", "LocationId"));
    shift.locationName = textValue(pick(json, "locationName", "LocationName"));
    shift.openedByUserId = asInt(pick(json, "openedByUserId", "OpenedByUserId"));
    shift.openedByName = textValue(pick(json, "openedByName", "OpenedByName"));
    // Without a readable opening time the current one is used. Parsing the same JSON twice may
    // then give shifts that compare as different, because openedAt takes part in the comparison.
    shift.openedAt = instant(pick(json, "openedAt", "OpenedAt")).value_or(nowUtc(clock));
    shift.openingCash = num(pick(json, "openingCash", "OpeningCash"));
    shift.closedByUserId = asIntOpt(pick(json, "closedByUserId", "ClosedByUserId"));
    shift.closedByName = textValue(pick(json, "closedByName", "ClosedByName"));
    // The four sent-by fields are read under one spelling only, the one toJson writes.
    shift.openedSentByUserId = asIntOpt(json.value(QStringLiteral("openedSentByUserId")));
    shift.openedSentByName = textValue(json.value(QStringLiteral("openedSentByName")));
    shift.closedSentByUserId = asIntOpt(json.value(QStringLiteral("closedSentByUserId")));
    shift.closedSentByName = textValue(json.value(QStringLiteral("closedSentByName")));
    shift.closedAt = instant(pick(json, "closedAt", "ClosedAt"));
    // Several names are accepted for the counted cash. It stays optional so that a count of 0
    // differs from no count.
    shift.actualCash =
        optNum(jsonf::firstNonNull(json, {"actualCash", "ActualCash", "actualPhysicalCash", "ActualPhysicalCash"}));
    shift.status = shiftStatusFromText(textValue(pick(json, "status", "Status")));
    shift.notes = textValue(pick(json, "notes", "Notes"));
    shift.totalSales = num(pick(json, "totalSales", "TotalSales"));
    shift.totalReturns = num(pick(json, "totalReturns", "TotalReturns"));
    shift.totalOutflows = num(pick(json, "totalOutflows", "TotalOutflows"));
    shift.expectedCash = num(pick(json, "expectedCash", "ExpectedCash"));
    shift.difference = optNum(pick(json, "difference", "Difference"));
    shift.dailySummaryId = asIntOpt(pick(json, "dailySummaryId", "DailySummaryId"));
    // None covers both an absent list and one with an unreadable line, so it must not be taken to
    // mean that no such payments were made.
    shift.nonCashTakings = nonCashTakingsOf(pick(json, "nonCashTakings", "NonCashTakings"));
    shift.foreignCashTakings = foreignCashTakingsOf(pick(json, "foreignCashTakings", "ForeignCashTakings"));
    return shift;
}

// Required fields are written even when 0, optional ones only when they hold a value, so an absent
// key reads back as none. The two takings lists are not written, and a shift read back from this
// JSON has none.
QJsonObject Shift::toJson() const {
    QJsonObject json{{"id", id},
                     {"organizationId", organizationId},
                     {"locationId", locationId},
                     {"openedByUserId", openedByUserId},
                     {"openedAt", utcText(openedAt)},
                     {"openingCash", openingCash},
                     {"status", shiftStatusName(status)},
                     {"totalSales", totalSales},
                     {"totalReturns", totalReturns},
                     {"totalOutflows", totalOutflows},
                     {"expectedCash", expectedCash}};
    if (locationName) json.insert("locationName", *locationName);
    if (openedByName) json.insert("openedByName", *openedByName);
    if (closedByUserId) json.insert("closedByUserId", *closedByUserId);
    if (closedByName) json.insert("closedByName", *closedByName);
    if (openedSentByUserId) json.insert("openedSentByUserId", *openedSentByUserId);
    if (openedSentByName) json.insert("openedSentByName", *openedSentByName);
    if (closedSentByUserId) json.insert("closedSentByUserId", *closedSentByUserId);
    if (closedSentByName) json.insert("closedSentByName", *closedSentByName);
    if (closedAt) json.insert("closedAt", utcText(*closedAt));
    if (actualCash) json.insert("actualCash", *actualCash);
    if (notes) json.insert("notes", *notes);
    if (difference) json.insert("difference", *difference);
    if (dailySummaryId) json.insert("dailySummaryId", *dailySummaryId);
    return json;
}

// ---- LocalShift ----

bool LocalShift::operator==(const LocalShift &other) const {
    // Includes the sync and conflict state, which can change while the shift itself stays the
    // same. Totals, notes and updatedAt are left out, so a copy with only new totals still
    // compares equal.
    return localId == other.localId && serverId == other.serverId && status == other.status &&
           locationId == other.locationId && openedAt == other.openedAt && closedAt == other.closedAt &&
           pendingSync == other.pendingSync && conflictState == other.conflictState;
}

const QStringList &LocalShift::columns() {
    // These names have to match the keys in fromRow and toRow, so a new column is added in all
    // three places. The order here is free as far as those two go, because they use names. The
    // list is built once and the returned reference stays valid until the program ends.
    static const QStringList all = {
        "local_id",        "server_id",         "organization_id", "location_id",    "location_name",
        "opened_by_user_id", "opened_by_name",  "opened_at",       "opening_cash",   "closed_by_user_id",
        "closed_by_name",  "closed_at",         "actual_cash",     "status",         "notes",
        "total_sales",     "total_returns",     "total_outflows",  "expected_cash",  "difference",
        "daily_summary_id", "pending_sync",     "conflict_state",  "idempotency_key", "created_at",
        "updated_at",      "opened_sent_by_user_id", "opened_sent_by_name", "closed_sent_by_user_id",
        "closed_sent_by_name"};
    return all;
}

LocalShift LocalShift::fromRow(const SqlRow &row) {
    LocalShift shift;
    const QVariant localId = row.value(QStringLiteral("local_id"));
    // The id has to be stored as text; a number is refused, not converted.
    if (localId.typeId() != QMetaType::QString) badRow("local_id");
    shift.localId = localId.toString();
    shift.serverId = optInt(row, "server_id");
    shift.organizationId = requiredInt(row, "organization_id");
    shift.locationId = requiredInt(row, "location_id");
    shift.locationName = sqlrow::optText(row, "location_name");
    shift.openedByUserId = requiredInt(row, "opened_by_user_id");
    shift.openedByName = sqlrow::optText(row, "opened_by_name");
    const std::optional<QDateTime> openedAt = lenientTime(row, "opened_at");
    // The opening time is the one time a row cannot lack. Unlike fromJson, nothing is substituted
    // here, because an invented time would be mistaken for the recorded one.
    if (!openedAt) badRow("opened_at");
    shift.openedAt = *openedAt;
    shift.openingCash = requiredReal(row, "opening_cash");
    shift.closedByUserId = optInt(row, "closed_by_user_id");
    shift.closedByName = sqlrow::optText(row, "closed_by_name");
    shift.openedSentByUserId = optInt(row, "opened_sent_by_user_id");
    shift.openedSentByName = sqlrow::optText(row, "opened_sent_by_name");
    shift.closedSentByUserId = optInt(row, "closed_sent_by_user_id");
    shift.closedSentByName = sqlrow::optText(row, "closed_sent_by_name");
    shift.closedAt = lenientTime(row, "closed_at");
    shift.actualCash = optReal(row, "actual_cash");
    shift.status = shiftStatusFromText(sqlrow::optText(row, "status"));
    shift.notes = sqlrow::optText(row, "notes");
    // The four totals accept NULL as 0, while opening_cash above must hold a number.
    shift.totalSales = realOrZero(row, "total_sales");
    shift.totalReturns = realOrZero(row, "total_returns");
    shift.totalOutflows = realOrZero(row, "total_outflows");
    shift.expectedCash = realOrZero(row, "expected_cash");
    shift.difference = optReal(row, "difference");
    shift.dailySummaryId = optInt(row, "daily_summary_id");
    // Only a stored 1 means pending. NULL gives an empty optional, which does not equal 1, so it
    // reads as false, as does 0.
    shift.pendingSync = optInt(row, "pending_sync") == 1;
    shift.conflictState = localShiftConflictStateFromString(sqlrow::optText(row, "conflict_state"));
    shift.idempotencyKey = sqlrow::optText(row, "idempotency_key");
    shift.createdAt = lenientTime(row, "created_at");
    shift.updatedAt = lenientTime(row, "updated_at");
    return shift;
}

// The counterpart of fromRow, writing one entry for each name in columns(). Absent values are
// written as explicit NULLs instead of being left out, so saving the row can also clear a column.
SqlRow LocalShift::toRow(const Clock *clock) const {
    SqlRow row;
    row.insert("local_id", localId);
    row.insert("server_id", nullable(serverId));
    row.insert("organization_id", qlonglong(organizationId));
    row.insert("location_id", qlonglong(locationId));
    row.insert("location_name", nullable(locationName));
    row.insert("opened_by_user_id", qlonglong(openedByUserId));
    row.insert("opened_by_name", nullable(openedByName));
    row.insert("opened_at", utcText(openedAt));
    row.insert("opening_cash", openingCash);
    row.insert("closed_by_user_id", nullable(closedByUserId));
    row.insert("closed_by_name", nullable(closedByName));
    row.insert("opened_sent_by_user_id", nullable(openedSentByUserId));
    row.insert("opened_sent_by_name", nullable(openedSentByName));
    row.insert("closed_sent_by_user_id", nullable(closedSentByUserId));
    row.insert("closed_sent_by_name", nullable(closedSentByName));
    row.insert("closed_at", nullable(closedAt));
    row.insert("actual_cash", nullable(actualCash));
    row.insert("status", shiftStatusName(status));
    row.insert("notes", nullable(notes));
    row.insert("total_sales", totalSales);
    row.insert("total_returns", totalReturns);
    row.insert("total_outflows", totalOutflows);
    row.insert("expected_cash", expectedCash);
    row.insert("difference", nullable(difference));
    row.insert("daily_summary_id", nullable(dailySummaryId));
    row.insert("pending_sync", pendingSync ? 1 : 0);
    // One text is written for whatever state is set. A second state would need its own text here
    // and in localShiftConflictStateFromString to survive being saved and loaded.
    row.insert("conflict_state", conflictState ? QVariant(QStringLiteral("superseded")) : QVariant());
    row.insert("idempotency_key", nullable(idempotencyKey));
    row.insert("created_at", nullable(createdAt));
    // An existing updatedAt is written as it stands, and the clock only fills a gap. Saving a row
    // therefore does not mark it as newer; copyWith is what moves the time forward.
    row.insert("updated_at", utcText(updatedAt.value_or(nowUtc(clock))));
    return row;
}

LocalShift LocalShift::copyWith(const Changes &changes, const Clock *clock) const {
    LocalShift copy = *this;
    // An empty change means keep, so this method cannot set an optional field back to none. Notes
    // can be blanked with a present empty text, but closedAt and actualCash, once set, can only be
    // replaced.
    if (changes.actualCash) copy.actualCash = changes.actualCash;
    if (changes.closedAt) copy.closedAt = changes.closedAt;
    if (changes.createdAt) copy.createdAt = changes.createdAt;
    if (changes.expectedCash) copy.expectedCash = *changes.expectedCash;
    if (changes.notes) copy.notes = changes.notes;
    if (changes.pendingSync) copy.pendingSync = *changes.pendingSync;
    if (changes.status) copy.status = *changes.status;
    if (changes.totalOutflows) copy.totalOutflows = *changes.totalOutflows;
    if (changes.totalReturns) copy.totalReturns = *changes.totalReturns;
    if (changes.totalSales) copy.totalSales = *changes.totalSales;
    // Set even when no change was given, so each call yields a copy stamped with the current time.
    copy.updatedAt = nowUtc(clock);
    return copy;
}

namespace {
// The fields a server shift and its local row share, apart from the id.
template <typename From, typename To>
void copyShiftFields(const From &from, To &to) {
    // A field added to both types has to be added here too, or it is lost in toShift and
    // fromServerShift without an error. The takings lists of a Shift are not copied, so they do
    // not reach the local row this way.
    to.organizationId = from.organizationId;
    to.locationId = from.locationId;
    to.locationName = from.locationName;
    to.openedByUserId = from.openedByUserId;
    to.openedByName = from.openedByName;
    to.openedAt = from.openedAt;
    to.openingCash = from.openingCash;
    to.closedByUserId = from.closedByUserId;
    to.closedByName = from.closedByName;
    to.openedSentByUserId = from.openedSentByUserId;
    to.openedSentByName = from.openedSentByName;
    to.closedSentByUserId = from.closedSentByUserId;
    to.closedSentByName = from.closedSentByName;
    to.closedAt = from.closedAt;
    to.actualCash = from.actualCash;
    to.status = from.status;
    to.notes = from.notes;
    to.totalSales = from.totalSales;
    to.totalReturns = from.totalReturns;
    to.totalOutflows = from.totalOutflows;
    to.expectedCash = from.expectedCash;
    to.difference = from.difference;
    to.dailySummaryId = from.dailySummaryId;
}
}  // namespace

Shift LocalShift::toShift() const {
    Shift shift;
    // A row without a server id gives a shift with id 0, the same value fromJson uses for a
    // missing id. Callers have to treat 0 as no server id, not as a shift to look up.
    shift.id = serverId.value_or(0);
    copyShiftFields(*this, shift);
    return shift;
}

// The caller chooses localId. To refresh an existing row it should pass that row's id, because a
// different one describes another row. The pending flag, conflict state, idempotency key and
// creation time are not taken from anywhere and keep the type's defaults, so values already held
// locally must be carried over by the caller.
LocalShift LocalShift::fromServerShift(const Shift &shift, const QString &localId, const Clock *clock) {
    LocalShift row;
    row.localId = localId;
    // The id is stored as it comes: 0 becomes a present serverId of 0, not none.
    row.serverId = shift.id;
    copyShiftFields(shift, row);
    // Marks when this local copy was made, not when the server last changed the shift.
    row.updatedAt = nowUtc(clock);
    return row;
}
