#pragma once
#include <memory>

class CashOutflowCacheDao;
class PaymentMethodsRepository;
class SaleDao;
class SaleReturnCacheDao;
class SyncQueueDao;

// Computes the cash a shift should hold from its sales, returns and withdrawals.
// TODO: only the wiring exists; the computation comes with the shift work.
class ShiftCashExpectationCalculator {
public:
    ShiftCashExpectationCalculator(std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SyncQueueDao> syncQueueDao, std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao, std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao, std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository)
        : m_saleDao(std::move(saleDao)), m_syncQueueDao(std::move(syncQueueDao)), m_cashOutflowCacheDao(std::move(cashOutflowCacheDao)), m_saleReturnCacheDao(std::move(saleReturnCacheDao)), m_paymentMethodsRepository(std::move(paymentMethodsRepository)) {}
    virtual ~ShiftCashExpectationCalculator() = default;

private:
    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<CashOutflowCacheDao> m_cashOutflowCacheDao;
    std::shared_ptr<SaleReturnCacheDao> m_saleReturnCacheDao;
    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
};
