/*
 * Carries the withdrawal calls to the server through the shared ApiClient and turns the answers
 * into CashOutflow values. The listing for several stores is built on the one for a single store,
 * which leaves the reading of its answer to parseListResponse. Nothing is remembered between
 * calls, so storing and queueing are up to the caller.
 */
#include "features/daily_summary/data/cash_outflow_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {
const QString kPath = QStringLiteral("/cash-outflow");
}  // namespace

// Takes a bare array or an object holding the array under one of four keys. Another shape gives an
// empty list, so it looks the same as a day without withdrawals.
QList<CashOutflow> CashOutflowRemoteSource::parseListResponse(const QJsonValue &data) {
    const QJsonValue payload = unwrapFully(data);
    if (payload.isArray()) return jsonf::readObjects(payload.toArray(), &CashOutflow::fromJson);
    if (payload.isObject()) {
        const QJsonValue list = jsonf::firstNonNull(payload.toObject(), {"items", "Items", "data", "Data"});
        if (list.isArray()) return jsonf::readObjects(list.toArray(), &CashOutflow::fromJson);
    }
    return {};
}

QCoro::Task<QList<CashOutflow>> CashOutflowRemoteSource::listByDate(QString date, std::optional<QString> locationId) {
    QueryParams query{{QStringLiteral("date"), date}};
    const QString store = locationId.value_or(QString()).trimmed();
    if (!store.isEmpty()) query.append({QStringLiteral("locationId"), store});
    const ApiResponse response = co_await m_apiClient->get(kPath, query);
    co_return parseListResponse(response.data);
}

QCoro::Task<QList<CashOutflow>> CashOutflowRemoteSource::listByDateForAllStores(QString date, QStringList locationIds) {
    QStringList stores;
    for (const QString &id : locationIds)
        if (!id.trimmed().isEmpty()) stores << id.trimmed();
    if (stores.isEmpty()) co_return QList<CashOutflow>{};
    // A single store needs no merging: its list keeps the server's order and its failure reaches
    // the caller directly.
    if (stores.size() == 1) co_return co_await listByDate(date, stores.first());

    QList<CashOutflow> merged;
    QSet<QString> seen;
    std::exception_ptr firstFailure;
    for (const QString &store : stores) {
        QList<CashOutflow> page;
        try {
            page = co_await listByDate(date, store);
        } catch (const ApiException &) {
            // Only the first failure is kept, and the loop goes on with the next store. Exceptions
            // other than ApiException are not held back and end the whole call.
            if (!firstFailure) firstFailure = std::current_exception();
            continue;
        }
        for (CashOutflow &outflow : page)
            if (!seen.contains(outflow.id)) {
                seen.insert(outflow.id);
                merged.append(std::move(outflow));
            }
    }
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // Sorts by creation time, else by date, else by the epoch, which puts undated withdrawals
    // behind later ones. Equal times keep the order in which the stores were asked.
    std::stable_sort(merged.begin(), merged.end(), [&epoch](const CashOutflow &a, const CashOutflow &b) {
        return a.createdAt.value_or(a.date.value_or(epoch)) > b.createdAt.value_or(b.date.value_or(epoch));
    });
    // With one store failing and the other empty, the failure is thrown; a single withdrawal from
    // the other store is enough to return normally.
    if (merged.isEmpty() && firstFailure) std::rethrow_exception(firstFailure);
    co_return merged;
}

QCoro::Task<CashOutflow> CashOutflowRemoteSource::create(CreateCashOutflowRequest request, RequestContext context) {
    QJsonObject body = request.toJson();
    // Origin and client reference join the body only when set; the repository later matches the
    // server's copy to its local row by that reference.
    if (request.origin) request.origin->writeTo(body);
    if (request.clientReference) body.insert(QStringLiteral("clientReference"), *request.clientReference);
    const ApiResponse response = co_await m_apiClient->post(kPath, body, RequestOptions::withContext(std::move(context)));
    const QJsonValue payload = unwrapFully(response.data);
    if (!payload.isObject()) throw std::runtime_error("Respuesta de retiro inválida");
    co_return CashOutflow::fromJson(payload.toObject());
}

QCoro::Task<> CashOutflowRemoteSource::remove(QString serverId, RequestContext context) {
    const QueryParams query{{QStringLiteral("id"), serverId}};
    co_await m_apiClient->del(kPath, query, RequestOptions::withContext(std::move(context)));
}
