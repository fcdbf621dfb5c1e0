#pragma once
#include <memory>

class ApiClient;

// Server calls of the stock.
// TODO: only the wiring exists; the server calls come with the stock work.
class InventoryRemoteSource {
public:
    explicit InventoryRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
