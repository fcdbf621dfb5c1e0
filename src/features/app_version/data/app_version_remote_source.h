#pragma once
#include "core/app_version/app_version.h"
#include "core/async/cancellation.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

class ApiClient;

// The server's answer was not a version record.
class InvalidVersionResponse : public std::logic_error {
public:
    InvalidVersionResponse() : std::logic_error("Respuesta de versión inválida.") {}
};

// GET "/app/version": the versions the back office publishes.
class AppVersionRemoteSource {
public:
    explicit AppVersionRemoteSource(std::shared_ptr<ApiClient> apiClient) : m_apiClient(std::move(apiClient)) {}
    virtual ~AppVersionRemoteSource() = default;

    // Fails with the client's ApiException family, or InvalidVersionResponse when the payload is
    // not an object. `cancellation` aborts the request.
    virtual QCoro::Task<AppVersionInfo> getVersion(CancellationTokenPtr cancellation = {});

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
