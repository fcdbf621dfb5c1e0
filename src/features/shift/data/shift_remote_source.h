#pragma once
#include <memory>

class ApiClient;

// Server calls of the shifts.
// TODO: only the wiring exists; the server calls come with the shifts work.
class ShiftRemoteSource {
public:
    explicit ShiftRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~ShiftRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
