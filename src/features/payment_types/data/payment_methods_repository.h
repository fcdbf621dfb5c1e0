#pragma once
#include <memory>

class ConnectivityGateway;
class DashboardCacheDao;
class PaymentMethodRemoteSource;

// The payment methods: local rows first, the server when online.
// TODO: only the wiring exists; reads and writes come with the payment methods work.
class PaymentMethodsRepository {
public:
    PaymentMethodsRepository(std::shared_ptr<PaymentMethodRemoteSource> paymentMethodRemoteSource, std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<DashboardCacheDao> dashboardCacheDao)
        : m_paymentMethodRemoteSource(std::move(paymentMethodRemoteSource)), m_connectivityGateway(std::move(connectivityGateway)), m_dashboardCacheDao(std::move(dashboardCacheDao)) {}
    virtual ~PaymentMethodsRepository() = default;

private:
    std::shared_ptr<PaymentMethodRemoteSource> m_paymentMethodRemoteSource;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<DashboardCacheDao> m_dashboardCacheDao;
};
