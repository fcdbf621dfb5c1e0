/*
 * Sends the sale-order requests and turns their answers into sales or pages of sales. A list
 * answer is unwrapped, has its shape logged and goes to parseSalesPage; the calls that answer with
 * one sale end in parseSaleEnvelope. The object holds nothing but the API client, so calls share
 * no state and keep no copy of what they read. Failures leave as exceptions, and the only one
 * handled here is the not-found of the first detail path, which leads to a second request.
 */
#include "features/sales/data/sales_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/api_endpoints.h"
#include "core/api/api_exception.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {

// The list, create and update calls use this path as it is and the first detail request extends
// it, so a change here moves them all.
const QString kSalesPath = QStringLiteral("/sale-order");

// The names serve log text only; parsing tests the value itself. Undefined, which Qt gives for a
// missing member, leaves the switch and takes the final return.
QString jsonTypeName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("Null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("num");
    case QJsonValue::String: return QStringLiteral("String");
    case QJsonValue::Array: return QStringLiteral("List");
    case QJsonValue::Object: return QStringLiteral("Map");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("Undefined");
}

// Writes the pairs in the order they were added: page 2 with perPage 50 becomes "{page: 2,
// perPage: 50}".
QString queryText(const QueryParams &query) {
    QStringList parts;
    for (const auto &[key, value] : query) parts << key + QStringLiteral(": ") + value.toString();
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

// The first pair with the key decides, even when its value is unusable; a later duplicate is not
// tried. The text is read as a double and cut toward zero, so "20.9" gives 20, while "abc" or an
// infinite value gives nothing and leaves the caller its default.
std::optional<qint64> queryNumber(const QueryParams &query, const QString &key) {
    for (const auto &[name, value] : query) {
        if (name != key) continue;
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number)) return qint64(std::trunc(number));
        return std::nullopt;
    }
    return std::nullopt;
}

// What the list answer looked like: the query, the types, the keys and the counts. The bodies
// are never written out, since they hold a shop's customers and takings.
void logListShape(const QueryParams &query, const QJsonValue &raw, const QJsonValue &unwrapped) {
    LOG_DEBUG("SaleOrder GET /sale-order") << "queryParameters: " << queryText(query)
                                           << " tipo antes de unwrap: " << jsonTypeName(raw)
                                           << " tipo después de unwrap: " << jsonTypeName(unwrapped);
    if (unwrapped.isObject())
        LOG_DEBUG("SaleOrder GET /sale-order") << "unwrapped keys: [" << unwrapped.toObject().keys().join(QStringLiteral(", "))
                                               << "]";
    else if (unwrapped.isArray())
        LOG_DEBUG("SaleOrder GET /sale-order") << "unwrapped es List, length=" << unwrapped.toArray().size();
}

}  // namespace

SalesRemoteSource::SalesRemoteSource(std::shared_ptr<ApiClient> apiClient) : m_apiClient(std::move(apiClient)) {}

Sale SalesRemoteSource::parseSaleEnvelope(const QJsonValue &data, int statusCode, const char *tag) {
    const QString name = QString::fromLatin1(tag);
    LOG_DEBUG("SalesRemote") << name << " parse: status=" << statusCode
                             << " response.data.runtimeType=" << jsonTypeName(data);
    const QJsonValue unwrapped = unwrapFully(data);
    LOG_DEBUG("SalesRemote") << name << " tras unwrap: type=" << jsonTypeName(unwrapped);
    if (!unwrapped.isObject()) {
        LOG_DEBUG("SalesRemote") << name << " ERROR: unwrap no devolvió Map, devolvió: " << jsonTypeName(unwrapped);
        throw ApiException(QStringLiteral("Respuesta de venta inesperada"), statusCode);
    }
    QJsonObject object = unwrapped.toObject();
    // The first of these keys that is present ends the search, whether or not it holds an object.
    // With "order" set to 5 and "SaleOrder" holding an object, the loop stops at "order" and the
    // outer object is read as the sale.
    for (const char *key : {"saleOrder", "order", "SaleOrder"}) {
        const QString member = QString::fromLatin1(key);
        if (!object.contains(member)) continue;
        const QJsonValue nested = object.value(member);
        if (nested.isObject()) {
            LOG_DEBUG("SalesRemote") << name << " usando objeto anidado saleOrder/order";
            object = nested.toObject();
        }
        break;
    }
    // The catch only adds the call's tag to the log; the bare throw passes on the same exception
    // with its type, so callers can still tell a malformed sale from an API failure.
    try {
        return Sale::fromJson(object);
    } catch (const std::exception &error) {
        LOG_DEBUG("SalesRemote") << name << " Sale.fromJson falló: " << error.what();
        throw;
    }
}

PaginatedSales SalesRemoteSource::parseSalesPage(const QJsonValue &unwrapped, const QueryParams &query) {
    if (unwrapped.isArray()) {
        // A bare array says nothing of its position, so page and size come from the request, with
        // 20 and 1 when the query lacks a usable number. The pull in the sales repository stops
        // once page times limit reaches the total: page 3 of 50 is compared as 150, so these must
        // be the values that were asked for.
        const qint64 perPage = queryNumber(query, QStringLiteral("perPage")).value_or(20);
        const qint64 page = queryNumber(query, QStringLiteral("page")).value_or(1);
        PaginatedSales result;
        for (const QJsonValue &entry : unwrapped.toArray()) {
            // One entry that is not an object fails the whole page. The pull then ends as failed
            // before storing it, where skipping the entry would lose a sale unnoticed.
            if (!entry.isObject()) throw JsonFormatError("Formato inválido: cada venta de la lista debe ser un objeto");
            result.items.append(Sale::fromJson(entry.toObject()));
        }
        result.page = page;
        result.limit = perPage;
        result.total = PaginatedSales::inferTotal(result.items.size(), page, perPage);
        LOG_DEBUG("SaleOrder") << "parseado List → items=" << result.items.size() << ", total(inferido)=" << result.total
                               << ", page=" << page << ", perPage=" << perPage
                               << ", hasMore=" << (result.hasMore() ? "true" : "false");
        return result;
    }
    if (unwrapped.isObject()) {
        PaginatedSales result = PaginatedSales::fromJson(unwrapped.toObject());
        LOG_DEBUG("SaleOrder") << "parseado Map → items=" << result.items.size() << ", total=" << result.total
                               << ", page=" << result.page << ", limit=" << result.limit
                               << ", hasMore=" << (result.hasMore() ? "true" : "false");
        return result;
    }
    LOG_DEBUG("SaleOrder") << "respuesta no List ni Map → lista vacía";
    // The pull takes a page without items as its end, so this answer finishes it as complete, not
    // as failed.
    return PaginatedSales{};
}

QCoro::Task<PaginatedSales> SalesRemoteSource::getSales(QueryParams query, RequestContext context) {
    // The context is moved because this is its last use, but the query is passed unmoved: the log
    // and the parser read it after the answer arrives.
    const ApiResponse response = co_await m_apiClient->get(kSalesPath, query, RequestOptions::withContext(std::move(context)));
    const QJsonValue unwrapped = unwrapFully(response.data);
    logListShape(query, response.data, unwrapped);
    co_return parseSalesPage(unwrapped, query);
}

QCoro::Task<Sale> SalesRemoteSource::getSaleById(QString id, RequestContext context) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) throw ApiException(QStringLiteral("Identificador de venta inválido"));
    const QString firstPath = kSalesPath + QStringLiteral("/id");
    const QString secondPath = ApiEndpoints::saleOrderDetail(trimmed);
    // Carries the message out of the handler, since C++ does not allow co_await inside a catch
    // block and the second request has to be awaited after it.
    std::optional<QString> notFound;
    try {
        LOG_DEBUG("SalesRemote.getSaleById") << "intento1 GET " << firstPath << " query id=" << trimmed
                                             << " saleOrderId=" << trimmed;
        const QueryParams query{{QStringLiteral("id"), trimmed}, {QStringLiteral("saleOrderId"), trimmed}};
        // The context is copied here, not moved, because the second attempt needs it too.
        const ApiResponse response = co_await m_apiClient->get(firstPath, query, RequestOptions::withContext(context));
        LOG_DEBUG("SalesRemote.getSaleById") << "intento1 HTTP " << response.statusCode;
        co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.getSaleById#1");
    } catch (const NotFoundException &error) {
        notFound = error.message();
    } catch (const std::exception &error) {
        LOG_DEBUG("SalesRemote.getSaleById") << "error (intento1 u otro): " << error.what();
        throw;
    }
    LOG_DEBUG("SalesRemote.getSaleById") << "intento1 NotFoundException: \"" << *notFound << "\" → intento2 GET "
                                         << secondPath;
    LOG_DEBUG("SalesRemote.getSaleById") << "intento2 GET " << secondPath;
    try {
        const ApiResponse response = co_await m_apiClient->get(secondPath, {}, RequestOptions::withContext(context));
        LOG_DEBUG("SalesRemote.getSaleById") << "intento2 HTTP " << response.statusCode;
        co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.getSaleById#2");
    } catch (const NotFoundException &error) {
        LOG_DEBUG("SalesRemote.getSaleById") << "intento2 NotFoundException: \"" << error.message() << "\"";
        throw;
    }
}

QCoro::Task<Sale> SalesRemoteSource::createSale(CreateSaleRequest request, RequestContext context) {
    QJsonObject body = request.toJson();
    if (request.origin) request.origin->writeTo(body);
    // The pull matches an offline sale to the server's copy by this reference when the answer to
    // the create was lost, so it has to travel with the request.
    if (request.clientReference) body.insert(QStringLiteral("clientReference"), *request.clientReference);
    const ApiResponse response =
        co_await m_apiClient->post(kSalesPath, QJsonValue(body), RequestOptions::withContext(std::move(context)));
    // Parsing runs after the server has answered, so an exception from here does not show that the
    // sale was not recorded.
    co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.createSale");
}

QCoro::Task<Sale> SalesRemoteSource::updateSale(UpdateSaleRequest request, RequestContext context) {
    const QueryParams query{{QStringLiteral("id"), request.id}};
    const ApiResponse response = co_await m_apiClient->put(kSalesPath, QJsonValue(request.toJson()), query,
                                                           RequestOptions::withContext(std::move(context)));
    co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.updateSale");
}

QCoro::Task<Sale> SalesRemoteSource::confirmSale(QString id, RequestContext context) {
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::confirmSaleOrder(id), std::nullopt,
                                                            RequestOptions::withContext(std::move(context)));
    co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.confirmSale");
}

QCoro::Task<Sale> SalesRemoteSource::cancelSale(QString id, RequestContext context, std::optional<QString> fromStatus) {
    std::optional<QJsonValue> body;
    // A missing or blank status sends no body at all, so the server gets a plain cancellation with
    // no condition on the status.
    if (fromStatus && !fromStatus->trimmed().isEmpty())
        body = QJsonObject{{QStringLiteral("fromStatus"), fromStatus->trimmed()}};
    const ApiResponse response = co_await m_apiClient->post(ApiEndpoints::cancelSaleOrder(id), body,
                                                            RequestOptions::withContext(std::move(context)));
    co_return parseSaleEnvelope(response.data, response.statusCode, "SalesRemote.cancelSale");
}

QCoro::Task<Sale> SalesRemoteSource::confirmDraftSaleIfNeeded(Sale sale, bool requestHadPayments,
                                                              RequestContext context) {
    // Both early returns hand back the sale as it came, without a request. A draft without
    // payments is meant to stay a draft, and one past that status needs no confirmation, so
    // repeating the call with a confirmed copy sends nothing.
    if (!requestHadPayments) {
        LOG_DEBUG("SalesRemote.confirmDraftSaleIfNeeded") << "sin pagos en request → no POST /confirm";
        co_return sale;
    }
    if (sale.status != SaleStatus::draft) {
        LOG_DEBUG("SalesRemote.confirmDraftSaleIfNeeded") << "ya no es borrador (" << saleStatusName(sale.status)
                                                         << ") → no confirm";
        co_return sale;
    }
    LOG_DEBUG("SalesRemote.confirmDraftSaleIfNeeded") << "POST confirm id=" << sale.id;
    // The result is the copy from the confirm answer, not the argument with its status changed, so
    // what the server altered on confirming reaches the caller.
    Sale confirmed = co_await confirmSale(sale.id, std::move(context));
    LOG_DEBUG("SalesRemote.confirmDraftSaleIfNeeded") << "tras confirm status=" << saleStatusName(confirmed.status);
    co_return confirmed;
}
