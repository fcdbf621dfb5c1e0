#pragma once
#include "features/sales/presentation/pos/denomination_expansion.h"
#include "features/sales/presentation/quick_sale_state.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CatalogRepository;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Fills a drop-down with (label, value) items when they differ from what it holds and selects
// `value` (none for an invalid one), all without reporting a choice.
void setComboChoices(QComboBox *combo, const QList<std::pair<QString, QVariant>> &items, const QVariant &value);

// One line of a split payment: method, currency, amount, the surcharge the method adds, a remove
// button and, for cash, the note counter. The row belongs to a position in the list of lines: it
// owns the amount field's text and keeps it in step with the line at its position, except while
// the cashier is typing in it.
class PaymentRow : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        qsizetype index = 0;
        QList<PaymentMethod> methods;  // the store's active methods
        QList<CurrencyInfo> currencies;
        std::optional<QString> baseCurrencyId;
        QuickSalePayLine line;
        bool showRemove = true;
    };
    struct Callbacks {
        std::function<void(qint64)> onMethodChanged;
        std::function<void(QString)> onCurrencyChanged;
        std::function<void(double)> onAmountChanged;
        std::function<void()> onRemove;
        DenominationsSink onDenominations;
    };

    PaymentRow(Inputs inputs, Callbacks callbacks, std::shared_ptr<CatalogRepository> catalog = nullptr,
               QWidget *parent = nullptr);

    // The line now at this row's position.
    void setInputs(Inputs inputs);

    QComboBox *methodCombo() const { return m_method; }
    QComboBox *currencyCombo() const { return m_currency; }
    QLineEdit *amountField() const { return m_amount; }
    QPushButton *removeButton() const { return m_remove; }
    DenominationExpansion *counter() const { return m_counter; }

    // The line pays in a currency other than the base one.
    static bool paysInSelectedForeign(const Inputs &inputs);
    // The amount field's decimals: the line's currency's for a foreign line, else the base one's.
    static int amountFieldDecimals(const Inputs &inputs);
    // The amount in the line's own terms, a point as separator, no grouping; a foreign amount is
    // rounded up to the currency's decimals, as everything asked of the customer.
    static QString amountFieldText(const Inputs &inputs);
    static std::optional<QString> currencyDropdownValue(const Inputs &inputs);
    static QString amountFieldLabel(const Inputs &inputs);
    // "Base: 100,00 $ · Recargo (5.0%): +5,00 $", or empty without a surcharge to show.
    static QString surchargeText(const Inputs &inputs);
    // The method's name holds "efectivo" (any case).
    static bool isCashPaymentMethod(const Inputs &inputs);

private:
    void apply();
    void refreshCounter();
    void onAmountEdited(const QString &text);

    Inputs m_inputs;
    Callbacks m_callbacks;
    std::shared_ptr<CatalogRepository> m_catalog;
    QComboBox *m_method = nullptr;
    QWidget *m_currencyBox = nullptr;
    QComboBox *m_currency = nullptr;
    QLabel *m_amountLabel = nullptr;
    QLineEdit *m_amount = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_equivalent = nullptr;
    QLabel *m_surcharge = nullptr;
    QVBoxLayout *m_counterSlot = nullptr;
    QPointer<DenominationExpansion> m_counter;
};
