/*
 * Turns each payment-method operation into one HTTP call through the shared API client. Inputs
 * become query values or a JSON body, the awaited answer has its wrapping removed by unwrapFully,
 * and what remains is parsed into domain objects. An answer that must be a single record throws
 * when it isn't an object, while a store list of the wrong shape counts as empty.
 */
#include "features/payment_types/data/payment_method_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"

namespace {

const QString kPath = QStringLiteral("/payment-method");

// Checks the shape first because toObject() on a non-object yields an empty object, which would
// hide a wrong answer from the parser.
PaymentMethod requireMethod(const QJsonValue &payload) {
    if (!payload.isObject()) throw JsonFormatError("método de pago: la respuesta no es un objeto");
    return PaymentMethod::fromJson(payload.toObject());
}

QueryParams idQuery(qint64 id) { return {{QStringLiteral("id"), QString::number(id)}}; }

}  // namespace

PaymentMethodRemoteSource::PaymentMethodRemoteSource(std::shared_ptr<ApiClient> apiClient)
    : m_apiClient(std::move(apiClient)) {}

QCoro::Task<QList<PaymentMethod>> PaymentMethodRemoteSource::getByLocation(QString locationId) {
    RequestOptions options;
    options.sendTimeout = kByLocationSendTimeout;
    options.receiveTimeout = kByLocationReceiveTimeout;
    const QueryParams query{{QStringLiteral("locationId"), locationId}};
    const ApiResponse response =
        co_await m_apiClient->get(QStringLiteral("/payment-method/by-location"), query, options);
    const QJsonValue payload = unwrapFully(response.data);
    QList<PaymentMethod> active;
    if (!payload.isArray()) co_return active;
    // The parsed list is a temporary owned by the loop, so active entries can be moved out of it.
    for (PaymentMethod &method : jsonf::readObjects(payload.toArray(), &PaymentMethod::fromJson))
        if (method.isActive) active.append(std::move(method));
    co_return active;
}

QCoro::Task<PaginatedResponse<PaymentMethod>> PaymentMethodRemoteSource::getPage(int page) {
    const QueryParams query{{QStringLiteral("page"), page}, {QStringLiteral("perPage"), kPageSize}};
    const ApiResponse response = co_await m_apiClient->get(kPath, query);
    // The outer object is taken before unwrapping so the page parser receives both it and the
    // inner payload; it stays unset when the body isn't an object.
    std::optional<QJsonObject> envelope;
    if (response.data.isObject()) envelope = response.data.toObject();
    co_return PaginatedResponse<PaymentMethod>::fromJson(unwrapFully(response.data), &PaymentMethod::fromJson,
                                                         envelope);
}

QCoro::Task<PaymentMethod> PaymentMethodRemoteSource::getById(qint64 id) {
    const QueryParams query = idQuery(id);
    const ApiResponse response = co_await m_apiClient->get(kPath + QStringLiteral("/id"), query);
    co_return requireMethod(unwrapFully(response.data));
}

QCoro::Task<PaymentMethod> PaymentMethodRemoteSource::create(CreatePaymentMethodRequest request) {
    const QJsonObject body = request.toJson();
    const ApiResponse response = co_await m_apiClient->post(kPath, body);
    co_return requireMethod(unwrapFully(response.data));
}

QCoro::Task<PaymentMethod> PaymentMethodRemoteSource::update(qint64 id, UpdatePaymentMethodRequest request) {
    const QJsonObject body = request.toJson();
    // The id travels in the query and the changes in the body, so id 42 is sent as id=42.
    const QueryParams query = idQuery(id);
    const ApiResponse response = co_await m_apiClient->put(kPath, body, query);
    co_return requireMethod(unwrapFully(response.data));
}

QCoro::Task<> PaymentMethodRemoteSource::remove(qint64 id) {
    const QueryParams query = idQuery(id);
    // The answer's body is ignored; a failure reaches the caller as an exception.
    co_await m_apiClient->del(kPath, query);
}
