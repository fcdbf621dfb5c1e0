/*
 * Lets the user edit a copy of the sales filter in a bottom sheet and hands the result back as the
 * sheet's answer. The constructor builds the chips, the range box and the buttons; each choice
 * changes m_selectedStatus, m_dateFrom or m_dateTo and then calls refresh, which redraws the
 * controls from those fields. Nothing reaches the caller until apply or clear answers, and show
 * passes that answer to its callback. The date dialog sits behind a replaceable picker shared by
 * all sheets.
 */
#include "features/sales/presentation/sale_filter_sheet.h"

#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A function-local static is created on first use, and returning a reference lets setRangePicker
// replace the one shared picker. While it is empty, pickRange falls back to askRange.
SaleFilterSheet::RangePicker &rangePicker() {
    static SaleFilterSheet::RangePicker picker;
    return picker;
}

const QString kChipStyle = QStringLiteral(
    "QPushButton { background: white; color: #4A5854; border: 1px solid #E1E5E2; border-radius: 16px;"
    " padding: 6px 14px; min-height: 0; }"
    "QPushButton:checked { background: #0F766E; color: white; border-color: #0F766E; }"
    "QPushButton:focus { border: 2px solid #14B8A6; }");

// The date-range dialog: two dates between `first` and `last`; the end never before the start.
std::optional<SaleFilterSheet::DateRange> askRange(QWidget *parent, QDateTime first, QDateTime last,
                                                   SaleFilterSheet::DateRange initial) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("date_range_dialog"));
    dialog.setWindowTitle(QStringLiteral("Rango de fechas"));
    auto *form = new QFormLayout(&dialog);
    auto makeEdit = [&](const QDateTime &value, const char *name) {
        auto *edit = new QDateEdit(value.toLocalTime().date(), &dialog);
        edit->setObjectName(QLatin1String(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        // Initial dates outside the limits are pulled to the nearest one, so a start in 2019 shows
        // as the first allowed day.
        edit->setDateRange(first.toLocalTime().date(), last.toLocalTime().date());
        return edit;
    };
    auto *from = makeEdit(initial.first, "range_start");
    auto *to = makeEdit(initial.second, "range_end");
    // Raising the minimum also moves an end date that has fallen below it: with the end on 05/05,
    // choosing 10/05 as the start makes the end 10/05 too.
    QObject::connect(from, &QDateEdit::dateChanged, to, [to](QDate date) { to->setMinimumDate(date); });
    // The start's initial value was set before the connection existed, so the limit has to be
    // applied once by hand.
    to->setMinimumDate(from->date());
    form->addRow(QStringLiteral("Desde"), from);
    form->addRow(QStringLiteral("Hasta"), to);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Cancelling or closing the dialog gives no range, which pickRange takes as leaving the dates
    // as they were.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return SaleFilterSheet::DateRange{QDateTime(from->date(), QTime(0, 0), Qt::LocalTime),
                                      QDateTime(to->date(), QTime(0, 0), Qt::LocalTime)};
}

}  // namespace

void SaleFilterSheet::setRangePicker(RangePicker picker) { rangePicker() = std::move(picker); }

// The working fields are read from m_current, not from the moved-from parameter. Members
// initialise in declaration order, so m_current must stay declared before them.
SaleFilterSheet::SaleFilterSheet(QWidget *host, SaleFilter current)
    : BottomSheetOf(host, new QWidget),
      m_current(std::move(current)),
      m_selectedStatus(m_current.status),
      m_dateFrom(m_current.dateFrom),
      m_dateTo(m_current.dateTo) {
    setObjectName(QStringLiteral("sale_filter_sheet"));
    QWidget *sheetPanel = panel();
    sheetPanel->setObjectName(QStringLiteral("sale_filter_sheet_panel"));
    sheetPanel->setAttribute(Qt::WA_StyledBackground);
    sheetPanel->setStyleSheet(QStringLiteral("QWidget#sale_filter_sheet_panel { background: #FFFFFF;"
                                             " border-top-left-radius: 16px; border-top-right-radius: 16px; }"));
    const TextTheme theme = AppTypography::textTheme();
    auto *layout = new QVBoxLayout(sheetPanel);
    layout->setContentsMargins(20, 10, 20, 20);
    layout->setSpacing(10);
    auto *grip = new QWidget(sheetPanel);
    grip->setFixedSize(40, 4);
    grip->setAttribute(Qt::WA_StyledBackground);
    grip->setStyleSheet(QStringLiteral("background: #C7CCC9; border-radius: 2px;"));
    layout->addWidget(grip, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Filtros"), sheetPanel);
    title->setObjectName(QStringLiteral("filter_sheet_title"));
    title->setFont(theme.titleLarge.font());
    layout->addWidget(title);

    auto *statusTitle = new QLabel(QStringLiteral("Estado"), sheetPanel);
    statusTitle->setFont(theme.titleSmall.font());
    layout->addWidget(statusTitle);
    // Five chips do not fit one row of the sheet without clipping their words: two rows, each
    // chip as wide as its text.
    auto *chipRows = new QVBoxLayout;
    chipRows->setSpacing(8);
    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    const std::pair<const char *, std::optional<SaleStatus>> chips[] = {
        {"Todos", std::nullopt},
        {"Borrador", SaleStatus::draft},
        {"Devolución total", SaleStatus::fullyReturned},
        {"Confirmada", SaleStatus::confirmed},
        {"Cancelada", SaleStatus::cancelled},
    };
    for (const auto &[label, status] : chips) {
        auto *chip = new QPushButton(QString::fromUtf8(label), sheetPanel);
        chip->setObjectName(QStringLiteral("filter_status_") + (status ? saleStatusName(*status) : QStringLiteral("all")));
        chip->setCheckable(true);
        chip->setStyleSheet(kChipStyle);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        // The init capture makes a plain copy of the structured binding, which C++17 doesn't allow
        // a lambda to capture directly.
        connect(chip, &QPushButton::clicked, this, [this, status = status] { chooseStatus(status); });
        // Checked before the chip is added: with three chips already placed, the fourth closes the
        // first row and starts the second, giving rows of three and two.
        if (m_chips.size() == 3) {
            chipRow->addStretch(1);
            chipRows->addLayout(chipRow);
            chipRow = new QHBoxLayout;
            chipRow->setSpacing(8);
        }
        chipRow->addWidget(chip);
        m_chips.append({chip, status});
    }
    // The loop closes a row only when it starts another, so the last one is finished here. The
    // stretch takes the spare width and keeps the chips at the left.
    chipRow->addStretch(1);
    chipRows->addLayout(chipRow);
    layout->addLayout(chipRows);

    auto *rangeTitle = new QLabel(QStringLiteral("Rango de fechas"), sheetPanel);
    rangeTitle->setFont(theme.titleSmall.font());
    layout->addWidget(rangeTitle);
    auto *rangeRow = new QHBoxLayout;
    m_rangeBox = new QPushButton(sheetPanel);
    m_rangeBox->setObjectName(QStringLiteral("date_range_box"));
    m_rangeBox->setIcon(AppIcons::icon(AppIcon::schedule, QColor::fromRgba(AppTheme::kLabel), 20));
    m_rangeBox->setCursor(Qt::PointingHandCursor);
    connect(m_rangeBox, &QPushButton::clicked, this, &SaleFilterSheet::pickRange);
    rangeRow->addWidget(m_rangeBox, 1);
    m_clearRange = new QToolButton(sheetPanel);
    m_clearRange->setObjectName(QStringLiteral("clear_range_button"));
    m_clearRange->setToolTip(QStringLiteral("Quitar fechas"));
    m_clearRange->setAccessibleName(QStringLiteral("Quitar fechas"));
    m_clearRange->setAutoRaise(true);
    m_clearRange->setIcon(AppIcons::icon(AppIcon::close, QColor::fromRgba(AppTheme::kLabel), 18));
    connect(m_clearRange, &QToolButton::clicked, this, &SaleFilterSheet::clearRange);
    rangeRow->addWidget(m_clearRange);
    layout->addLayout(rangeRow);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    auto *clearButton = new QPushButton(QStringLiteral("Limpiar"), sheetPanel);
    clearButton->setObjectName(QStringLiteral("filter_clear_button"));
    clearButton->setProperty("variant", "outlined");
    connect(clearButton, &QPushButton::clicked, this, &SaleFilterSheet::clear);
    actions->addWidget(clearButton, 1);
    auto *applyButton = new QPushButton(QStringLiteral("Aplicar"), sheetPanel);
    applyButton->setObjectName(QStringLiteral("filter_apply_button"));
    applyButton->setDefault(true);
    connect(applyButton, &QPushButton::clicked, this, &SaleFilterSheet::apply);
    actions->addWidget(applyButton, 1);
    layout->addSpacing(6);
    layout->addLayout(actions);
    // Must follow the creation of the chips, the range box and the clear button, since refresh
    // uses them all; running it before present() means the sheet opens with the current filter
    // already drawn.
    refresh();
    present();
    applyButton->setFocus(Qt::PopupFocusReason);
}

// A click toggles a checkable button by itself, so clicking the selected chip would leave it
// unchecked; refresh checks it again and unchecks the others.
void SaleFilterSheet::chooseStatus(std::optional<SaleStatus> status) {
    m_selectedStatus = status;
    refresh();
}

void SaleFilterSheet::pickRange() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime first(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime);
    // The current range is offered only when both ends are set; otherwise the dialog starts with
    // the last 30 days, for example 1 May to 31 May when today is 31 May.
    const DateRange initial = m_dateFrom && m_dateTo ? DateRange{*m_dateFrom, *m_dateTo} : DateRange{now.addDays(-30), now};
    // A local copy keeps the picker alive for the whole call, even if setRangePicker replaces the
    // shared one meanwhile.
    const RangePicker picker = rangePicker() ? rangePicker() : RangePicker(askRange);
    QPointer<SaleFilterSheet> self(this);
    const std::optional<DateRange> chosen = picker(this, first, now, initial);
    // The picker may run a nested event loop in which the sheet is destroyed, so the guard is
    // tested before any member is written.
    if (!self || !chosen) return;
    m_dateFrom = chosen->first;
    m_dateTo = chosen->second;
    refresh();
}

void SaleFilterSheet::clearRange() {
    m_dateFrom.reset();
    m_dateTo.reset();
    refresh();
}

// Starts from an empty filter and carries over the search text, which this sheet has no control
// for; status and dates come from the working fields.
void SaleFilterSheet::apply() {
    SaleFilter filter;
    filter.search = m_current.search;
    filter.status = m_selectedStatus;
    filter.dateFrom = m_dateFrom;
    filter.dateTo = m_dateTo;
    answerWith(filter);
}

// Answers at once with a default-constructed filter, so the sheet closes without a further press
// on the apply button.
void SaleFilterSheet::clear() { answerWith(SaleFilter{}); }

void SaleFilterSheet::refresh() {
    for (const auto &[chip, status] : std::as_const(m_chips)) chip->setChecked(status == m_selectedStatus);
    // One date alone counts as no range here, just as in pickRange.
    const bool both = m_dateFrom && m_dateTo;
    if (both) {
        m_rangeBox->setText(m_dateFrom->toLocalTime().toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral("  →  ") +
                            m_dateTo->toLocalTime().toString(QStringLiteral("dd/MM/yyyy")));
    } else {
        m_rangeBox->setText(QStringLiteral("Seleccionar rango de fechas"));
    }
    // Chosen dates are framed in teal, the empty box in grey; both wear the app's focus ring, whose
    // padding gives back the wider border so the text stays put.
    m_rangeBox->setStyleSheet(
        (both ? QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; color: #0F1F1A;"
                               " background: rgba(15,118,110,0.08); border: 1px solid #0F766E; border-radius: 12px; }")
              : QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; color: #8A9590;"
                               " background: white; border: 1px solid #E1E5E2; border-radius: 12px; }")) +
        QStringLiteral("QPushButton:focus { border: 2px solid #14B8A6; padding: 9px 11px; }"));
    m_clearRange->setVisible(both);
}

// The arguments are taken by value because the coroutine outlives the call that started it.
// Closing the sheet without an answer leaves chosen empty, and onApply isn't called, so the
// caller's filter stays as it is.
QCoro::Task<> SaleFilterSheet::show(QWidget *context, SaleFilter current, std::function<void(SaleFilter)> onApply) {
    const std::optional<SaleFilter> chosen = co_await showBottomSheet<SaleFilterSheet>(context, std::move(current));
    if (chosen && onApply) onApply(*chosen);
}
