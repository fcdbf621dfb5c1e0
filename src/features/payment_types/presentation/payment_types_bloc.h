#pragma once
#include "core/async/state_holder.h"
#include "features/payment_types/domain/payment_method.h"
#include "features/payment_types/presentation/payment_types_state.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>

class PaymentMethodsRepository;

struct PaymentTypesLoaded {};
// A change may carry a ticket (PaymentTypesBloc::takeTicket): the state that tells how it came
// back names it, so whoever sent it knows its own outcome while other changes run.
struct PaymentTypesAdded {
    QString name;  // as typed
    std::optional<QString> instrumentReference;
    int ticket = 0;
};
struct PaymentTypesUpdated {
    qint64 id = 0;
    UpdatePaymentMethodRequest request;
    int ticket = 0;
};
struct PaymentTypesDeleted {
    qint64 id = 0;
    int ticket = 0;
};

using PaymentTypesEvent =
    std::variant<PaymentTypesLoaded, PaymentTypesAdded, PaymentTypesUpdated, PaymentTypesDeleted>;

// Payment methods administration: loads every method and adds, edits or deletes them online,
// reloading the list after each successful change. A failed change keeps the list and carries
// its message; only the next load clears it.
class PaymentTypesBloc : public Bloc<PaymentTypesState, PaymentTypesEvent> {
    Q_OBJECT
public:
    explicit PaymentTypesBloc(std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository);

    // The sort order a new method gets: after the largest one listed, 0 for an empty list.
    static qint64 nextSortOrder(const QList<PaymentMethod> &methods);
    int takeTicket() { return ++m_lastTicket; }

private:
    QCoro::Task<> onLoaded();
    QCoro::Task<> onAdded(PaymentTypesAdded event);
    QCoro::Task<> onUpdated(PaymentTypesUpdated event);
    QCoro::Task<> onDeleted(PaymentTypesDeleted event);
    // Reloads after a success; after a failure shows the ApiException's message, else `fallback`.
    void finishChange(std::exception_ptr failure, const QString &fallback, int ticket);

    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
    int m_lastTicket = 0;
};
