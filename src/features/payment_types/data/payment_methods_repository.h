#pragma once
#include "core/database/tenant_binding.h"
#include "features/payment_types/domain/payment_method.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <optional>

class ConnectivityGateway;
class DashboardCacheDao;
class PaymentMethodRemoteSource;

// The payment methods: from the server while online, keeping a JSON copy per store and one of the
// administration list in "dashboard_cache"; from those copies while offline. Reads fall back to
// the copy when the server fails. Changes are made online only and never queued. Keeps nothing in
// memory.
class PaymentMethodsRepository {
public:
    static constexpr int kMaxPrefetchPages = 100;
    static inline const QString kLocationCachePrefix = QStringLiteral("payment_methods_location_");
    static inline const QString kAdminCacheKey = QStringLiteral("payment_methods_admin");
    static inline const QString kOfflineWriteMessage =
        QStringLiteral("Sin conexión. No se guardaron los cambios; inténtalo de nuevo con conexión.");

    PaymentMethodsRepository(std::shared_ptr<PaymentMethodRemoteSource> paymentMethodRemoteSource,
                             std::shared_ptr<ConnectivityGateway> connectivityGateway,
                             std::shared_ptr<DashboardCacheDao> dashboardCacheDao);
    virtual ~PaymentMethodsRepository() = default;

    // The store's active methods ascending by sort order. Without a server answer and without a
    // copy it fails with the ApiException family; offline without a copy it gives none.
    virtual QCoro::Task<QList<PaymentMethod>> getByLocation(QString locationId);
    // Every method, active and inactive, ascending by sort order (the first server page only).
    virtual QCoro::Task<QList<PaymentMethod>> getAllAdmin();
    // Gathers every page (at most 100) into the administration copy. Never fails.
    virtual QCoro::Task<> prefetchAdminForOffline();

    // Online only: offline they fail at once with NetworkException. A reference that looks like a
    // full card or account number is refused before anything is sent.
    virtual QCoro::Task<PaymentMethod> create(CreatePaymentMethodRequest request);
    // A request without changes sends nothing and answers the server's current method.
    virtual QCoro::Task<PaymentMethod> update(qint64 id, UpdatePaymentMethodRequest request);
    virtual QCoro::Task<> remove(qint64 id);

    static QString locationCacheKey(const QString &locationId) { return kLocationCachePrefix + locationId; }

protected:
    PaymentMethodsRepository() = default;  // for test doubles of the state holder

private:
    QCoro::Task<std::optional<QList<PaymentMethod>>> loadCache(QString key, bool activeOnly);
    // Writes the copy unless the tenant binding changed since `binding` was taken.
    QCoro::Task<> saveCache(QString key, const QList<PaymentMethod> &methods, TenantBinding binding);
    void requireOnline() const;

    std::shared_ptr<PaymentMethodRemoteSource> m_paymentMethodRemoteSource;
    std::shared_ptr<ConnectivityGateway> m_connectivityGateway;
    std::shared_ptr<DashboardCacheDao> m_dashboardCacheDao;
};
