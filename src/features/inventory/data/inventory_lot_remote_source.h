#pragma once
#include <memory>

class ApiClient;

// Server calls of the stock lots.
// TODO: only the wiring exists; the server calls come with the stock lots work.
class InventoryLotRemoteSource {
public:
    explicit InventoryLotRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryLotRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
