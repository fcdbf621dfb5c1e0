#pragma once
#include <memory>

class AuthRepository;
class ConnectivityGateway;
class CatalogRepository;
class SalesRepository;

// The light data pull. Start-up only builds it.
// TODO: only the wiring exists; the pull comes with the synchronisation work.
class LocalDataPullService {
public:
    LocalDataPullService(std::shared_ptr<AuthRepository> auth, std::shared_ptr<ConnectivityGateway> connectivity,
                         std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<SalesRepository> sales)
        : m_auth(std::move(auth)),
          m_connectivity(std::move(connectivity)),
          m_catalog(std::move(catalog)),
          m_sales(std::move(sales)) {}

    bool isRunning() const { return m_running; }

private:
    std::shared_ptr<AuthRepository> m_auth;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<CatalogRepository> m_catalog;
    std::shared_ptr<SalesRepository> m_sales;
    bool m_running = false;
};
