#pragma once
#include "core/api/paginated_response.h"
#include "features/payment_types/domain/payment_method.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <memory>

class ApiClient;

// Server calls of the payment methods. Failures arrive as the ApiException family; an unreadable
// record (or a list entry that is not an object) as JsonFormatError.
class PaymentMethodRemoteSource {
public:
    static constexpr int kPageSize = 100;
    // The store list may be long to compute on the server: it waits longer than other calls.
    static constexpr std::chrono::milliseconds kByLocationSendTimeout{60'000};
    static constexpr std::chrono::milliseconds kByLocationReceiveTimeout{120'000};

    explicit PaymentMethodRemoteSource(std::shared_ptr<ApiClient> apiClient);
    virtual ~PaymentMethodRemoteSource() = default;

    // The store's active methods in the server's order; a payload that is not a list gives none.
    virtual QCoro::Task<QList<PaymentMethod>> getByLocation(QString locationId);
    // One page of every method of the organisation, active and inactive, 100 per page.
    virtual QCoro::Task<PaginatedResponse<PaymentMethod>> getPage(int page);
    virtual QCoro::Task<PaymentMethod> getById(qint64 id);
    virtual QCoro::Task<PaymentMethod> create(CreatePaymentMethodRequest request);
    virtual QCoro::Task<PaymentMethod> update(qint64 id, UpdatePaymentMethodRequest request);
    virtual QCoro::Task<> remove(qint64 id);

private:
    std::shared_ptr<ApiClient> m_apiClient;
};
