#pragma once
#include <memory>

class ApiClient;

// Server calls of the payment methods.
// TODO: only the wiring exists; the server calls come with the payment methods work.
class PaymentMethodRemoteSource {
public:
    explicit PaymentMethodRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~PaymentMethodRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
