#pragma once
#include "features/catalog/domain/location.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

class CatalogRemoteSource;
class AuthRepository;
class ProductDao;
class LocationDao;
class ContactDao;
class CatalogSyncMetaDao;
class CurrencyDao;
class CurrencyDenominationsDao;
class ProductConversionLinkDao;
class ConnectivityGateway;
class LocationPhotoCacheService;

// The one service through which features read the catalogue: local tables first, the server when
// a caller forces a refresh while online.
// TODO: only the wiring exists; the reads, pulls and caching come with the catalogue work.
class CatalogRepository {
public:
    CatalogRepository(std::shared_ptr<CatalogRemoteSource> remote, std::shared_ptr<AuthRepository> auth,
                      std::shared_ptr<ProductDao> productDao, std::shared_ptr<LocationDao> locationDao,
                      std::shared_ptr<ContactDao> contactDao, std::shared_ptr<CatalogSyncMetaDao> syncMetaDao,
                      std::shared_ptr<CurrencyDao> currencyDao,
                      std::shared_ptr<CurrencyDenominationsDao> denominationsDao,
                      std::shared_ptr<ProductConversionLinkDao> conversionLinkDao,
                      std::shared_ptr<ConnectivityGateway> connectivity,
                      std::shared_ptr<LocationPhotoCacheService> photoCache)
        : m_remote(std::move(remote)),
          m_auth(std::move(auth)),
          m_productDao(std::move(productDao)),
          m_locationDao(std::move(locationDao)),
          m_contactDao(std::move(contactDao)),
          m_syncMetaDao(std::move(syncMetaDao)),
          m_currencyDao(std::move(currencyDao)),
          m_denominationsDao(std::move(denominationsDao)),
          m_conversionLinkDao(std::move(conversionLinkDao)),
          m_connectivity(std::move(connectivity)),
          m_photoCache(std::move(photoCache)) {}
    virtual ~CatalogRepository() = default;

    // The organisation's stores; with forceRefresh the server is asked when online.
    // TODO: answers no store until the catalogue reads exist.
    virtual QCoro::Task<std::vector<Location>> getLocations(bool forceRefresh = false) {
        Q_UNUSED(forceRefresh);
        co_return std::vector<Location>{};
    }

protected:
    CatalogRepository() = default;  // for test doubles that need none of the collaborators

private:
    std::shared_ptr<CatalogRemoteSource> m_remote;
    std::shared_ptr<AuthRepository> m_auth;
    std::shared_ptr<ProductDao> m_productDao;
    std::shared_ptr<LocationDao> m_locationDao;
    std::shared_ptr<ContactDao> m_contactDao;
    std::shared_ptr<CatalogSyncMetaDao> m_syncMetaDao;
    std::shared_ptr<CurrencyDao> m_currencyDao;
    std::shared_ptr<CurrencyDenominationsDao> m_denominationsDao;
    std::shared_ptr<ProductConversionLinkDao> m_conversionLinkDao;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<LocationPhotoCacheService> m_photoCache;
};
