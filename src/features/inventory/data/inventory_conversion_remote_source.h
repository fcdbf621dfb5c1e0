#pragma once
#include <memory>

class ApiClient;

// Server calls of the stock conversions.
// TODO: only the wiring exists; the server calls come with the stock conversions work.
class InventoryConversionRemoteSource {
public:
    explicit InventoryConversionRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryConversionRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
