#pragma once
#include "core/async/state_holder.h"
#include "features/settings/presentation/settings_state.h"

#include <memory>
#include <variant>

class SettingsRepository;

struct SettingsLoaded {};
struct SettingsUpdated {};
struct SubscriptionLoaded {};
struct CurrenciesLoaded {};
struct CurrencyCreated {};
struct CurrencyUpdated {};
struct CurrencyDeleted {};
struct DefaultCurrencySet {};
struct ProfileUpdated {};

using SettingsEvent = std::variant<SettingsLoaded, SettingsUpdated, SubscriptionLoaded, CurrenciesLoaded,
                                   CurrencyCreated, CurrencyUpdated, CurrencyDeleted, DefaultCurrencySet,
                                   ProfileUpdated>;

// Loads the grouped settings, the subscription summary and the currencies into one state. The
// editing events are accepted and change nothing: settings are edited in the back office.
class SettingsBloc : public Bloc<SettingsState, SettingsEvent> {
public:
    explicit SettingsBloc(std::shared_ptr<SettingsRepository> repository);

private:
    QCoro::Task<> onSettingsLoaded();
    QCoro::Task<> onSubscriptionLoaded();
    QCoro::Task<> onCurrenciesLoaded();

    std::shared_ptr<SettingsRepository> m_repository;
};
