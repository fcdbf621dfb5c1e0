/*
 * Builds and refreshes the widget for one line of a payment. User actions do not change the row's
 * stored inputs: each handler only calls a callback, and the new state comes back through
 * setInputs, which redraws through apply. The amount field is the exception to that redraw, since
 * its text is set only on construction and in setInputs. The static helpers work from the inputs
 * alone, so labels, decimals and the currency selection are derived afresh each time. The same
 * pass works out which note counter, if any, the line needs.
 */
#include "features/sales/presentation/pos/payment_row.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "core/utils/money.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/wheel_guard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel *caption(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #4A5854; font-size: 12px; font-weight: 600;"));
    return label;
}

// An absent id and a blank one both become the empty string, so callers need a single isEmpty
// test.
QString trimmedId(const std::optional<QString> &id) { return id.value_or(QString()).trimmed(); }

}  // namespace

// Signals stay blocked until the function returns, because clearing, filling and selecting would
// otherwise announce index changes nobody made. The list is rebuilt only if the count, a label or
// a data value differs, but the selection is set every time. A value that is not among the items
// gives index -1 from findData, which leaves nothing selected.
void setComboChoices(QComboBox *combo, const QList<std::pair<QString, QVariant>> &items, const QVariant &value) {
    const QSignalBlocker block(combo);
    bool same = combo->count() == items.size();
    // Different counts make the condition false at once, so the loop never reads an item the
    // drop-down does not have; it also stops at the first difference.
    for (qsizetype i = 0; same && i < items.size(); ++i)
        same = combo->itemText(static_cast<int>(i)) == items[i].first &&
               combo->itemData(static_cast<int>(i)) == items[i].second;
    if (!same) {
        combo->clear();
        for (const auto &[label, data] : items) combo->addItem(label, data);
    }
    combo->setCurrentIndex(value.isValid() ? combo->findData(value) : -1);
}

// The callbacks and the catalog are taken once and kept for the row's life; later updates replace
// only the inputs. apply() has to come last because it writes to the widgets created above it.
PaymentRow::PaymentRow(Inputs inputs, Callbacks callbacks, std::shared_ptr<CatalogRepository> catalog,
                       QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_callbacks(std::move(callbacks)), m_catalog(std::move(catalog)) {
    setObjectName(QStringLiteral("payment_row"));
    // A plain QWidget subclass does not paint a style sheet background or border without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the border and background off the child widgets, which a bare
    // rule would also reach.
    setStyleSheet(QStringLiteral("#payment_row { background: #FFFFFF; border: 1px solid #E1E5E2; border-radius: 12px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    QLabel *methodCaption = caption(QStringLiteral("Método de pago"), this);
    column->addWidget(methodCaption);
    m_method = new QComboBox(this);
    methodCaption->setBuddy(m_method);  // a drop-down's label reaches screen readers through this tie
    m_method->setObjectName(QStringLiteral("payment_method_combo"));
    passWheelUnlessFocused(m_method);
    m_method->setAccessibleName(QStringLiteral("Método de pago"));
    // QComboBox emits activated only when the user picks an item, so selections made by apply()
    // never come back as a change of method.
    connect(m_method, &QComboBox::activated, this, [this](int index) {
        const qint64 id = m_method->itemData(index).toLongLong();
        if (m_callbacks.onMethodChanged) m_callbacks.onMethodChanged(id);
    });
    column->addWidget(m_method);
    column->addSpacing(4);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    m_currencyBox = new QWidget(this);
    auto *currencyColumn = new QVBoxLayout(m_currencyBox);
    // The gap to the amount field is this box's right margin, with the row's own spacing at 0, so
    // no gap is left when the box is hidden.
    currencyColumn->setContentsMargins(0, 0, 10, 0);
    currencyColumn->setSpacing(4);
    QLabel *currencyCaption = caption(QStringLiteral("Moneda"), m_currencyBox);
    currencyColumn->addWidget(currencyCaption);
    m_currency = new QComboBox(m_currencyBox);
    currencyCaption->setBuddy(m_currency);
    m_currency->setObjectName(QStringLiteral("payment_currency_combo"));
    passWheelUnlessFocused(m_currency);
    m_currency->setAccessibleName(QStringLiteral("Moneda"));
    connect(m_currency, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_currency->itemData(index).toString();
        // By now the drop-down already shows the refused currency. The inputs still hold the
        // previous one, so apply() puts the selection back. A refused choice with a blank id is
        // undone without a message.
        if (!checkout::currencyChoiceAllowed(m_inputs.currencies, m_inputs.baseCurrencyId, chosen)) {
            if (!chosen.trimmed().isEmpty()) showBrenmoSnackbar(this, checkout::kNoRateMessage, SnackbarType::error);
            apply();  // the drop-down goes back to the line's currency
            return;
        }
        if (m_callbacks.onCurrencyChanged) m_callbacks.onCurrencyChanged(chosen);
    });
    currencyColumn->addWidget(m_currency);
    row->addWidget(m_currencyBox, 5);

    auto *amountBox = new QWidget(this);
    auto *amountColumn = new QVBoxLayout(amountBox);
    amountColumn->setContentsMargins(0, 0, 0, 0);
    amountColumn->setSpacing(4);
    m_amountLabel = caption(QString(), amountBox);
    m_amountLabel->setObjectName(QStringLiteral("payment_amount_label"));
    amountColumn->addWidget(m_amountLabel);
    // The text is set here because apply() updates the field's label but not its content.
    m_amount = new QLineEdit(amountFieldText(m_inputs), amountBox);
    m_amount->setObjectName(QStringLiteral("payment_amount_field"));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // textEdited fires for typing but not for setText, so the text written by setInputs is not
    // reported back as a new amount.
    connect(m_amount, &QLineEdit::textEdited, this, &PaymentRow::onAmountEdited);
    amountColumn->addWidget(m_amount);
    row->addWidget(amountBox, 4);

    m_remove = new QPushButton(this);
    m_remove->setObjectName(QStringLiteral("payment_remove"));
    m_remove->setToolTip(QStringLiteral("Quitar línea"));
    m_remove->setAccessibleName(QStringLiteral("Quitar línea"));
    m_remove->setIcon(AppIcons::icon(AppIcon::removeCircle, QColor::fromRgba(AppTheme::kError), 24));
    m_remove->setIconSize(QSize(24, 24));
    m_remove->setFlat(true);
    m_remove->setAutoDefault(true);
    m_remove->setFocusPolicy(Qt::StrongFocus);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onRemove) m_callbacks.onRemove();
    });
    row->addWidget(m_remove, 0, Qt::AlignBottom);
    column->addLayout(row);

    m_equivalent = new QLabel(this);
    m_equivalent->setObjectName(QStringLiteral("payment_equivalent"));
    m_equivalent->setStyleSheet(QStringLiteral("color: #4A5854; font-size: 12px;"));
    column->addWidget(m_equivalent);
    m_surcharge = new QLabel(this);
    m_surcharge->setObjectName(QStringLiteral("payment_surcharge"));
    m_surcharge->setStyleSheet(QStringLiteral("color: #D97706; font-size: 12px; font-weight: 600;"));
    column->addWidget(m_surcharge);
    m_counterSlot = new QVBoxLayout;
    m_counterSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_counterSlot);
    apply();
}

// The field is rewritten only when something its text depends on in the line has changed, or when
// the line switches between base and foreign. While the field has focus it is left alone: typing
// 15 reports 1 first, and writing the formatted 1 back would disturb the rest of the entry.
void PaymentRow::setInputs(Inputs inputs) {
    const QuickSalePayLine &was = m_inputs.line;
    const QuickSalePayLine &now = inputs.line;
    // This must be computed before the move below: both references point into objects that the
    // assignment changes.
    const bool lineMoved = was.amount != now.amount || was.paymentMethodId != now.paymentMethodId ||
                           was.currencyId != now.currencyId || was.amountForeign != now.amountForeign ||
                           paysInSelectedForeign(m_inputs) != paysInSelectedForeign(inputs);
    m_inputs = std::move(inputs);
    // The line the cashier is typing in keeps the typed text; any other follows its line.
    if (lineMoved && !m_amount->hasFocus()) m_amount->setText(amountFieldText(m_inputs));
    apply();
}

// Redraws everything except the amount text from the stored inputs. It can be called at any time,
// also just to undo a selection the user made.
void PaymentRow::apply() {
    // Method: the line's when offered, else the first; nothing to choose without methods.
    QList<std::pair<QString, QVariant>> methods;
    std::optional<qint64> methodValue;
    for (const PaymentMethod &m : m_inputs.methods) {
        methods.append({m.displayLabel(), QVariant::fromValue<qint64>(m.id)});
        if (m.id == m_inputs.line.paymentMethodId) methodValue = m.id;
    }
    // This fallback affects the display only: the line keeps its own method id and no callback
    // runs. The surcharge and cash checks go on using the line's id.
    if (!methodValue && !m_inputs.methods.isEmpty()) methodValue = m_inputs.methods.first().id;
    setComboChoices(m_method, methods, methodValue ? QVariant::fromValue<qint64>(*methodValue) : QVariant());
    m_method->setEnabled(!m_inputs.methods.isEmpty() && methodValue.has_value());

    const bool showCurrency = m_inputs.baseCurrencyId && !m_inputs.currencies.isEmpty();
    m_currencyBox->setVisible(showCurrency);
    if (showCurrency) {
        QList<std::pair<QString, QVariant>> currencies;
        for (const CurrencyInfo &c : checkout::sortedCurrenciesForPay(m_inputs.currencies))
            currencies.append({c.isBase ? c.code + QStringLiteral(" (base)")
                                        : c.code + QStringLiteral(" (") + c.symbol + QLatin1Char(')'),
                               c.id});
        const std::optional<QString> value = currencyDropdownValue(m_inputs);
        setComboChoices(m_currency, currencies, value ? QVariant(*value) : QVariant());
    }
    m_amountLabel->setText(amountFieldLabel(m_inputs));
    // The amount caption is not tied to the field as a buddy, so the accessible name has to be
    // renewed whenever the caption changes between currencies.
    m_amount->setAccessibleName(m_amountLabel->text());
    m_remove->setVisible(m_inputs.showRemove);

    const QuickSalePayLine &line = m_inputs.line;
    // A missing rate counts as 0 and hides the text. When it is shown, the rate is therefore known
    // to have a value and can be dereferenced below; the foreign amount may still be missing,
    // which selects the plain lead.
    const bool showEquivalent = paysInSelectedForeign(m_inputs) && line.exchangeRateSnapshot.value_or(0) > 0;
    m_equivalent->setVisible(showEquivalent);
    if (showEquivalent)
        m_equivalent->setText((line.amountForeign ? checkout::equivalenceLead(
                                                        *line.amountForeign, *line.exchangeRateSnapshot, line.amount,
                                                        checkout::decimalsOf(checkout::baseCurrencyInfo(m_inputs.currencies)))
                                                  : QStringLiteral("Equivale a ")) +
                              checkout::baseMoneyText(m_inputs.currencies, line.amount) +
                              QStringLiteral(" contables (tasa ") + checkout::plainDecimal(*line.exchangeRateSnapshot) +
                              QLatin1Char(')'));
    const QString surcharge = surchargeText(m_inputs);
    m_surcharge->setVisible(!surcharge.isEmpty());
    m_surcharge->setText(surcharge);
    refreshCounter();
}

// A foreign line asks for a counter in its own currency, a base line only if its method is cash,
// and any other case leaves the request empty. For a foreign line of 20 worth 700 in base
// currency, amountDue is 20 and baseAmountDue is 700; for a base cash line of 700, amountDue is
// 700 and the foreign fields keep their defaults.
void PaymentRow::refreshCounter() {
    const QuickSalePayLine &line = m_inputs.line;
    const bool foreign = paysInSelectedForeign(m_inputs);
    std::optional<DenominationInputs> wanted;
    if (foreign && !trimmedId(line.currencyId).isEmpty()) {
        // Offered whatever the method: notes of another currency are counted even by card.
        DenominationInputs in;
        in.currencyId = trimmedId(line.currencyId);
        in.amountDue = line.amountForeign.value_or(0);
        in.baseAmountDue = line.amount;
        in.baseCurrency = checkout::baseCurrencyInfo(m_inputs.currencies);
        in.exchangeRate = line.exchangeRateSnapshot;
        wanted = in;
    } else if (!trimmedId(m_inputs.baseCurrencyId).isEmpty() && !foreign && isCashPaymentMethod(m_inputs)) {
        DenominationInputs in;
        in.currencyId = trimmedId(m_inputs.baseCurrencyId);
        in.amountDue = line.amount;
        wanted = in;
    }
    // These fields are the same for both kinds of counter; the line index tells which payment line
    // the counted notes belong to.
    if (wanted) {
        wanted->lineIndex = m_inputs.index;
        wanted->currencies = m_inputs.currencies;
        wanted->tender = line.tenderDenominations;
        wanted->change = line.changeDenominations;
    }
    // Called on each refresh, with an empty request when no counter belongs here. m_counter is a
    // QPointer, so it turns null by itself if the counter is destroyed.
    syncDenominationCounter(m_counter, m_counterSlot, this, wanted, m_callbacks.onDenominations, m_catalog);
}

// Text that does not read as a number is not reported, so the line keeps its last amount. The
// value is passed on in the currency the field shows; the row does no conversion.
void PaymentRow::onAmountEdited(const QString &text) {
    const std::optional<double> value = checkout::readDecimal(text);
    if (value && m_callbacks.onAmountChanged) m_callbacks.onAmountChanged(*value);
}

bool PaymentRow::paysInSelectedForeign(const Inputs &inputs) {
    return inputs.line.paysInNonBaseCurrency(inputs.baseCurrencyId);
}

int PaymentRow::amountFieldDecimals(const Inputs &inputs) {
    if (!inputs.baseCurrencyId) return 2;
    const QString wanted = paysInSelectedForeign(inputs) ? inputs.line.currencyId.value_or(QString())
                                                         : *inputs.baseCurrencyId;
    // A listed currency's decimals are held within 0 to 8, so 12 would give 8. Without a base
    // currency, or with an id not in the list, the result is 2.
    for (const CurrencyInfo &c : inputs.currencies)
        if (c.id == wanted) return std::clamp(c.decimals, 0, 8);
    return 2;
}

QString PaymentRow::amountFieldText(const Inputs &inputs) {
    const int decimals = amountFieldDecimals(inputs);
    if (paysInSelectedForeign(inputs)) {
        // The rounding helper takes a currency, so one is made up that carries only the decimals.
        // With 2 decimals, a foreign amount of 10.001 is shown as 10.01; a missing one counts as
        // 0.
        std::optional<CurrencyInfo> shape = CurrencyInfo{};
        shape->decimals = decimals;
        return Formatters::amountInput(checkout::roundUpForCurrency(shape, inputs.line.amountForeign.value_or(0)),
                                       decimals);
    }
    return Formatters::amountInput(inputs.line.amount, decimals);
}

// Gives no value in the same cases in which apply() hides the currency box. A foreign id that is
// not in the list falls back to the base currency.
std::optional<QString> PaymentRow::currencyDropdownValue(const Inputs &inputs) {
    if (!inputs.baseCurrencyId || inputs.currencies.isEmpty()) return std::nullopt;
    const QString own = trimmedId(inputs.line.currencyId);
    if (!paysInSelectedForeign(inputs) || own.isEmpty()) return inputs.baseCurrencyId;
    // Ids are compared trimmed, but the listed id is returned as it stands, because the
    // drop-down's items carry that exact id and findData must match it.
    for (const CurrencyInfo &c : inputs.currencies)
        if (c.id.trimmed() == own) return c.id;
    return inputs.baseCurrencyId;
}

// With base USD, a base line gives "Monto (USD)" and a listed EUR line "Importe en EUR". The dash
// stands in when there is no selected currency or its id is not listed. As it starts from the
// drop-down's value, the label names the currency selected there.
QString PaymentRow::amountFieldLabel(const Inputs &inputs) {
    const std::optional<QString> value = currencyDropdownValue(inputs);
    QString code = QStringLiteral("—");
    if (!trimmedId(value).isEmpty()) {
        for (const CurrencyInfo &c : inputs.currencies) {
            if (c.id.trimmed() == value->trimmed()) {
                code = c.code;
                break;
            }
        }
    }
    if (inputs.baseCurrencyId && !trimmedId(value).isEmpty() &&
        trimmedId(value).compare(trimmedId(inputs.baseCurrencyId), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Importe en ") + code;
    return QStringLiteral("Monto (") + code + QLatin1Char(')');
}

// The line amount already includes the surcharge: 105 at 5 % splits into a base of 100 and a
// surcharge of 5. Amounts up to 0.005 give no text.
QString PaymentRow::surchargeText(const Inputs &inputs) {
    const double pct = quick_sale::surchargePctFor(inputs.line.paymentMethodId, inputs.methods);
    const double amount = inputs.line.amount;
    if (pct <= 0 || amount <= 0.005) return {};
    // The same split the sale is balanced and sent with, on the base currency's grid.
    const int decimals = quick_sale::priceDecimals(inputs.currencies);
    const double base = quick_sale::basePart(inputs.line, inputs.methods, decimals);
    const QString symbol = QStringLiteral("$");
    // The surcharge is the amount less the base part, not a percentage worked out separately, so
    // the two figures add up to the line amount on the currency's grid.
    return QStringLiteral("Base: ") + Formatters::currency(base, decimals, symbol) + QStringLiteral(" · Recargo (") +
           Formatters::number(pct, 0, 2) + QStringLiteral(" %): +") +
           Formatters::currency(money::round(amount - base, decimals), decimals, symbol);
}

// Cash is recognised by the method's name, not its displayed label, so renaming a method can make
// the note counter appear or vanish on base currency lines. An id not among the methods counts as
// not cash.
bool PaymentRow::isCashPaymentMethod(const Inputs &inputs) {
    for (const PaymentMethod &m : inputs.methods)
        if (m.id == inputs.line.paymentMethodId) return m.name.toLower().contains(QLatin1String("efectivo"));
    return false;
}
