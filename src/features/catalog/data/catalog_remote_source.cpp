#include "features/catalog/data/catalog_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/api_endpoints.h"
#include "core/api/api_exception.h"
#include "core/api/unwrap.h"

CatalogRemoteSource::CatalogRemoteSource(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QList<QJsonObject> CatalogRemoteSource::listEntries(const QJsonValue &payload) {
    QJsonArray array;
    if (payload.isArray()) {
        array = payload.toArray();
    } else if (payload.isObject()) {
        const QJsonValue found = jsonf::firstNonNull(payload.toObject(), {"items", "data", "results"});
        if (jsonf::isNullish(found)) return {};
        if (!found.isArray()) throw JsonFormatError("catálogo: la lista de la respuesta no es una lista");
        array = found.toArray();
    } else {
        return {};
    }
    QList<QJsonObject> entries;
    entries.reserve(array.size());
    for (const QJsonValue &entry : array) {
        if (!entry.isObject()) throw JsonFormatError("catálogo: una entrada de la lista no es un objeto");
        entries.append(entry.toObject());
    }
    return entries;
}

QCoro::Task<QList<Product>> CatalogRemoteSource::getProducts(int page) {
    const QueryParams query{{QStringLiteral("page"), page},
                            {QStringLiteral("perPage"), kProductsPerPage},
                            {QStringLiteral("sortOrder"), QStringLiteral("asc")}};
    const ApiResponse response = co_await m_api->get(QStringLiteral("/product"), query);
    co_return parseList<Product>(unwrapFully(response.data), &Product::fromJson);
}

QCoro::Task<QList<Location>> CatalogRemoteSource::getLocations() {
    const QueryParams query{{QStringLiteral("page"), 1},
                            {QStringLiteral("perPage"), kLocationsPerPage},
                            {QStringLiteral("sortOrder"), QStringLiteral("asc")}};
    const ApiResponse response = co_await m_api->get(QStringLiteral("/location"), query);
    co_return parseList<Location>(unwrapFully(response.data), &Location::fromJson);
}

QCoro::Task<QList<Contact>> CatalogRemoteSource::getContacts() {
    const QueryParams query{{QStringLiteral("page"), 1},
                            {QStringLiteral("perPage"), kContactsPerPage},
                            {QStringLiteral("sortOrder"), QStringLiteral("asc")}};
    QJsonValue payload;
    try {
        const ApiResponse response = co_await m_api->get(QStringLiteral("/contact"), query);
        payload = unwrapFully(response.data);
    } catch (const NotFoundException &) {
        co_return QList<Contact>{};
    }
    co_return parseList<Contact>(payload, &Contact::fromJson);
}

QCoro::Task<QList<CurrencyInfo>> CatalogRemoteSource::getCurrencies() {
    const ApiResponse response = co_await m_api->get(QStringLiteral("/currency"));
    co_return parseList<CurrencyInfo>(unwrapFully(response.data), &CurrencyInfo::fromJson);
}

QCoro::Task<QList<CurrencyDenomination>> CatalogRemoteSource::getCurrencyDenominations(QString currencyId) {
    const ApiResponse response = co_await m_api->get(ApiEndpoints::currencyDenominations(currencyId));
    co_return parseList<CurrencyDenomination>(unwrapFully(response.data), &CurrencyDenomination::fromJson);
}

QCoro::Task<QList<ProductConversionLink>> CatalogRemoteSource::getProductConversionLinks() {
    const QueryParams query{{QStringLiteral("page"), 1}, {QStringLiteral("perPage"), kConversionLinksPerPage}};
    QJsonValue payload;
    try {
        const ApiResponse response = co_await m_api->get(QStringLiteral("/product-conversion-link"), query);
        payload = unwrapFully(response.data);
    } catch (const NotFoundException &) {
        co_return QList<ProductConversionLink>{};
    }
    co_return parseList<ProductConversionLink>(payload, &ProductConversionLink::fromServerJson);
}
