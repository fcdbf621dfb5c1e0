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
#include <optional>

class ApiClient;

// One page of a list asked by number, and the list's whole length when the answer gives it.
template <typename T>
struct CatalogPage {
    QList<T> items;
    std::optional<qint64> total;
};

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

    // The pages of the lists the till keeps whole, by number from 1 ("page" and "perPage", in
    // ascending order): the repository walks them and checks that the list held still meanwhile.
    virtual QCoro::Task<CatalogPage<Product>> getProducts(int page);    // 500 a page
    virtual QCoro::Task<CatalogPage<Location>> getLocations(int page);  // 300 a page
    // 300 a page; a not-found answer is an empty page.
    virtual QCoro::Task<CatalogPage<Contact>> getContacts(int page);
    virtual QCoro::Task<QList<CurrencyInfo>> getCurrencies();
    virtual QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString currencyId);
    // The first page of 500 links.
    virtual QCoro::Task<QList<ProductConversionLink>> getProductConversionLinks();

    // The entries of an unwrapped payload: a list as it is; an object's "items", else "data", else
    // "results" (which must then be a list); anything else no entries. Every entry must be an
    // object.
    static QList<QJsonObject> listEntries(const QJsonValue &payload);
    // The list's length an object payload gives under "total" (an integer), else none.
    static std::optional<qint64> listTotal(const QJsonValue &payload);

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
