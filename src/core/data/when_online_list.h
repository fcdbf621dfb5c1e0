#pragma once
#include "core/api/api_exception.h"
#include "core/async/with_timeout.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/log.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace list_policy_detail {
// Keeps the loader alive for as long as its task runs: after the limit the task goes on in the
// background while the caller's frame (and its copy of the loader) is gone.
template <typename T>
QCoro::Task<T> runKeepingLoader(std::shared_ptr<std::function<QCoro::Task<T>()>> loader) {
    co_return co_await (*loader)();
}
}  // namespace list_policy_detail

// Online-first read of anything that also has a local copy (a list, a page, one record): offline
// the local loader answers; online the remote loader gets `limit` (12 s) and the local copy
// stands in for a time-out or any failure except 401/403, which reach the caller so the session
// can end. The remote loader is not cancelled at the limit; its late result is dropped.
template <typename T>
QCoro::Task<T> whenOnlineRemoteWithLocalFallback(std::function<QCoro::Task<T>()> remote,
                                                 std::function<QCoro::Task<T>()> local, QString tag,
                                                 std::shared_ptr<ConnectivityGateway> connectivity,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(12)) {
    if (!connectivity->isOnline()) co_return co_await local();
    std::optional<T> result;
    QString failure;
    bool timedOut = false;
    try {
        auto loader = std::make_shared<std::function<QCoro::Task<T>()>>(std::move(remote));
        result = co_await withTimeout<T>(list_policy_detail::runKeepingLoader<T>(loader), limit);
    } catch (const TimeoutException &e) {
        timedOut = true;
        failure = e.toString();
    } catch (const DeadlineExceeded &e) {
        timedOut = true;
        failure = QString::fromUtf8(e.what());
    } catch (const ApiException &e) {
        const auto status = e.statusCode();
        if (status && (*status == 401 || *status == 403)) throw;
        failure = e.toString();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (result) co_return std::move(*result);
    if (timedOut) {
        LOG_DEBUG("whenOnlineRemoteWithLocalFallback") << "[" << tag << "] timeout, usando datos locales: " << failure;
    } else {
        LOG_DEBUG("whenOnlineRemoteWithLocalFallback") << "[" << tag << "] remoto falló, usando datos locales: " << failure;
    }
    co_return co_await local();
}

// The same for a list.
template <typename T>
QCoro::Task<QList<T>> whenOnlineListRemoteWithLocalFallback(std::function<QCoro::Task<QList<T>>()> remote,
                                                           std::function<QCoro::Task<QList<T>>()> local, QString tag,
                                                           std::shared_ptr<ConnectivityGateway> connectivity,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(12)) {
    return whenOnlineRemoteWithLocalFallback<QList<T>>(std::move(remote), std::move(local), std::move(tag),
                                                       std::move(connectivity), limit);
}
