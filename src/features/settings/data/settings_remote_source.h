#pragma once
#include "features/settings/domain/currency_model.h"
#include "features/settings/domain/grouped_settings.h"
#include "features/settings/domain/my_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

class ApiClient;

// The settings area of the back office: grouped settings, the currency list and the subscription
// summary. Failures arrive as the ApiException family; an unreadable answer as JsonFormatError.
class SettingsRemoteSource {
public:
    explicit SettingsRemoteSource(std::shared_ptr<ApiClient> api);
    virtual ~SettingsRemoteSource() = default;

    virtual QCoro::Task<GroupedSettings> getGroupedSettings();
    // In the server's order; a payload that is not a list gives an empty list.
    virtual QCoro::Task<QList<CurrencyModel>> getCurrencies();
    virtual QCoro::Task<MySubscription> getMySubscription();

private:
    std::shared_ptr<ApiClient> m_api;
};
