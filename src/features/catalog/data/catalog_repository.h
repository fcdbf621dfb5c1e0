#pragma once
#include "core/database/tenant_binding.h"
#include "core/utils/clock.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/currency_denomination.h"
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_category.h"
#include "features/catalog/domain/product_conversion_link.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <stdexcept>

class CatalogRemoteSource;
class AuthRepository;

// A bulk pull in which some list did not come whole; the message names each such list with its
// reason, in Spanish, for the person who started the pull.
class CatalogPullError : public std::runtime_error {
public:
    explicit CatalogPullError(const QString &message) : std::runtime_error(message.toStdString()) {}
};
class ProductDao;
class LocationDao;
class ContactDao;
class CatalogSyncMetaDao;
class CurrencyDao;
class CurrencyDenominationsDao;
class ProductConversionLinkDao;
class ConnectivityGateway;
class LocationPhotoCacheService;

// The one way features read the catalogue. Offline-first: reads serve the local tables unless the
// caller forces a refresh while online; a forced refresh pulls from the server, writes the local
// tables and records when. Currencies are always local; denominations come from the server
// whenever it answers. Keeps nothing in memory.
class CatalogRepository {
public:
    static constexpr int kMaxProductPages = 500;
    // Stores and contacts: pages of 300 read at most.
    static constexpr int kMaxListPages = 500;

    CatalogRepository(std::shared_ptr<CatalogRemoteSource> remote, std::shared_ptr<AuthRepository> auth,
                      std::shared_ptr<ProductDao> products, std::shared_ptr<LocationDao> locations,
                      std::shared_ptr<ContactDao> contacts, std::shared_ptr<CatalogSyncMetaDao> syncMeta,
                      std::shared_ptr<CurrencyDao> currencies,
                      std::shared_ptr<CurrencyDenominationsDao> denominations,
                      std::shared_ptr<ProductConversionLinkDao> conversionLinks,
                      std::shared_ptr<ConnectivityGateway> connectivity,
                      std::shared_ptr<LocationPhotoCacheService> photoCache,
                      std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());
    virtual ~CatalogRepository() = default;

    // Ordered by name; a forced online read pulls every page first and drops local products the
    // server no longer has. Stores and contacts are pulled the same way, every page, and those the
    // server no longer lists are dropped after a whole list; an empty first page keeps them all.
    virtual QCoro::Task<QList<Product>> getProducts(bool forceRefresh = false);
    // The stores of the signed-in user's organisation (and those without one).
    virtual QCoro::Task<QList<Location>> getLocations(bool forceRefresh = false);
    // With a role ("customer", "supplier", "lead") always the local contacts of that role.
    virtual QCoro::Task<QList<Contact>> getContacts(bool forceRefresh = false,
                                                    std::optional<QString> role = std::nullopt);
    virtual QCoro::Task<QList<CurrencyInfo>> getCurrencies();
    virtual QCoro::Task<QList<CurrencyInfo>> syncCurrencies();
    // Active denominations: from the server while online (all of them stored), else local; also
    // local when the server cannot be reached although the network is up.
    virtual QCoro::Task<QList<CurrencyDenomination>> getCurrencyDenominations(QString currencyId);
    virtual QCoro::Task<> prefetchCurrencyDenominationsCache();
    virtual QCoro::Task<QList<ProductCategory>> getProductCategories();
    // Local only; codes shorter than 4 characters find nothing.
    virtual QCoro::Task<std::optional<Product>> getProductByBarcode(QString code);
    virtual QCoro::Task<QList<ProductConversionLink>> syncProductConversionLinks();
    // Every list at once; one failed list does not stop the others, but the pull then fails with
    // a CatalogPullError naming each list that did not come whole. A list the signed-in role may
    // not read is skipped, and is no failure. Offline it does nothing.
    virtual QCoro::Task<> syncAll();
    // As syncAll, but only when the local store lacks stores or products, or its last products or
    // stores pull never reached its last page.
    virtual QCoro::Task<> syncAfterAuth();

    static CurrencyInfo currencyInfoFromRow(const QVariantMap &row);
    static QVariantMap currencyRow(const CurrencyInfo &currency);
    // The row a pull writes: as currencyRow, without the rate when it is not positive and finite,
    // so the stored one stays.
    static QVariantMap pulledCurrencyRow(const CurrencyInfo &currency);
    static QList<Contact> filterContactsByRole(const QList<Contact> &contacts, const QString &role);
    static QList<ProductCategory> categoriesOf(const QList<Product> &products);

protected:
    CatalogRepository() = default;  // for test doubles

private:
    QCoro::Task<> fetchAllProductsFromRemote(TenantBinding binding);
    QCoro::Task<QList<ProductConversionLink>> pullProductConversionLinks(TenantBinding binding);
    QList<Location> locationsForCurrentOrganization(const QList<Location> &locations) const;
    QCoro::Task<> bestEffortSync();
    QCoro::Task<> recordPull(QString entity, TenantBinding binding);
    bool isOnline() const;
    // The tenant binding a pull starts for; every write after a network wait checks it first, so
    // an answer that arrives after a sign-out never lands in the next account's file.
    TenantBinding currentBinding() const;
    void ensureBinding(TenantBinding binding) const;

    std::shared_ptr<CatalogRemoteSource> m_remote;
    std::shared_ptr<AuthRepository> m_auth;
    std::shared_ptr<ProductDao> m_products;
    std::shared_ptr<LocationDao> m_locations;
    std::shared_ptr<ContactDao> m_contacts;
    std::shared_ptr<CatalogSyncMetaDao> m_syncMeta;
    std::shared_ptr<CurrencyDao> m_currencies;
    std::shared_ptr<CurrencyDenominationsDao> m_denominations;
    std::shared_ptr<ProductConversionLinkDao> m_conversionLinks;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<LocationPhotoCacheService> m_photoCache;
    std::shared_ptr<Clock> m_clock;
};
