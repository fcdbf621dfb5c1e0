#pragma once
#include <memory>

class ApiClient;

// Server calls of the till withdrawals.
// TODO: only the wiring exists; the server calls come with the till withdrawals work.
class CashOutflowRemoteSource {
public:
    explicit CashOutflowRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~CashOutflowRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
