/*
 * Chooses between the server and a stored JSON copy for reads, and lets writes through only while
 * online. An online read notes the tenant binding, fetches, sorts, saves the copy and returns the
 * list; if a step fails, the stored copy is tried before the failure is raised. Writes leave the
 * stored copies untouched, so a change shows up offline only after a later read or prefetch has
 * saved again. The binding has to be taken before the first request, because saveCache compares
 * against it once the answer is in.
 */
#include "features/payment_types/data/payment_methods_repository.h"

#include "core/api/api_exception.h"
#include "core/database/app_database.h"
#include "core/database/daos/dashboard_cache_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "features/payment_types/data/payment_method_remote_source.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <exception>

namespace {

// Methods that share a sort order keep the order they came in.
void sortBySortOrder(QList<PaymentMethod> &methods) {
    std::stable_sort(methods.begin(), methods.end(),
                     [](const PaymentMethod &a, const PaymentMethod &b) { return a.sortOrder < b.sortOrder; });
}

// The ApiException itself, or a new one with `fallback` for any other failure.
[[noreturn]] void raiseAsApiFailure(std::exception_ptr failure, const QString &fallback) {
    // Rethrowing is how the stored exception's type is examined. The bare throw below keeps the
    // derived type, so callers can still tell one ApiException subclass from another.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &) {
        throw;
    } catch (...) {
        throw ApiException(fallback);
    }
}

void refuseFullAccountNumber(const QString &reference) {
    if (looksLikeFullAccountNumber(reference)) throw ApiException(kFullAccountNumberMessage);
}

}  // namespace

PaymentMethodsRepository::PaymentMethodsRepository(
    std::shared_ptr<PaymentMethodRemoteSource> paymentMethodRemoteSource,
    std::shared_ptr<ConnectivityGateway> connectivityGateway, std::shared_ptr<DashboardCacheDao> dashboardCacheDao)
    : m_paymentMethodRemoteSource(std::move(paymentMethodRemoteSource)),
      m_connectivityGateway(std::move(connectivityGateway)),
      m_dashboardCacheDao(std::move(dashboardCacheDao)) {}

QCoro::Task<QList<PaymentMethod>> PaymentMethodsRepository::getByLocation(QString locationId) {
    const QString key = locationCacheKey(locationId);
    // Offline, a missing or damaged copy becomes an empty list, but a database failure still
    // propagates because loadCache doesn't catch it.
    if (!m_connectivityGateway->isOnline()) {
        co_return (co_await loadCache(key, true)).value_or(QList<PaymentMethod>{});
    }
    // Taken before the request since the tenant can change while the coroutine is suspended; a
    // later reading would match the new tenant and let the old tenant's list be saved under it.
    const TenantBinding binding = m_dashboardCacheDao->appDatabase()->binding();
    // C++ forbids co_await inside a catch block, so the failure is kept here and the stored copy
    // is read after the handler ends.
    std::exception_ptr failure;
    try {
        QList<PaymentMethod> methods = co_await m_paymentMethodRemoteSource->getByLocation(locationId);
        sortBySortOrder(methods);
        co_await saveCache(key, methods, binding);
        co_return methods;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("PaymentMethodsRepository.getByLocation") << describeError(failure);
    // A tenant change skips the fallback, as the copy read now could belong to a different tenant
    // than the one the caller asked for.
    if (isTenantChange(failure)) std::rethrow_exception(failure);
    if (auto cached = co_await loadCache(key, true)) co_return std::move(*cached);
    // Doesn't return, so the coroutine needs no co_return after it.
    raiseAsApiFailure(failure, QStringLiteral("No se pudieron cargar métodos de pago"));
}

QCoro::Task<QList<PaymentMethod>> PaymentMethodsRepository::getAllAdmin() {
    if (!m_connectivityGateway->isOnline()) {
        // Passes false so that inactive methods stay in the list, unlike the store read.
        co_return (co_await loadCache(kAdminCacheKey, false)).value_or(QList<PaymentMethod>{});
    }
    const TenantBinding binding = m_dashboardCacheDao->appDatabase()->binding();
    std::exception_ptr failure;
    try {
        const PaginatedResponse<PaymentMethod> page = co_await m_paymentMethodRemoteSource->getPage(1);
        QList<PaymentMethod> methods = page.items;
        sortBySortOrder(methods);
        co_await saveCache(kAdminCacheKey, methods, binding);
        co_return methods;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("PaymentMethodsRepository.getAllAdmin") << describeError(failure);
    if (isTenantChange(failure)) std::rethrow_exception(failure);
    if (auto cached = co_await loadCache(kAdminCacheKey, false)) co_return std::move(*cached);
    raiseAsApiFailure(failure, QStringLiteral("No se pudieron cargar los métodos de pago"));
}

QCoro::Task<> PaymentMethodsRepository::prefetchAdminForOffline() {
    if (!m_connectivityGateway->isOnline()) co_return;
    // One binding covers the whole run: if the tenant changes between pages, the gathered list is
    // refused at the save.
    const TenantBinding binding = m_dashboardCacheDao->appDatabase()->binding();
    QList<PaymentMethod> gathered;
    for (int page = 1; page <= kMaxPrefetchPages; ++page) {
        std::optional<PaginatedResponse<PaymentMethod>> answer;
        try {
            answer = co_await m_paymentMethodRemoteSource->getPage(page);
        } catch (...) {
            break;  // what was gathered so far is still worth keeping
        }
        gathered.append(answer->items);
        // Stops once the pages read cover the total: with 250 methods at 100 per page, 100 and 200
        // fall short and 300 ends the loop after page 3. A total or page size below 1 can't show
        // where the end is, so the loop stops there, and an empty page stops it even if the total
        // promises more. The qint64 cast keeps the product from overflowing int.
        if (answer->total < 1 || answer->pageSize < 1 || qint64(answer->pageSize) * page >= answer->total ||
            answer->items.isEmpty())
            break;
    }
    if (gathered.isEmpty()) co_return;  // an empty gathering never wipes a good copy
    // Sorted after the last page, because sorting page by page wouldn't order methods across
    // pages.
    sortBySortOrder(gathered);
    try {
        co_await saveCache(kAdminCacheKey, gathered, binding);
    } catch (...) {
        // The prefetch is a best effort of the synchronisation run: a failed copy only means the
        // administration list is not available offline until the next run.
    }
}

QCoro::Task<PaymentMethod> PaymentMethodsRepository::create(CreatePaymentMethodRequest request) {
    // Runs before the reference check, so offline the caller gets NetworkException even for a
    // reference that would be refused. Being in a coroutine, the exception surfaces when the task
    // is awaited.
    requireOnline();
    if (request.instrumentReference) refuseFullAccountNumber(*request.instrumentReference);
    co_return co_await m_paymentMethodRemoteSource->create(std::move(request));
}

QCoro::Task<PaymentMethod> PaymentMethodsRepository::update(qint64 id, UpdatePaymentMethodRequest request) {
    requireOnline();
    if (request.isEmpty()) co_return co_await m_paymentMethodRemoteSource->getById(id);
    // The reference is examined only when the request marks it as changed, so editing other fields
    // isn't blocked by a reference already stored.
    if (request.instrumentReferenceChanged) refuseFullAccountNumber(request.instrumentReference);
    co_return co_await m_paymentMethodRemoteSource->update(id, std::move(request));
}

QCoro::Task<> PaymentMethodsRepository::remove(qint64 id) {
    requireOnline();
    co_await m_paymentMethodRemoteSource->remove(id);
}

// Tests the connection at this moment only; a connection lost afterwards surfaces as a failure of
// the remote call itself.
void PaymentMethodsRepository::requireOnline() const {
    if (!m_connectivityGateway->isOnline()) throw NetworkException(kOfflineWriteMessage);
}

QCoro::Task<std::optional<QList<PaymentMethod>>> PaymentMethodsRepository::loadCache(QString key, bool activeOnly) {
    // A failure of the database itself reaches the caller; a damaged copy counts as none.
    const std::optional<QString> text = co_await m_dashboardCacheDao->get(key);
    // No text means no copy, which differs from a stored "[]": that gives an empty list, and a
    // read whose server call failed then returns it instead of raising the failure.
    if (!text || text->isEmpty()) co_return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) co_return std::nullopt;
    QList<PaymentMethod> methods;
    // One unreadable record discards the whole copy, so callers don't mistake a partial list for
    // the full one.
    try {
        for (PaymentMethod &method : jsonf::readObjects(document.array(), &PaymentMethod::fromJson))
            if (!activeOnly || method.isActive) methods.append(std::move(method));
    } catch (const JsonFormatError &) {
        co_return std::nullopt;
    }
    co_return methods;
}

// The list is passed by reference into a coroutine, so the caller must keep it alive until the
// task finishes; the callers here await it at once with a local list.
QCoro::Task<> PaymentMethodsRepository::saveCache(QString key, const QList<PaymentMethod> &methods,
                                                  TenantBinding binding) {
    // Must precede the put, with no co_await in between, so the tenant can't change at a
    // suspension point between the check and the start of the write.
    m_dashboardCacheDao->appDatabase()->ensureBinding(binding);
    QJsonArray array;
    for (const PaymentMethod &method : methods) array.append(method.toJson());
    co_await m_dashboardCacheDao->put(
        std::move(key), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}
