#pragma once
#include <memory>

class ApiClient;

// Server calls of the sale returns.
// TODO: only the wiring exists; the server calls come with the sale returns work.
class SaleReturnsRemoteSource {
public:
    explicit SaleReturnsRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~SaleReturnsRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
