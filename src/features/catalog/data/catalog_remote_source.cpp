/*
 * Reads the catalogue's lists from the back office with one GET per call and turns each answer
 * into typed values. A get method awaits the client, unwraps the response and hands the payload to
 * parseList, which applies the type's reader to every object listEntries yields. The paged reads
 * pass the same payload to listTotal, so the repository can compare the server's count with the
 * ids it saw. No state is kept between calls except the client: walking the pages is the caller's
 * work.
 */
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
        // The key is chosen before its type is checked: {"items": null, "data": [...]} reads
        // "data", but {"items": 5, "data": [...]} throws instead of falling through.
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
        // Skipping the entry instead would leave its id out of the repository's walk, which
        // deletes local rows whose ids it did not see.
        if (!entry.isObject()) throw JsonFormatError("catálogo: una entrada de la lista no es un objeto");
        entries.append(entry.toObject());
    }
    return entries;
}

namespace {

// perPage must match the size the repository gives its walk: without a total, a page shorter than
// that ends the list.
QueryParams numberedPageQuery(int page, int perPage) {
    return QueryParams{{QStringLiteral("page"), page},
                       {QStringLiteral("perPage"), perPage},
                       {QStringLiteral("sortOrder"), QStringLiteral("asc")}};
}

}  // namespace

std::optional<qint64> CatalogRemoteSource::listTotal(const QJsonValue &payload) {
    if (!payload.isObject()) return std::nullopt;
    const QJsonValue total = payload.toObject().value(QLatin1String("total"));
    if (!total.isDouble()) return std::nullopt;
    const double value = total.toDouble();
    // The round trip through qint64 rejects fractions: 12.5 becomes 12, which differs, so there is
    // no total.
    if (value < 0 || value != static_cast<double>(static_cast<qint64>(value))) return std::nullopt;
    return static_cast<qint64>(value);
}

QCoro::Task<CatalogPage<Product>> CatalogRemoteSource::getProducts(int page) {
    const ApiResponse response =
        co_await m_api->get(QStringLiteral("/product"), numberedPageQuery(page, kProductsPerPage));
    const QJsonValue payload = unwrapFully(response.data);
    co_return CatalogPage<Product>{parseList<Product>(payload, &Product::fromJson), listTotal(payload)};
}

QCoro::Task<CatalogPage<Location>> CatalogRemoteSource::getLocations(int page) {
    const ApiResponse response =
        co_await m_api->get(QStringLiteral("/location"), numberedPageQuery(page, kLocationsPerPage));
    const QJsonValue payload = unwrapFully(response.data);
    co_return CatalogPage<Location>{parseList<Location>(payload, &Location::fromJson), listTotal(payload)};
}

QCoro::Task<CatalogPage<Contact>> CatalogRemoteSource::getContacts(int page) {
    QJsonValue payload;
    try {
        const ApiResponse response =
            co_await m_api->get(QStringLiteral("/contact"), numberedPageQuery(page, kContactsPerPage));
        payload = unwrapFully(response.data);
    } catch (const NotFoundException &) {
        // On page 1 this makes the repository keep its local contacts; on a later page it ends the
        // walk.
        co_return CatalogPage<Contact>{};
    }
    co_return CatalogPage<Contact>{parseList<Contact>(payload, &Contact::fromJson), listTotal(payload)};
}

QCoro::Task<QList<CurrencyInfo>> CatalogRemoteSource::getCurrencies() {
    const ApiResponse response = co_await m_api->get(QStringLiteral("/currency"));
    co_return parseList<CurrencyInfo>(unwrapFully(response.data), &CurrencyInfo::fromJson);
}

QCoro::Task<QList<CurrencyDenomination>> CatalogRemoteSource::getCurrencyDenominations(QString currencyId) {
    // Inactive denominations are kept in the result; the repository stores them all and filters
    // afterwards.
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
        // Unlike an empty contacts page, this empties the local copy: the repository clears its
        // links before writing the answer.
        co_return QList<ProductConversionLink>{};
    }
    co_return parseList<ProductConversionLink>(payload, &ProductConversionLink::fromServerJson);
}
