#pragma once
// Server calls of the stock conversions: the replay of a conversion made on this device.
#include "core/api/request_context.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <memory>
#include <optional>

class ApiClient;

// What the back office booked of a conversion sent to it: it may open fewer units than the till
// did (another till already covered part of the shortage), or none at all.
struct AppliedConversion {
    std::optional<qint64> id;  // none when nothing was opened, or the answer names none
    bool applied = true;
    // The units it took and made, when the answer says.
    std::optional<double> fromQuantity;
    std::optional<double> toQuantity;
};

class InventoryConversionRemoteSource {
public:
    explicit InventoryConversionRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~InventoryConversionRemoteSource() = default;

    // POST "/inventory-conversion/apply" with the queued payload as the body; what the server
    // booked of it.
    virtual QCoro::Task<AppliedConversion> apply(QJsonObject payload, RequestContext context = {});

    static std::optional<qint64> parseAppliedId(const QJsonValue &unwrapped);
    static AppliedConversion parseApplied(const QJsonValue &unwrapped);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
