/*
 * Tests fill the public fields first and then run the code that calls this source. Each call is
 * logged before a scripted error is thrown, so failed requests appear in the log too. Lists are
 * returned as copies, which lets the same script answer repeated calls. Writes only record what
 * they were given and leave the stored lists alone.
 */
#pragma once
// A PaymentMethodRemoteSource answering from memory: scripted store lists and pages, optional
// failures, and a record of every call.
#include "features/payment_types/data/payment_method_remote_source.h"

#include <QStringList>

#include <exception>
#include <map>

class FakePaymentMethodRemoteSource : public PaymentMethodRemoteSource {
public:
    // The overrides below work on the fields alone and do not touch the base's pointer.
    FakePaymentMethodRemoteSource() : PaymentMethodRemoteSource(nullptr) {}

    QCoro::Task<QList<PaymentMethod>> getByLocation(QString locationId) override {
        calls << QStringLiteral("byLocation:") + locationId;
        if (byLocationError) std::rethrow_exception(byLocationError);
        co_return QList<PaymentMethod>(byLocation);
    }
    QCoro::Task<PaginatedResponse<PaymentMethod>> getPage(int page) override {
        calls << QStringLiteral("page:%1").arg(page);
        if (auto failure = pageErrors.find(page); failure != pageErrors.end()) std::rethrow_exception(failure->second);
        PaginatedResponse<PaymentMethod> answer;
        answer.page = page;
        answer.pageSize = pageSize;
        answer.total = total.value_or(static_cast<int>(all.size()));
        // Pages count from 1: page 3 at 100 per page starts at index 200, and with 250 methods mid
        // returns the last 50. A page past the end has no items but still reports the total.
        const qsizetype from = qsizetype(page - 1) * pageSize;
        if (from < all.size()) answer.items = all.mid(from, pageSize);
        co_return answer;
    }
    QCoro::Task<PaymentMethod> getById(qint64 id) override {
        calls << QStringLiteral("getById:%1").arg(id);
        for (const PaymentMethod &m : all)
            if (m.id == id) co_return PaymentMethod(m);
        // A plain runtime_error, so an unknown id does not look like an API error.
        throw std::runtime_error("no existe");
    }
    QCoro::Task<PaymentMethod> create(CreatePaymentMethodRequest request) override {
        calls << QStringLiteral("create");
        lastCreate = request;
        PaymentMethod m;
        m.id = 900;
        m.name = request.name;
        co_return m;
    }
    QCoro::Task<PaymentMethod> update(qint64 id, UpdatePaymentMethodRequest request) override {
        calls << QStringLiteral("update:%1").arg(id);
        lastUpdate = request;
        // Only the id is filled in; the changed values have to be read from lastUpdate.
        PaymentMethod m;
        m.id = id;
        co_return m;
    }
    QCoro::Task<> remove(qint64 id) override {
        calls << QStringLiteral("remove:%1").arg(id);
        co_return;
    }

    QList<PaymentMethod> byLocation;
    std::exception_ptr byLocationError;
    QList<PaymentMethod> all;
    int pageSize = 100;
    std::optional<int> total;  // the reported total; the real count when unset
    std::map<int, std::exception_ptr> pageErrors;
    QStringList calls;
    std::optional<CreatePaymentMethodRequest> lastCreate;
    std::optional<UpdatePaymentMethodRequest> lastUpdate;
};

// Builds a method with the fields that listing and sorting depend on; the others keep their
// defaults.
inline PaymentMethod methodOf(qint64 id, QString name, qint64 sortOrder, bool active = true) {
    PaymentMethod m;
    m.id = id;
    m.name = std::move(name);
    m.sortOrder = sortOrder;
    m.isActive = active;
    return m;
}
