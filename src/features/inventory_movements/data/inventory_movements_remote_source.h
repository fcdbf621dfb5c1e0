#pragma once
#include <memory>

class ApiClient;

// Server calls of the stock movements.
// TODO: only the wiring exists; the server calls come with the stock movements work.
class InventoryMovementsRemoteSource {
public:
    explicit InventoryMovementsRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryMovementsRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
