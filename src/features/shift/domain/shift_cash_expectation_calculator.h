#pragma once
// Works out, from the local store alone, what a shift has taken and how much cash its drawer must
// hold: the shift's sales and their payments split into cash, transfer and other money, the till
// withdrawals, and the returns split in the proportions of the payments of the sales they refund.
// Offline sales whose payments are still only in the sync queue are read from their queued entry.
#include "features/shift/domain/shift.h"
#include "core/utils/business_day.h"
#include "features/shift/domain/shift_close.h"
#include "features/shift/domain/shift_results.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

class CashOutflowCacheDao;
class PaymentMethodsRepository;
class SaleDao;
class SaleReturnCacheDao;
class SyncQueueDao;
struct Sale;
struct SaleOrderPayment;
struct SaleReturnSummary;

class ShiftCashExpectationCalculator {
public:
    ShiftCashExpectationCalculator(std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SyncQueueDao> syncQueueDao,
                                   std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao,
                                   std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao,
                                   std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository);
    virtual ~ShiftCashExpectationCalculator() = default;

    // The shift with its four totals recomputed, the expectation and the local id. Attaches the
    // store's unassigned sales, withdrawals and returns since the opening to the shift first. An
    // empty local id answers the shift unchanged without an expectation. Unavailable payment
    // methods do not stop it (payments then count as other money, returns as cash); a queued
    // payment without a numeric amount or method id, or a failure of the local store, does.
    virtual QCoro::Task<ShiftLocalTurnover> enrichShiftFromLocalSales(Shift shift, QString shiftLocalId,
                                                                      QDateTime openedAt);
    // The same expectation for a store's business day (YYYY-MM-DD) outside every shift: the sales
    // and returns made in [from, to) and the day's withdrawals that no shift holds (from `from` on
    // when it starts after the day did), with the given opening cash. Attaches nothing to any shift.
    virtual QCoro::Task<ShiftCashExpectation> expectationForDayOutsideShifts(QString locationId, QString day,
                                                                             QDateTime from, QDateTime to,
                                                                             double openingCash);
    // The non-cash lines alone, loaded and split the same way.
    virtual QCoro::Task<QList<DeclaredNonCashLine>> declaredNonCashLinesForShift(qint64 locationId,
                                                                                QString shiftLocalId,
                                                                                QDateTime openedAt);

private:
    struct PaymentSplit {
        double cash = 0, transfer = 0, other = 0;
        QList<DeclaredNonCashLine> nonCashLines;
        QList<ForeignCashTaking> foreignCash;
    };
    struct ReturnSplit {
        double cash = 0, transfer = 0, other = 0;
    };

    // Decimals of the base currency as this device stores it: the grid every figure goes on.
    QCoro::Task<int> baseDecimals();
    QCoro::Task<QList<Sale>> loadTurnoverSales(QString locationId, QDateTime openedAt, QString shiftLocalId);
    // The pending queue payloads of those of `sales` that hold no payments of their own.
    QCoro::Task<QHash<QString, QJsonObject>> queuedPayloadsFor(QList<Sale> sales);
    QCoro::Task<PaymentSplit> splitPaymentsByMethod(QString locationId, QList<Sale> sales);
    QCoro::Task<ReturnSplit> splitReturnsByOriginalSale(QString locationId, QString shiftLocalId,
                                                        QList<Sale> shiftSales);
    QCoro::Task<ReturnSplit> splitReturns(QString locationId, QList<SaleReturnSummary> returns,
                                          QList<Sale> shiftSales);

    std::shared_ptr<SaleDao> m_saleDao;
    std::shared_ptr<SyncQueueDao> m_syncQueueDao;
    std::shared_ptr<CashOutflowCacheDao> m_cashOutflowCacheDao;
    std::shared_ptr<SaleReturnCacheDao> m_saleReturnCacheDao;
    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
};
