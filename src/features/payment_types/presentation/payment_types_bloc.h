#pragma once
#include "core/async/state_holder.h"

#include <QString>

#include <memory>
#include <variant>

class PaymentMethodsRepository;

// TODO: the state holder of its screen comes with its feature; this one holds no data yet.
struct PaymentTypesState {
    bool operator==(const PaymentTypesState &) const = default;
};
using PaymentTypesEvent = std::variant<std::monostate>;

// Payment methods administration.
class PaymentTypesBloc : public Bloc<PaymentTypesState, PaymentTypesEvent> {
    Q_OBJECT
public:
    explicit PaymentTypesBloc(std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository) : m_paymentMethodsRepository(std::move(paymentMethodsRepository)) {
    }

private:
    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
};
