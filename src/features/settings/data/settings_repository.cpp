#include "features/settings/data/settings_repository.h"

#include "core/api/api_exception.h"
#include "core/database/app_database.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/settings_cache_dao.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/error_text.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "features/settings/data/settings_remote_source.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <exception>

namespace {

// A cached entry must still decode to a JSON object; anything else means the copy is damaged.
QJsonObject decodeCachedObject(const QString &text, const char *key) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw JsonFormatError(QStringLiteral("copia local \"%1\" ilegible").arg(QLatin1String(key)).toStdString());
    return document.object();
}

}  // namespace

SettingsRepository::SettingsRepository(std::shared_ptr<SettingsRemoteSource> remote,
                                       std::shared_ptr<CurrencyDao> currencies,
                                       std::shared_ptr<SettingsCacheDao> cache,
                                       std::shared_ptr<ConnectivityGateway> connectivity)
    : m_remote(std::move(remote)),
      m_currencies(std::move(currencies)),
      m_cache(std::move(cache)),
      m_connectivity(std::move(connectivity)) {}

QCoro::Task<GroupedSettings> SettingsRepository::getGroupedSettings() {
    if (!m_connectivity->isOnline()) {
        const std::optional<QString> cached = co_await m_cache->get(kGroupedSettingsKey);
        if (!cached) co_return GroupedSettings{};
        co_return GroupedSettings::fromJson(decodeCachedObject(*cached, "grouped_settings"));
    }
    // Taken before the network wait: an answer that arrives after a sign-out is not written
    // into the next account's copy.
    const TenantBinding binding = m_cache->appDatabase()->binding();
    std::exception_ptr failure;
    try {
        GroupedSettings settings = co_await m_remote->getGroupedSettings();
        const QString json = QString::fromUtf8(QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
        m_cache->appDatabase()->ensureBinding(binding);
        co_await m_cache->put(kGroupedSettingsKey, json);
        co_return settings;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("SettingsRepository.getGroupedSettings") << describeError(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<MySubscription> SettingsRepository::getMySubscription() {
    if (!m_connectivity->isOnline()) {
        const std::optional<QString> cached = co_await m_cache->get(kSubscriptionKey);
        if (!cached) co_return MySubscription{};
        co_return MySubscription::fromJson(decodeCachedObject(*cached, "subscription"));
    }
    const TenantBinding binding = m_cache->appDatabase()->binding();
    std::exception_ptr failure;
    try {
        MySubscription subscription = co_await m_remote->getMySubscription();
        m_cache->appDatabase()->ensureBinding(binding);
        co_await m_cache->put(kSubscriptionKey, QString::fromUtf8(subscription.toCacheJson()));
        co_return subscription;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("SettingsRepository.getMySubscription") << describeError(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<QList<CurrencyModel>> SettingsRepository::getCurrencies() {
    if (!m_connectivity->isOnline()) {
        const auto rows = co_await m_currencies->getAll();
        QList<CurrencyModel> currencies;
        currencies.reserve(rows.size());
        for (const auto &row : rows) currencies.append(CurrencyModel::fromRow(row));
        co_return currencies;
    }
    const TenantBinding binding = m_currencies->appDatabase()->binding();
    std::exception_ptr failure;
    try {
        QList<CurrencyModel> currencies = co_await m_remote->getCurrencies();
        QList<QVariantMap> rows;
        rows.reserve(currencies.size());
        for (const CurrencyModel &currency : currencies) rows.append(currency.toRow());
        m_currencies->appDatabase()->ensureBinding(binding);
        co_await m_currencies->upsertAll(rows);
        co_return currencies;
    } catch (...) {
        failure = std::current_exception();
    }
    LOG_DEBUG("SettingsRepository.getCurrencies") << describeError(failure);
    std::rethrow_exception(failure);
}

namespace {

// Runs one read to its end; the earliest failure of a group of reads is kept in `first`. A read
// the signed-in user may not make (a cashier and the subscription) only goes without its copy:
// nothing on the device depends on it, and it must not count as a failed download every time.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<std::exception_ptr> first) {
    try {
        co_await std::move(task);
    } catch (const ForbiddenException &refused) {
        LOG_DEBUG("SettingsRepository.prefetchOfflineCaches") << "lectura denegada, sin copia: " << refused.what();
    } catch (...) {
        if (!*first) *first = std::current_exception();
    }
}

}  // namespace

QCoro::Task<> SettingsRepository::prefetchOfflineCaches() {
    if (!m_connectivity->isOnline()) co_return;
    // The three reads start at once (tasks run eagerly) and each runs to its end, so every copy
    // that can be written is written before the first failure is raised.
    auto first = std::make_shared<std::exception_ptr>();
    auto settings = settle(getGroupedSettings(), first);
    auto currencies = settle(getCurrencies(), first);
    auto subscription = settle(getMySubscription(), first);
    co_await std::move(settings);
    co_await std::move(currencies);
    co_await std::move(subscription);
    if (*first) std::rethrow_exception(*first);
}
