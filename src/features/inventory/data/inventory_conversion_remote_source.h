#pragma once
// Server calls of the stock conversions: the replay of a conversion made on this device.
#include "core/api/request_context.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <memory>
#include <optional>

class ApiClient;

class InventoryConversionRemoteSource {
public:
    explicit InventoryConversionRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryConversionRemoteSource() = default;

    // POST "/inventory-conversion/apply" with the queued payload as the body; the server's id of
    // the conversion, or none when the answer carries none.
    virtual QCoro::Task<std::optional<qint64>> apply(QJsonObject payload, RequestContext context = {});

    static std::optional<qint64> parseAppliedId(const QJsonValue &unwrapped);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
