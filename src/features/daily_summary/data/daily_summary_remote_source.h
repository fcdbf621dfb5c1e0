#pragma once
// Server calls of the daily reconciliation. Keeps no state and touches no local storage; the
// repository and the synchronisation engine both call it.
#include "core/api/api_request.h"
#include "core/api/api_response.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/daily_summary.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ApiClient;

// Calls that take a RequestContext send inside its idempotency scope and stop on its cancellation.
class DailySummaryRemoteSource {
public:
    explicit DailySummaryRemoteSource(std::shared_ptr<ApiClient> apiClient)
        : m_apiClient(std::move(apiClient)) {}
    virtual ~DailySummaryRemoteSource() = default;

    virtual QCoro::Task<QList<DailySummary>> getSummariesForDate(QString day, std::optional<QString> locationId);
    // Empty without a request for a blank id; empty when the answer is not an object.
    virtual QCoro::Task<std::optional<DailySummary>> getSummaryById(QString id, RequestContext context = {});
    // Empty without a request for a blank store.
    virtual QCoro::Task<QList<DailySummary>> getHistory(QString from, QString locationId, QString to);
    virtual QCoro::Task<DailySummary> saveDraft(GenerateDailySummaryRequest request, RequestContext context = {});
    virtual QCoro::Task<DailySummary> recalculate(QString id);
    virtual QCoro::Task<DailySummary> finalize(QString id, RequestContext context = {});
    virtual QCoro::Task<ConteoFisicoStartResult> startConteoFisico(QString summaryId, RequestContext context = {});
    // `items`: [{"productId": integer, "countedQuantity": number}, …]; the answer is ignored.
    virtual QCoro::Task<> updateConteoFisicoItems(QString conteoFisicoId, QJsonArray items,
                                                 RequestContext context = {});
    virtual QCoro::Task<ConteoFisicoResumen> getConteoFisicoResumen(QString summaryId, RequestContext context = {});
    virtual QCoro::Task<QByteArray> exportCsv(QString day, std::optional<QString> summaryId, QString locationId);
    virtual QCoro::Task<QByteArray> exportPdf(QString day, std::optional<QString> summaryId, QString locationId);

    // The trimmed id as an integer when it is one, else the trimmed text.
    static QVariant idValue(const QString &id);
    // The file bytes of an export answer, whatever form its data took.
    static QByteArray bytesFromResponse(const ApiResponse &response);

private:
    QCoro::Task<QByteArray> exportFile(QString path, QString day, std::optional<QString> summaryId,
                                       QString locationId);

    std::shared_ptr<ApiClient> m_apiClient;
};
