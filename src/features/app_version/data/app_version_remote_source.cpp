/*
 * Fetches the app version from the server and unwraps the response down to its JSON object. Any
 * other payload raises InvalidVersionResponse before it is used. The object goes to
 * businessday::learnFrom first, so that call happens even if building the version info then fails.
 */
#include "features/app_version/data/app_version_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/business_day.h"

QCoro::Task<AppVersionInfo> AppVersionRemoteSource::getVersion(CancellationTokenPtr cancellation) {
    RequestOptions options;
    options.context.cancellation = std::move(cancellation);
    const ApiResponse response = co_await m_apiClient->get(QStringLiteral("/app/version"), {}, std::move(options));
    const QJsonValue payload = unwrapFully(response.data);
    if (!payload.isObject()) throw InvalidVersionResponse();
    businessday::learnFrom(payload.toObject());
    co_return AppVersionInfo::fromJson(payload.toObject());
}
