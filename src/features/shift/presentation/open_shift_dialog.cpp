/*
 * Asks for the opening cash and optional notes, and answers with the shift once it is open. The
 * submit button and Enter in either field lead to submit(), which checks both inputs and sends a
 * request to the bloc. Its state changes come back through render(), which sets the buttons, shows
 * errors and stores the opened shift in m_opened. From then on Escape, a click outside the panel
 * or the timer of the offline notice hands over that shift through answerOpenedIfAny(), so closing
 * the dialog does not lose it.
 */
#include "features/shift/presentation/open_shift_dialog.h"

#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/utils/amount_input.h"
#include "features/shift/presentation/shift_bloc.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kSubmitLabel = QStringLiteral("Abrir turno");
const QString kSubmittingLabel = QStringLiteral("Abriendo…");
const QString kInvalidAmount = QStringLiteral("Importe inválido");
const QString kOfflineNotice =
    QStringLiteral("Turno abierto sin red. Se sincronizará cuando vuelvas a estar en línea.");
constexpr int kPanelPadding = 24;

QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setProperty("role", "input_label");
    label->setBuddy(buddy);
    return label;
}

// Qt gives the main key and the keypad key different codes. Modifiers are not looked at, so
// Shift+Enter counts too.
bool isEnter(const QKeyEvent *key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

}  // namespace

// Only the value is kept, not the reason for a refusal: the dialog has a single message for text
// that gives no amount.
std::optional<double> parseOpeningCash(const QString &text) { return amount_input::readAmount(text).value; }

OpenShiftDialog::OpenShiftDialog(QWidget *host, qint64 locationId, std::optional<QString> locationName,
                                 OpenShiftDialogOptions options)
    : BottomSheetOf(host, new QFrame), m_locationId(locationId), m_options(std::move(options)) {
    setObjectName(QStringLiteral("open_shift_dialog"));
    // A given repository gets a bloc of its own; otherwise the bloc comes from the service
    // locator. Either way the destructor closes it.
    m_bloc = m_options.repository ? std::make_shared<ShiftBloc>(m_options.repository) : sl.get<ShiftBloc>();

    panel()->setObjectName(QStringLiteral("open_shift_panel"));
    panel()->setAttribute(Qt::WA_StyledBackground);
    panel()->setStyleSheet(QStringLiteral("QFrame#open_shift_panel { background: #FFFFFF; border-radius: 20px; }"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(kPanelPadding, 20, kPanelPadding, 16);
    layout->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("Abrir turno"), panel());
    title->setObjectName(QStringLiteral("open_shift_title"));
    title->setProperty("role", "dialog_title");
    layout->addWidget(title);
    layout->addSpacing(4);

    const QString name = locationName.value_or(QString()).trimmed();
    if (!name.isEmpty()) {
        auto *store = new QLabel(name, panel());
        store->setObjectName(QStringLiteral("open_shift_location"));
        // Plain text keeps a name containing markup characters from being drawn as rich text.
        store->setTextFormat(Qt::PlainText);
        store->setFont(AppTypography::textTheme().bodyMedium.withSize(13).withWeight(600).font());
        layout->addWidget(store);
    }

    m_cashField = new QLineEdit(QStringLiteral("0"), panel());
    m_cashField->setObjectName(QStringLiteral("opening_cash_field"));
    m_cashField->setAccessibleName(QStringLiteral("Fondo inicial"));
    m_cashField->setInputMethodHints(Qt::ImhFormattedNumbersOnly | Qt::ImhNoPredictiveText);
    // This only limits the characters: "1.2.3" still passes, so submit() parses the text again.
    // The pattern also accepts an empty field, without which Enter there would not emit
    // returnPressed.
    m_cashField->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), m_cashField));
    connect(m_cashField, &QLineEdit::returnPressed, this, &OpenShiftDialog::submit);
    layout->addWidget(fieldLabel(QStringLiteral("Fondo inicial"), m_cashField, panel()));
    layout->addWidget(m_cashField);
    m_cashError = new QLabel(kInvalidAmount, panel());
    m_cashError->setObjectName(QStringLiteral("opening_cash_error"));
    m_cashError->setProperty("role", "input_error");
    m_cashError->hide();
    layout->addWidget(m_cashError);

    m_notesField = new QPlainTextEdit(panel());
    m_notesField->setObjectName(QStringLiteral("opening_notes_field"));
    m_notesField->setAccessibleName(QStringLiteral("Notas (opcional)"));
    m_notesField->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(m_notesField->font()).lineSpacing();
    // Room for two lines plus 32 pixels for the frame and margins: a line spacing of 18 gives 68.
    m_notesField->setFixedHeight(2 * lineHeight + 32);
    m_notesField->installEventFilter(this);
    layout->addWidget(fieldLabel(QStringLiteral("Notas (opcional)"), m_notesField, panel()));
    layout->addWidget(m_notesField);
    m_notesError = new QLabel(QStringLiteral("Las notas no pueden superar %1 caracteres.").arg(kMaxOpeningNotes),
                              panel());
    m_notesError->setObjectName(QStringLiteral("opening_notes_error"));
    m_notesError->setProperty("role", "input_error");
    m_notesError->hide();
    layout->addWidget(m_notesError);

    m_cancelButton = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancelButton->setObjectName(QStringLiteral("open_shift_cancel"));
    m_cancelButton->setProperty("variant", "text");
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        if (!answerOpenedIfAny()) dismiss();
    });
    m_submitButton = new QPushButton(kSubmitLabel, panel());
    m_submitButton->setObjectName(QStringLiteral("open_shift_submit"));
    m_submitButton->setCursor(Qt::PointingHandCursor);
    connect(m_submitButton, &QPushButton::clicked, this, &OpenShiftDialog::submit);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_submitButton);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    setTabOrder(m_cashField, m_notesField);
    setTabOrder(m_notesField, m_cancelButton);
    setTabOrder(m_cancelButton, m_submitButton);

    connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &OpenShiftDialog::render);
    // Comes last, because showing and placing the panel use the fields and the size of the
    // finished layout.
    present();
}

OpenShiftDialog::~OpenShiftDialog() {
    if (m_bloc) {
        // Disconnected before closing, so that a state change emitted by close() cannot reach
        // render() on a dialog that is being destroyed.
        disconnect(m_bloc.get(), nullptr, this, nullptr);
        m_bloc->close();
    }
}

void OpenShiftDialog::showEvent(QShowEvent *event) {
    BottomSheetOf::showEvent(event);
    // Only the first showing sets the focus. A later one would take it from the field in use and
    // select the amount already typed.
    if (m_focusScheduled) return;
    m_focusScheduled = true;
    // After the first frame: the whole "0" selected, so typing replaces it.
    QTimer::singleShot(0, this, [this] {
        m_cashField->setFocus();
        m_cashField->selectAll();
    });
}

// Centres the panel and leaves at least 16 pixels on each side. A panel that wants 400 in a height
// of 800 sits at y = 200; in a height of 400 it is cut to 368 and sits at y = 16.
void OpenShiftDialog::placePanel() {
    const int panelWidth = qMin(kContentWidth + 2 * kPanelPadding, width() - 32);
    const int panelHeight = qMin(panel()->sizeHint().height(), height() - 32);
    panel()->setGeometry((width() - panelWidth) / 2, (height() - panelHeight) / 2, panelWidth, panelHeight);
}

// Returns true when a shift was there to answer with, which tells the caller not to close the
// dialog as cancelled.
bool OpenShiftDialog::answerOpenedIfAny() {
    if (!m_opened) return false;
    answerWith(*m_opened);
    return true;
}

void OpenShiftDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        // While an opening runs the dialog stays: closing it would hide the shift it opens.
        if (m_bloc->state().submitting || answerOpenedIfAny()) return;
    }
    BottomSheetOf::keyPressEvent(event);
}

void OpenShiftDialog::mousePressEvent(QMouseEvent *event) {
    if (panel()->geometry().contains(event->position().toPoint())) return;
    // Same rule as for Escape: ignored while an opening runs, answered with the shift if there is
    // one, and otherwise left to the base class.
    if (m_bloc->state().submitting || answerOpenedIfAny()) return;
    BottomSheetOf::mousePressEvent(event);
}

bool OpenShiftDialog::eventFilter(QObject *watched, QEvent *event) {
    // The notes take no line breaks: Enter submits, as in the float field.
    if (watched == m_notesField && event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent *>(event))) {
        submit();
        // Stops the key here, or the editor would also insert a line break.
        return true;
    }
    return BottomSheetOf::eventFilter(watched, event);
}

void OpenShiftDialog::submit() {
    // The disabled button does not stop Enter in the fields, so repeats are refused here: after
    // the dialog has finished, once a shift is open, or while a request is running.
    if (isFinished() || m_opened || m_bloc->state().submitting) return;
    const std::optional<double> cash = parseOpeningCash(m_cashField->text());
    m_cashError->setVisible(!cash);
    m_cashField->setProperty("error", !cash);
    // A style sheet does not re-evaluate a changed property by itself; polishing again makes the
    // error look appear or go away.
    m_cashField->style()->unpolish(m_cashField);
    m_cashField->style()->polish(m_cashField);
    // Counted as characters (code points), as the back office counts them: notes it refuses would
    // keep the opening, and every record of its shift, off the server.
    const QString notes = m_notesField->toPlainText().trimmed();
    // A character outside the basic plane takes two units in a QString but counts as one here.
    // Notes of exactly the limit are accepted.
    const bool notesTooLong = notes.toUcs4().size() > kMaxOpeningNotes;
    m_notesError->setVisible(notesTooLong);
    // Showing or hiding an error line changes the height the panel needs. Both checks run before
    // the return, so both errors can appear at once.
    placePanel();
    if (!cash || notesTooLong) return;
    m_bloc->add(ShiftOpenRequested{m_locationId, *cash, notes.isEmpty() ? std::nullopt : std::optional<QString>(notes)});
}

void OpenShiftDialog::render() {
    if (isFinished()) return;
    const ShiftState &state = m_bloc->state();
    if (state.error) showBrenmoSnackbar(this, *state.error, SnackbarType::error);
    // True for one state change only: m_opened is set just below and stays set, so later changes
    // cannot answer a second time from here.
    const bool justOpened = !state.submitting && state.active && !m_opened;
    if (justOpened) m_opened = state.active;
    // The buttons stay disabled after a success too, which covers the time the offline notice is
    // up.
    const bool busy = state.submitting || m_opened.has_value();
    m_cancelButton->setEnabled(!busy);
    m_submitButton->setEnabled(!busy);
    m_submitButton->setText(state.submitting ? kSubmittingLabel : kSubmitLabel);
    if (!justOpened) return;
    if (state.notice != ShiftReconciliationNotice::tentative) {
        answerWith(*m_opened);
        return;
    }
    const auto wait = m_options.offlineNoticeDuration;
    showBrenmoSnackbar(this, kOfflineNotice, SnackbarType::warning, static_cast<int>(wait.count()));
    // The shift is held back until the notice has had its time, unless Escape or a click outside
    // answers sooner. With the dialog as context, the timer does nothing if the dialog is
    // destroyed first.
    QTimer::singleShot(wait, this, [this] { answerOpenedIfAny(); });
}

QCoro::Task<std::optional<Shift>> showOpenShiftDialog(QWidget *context, qint64 locationId,
                                                      std::optional<QString> locationName,
                                                      OpenShiftDialogOptions options) {
    return showBottomSheet<OpenShiftDialog>(context, locationId, std::move(locationName), std::move(options));
}
