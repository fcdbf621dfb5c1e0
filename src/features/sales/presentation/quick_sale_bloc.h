#pragma once
#include "core/async/state_holder.h"
#include "features/sales/presentation/quick_sale_event.h"
#include "features/sales/presentation/quick_sale_state.h"

#include <QString>

#include <memory>

class CatalogRepository;
class InventoryRepository;
class PaymentMethodsRepository;
class SalesRepository;
class ShiftRepository;

// The point of sale: cart, stock limits, payment lines and checkout. One instance for the whole
// process, so the cart and the store outlive the page. Handlers run side by side; one that waits
// reads the state again afterwards and merges only its own fields. Loads for a store carry its id
// and are dropped when another store was selected meanwhile. One submission at a time: cart and
// payment events that arrive while a sale is being recorded are ignored, so the recorded sale is
// the one on screen.
class QuickSaleBloc : public Bloc<QuickSaleState, QuickSaleEvent> {
    Q_OBJECT
public:
    // `initial` is where the holder starts; the application starts it empty.
    QuickSaleBloc(std::shared_ptr<CatalogRepository> catalogRepository,
                  std::shared_ptr<InventoryRepository> inventoryRepository,
                  std::shared_ptr<PaymentMethodsRepository> paymentMethodsRepository,
                  std::shared_ptr<SalesRepository> salesRepository, std::shared_ptr<ShiftRepository> shiftRepository,
                  QuickSaleState initial = {});

protected:
    // The last copies of a large catalogue or stock map are let go on the pool.
    void letGo(QuickSaleState &&done) override;

private:
    // Each load publishes its own fields; all three drop an answer that arrives after another
    // store was selected, and return false then so a chain of loads stops there.
    QCoro::Task<bool> loadInventoryForLocation(QString storeId);
    QCoro::Task<bool> loadPaymentMethodsForLocation(QString storeId);
    QCoro::Task<> fetchActiveShift(QString storeId);
    // Stock figures, then methods (unless `withMethods` is false), then the shift.
    QCoro::Task<> loadStore(QString storeId, bool withMethods);
    bool isSelectedStore(const QString &storeId) const;
    // The device's copy of the currencies, so the ticket is written on the base grid from the
    // first product on (whole in a shop without cents), not only once the checkout reads them.
    // Without them the figures stay on two decimals until then. Never while at the checkout.
    QCoro::Task<> loadCurrencies();

    QCoro::Task<> onStarted();
    QCoro::Task<> onLocalCatalogRefresh();
    QCoro::Task<> onLocationSelected(QuickSaleLocationSelected event);
    void onContactSelected(const QuickSaleContactSelected &event);
    QCoro::Task<> onSubmitted();
    void onActiveShiftApplyOpened(const QuickSaleActiveShiftApplyOpened &event);
    QCoro::Task<> onActiveShiftRefreshRequested();
    QCoro::Task<> onStepChanged(QuickSaleStepChanged event);
    void onDiscountUpdated(const QuickSaleDiscountUpdated &event);
    void onLineAdded(const QuickSaleLineAdded &event);
    void onProductQuantitySet(const QuickSaleProductQuantitySet &event);
    void onProductDecrement(const QuickSaleProductDecrement &event);
    void onPayLineAdded();
    void onPayLineRemoved(const QuickSalePayLineRemoved &event);
    void onPayTypeChanged(const QuickSalePayTypeChanged &event);
    void onPayCurrencyChanged(const QuickSalePayCurrencyChanged &event);
    void onPayAmountChanged(const QuickSalePayAmountChanged &event);
    void onPayDenominationsChanged(const QuickSalePayDenominationsChanged &event);
    void onSinglePaymentSelected(const QuickSaleSinglePaymentSelected &event);
    void onSplitPaymentsRequested();
    void onResetAfterSale();

    // The stock limit of the product against `wanted` units; false (and the message shown once)
    // when the store cannot sell that many.
    bool allowsUnits(const QString &productId, qint64 wanted);
    // Shows a refusal once: the message, then at once the same state without it.
    void emitTransientInventoryError(const QString &message);
    // Publishes the cart after re-pricing a single payment line.
    void publishCart(QList<CreateSaleLineRequest> items, bool leaveCheckoutIfEmpty);

    std::shared_ptr<CatalogRepository> m_catalogRepository;
    std::shared_ptr<InventoryRepository> m_inventoryRepository;
    std::shared_ptr<PaymentMethodsRepository> m_paymentMethodsRepository;
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<ShiftRepository> m_shiftRepository;
    // Set from a submission's first check until its outcome is published; the published
    // `isSubmitting` comes later (after the currency read), too late to stop a second confirm.
    bool m_submitInFlight = false;
};
