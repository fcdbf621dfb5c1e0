#pragma once
#include <memory>

class ApiClient;

// Server calls of the sales.
// TODO: only the wiring exists; the server calls come with the sales work.
class SalesRemoteSource {
public:
    explicit SalesRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~SalesRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
