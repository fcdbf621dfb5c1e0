#pragma once
#include <QCoro/QCoroTask>

#include <memory>

class AuthRepository;
class ConnectivityGateway;
class CatalogRepository;
class SalesRepository;

// The light data pull screens may start in the background: the catalogue when the device lacks
// it, then two pages of recent sales. One at a time; it never raises.
class LocalDataPullService {
public:
    static constexpr int kSalesPerPage = 40;
    static constexpr int kSalesMaxPages = 2;

    LocalDataPullService(std::shared_ptr<AuthRepository> auth, std::shared_ptr<ConnectivityGateway> connectivity,
                         std::shared_ptr<CatalogRepository> catalog, std::shared_ptr<SalesRepository> sales)
        : m_auth(std::move(auth)),
          m_connectivity(std::move(connectivity)),
          m_catalog(std::move(catalog)),
          m_sales(std::move(sales)) {}

    bool isRunning() const { return m_running; }
    // Does nothing while a light pull runs, offline, or with nobody signed in. A failed catalogue
    // step skips the sales; every failure is logged and swallowed.
    QCoro::Task<> runLightPull();

private:
    std::shared_ptr<AuthRepository> m_auth;
    std::shared_ptr<ConnectivityGateway> m_connectivity;
    std::shared_ptr<CatalogRepository> m_catalog;
    std::shared_ptr<SalesRepository> m_sales;
    bool m_running = false;
};
