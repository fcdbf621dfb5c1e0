/*
 * Shows the four-step wizard that closes a shift: the summary, the cash count, the optional
 * product count and the confirmation. The wizard cubit holds the state; the controls call it, and
 * each stateChanged comes back to render, which brings the header, the step's content and the
 * footer buttons in line with that state. A step with text fields is not rebuilt while the cashier
 * types, because that would throw away the cursor, so render compares what it last showed with the
 * new state first. Once the state holds a closed shift, the page shows a message and pops itself
 * with true as its result.
 */
#include "features/shift/presentation/close_shift_page.h"

#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/utils/amount_input.h"
#include "core/utils/money.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/daily_summary/data/daily_summary_repository.h"
#include "features/shift/data/shift_repository.h"
#include "features/shift/presentation/multi_currency_cash_count.h"
#include "features/shift/presentation/shift_text_label.h"
#include "shared/utils/count_text.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/focus_chain.h"
#include "shared/widgets/amount_validator.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/brenmo_spinner.h"
#include "shared/widgets/plain_text_limit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kCloseNotesMaxLength = 500;

using Step = CloseShiftWizardStep;

const QString kBrand = QStringLiteral("#0F766E");
const QString kLabelGrey = QStringLiteral("#4A5854");
const QString kGreen = QStringLiteral("#22A06B");
const QString kAmber = QStringLiteral("#D97706");
const QString kRed = QStringLiteral("#E5484D");
const QString kPendingMessage =
    QStringLiteral("Turno cerrado en el dispositivo. Se subirá al servidor cuando haya conexión.");
const QString kClosedMessage = QStringLiteral("Turno cerrado y brenmo generado.");

// The enum's values must follow the order on screen from 0 to 3, because the step indicator
// compares this number with its marker positions.
int indexOf(Step step) { return static_cast<int>(step); }

QFrame *card(QWidget *parent, const QString &objectName) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("role", "card");
    // The selector names this one frame. QLabel is a QFrame too, so a plain QFrame rule would draw
    // the white box and border around the labels inside the card as well.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E1E5E2; border-radius: 16px; }")
                             .arg(objectName));
    return frame;
}

// A tinted box with an icon and a sentence: warnings, notes and errors.
QFrame *noticeBox(const QString &objectName, AppIcon icon, const QString &color, const QString &text, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    const QColor tone(color);
    // Each of %2, %3 and %4 appears twice, and one arg call fills both places, so the fill and the
    // border share a colour and differ in opacity. For the amber #D97706 the three numbers are
    // 217, 119 and 6.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,0.10); border: 1px solid rgba(%2,%3,%4,0.45);"
                                      " border-radius: 12px; }")
                           .arg(objectName)
                           .arg(tone.red())
                           .arg(tone.green())
                           .arg(tone.blue()));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    auto *iconLabel = new QLabel(box);
    iconLabel->setPixmap(AppIcons::pixmap(icon, tone, 20));
    iconLabel->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    // A note in the brand colour keeps grey text and tints only its icon and box; warnings and
    // errors colour the sentence too.
    auto *label = shiftTextLabel(text, AppTypography::textTheme().bodyMedium, box, color == kBrand ? kLabelGrey : color);
    label->setObjectName(objectName + QStringLiteral("_text"));
    layout->addWidget(label, 1);
    return box;
}

// A base figure on the base currency's grid of `decimals`: "1.500 $" in a shop without cents.
QString baseMoney(double amount, int decimals) {
    // The clamp keeps the decimals the state hands over within 0 to 8 before they reach the
    // formatter.
    return Formatters::currency(amount, std::clamp(decimals, 0, 8), QStringLiteral("$"));
}

// One "label … amount" line of a card, on the base grid of `decimals`; the amount label is named
// `objectName`.
QLabel *amountRow(QVBoxLayout *layout, const QString &label, double amount, int decimals, bool bold,
                  const QString &objectName, const QString &color = QString()) {
    const TextTheme theme = AppTypography::textTheme();
    auto *row = new QHBoxLayout;
    // The labels take their parent from the layout, so the layout must already be set on a widget
    // when a row is added to it.
    auto *parent = layout->parentWidget();
    row->addWidget(shiftTextLabel(label, bold ? theme.bodyMedium.withWeight(700) : theme.bodyMedium, parent), 1);
    auto *value = shiftTextLabel(baseMoney(amount, decimals), AppTypography::amount().withWeight(bold ? 700 : 500), parent,
                            color);
    value->setObjectName(objectName);
    // An amount must stay on one line; the label at its left has the stretch and gives up the
    // width.
    value->setWordWrap(false);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    layout->addLayout(row);
    return value;
}

// The non-cash takings the close declares, one row per method, under a title that says whose they
// are: every till's (the server's) or this device's only.
void addDeclaredNonCash(QVBoxLayout *rows, const CloseShiftWizardState &state, const QString &prefix) {
    // With nothing to declare, the title is left out as well. The prefix keeps the object names of
    // the summary's rows apart from those of the confirmation's.
    const QList<DeclaredNonCashLine> lines = state.declaredNonCashLines();
    if (lines.isEmpty()) return;
    const QString title = state.declaredNonCashFromServer()
                              ? QStringLiteral("Cobros no efectivo a declarar (todas las cajas)")
                              : QStringLiteral("Cobros no efectivo a declarar (solo este dispositivo)");
    auto *label = shiftTextLabel(title, AppTypography::textTheme().labelLarge.withWeight(700), rows->parentWidget());
    label->setObjectName(prefix + QStringLiteral("_non_cash_title"));
    rows->addWidget(label);
    for (const DeclaredNonCashLine &line : lines) {
        // The name is only there when its source gave one, so a missing or blank name falls back
        // to the method's id, as in "Método de pago #7".
        const QString name = line.methodName.trimmed().isEmpty()
                                 ? QStringLiteral("Método de pago #%1").arg(line.paymentMethodId)
                                 : line.methodName.trimmed();
        amountRow(rows, name, line.amount, state.moneyDecimals, false,
                  prefix + QStringLiteral("_non_cash_%1").arg(line.paymentMethodId));
    }
}

// "+100,00 $" above zero, "-130,00 $" below, "0,00 $" at zero, on the base grid of `decimals`.
QString signedMoney(double amount, int decimals) {
    // Rounding comes before the test of the sign, so a trace too small to show gets no plus: 0.004
    // on a grid of two decimals becomes 0 and is written as a plain zero.
    const double value = money::round(amount, std::clamp(decimals, 0, 8));
    return value > 0 ? QStringLiteral("+") + baseMoney(value, decimals) : baseMoney(value, decimals);
}

// How much of the difference the rates' moves made, and the cashier's part: "de ella, +100,00 $
// por cambio de tasa (10,00 USD cobrados a 120,00 $, hoy a 130,00 $); del cajero: 0,00 $". Empty
// when no rate moved.
QString exchangeDetailText(const DifferenceSplit &split, int decimals) {
    if (split.parts.isEmpty()) return QString();
    QStringList parts;
    for (const ExchangeDifference &part : split.parts) {
        QString text = Formatters::currency(part.units, part.decimals, part.code) + QStringLiteral(" cobrados ");
        // When the units have no single rate at the sale, the text gives the base amount they were
        // booked at instead, with "por" in place of "a".
        text += part.rateAtSale ? QStringLiteral("a ") + Formatters::currency(*part.rateAtSale,
                                                                              cashcount::rateDecimals(*part.rateAtSale),
                                                                              QStringLiteral("$"))
                                : QStringLiteral("por ") + baseMoney(part.bookedBase, decimals);
        text += QStringLiteral(", hoy a ") +
                Formatters::currency(part.rateNow, cashcount::rateDecimals(part.rateNow), QStringLiteral("$"));
        // Several currencies: each says its own part.
        if (split.parts.size() > 1) text += QStringLiteral(": ") + signedMoney(part.amount, decimals);
        parts.append(text);
    }
    // The three texts go in through a single arg call, which replaces the markers in one pass. A
    // percent sign followed by a digit inside a currency's text is therefore not taken for a
    // marker, as it could be with chained calls.
    return QStringLiteral("de ella, %1 por cambio de tasa (%2); del cajero: %3")
        .arg(signedMoney(split.exchange, decimals), parts.join(QStringLiteral("; ")),
             signedMoney(split.cashier, decimals));
}

void addDivider(QVBoxLayout *layout) {
    auto *divider = new QFrame(layout->parentWidget());
    divider->setProperty("role", "divider");
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E1E5E2; border: none;"));
    layout->addWidget(divider);
}

QWidget *centredSpinner(const QString &objectName, QWidget *parent) {
    auto *holder = new QWidget(parent);
    holder->setObjectName(objectName);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->addStretch(1);
    layout->addWidget(new BrenmoSpinner(32, 3, QColor::fromRgba(AppTheme::kPrimary), holder));
    layout->addStretch(1);
    return holder;
}

// A count in plain decimal form with a decimal comma; a whole number keeps one decimal zero. The
// field reads a point followed by three digits as a thousands group, so a prefilled "24.0" with
// two more zeros typed after it would count 24000: the comma keeps what is shown and what is read
// the same figure.
QString quantityText(double value) {
    // A whole 24 becomes "24,0" and 2.5 becomes "2,5". Fifteen significant digits hide the binary
    // noise of a sum, so 0.1 + 0.2 shows as "0,3". The finite test comes first, so that infinity
    // does not take the whole-number branch.
    QString text = std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15
                       ? QString::number(value, 'f', 1)
                       : QString::number(value, 'g', 15);
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

// "2025-03-01 14:05:09.120" in the device's time zone.
QString openedText(const QDateTime &openedAt) {
    // A shift without a valid opening time gives an empty text, so the confirmation's footnote
    // then ends after its label.
    if (!openedAt.isValid()) return QString();
    return Formatters::dateTime(openedAt.toLocalTime());
}

}  // namespace

// Four numbered markers joined by lines; the steps done and the current one are filled.
class StepIndicator : public QWidget {
public:
    explicit StepIndicator(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("close_shift_step_indicator"));
        setFixedHeight(44);
        setAccessibleName(QStringLiteral("Paso 1 de 4"));
    }
    void setCurrent(int index) {
        // render calls this on every state change, typing included, so an unchanged step returns
        // before it repaints or touches the accessible name.
        if (m_current == index) return;
        m_current = index;
        setAccessibleName(QStringLiteral("Paso %1 de 4").arg(index + 1));
        update();
    }
    int current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor brand = QColor::fromRgba(AppTheme::kPrimary);
        const QColor grey = QColor::fromRgba(AppTheme::kBorder);
        const qreal diameter = 28;
        const qreal margin = 24;
        // Three gaps separate the left edges of four markers. At a width of 400, span is (400 - 48
        // - 28) / 3 = 108, which puts the markers at 24, 132, 240 and 348; the last ends at 376,
        // leaving the same margin of 24 on the right.
        const qreal span = (width() - 2 * margin - diameter) / 3.0;
        const qreal y = height() / 2.0;
        for (int i = 0; i < 3; ++i) {
            // A line runs from the right edge of marker i to the left edge of the next, with 4
            // pixels free at both ends. At a width of 400 the first goes from 56 to 128.
            const qreal from = margin + i * span + diameter;
            const qreal to = margin + (i + 1) * span;
            // Line i leads out of step i, so it takes the brand colour only once that step is
            // behind. The markers use <= instead, because the current one is filled too.
            painter.setPen(QPen(i < m_current ? brand : grey, 2));
            painter.drawLine(QPointF(from + 4, y), QPointF(to - 4, y));
        }
        QFont font = AppTypography::textTheme().labelLarge.font();
        font.setBold(true);
        painter.setFont(font);
        for (int i = 0; i < 4; ++i) {
            const QRectF marker(margin + i * span, y - diameter / 2, diameter, diameter);
            const bool reached = i <= m_current;
            // The current marker differs from the finished ones only by its thicker outline.
            painter.setPen(QPen(reached ? brand : grey, i == m_current ? 4 : 2));
            painter.setBrush(reached ? brand : QColor(Qt::white));
            painter.drawEllipse(marker.adjusted(1, 1, -1, -1));
            painter.setPen(reached ? QColor(Qt::white) : QColor::fromRgba(AppTheme::kHint));
            painter.drawText(marker, Qt::AlignCenter, QString::number(i + 1));
        }
    }

private:
    int m_current = 0;
};

// Takes the four services from the service locator and hands over to the other constructor. The
// remaining dependency, the currency timeout, keeps the default of its struct.
CloseShiftPage::CloseShiftPage(std::shared_ptr<const Shift> shift, QWidget *parent)
    : CloseShiftPage(std::move(shift),
                     Dependencies{sl.get<ShiftRepository>(), sl.get<DailySummaryRepository>(),
                                  sl.get<ConnectivityGateway>(), sl.get<CatalogRepository>()},
                     parent) {}

// The dependencies come from the caller here, so the page can run without the service locator. The
// order of the body matters: the wizard first, since render reads its state, then build, since
// render uses the header, indicator, scroll area and buttons without checking them for null.
CloseShiftPage::CloseShiftPage(std::shared_ptr<const Shift> shift, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_shift(std::move(shift)), m_deps(std::move(dependencies)) {
    setObjectName(QStringLiteral("close_shift_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // The page takes the keys its controls leave (Escape, Enter) but is no Tab stop of its own:
    // a stop that shows nothing only loses the cashier's place.
    setFocusPolicy(Qt::ClickFocus);
    // A null shift becomes a default Shift, so the wizard has one to work on in either case.
    m_wizard = std::make_unique<CloseShiftWizardCubit>(m_deps.shifts, m_deps.summaries, m_deps.connectivity,
                                                       m_shift ? *m_shift : Shift{});
    build();
    connect(m_wizard.get(), &StateHolderBase::stateChanged, this, &CloseShiftPage::render);
    // The router's back action goes through stepBack, so it moves back through the wizard before
    // it can leave the page.
    Router::setBackHandler(this, [this] { return stepBack(); });
    render();
}

CloseShiftPage::~CloseShiftPage() {
    // What is still running finds the wizard closed and drops its result.
    if (m_wizard) m_wizard->close();
}

// The confirmation's title is also what tells the cashier that the next button closes the shift;
// build uses the first title before any state has been drawn.
QString CloseShiftPage::titleOf(Step step) {
    switch (step) {
    case Step::summary: return QStringLiteral("Resumen del turno");
    case Step::cashCount: return QStringLiteral("Conteo de efectivo");
    case Step::physicalCount: return QStringLiteral("Conteo físico (opcional)");
    case Step::confirm: return QStringLiteral("Confirmar cierre");
    }
    return QString();
}

// Makes the parts that stay for the page's whole life: header, indicator, scroll area and footer.
// The step's content is missing here on purpose, as render puts it into the scroll area. All three
// footer buttons are created once and later only shown, hidden or enabled.
void CloseShiftPage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_backArrow = new QToolButton;
    m_backArrow->setObjectName(QStringLiteral("close_shift_back"));
    m_backArrow->setAutoRaise(true);
    m_backArrow->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    m_backArrow->setIconSize(QSize(22, 22));
    m_backArrow->setFocusPolicy(Qt::StrongFocus);
    connect(m_backArrow, &QToolButton::clicked, this, [this] {
        // A close under way must not be left half watched, so the arrow does nothing until the
        // wizard has its answer. render disables the arrow as well.
        if (m_wizard->state().submitting) return;
        if (m_wizard->state().step == Step::summary) {
            // Leaving from the first step carries no result, which tells the caller that nothing
            // was closed.
            leave(std::nullopt);
        } else {
            m_wizard->prevStep();
        }
    });
    m_appBar = new PageAppBar(PageAppBar::Options{titleOf(Step::summary), m_backArrow, {}, nullptr, {}, {}}, this);
    outer->addWidget(m_appBar);

    m_indicator = new StepIndicator(this);
    outer->addWidget(m_indicator);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("close_shift_scroll"));
    // Its fields and buttons take the Tab themselves; the area would be a stop with no mark.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The content takes the width of the viewport, so its labels wrap and the page scrolls
    // vertically when a step is long.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll, 1);

    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("close_shift_footer"));
    footer->setStyleSheet(QStringLiteral("QFrame#close_shift_footer { background: white; border-top: 1px solid #E1E5E2; }"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 12, 16, 12);
    footerLayout->setSpacing(12);
    m_prev = new BrenmoButton(QStringLiteral("Atrás"), [this] { m_wizard->prevStep(); }, footer);
    m_prev->setObjectName(QStringLiteral("close_shift_prev"));
    m_prev->setOutlined(true);
    footerLayout->addWidget(m_prev, 1);
    m_next = new BrenmoButton(QStringLiteral("Siguiente"), [this] { m_wizard->nextStep(); }, footer);
    m_next->setObjectName(QStringLiteral("close_shift_next"));
    footerLayout->addWidget(m_next, 1);
    // The button only starts the close. Success and failure both come back as state, which render
    // reads: closedShift ends the page and submitError appears on the confirmation step.
    m_submit = new BrenmoButton(QStringLiteral("Cerrar turno"), [this] { m_wizard->submit(); }, footer);
    m_submit->setObjectName(QStringLiteral("close_shift_submit"));
    m_submit->setDestructive(true);
    m_submit->setIcon(AppIcon::lock);
    auto *submitSpinner = new BrenmoSpinner(16, 2, Qt::white, m_submit);
    submitSpinner->setObjectName(QStringLiteral("close_shift_submit_spinner"));
    // The spinner belongs to no layout, so it needs a fixed place inside the button. render shows
    // it while submitting and removes the lock icon for that time.
    submitSpinner->move(18, 19);
    submitSpinner->hide();
    footerLayout->addWidget(m_submit, 1);
    outer->addWidget(footer);
}

// Gets the keys that the focused control did not use. Escape goes back one step, or leaves from
// the first; Enter moves on through the fields and then through the steps; other keys go to the
// base class.
void CloseShiftPage::keyPressEvent(QKeyEvent *event) {
    // The window's own back shortcut handles Esc inside the application; a page shown elsewhere
    // still answers it.
    if (event->key() == Qt::Key_Escape) {
        if (!stepBack()) leave(std::nullopt);
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter in a field goes to the step's next field (the next currency's count, the next
    // product's), and from its last one on as "Siguiente" does (never past the confirmation step):
    // a cashier who counted the base money and pressed Enter must not leave the other currencies
    // uncounted.
    if (enter && focusNextFieldOfStep()) return;
    // Visibility and the enabled state carry the rules that render has set. On the confirmation
    // step the button is hidden, and on the cash count it is disabled while a count cannot be
    // read, so Enter cannot get round either.
    if (enter && m_next->isVisible() && m_next->isEnabled()) {
        m_wizard->nextStep();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CloseShiftPage::focusNextFieldOfStep() {
    // Works only from a one-line field inside the current step. With the focus anywhere else it
    // answers false, and the caller then treats Enter as "Siguiente".
    auto *current = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (!m_content || !current || !m_content->isAncestorOf(current)) return false;
    bool passed = false;
    // findChildren walks the object tree in the order in which the children were added, so a step
    // has to create its fields in the order the cashier reads them. Fields before the current one
    // are skipped until passed turns true.
    for (QLineEdit *field : m_content->findChildren<QLineEdit *>()) {
        if (field == current) {
            passed = true;
            continue;
        }
        // Visibility is asked relative to the content, so a field scrolled out of view still
        // counts and only one that is hidden within the step is passed over.
        if (passed && field->isVisibleTo(m_content) && field->isEnabled() && !field->isReadOnly()) {
            // With the Tab reason a QLineEdit selects its whole text, so the first digit typed
            // replaces a prefilled quantity instead of being added to it.
            field->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

void CloseShiftPage::focusStepStart() {
    // render calls this through a timer, and by then the page may be hidden. Setting the focus
    // would serve nobody at that point.
    if (!m_content || !isVisible()) return;
    // The step's first field, else its first control, else "Siguiente".
    for (QLineEdit *field : m_content->findChildren<QLineEdit *>()) {
        if (field->isVisibleTo(m_content) && field->isEnabled() && !field->isReadOnly()) {
            field->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // On the confirmation step "Siguiente" is hidden, so the focus goes to the closing button if
    // that one is enabled. When neither can be used, the focus stays where it was.
    if (m_next->isVisible() && m_next->isEnabled()) m_next->setFocus(Qt::TabFocusReason);
    else if (m_submit->isVisible() && m_submit->isEnabled()) m_submit->setFocus(Qt::TabFocusReason);
}

// Answers whether the back action was used up here. False comes only from the first step with
// nothing in progress, and means that the page itself may be left; keyPressEvent then calls leave.
bool CloseShiftPage::stepBack() {
    const CloseShiftWizardState &state = m_wizard->state();
    // While a close is being submitted, or once the page is on its way out, the back action is
    // swallowed: true with no move. Answering false would let the caller leave in the middle of
    // the submission.
    if (state.submitting || m_left) return true;
    if (state.step == Step::summary) return false;
    m_wizard->prevStep();
    return true;
}

// Leaves the page once, with true after a close and without a value when the cashier backs out.
// m_left is set at once although the pop comes later, so stepBack and render already treat the
// page as gone in between.
void CloseShiftPage::leave(std::optional<bool> result) {
    // A second request without a result is dropped, so two quick presses on the arrow do not queue
    // two pops.
    if (m_left && !result) return;
    m_left = true;
    // Later, from the event loop: the wizard that asked for this may still be on the stack.
    QPointer<CloseShiftPage> self(this);
    QTimer::singleShot(0, this, [self, result] {
        if (!self) return;
        Router *router = Router::of(self);
        // By the time the timer fires another page may be on top, or this one may have been popped
        // already. The pop would then take away somebody else's page.
        if (!router || router->currentPage() != self.data()) return;
        // The caller receives an any that holds a bool after a close, and an empty one when the
        // cashier left without closing.
        router->pop(result ? std::any(*result) : std::any());
    });
}

// Runs on every state change and once from the constructor. It handles a finished close first,
// then updates the header, rebuilds or refreshes the step's content, and ends with the footer and
// the tab order. What was drawn last is kept in the m_shown members, which decide whether a
// rebuild is needed.
void CloseShiftPage::render() {
    const CloseShiftWizardState &state = m_wizard->state();
    // The state keeps its closed shift, so a later render would show the message and leave again
    // without the test of m_left.
    if (state.closedShift && !m_left) {
        showPlainSnackbar(this, state.closedPendingSync ? kPendingMessage : kClosedMessage, BrenmoSnackbar::kDurationMs);
        leave(true);
    }

    m_appBar->setTitle(titleOf(state.step));
    m_backArrow->setToolTip(state.step == Step::summary ? QStringLiteral("Salir") : QStringLiteral("Paso anterior"));
    m_backArrow->setAccessibleName(m_backArrow->toolTip());
    m_backArrow->setEnabled(!state.submitting);
    m_indicator->setCurrent(indexOf(state.step));

    const bool stepChanged = m_shownStep != state.step;
    // The summary holds the notes field, and each character typed there changes the state. It is
    // therefore rebuilt only when loading starts or ends, or when the key of its figures and
    // notices differs; a change in the notes alone leaves the field and its cursor untouched.
    const bool summaryChanged = state.step == Step::summary && (m_shownTurnoverLoading != state.turnoverLoading ||
                                                                m_shownSummaryNotices != summaryNoticesKey());
    // The confirmation is redrawn on every change, since it has no text field to disturb. The cash
    // count is built only on entering its step, as its widget keeps what is being typed, and the
    // product count redraws just its body further down.
    if (stepChanged || summaryChanged || state.step == Step::confirm) {
        QWidget *next = nullptr;
        switch (state.step) {
        case Step::summary: next = buildSummary(); break;
        case Step::cashCount: next = buildCashCount(); break;
        case Step::physicalCount: next = buildPhysicalCount(); break;
        case Step::confirm: next = buildConfirm(); break;
        }
        // Read before the swap, because the scroll bar follows the new content once that is set.
        const int scrollPosition = m_scroll->verticalScrollBar()->value();
        // Deleted from the event loop and not at once: the change may come from a control inside
        // the old content, such as the checkbox or the retry button, whose signal is still
        // running.
        if (m_content) m_content->deleteLater();
        // takeWidget gives the old content back to the page first. Without it, setWidget would
        // delete that widget on the spot and undo the deferred deletion above.
        m_scroll->takeWidget();
        m_scroll->setWidget(next);
        m_content = next;
        // A redraw of the same step asks for the old scroll position again, so ticking a box low
        // on the page does not throw the cashier to the top. A new step gets its starting focus
        // instead, from the event loop, once the content is in place.
        if (!stepChanged) m_scroll->verticalScrollBar()->setValue(scrollPosition);
        else QTimer::singleShot(0, this, [self = QPointer<CloseShiftPage>(this)] {
            if (self) self->focusStepStart();
        });
        // Stored only after a rebuild, so the next comparison is made against what is really on
        // the screen.
        m_shownStep = state.step;
        m_shownTurnoverLoading = state.turnoverLoading;
        m_shownSummaryNotices = summaryNoticesKey();
    } else if (state.step == Step::physicalCount) {
        // Still on the product count: the switch and the body are brought up to date in place, and
        // the fields survive while the body stays of the same kind.
        renderPhysicalCountBody();
    }

    m_prev->setVisible(state.step != Step::summary);
    m_prev->setEnabled(!state.submitting);
    const bool confirming = state.step == Step::confirm;
    m_next->setVisible(!confirming);
    // Only the cash count can hold the cashier back: there must be at least one counted currency,
    // and no entry may be unreadable. The other steps can be passed as they are.
    m_next->setEnabled(state.step != Step::cashCount ||
                       (!state.currencyCounts.isEmpty() && !cashcount::hasUnreadable(state.currencyCounts)));
    m_submit->setVisible(confirming);
    // Three things block the close: one already running, a count in a currency without a rate, and
    // a resend of the waiting records, which could still change the figures being confirmed.
    m_submit->setEnabled(!state.submitting && !state.hasCountWithoutRate() && !state.retryingUnsent);
    m_submit->setLabel(state.submitting ? QStringLiteral("Cerrando…") : QStringLiteral("Cerrar turno"));
    // The icon is removed while submitting, so that it does not share its place with the spinner.
    m_submit->setIcon(state.submitting ? std::nullopt : std::optional<AppIcon>(AppIcon::lock));
    if (auto *spinner = m_submit->findChild<BrenmoSpinner *>(QStringLiteral("close_shift_submit_spinner")))
        spinner->setVisible(state.submitting);
    // Comes last, because a rebuilt step has brought new widgets that the earlier chain does not
    // know.
    fixTabOrder();
}

// The header's arrow, the step's own controls as the page shows them, then its buttons. A step's
// content is made after the footer, and its parts (the product lines) later still: without this
// its last field would lead back to the top of the page before "Atrás" and "Siguiente".
void CloseShiftPage::fixTabOrder() {
    // The three footer buttons are listed in each step, also when hidden, so the chain need not
    // depend on which of them render shows.
    QList<QWidget *> chain{m_backArrow};
    if (m_content) collectFocusChain(m_content->layout(), chain);
    chain << m_prev << m_next << m_submit;
    setTabChain(chain);
}

// Draws the first step from the best figures at hand: those of the server when it has the shift,
// else this device's recomputed expectation, else the totals stored in the shift itself. Returns
// and withdrawals are negated in all three cases, so the column reads as additions and
// subtractions. The method only reads the state; the notes field is the one control here that
// writes to it directly.
QWidget *CloseShiftPage::buildSummary() {
    const CloseShiftWizardState &state = m_wizard->state();
    const TextTheme theme = AppTypography::textTheme();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("close_shift_summary_step"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    // While the figures load, the step is just a spinner, with neither the notes nor the notices.
    // The end of loading changes turnoverLoading, which makes render build the full step.
    if (state.turnoverLoading) {
        layout->addWidget(centredSpinner(QStringLiteral("summary_loading"), content));
        layout->addStretch(1);
        return content;
    }
    const Shift &shift = state.shift;
    // May be empty, so its fields are read only behind a test; the title and the rows both depend
    // on it.
    const std::optional<ShiftCashExpectation> &e = state.cashExpectation;
    auto *box = card(content, QStringLiteral("summary_card"));
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(8);
    auto *title = shiftTextLabel(e ? QStringLiteral("Resumen del turno (efectivo y transferencia)")
                              : QStringLiteral("Resumen del turno"),
                            theme.titleSmall.withWeight(700), box);
    title->setObjectName(QStringLiteral("summary_title"));
    rows->addWidget(title);
    amountRow(rows, QStringLiteral("Caja inicial"), shift.openingCash, state.moneyDecimals, false, QStringLiteral("summary_opening_cash"));
    if (const std::optional<Shift> &server = state.serverShift) {
        // The server's figures (every till of the store), the ones the close records.
        amountRow(rows, QStringLiteral("Ventas del turno (todas las cajas)"), server->totalSales, state.moneyDecimals, false,
                  QStringLiteral("summary_sales"));
        amountRow(rows, QStringLiteral("Devoluciones"), -server->totalReturns, state.moneyDecimals, false, QStringLiteral("summary_returns"));
        amountRow(rows, QStringLiteral("Retiros de caja"), -server->totalOutflows, state.moneyDecimals, false,
                  QStringLiteral("summary_outflows"));
    } else if (!e) {
        // Neither the server's copy nor a local expectation exists, so there is no split into cash
        // and transfer to show, only the stored totals.
        amountRow(rows, QStringLiteral("Ventas (total)"), shift.totalSales, state.moneyDecimals, false, QStringLiteral("summary_sales"));
        amountRow(rows, QStringLiteral("Devoluciones"), -shift.totalReturns, state.moneyDecimals, false, QStringLiteral("summary_returns"));
        amountRow(rows, QStringLiteral("Salidas"), -shift.totalOutflows, state.moneyDecimals, false, QStringLiteral("summary_outflows"));
    } else {
        // Only this device's sales are in these rows, so their number can be given beside the
        // title.
        amountRow(rows, QStringLiteral("Ventas del turno (%1)").arg(e->salesCount), e->totalSales, state.moneyDecimals, false,
                  QStringLiteral("summary_sales"));
        // Returns, other money and cash returns get a row only above the payment tolerance; cash,
        // transfer and withdrawals are shown even at zero.
        if (e->totalReturns > money::kPaymentTolerance)
            amountRow(rows, QStringLiteral("Devoluciones"), -e->totalReturns, state.moneyDecimals, false, QStringLiteral("summary_returns"));
        amountRow(rows, QStringLiteral("Cobros en efectivo"), e->cashIn, state.moneyDecimals, false, QStringLiteral("summary_cash_in"));
        amountRow(rows, QStringLiteral("Cobros por transferencia"), e->transferIn, state.moneyDecimals, false,
                  QStringLiteral("summary_transfer_in"));
        if (e->otherIn > money::kPaymentTolerance)
            amountRow(rows, QStringLiteral("Otros cobros (no efectivo)"), e->otherIn, state.moneyDecimals, false,
                      QStringLiteral("summary_other_in"));
        amountRow(rows, QStringLiteral("Retiros de caja"), -e->totalOutflows, state.moneyDecimals, false, QStringLiteral("summary_outflows"));
        if (e->cashReturns > money::kPaymentTolerance)
            amountRow(rows, QStringLiteral("Devoluciones (efectivo)"), -e->cashReturns, state.moneyDecimals, false,
                      QStringLiteral("summary_cash_returns"));
    }
    addDivider(rows);
    // The figure comes from the state and is not added up from the rows above. The confirmation
    // step asks the same method, so both steps show one expected amount.
    amountRow(rows, QStringLiteral("Esperado en caja"), state.expectedCash(), state.moneyDecimals, true, QStringLiteral("summary_expected_cash"));
    // This row comes from the local expectation in each case, so it can stand beside the server's
    // figures.
    if (e && e->expectedTransfer > money::kPaymentTolerance)
        amountRow(rows, QStringLiteral("Esperado en transferencia"), e->expectedTransfer, state.moneyDecimals, true,
                  QStringLiteral("summary_expected_transfer"));
    addDeclaredNonCash(rows, state, QStringLiteral("summary"));
    layout->addWidget(box);
    addCloseNotices(layout, content);

    auto *notesLabel = shiftTextLabel(QStringLiteral("Notas del cierre (opcional)"), theme.labelMedium, content, kLabelGrey);
    notesLabel->setProperty("role", "input_label");
    layout->addWidget(notesLabel);
    auto *notes = new QPlainTextEdit(content);
    notes->setObjectName(QStringLiteral("close_notes"));
    // Filled from the state, so notes survive a rebuild and a return to this step. The text is set
    // before the signal is connected, and so is not written back as if it had been typed.
    notes->setPlainText(state.notes);
    // Tab moves on to the next control. By default a QPlainTextEdit would insert a tab character
    // and trap a cashier who uses only the keyboard.
    notes->setTabChangesFocus(true);
    notes->setAccessibleName(notesLabel->text());
    // As the opening's notes: the back office keeps at most this many characters.
    limitPlainTextLength(notes, kCloseNotesMaxLength);
    const int lineHeight = notes->fontMetrics().lineSpacing();
    // Room for two lines of the font in use plus 20 pixels for frame and padding; longer notes
    // scroll inside the field.
    notes->setFixedHeight(lineHeight * 2 + 20);
    // Sent on every change, so the state is up to date whichever way the cashier leaves the step.
    connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { m_wizard->setNotes(notes->toPlainText()); });
    layout->addWidget(notes);
    layout->addStretch(1);
    return content;
}

QWidget *CloseShiftPage::buildCashCount() {
    const CloseShiftWizardState &state = m_wizard->state();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("close_shift_cash_count_step"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(shiftTextLabel(QStringLiteral("Cuenta el efectivo en caja por moneda. Puedes escribir el total directo "
                                               "o usar la calculadora de billetes."),
                                AppTypography::textTheme().bodyMedium, content, kLabelGrey));
    // The counts already made go back into the widget by currency id, so returning to this step
    // does not lose them. Were an id to appear twice, the later amount would win.
    QMap<QString, double> amounts;
    for (const CountedCurrencyAmount &count : state.currencyCounts) amounts.insert(count.currencyId, count.amount);
    // The callback is handed to another widget, so it watches the wizard through a QPointer and
    // does nothing once the wizard is gone.
    QPointer<CloseShiftWizardCubit> wizard(m_wizard.get());
    auto onChanged = [wizard](CurrencyCounts counts) {
        if (wizard) wizard->setCurrencyCounts(std::move(counts));
    };
    layout->addWidget(new MultiCurrencyCashCount(amounts, onChanged, m_deps.catalog, content, m_deps.currencyTimeout));
    layout->addStretch(1);
    return content;
}

// Builds the question with its switch, and an empty holder for what follows from the answer. Only
// that holder's content changes while the step is open, through renderPhysicalCountBody, so the
// switch stays the same widget under the cashier's finger.
QWidget *CloseShiftPage::buildPhysicalCount() {
    const CloseShiftWizardState &state = m_wizard->state();
    const TextTheme theme = AppTypography::textTheme();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("close_shift_physical_count_step"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *box = card(content, QStringLiteral("physical_count_card"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    auto *icon = new QLabel(box);
    icon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor::fromRgba(AppTheme::kPrimary), 28));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    row->addWidget(icon);
    auto *question = shiftTextLabel(QStringLiteral("¿Quieres registrar conteo físico de productos?"), theme.bodyLarge, box);
    row->addWidget(question, 1);
    m_countSwitch = new QCheckBox(box);
    m_countSwitch->setObjectName(QStringLiteral("physical_count_switch"));
    m_countSwitch->setAccessibleName(question->text());
    // Set before the signal is connected, so restoring an earlier answer does not start a count.
    m_countSwitch->setChecked(state.wantsPhysicalCount);
    connect(m_countSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_wizard->setWantsPhysicalCount(on);
        // A count that was loaded before is kept: switching off and on again brings its lines back
        // without a new start. After a failed start there are none, so switching on tries again.
        if (on && !m_wizard->state().conteoStart) m_wizard->startPhysicalCount();
    });
    row->addWidget(m_countSwitch);
    layout->addWidget(box);

    auto *body = new QWidget(content);
    m_countBodyLayout = new QVBoxLayout(body);
    m_countBodyLayout->setContentsMargins(0, 0, 0, 0);
    // On a second visit this still refers to the body of the content being replaced. It is cleared
    // so that the new step does not try to delete it.
    m_countBody = nullptr;
    // No kind has the value -1, so the call below finds a difference and builds the body.
    m_countBodyKind = -1;
    layout->addWidget(body);
    layout->addStretch(1);
    renderPhysicalCountBody();
    return content;
}

void CloseShiftPage::renderPhysicalCountBody() {
    // Until the step has been built there is no holder to fill.
    if (!m_countBodyLayout) return;
    const CloseShiftWizardState &state = m_wizard->state();
    if (m_countSwitch && m_countSwitch->isChecked() != state.wantsPhysicalCount) {
        // The switch is only catching up with the state here. Without the blocker its toggled
        // signal would call the wizard from inside a render.
        const QSignalBlocker blocker(m_countSwitch);
        m_countSwitch->setChecked(state.wantsPhysicalCount);
    }
    enum Kind { notWanted, loading, failed, lines, nothing };
    // The order of the tests decides when several hold. A switch turned off hides everything else,
    // loading hides the error of the attempt before, and an error hides lines that may be loaded.
    const Kind kind = !state.wantsPhysicalCount ? notWanted
                      : state.conteoLoading     ? loading
                      : state.conteoError       ? failed
                      : state.conteoStart       ? lines
                                                : nothing;
    // The body stays while its kind does. Each quantity typed changes the state and comes back
    // here, and rebuilding the lines would take the field away in the middle of a number.
    if (kind == m_countBodyKind) {
        // A failure can follow another with different words, so the detail is replaced inside the
        // box that is already shown.
        if (kind == failed && m_countBody) {
            if (auto *detail = m_countBody->findChild<QLabel *>(QStringLiteral("physical_count_error_detail")))
                detail->setText(*state.conteoError);
        }
        return;
    }
    m_countBodyKind = kind;
    // The deletion is deferred because the retry button in this body may be the one whose click
    // led here.
    if (m_countBody) m_countBody->deleteLater();
    m_countBody = nullptr;
    QWidget *parent = m_countBodyLayout->parentWidget();
    const TextTheme theme = AppTypography::textTheme();
    switch (kind) {
    case notWanted:
        m_countBody = shiftTextLabel(QStringLiteral("Saltar este paso es válido. El brenmo se cerrará sin diferencias de "
                                               "inventario reportadas."),
                                theme.bodyMedium, parent, kLabelGrey);
        m_countBody->setObjectName(QStringLiteral("physical_count_skip_note"));
        break;
    case loading: m_countBody = centredSpinner(QStringLiteral("physical_count_loading"), parent); break;
    case failed: {
        auto *box = noticeBox(QStringLiteral("physical_count_error"), AppIcon::errorCircle, kRed,
                              QStringLiteral("No se pudo iniciar el conteo físico."), parent);
        auto *column = new QVBoxLayout;
        auto *detail = shiftTextLabel(*state.conteoError, theme.bodySmall, box, kLabelGrey);
        detail->setObjectName(QStringLiteral("physical_count_error_detail"));
        column->addWidget(detail);
        auto *retry = new QPushButton(QStringLiteral("Reintentar"), box);
        retry->setObjectName(QStringLiteral("physical_count_retry"));
        retry->setIcon(AppIcons::icon(AppIcon::refresh, QColor::fromRgba(AppTheme::kPrimary), 18));
        // With this set, Enter presses the focused button even outside a dialog. Otherwise the key
        // would reach the page's keyPressEvent, which goes on to the next step.
        retry->setAutoDefault(true);
        connect(retry, &QPushButton::clicked, this, [this] { m_wizard->startPhysicalCount(); });
        column->addWidget(retry, 0, Qt::AlignLeft);
        // The cast relies on noticeBox giving its frame a QHBoxLayout. The detail and the button
        // become a further column beside the icon and the sentence.
        static_cast<QHBoxLayout *>(box->layout())->addLayout(column, 1);
        m_countBody = box;
        break;
    }
    case lines: m_countBody = buildLinesEditor(parent); break;
    // The count is wanted but has not started, is not loading and has not failed, so the holder
    // stays empty until the state moves on.
    case nothing: break;
    }
    if (m_countBody) m_countBodyLayout->addWidget(m_countBody);
}

// One row per product, with the expected quantity beside the field for the counted one. Called
// only when conteoStart is set, which the lines kind guarantees. Later state changes do not come
// back to these fields: the text is the cashier's from here on, and the state follows it.
QWidget *CloseShiftPage::buildLinesEditor(QWidget *parent) {
    const CloseShiftWizardState &state = m_wizard->state();
    const TextTheme theme = AppTypography::textTheme();
    auto *editor = new QWidget(parent);
    editor->setObjectName(QStringLiteral("physical_count_lines"));
    auto *layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QList<ConteoFisicoLine> &lines = state.conteoStart->lines;
    // A store without products to count gets a sentence instead of an empty area, and the step can
    // still be passed.
    if (lines.isEmpty()) {
        auto *none = shiftTextLabel(QStringLiteral("No hay productos inventariables en esta tienda."), theme.bodyMedium, editor,
                               kLabelGrey);
        none->setObjectName(QStringLiteral("physical_count_no_lines"));
        layout->addWidget(none);
        return editor;
    }
    for (const ConteoFisicoLine &line : lines) {
        auto *row = new QHBoxLayout;
        row->addWidget(shiftTextLabel(line.productName, theme.bodyMedium, editor), 3);
        // The hint is rounded to a whole number while the field keeps the fraction: an expected
        // 12.4 reads "esp. 12" beside a field holding "12,4".
        auto *expected = shiftTextLabel(QStringLiteral("esp. ") + QString::number(money::round(line.expectedQuantity, 0), 'f', 0),
                                   theme.bodySmall, editor, kLabelGrey);
        row->addWidget(expected, 1);
        // Identifies the line both in the state's map and in the field's object name. The handler
        // keeps its own copy, as it runs long after the loop variable is gone.
        const QString rowKey = line.rowKey();
        auto *field = new QLineEdit(editor);
        field->setObjectName(QStringLiteral("conteo_field_") + rowKey);
        field->setPlaceholderText(QStringLiteral("0"));
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // No minus sign, exponent or count above the cap can be typed.
        field->setValidator(new AmountValidator(AmountValidator::Kind::quantity, field));
        field->setAccessibleName(line.productName);
        field->setMaximumWidth(120);
        // A quantity already counted wins over the expected one, so coming back to the step shows
        // the cashier's figure. The text is set before the handler is connected, so filling it in
        // does not count as an entry by the cashier.
        field->setText(quantityText(state.conteoCountedByRowKey.value(rowKey, line.expectedQuantity)));
        connect(field, &QLineEdit::textChanged, this, [this, rowKey](const QString &text) {
            const amount_input::Reading read = amount_input::readQuantity(text);
            // Empty shows the hint "0" and counts 0; a text still being typed ("," alone) keeps
            // the last quantity.
            if (read.refusal == amount_input::Refusal::empty) m_wizard->setConteoQuantity(rowKey, 0);
            else if (read.value) m_wizard->setConteoQuantity(rowKey, *read.value);
        });
        row->addWidget(field, 1);
        layout->addLayout(row);
    }
    return editor;
}

// Condenses what the summary shows into one text that render compares with the last one drawn.
// With nothing waiting, no server copy and no non-cash lines it reads "0|-|-|-|-|local|nc-local".
// A change that alters neither this text nor turnoverLoading does not redraw an open summary, so a
// new notice needs a part here too.
QString CloseShiftPage::summaryNoticesKey() const {
    const CloseShiftWizardState &state = m_wizard->state();
    QStringList parts{QString::number(state.unsentRecords.size()), state.retryingUnsent ? "r" : "-",
                      state.closeAheadOfUnsent ? "a" : "-", state.openingSuperseded ? "s" : "-",
                      state.openingQueued ? "q" : "-",
                      state.serverShift ? QString::number(state.serverShift->expectedCash, 'f', 4) : "local"};
    // The id and a letter stand for one record: entry 17 gives "17p" while it waits, "17f" once it
    // has failed and "17b" when blocked. Blocked is tested first, as it is in the text of the
    // list.
    for (const ShiftUnsentRecord &record : state.unsentRecords)
        parts << QString::number(record.entryId) + (record.blocked ? "b" : record.failed ? "f" : "p");
    parts << (state.declaredNonCashFromServer() ? QStringLiteral("nc-server") : QStringLiteral("nc-local"));
    // Amounts are compared at four decimals, so a smaller change does not cause a redraw.
    for (const DeclaredNonCashLine &line : state.declaredNonCashLines())
        parts << QString::number(line.paymentMethodId) + QLatin1Char(':') + QString::number(line.amount, 'f', 4);
    return parts.join(QLatin1Char('|'));
}

// Adds what the cashier should know before closing: the fate of the opening, the source of the
// figures and the records still unsent. The summary and the confirmation share it, so both give
// the same warnings.
void CloseShiftPage::addCloseNotices(QVBoxLayout *layout, QWidget *parent) {
    const CloseShiftWizardState &state = m_wizard->state();
    // A superseded opening has two outcomes, and they exclude each other. While it is still queued
    // the close will follow it; otherwise the close stays on this device.
    if (state.openingSuperseded && state.openingQueued) {
        // The opening the server refused still waits in the queue with the shift's records behind
        // it: nothing was booked in the other shift yet, and the cashier decides where it goes.
        layout->addWidget(noticeBox(
            QStringLiteral("close_opening_waiting_notice"), AppIcon::warning, kAmber,
            QStringLiteral("La apertura de este turno no llegó al servidor: ya tenía otro turno abierto en esta "
                           "tienda. Espera en el menú de ventas, bajo «Sincronizar datos», donde puedes enviarla de "
                           "nuevo o unirte al turno abierto del servidor. Las ventas de este turno esperan con ella y "
                           "este cierre se enviará después."),
            parent));
    } else if (state.openingSuperseded) {
        layout->addWidget(noticeBox(
            QStringLiteral("close_superseded_notice"), AppIcon::warning, kAmber,
            QStringLiteral("La apertura de este turno fue reemplazada: el servidor ya tenía otro turno abierto en esta "
                           "tienda y las ventas se registraron en ese turno. Este cierre no llegará al servidor; el "
                           "efectivo contado quedará guardado solo en este dispositivo."),
            parent));
    }
    // Shown in every case, because the same rows mean all tills with the server's copy and this
    // device alone without it.
    const QString source =
        state.serverShift
            ? QStringLiteral("Cifras del servidor: incluyen todas las cajas de la tienda y son las que registrará el "
                             "cierre.")
            : QStringLiteral("Sin conexión con el servidor: las cifras son solo las de este dispositivo y pueden no "
                             "incluir ventas de otras cajas.");
    auto *sourceLabel = shiftTextLabel(source, AppTypography::textTheme().bodySmall, parent, kLabelGrey);
    sourceLabel->setObjectName(QStringLiteral("close_figures_source"));
    layout->addWidget(sourceLabel);
    if (!state.unsentRecords.isEmpty()) layout->addWidget(buildUnsentRecords(parent));
}

// Lists the shift's records that have not reached the server, and offers three ways on: send
// again, open the sync screen, or close without waiting. The wizard carries out each choice; the
// new state then changes the summary's key and the box is built afresh.
QWidget *CloseShiftPage::buildUnsentRecords(QWidget *parent) {
    const CloseShiftWizardState &state = m_wizard->state();
    const TextTheme theme = AppTypography::textTheme();
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("close_unsent_records"));
    box->setStyleSheet(QStringLiteral("QFrame#close_unsent_records { background: #FFF7ED; border: 1px solid %1; "
                                      "border-radius: 12px; }")
                           .arg(kAmber));
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(6);
    auto *title = shiftTextLabel(QStringLiteral("Registros de este turno sin enviar al servidor (%1)")
                                     .arg(state.unsentRecords.size()),
                                 theme.titleSmall.withWeight(700), box);
    title->setObjectName(QStringLiteral("close_unsent_title"));
    rows->addWidget(title);
    for (const ShiftUnsentRecord &record : state.unsentRecords) {
        // A type not named below keeps this general word, so a new kind of record still appears in
        // the list.
        QString kind = QStringLiteral("Registro");
        if (record.entityType == QLatin1String("sale")) kind = QStringLiteral("Venta");
        else if (record.entityType == QLatin1String("sale_return")) kind = QStringLiteral("Devolución");
        else if (record.entityType == QLatin1String("cash_outflow")) kind = QStringLiteral("Retiro de caja");
        QString line = kind;
        if (record.amount) line += QStringLiteral(" de ") + baseMoney(*record.amount, state.moneyDecimals);
        // A record can be both blocked and failed; blocked is the word shown then. Amount and last
        // error are added only when the record has them.
        const QString stateText = record.blocked  ? QStringLiteral("bloqueado")
                                  : record.failed ? QStringLiteral("falló sin más reintentos")
                                                  : QStringLiteral("en espera de envío");
        line += QStringLiteral(" — ") + stateText;
        if (record.lastError) line += QStringLiteral(": ") + *record.lastError;
        auto *label = shiftTextLabel(line, theme.bodyMedium, box);
        label->setObjectName(QStringLiteral("close_unsent_record_%1").arg(record.entryId));
        rows->addWidget(label);
    }
    // The sentence follows the checkbox below: either the close goes ahead and the records count
    // in a later shift, or the close waits for them.
    const QString consequence =
        state.closeAheadOfUnsent
            ? QStringLiteral("El turno se cerrará sin ellos: cuando lleguen al servidor se contarán en el turno que "
                             "esté abierto entonces, no en este.")
            : QStringLiteral("El cierre esperará a que lleguen al servidor y el turno se cerrará con ellos. Las cifras "
                             "del servidor aún no los incluyen.");
    auto *consequenceLabel = shiftTextLabel(consequence, theme.bodySmall, box, kLabelGrey);
    consequenceLabel->setObjectName(QStringLiteral("close_unsent_consequence"));
    rows->addWidget(consequenceLabel);
    auto *buttons = new QHBoxLayout;
    auto *retry = new QPushButton(state.retryingUnsent ? QStringLiteral("Reintentando…")
                                                       : QStringLiteral("Reintentar envío"),
                                  box);
    retry->setObjectName(QStringLiteral("close_unsent_retry"));
    // One resend at a time, and none during a close. render disables the closing button for as
    // long as the resend runs.
    retry->setEnabled(!state.retryingUnsent && !state.submitting);
    connect(retry, &QPushButton::clicked, this, [this] { m_wizard->retryUnsent(); });
    buttons->addWidget(retry);
    auto *openSync = new QPushButton(QStringLiteral("Abrir sincronización"), box);
    openSync->setObjectName(QStringLiteral("close_unsent_open_sync"));
    openSync->setEnabled(!state.submitting);
    // The page can be destroyed while the sync screen is open, so the click handler and the
    // coroutine hold a guarded pointer instead of this.
    QPointer<CloseShiftPage> self(this);
    connect(openSync, &QPushButton::clicked, this, [self] {
        Router *router = self ? Router::of(self) : nullptr;
        if (!router) return;
        // The page and the router are passed as parameters and not captured. A coroutine copies
        // its parameters into its own frame, whereas captures live in the lambda object, which is
        // gone once this statement ends, before the first co_await has finished.
        [](QPointer<CloseShiftPage> page, Router *r) -> QCoro::Task<> {
            co_await r->push(QStringLiteral("/sync-session?manual=1"));
            // Back from the sync screen: what went through is in the server's figures now.
            if (page) co_await page->m_wizard->reload();
        }(self, router);
    });
    buttons->addWidget(openSync);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    auto *ahead = new QCheckBox(QStringLiteral("Cerrar sin esperarlos"), box);
    ahead->setObjectName(QStringLiteral("close_unsent_close_ahead"));
    // The current choice is set before the connection, as this box is rebuilt often and must not
    // send the choice back to the wizard each time.
    ahead->setChecked(state.closeAheadOfUnsent);
    ahead->setEnabled(!state.submitting);
    connect(ahead, &QCheckBox::toggled, this, [this](bool on) { m_wizard->setCloseAheadOfUnsent(on); });
    rows->addWidget(ahead, 0, Qt::AlignLeft);
    return box;
}

// Sets what was expected against what was counted, and gathers every warning ahead of the close.
// render rebuilds it on each state change, so it may keep nothing of its own: all it shows comes
// from the state. Most conditions here only inform; a count without a rate is the one notice that
// goes with a disabled closing button.
QWidget *CloseShiftPage::buildConfirm() {
    const CloseShiftWizardState &state = m_wizard->state();
    const TextTheme theme = AppTypography::textTheme();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("close_shift_confirm_step"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *box = card(content, QStringLiteral("confirm_card"));
    auto *rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(8);
    amountRow(rows, QStringLiteral("Caja inicial"), state.shift.openingCash, state.moneyDecimals, false, QStringLiteral("confirm_opening_cash"));
    amountRow(rows, QStringLiteral("Esperado en caja"), state.expectedCash(), state.moneyDecimals, false, QStringLiteral("confirm_expected_cash"));
    if (state.cashExpectation && state.cashExpectation->expectedTransfer > money::kPaymentTolerance)
        amountRow(rows, QStringLiteral("Esperado en transferencia"), state.cashExpectation->expectedTransfer, state.moneyDecimals, false,
                  QStringLiteral("confirm_expected_transfer"));
    // The foreign counts are included at their value in the base currency. Those without a rate
    // are left out, which the notice further down tells the cashier.
    amountRow(rows, QStringLiteral("Contado en caja (base)"), state.totalCountedInBase(), state.moneyDecimals, true,
              QStringLiteral("confirm_counted"));
    addDivider(rows);
    // Cash over or missing is the cashier's part: a foreign rate that moved since the cash was
    // taken changes what the drawer is worth, not what the cashier holds.
    const DifferenceSplit split = state.differenceSplit();
    const double cashier = split.cashier;
    // The verdict rests on the cashier's part, while the row shows the whole difference. If 10 USD
    // were taken at 120 and the rate is now 130, the drawer is worth 100 more: the row reads
    // +100,00 $, the cashier's part is 0, and the colour is green.
    const bool balanced = std::abs(cashier) < money::kAmountTolerance;
    const QString tone = balanced ? QStringLiteral("success") : cashier > 0 ? QStringLiteral("warning")
                                                                           : QStringLiteral("error");
    QLabel *differenceLabel = amountRow(rows, QStringLiteral("Diferencia"), split.whole, state.moneyDecimals, true,
                                        QStringLiteral("confirm_difference"),
                                        balanced ? kGreen : cashier > 0 ? kAmber : kRed);
    // The same verdict as a property, which can be read without looking at colours.
    differenceLabel->setProperty("tone", tone);
    // Without a moved rate the text is empty and the row stands alone, as the whole difference is
    // then the cashier's.
    if (const QString detail = exchangeDetailText(split, state.moneyDecimals); !detail.isEmpty()) {
        auto *detailLabel = shiftTextLabel(detail, theme.bodySmall, box, kLabelGrey);
        detailLabel->setObjectName(QStringLiteral("confirm_difference_detail"));
        rows->addWidget(detailLabel);
    }
    addDeclaredNonCash(rows, state, QStringLiteral("confirm"));
    layout->addWidget(box);

    // A shortage or surplus does not stop the close. The wording changes when a rate has moved
    // too, so that the cashier does not take the whole amount for a counting error.
    if (!balanced) {
        layout->addWidget(noticeBox(QStringLiteral("confirm_difference_warning"), AppIcon::warning, kAmber,
                                    split.parts.isEmpty()
                                        ? QStringLiteral("Hay una diferencia entre lo esperado y lo contado. El cierre se "
                                                         "permite igualmente; la discrepancia quedará registrada en el "
                                                         "brenmo.")
                                        : QStringLiteral("Además del cambio de tasa, hay una diferencia del cajero entre "
                                                         "lo esperado y lo contado. El cierre se permite igualmente; la "
                                                         "discrepancia quedará registrada en el brenmo."),
                                    content));
    }
    if (state.countedTotalIncomplete()) {
        layout->addWidget(noticeBox(QStringLiteral("confirm_incomplete"), AppIcon::warning, kAmber,
                                    QStringLiteral("Algunas monedas no tienen tasa configurada y no se sumaron al total "
                                                   "base."),
                                    content));
    }
    layout->addWidget(noticeBox(QStringLiteral("confirm_offline_info"), AppIcon::cloudUpload, kBrand,
                                QStringLiteral("Si no hay conexión, el turno y el brenmo se guardan en este dispositivo y "
                                               "se suben al sincronizar."),
                                content));
    // Both tests are needed: the switch may be on while the start failed, and lines may be loaded
    // although the switch was turned off again.
    if (state.wantsPhysicalCount && state.conteoStart) {
        auto *note = shiftTextLabel(QStringLiteral("Se enviará el conteo físico de %1 junto al cierre.")
                                   .arg(countText(state.conteoStart->lines.size(), QStringLiteral("producto"),
                                                  QStringLiteral("productos"))),
                               theme.bodyMedium, content, kLabelGrey);
        note->setObjectName(QStringLiteral("confirm_count_note"));
        layout->addWidget(note);
    }
    // Explains why the closing button is disabled, with the wizard's own message so the words
    // agree in both places.
    if (state.hasCountWithoutRate()) {
        layout->addWidget(noticeBox(QStringLiteral("confirm_count_without_rate"), AppIcon::errorCircle, kRed,
                                    CloseShiftWizardCubit::kCountWithoutRateMessage, content));
    }
    addCloseNotices(layout, content);
    // A refused close stays on this step with its reason, and the button can be used again once
    // submitting ends.
    if (state.submitError) {
        layout->addWidget(noticeBox(QStringLiteral("confirm_submit_error"), AppIcon::errorCircle, kRed, *state.submitError,
                                    content));
    }
    auto *footnote = shiftTextLabel(QStringLiteral("Turno #%1 · Abierto: %2").arg(state.shift.id).arg(openedText(state.shift.openedAt)),
                               theme.bodySmall, content, QStringLiteral("#8A9590"));
    footnote->setObjectName(QStringLiteral("confirm_footnote"));
    layout->addWidget(footnote);
    layout->addStretch(1);
    return content;
}
