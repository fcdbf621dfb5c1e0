#pragma once
// The state of one sale's detail: read from the local database, confirmed or cancelled there
// (the change is queued for the server by the repository).
#include "core/async/state_holder.h"
#include "features/sales/domain/sale.h"

#include <QString>

#include <functional>
#include <memory>
#include <variant>

class SalesRepository;

struct SaleDetailFetched {
    QString saleId;
    bool operator==(const SaleDetailFetched &) const = default;
};
struct SaleDetailConfirmRequested {
    QString saleId;
    bool operator==(const SaleDetailConfirmRequested &) const = default;
};
struct SaleDetailCancelRequested {
    QString saleId;
    bool operator==(const SaleDetailCancelRequested &) const = default;
};
using SaleDetailEvent = std::variant<SaleDetailFetched, SaleDetailConfirmRequested, SaleDetailCancelRequested>;

struct SaleDetailInitial {
    bool operator==(const SaleDetailInitial &) const = default;
};
struct SaleDetailLoading {
    bool operator==(const SaleDetailLoading &) const = default;
};
struct SaleDetailLoaded {
    Sale sale;
    bool isActionLoading = false;
    int moneyDecimals = 2;  // the base currency's grid, which the sale's figures are shown on
    bool operator==(const SaleDetailLoaded &) const = default;
};
struct SaleDetailActionSuccess {
    Sale sale;
    QString message;
    bool operator==(const SaleDetailActionSuccess &) const = default;
};
struct SaleDetailError {
    QString message;
    bool operator==(const SaleDetailError &) const = default;
};

struct SaleDetailState {
    std::variant<SaleDetailInitial, SaleDetailLoading, SaleDetailLoaded, SaleDetailActionSuccess, SaleDetailError> value;

    SaleDetailState() = default;
    template <typename S>
    SaleDetailState(S state) : value(std::move(state)) {}  // NOLINT: states convert implicitly

    template <typename S>
    bool is() const { return std::holds_alternative<S>(value); }
    template <typename S>
    const S *as() const { return std::get_if<S>(&value); }

    bool operator==(const SaleDetailState &) const = default;
};

// Loads one sale for its detail page or sheet, and confirms or cancels a draft. Confirming needs
// "sale.create" and cancelling "sale.cancel" (the rights the server checks for those calls); an
// action the permission test does not allow, or any action without a test, is refused.
class SaleDetailBloc : public Bloc<SaleDetailState, SaleDetailEvent> {
    Q_OBJECT
public:
    using PermissionTest = std::function<bool(const QString &code)>;

    explicit SaleDetailBloc(std::shared_ptr<SalesRepository> salesRepository, PermissionTest can = {});

    // The signed-in user's permission test (the root view's sign-in holder).
    void setPermissionTest(PermissionTest can) { m_can = std::move(can); }
    bool hasPermissionTest() const { return static_cast<bool>(m_can); }
    bool allows(const QString &code) const { return m_can && m_can(code); }

private:
    QCoro::Task<> runAction(QString saleId, bool confirm);

    std::shared_ptr<SalesRepository> m_salesRepository;
    PermissionTest m_can;
    int m_moneyDecimals = 2;
};
