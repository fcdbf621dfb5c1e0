/*
 * Talks to the server about daily summaries: it lists and fetches them, saves, recalculates and
 * finalizes them, runs their physical counts and downloads their exports. The calls that return
 * summaries share one path, from request through unwrapFully to DailySummary::fromJson. Lists read
 * an odd answer as empty and a lookup by id reads it as nothing found, while calls that change a
 * summary or read a count throw std::runtime_error unless an object comes back. The exports go
 * their own way and return raw bytes.
 */
#include "features/daily_summary/data/daily_summary_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/api_endpoints.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"

#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace {

const QString kBase = QStringLiteral("/daily-summary");

// Names the JSON kind for the error text of parseDailySummaryMap; an undefined value is reported
// as "Null" too.
QString jsonTypeName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("Null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("double");
    case QJsonValue::String: return QStringLiteral("String");
    case QJsonValue::Array: return QStringLiteral("List");
    case QJsonValue::Object: return QStringLiteral("Map");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("Null");
}

// Strict reader for calls that must answer with one summary: an array, for instance, throws with
// "List" at the end of the message.
DailySummary parseDailySummaryMap(const QJsonValue &payload) {
    if (!payload.isObject())
        throw std::runtime_error(
            QStringLiteral("Respuesta de brenmo inesperada: %1").arg(jsonTypeName(payload)).toStdString());
    return DailySummary::fromJson(payload.toObject());
}

// Accepts three shapes: an array, an object wrapping an array, or a lone summary. {"items": []}
// gives an empty list, whereas an object with no array under those keys is itself read as a
// summary and gives a list of one.
QList<DailySummary> parseDailySummaryList(const QJsonValue &payload) {
    if (payload.isArray()) return jsonf::readObjects(payload.toArray(), &DailySummary::fromJson);
    if (payload.isObject()) {
        const QJsonObject object = payload.toObject();
        const QJsonValue list = jsonf::firstNonNull(object, {"items", "Items", "data", "Data", "results", "Results"});
        if (list.isArray()) return jsonf::readObjects(list.toArray(), &DailySummary::fromJson);
        return {DailySummary::fromJson(object)};
    }
    return {};
}

QString queryForLog(const QueryParams &query) {
    QStringList parts;
    for (const auto &[key, value] : query) parts << key + QStringLiteral(": ") + value.toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

// Ids are kept as text in the app but sent as integers when they parse as one: " 12 " becomes 12
// and "007" becomes 7, while "a7" or a number too large for 64 bits stays text. In the JSON body
// of an export this decides between a number and a string.
QVariant DailySummaryRemoteSource::idValue(const QString &id) {
    const QString trimmed = id.trimmed();
    bool isInteger = false;
    const qint64 number = trimmed.toLongLong(&isInteger, 10);
    return isInteger ? QVariant(number) : QVariant(trimmed);
}

QCoro::Task<QList<DailySummary>> DailySummaryRemoteSource::getSummariesForDate(QString day,
                                                                              std::optional<QString> locationId) {
    QueryParams query{{QStringLiteral("date"), day}};
    const QString store = locationId.value_or(QString()).trimmed();
    // A blank store adds no filter to the query, so the request then names only the day.
    if (!store.isEmpty()) query.append({QStringLiteral("locationId"), idValue(store)});
    LOG_DEBUG("DailySummaryRemoteSource.getSummariesForDate") << "query=" << queryForLog(query);
    const ApiResponse response = co_await m_apiClient->get(kBase, query);
    co_return parseDailySummaryList(unwrapFully(response.data));
}

QCoro::Task<std::optional<DailySummary>> DailySummaryRemoteSource::getSummaryById(QString id, RequestContext context) {
    const QString trimmed = id.trimmed();
    // Without an id the query would single out no summary, so a blank one is answered here and no
    // request goes out.
    if (trimmed.isEmpty()) co_return std::nullopt;
    const QVariant sent = idValue(trimmed);
    LOG_DEBUG("DailySummaryRemoteSource.getSummaryById") << "id=" << sent.toString();
    const QueryParams query{{QStringLiteral("id"), sent}};
    const ApiResponse response = co_await m_apiClient->get(kBase, query, RequestOptions::withContext(std::move(context)));
    const QJsonValue payload = unwrapFully(response.data);
    // Nothing usable in the answer means no summary, not an error; a request that itself fails
    // still throws from the await above.
    if (!payload.isObject()) co_return std::nullopt;
    co_return DailySummary::fromJson(payload.toObject());
}

// The store stands between the two dates and all three are plain texts, so swapped arguments
// compile without complaint. Unlike getSummariesForDate, a blank store asks nothing and returns an
// empty list.
QCoro::Task<QList<DailySummary>> DailySummaryRemoteSource::getHistory(QString from, QString locationId, QString to) {
    const QString store = locationId.trimmed();
    if (store.isEmpty()) co_return QList<DailySummary>{};
    const QVariant sent = idValue(store);
    LOG_DEBUG("DailySummaryRemoteSource.getHistory")
        << "from=" << from << " to=" << to << " locationId=" << sent.toString() << "(raw=" << store << ")";
    const QueryParams query{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}, {QStringLiteral("locationId"), sent}};
    const ApiResponse response = co_await m_apiClient->get(kBase + QStringLiteral("/history"), query);
    co_return parseDailySummaryList(unwrapFully(response.data));
}

QCoro::Task<DailySummary> DailySummaryRemoteSource::saveDraft(GenerateDailySummaryRequest request,
                                                               RequestContext context) {
    const QString path = kBase + QStringLiteral("/draft");
    const QJsonObject body = request.toJson();
    const ApiResponse response = co_await m_apiClient->post(path, body, RequestOptions::withContext(std::move(context)));
    co_return parseDailySummaryMap(unwrapFully(response.data));
}

// Posts an empty object, as the id in the path says it all. It takes no RequestContext, whereas
// saveDraft and finalize pass theirs on.
QCoro::Task<DailySummary> DailySummaryRemoteSource::recalculate(QString id) {
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::dailySummaryRecalculate(id), QJsonObject());
    co_return parseDailySummaryMap(unwrapFully(response.data));
}

QCoro::Task<DailySummary> DailySummaryRemoteSource::finalize(QString id, RequestContext context) {
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::dailySummaryFinalize(id), QJsonObject(),
                                                            RequestOptions::withContext(std::move(context)));
    co_return parseDailySummaryMap(unwrapFully(response.data));
}

// Starts the count from the summary's id. Keep it apart from the count's own id:
// updateConteoFisicoItems needs the latter, getConteoFisicoResumen the summary's again.
QCoro::Task<ConteoFisicoStartResult> DailySummaryRemoteSource::startConteoFisico(QString summaryId,
                                                                                RequestContext context) {
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::dailySummaryPhysicalCount(summaryId),
                                                            QJsonObject(), RequestOptions::withContext(std::move(context)));
    const QJsonValue payload = unwrapFully(response.data);
    if (!payload.isObject()) throw std::runtime_error("Respuesta de conteo inválida");
    co_return ConteoFisicoStartResult::fromJson(payload.toObject());
}

QCoro::Task<> DailySummaryRemoteSource::updateConteoFisicoItems(QString conteoFisicoId, QJsonArray items,
                                                                RequestContext context) {
    const QJsonObject body{{QStringLiteral("items"), items}};
    // The answer is dropped, so a failure shows only as an exception from this await.
    co_await m_apiClient->put(ApiEndpoints::dailySummaryPhysicalCountItems(conteoFisicoId), body, {},
                              RequestOptions::withContext(std::move(context)));
}

QCoro::Task<ConteoFisicoResumen> DailySummaryRemoteSource::getConteoFisicoResumen(QString summaryId,
                                                                                 RequestContext context) {
    const ApiResponse response = co_await m_apiClient->get(ApiEndpoints::dailySummaryPhysicalCountSummary(summaryId), {},
                                                           RequestOptions::withContext(std::move(context)));
    const QJsonValue payload = unwrapFully(response.data);
    if (!payload.isObject()) throw std::runtime_error("Respuesta de resumen de conteo inválida");
    co_return ConteoFisicoResumen::fromJson(payload.toObject());
}

QCoro::Task<QByteArray> DailySummaryRemoteSource::exportCsv(QString day, std::optional<QString> summaryId,
                                                           QString locationId) {
    // Not a coroutine itself: it hands back the task of exportFile, which takes its parameters by
    // value and so keeps the moved texts alive while the request runs.
    return exportFile(kBase + QStringLiteral("/export/csv"), std::move(day), std::move(summaryId),
                      std::move(locationId));
}

QCoro::Task<QByteArray> DailySummaryRemoteSource::exportPdf(QString day, std::optional<QString> summaryId,
                                                           QString locationId) {
    return exportFile(kBase + QStringLiteral("/export/pdf"), std::move(day), std::move(summaryId),
                      std::move(locationId));
}

// Shared by both exports, which differ only in the path. The body holds the date, the store when
// not blank, and the id in every case.
QCoro::Task<QByteArray> DailySummaryRemoteSource::exportFile(QString path, QString day,
                                                            std::optional<QString> summaryId, QString locationId) {
    QJsonObject body{{QStringLiteral("date"), day}};
    const QString store = locationId.trimmed();
    if (!store.isEmpty()) body.insert(QStringLiteral("locationId"), QJsonValue::fromVariant(idValue(store)));
    const QString id = summaryId.value_or(QString()).trimmed();
    // A missing or blank summary id is sent as an explicit null and not left out, unlike the store
    // above.
    body.insert(QStringLiteral("id"), id.isEmpty() ? QJsonValue() : QJsonValue::fromVariant(idValue(id)));
    RequestOptions options;
    options.responseAsBytes = true;
    const ApiResponse response = co_await m_apiClient->post(path, body, options);
    co_return bytesFromResponse(response);
}

// Prefers the raw bytes and falls back to the parsed JSON when there are none. A null, number,
// flag or object there gives an empty array without an exception, so callers can get an empty
// file.
QByteArray DailySummaryRemoteSource::bytesFromResponse(const ApiResponse &response) {
    if (!response.bytes.isEmpty()) return response.bytes;
    const QJsonValue &data = response.data;
    QByteArray out;
    // For example, 65.9 gives byte 65 and 300 gives 44 (300 - 256); an element that is not a
    // number counts as 0.
    if (data.isArray()) {
        // A list of numbers: each cut to its integer part and kept in its low eight bits.
        for (const QJsonValue &element : data.toArray())
            out.append(static_cast<char>(static_cast<qint64>(std::trunc(element.toDouble()))));
    } else if (data.isString()) {
        // Reads the text as one byte per character: "é" (U+00E9) gives the single byte E9, where a
        // UTF-8 conversion would write two and change binary content.
        for (const QChar c : data.toString()) out.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return out;
}
