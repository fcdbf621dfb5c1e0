/*
 * Fetches the grouped settings, the currency list and the subscription summary with one GET each.
 * Each answer goes through unwrapFully before its shape is checked, so the models parse only the
 * inner payload. Nothing is stored or retried here, and errors pass to the awaiting caller.
 */
#include "features/settings/data/settings_remote_source.h"

#include "core/api/api_client.h"
#include "core/api/unwrap.h"
#include "core/utils/json_fields.h"

#include <QJsonArray>

namespace {

// Needed because toObject on a non-object quietly gives an empty object, which would make a bad
// answer look like empty data.
QJsonObject requireObject(const QJsonValue &payload, const char *what) {
    if (!payload.isObject())
        throw JsonFormatError(QStringLiteral("%1: la respuesta no es un objeto").arg(QLatin1String(what)).toStdString());
    return payload.toObject();
}

}  // namespace

SettingsRemoteSource::SettingsRemoteSource(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<GroupedSettings> SettingsRemoteSource::getGroupedSettings() {
    const ApiResponse response = co_await m_api->get(QStringLiteral("/setting/grouped"));
    co_return GroupedSettings::fromJson(requireObject(unwrapFully(response.data), "ajustes agrupados"));
}

QCoro::Task<QList<CurrencyModel>> SettingsRemoteSource::getCurrencies() {
    const ApiResponse response = co_await m_api->get(QStringLiteral("/currency"));
    const QJsonValue payload = unwrapFully(response.data);
    QList<CurrencyModel> currencies;
    if (!payload.isArray()) co_return currencies;
    const QJsonArray entries = payload.toArray();
    currencies.reserve(entries.size());
    // One entry that is not an object fails the whole list: [{…}, 5] throws and does not return
    // the first currency alone.
    for (const QJsonValue &entry : entries) currencies.append(CurrencyModel::fromJson(requireObject(entry, "moneda")));
    co_return currencies;
}

QCoro::Task<MySubscription> SettingsRemoteSource::getMySubscription() {
    const ApiResponse response = co_await m_api->get(QStringLiteral("/subscription/my-subscription"));
    co_return MySubscription::fromJson(requireObject(unwrapFully(response.data), "suscripción"));
}
