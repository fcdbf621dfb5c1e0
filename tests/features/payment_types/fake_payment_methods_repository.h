#pragma once
// A PaymentMethodsRepository for the administration holder and screen: the list and the outcome
// of each change are set by the test; writes can be held until the test releases them. A store's
// list (getByLocation) is `methods` too, and can be held on its own gate.
#include "core/async/async_event.h"
#include "features/payment_types/data/payment_methods_repository.h"

#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class FakePaymentMethodsRepository : public PaymentMethodsRepository {
public:
    QCoro::Task<QList<PaymentMethod>> getAllAdmin() override {
        ++loads;
        if (loadError) std::rethrow_exception(loadError);
        co_return QList<PaymentMethod>(adminMethods ? *adminMethods : methods);
    }
    QCoro::Task<QList<PaymentMethod>> getByLocation(QString locationId) override {
        locationLoads.append(locationId);
        auto gate = locationHold;
        if (gate) co_await gate->wait();
        if (loadError) std::rethrow_exception(loadError);
        co_return QList<PaymentMethod>(methods);
    }
    QCoro::Task<PaymentMethod> create(CreatePaymentMethodRequest request) override {
        created.append(request);
        co_await waitForHold();
        if (writeError) std::rethrow_exception(writeError);
        PaymentMethod m;
        m.id = 1000 + created.size();
        m.name = request.name.trimmed();
        m.sortOrder = request.sortOrder;
        m.instrumentReference = request.instrumentReference;
        methods.append(m);
        co_return m;
    }
    QCoro::Task<PaymentMethod> update(qint64 id, UpdatePaymentMethodRequest request) override {
        updated.append({id, request});
        co_await waitForHold();
        if (writeError) std::rethrow_exception(writeError);
        co_return PaymentMethod{};
    }
    QCoro::Task<> remove(qint64 id) override {
        removed.append(id);
        co_await waitForHold();
        if (writeError) std::rethrow_exception(writeError);
        methods.removeIf([id](const PaymentMethod &m) { return m.id == id; });
    }

    QList<PaymentMethod> methods;
    // The administration list (every method, inactive ones included) when it differs from `methods`.
    std::optional<QList<PaymentMethod>> adminMethods;
    std::exception_ptr loadError;
    std::exception_ptr writeError;
    std::shared_ptr<AsyncEvent> hold;  // when set, every write waits for it
    std::shared_ptr<AsyncEvent> locationHold;  // when set, every store read waits for it
    QStringList locationLoads;                 // the store id of each getByLocation
    int loads = 0;
    QList<CreatePaymentMethodRequest> created;
    QList<std::pair<qint64, UpdatePaymentMethodRequest>> updated;
    QList<qint64> removed;

private:
    QCoro::Task<> waitForHold() {
        auto gate = hold;
        if (gate) co_await gate->wait();
    }
};
