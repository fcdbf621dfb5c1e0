#pragma once
// Server calls of the till withdrawals ("/cash-outflow").
#include "core/api/request_context.h"
#include "features/daily_summary/domain/cash_outflow.h"
#include "features/daily_summary/domain/create_cash_outflow_request.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ApiClient;

class CashOutflowRemoteSource {
public:
    explicit CashOutflowRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~CashOutflowRemoteSource() = default;

    // One day (YYYY-MM-DD), of one store when the trimmed id is not empty.
    virtual QCoro::Task<QList<CashOutflow>> listByDate(QString date, std::optional<QString> locationId = std::nullopt);
    // The stores asked one after the other; duplicates dropped, newest first. A failing store does
    // not hide the others; its ApiException reaches the caller only when nothing was gathered.
    virtual QCoro::Task<QList<CashOutflow>> listByDateForAllStores(QString date, QStringList locationIds);
    // Throws std::runtime_error "Respuesta de retiro inválida" for an answer that is not an object.
    virtual QCoro::Task<CashOutflow> create(CreateCashOutflowRequest request, RequestContext context = {});
    // DELETE "/cash-outflow?id=<server id>"; the server answers a repeated one as done.
    virtual QCoro::Task<> remove(QString serverId, RequestContext context = {});

    // The withdrawals of a list answer; each element must be an object (JsonFormatError).
    static QList<CashOutflow> parseListResponse(const QJsonValue &data);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
