/*
 * Builds and runs the bottom sheet that records one cash withdrawal. The constructor settles the
 * day and the store into members, lays out the fields and then shows the panel; the amount and the
 * note stay in their widgets until submit() reads them. One reading of the amount serves both the
 * live line under the field and the checks in submit(), so what is shown and what is sent agree.
 * submit() checks the day, then the amount, sends the request and answers true on success; a
 * refusal or failure lowers the saving state and leaves the sheet open.
 */
#include "features/daily_summary/presentation/cash_outflow_create_sheet.h"

#include "core/utils/business_day.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/api/api_exception.h"
#include "core/utils/amount_input.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/daily_summary/data/cash_outflow_repository.h"
#include "features/daily_summary/domain/create_cash_outflow_request.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/wheel_guard.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QVBoxLayout>

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>
#include <exception>

// Keeps the number and drops the reason for a refusal; the sheet calls readAmount() itself because
// its messages need that reason.
std::optional<double> parseCashOutflowAmount(const QString &text) { return amount_input::readAmount(text).value; }

// On 10 May 2024 the calendar runs from 1 January 2021 to 10 May 2024. A selected day of 11 May
// opens on the 10th, since an opening day past the last one could not be chosen. The list page
// uses the same request, so both offer the same days.
DatePicker::Request cashOutflowDayRequest(const QDateTime &now, const QDateTime &selected) {
    const QDate today = now.date();
    return DatePicker::Request{QDate(today.year() - 3, 1, 1), today, selected > now ? today : selected.date()};
}

namespace {

QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setProperty("role", "input_label");
    label->setBuddy(buddy);
    return label;
}

// A later calendar day than today, by year, month and day alone.
bool isFutureCalendarDay(const QDateTime &day, const QDateTime &now) { return day.date() > now.date(); }

}  // namespace

// Order matters here: m_day is set before updateDayButton() reads it, and m_storeId before the
// drop-down looks for its row. The setup has been moved away, so the body must read m_setup and
// not the parameter.
CashOutflowCreateSheet::CashOutflowCreateSheet(QWidget *host, Setup setup)
    : BottomSheetOf(host, new QFrame), m_setup(std::move(setup)) {
    setObjectName(QStringLiteral("cash_outflow_create_sheet"));
    // pickDay() and submit() dereference the clock without a test, so a null one is replaced here.
    if (!m_setup.clock) m_setup.clock = std::make_shared<SystemClock>();
    m_day = m_setup.day;
    // Provisional with two or more stores, because the drop-down below may reset it. With no known
    // store the shell's id is kept as it stands.
    m_storeId = m_setup.stores.size() == 1 ? std::optional<QString>(m_setup.stores.first().id) : m_setup.storeId;

    panel()->setObjectName(QStringLiteral("cash_outflow_create_panel"));
    panel()->setProperty("role", "bottom_sheet");
    panel()->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 10, 24, 24);
    layout->setSpacing(10);

    auto *handle = new QFrame(panel());
    handle->setProperty("role", "drag_handle");
    handle->setFixedSize(40, 4);
    layout->addWidget(handle, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Nuevo retiro"), panel());
    title->setObjectName(QStringLiteral("sheet_title"));
    QFont titleFont = AppTypography::textTheme().titleLarge.font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    m_dayButton = new QPushButton(panel());
    m_dayButton->setObjectName(QStringLiteral("sheet_day_button"));
    m_dayButton->setProperty("variant", "outlined");
    m_dayButton->setIcon(AppIcons::pixmap(QStringLiteral("event"), QColor::fromRgba(AppTheme::kText), 20));
    m_dayButton->setCursor(Qt::PointingHandCursor);
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle, so
    // pickDay() has to guard itself against the sheet's end.
    connect(m_dayButton, &QPushButton::clicked, this, [this] { pickDay(); });
    updateDayButton();
    layout->addWidget(m_dayButton);

    // With fewer than two stores m_storeField stays null and m_storeId keeps the value set above.
    if (m_setup.stores.size() >= 2) {
        m_storeField = new QComboBox(panel());
        m_storeField->setObjectName(QStringLiteral("store_field"));
        passWheelUnlessFocused(m_storeField);
        m_storeField->setAccessibleName(QStringLiteral("Tienda"));
        // Row 0 holds an invalid QVariant, meaning no store is named; the stores follow from row
        // 1, each with its id as data.
        m_storeField->addItem(QStringLiteral("Usar ubicación de sesión"), QVariant());
        for (const Location &store : std::as_const(m_setup.stores)) m_storeField->addItem(store.name, store.id);
        // An id that is not among the stores falls back to row 0. With stores A and B and
        // m_storeId B, current ends at 2; with m_storeId C it stays 0 and the assignment below
        // drops C.
        int current = 0;
        for (int i = 1; m_storeId && i < m_storeField->count(); ++i)
            if (m_storeField->itemData(i).toString() == *m_storeId) current = i;
        m_storeField->setCurrentIndex(current);
        // What the drop-down shows is what is recorded.
        m_storeId = current == 0 ? std::nullopt : std::optional<QString>(m_storeField->itemData(current).toString());
        // Connected after setCurrentIndex(), so the first selection does not pass through here.
        // isValid() tells the session row from a store.
        connect(m_storeField, &QComboBox::currentIndexChanged, this, [this](int index) {
            const QVariant id = m_storeField->itemData(index);
            m_storeId = id.isValid() ? std::optional<QString>(id.toString()) : std::nullopt;
        });
        layout->addWidget(fieldLabel(QStringLiteral("Tienda"), m_storeField, panel()));
        layout->addWidget(m_storeField);
    }

    m_amountField = new QLineEdit(panel());
    m_amountField->setObjectName(QStringLiteral("amount_field"));
    m_amountField->setAccessibleName(QStringLiteral("Importe"));
    m_amountField->setPlaceholderText(QStringLiteral("0,00"));
    m_amountField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Keeps out letters, spaces and signs as they are typed, but lets a malformed figure such as
    // "1,,2" through to readAmount().
    m_amountField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), m_amountField));
    m_amountField->addAction(AppIcons::icon(AppIcon::money, QColor::fromRgba(AppTheme::kLabel), 20),
                             QLineEdit::LeadingPosition);
    layout->addWidget(fieldLabel(QStringLiteral("Importe"), m_amountField, panel()));
    layout->addWidget(m_amountField);
    // The amount as it will be recorded, so a misread figure is seen before it is saved.
    m_amountRead = new QLabel(panel());
    m_amountRead->setObjectName(QStringLiteral("amount_read_label"));
    m_amountRead->setTextFormat(Qt::PlainText);
    m_amountRead->setStyleSheet(QStringLiteral("color: #4A5854; font-size: 12px;"));
    layout->addWidget(m_amountRead);
    connect(m_amountField, &QLineEdit::textChanged, this, [this] { updateAmountRead(); });
    updateAmountRead();

    m_notesField = new QPlainTextEdit(panel());
    m_notesField->setObjectName(QStringLiteral("notes_field"));
    m_notesField->setAccessibleName(QStringLiteral("Notas (opcional)"));
    // Tab moves on to the next control and puts no tab character in the note.
    m_notesField->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(m_notesField->font()).lineSpacing();
    m_notesField->setFixedHeight(2 * lineHeight + 32);
    m_notesCounter = new QLabel(QStringLiteral("0/%1").arg(kNotesMaxLength), panel());
    m_notesCounter->setObjectName(QStringLiteral("notes_counter"));
    m_notesCounter->setAlignment(Qt::AlignRight);
    m_notesCounter->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    // The size counts UTF-16 units, so an emoji outside the basic plane takes two of the 500.
    connect(m_notesField, &QPlainTextEdit::textChanged, this, [this] {
        QString text = m_notesField->toPlainText();
        if (text.size() > kNotesMaxLength) {
            // Typing or pasting past the limit keeps the first characters.
            text.truncate(kNotesMaxLength);
            // setPlainText() would emit textChanged and enter this handler again. The counter
            // below uses the cut copy, so it still shows 500/500.
            const QSignalBlocker block(m_notesField);
            m_notesField->setPlainText(text);
            // setPlainText() puts the cursor at the start; without this, further typing would go
            // in front of the note.
            m_notesField->moveCursor(QTextCursor::End);
        }
        m_notesCounter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kNotesMaxLength));
    });
    layout->addWidget(fieldLabel(QStringLiteral("Notas (opcional)"), m_notesField, panel()));
    layout->addWidget(m_notesField);
    layout->addWidget(m_notesCounter);

    m_registerButton = new BrenmoButton(QStringLiteral("Registrar"), [this] { submit(); }, panel());
    m_registerButton->setObjectName(QStringLiteral("register_button"));
    layout->addWidget(m_registerButton);
    // Enter takes the same path as the button; m_saving turns away a second start.
    connect(m_amountField, &QLineEdit::returnPressed, this, [this] { submit(); });

    present();
    m_amountField->setFocus();
}

void CashOutflowCreateSheet::updateDayButton() {
    m_dayButton->setText(QStringLiteral("Fecha: ") + Formatters::date(m_day));
}

// Waits for the calendar and takes its day; an empty answer leaves the day as it was.
QCoro::Task<> CashOutflowCreateSheet::pickDay() {
    QPointer<CashOutflowCreateSheet> self(this);
    const std::optional<QDate> picked =
        co_await DatePicker::pick(this, cashOutflowDayRequest(businessday::todayAsDate(*m_setup.clock), m_day));
    // self is tested first, because isFinished() is a call on a sheet that may have been deleted
    // during the wait.
    if (!self || isFinished() || !picked) co_return;
    m_day = QDateTime(*picked, QTime(0, 0));
    updateDayButton();
}

// Swallows Escape alone, from the moment submit() raises m_saving; other keys still reach the base
// class.
void CashOutflowCreateSheet::keyPressEvent(QKeyEvent *event) {
    if (m_saving && event->key() == Qt::Key_Escape) return;
    BottomSheetOf::keyPressEvent(event);
}

void CashOutflowCreateSheet::mousePressEvent(QMouseEvent *event) {
    if (m_saving) return;
    BottomSheetOf::mousePressEvent(event);
}

// The order of the branches counts: a figure finer than the grid must be caught before the plain
// value, or it would be shown rounded. With 0 decimals "12,5" gets the off-grid message; with 2 it
// is shown as the amount to be recorded.
void CashOutflowCreateSheet::updateAmountRead() {
    const amount_input::Reading reading = amount_input::readAmount(m_amountField->text());
    if (reading.refusal == amount_input::Refusal::empty) {
        m_amountRead->clear();
    } else if (reading.value && offGrid(*reading.value)) {
        m_amountRead->setText(offGridMessage());
    } else if (reading.value) {
        m_amountRead->setText(QStringLiteral("Se registrará: ") +
                              Formatters::currency(money::round(*reading.value, grid()), grid(), QStringLiteral("$")));
    } else {
        m_amountRead->setText(amount_input::amountMessage(reading.refusal));
    }
}

// Held between 0 and 8, so -1 gives 0 and 12 gives 8. The rounding, the check and the message all
// go through here and use one grid.
int CashOutflowCreateSheet::grid() const { return std::clamp(m_setup.moneyDecimals, 0, 8); }

bool CashOutflowCreateSheet::offGrid(double value) const { return amount_input::offGrid(value, grid()); }

QString CashOutflowCreateSheet::offGridMessage() const { return amount_input::offGridMessage(grid()); }

// m_saving blocks a second submit and the closing of the sheet, so it changes together with the
// button's loading look.
void CashOutflowCreateSheet::setSaving(bool saving) {
    m_saving = saving;
    m_registerButton->setLoading(saving);
}

void CashOutflowCreateSheet::showError(const QString &message) {
    showBrenmoSnackbar(this, message, SnackbarType::error);
}

// The checks run in a fixed order and the first refusal ends the attempt, so one message appears
// at a time.
QCoro::Task<> CashOutflowCreateSheet::submit() {
    if (m_saving || isFinished()) co_return;
    // Raised before the checks. Each early return below must lower it again, or the sheet could
    // neither submit nor be closed with Escape.
    setSaving(true);
    // The calendar ends today, but the day given in the setup has not passed through it, so the
    // day is tested here against a fresh reading of the clock.
    if (isFutureCalendarDay(m_day, businessday::todayAsDate(*m_setup.clock))) {
        showError(QStringLiteral("La fecha no puede ser futura"));
        setSaving(false);
        co_return;
    }
    // The request carries the base grid: an amount that rounds to 0 would be refused by the server
    // at every replay, so it is refused here; a shop without cents takes none.
    const amount_input::Reading typed = amount_input::readAmount(m_amountField->text());
    const double amount = typed.value ? money::round(*typed.value, grid()) : 0;
    // An empty field is let through here and meets the check for an amount above zero.
    if (typed.refusal == amount_input::Refusal::unreadable || typed.refusal == amount_input::Refusal::tooLarge) {
        showError(amount_input::amountMessage(typed.refusal));
        setSaving(false);
        co_return;
    }
    // Tests the figure as typed: on a whole grid 12.5 would already be whole after rounding and
    // would pass.
    if (typed.value && offGrid(*typed.value)) {
        showError(offGridMessage());
        setSaving(false);
        co_return;
    }
    if (!typed.value || amount <= 0) {
        showError(QStringLiteral("Indica un importe mayor que cero"));
        setSaving(false);
        co_return;
    }
    CreateCashOutflowRequest request;
    request.date = isoDateOnly(m_day);
    // None when the session row is chosen; the request then names no store.
    request.locationId = m_storeId;
    request.amount = amount;
    // A note of blanks alone is left out of the request.
    const QString notes = m_notesField->toPlainText().trimmed();
    if (!notes.isEmpty()) request.notes = notes;

    QPointer<CashOutflowCreateSheet> self(this);
    // A pointer of its own keeps the repository alive while create() runs, even if the sheet and
    // its m_setup are gone.
    const std::shared_ptr<CashOutflowRepository> repository = m_setup.repository;
    std::optional<QString> apiMessage;
    std::exception_ptr failure;
    try {
        co_await repository->create(request);
    } catch (const ApiException &e) {
        apiMessage = e.message();
    } catch (...) {
        failure = std::current_exception();
    }
    // Logged before the test of self, so the failure leaves a trace even when the sheet has gone.
    if (failure) LOG_DEBUG("CashOutflowCreateSheet.submit") << describeError(failure);
    if (!self || isFinished()) co_return;
    if (apiMessage || failure) {
        if (apiMessage) showError(*apiMessage);
        // The fields keep what was typed, so the cashier can press again.
        setSaving(false);
        co_return;
    }
    // m_saving stays raised on success, so no second withdrawal can start while the sheet closes.
    answerWith(true);
}
