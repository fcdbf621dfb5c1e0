#pragma once
#include <memory>

class ApiClient;

// Server calls of the app version.
// TODO: only the wiring exists; the server calls come with the app version work.
class AppVersionRemoteSource {
public:
    explicit AppVersionRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~AppVersionRemoteSource() = default;

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
