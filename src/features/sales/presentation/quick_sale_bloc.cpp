#include "features/sales/presentation/quick_sale_bloc.h"

#include "core/api/api_exception.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/payment_types/data/payment_methods_repository.h"
#include "features/sales/presentation/quick_sale_rules.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

using namespace quick_sale;

QuickSaleBloc::QuickSaleBloc(std::shared_ptr<CatalogRepository> catalogRepository,
                             std::shared_ptr<InventoryRepository> inventoryRepository,
                             std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository,
                             std::shared_ptr<SalesRepository> salesRepository,
                             std::shared_ptr<ShiftRepository> shiftRepository, QuickSaleState initial)
    : Bloc(std::move(initial)),
      m_catalogRepository(std::move(catalogRepository)),
      m_inventoryRepository(std::move(inventoryRepository)),
      m_paymentMethodsRepository(std::move(paymentMethodsRepository)),
      m_salesRepository(std::move(salesRepository)),
      m_shiftRepository(std::move(shiftRepository)) {
    // Synchronous handlers finish inside add(): nothing else can run between their read of the
    // state and their publication.
    auto sync = [this](auto member) {
        return [this, member](auto event) -> QCoro::Task<> {
            (this->*member)(event);
            co_return;
        };
    };
    on<QuickSaleStepChanged>([this](QuickSaleStepChanged event) { return onStepChanged(event); });
    on<QuickSaleDiscountUpdated>(sync(&QuickSaleBloc::onDiscountUpdated));
    on<QuickSaleLineAdded>(sync(&QuickSaleBloc::onLineAdded));
    on<QuickSalePayLineAdded>([this](QuickSalePayLineAdded) -> QCoro::Task<> {
        onPayLineAdded();
        co_return;
    });
    on<QuickSalePayLineRemoved>(sync(&QuickSaleBloc::onPayLineRemoved));
    on<QuickSalePayTypeChanged>(sync(&QuickSaleBloc::onPayTypeChanged));
    on<QuickSalePayCurrencyChanged>(sync(&QuickSaleBloc::onPayCurrencyChanged));
    on<QuickSalePayAmountChanged>(sync(&QuickSaleBloc::onPayAmountChanged));
    on<QuickSalePayDenominationsChanged>(sync(&QuickSaleBloc::onPayDenominationsChanged));
    on<QuickSalePosResetAfterSale>([this](QuickSalePosResetAfterSale) -> QCoro::Task<> {
        onResetAfterSale();
        co_return;
    });
    on<QuickSaleSinglePaymentSelected>(sync(&QuickSaleBloc::onSinglePaymentSelected));
    on<QuickSaleSplitPaymentsRequested>([this](QuickSaleSplitPaymentsRequested) -> QCoro::Task<> {
        onSplitPaymentsRequested();
        co_return;
    });
    on<QuickSaleProductDecrement>(sync(&QuickSaleBloc::onProductDecrement));
    on<QuickSaleProductQuantitySet>(sync(&QuickSaleBloc::onProductQuantitySet));
}

// ---- Store data

QCoro::Task<> QuickSaleBloc::loadPaymentMethodsForLocation(QString storeId) {
    QPointer<QuickSaleBloc> self(this);
    auto repository = m_paymentMethodsRepository;
    std::optional<QList<PaymentMethod>> methods;
    QString failure;
    try {
        if (!repository) throw std::logic_error("sin repositorio de métodos de pago");
        methods = co_await repository->getByLocation(storeId);
    } catch (const ApiException &e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("No se pudieron cargar métodos de pago");
    }
    if (!self) co_return;
    // The cashier may have switched stores while the answer was on its way: it belongs to the
    // store it was asked for, never to the one selected now.
    if (!state().selectedLocation || state().selectedLocation->id != storeId) co_return;
    if (methods) {
        emitState(state().copyWith({.activePaymentMethods = std::move(*methods), .clearPaymentMethodsError = true}));
    } else {
        emitState(state().copyWith({.paymentMethodsError = failure}));
    }
}

QCoro::Task<> QuickSaleBloc::onStepChanged(QuickSaleStepChanged event) {
    QPointer<QuickSaleBloc> self(this);
    std::optional<QList<CurrencyInfo>> currencies;
    if (event.step == 1) {
        if (state().selectedLocation && state().activePaymentMethods.isEmpty()) {
            co_await loadPaymentMethodsForLocation(state().selectedLocation->id);
            if (!self) co_return;
        }
        auto catalog = m_catalogRepository;
        try {
            if (!catalog) throw std::logic_error("sin repositorio de catálogo");
            currencies = co_await catalog->getCurrencies();
        } catch (...) {
            // Without currencies the checkout still works in the base currency, to 2 decimals.
            LOG_WARN("QuickSaleBloc._onStepChanged") << "monedas no disponibles: " << describeError(std::current_exception());
            currencies = QList<CurrencyInfo>{};
        }
        if (!self) co_return;
    }

    QuickSaleState next = state().copyWith({.currentStep = event.step, .currencies = currencies});
    if (event.step == 1 && !next.activePaymentMethods.isEmpty()) {
        const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
        if (defaultMethod == 0) {
            emitState(std::move(next));
            co_return;
        }
        if (next.paymentEntries.isEmpty()) {
            next.paymentEntries = {lineForCheckout(defaultMethod, next.currencies, next.total())};
        } else if (next.paymentEntries.size() == 1) {
            QuickSalePayLine line = next.paymentEntries.first();
            if (line.paymentMethodId < 1) line.paymentMethodId = defaultMethod;
            next.paymentEntries = {lineWithCupTotal(line, next.currencies, next.total())};
        }
    }
    if (event.step == 1) next = resyncSinglePaymentIfNeeded(std::move(next));
    emitState(std::move(next));
}

// ---- Cart

void QuickSaleBloc::emitTransientInventoryError(const QString &message) {
    emitState(state().copyWith({.error = message}));
    emitState(state().copyWith({.clearError = true}));
}

bool QuickSaleBloc::allowsUnits(const QString &productId, qint64 wanted) {
    const QuickSaleState &s = state();
    if (!s.selectedLocation) return true;
    const Product *product = productById(s.products, productId);
    if (!product) return true;
    const std::optional<qint64> limit =
        maxSaleUnitsForProduct(*product, s.inventoryQtyByProductId, s.conversionAutoLinksByDestProductId);
    if (!limit || *limit >= wanted) return true;
    emitTransientInventoryError(stockRefusalMessage(product->name, *limit));
    return false;
}

void QuickSaleBloc::publishCart(QList<CreateSaleLineRequest> items, bool leaveCheckoutIfEmpty) {
    QuickSaleState next = resyncSinglePaymentIfNeeded(state().copyWith({.items = std::move(items)}));
    if (leaveCheckoutIfEmpty) next = leaveCheckoutIfCartEmpty(std::move(next));
    emitState(std::move(next));
}

void QuickSaleBloc::onLineAdded(const QuickSaleLineAdded &event) {
    const CreateSaleLineRequest &line = event.line;
    if (line.quantity <= 0) return;
    if (line.unitPrice && money::isInvalid(*line.unitPrice)) return;
    if (!allowsUnits(line.productId, cartQtyForProduct(state().items, line.productId) + line.quantity)) return;

    QList<CreateSaleLineRequest> items = state().items;
    for (CreateSaleLineRequest &existing : items) {
        if (existing.productId != line.productId || !sameUnitPrice(existing.unitPrice, line.unitPrice)) continue;
        existing.quantity += line.quantity;
        publishCart(std::move(items), false);
        return;
    }
    items.append(line);
    publishCart(std::move(items), false);
}

void QuickSaleBloc::onProductQuantitySet(const QuickSaleProductQuantitySet &event) {
    if (event.quantity < 0) return;
    if (event.quantity > 0) {
        if (!event.unitPrice || money::isInvalid(*event.unitPrice) || !(*event.unitPrice > 0)) return;
        if (!allowsUnits(event.productId, event.quantity)) return;
    }

    QList<CreateSaleLineRequest> items = state().items;
    qsizetype position = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].productId == event.productId) {
            position = i;
            break;
        }
    }
    items.removeIf([&](const CreateSaleLineRequest &line) { return line.productId == event.productId; });
    if (event.quantity > 0) {
        CreateSaleLineRequest line;
        line.productId = event.productId;
        line.productName = event.productName;
        line.unitPrice = event.unitPrice;
        line.quantity = event.quantity;
        items.insert(position < 0 ? items.size() : std::min(position, items.size()), line);
    }
    publishCart(std::move(items), true);
}

void QuickSaleBloc::onProductDecrement(const QuickSaleProductDecrement &event) {
    QList<CreateSaleLineRequest> items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].productId != event.productId || !sameUnitPrice(items[i].unitPrice, event.unitPrice)) continue;
        if (items[i].quantity > 1) items[i].quantity -= 1;
        else items.removeAt(i);
        publishCart(std::move(items), true);
        return;
    }
}

void QuickSaleBloc::onDiscountUpdated(const QuickSaleDiscountUpdated &event) {
    if (money::isInvalid(event.amount) || event.amount < 0) return;
    emitState(resyncSinglePaymentIfNeeded(state().copyWith({.discountAmount = event.amount})));
}

// ---- Payment lines

void QuickSaleBloc::onSinglePaymentSelected(const QuickSaleSinglePaymentSelected &event) {
    QuickSaleState next = state();
    QuickSalePayLine line;
    if (next.paymentEntries.isEmpty()) {
        line = cupPayLine(event.paymentMethodId, next.currencies, next.total());
    } else {
        line = lineWithCupTotal(next.paymentEntries.first().copyWith({.paymentMethodId = event.paymentMethodId}),
                                next.currencies, next.total());
    }
    next.paymentEntries = {line};
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onSplitPaymentsRequested() {
    QuickSaleState next = state();
    const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
    if (defaultMethod == 0) return;
    qint64 second = defaultMethod;
    for (const PaymentMethod &method : next.activePaymentMethods) {
        if (method.id != defaultMethod) {
            second = method.id;
            break;
        }
    }
    next.paymentEntries = {cupPayLine(defaultMethod, next.currencies, 0), cupPayLine(second, next.currencies, 0)};
    emitState(std::move(next));
}

void QuickSaleBloc::onPayLineAdded() {
    QuickSaleState next = state();
    const qint64 defaultMethod = defaultPaymentMethodId(next.activePaymentMethods);
    if (defaultMethod == 0) return;
    // What the lines so far leave unpaid, surcharges aside; the new line adds its own.
    const double total = next.total();
    double remaining = total - next.paymentBaseSum();
    if (!(remaining > 0) || !(total > 0)) remaining = 0;
    remaining = std::min(remaining, total);
    const double pct = surchargePctFor(defaultMethod, next.activePaymentMethods);
    next.paymentEntries.append(cupPayLine(defaultMethod, next.currencies, withSurcharge(remaining, pct)));
    emitState(std::move(next));
}

void QuickSaleBloc::onPayLineRemoved(const QuickSalePayLineRemoved &event) {
    QuickSaleState next = state();
    if (next.paymentEntries.size() < 2 || event.index < 0 || event.index >= next.paymentEntries.size()) return;
    next.paymentEntries.removeAt(event.index);
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onPayTypeChanged(const QuickSalePayTypeChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    const QuickSalePayLine &old = next.paymentEntries[event.index];
    QuickSalePayLine line = old.copyWith({.paymentMethodId = event.paymentMethodId});
    if (!paymentMethodIsCash(next.activePaymentMethods, event.paymentMethodId)) {
        line.tenderDenominations.clear();
        line.changeDenominations.clear();
    }
    // The line keeps what it pays of the sale; only the surcharge follows the new method.
    const double oldPct = surchargePctFor(old.paymentMethodId, next.activePaymentMethods);
    const double newPct = surchargePctFor(event.paymentMethodId, next.activePaymentMethods);
    if (oldPct != newPct) {
        const double base = basePart(old, next.activePaymentMethods);
        line = lineWithCupTotal(line, next.currencies, withSurcharge(base, newPct));
    }
    next.paymentEntries[event.index] = line;
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onPayCurrencyChanged(const QuickSalePayCurrencyChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    const QuickSalePayLine &old = next.paymentEntries[event.index];
    const QString wanted = event.currencyId.trimmed();
    const std::optional<QString> base = baseCurrencyId(next.currencies);

    QuickSalePayLine line;
    line.paymentMethodId = old.paymentMethodId;
    line.amount = old.amount;
    if (!base || wanted != *base) {
        const std::optional<CurrencyInfo> currency = currencyById(next.currencies, wanted);
        if (!currency || !isUsableRate(currency->exchangeRate)) return;
        const double rate = *currency->exchangeRate;
        line.currencyId = currency->id;
        line.amountForeign = old.amount > 0 ? old.amount / rate : 0.0;
        line.exchangeRateSnapshot = rate;
    }
    next.paymentEntries[event.index] = line;
    emitState(resyncSinglePaymentIfNeeded(std::move(next)));
}

void QuickSaleBloc::onPayAmountChanged(const QuickSalePayAmountChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    if (money::isInvalid(event.amount)) return;
    const int decimals = priceDecimals(next.currencies);
    const QuickSalePayLine &old = next.paymentEntries[event.index];

    QuickSalePayLine edited;
    if (old.paysInNonBaseCurrency(baseCurrencyId(next.currencies))) {
        const std::optional<CurrencyInfo> currency = currencyById(next.currencies, old.currencyId);
        const std::optional<double> rate =
            currency && currency->exchangeRate ? currency->exchangeRate : old.exchangeRateSnapshot;
        if (!isUsableRate(rate)) return;
        edited = old.copyWith({.amount = roundToDecimals(decimals, *rate * event.amount),
                               .amountForeign = event.amount,
                               .exchangeRateSnapshot = rate});
    } else {
        edited = old.copyWith({.amount = roundToDecimals(decimals, event.amount)});
    }
    next.paymentEntries[event.index] = edited;

    const qsizetype count = next.paymentEntries.size();
    if (count >= 2) {
        // The last other line takes what the rest leaves of the sale, plus its own surcharge.
        const qsizetype absorbing = event.index == count - 1 ? count - 2 : count - 1;
        double others = 0;
        for (qsizetype i = 0; i < count; ++i)
            if (i != absorbing) others += basePart(next.paymentEntries[i], next.activePaymentMethods);
        double rest = roundToDecimals(decimals, next.total() - others);
        if (rest < 0) rest = 0;
        const QuickSalePayLine &target = next.paymentEntries[absorbing];
        const double pct = surchargePctFor(target.paymentMethodId, next.activePaymentMethods);
        next.paymentEntries[absorbing] = lineWithCupTotal(target, next.currencies, withSurcharge(rest, pct));
    }
    emitState(std::move(next));
}

void QuickSaleBloc::onPayDenominationsChanged(const QuickSalePayDenominationsChanged &event) {
    QuickSaleState next = state();
    if (event.index < 0 || event.index >= next.paymentEntries.size()) return;
    QuickSalePayLine &line = next.paymentEntries[event.index];
    line.tenderDenominations = event.tender;
    line.changeDenominations = event.change;
    emitState(std::move(next));
}

// ---- Reset

void QuickSaleBloc::onResetAfterSale() {
    emitState(resyncSinglePaymentIfNeeded(state().copyWith({.currentStep = 0,
                                                            .selectedContact = std::nullopt,
                                                            .items = QList<CreateSaleLineRequest>{},
                                                            .discountAmount = 0.0,
                                                            .paymentEntries = QList<QuickSalePayLine>{},
                                                            .setSelectedContact = true,
                                                            .clearCreatedSale = true,
                                                            .clearError = true})));
}
