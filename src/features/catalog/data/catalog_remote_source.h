#pragma once
#include "core/utils/json_fields.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/currency_denomination.h"
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_conversion_link.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>

class ApiClient;

// The catalogue's reads from the back office. Failures of the client reach the caller unchanged,
// except a not-found answer for contacts and conversion links, which is an empty list. One
// unreadable entry fails the whole list (JsonFormatError).
class CatalogRemoteSource {
public:
    static constexpr int kProductsPerPage = 500;
    static constexpr int kLocationsPerPage = 300;
    static constexpr int kContactsPerPage = 300;
    static constexpr int kConversionLinksPerPage = 500;

    explicit CatalogRemoteSource(std::shared_ptr<ApiClient> api);
    virtual ~CatalogRemoteSource() = default;

    // One page (counting from 1) of 500 products.
    virtual QCoro::Task<QList<Product>> getProducts(int page);
    // The first page of 300 stores.
    virtual QCoro::Task<QList<Location>> getLocations();
    // The first page of 300 contacts.
    virtual QCoro::Task<QList<Contact>> getContacts();
    virtual QCoro::Task<QList<CurrencyInfo>> getCurrencies();
    virtual QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString currencyId);
    // The first page of 500 links.
    virtual QCoro::Task<QList<ProductConversionLink>> getProductConversionLinks();

    // The entries of an unwrapped payload: a list as it is; an object's "items", else "data", else
    // "results" (which must then be a list); anything else no entries. Every entry must be an
    // object.
    static QList<QJsonObject> listEntries(const QJsonValue &payload);

    template <typename T, typename Reader>
    static QList<T> parseList(const QJsonValue &payload, Reader reader) {
        const QList<QJsonObject> entries = listEntries(payload);
        QList<T> out;
        out.reserve(entries.size());
        for (const QJsonObject &entry : entries) out.append(reader(entry));
        return out;
    }

protected:
    CatalogRemoteSource() = default;  // for test doubles

private:
    std::shared_ptr<ApiClient> m_api;
};
