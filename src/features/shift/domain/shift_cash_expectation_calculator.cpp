#include "features/shift/domain/shift_cash_expectation_calculator.h"

#include "core/database/app_database.h"
#include "core/database/daos/cash_outflow_cache_dao.h"
#include "core/database/daos/currency_dao.h"
#include "core/database/daos/sale_dao.h"
#include "core/database/daos/sale_return_cache_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/business_day.h"
#include "core/utils/error_text.h"
#include "core/utils/json_fields.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/domain/refund_cash_share.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_request.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

enum class PaymentKind { cash, transfer, other };

using MethodsById = QHash<qint64, PaymentMethod>;

// Cash when the method counts as cash in the register; transfer by the name; anything else,
// an unknown method included, is other money.
// A payment is classified by the method it was taken with: the method as this device knows it
// (active or not, linked to the store or not), else the method's name the payment itself carries.
PaymentKind classify(const SaleOrderPayment &payment, const MethodsById &methods, bool &known) {
    known = false;
    if (!payment.paymentMethodId) return PaymentKind::other;
    const auto found = methods.constFind(*payment.paymentMethodId);
    PaymentMethod method;
    if (found != methods.constEnd()) {
        method = *found;
    } else if (!methods.isEmpty() && payment.paymentMethodName && !payment.paymentMethodName->trimmed().isEmpty()) {
        method.id = *payment.paymentMethodId;
        method.name = *payment.paymentMethodName;
    } else {
        return PaymentKind::other;
    }
    known = true;
    if (method.countsAsCashInRegister()) return PaymentKind::cash;
    const QString name = method.name.toLower();
    if (name.contains(QLatin1String("transfer")) || name.contains(QLatin1String("spei")) ||
        name.contains(QLatin1String("wire")))
        return PaymentKind::transfer;
    return PaymentKind::other;
}

MethodsById byId(const QList<PaymentMethod> &methods) {
    MethodsById out;
    for (const PaymentMethod &method : methods) out.insert(method.id, method);
    return out;
}

// Every method a payment of the store may have been taken with: the store's active, linked ones
// and, from the administration list, those deactivated or unlinked since. Fails when the store's
// list cannot be read.
QCoro::Task<MethodsById> knownMethods(std::shared_ptr<PaymentMethodsRepository> repository, QString locationId) {
    MethodsById methods = byId(co_await repository->getByLocation(locationId));
    try {
        const QList<PaymentMethod> all = co_await repository->getAllAdmin();
        for (const PaymentMethod &method : all)
            if (!methods.contains(method.id)) methods.insert(method.id, method);
    } catch (...) {
        LOG_DEBUG("ShiftCashExpectation") << "lista completa de métodos no disponible; solo los de la tienda: "
                                          << describeError(std::current_exception());
    }
    co_return methods;
}

// A payment of a queued "sale" payload; its amount and method id must be numbers.
SaleOrderPayment queuedPayment(const QJsonValue &element) {
    if (!element.isObject()) throw JsonFormatError("Formato inválido: pago encolado que no es un objeto");
    const QJsonObject object = element.toObject();
    const QJsonValue amount = object.value(QStringLiteral("amount"));
    const QJsonValue methodId = object.value(QStringLiteral("paymentMethodId"));
    if (!amount.isDouble()) throw JsonFormatError("Formato inválido: pago encolado sin \"amount\" numérico");
    if (!methodId.isDouble())
        throw JsonFormatError("Formato inválido: pago encolado sin \"paymentMethodId\" numérico");
    SaleOrderPayment payment;
    payment.amount = amount.toDouble();
    payment.paymentMethodId = qint64(std::trunc(methodId.toDouble()));
    // A payment in another currency: its figure in that currency and the rate it was taken at.
    payment.currencyId = jsonf::optTextForm(object.value(QStringLiteral("currencyId")));
    payment.currencyCode = jsonf::optTextForm(object.value(QStringLiteral("currencyCode")));
    payment.amountForeign = jsonf::lenientDouble(object.value(QStringLiteral("amountForeign")));
    payment.exchangeRateSnapshot = jsonf::lenientDouble(object.value(QStringLiteral("exchangeRateSnapshot")));
    const CreateSaleOrderPaymentRequest asSent = CreateSaleOrderPaymentRequest::fromJson(object);
    payment.tenderDenominations = asSent.tenderDenominations;
    payment.changeDenominations = asSent.changeDenominations;
    return payment;
}

// A sale's own payments; without them, those of its pending queue entry.
QList<SaleOrderPayment> paymentsForSale(const Sale &sale, const QHash<QString, QJsonObject> &queued) {
    if (!sale.payments.isEmpty()) return sale.payments;
    QList<SaleOrderPayment> payments;
    const auto payload = queued.constFind(sale.id);
    if (payload == queued.constEnd()) return payments;
    const QJsonValue list = payload->value(QStringLiteral("payments"));
    if (!list.isArray()) return payments;
    for (const QJsonValue &element : list.toArray()) payments.append(queuedPayment(element));
    return payments;
}

// A cash payment in another currency adds the units of it that stayed in the drawer (the notes
// handed over less those given back, where they were counted; else its figure in that currency)
// and what they were worth at the payment's rate to its currency's line (lines in the order the
// currencies first appear). `worth` holds the unrounded worth of each line.
void addForeignCash(const SaleOrderPayment &payment, QList<ForeignCashTaking> &lines, QList<double> &worth) {
    const QString currencyId = payment.currencyId.value_or(QString()).trimmed();
    if (currencyId.isEmpty() || !payment.amountForeign || !(*payment.amountForeign > 0) ||
        money::isInvalid(*payment.amountForeign) || !payment.exchangeRateSnapshot ||
        !(*payment.exchangeRateSnapshot > 0) || money::isInvalid(*payment.exchangeRateSnapshot))
        return;
    qsizetype at = 0;
    while (at < lines.size() && lines[at].currencyId != currencyId) ++at;
    if (at == lines.size()) {
        ForeignCashTaking line;
        line.currencyId = currencyId;
        line.currencyCode = payment.currencyCode.value_or(QString()).trimmed();
        line.exchangeRate = payment.exchangeRateSnapshot;
        lines.append(line);
        worth.append(0);
    }
    ForeignCashTaking &line = lines[at];
    if (line.currencyCode.isEmpty()) line.currencyCode = payment.currencyCode.value_or(QString()).trimmed();
    if (line.exchangeRate && *line.exchangeRate != *payment.exchangeRateSnapshot) line.exchangeRate.reset();
    const double units = payment.foreignUnitsKept().value_or(*payment.amountForeign);
    line.amountForeign += units;
    worth[at] += units * *payment.exchangeRateSnapshot;
}

// Each figure is rounded once on the base grid and the expected amounts are the sums of those
// rounded rows, as the server books them: the rows shown add up to the total shown, and both
// sides agree to the cent (to the unit, for a base without cents).
void settleFigures(ShiftCashExpectation &e, double openingCash, double cashIn, double transferIn, double otherIn,
                   double outflows, double cashReturned, double transferReturned, double otherReturned, int decimals) {
    e.cashIn = money::round(cashIn, decimals);
    e.transferIn = money::round(transferIn, decimals);
    e.otherIn = money::round(otherIn, decimals);
    e.totalOutflows = money::round(outflows, decimals);
    e.cashReturns = money::round(cashReturned, decimals);
    e.totalReturns = money::round(cashReturned + transferReturned + otherReturned, decimals);
    e.expectedCash =
        money::round(money::round(openingCash, decimals) + e.cashIn - e.totalOutflows - e.cashReturns, decimals);
    e.expectedTransfer = money::round(e.transferIn - money::round(transferReturned, decimals), decimals);
}

}  // namespace

ShiftCashExpectationCalculator::ShiftCashExpectationCalculator(
    std::shared_ptr<SaleDao> saleDao, std::shared_ptr<SyncQueueDao> syncQueueDao,
    std::shared_ptr<CashOutflowCacheDao> cashOutflowCacheDao, std::shared_ptr<SaleReturnCacheDao> saleReturnCacheDao,
    std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository)
    : m_saleDao(std::move(saleDao)),
      m_syncQueueDao(std::move(syncQueueDao)),
      m_cashOutflowCacheDao(std::move(cashOutflowCacheDao)),
      m_saleReturnCacheDao(std::move(saleReturnCacheDao)),
      m_paymentMethodsRepository(std::move(paymentMethodsRepository)) {}

QCoro::Task<QList<Sale>> ShiftCashExpectationCalculator::loadTurnoverSales(QString locationId, QDateTime openedAt,
                                                                         QString shiftLocalId) {
    co_await m_saleDao->backfillShiftIdForOpenTurn(locationId, openedAt, shiftLocalId);
    co_return co_await m_saleDao->getConfirmedSalesForShiftTurnover(locationId, shiftLocalId, openedAt);
}

QCoro::Task<QHash<QString, QJsonObject>> ShiftCashExpectationCalculator::queuedPayloadsFor(QList<Sale> sales) {
    QStringList ids;
    for (const Sale &sale : std::as_const(sales))
        if (sale.payments.isEmpty()) ids.append(sale.id);
    if (ids.isEmpty()) co_return QHash<QString, QJsonObject>();
    co_return co_await m_syncQueueDao->getPendingSalePayloadsForSales(ids);
}

QCoro::Task<ShiftCashExpectationCalculator::PaymentSplit>
ShiftCashExpectationCalculator::splitPaymentsByMethod(QString locationId, QList<Sale> sales) {
    MethodsById methods;
    try {
        methods = co_await knownMethods(m_paymentMethodsRepository, locationId);
    } catch (...) {
        LOG_DEBUG("ShiftCashExpectation") << "métodos de pago no disponibles; se suman cobros sin clasificar: "
                                          << describeError(std::current_exception());
    }
    const QHash<QString, QJsonObject> queued = co_await queuedPayloadsFor(sales);
    PaymentSplit split;
    QList<qint64> order;
    QHash<qint64, double> perMethod;
    QHash<qint64, QString> names;
    QList<double> foreignWorth;
    for (const Sale &sale : std::as_const(sales)) {
        const QList<SaleOrderPayment> payments = paymentsForSale(sale, queued);
        for (const SaleOrderPayment &payment : payments) {
            if (!(payment.amount > 0)) continue;
            bool known = false;
            const PaymentKind kind = classify(payment, methods, known);
            if (kind == PaymentKind::cash) {
                split.cash += payment.amount;
                addForeignCash(payment, split.foreignCash, foreignWorth);
                continue;
            }
            if (kind == PaymentKind::transfer) split.transfer += payment.amount;
            else split.other += payment.amount;
            if (!known) continue;
            const qint64 id = *payment.paymentMethodId;
            if (!perMethod.contains(id)) {
                order.append(id);
                names.insert(id, methods.contains(id) ? methods.value(id).name : payment.paymentMethodName.value_or(QString()));
            }
            perMethod[id] += payment.amount;
        }
    }
    const int decimals = co_await baseDecimals();
    for (const qint64 id : order) {
        const double sum = perMethod.value(id);
        if (sum > money::kPaymentTolerance)
            split.nonCashLines.append(DeclaredNonCashLine{id, money::round(sum, decimals), names.value(id)});
    }
    for (qsizetype i = 0; i < split.foreignCash.size(); ++i) {
        split.foreignCash[i].amountForeign = money::round(split.foreignCash[i].amountForeign, 8);
        split.foreignCash[i].bookedBaseAmount = money::round(foreignWorth[i], decimals);
    }
    co_return split;
}

QCoro::Task<ShiftCashExpectationCalculator::ReturnSplit>
ShiftCashExpectationCalculator::splitReturnsByOriginalSale(QString locationId, QString shiftLocalId,
                                                           QList<Sale> shiftSales) {
    QList<SaleReturnSummary> returns = co_await m_saleReturnCacheDao->listSummariesForShift(shiftLocalId);
    co_return co_await splitReturns(std::move(locationId), std::move(returns), std::move(shiftSales));
}

QCoro::Task<ShiftCashExpectationCalculator::ReturnSplit>
ShiftCashExpectationCalculator::splitReturns(QString locationId, QList<SaleReturnSummary> returns,
                                             QList<Sale> shiftSales) {
    ReturnSplit split;
    if (returns.isEmpty()) co_return split;
    MethodsById methods;
    try {
        methods = co_await knownMethods(m_paymentMethodsRepository, locationId);
    } catch (...) {
        LOG_DEBUG("ShiftCashExpectation")
            << "métodos de pago no disponibles para split de devoluciones; las devoluciones se asumirán como efectivo: "
            << describeError(std::current_exception());
    }
    // The shift's own sales were just read; only a sale of another shift is read again.
    QHash<QString, Sale> loaded;
    for (const Sale &sale : std::as_const(shiftSales)) loaded.insert(sale.id, sale);
    // The original sale of each return worth splitting; its queued payments are then read at once.
    QList<std::optional<Sale>> originals;
    QList<Sale> withSale;
    for (const SaleReturnSummary &summary : returns) {
        std::optional<Sale> sale;
        const QString saleId = summary.saleOrderId.value_or(QString());
        if (summary.totalAmount > 0 && !saleId.isEmpty()) {
            const auto found = loaded.constFind(saleId);
            if (found != loaded.constEnd()) sale = *found;
            else sale = co_await m_saleDao->getById(saleId);
        }
        if (sale && !(sale->total > 0)) sale.reset();
        if (sale && !methods.isEmpty()) withSale.append(*sale);
        originals.append(sale);
    }
    const QHash<QString, QJsonObject> queued = co_await queuedPayloadsFor(withSale);
    const int decimals = co_await baseDecimals();
    // Every return of each sale this device holds, in any shift: a return's cash share is what the
    // ones made before it left of the sale's cash, and all of them give back at most what the sale
    // took in (the server holds them to it; a pending copy cached before that was checked here may
    // claim more).
    QHash<QString, QList<refundcash::ReturnOfSale>> returnsOfSale;
    for (const std::optional<Sale> &sale : std::as_const(originals)) {
        if (!sale || returnsOfSale.contains(sale->id)) continue;
        QList<refundcash::ReturnOfSale> listed;
        for (const SaleReturnSummary &other : co_await m_saleReturnCacheDao->listBySaleOrder(sale->id))
            listed.append(refundcash::ReturnOfSale{other.id, other.createdAt, other.totalAmount});
        returnsOfSale.insert(sale->id, listed);
    }
    for (qsizetype i = 0; i < returns.size(); ++i) {
        double amount = returns[i].totalAmount;
        if (!(amount > 0)) continue;
        const std::optional<Sale> &sale = originals[i];
        double before = 0;
        if (sale) {
            before = refundcash::refundedBefore(
                returnsOfSale.value(sale->id),
                refundcash::ReturnOfSale{returns[i].id, returns[i].createdAt, returns[i].totalAmount});
            amount = std::min(amount, std::max(0.0, sale->total - before));
        }
        if (!sale || methods.isEmpty()) {
            split.cash += money::round(amount, decimals);
            continue;
        }
        double cash = 0, transfer = 0, other = 0;
        const QList<SaleOrderPayment> payments = paymentsForSale(*sale, queued);
        for (const SaleOrderPayment &payment : payments) {
            if (!(payment.amount > 0)) continue;
            bool known = false;
            switch (classify(payment, methods, known)) {
            case PaymentKind::cash: cash += payment.amount; break;
            case PaymentKind::transfer: transfer += payment.amount; break;
            case PaymentKind::other: other += payment.amount; break;
            }
        }
        const double cashShare = refundcash::share(sale->total, cash, !payments.isEmpty(), before, amount, decimals);
        split.cash += cashShare;
        // Transfers go back in the proportion the sale took them; the rest, what the sale left on
        // account included, is other money (it never entered the drawer).
        const double byTransfer = std::max(0.0, std::min(amount - cashShare, amount * (transfer / sale->total)));
        split.transfer += byTransfer;
        split.other += std::max(0.0, amount - cashShare - byTransfer);
    }
    co_return split;
}

QCoro::Task<int> ShiftCashExpectationCalculator::baseDecimals() {
    co_return co_await m_saleDao->appDatabase()->run([](Db &d) { return CurrencyDao::baseDecimalsIn(d); });
}

QCoro::Task<ShiftLocalTurnover> ShiftCashExpectationCalculator::enrichShiftFromLocalSales(Shift shift,
                                                                                          QString shiftLocalId,
                                                                                          QDateTime openedAt) {
    if (shiftLocalId.isEmpty()) co_return ShiftLocalTurnover{shift, std::nullopt, QString()};
    const QString store = QString::number(shift.locationId);
    const QList<Sale> sales = co_await loadTurnoverSales(store, openedAt, shiftLocalId);
    // A withdrawal is in the shift it names, never placed by its time: one recorded here names the
    // shift open when it was made (or none), one pulled the shift the server gave it. Times cannot
    // tell it: a server whose clock runs ahead stamps its own records later than a till's opening.
    co_await m_saleReturnCacheDao->backfillShiftIdForOpenTurn(store, openedAt, shiftLocalId);

    ShiftCashExpectation expectation;
    double salesSum = 0;
    for (const Sale &sale : std::as_const(sales)) salesSum += sale.total;
    expectation.totalSales = money::round(salesSum);
    const double outflows = co_await m_cashOutflowCacheDao->sumForShift(shiftLocalId);
    const PaymentSplit payments = co_await splitPaymentsByMethod(store, sales);
    expectation.nonCashLines = payments.nonCashLines;
    expectation.foreignCash = payments.foreignCash;
    const ReturnSplit returns = co_await splitReturnsByOriginalSale(store, shiftLocalId, sales);
    settleFigures(expectation, shift.openingCash, payments.cash, payments.transfer, payments.other, outflows,
                  returns.cash, returns.transfer, returns.other, co_await baseDecimals());
    expectation.salesCount = int(sales.size());

    Shift::Totals totals;
    totals.expectedCash = expectation.expectedCash;
    totals.totalOutflows = expectation.totalOutflows;
    totals.totalReturns = expectation.totalReturns;
    totals.totalSales = expectation.totalSales;
    co_return ShiftLocalTurnover{shift.copyWith(totals), expectation, shiftLocalId};
}

QCoro::Task<ShiftCashExpectation> ShiftCashExpectationCalculator::expectationForDayOutsideShifts(
    QString locationId, QString day, QDateTime from, QDateTime to, double openingCash) {
    const QString store = locationId.trimmed();
    const QList<Sale> sales = co_await m_saleDao->getConfirmedSalesOutsideShiftsBetween(from, to, store);
    ShiftCashExpectation expectation;
    double salesSum = 0;
    for (const Sale &sale : std::as_const(sales)) salesSum += sale.total;
    expectation.totalSales = money::round(salesSum);
    // The day's first window takes every withdrawal of the day; a later one (after a close of the
    // day) those recorded from its start.
    const QDateTime dayStart = businessday::startOf(QDate::fromString(day.left(10), Qt::ISODate));
    const std::optional<QDateTime> since = dayStart.isValid() && from > dayStart ? std::optional(from) : std::nullopt;
    const double outflows = co_await m_cashOutflowCacheDao->sumForDayOutsideShifts(day, store, since);
    const PaymentSplit payments = co_await splitPaymentsByMethod(store, sales);
    expectation.nonCashLines = payments.nonCashLines;
    expectation.foreignCash = payments.foreignCash;
    QList<SaleReturnSummary> returnList =
        co_await m_saleReturnCacheDao->listSummariesOutsideShiftsBetween(store, from, to);
    const ReturnSplit returns = co_await splitReturns(store, std::move(returnList), sales);
    settleFigures(expectation, openingCash, payments.cash, payments.transfer, payments.other, outflows, returns.cash,
                  returns.transfer, returns.other, co_await baseDecimals());
    expectation.salesCount = int(sales.size());
    co_return expectation;
}

QCoro::Task<QList<DeclaredNonCashLine>> ShiftCashExpectationCalculator::declaredNonCashLinesForShift(
    qint64 locationId, QString shiftLocalId, QDateTime openedAt) {
    const QString store = QString::number(locationId);
    const QList<Sale> sales = co_await loadTurnoverSales(store, openedAt, shiftLocalId);
    const PaymentSplit split = co_await splitPaymentsByMethod(store, sales);
    co_return split.nonCashLines;
}
