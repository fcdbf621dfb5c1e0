#pragma once
#include "core/utils/log.h"

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Non-template base so screens can connect to one signal whatever the state type is.
class StateHolderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A closed holder ignores further events and emits nothing more.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

Q_SIGNALS:
    void stateChanged();

protected:
    static void logHandlerFailure(const char *holder, std::exception_ptr error);

private:
    bool m_closed = false;
};

// A state holder with methods: it holds one immutable State value (a struct with a defaulted
// operator==) and emits `stateChanged` only when a new, different value is set.
template <typename S>
class Cubit : public StateHolderBase {
public:
    using State = S;

    explicit Cubit(S initial = S{}, QObject *parent = nullptr)
        : StateHolderBase(parent), m_state(std::move(initial)) {}

    const S &state() const { return m_state; }

protected:
    void emitState(S next) {
        if (isClosed()) return;
        if (next == m_state) {
            letGo(std::move(next));
            return;
        }
        emitChangedState(std::move(next));
    }
    // Sets `next` without comparing it: for a caller that already knows it differs (it compared
    // the large parts elsewhere, off this thread).
    void emitChangedState(S next) {
        if (isClosed()) return;
        S previous = std::exchange(m_state, std::move(next));
        QPointer<StateHolderBase> self(this);
        Q_EMIT stateChanged();
        // After the listeners, which have let go of their copies of the previous state by now.
        if (self) letGo(std::move(previous));
    }
    // Where a state value the holder is done with (the one replaced, or one not set because it was
    // equal) is let go. By default here; a holder whose states carry large containers may send
    // their last copies elsewhere.
    virtual void letGo(S &&done) { S dropped = std::move(done); }

private:
    S m_state;
};

namespace state_detail {
template <typename E, typename V>
struct VariantIndex;
template <typename E, typename... Ts>
struct VariantIndex<E, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool matches[] = {std::is_same_v<E, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (matches[i]) return i;
        return sizeof...(Ts);
    }();
    static_assert(value < sizeof...(Ts), "event type is not part of the event variant");
};
}  // namespace state_detail

// An event-driven state holder. Events are alternatives of a std::variant; each type has one
// handler, registered with `on<E>()`. Handlers run concurrently: each starts when its event
// arrives, even while an earlier one still waits. A handler's exception is logged, never
// propagated into the event loop.
template <typename S, typename EventVariant>
class Bloc : public Cubit<S> {
public:
    using Event = EventVariant;
    using Cubit<S>::Cubit;

    void add(Event event) {
        if (this->isClosed()) return;
        const std::size_t index = event.index();
        if (index >= m_handlers.size() || !m_handlers[index]) {
            LOG_WARN("Bloc.add") << "evento sin manejador: " << index;
            return;
        }
        runHandler(m_handlers[index], std::move(event), QPointer<StateHolderBase>(this), typeid(*this).name());
    }

protected:
    template <typename E>
    void on(std::function<QCoro::Task<>(E)> handler) {
        constexpr std::size_t index = state_detail::VariantIndex<E, Event>::value;
        if (m_handlers.size() < std::variant_size_v<Event>) m_handlers.resize(std::variant_size_v<Event>);
        m_handlers[index] = [handler = std::move(handler)](Event event) -> QCoro::Task<> {
            return handler(std::get<E>(std::move(event)));
        };
    }

private:
    using Handler = std::function<QCoro::Task<>(Event)>;

    static QCoro::Task<> runHandler(Handler handler, Event event, QPointer<StateHolderBase> self,
                                    const char *name) {
        try {
            co_await handler(std::move(event));
        } catch (...) {
            StateHolderBase::logHandlerFailure(name, std::current_exception());
        }
        Q_UNUSED(self);
    }

    std::vector<Handler> m_handlers = std::vector<Handler>(std::variant_size_v<Event>);
};
