/*
 * Runs three independent loads against the repository and publishes their progress in one shared
 * state. Each load raises its own flag and clears the old error, waits for the repository, then
 * emits either the data or a message, lowering the flag in the same step. Loads may overlap, so
 * each emit starts from the state current at that moment and changes only its own fields and the
 * error.
 */
#include "features/settings/presentation/settings_bloc.h"

#include "core/api/api_exception.h"
#include "core/utils/error_text.h"
#include "features/settings/data/settings_repository.h"

#include <QPointer>

#include <exception>

namespace {

// The message shown for a failed load: the server's own text, else a fixed one.
QString failureMessage(std::exception_ptr error, const QString &fallback) {
    // Rethrowing is the way to sort a stored exception by type. The pointer must not be null,
    // which holds because the loads call this only after a catch has filled it.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

SettingsBloc::SettingsBloc(std::shared_ptr<SettingsRepository> repository)
    : m_repository(std::move(repository)) {
    on<SettingsLoaded>([this](SettingsLoaded) { return onSettingsLoaded(); });
    on<SubscriptionLoaded>([this](SubscriptionLoaded) { return onSubscriptionLoaded(); });
    on<CurrenciesLoaded>([this](CurrenciesLoaded) { return onCurrenciesLoaded(); });
    // One generic handler serves the six editing events: it finishes at once without emitting a
    // state.
    auto nothing = [](auto) -> QCoro::Task<> { co_return; };
    on<SettingsUpdated>(nothing);
    on<CurrencyCreated>(nothing);
    on<CurrencyUpdated>(nothing);
    on<CurrencyDeleted>(nothing);
    on<DefaultCurrencySet>(nothing);
    on<ProfileUpdated>(nothing);
}

// Each load clears its flag on any failure, so a failure that is not a server error (an unreadable
// local copy, for instance) cannot leave the screen loading for ever.

QCoro::Task<> SettingsBloc::onSettingsLoaded() {
    // The bloc can be destroyed while the repository call is pending. This pointer lives in the
    // coroutine frame and turns null then, so it can be tested after the wait without touching the
    // bloc.
    QPointer<SettingsBloc> self(this);
    emitState(state().copyWith({.isLoadingSettings = true}, true));
    std::exception_ptr failure;
    try {
        auto settings = std::make_shared<const GroupedSettings>(co_await m_repository->getGroupedSettings());
        if (!self) co_return;
        // state() is read again after the wait and not kept from before it; a saved copy would
        // undo what another load emitted meanwhile.
        emitState(state().copyWith({.settings = settings, .isLoadingSettings = false}));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure path also resumes after the wait, so it needs its own check before using
    // state().
    if (!self) co_return;
    emitState(state().copyWith(
        {.isLoadingSettings = false,
         .error = failureMessage(failure, QStringLiteral("No se pudieron cargar los ajustes"))}));
}

QCoro::Task<> SettingsBloc::onSubscriptionLoaded() {
    QPointer<SettingsBloc> self(this);
    emitState(state().copyWith({.isLoadingSubscription = true}, true));
    std::exception_ptr failure;
    try {
        MySubscription subscription = co_await m_repository->getMySubscription();
        if (!self) co_return;
        // Data and flag change in one emit, so no state shows the new subscription as still
        // loading.
        emitState(state().copyWith({.subscription = subscription, .isLoadingSubscription = false}));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    emitState(state().copyWith(
        {.isLoadingSubscription = false,
         .error = failureMessage(failure, QStringLiteral("No se pudo cargar la suscripción"))}));
}

QCoro::Task<> SettingsBloc::onCurrenciesLoaded() {
    QPointer<SettingsBloc> self(this);
    // The error is shared by the three loads, so starting this one also removes a message left by
    // another.
    emitState(state().copyWith({.isLoadingCurrencies = true}, true));
    std::exception_ptr failure;
    try {
        QList<CurrencyModel> currencies = co_await m_repository->getCurrencies();
        if (!self) co_return;
        emitState(state().copyWith({.currencies = currencies, .isLoadingCurrencies = false}));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    emitState(state().copyWith(
        {.isLoadingCurrencies = false,
         .error = failureMessage(failure, QStringLiteral("No se pudieron cargar las monedas"))}));
}
