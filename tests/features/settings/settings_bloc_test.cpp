/*
 * Checks how the settings bloc turns events into state, with a fake repository in place of the
 * data layer. The three loads share one table that pairs an event with two predicates, and the
 * success and failure tests run through it, so a new load needs just a new row there. Events that
 * would edit settings are checked to leave the state alone.
 */
#include "core/api/api_exception.h"
#include "features/settings/data/settings_repository.h"
#include "features/settings/presentation/settings_bloc.h"
#include "support/wait_until.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// One error serves the three reads: while it is set, whichever read the bloc asks for fails, and
// setting it back to null makes them succeed again. The throw happens inside the coroutine, so it
// surfaces where the task is awaited.
class FakeSettingsRepository : public SettingsRepository {
public:
    QCoro::Task<GroupedSettings> getGroupedSettings() override {
        if (error) std::rethrow_exception(error);
        GroupedSettings s;
        s.company = QJsonObject{{"name", "Tienda"}};
        co_return s;
    }
    QCoro::Task<MySubscription> getMySubscription() override {
        if (error) std::rethrow_exception(error);
        MySubscription s;
        s.planName = QStringLiteral("Pro");
        co_return s;
    }
    QCoro::Task<QList<CurrencyModel>> getCurrencies() override {
        if (error) std::rethrow_exception(error);
        CurrencyModel c;
        // One currency is enough to tell a finished load from the empty list of a fresh state.
        c.id = QStringLiteral("1");
        co_return QList<CurrencyModel>{c};
    }
    std::exception_ptr error;
};

// The loading predicate looks at this load's own flag, and loaded at the exact value the fake
// returns, so another load's result cannot satisfy it.
struct Load {
    const char *name;
    SettingsEvent event;
    std::function<bool(const SettingsState &)> loading;
    std::function<bool(const SettingsState &)> loaded;
};

std::vector<Load> loads() {
    return {
        {"settings", SettingsLoaded{}, [](const SettingsState &s) { return s.isLoadingSettings; },
         [](const SettingsState &s) { return s.settings && s.settings->company.value("name") == "Tienda"; }},
        {"subscription", SubscriptionLoaded{}, [](const SettingsState &s) { return s.isLoadingSubscription; },
         [](const SettingsState &s) { return s.subscription && s.subscription->planName == "Pro"; }},
        {"currencies", CurrenciesLoaded{}, [](const SettingsState &s) { return s.isLoadingCurrencies; },
         [](const SettingsState &s) { return s.currencies.size() == 1; }},
    };
}

}  // namespace

TEST(SettingsBloc, EachLoadFillsItsFieldAndClearsItsFlag) {
    for (const Load &load : loads()) {
        SCOPED_TRACE(load.name);
        auto repo = std::make_shared<FakeSettingsRepository>();
        // A new bloc for each row, so no value or flag is carried over from the load before.
        SettingsBloc bloc(repo);
        bloc.add(load.event);
        ASSERT_TRUE(testsupport::waitUntil([&] { return load.loaded(bloc.state()); }));
        // Read as soon as the value appears, so the flag must be down by then.
        EXPECT_FALSE(load.loading(bloc.state()));
        EXPECT_FALSE(bloc.state().error);
    }
}

TEST(SettingsBloc, AnyFailureClearsTheFlagAndShowsAMessage) {
    for (const Load &load : loads()) {
        for (bool apiFailure : {true, false}) {
            SCOPED_TRACE(std::string(load.name) + (apiFailure ? " api" : " other"));
            auto repo = std::make_shared<FakeSettingsRepository>();
            // The text of a ServerException must reach the state unchanged. For another exception
            // the test asks for some message, without fixing its wording.
            repo->error = apiFailure ? std::make_exception_ptr(ServerException("Servicio caído"))
                                     : std::make_exception_ptr(std::runtime_error("copia dañada"));
            SettingsBloc bloc(repo);
            bloc.add(load.event);
            ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().error.has_value(); }));
            EXPECT_FALSE(load.loading(bloc.state()));
            if (apiFailure) EXPECT_EQ(*bloc.state().error, "Servicio caído");
            else EXPECT_FALSE(bloc.state().error->isEmpty());

            repo->error = nullptr;  // a later load clears the error
            bloc.add(load.event);
            // Waits for the value and not for the error to vanish, which proves that the second
            // load ran to its end on the same bloc.
            ASSERT_TRUE(testsupport::waitUntil([&] { return load.loaded(bloc.state()); }));
            EXPECT_FALSE(bloc.state().error);
        }
    }
}

TEST(SettingsBloc, EditingEventsChangeNothing) {
    SettingsBloc bloc(std::make_shared<FakeSettingsRepository>());
    QSignalSpy spy(&bloc, &StateHolderBase::stateChanged);
    for (SettingsEvent e : {SettingsEvent{SettingsUpdated{}}, SettingsEvent{CurrencyCreated{}},
                            SettingsEvent{CurrencyUpdated{}}, SettingsEvent{CurrencyDeleted{}},
                            SettingsEvent{DefaultCurrencySet{}}, SettingsEvent{ProfileUpdated{}}})
        bloc.add(e);
    // Delivers events already posted, so a signal emitted through the event loop would be counted
    // too.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // Also catches a state that changed without a signal.
    EXPECT_EQ(bloc.state(), SettingsState{});
}
