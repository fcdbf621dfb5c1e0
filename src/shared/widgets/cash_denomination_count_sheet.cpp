/*
 * Builds the sheet in two stages: the constructor shows a spinner and starts the load, and the
 * load's end swaps the spinner for either the count rows or an empty view. The view lives in one
 * content widget, replaced as a whole, so the pointers to its fields and total label are valid
 * only as long as it is. Values and fields are parallel lists, joined by index when the total is
 * summed. Each text change recomputes the total from the fields, and applying computes it once
 * more rather than reading the label.
 */
#include "shared/widgets/cash_denomination_count_sheet.h"

#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_repository.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPanelMaxWidth = 560;
// Shares of the sheet's own height: at 800 px the loading panel is 224 px high and the counting
// panel 624 px. The empty view uses neither and sets the share to 0.
constexpr double kLoadingShare = 0.28;
constexpr double kCountShare = 0.78;
constexpr int kValueColumnMinWidth = 76;

QLabel *styledLabel(const QString &text, const QFont &font, const char *color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(color)));
    return label;
}

QPushButton *filledButton(const QString &text, const char *name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

CashDenominationCountSheet::CashDenominationCountSheet(QWidget *host, CurrencyInfo currency,
                                                       std::shared_ptr<CatalogRepository> catalog)
    : BottomSheetOf(host, new QFrame), m_currency(std::move(currency)) {
    setObjectName(QStringLiteral("cash_count_sheet"));
    panel()->setObjectName(QStringLiteral("cash_count_panel"));
    panel()->setProperty("role", "bottom_sheet");
    panel()->setAttribute(Qt::WA_StyledBackground);
    // The selector names the panel because a bare rule would also reach the child widgets, giving
    // labels and frames the white background and the rounded corners.
    panel()->setStyleSheet(QStringLiteral("QFrame#cash_count_panel { background: #FFFFFF; "
                                          "border-top-left-radius: 20px; border-top-right-radius: 20px; }"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the panel's layout from above, since the view is added to it. It comes before the load
    // so that showValues finds a view to replace.
    showLoading();
    present();
    setFocus(Qt::PopupFocusReason);
    // Last on purpose: the coroutine runs at once up to its first real wait, so a catalogue that
    // answers immediately reaches showValues inside this constructor. Taking focus after it would
    // pull the keyboard away from the first count field. The returned task is dropped, and the
    // coroutine goes on by itself.
    load(std::move(catalog));
}

// Sorting comes first because std::unique removes only neighbouring duplicates: 5, 20, 5 becomes
// 20, 5, 5 and then 20, 5. Values are compared exactly, without a tolerance.
QList<double> CashDenominationCountSheet::orderedValues(const QList<double> &values) {
    QList<double> ordered = values;
    std::sort(ordered.begin(), ordered.end(), std::greater<double>());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    return ordered;
}

// Empty text, letters, decimals and numbers too large for 64 bits fail to parse and give 0. A sign
// does parse, so "-3" gives -3; currentTotal skips it because it adds positive counts only.
qint64 CashDenominationCountSheet::countOf(const QString &text) {
    bool ok = false;
    const qint64 count = text.trimmed().toLongLong(&ok, 10);
    return ok ? count : 0;
}

// Pairs value and field by index and stops at the shorter list, so it gives 0 while no fields
// exist. Rounding happens once, on the finished sum: three notes of 20 and two of 5 make 60 + 10 =
// 70.
double CashDenominationCountSheet::currentTotal() const {
    double sum = 0;
    for (qsizetype i = 0; i < m_values.size() && i < m_fields.size(); ++i) {
        const qint64 count = countOf(m_fields.at(i)->text());
        if (count > 0) sum += m_values.at(i) * static_cast<double>(count);
    }
    return money::round(sum, decimals());
}

// Keeps the number of decimals between 0 and 8 for both rounding and display, so the total shown
// and the total answered use the same grid: a currency set to -1 is treated as 0, one set to 12 as
// 8.
int CashDenominationCountSheet::decimals() const { return std::clamp(m_currency.decimals, 0, 8); }

QString CashDenominationCountSheet::moneyText(double amount) const {
    return Formatters::currency(amount, decimals(), m_currency.symbol);
}

// The sheet may be deleted while the catalogue is being read, so a guarded pointer is checked
// after the wait before any member is used. The shared pointer is a parameter, hence part of the
// coroutine's own state, and keeps the catalogue alive until the load ends.
QCoro::Task<> CashDenominationCountSheet::load(std::shared_ptr<CatalogRepository> catalog) {
    QPointer<CashDenominationCountSheet> self(this);
    QList<double> values;
    try {
        const QList<CurrencyDenomination> denominations = co_await catalog->getCurrencyDenominations(m_currency.id);
        if (!self) co_return;
        for (const CurrencyDenomination &denomination : denominations) values.append(denomination.value);
        values = orderedValues(values);
    } catch (...) {
        // A failed load is not an error for the cashier: the empty view invites them to set up
        // denominations or to connect, and the field keeps what it had.
        values.clear();
    }
    // Repeats the check because a failed wait jumps past the one inside the try block. A sheet
    // that has already been answered or closed is left as it is.
    if (!self || isFinished()) co_return;
    showValues(std::move(values));
}

void CashDenominationCountSheet::showLoading() {
    m_heightShare = kLoadingShare;
    m_content = new QWidget(panel());
    auto *layout = new QVBoxLayout(m_content);
    auto *spinner = new BrenmoSpinner(32, 3, QColor::fromRgba(AppTheme::kPrimary), m_content);
    spinner->setObjectName(QStringLiteral("cash_count_loading"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    panel()->layout()->addWidget(m_content);
    placePanel();
}

// Takes values already sorted and free of duplicates. From here on apply() is no longer held back
// by the loading flag, only by an empty list.
void CashDenominationCountSheet::showValues(QList<double> values) {
    m_loading = false;
    m_values = std::move(values);
    // The fields and the total label are children of the old content, so both references are
    // dropped before it is deleted; currentTotal and updateTotal then never meet a dead widget.
    m_fields.clear();
    m_total = nullptr;
    delete m_content;  // the earlier view and its fields go with it
    m_content = new QWidget(panel());
    auto *layout = new QVBoxLayout(m_content);
    const TextTheme &theme = AppTypography::textTheme();

    if (m_values.isEmpty()) {
        m_heightShare = 0;  // as tall as its content
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        auto *title = styledLabel(QStringLiteral("Sin billetes configurados"), theme.titleMedium.font(), "#0F1F1A",
                                  m_content);
        title->setObjectName(QStringLiteral("cash_count_empty_title"));
        auto *hint = styledLabel(
            QStringLiteral("Configura denominaciones en Ajustes · Monedas, o conéctate para cargarlas."),
            theme.bodySmall.font(), "#8A9590", m_content);
        hint->setObjectName(QStringLiteral("cash_count_empty_hint"));
        hint->setWordWrap(true);
        auto *close = filledButton(QStringLiteral("Cerrar"), "cash_count_close", m_content);
        connect(close, &QPushButton::clicked, this, &CashDenominationCountSheet::dismiss);
        layout->addWidget(title);
        layout->addWidget(hint);
        layout->addWidget(close);
        panel()->layout()->addWidget(m_content);
        placePanel();
        // Gives the keyboard a place in a view without fields, so Cerrar can be pressed without
        // the mouse.
        close->setFocus();
        return;
    }

    m_heightShare = kCountShare;
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(10);
    auto *handle = new QFrame(m_content);
    handle->setProperty("role", "drag_handle");
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: #D0D5D2; border-radius: 2px;"));
    layout->addWidget(handle, 0, Qt::AlignHCenter);

    auto *header = new QHBoxLayout;
    QFont titleFont = theme.titleMedium.font();
    titleFont.setBold(true);
    auto *title = styledLabel(QStringLiteral("Calculadora de billetes"), titleFont, "#0F1F1A", m_content);
    title->setObjectName(QStringLiteral("cash_count_title"));
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), m_content);
    cancel->setObjectName(QStringLiteral("cash_count_cancel"));
    cancel->setProperty("variant", "text");
    connect(cancel, &QPushButton::clicked, this, &CashDenominationCountSheet::dismiss);
    header->addWidget(title, 1);
    header->addWidget(cancel);
    layout->addLayout(header);

    auto *instruction = styledLabel(
        QStringLiteral("Suma el efectivo por valor. También puedes escribir el importe directamente en el campo."),
        theme.bodySmall.font(), "#4A5854", m_content);
    instruction->setWordWrap(true);
    layout->addWidget(instruction);

    auto *scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("cash_count_rows"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the width they are given; they only ever scroll down.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(scroll);
    rows->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    QFont valueFont = theme.bodyLarge.font();
    valueFont.setWeight(QFont::DemiBold);
    // Digits only, nine at most: a count beyond what a whole number holds would read as 0.
    const auto *digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this);
    // One width for the note column, that of the widest note ("10.000,00 $" takes more than the
    // column's usual 76 px), so every note is written whole and the fields line up.
    QList<QLabel *> valueLabels;
    // First pass: create and measure every note label, as the width of the first row depends on
    // the widest of all. If the widest text takes 90 px, each label becomes 92 px wide; when all
    // texts are under 74 px, the column stays at 76.
    int valueWidth = kValueColumnMinWidth;
    for (double value : m_values) {
        auto *valueLabel = styledLabel(moneyText(value), valueFont, "#0F1F1A", rows);
        // Applies the style sheet now; without it the metrics could be those of a font the label
        // will not be drawn with.
        valueLabel->ensurePolished();
        valueWidth = std::max(valueWidth, valueLabel->fontMetrics().horizontalAdvance(valueLabel->text()) + 2);
        valueLabels.append(valueLabel);
    }
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        const double value = m_values.at(i);
        auto *row = new QHBoxLayout;
        QLabel *valueLabel = valueLabels.at(i);
        valueLabel->setObjectName(QStringLiteral("denomination_value"));
        valueLabel->setFixedWidth(valueWidth);
        auto *field = new QLineEdit(rows);
        field->setObjectName(QStringLiteral("count_field"));
        // All count fields share one object name, so this property is what tells which note a
        // field belongs to.
        field->setProperty("denominationValue", value);
        field->setPlaceholderText(QStringLiteral("0"));
        field->setToolTip(QStringLiteral("Cantidad"));
        field->setAccessibleName(QStringLiteral("Cantidad de %1").arg(moneyText(value)));
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        field->setValidator(digitsOnly);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: #FFFFFF; padding: 8px 12px; }"));
        connect(field, &QLineEdit::textChanged, this, &CashDenominationCountSheet::updateTotal);
        auto *caption = styledLabel(QStringLiteral("Cantidad"), theme.labelSmall.font(), "#4A5854", rows);
        auto *fieldColumn = new QVBoxLayout;
        fieldColumn->setSpacing(2);
        fieldColumn->addWidget(caption);
        fieldColumn->addWidget(field);
        row->addWidget(valueLabel);
        row->addLayout(fieldColumn, 1);
        rowsLayout->addLayout(row);
        m_fields.append(field);
    }
    rowsLayout->addStretch(1);
    scroll->setWidget(rows);
    layout->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    footer->addWidget(styledLabel(QStringLiteral("Total contado"), theme.bodyMedium.font(), "#0F1F1A", m_content), 1);
    QFont totalFont = theme.titleMedium.font();
    totalFont.setWeight(QFont::ExtraBold);
    // Created empty; updateTotal fills it once the fields are in place, so the footer opens with
    // the text for 0.
    m_total = styledLabel(QString(), totalFont, "#0F766E", m_content);
    m_total->setObjectName(QStringLiteral("cash_count_total"));
    footer->addWidget(m_total);
    layout->addLayout(footer);

    auto *apply = filledButton(QStringLiteral("Aplicar al campo"), "cash_count_apply", m_content);
    apply->setFixedHeight(48);
    apply->setStyleSheet(QStringLiteral("QPushButton { min-height: 48px; }"));
    connect(apply, &QPushButton::clicked, this, &CashDenominationCountSheet::apply);
    layout->addWidget(apply);

    // Enter goes on as Tab does: to the next note, and from the last one to "Aplicar al campo".
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        // With three fields, the first leads to the second, the second to the third and the third
        // to the button. The cast is needed because the two arms, a line edit and a push button,
        // have no common pointer type by themselves.
        QWidget *next = i + 1 < m_fields.size() ? static_cast<QWidget *>(m_fields.at(i + 1)) : apply;
        // A line edit with a validator reports Enter only for acceptable text; the pattern allows
        // zero digits, so an empty field can be passed over too. Using `next` as the context ends
        // the connection when that widget is destroyed.
        connect(m_fields.at(i), &QLineEdit::returnPressed, next, [next] { next->setFocus(Qt::TabFocusReason); });
    }

    panel()->layout()->addWidget(m_content);
    updateTotal();
    placePanel();
    // The list has at least one field here, since the branch for no values has returned.
    m_fields.first()->setFocus();
}

void CashDenominationCountSheet::updateTotal() {
    if (m_total) m_total->setText(moneyText(currentTotal()));
}

// Width is the sheet's, capped at 560 px: a 400 px sheet gives 400, a 1000 px one gives 560.
// Height is a share of the sheet or, with a share of 0, that of the content. The size hint alone
// may be too low there, because the wrapped hint needs more lines in a narrow panel, so the height
// for the real width is asked too; it is -1 when the layout has none, and the larger value wins.
void CashDenominationCountSheet::placePanel() {
    const int panelWidth = qMin(width(), kPanelMaxWidth);
    int panelHeight = m_heightShare > 0 ? qRound(height() * m_heightShare) : panel()->sizeHint().height();
    if (m_heightShare <= 0) panelHeight = qMax(panelHeight, panel()->heightForWidth(panelWidth));
    panel()->setGeometry(bottomRect(panelWidth, panelHeight));
}

// Does nothing before the notes are loaded or when there are none. With all counts left blank it
// answers 0, which differs from closing the sheet: that answers no value at all.
void CashDenominationCountSheet::apply() {
    if (m_loading || m_values.isEmpty()) return;
    answerWith(currentTotal());
}

// Not a coroutine itself: it settles which catalogue to use, then hands on the task made by
// showBottomSheet.
QCoro::Task<std::optional<double>> showCashDenominationCountSheet(QWidget *context, CurrencyInfo currency,
                                                                  std::shared_ptr<CatalogRepository> catalog) {
    if (!catalog) catalog = sl.get<CatalogRepository>();
    return showBottomSheet<CashDenominationCountSheet>(context, std::move(currency), std::move(catalog));
}
