/*
 * Checks a state holder driven in two ways: a cubit whose state is set directly, and a bloc whose
 * events go to coroutine handlers. The cubit test counts stateChanged signals, while the bloc
 * tests read the state and the order vector that the handlers fill.
 */
#include "core/async/state_holder.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
struct CounterState {
    int value = 0;
    QString message;
    bool operator==(const CounterState &) const = default;
};

class CounterCubit : public Cubit<CounterState> {
public:
    // Carries the current message over, so two calls with the same v give equal states.
    void set(int v) { emitState({v, state().message}); }
};

struct Slow { int ms; QString tag; };
struct Fast { QString tag; };
struct Boom {};
using CounterEvent = std::variant<Slow, Fast, Boom>;

class CounterBloc : public Bloc<CounterState, CounterEvent> {
public:
    CounterBloc() {
        on<Slow>([this](Slow e) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(e.ms));
            order.push_back(e.tag);
            // The state is read after the wait, not before: the fast handler has made value 1 by
            // then, so this gives 2.
            emitState({state().value + 1, e.tag});
        });
        on<Fast>([this](Fast e) -> QCoro::Task<> {
            order.push_back(e.tag);
            emitState({state().value + 1, e.tag});
            co_return;
        });
        on<Boom>([](Boom) -> QCoro::Task<> {
            throw std::runtime_error("handler failed");
            // Never reached, but it makes the lambda a coroutine, so the exception travels through
            // the returned task.
            co_return;
        });
    }
    std::vector<QString> order;
};
}  // namespace

TEST(StateHolder, EqualStateIsNotEmittedAgain) {
    CounterCubit cubit;
    QSignalSpy spy(&cubit, &StateHolderBase::stateChanged);
    cubit.set(0);  // equal to the initial state
    EXPECT_EQ(spy.count(), 0);
    cubit.set(1);
    cubit.set(1);
    EXPECT_EQ(spy.count(), 1);
    cubit.set(2);
    EXPECT_EQ(spy.count(), 2);
    cubit.close();
    // After close() a different value neither signals nor replaces the state, which stays at 2.
    cubit.set(3);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(cubit.state().value, 2);
}

TEST(StateHolder, EventsAreHandledConcurrently) {
    CounterBloc bloc;
    bloc.add(Slow{60, "slow"});
    bloc.add(Fast{"fast"});
    // The fast handler finished while the slow one was still waiting.
    EXPECT_EQ(bloc.order, std::vector<QString>{"fast"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bloc.order.size() == 2; }));
    EXPECT_EQ(bloc.order, (std::vector<QString>{"fast", "slow"}));
    EXPECT_EQ(bloc.state().value, 2);
}

TEST(StateHolder, AHandlerExceptionIsCaughtAndTheBlocGoesOn) {
    CounterBloc bloc;
    EXPECT_NO_THROW(bloc.add(Boom{}));
    bloc.add(Fast{"after"});
    EXPECT_EQ(bloc.state().message, "after");
}
