#pragma once
#include <memory>

class ApiClient;

// Server calls of the daily reconciliation.
// TODO: only the wiring exists; the server calls come with the daily reconciliation work.
class DailySummaryRemoteSource {
public:
    explicit DailySummaryRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~DailySummaryRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
