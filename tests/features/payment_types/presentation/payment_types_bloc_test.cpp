/*
 * Sends events to the bloc over a fake repository and checks the states it publishes. Changes
 * finish asynchronously, so the tests wait for a visible condition before they check the result. A
 * successful add or delete is followed by a new load, while a failed one only sets the message and
 * keeps the list. The fake's load counter tells the two apart.
 */
#include "core/api/api_exception.h"
#include "features/payment_types/fake_payment_method_remote_source.h"
#include "features/payment_types/fake_payment_methods_repository.h"
#include "features/payment_types/presentation/payment_types_bloc.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace {

class PaymentTypesBlocTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo->methods = {methodOf(1, "Efectivo", 0), methodOf(2, "Tarjeta", 5), methodOf(3, "Cheque", 2, false)};
        // Keeps every published state in order, so a test can check the steps in between and not
        // only the final state.
        QObject::connect(&bloc, &StateHolderBase::stateChanged, [this] { states.push_back(bloc.state()); });
    }
    void loadAndWait() {
        // The bloc may already be idle when the event is added, so isLoading alone could end the
        // wait too early. The load counter must rise as well.
        const int before = repo->loads;
        bloc.add(PaymentTypesLoaded{});
        ASSERT_TRUE(testsupport::waitUntil([&] { return repo->loads > before && !bloc.state().isLoading; }));
    }

    std::shared_ptr<FakePaymentMethodsRepository> repo = std::make_shared<FakePaymentMethodsRepository>();
    PaymentTypesBloc bloc{repo};
    std::vector<PaymentTypesState> states;
};

}  // namespace

TEST_F(PaymentTypesBlocTest, LoadShowsTheListAndAFixedTextOnFailure) {
    loadAndWait();
    // One load publishes exactly two states: loading, then the result.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].isLoading);
    EXPECT_EQ(states[1].methods.size(), 3);
    EXPECT_FALSE(states[1].error);

    repo->loadError = std::make_exception_ptr(ServerException(QStringLiteral("detalle interno")));
    loadAndWait();
    EXPECT_EQ(bloc.state().error, "No se pudieron cargar los métodos de pago");
    EXPECT_EQ(bloc.state().methods.size(), 3);  // the previous list stays

    // The next load clears the error as it starts.
    repo->loadError = nullptr;
    states.clear();
    // The first state recorded belongs to the start of the load, before the answer arrives, so the
    // error must be gone by then.
    loadAndWait();
    EXPECT_FALSE(states.front().error);
}

TEST_F(PaymentTypesBlocTest, AddTrimsPicksTheNextSortOrderAndReloads) {
    EXPECT_EQ(PaymentTypesBloc::nextSortOrder({}), 0);
    loadAndWait();
    // The sort orders are 0, 5 and 2, so the next is the highest plus one, 6, and not one more
    // than the last in the list.
    EXPECT_EQ(PaymentTypesBloc::nextSortOrder(bloc.state().methods), 6);

    // A blank name does nothing at all.
    states.clear();
    bloc.add(PaymentTypesAdded{QStringLiteral("   "), QStringLiteral("****1")});
    EXPECT_TRUE(repo->created.isEmpty());
    EXPECT_TRUE(states.empty());

    bloc.add(PaymentTypesAdded{QStringLiteral("  Vale "), QStringLiteral("   ")});
    // The fake adds the new method to its own list, and the second load brings it into the state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().methods.size() == 4; }));
    ASSERT_EQ(repo->created.size(), 1);
    EXPECT_EQ(repo->created[0].name, "Vale");
    EXPECT_EQ(repo->created[0].sortOrder, 6);
    EXPECT_FALSE(repo->created[0].instrumentReference);
    EXPECT_EQ(repo->loads, 2);
}

TEST_F(PaymentTypesBlocTest, FailedChangesCarryTheirMessageAndKeepTheList) {
    loadAndWait();
    struct Case {
        PaymentTypesEvent event;
        std::exception_ptr error;
        QString message;
    };
    // Network and API exceptions carry a message meant for the user and it is shown as it is.
    // Other exceptions are replaced by a fixed text for the kind of change.
    const Case cases[] = {
        {PaymentTypesAdded{QStringLiteral("X"), std::nullopt},
         std::make_exception_ptr(NetworkException(PaymentMethodsRepository::kOfflineWriteMessage)),
         PaymentMethodsRepository::kOfflineWriteMessage},
        {PaymentTypesAdded{QStringLiteral("X"), std::nullopt}, std::make_exception_ptr(std::runtime_error("x")),
         "No se pudo crear"},
        {PaymentTypesUpdated{2, {QStringLiteral("Y"), std::nullopt, false, {}}},
         std::make_exception_ptr(std::runtime_error("x")), "No se pudo actualizar"},
        {PaymentTypesDeleted{1}, std::make_exception_ptr(std::runtime_error("x")),
         QString::fromUtf8("No se pudo eliminar (¿en uso en ventas?)")},
        {PaymentTypesDeleted{1}, std::make_exception_ptr(ApiException(QStringLiteral("En uso"), 409)), "En uso"},
    };
    for (const Case &c : cases) {
        repo->writeError = c.error;
        bloc.add(c.event);
        // The wait ends as soon as the message matches, so neighbouring rows need different
        // messages; otherwise the error left by the row before would satisfy it at once.
        ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().error == c.message; })) << c.message.toStdString();
        EXPECT_EQ(bloc.state().methods.size(), 3);
    }
    EXPECT_EQ(repo->loads, 1);  // never reloaded after a failure

    // The same failure again is a new state: the message shows again, and the change's ticket
    // tells its sender that this was its outcome.
    const auto count = states.size();
    // The ticket is taken before the event is sent and comes back in the state with the outcome.
    // The fake still holds the last error of the table, so this delete fails in the same way.
    const int ticket = bloc.takeTicket();
    bloc.add(PaymentTypesDeleted{1, ticket});
    ASSERT_TRUE(testsupport::waitUntil([&] { return states.size() > count; }));
    EXPECT_EQ(bloc.state().error, "En uso");
    EXPECT_EQ(bloc.state().lastChangeError, "En uso");
    EXPECT_EQ(bloc.state().lastChangeTicket, ticket);
    // Failed changes count as finished too: five rows and this one make 6.
    EXPECT_EQ(bloc.state().finishedChanges, int(std::size(cases)) + 1);
}

TEST_F(PaymentTypesBlocTest, HandlersOverlapWhileTheServerWaits) {
    loadAndWait();
    // The fake waits on this event before it removes anything, so method 2 is still listed during
    // the overlapping load and the count is 3 + 1 = 4.
    repo->hold = std::make_shared<AsyncEvent>();
    bloc.add(PaymentTypesDeleted{2});
    repo->methods.append(methodOf(9, "Nuevo", 9));
    loadAndWait();  // a load finishes while the delete still waits
    EXPECT_EQ(bloc.state().methods.size(), 4);
    repo->hold->set();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.state().methods.size() == 3; }));
    // The loads are the first one, the one that overlapped the delete, and the one that follows
    // the delete.
    EXPECT_EQ(repo->loads, 3);
}
