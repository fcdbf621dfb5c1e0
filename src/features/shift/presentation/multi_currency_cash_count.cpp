/*
 * Loads the organisation's currencies and shows a loading view, an error or empty view with a
 * retry button, or a list of cards with a base total. The constructor and reload() both run
 * load(), which sorts the currencies, has render() swap the view and then reports the counts. Each
 * text change in a card, typed or set from the calculator sheet, goes through amountEdited(),
 * which redraws the figures and calls the owner back. The field texts are the only store of
 * counted amounts: counts() reads them afresh, so m_cards must hold live fields whenever it runs.
 */
#include "features/shift/presentation/multi_currency_cash_count.h"

#include "core/utils/amount_input.h"
#include "features/shift/presentation/shift_text_label.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/async/with_timeout.h"
#include "core/di/service_locator.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "features/catalog/data/catalog_repository.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/cash_denomination_count_sheet.h"
#include "shared/widgets/amount_validator.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QString kCountBrand = QStringLiteral("#0F766E");

QPushButton *retryButton(const QString &text, const QString &objectName, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setIcon(AppIcons::icon(AppIcon::refresh, QColor::fromRgba(AppTheme::kPrimary), 18));
    // A push button outside a dialog is not auto-default, and without this Enter would do nothing
    // while the button has the focus.
    button->setAutoDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A centred icon, title, sentence and button: the error and the empty views.
QWidget *messageView(const QString &objectName, AppIcon icon, QRgb iconColor, const QString &title,
                     const QString &detail, QPushButton *button, QWidget *parent) {
    const TextTheme theme = AppTypography::textTheme();
    auto *view = new QWidget(parent);
    // The name is also the prefix of the two labels' names: "cash_count_empty" gives
    // "cash_count_empty_title" and "cash_count_empty_detail".
    view->setObjectName(objectName);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 24, 16, 24);
    layout->setSpacing(8);
    auto *iconLabel = new QLabel(view);
    iconLabel->setPixmap(AppIcons::pixmap(icon, QColor::fromRgba(iconColor), 40));
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel);
    auto *titleLabel = shiftTextLabel(title, theme.titleMedium, view);
    titleLabel->setObjectName(objectName + QStringLiteral("_title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(titleLabel);
    auto *detailLabel = shiftTextLabel(detail, theme.bodyMedium, view, QStringLiteral("#4A5854"));
    detailLabel->setObjectName(objectName + QStringLiteral("_detail"));
    detailLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(detailLabel);
    layout->addSpacing(8);
    // render() creates the button without a parent. From here the view owns it, so the button is
    // deleted with the view when another one takes its place.
    button->setParent(view);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    return view;
}

}  // namespace

// The arguments are moved into members before anything runs, as load() uses the catalogue and the
// time limit at once. A null catalogue falls back to the registered one.
MultiCurrencyCashCount::MultiCurrencyCashCount(QMap<QString, double> initialAmounts, OnChanged onChanged,
                                               std::shared_ptr<CatalogRepository> catalog, QWidget *parent,
                                               std::chrono::milliseconds loadTimeout)
    : QWidget(parent),
      m_initialAmounts(std::move(initialAmounts)),
      m_onChanged(std::move(onChanged)),
      m_catalog(catalog ? std::move(catalog) : sl.get<CatalogRepository>()),
      m_loadTimeout(loadTimeout) {
    setObjectName(QStringLiteral("multi_currency_cash_count"));
    m_stack = new QStackedLayout(this);
    // m_loading starts true, so this first pass puts the loading view in the stack before load()
    // has any result.
    render();
    // The task is not kept: the coroutine runs on by itself after the constructor returns, which
    // is why load() guards against the widget being gone.
    load();
}

// An empty field is no refusal, it simply counts nothing. Unreadable text is checked first,
// because the grid check needs a value to test. The base currency's message is built without a
// code, the others name theirs.
QString MultiCurrencyCashCount::refusalOf(const Card &card) {
    const amount_input::Reading reading = amount_input::readAmount(card.field->text());
    if (reading.refusal != amount_input::Refusal::none && reading.refusal != amount_input::Refusal::empty)
        return amount_input::amountMessage(reading.refusal);
    // Notes and coins finer than their currency's grid are not in a drawer: a typo, never counted.
    if (reading.value && amount_input::offGrid(*reading.value, card.currency.decimals))
        return amount_input::offGridMessage(card.currency.decimals, card.currency.isBase ? QString() : card.currency.code);
    return QString();
}

// The amounts are matched to m_currencies by position, which holds because buildList() makes one
// card per currency in that same order. The refusals are marked in a second pass, on the entries
// already made, so the owner can tell text that cannot be counted from an amount of zero.
CurrencyCounts MultiCurrencyCashCount::counts() const {
    QList<double> amounts;
    for (const Card &card : m_cards) amounts.append(cashcount::readAmount(card.field->text()));
    CurrencyCounts out = cashcount::counts(m_currencies, amounts);
    for (const Card &card : m_cards)
        if (!refusalOf(card).isEmpty()) out[card.currency.id].unreadable = true;
    return out;
}

// Clearing the error and setting m_loading first makes render() show the loading view, whatever
// was there before. Nothing touches the widget after the await, so no check that it still lives is
// needed here.
QCoro::Task<> MultiCurrencyCashCount::reload() {
    m_loading = true;
    m_error.reset();
    render();
    co_await load();
}

QCoro::Task<> MultiCurrencyCashCount::load() {
    // The widget can be destroyed while the catalogue answers. This pointer then turns null, and
    // it must be tested after the await before any member is used.
    QPointer<MultiCurrencyCashCount> self(this);
    // A copy held by the coroutine keeps the repository alive until the request ends, even if the
    // widget and its m_catalog are gone.
    auto catalog = m_catalog;
    std::optional<QList<CurrencyInfo>> loaded;
    // Whatever is thrown is kept here and dealt with after the try block, so the success path
    // below can rely on loaded having a value.
    std::exception_ptr failure;
    try {
        loaded = co_await withTimeout(catalog->getCurrencies(), m_loadTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logging needs only the exception, so it comes before the check and a failure is recorded
        // even when the widget no longer exists.
        LOG_DEBUG("MultiCurrencyCashCount._load") << describeError(failure);
        if (!self) co_return;
        // Currencies shown before stay; nothing is reported, so the owner keeps its counts.
        m_error = describeError(failure);
        m_loading = false;
        render();
        co_return;
    }
    if (!self) co_return;
    m_currencies = cashcount::sorted(std::move(*loaded));
    m_loading = false;
    m_error.reset();
    // The order matters: render() creates the fields with their earlier amounts, and report() then
    // reads those fields. The owner thus hears the starting counts without any typing.
    render();
    report();
    // The fields came after the step opened: the first one takes the focus unless the cashier is
    // already typing in a field.
    if (isVisible() && !qobject_cast<QLineEdit *>(QApplication::focusWidget()) && !m_cards.isEmpty())
        m_cards.first().field->setFocus(Qt::TabFocusReason);
}

// Builds the view for the present state, then swaps it in. Loading comes before all else; the
// error view needs both an error and no currencies. With two currencies held and a failed reload,
// for instance, the list is shown and the error is available only through error().
void MultiCurrencyCashCount::render() {
    QWidget *next = nullptr;
    if (m_loading) {
        auto *loading = new BrenmoLoading(QStringLiteral("Cargando monedas…"), this);
        loading->setObjectName(QStringLiteral("cash_count_loading"));
        next = loading;
    } else if (m_currencies.isEmpty() && m_error) {
        QPointer<MultiCurrencyCashCount> self(this);
        auto *retry = retryButton(QStringLiteral("Reintentar"), QStringLiteral("cash_count_retry"), nullptr);
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self) self->reload();
        });
        next = messageView(QStringLiteral("cash_count_error"), AppIcon::errorCircle, AppTheme::kError,
                           QStringLiteral("No se pudieron cargar las monedas"), *m_error, retry, this);
    } else if (m_currencies.isEmpty()) {
        QPointer<MultiCurrencyCashCount> self(this);
        auto *retry = retryButton(QStringLiteral("Reintentar carga"), QStringLiteral("cash_count_reload"), nullptr);
        connect(retry, &QPushButton::clicked, this, [self] {
            if (self) self->reload();
        });
        next = messageView(QStringLiteral("cash_count_empty"), AppIcon::money, AppTheme::kHint,
                           QStringLiteral("No hay monedas configuradas"),
                           QStringLiteral("La organización no tiene monedas activas. Configurá al menos una desde "
                                          "Quendaro web (Ajustes → Monedas)."),
                           retry, this);
    } else {
        // buildList() also refills m_cards and replaces both total labels, so those members
        // already point into the new view when the old one is removed below.
        next = buildList();
    }
    if (m_shown) {
        m_stack->removeWidget(m_shown);
        // Deletion has to wait for the event loop: a retry button inside the old view may still be
        // delivering the click that led here, and deleting it at once would destroy the sender
        // during its own signal.
        m_shown->deleteLater();
    }
    // The old list's fields go with it.
    if (next->objectName() != QLatin1String("cash_count_list")) {
        // These point to widgets of a list that is about to be deleted. With no cards counts() has
        // no field to read, and a null m_total makes updateTotal() stop early.
        m_cards.clear();
        m_total = nullptr;
        m_incomplete = nullptr;
    }
    // The stack can only make current a widget it already holds, so adding comes first.
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    m_shown = next;
}

QWidget *MultiCurrencyCashCount::buildList() {
    const TextTheme theme = AppTypography::textTheme();
    auto *list = new QWidget(this);
    list->setObjectName(QStringLiteral("cash_count_list"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // All cards are appended before any is built. buildCard() takes a reference into the list and
    // fills in the widget pointers there, so the loop that calls it must not make the list grow.
    m_cards.clear();
    for (const CurrencyInfo &currency : m_currencies) m_cards.append(Card{currency, nullptr, nullptr});
    for (Card &card : m_cards) layout->addWidget(buildCard(card, list));

    auto *totalRow = new QFrame(list);
    totalRow->setObjectName(QStringLiteral("cash_count_total_row"));
    auto *totalLayout = new QVBoxLayout(totalRow);
    totalLayout->setContentsMargins(4, 4, 4, 4);
    auto *line = new QHBoxLayout;
    line->addWidget(shiftTextLabel(QStringLiteral("Total contado (moneda base)"), theme.titleSmall, totalRow), 1);
    // Created empty: updateTotal() writes the figure once the cards and both labels exist.
    m_total = shiftTextLabel(QString(), AppTypography::amount().withWeight(700), totalRow, kCountBrand);
    m_total->setObjectName(QStringLiteral("cash_count_base_total"));
    m_total->setWordWrap(false);
    line->addWidget(m_total, 0, Qt::AlignRight);
    totalLayout->addLayout(line);
    m_incomplete = shiftTextLabel(QStringLiteral("Algunas monedas no tienen tasa configurada y no se sumaron al total base."),
                             theme.bodySmall, totalRow, QStringLiteral("#D97706"));
    m_incomplete->setObjectName(QStringLiteral("cash_count_incomplete"));
    totalLayout->addWidget(m_incomplete);
    layout->addWidget(totalRow);
    // Has to come last, since it reads each card's field and writes to m_total and m_incomplete.
    updateTotal();
    return list;
}

// Fills in the card's field, refusal and, where the currency has a usable rate, equivalent
// pointers. The widgets belong to the returned frame, so the pointers are good only as long as
// that frame is.
QWidget *MultiCurrencyCashCount::buildCard(Card &card, QWidget *parent) {
    const TextTheme theme = AppTypography::textTheme();
    const CurrencyInfo &currency = card.currency;
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("cash_count_card_") + currency.id);
    frame->setProperty("role", "card");
    // The rule is tied to the frame's own name because QLabel derives from QFrame: a plain QFrame
    // rule would draw the border round each label inside too. The base currency gets 2px in the
    // brand colour, the others 1px in grey.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: %2px solid %3; border-radius: 16px; }")
                             .arg(frame->objectName(), currency.isBase ? QStringLiteral("2") : QStringLiteral("1"),
                                  currency.isBase ? kCountBrand : QStringLiteral("#E1E5E2")));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *name = shiftTextLabel(currency.symbol + QLatin1Char(' ') + currency.code, theme.titleSmall.withWeight(700), frame);
    name->setObjectName(QStringLiteral("cash_count_name_") + currency.id);
    name->setWordWrap(false);
    header->addWidget(name);
    if (currency.isBase) {
        auto *badge = shiftTextLabel(QStringLiteral("Base"), theme.labelSmall, frame, QStringLiteral("white"));
        badge->setObjectName(QStringLiteral("cash_count_base_badge"));
        badge->setWordWrap(false);
        badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 1px 8px;")
                                 .arg(kCountBrand));
        header->addWidget(badge);
    }
    header->addStretch(1);
    if (const std::optional<double> rate = cashcount::usableRate(currency)) {
        // The rate at the precision it converts with: "24,35" beside an equivalent computed at
        // 24,3456 would not add up.
        auto *rateLabel = shiftTextLabel(QStringLiteral("1 ") + currency.code + QStringLiteral(" ≈ ") +
                                        Formatters::currency(*rate, cashcount::rateDecimals(*rate), QStringLiteral("$")),
                                    theme.bodySmall, frame, QStringLiteral("#4A5854"));
        rateLabel->setObjectName(QStringLiteral("cash_count_rate_") + currency.id);
        rateLabel->setWordWrap(false);
        header->addWidget(rateLabel);
    }
    layout->addLayout(header);

    auto *fieldLabel = shiftTextLabel(QStringLiteral("Total contado en ") + currency.code, theme.labelMedium, frame,
                                 QStringLiteral("#4A5854"));
    fieldLabel->setProperty("role", "input_label");
    layout->addWidget(fieldLabel);
    auto *row = new QHBoxLayout;
    card.field = new QLineEdit(frame);
    card.field->setObjectName(QStringLiteral("cash_count_field_") + currency.id);
    card.field->setPlaceholderText(Formatters::amountInput(0, std::max(currency.decimals, 0)));
    card.field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // No minus sign, letter or figure above the cap can be typed.
    card.field->setValidator(new AmountValidator(AmountValidator::Kind::amount, card.field));
    card.field->setAccessibleName(fieldLabel->text());
    // A currency with no earlier amount yields 0, and 0 leaves the field empty so that the
    // placeholder shows instead of a typed zero.
    const double initial = m_initialAmounts.value(currency.id, 0);
    card.field->setText(initial > 0 ? Formatters::amountInput(initial, currency.decimals) : QString());
    fieldLabel->setBuddy(card.field);
    const QString id = currency.id;
    // Connected after the starting text is set. Earlier, that text would run counts() while later
    // cards still have null fields. textChanged also fires for setText(), which openCalculator()
    // relies on, but not when the new text equals the old.
    connect(card.field, &QLineEdit::textChanged, this, &MultiCurrencyCashCount::amountEdited);
    row->addWidget(card.field, 1);
    auto *calculator = new QPushButton(QStringLiteral("Calculadora"), frame);
    calculator->setObjectName(QStringLiteral("cash_count_calculator_") + currency.id);
    calculator->setIcon(AppIcons::icon(AppIcon::calculate, QColor::fromRgba(AppTheme::kPrimary), 18));
    calculator->setAutoDefault(true);
    calculator->setCursor(Qt::PointingHandCursor);
    calculator->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                             " border-radius: 12px; padding: 10px 16px; font-weight: 600; }"
                                             "QPushButton:focus { border: 2px solid %1; }")
                                  .arg(kCountBrand));
    QPointer<MultiCurrencyCashCount> self(this);
    // The lambda captures the id and not the card: the card list can be rebuilt while the button
    // or its sheet is still around.
    connect(calculator, &QPushButton::clicked, this, [self, id] {
        if (self) self->openCalculator(id);
    });
    row->addWidget(calculator);
    layout->addLayout(row);

    card.refusal = shiftTextLabel(QString(), theme.bodySmall, frame, QStringLiteral("#E5484D"));
    card.refusal->setObjectName(QStringLiteral("cash_count_error_") + currency.id);
    card.refusal->hide();
    layout->addWidget(card.refusal);

    // Without a usable rate equivalent stays null, and updateTotal() skips that line for the card.
    if (cashcount::usableRate(currency)) {
        card.equivalent = shiftTextLabel(QString(), theme.bodySmall, frame, QStringLiteral("#4A5854"));
        card.equivalent->setObjectName(QStringLiteral("cash_count_equivalent_") + currency.id);
        layout->addWidget(card.equivalent);
    }
    return frame;
}

void MultiCurrencyCashCount::amountEdited() {
    updateTotal();
    report();
}

// Takes one snapshot of the counts and one number of decimals for the whole pass, so the rows and
// the total are worked out from the same input at the same precision. A card whose row has no base
// value shows 0.
void MultiCurrencyCashCount::updateTotal() {
    const CurrencyCounts counted = counts();
    const int decimals = cashcount::baseDecimals(counted);
    const QString baseSymbol = QStringLiteral("$");
    for (Card &card : m_cards) {
        // Text the field lets through while it is being typed but that reads as no amount, or as
        // one finer than its currency's grid, is said beside it, never counted without a word.
        if (card.refusal) {
            const QString refusal = refusalOf(card);
            card.refusal->setText(refusal);
            card.refusal->setVisible(!refusal.isEmpty());
        }
        if (!card.equivalent) continue;
        // The row as the total counts it: rounded once, so the rows shown add up to the total.
        const double row = cashcount::rowInBase(counted.value(card.currency.id), decimals).value_or(0);
        card.equivalent->setText(QStringLiteral("Equivalente: ") + Formatters::currency(row, decimals, baseSymbol));
    }
    if (!m_total) return;
    const CashCountTotal total = cashcount::totalInBase(counted);
    m_total->setText(Formatters::currency(total.total, decimals, baseSymbol));
    // The bold figures are wider than the label's first measure: never cut the total short.
    m_total->setMinimumWidth(m_total->fontMetrics().horizontalAdvance(m_total->text()) + 8);
    m_incomplete->setVisible(total.incomplete);
}

// The owner may pass no callback. It gets a complete set of counts each time, not just the
// currency that changed.
void MultiCurrencyCashCount::report() {
    if (m_onChanged) m_onChanged(counts());
}

// The id is taken by value, so the coroutine keeps its own copy while the sheet is open.
QCoro::Task<> MultiCurrencyCashCount::openCalculator(QString currencyId) {
    QPointer<MultiCurrencyCashCount> self(this);
    auto catalog = m_catalog;
    CurrencyInfo counted;
    counted.id = currencyId;
    for (const Card &card : m_cards)
        if (card.currency.id == currencyId) counted = card.currency;
    const std::optional<double> total = co_await showCashDenominationCountSheet(this, counted, catalog);
    if (!self || !total) co_return;
    // The card is looked up again by id, as the list may have been rebuilt while the sheet was
    // open and a reference taken before the await could dangle. If the currency is no longer
    // listed, the total is dropped.
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        Card &card = m_cards[i];
        if (card.currency.id != currencyId) continue;
        // Setting the text redraws the card and reports the counts.
        card.field->setText(Formatters::amountInput(*total, card.currency.decimals));
        // Setting the text runs the owner's callback before it returns, and that callback may
        // destroy this widget.
        if (!self) co_return;
        // The count applied, the cashier moves on as from a field: to the next currency's count, or
        // from the last one to its own field, where Enter goes on to the next step. Left on the
        // calculator's button, the next Enter would open the calculator again, empty.
        QLineEdit *next = i + 1 < m_cards.size() ? m_cards[i + 1].field : card.field;
        if (next && next->isVisible() && next->isEnabled()) next->setFocus(Qt::TabFocusReason);
        break;
    }
}
