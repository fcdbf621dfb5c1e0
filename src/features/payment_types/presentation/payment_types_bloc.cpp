/*
 * Handles loads and changes of payment methods as coroutines that call the repository and publish
 * what came back as states. A load replaces the list, or sets a fixed error text. The three kinds
 * of change share one path: outcomeOf turns an exception into a value, and finishChange publishes
 * it under the sender's ticket and asks for a new load after a success. The list is therefore
 * never patched locally.
 */
#include "features/payment_types/presentation/payment_types_bloc.h"

#include "core/api/api_exception.h"
#include "features/payment_types/data/payment_methods_repository.h"

#include <QPointer>

#include <algorithm>
#include <exception>

PaymentTypesBloc::PaymentTypesBloc(std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository)
    : m_paymentMethodsRepository(std::move(paymentMethodsRepository)) {
    // Events are passed by value because a coroutine keeps its parameters in its own frame, where
    // they outlive each co_await.
    on<PaymentTypesLoaded>([this](PaymentTypesLoaded) { return onLoaded(); });
    on<PaymentTypesAdded>([this](PaymentTypesAdded event) { return onAdded(std::move(event)); });
    on<PaymentTypesUpdated>([this](PaymentTypesUpdated event) { return onUpdated(std::move(event)); });
    on<PaymentTypesDeleted>([this](PaymentTypesDeleted event) { return onDeleted(event); });
}

qint64 PaymentTypesBloc::nextSortOrder(const QList<PaymentMethod> &methods) {
    // Needed before the search: max_element on an empty list returns end(), which must not be
    // dereferenced.
    if (methods.isEmpty()) return 0;
    // The list need not be sorted: orders 3, 10 and 5 give 11.
    const auto largest = std::max_element(methods.begin(), methods.end(), [](const auto &a, const auto &b) {
        return a.sortOrder < b.sortOrder;
    });
    return largest->sortOrder + 1;
}

// Every handler keeps its own reference to the repository, so a page closed while a call waits
// leaves the call safe; nothing is emitted after the holder is gone.

QCoro::Task<> PaymentTypesBloc::onLoaded() {
    QPointer<PaymentTypesBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    // Emitted before the first wait, so the page can show its spinner while the call runs.
    emitState(state().copyWith({.isLoading = true}, true));
    bool failed = false;
    try {
        QList<PaymentMethod> methods = co_await repository->getAllAdmin();
        if (!self) co_return;
        emitState(state().copyWith({.methods = std::move(methods), .isLoading = false}));
    } catch (...) {
        failed = true;
    }
    if (!failed || !self) co_return;
    // The server's words are never shown for a load: one fixed text whatever failed.
    emitState(state().copyWith(
        {.isLoading = false, .error = QStringLiteral("No se pudieron cargar los métodos de pago")}));
}

namespace {

// How a change ended: its failure, or none once it succeeded. (A task cannot carry a bare
// exception_ptr, so it travels in a struct.)
struct ChangeOutcome {
    std::exception_ptr failure;
};

// Gives the change handlers one path for success and failure. The value of the finished task is
// dropped, because the reload brings the new list.
template <typename T>
QCoro::Task<ChangeOutcome> outcomeOf(QCoro::Task<T> change) {
    try {
        co_await std::move(change);
    } catch (...) {
        co_return ChangeOutcome{std::current_exception()};
    }
    co_return ChangeOutcome{};
}

}  // namespace

QCoro::Task<> PaymentTypesBloc::onAdded(PaymentTypesAdded event) {
    const QString name = event.name.trimmed();
    // Ends without any state, so a sender waiting for its ticket would hear nothing; the add
    // dialog filters blank names before sending.
    if (name.isEmpty()) co_return;
    QPointer<PaymentTypesBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    CreatePaymentMethodRequest request;
    request.name = name;
    request.sortOrder = nextSortOrder(state().methods);
    const QString reference = event.instrumentReference.value_or(QString()).trimmed();
    if (!reference.isEmpty()) request.instrumentReference = reference;
    const ChangeOutcome outcome = co_await outcomeOf(repository->create(std::move(request)));
    if (self) finishChange(outcome.failure, QStringLiteral("No se pudo crear"), event.ticket);
}

QCoro::Task<> PaymentTypesBloc::onUpdated(PaymentTypesUpdated event) {
    QPointer<PaymentTypesBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    const int ticket = event.ticket;
    const ChangeOutcome outcome = co_await outcomeOf(repository->update(event.id, std::move(event.request)));
    if (self) finishChange(outcome.failure, QStringLiteral("No se pudo actualizar"), ticket);
}

QCoro::Task<> PaymentTypesBloc::onDeleted(PaymentTypesDeleted event) {
    QPointer<PaymentTypesBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    const ChangeOutcome outcome = co_await outcomeOf(repository->remove(event.id));
    if (self) finishChange(outcome.failure, QStringLiteral("No se pudo eliminar (¿en uso en ventas?)"), event.ticket);
}

void PaymentTypesBloc::finishChange(std::exception_ptr failure, const QString &fallback, int ticket) {
    // Works on a copy of the current state, so the list stays as it was whichever way the change
    // ended.
    PaymentTypesState next = state();
    ++next.finishedChanges;
    next.lastChangeTicket = ticket;
    if (!failure) {
        next.error.reset();
        next.lastChangeError.reset();
        // Emitted before the reload is requested, so the waiting dialog can close without
        // depending on how that load goes.
        emitState(next);
        add(PaymentTypesLoaded{});  // a successful change reloads the list
        return;
    }
    QString message = fallback;
    // Rethrowing is how the type behind an exception_ptr is found; anything but an ApiException
    // leaves the fallback text in place.
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &e) {
        message = e.message();
    } catch (...) {
    }
    // Two readers: the page shows error, while the dialog that holds this ticket reads
    // lastChangeError.
    next.error = message;
    next.lastChangeError = message;
    emitState(next);
}
