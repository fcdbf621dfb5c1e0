/*
 * Shows a just confirmed sale in a sheet over the host window, with its total, the change and a
 * few facts, and lets the cashier print, start the next sale or go to the printer settings. The
 * free functions build the dialog and wait for its answer; the one taking a single amount first
 * wraps it in a list. Starting a new sale and going to the settings both answer and so end the
 * wait, while printing leaves the dialog open and runs the receipt flow with the dialog as its
 * context. The settings are opened from the caller's page after the dialog has closed, which is
 * why the caller is kept beside the host.
 */
#include "features/sales/presentation/receipt/pos_sale_confirmed_dialog.h"

#include "app/router/router.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/sales/presentation/receipt/pos_receipt_print_flow.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/line_clamp_label.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Change at or below this amount counts as none, so a rounding remainder such as 0.00005 does not
// bring up the change box.
constexpr double kChangeShownAbove = 0.0001;
// Space kept free on each side of the panel; the placement subtracts it twice per direction.
constexpr int kWindowMargin = 24;
const QString kDash = QStringLiteral("—");

QLabel *centredLabel(const QString &text, const QFont &font, QRgb color, QWidget *parent, const char *name) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Left to itself, QLabel guesses the format, and text from a sale that looks like markup would
    // be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(color).name()));
    return label;
}

// A green disc with a white check mark.
QPixmap checkDisc(int size, qreal ratio) {
    // Allocated in device pixels and then given its ratio, so the painting below works in logical
    // units: size 64 at ratio 1.5 makes 96 by 96 pixels, still drawn as 64 by 64.
    QPixmap disc(qRound(size * ratio), qRound(size * ratio));
    disc.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the disc are not painted later.
    disc.fill(Qt::transparent);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(AppTheme::kSuccess));
    p.drawEllipse(QRectF(0, 0, size, size));
    // Integer arithmetic: size 64 gives an icon of 38, placed (64 - 38) / 2 = 13 from the left and
    // the top.
    const int icon = size * 3 / 5;
    p.drawPixmap(QPoint((size - icon) / 2, (size - icon) / 2), AppIcons::pixmap(AppIcon::check, Qt::white, icon, ratio));
    return disc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ReceiptMetaCell::ReceiptMetaCell(const QString &label, const QString &value, int maxLines, QWidget *parent)
    : QWidget(parent), m_label(label), m_value(value), m_maxLines(qMax(1, maxLines)) {
    // The full value stays in m_value and the label gets only a fitted copy, so a cell that grows
    // can show more of it again. A line limit below 1 has been raised to 1.
    const TextTheme &theme = AppTypography::textTheme();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *caption = new QLabel(label.toUpper(), this);
    caption->setObjectName(QStringLiteral("meta_label"));
    QFont captionFont = theme.labelSmall.font();
    captionFont.setLetterSpacing(QFont::PercentageSpacing, 104);
    caption->setFont(captionFont);
    caption->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(AppTheme::kHint).name()));
    m_valueLabel = new QLabel(this);
    m_valueLabel->setObjectName(QStringLiteral("meta_value"));
    m_valueLabel->setTextFormat(Qt::PlainText);
    QFont valueFont = theme.bodyMedium.font();
    valueFont.setWeight(QFont::DemiBold);
    m_valueLabel->setFont(valueFont);
    m_valueLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(AppTheme::kText).name()));
    // Ignoring the horizontal hint lets the grid decide the width. Otherwise a long value would
    // push its column wider instead of being shortened.
    m_valueLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The caption as accessible name tells a screen reader what the value belongs to, and the
    // tooltip keeps the whole value within reach when the label shows it cut.
    m_valueLabel->setAccessibleName(label);
    m_valueLabel->setToolTip(value);
    layout->addWidget(caption);
    layout->addWidget(m_valueLabel);
    refresh();
}

// Gives the text as it is on the label, possibly shortened, and not the full value.
QString ReceiptMetaCell::displayedValue() const { return m_valueLabel->text(); }

void ReceiptMetaCell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The width decides where the text is cut, so each resize fits the full value afresh.
    refresh();
}

void ReceiptMetaCell::refresh() {
    const int width = m_valueLabel->width();
    // Without a width there is nothing to fit against, so the whole value is used until a resize
    // brings one.
    const QString shown = width > 0 ? elideToLines(m_value, m_valueLabel->font(), width, m_maxLines) : m_value;
    // Setting the text makes the layout recompute, which can cause another resize and lead back
    // here. Writing only a changed text lets that settle.
    if (m_valueLabel->text() != shown) m_valueLabel->setText(shown);
    // Counts the line breaks of the fitted text and reserves that many line heights, up to the
    // limit: one break with a limit of 3 reserves two lines.
    const int lines = qMax(1, static_cast<int>(shown.count(QLatin1Char('\n'))) + 1);
    m_valueLabel->setMinimumHeight(QFontMetrics(m_valueLabel->font()).lineSpacing() * qMin(lines, m_maxLines));
}

// ---------------------------------------------------------------------------------------------

QString PosSaleConfirmedDialog::cashierText(const Sale &sale) {
    // Blanks are trimmed only for the test; a usable name is returned as stored.
    return sale.userName && !sale.userName->trimmed().isEmpty() ? *sale.userName : kDash;
}

QString PosSaleConfirmedDialog::timeText(const Sale &sale) {
    // Converted to the device's local time first, so a sale created at 18:30 UTC reads 12:30 where
    // the clock is six hours behind.
    return QLocale(QLocale::Spanish).toString(sale.createdAt.toLocalTime(), QStringLiteral("HH:mm"));
}

QString PosSaleConfirmedDialog::itemsText(const Sale &sale) {
    // Adds up quantities instead of counting lines: lines of 3 and 1 units show 4, and a sale
    // without lines shows 0.
    qint64 items = 0;
    for (const SaleLine &line : sale.lines) items += line.quantity;
    return QString::number(items);
}

QString PosSaleConfirmedDialog::storeText(const Sale &sale) {
    // Not trimmed, unlike the cashier's name, so a store name made of blanks is shown as it
    // stands.
    return sale.locationName && !sale.locationName->isEmpty() ? *sale.locationName : kDash;
}

// `host` is the window the sheet covers, and `caller` the widget whose page later opens the
// printer settings. The sale has been moved into m_sale before the body runs, so the body must
// read m_sale and not the parameter.
PosSaleConfirmedDialog::PosSaleConfirmedDialog(QWidget *host, QWidget *caller, Sale sale,
                                               QList<checkout::GivenChange> change, int baseDecimals)
    : BottomSheetOf(host, new QFrame, QColor(0, 0, 0, 110)), m_caller(caller), m_sale(std::move(sale)) {
    setObjectName(QStringLiteral("pos_sale_confirmed_dialog"));
    // A press on the dimmed page leaves the focus on the dialog's buttons.
    setFocusPolicy(Qt::NoFocus);
    panel()->setObjectName(QStringLiteral("pos_sale_confirmed_panel"));
    panel()->setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name set above, so the background and the corners stay off the
    // child widgets. The name and the selector have to change together.
    panel()->setStyleSheet(QStringLiteral("QFrame#pos_sale_confirmed_panel { background: #FFFFFF; border-radius: 24px; }"));
    const TextTheme &theme = AppTypography::textTheme();

    auto *panelLayout = new QVBoxLayout(panel());
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(panel());
    scroll->setObjectName(QStringLiteral("pos_sale_confirmed_scroll"));
    // The content follows the width of the panel, so its text wraps and only vertical scrolling
    // remains for a low window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pos_sale_confirmed_content"));
    content->setStyleSheet(QStringLiteral("QWidget#pos_sale_confirmed_content { background: transparent; }"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);

    // 1-4. The check, the title, the folio and the total.
    auto *disc = new QLabel(content);
    disc->setObjectName(QStringLiteral("confirmed_check"));
    disc->setPixmap(checkDisc(64, devicePixelRatioF()));
    disc->setAlignment(Qt::AlignCenter);
    layout->addWidget(disc);
    QFont titleFont = theme.titleLarge.font();
    titleFont.setBold(true);
    layout->addWidget(centredLabel(QStringLiteral("Venta confirmada"), titleFont, AppTheme::kText, content, "confirmed_title"));
    layout->addWidget(centredLabel(QStringLiteral("Folio · ") + m_sale.folio, theme.bodyMedium.font(), AppTheme::kLabel,
                                   content, "confirmed_folio"));
    QFont totalFont = theme.displaySmall.font();
    totalFont.setFamily(AppTypography::kSpaceGrotesk);
    totalFont.setBold(true);
    // Decimals are held to 0 to 8, so a value of 12 prints eight places and a negative one prints
    // none.
    layout->addWidget(centredLabel(Formatters::currency(m_sale.total, qBound(0, baseDecimals, 8), QStringLiteral("$")), totalFont, AppTheme::kText, content, "confirmed_total"));

    // 5. The change handed back.
    change.removeIf([](const checkout::GivenChange &given) { return !(given.amount > kChangeShownAbove); });
    // The filter above negates a greater-than test, so it drops NaN along with small and negative
    // amounts: 0.00005 goes and 0.01 stays. An empty list leaves the box out altogether.
    if (!change.isEmpty()) {
        auto *box = new QFrame(content);
        box->setObjectName(QStringLiteral("change_box"));
        box->setStyleSheet(QStringLiteral("QFrame#change_box { background: #E6F5EE; border: 1px solid #BFE6D3; border-radius: 14px; }"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(8);
        auto *icon = new QLabel(box);
        icon->setPixmap(AppIcons::pixmap(AppIcon::money, QColor::fromRgba(AppTheme::kSuccess), 22, devicePixelRatioF()));
        auto *text = new QLabel(QStringLiteral("Vuelto: ") + checkout::givenChangeText(change, baseDecimals), box);
        text->setWordWrap(true);
        text->setObjectName(QStringLiteral("change_text"));
        QFont changeFont = theme.titleMedium.font();
        changeFont.setBold(true);
        text->setFont(changeFont);
        text->setStyleSheet(QStringLiteral("color: #166F4A; background: transparent; border: none;"));
        row->addStretch(1);
        row->addWidget(icon);
        row->addWidget(text);
        row->addStretch(1);
        layout->addSpacing(4);
        layout->addWidget(box);
    }

    // 6. The facts.
    auto *facts = new QFrame(content);
    facts->setObjectName(QStringLiteral("receipt_meta"));
    facts->setStyleSheet(QStringLiteral("QFrame#receipt_meta { background: #F4F6F5; border-radius: 14px; }"));
    auto *grid = new QGridLayout(facts);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    const auto cell = [facts](const QString &label, const QString &value, int maxLines, const char *name) {
        auto *c = new ReceiptMetaCell(label, value, maxLines, facts);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    // The limits follow the kind of text: a cashier's name may wrap to three lines and a store
    // name to two, while the time and the item count keep to one.
    grid->addWidget(cell(QStringLiteral("Cajero"), cashierText(m_sale), 3, "meta_cashier"), 0, 0);
    grid->addWidget(cell(QStringLiteral("Hora"), timeText(m_sale), 1, "meta_time"), 0, 1);
    grid->addWidget(cell(QStringLiteral("Artículos"), itemsText(m_sale), 1, "meta_items"), 1, 0);
    grid->addWidget(cell(QStringLiteral("Tienda"), storeText(m_sale), 2, "meta_store"), 1, 1);
    // Equal stretch shares the spare width evenly between the columns. The value labels ask for no
    // width of their own, so a long name does not upset this.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addSpacing(4);
    layout->addWidget(facts);

    // 7. Where the printer is set up.
    auto *note = centredLabel(
        QStringLiteral("Configura la térmica por red (IP y puerto, suele ser 9100) o por puerto serie/USB (p. ej. COM3 "
                       "en Windows) en Ajustes → Impresora POS. Después puedes imprimir el comprobante desde aquí."),
        theme.bodySmall.font(), AppTheme::kHint, content, "printer_note");
    layout->addSpacing(4);
    layout->addWidget(note);

    // 8-9. The actions.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto *printButton =
        new QPushButton(AppIcons::icon(AppIcon::printer, QColor::fromRgba(AppTheme::kPrimary), 20), QStringLiteral("Imprimir"), content);
    printButton->setObjectName(QStringLiteral("print_button"));
    printButton->setProperty("variant", "outlined");
    printButton->setCursor(Qt::PointingHandCursor);
    printButton->setMinimumHeight(46);
    auto *newSale = new QPushButton(QStringLiteral("Nueva venta"), content);
    newSale->setObjectName(QStringLiteral("new_sale_button"));
    newSale->setCursor(Qt::PointingHandCursor);
    newSale->setMinimumHeight(46);
    buttons->addWidget(printButton, 1);
    buttons->addWidget(newSale, 1);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    auto *configure = new QPushButton(QStringLiteral("Configurar impresora"), content);
    configure->setObjectName(QStringLiteral("configure_printer_button"));
    configure->setProperty("variant", "text");
    configure->setCursor(Qt::PointingHandCursor);
    layout->addWidget(configure, 0, Qt::AlignHCenter);

    connect(printButton, &QPushButton::clicked, this, &PosSaleConfirmedDialog::print);
    connect(newSale, &QPushButton::clicked, this, &PosSaleConfirmedDialog::startNewSale);
    connect(configure, &QPushButton::clicked, this, &PosSaleConfirmedDialog::configurePrinter);

    // The content has no parent until this call gives it to the scroll area. Qt expects its layout
    // to be in place by then.
    scroll->setWidget(content);
    panelLayout->addWidget(scroll);
    // This order is the Tab order, and the first entry receives the focus when it was on none of
    // the buttons.
    m_buttons = {printButton, newSale, configure};
    present();
    // Enter starts the next sale; Tab reaches printing and the printer settings.
    newSale->setDefault(true);
    newSale->setFocus(Qt::PopupFocusReason);
}

void PosSaleConfirmedDialog::placePanel() {
    // Capped at kMaxWidth and otherwise the window less both margins: a window 400 wide allows at
    // most 352, and one narrower than 48 gives 0 rather than a negative width.
    const int width = qMin(kMaxWidth, qMax(0, this->width() - 2 * kWindowMargin));
    auto *scroll = panel()->findChild<QScrollArea *>();
    int wanted = panel()->sizeHint().height();
    // The size hint of a scroll area does not follow the full height of its content, so the
    // content is measured directly.
    if (scroll && scroll->widget()) {
        QWidget *content = scroll->widget();
        // Sizes as the style sheet makes them, which it does only when polishing.
        content->ensurePolished();
        for (QWidget *child : content->findChildren<QWidget *>()) child->ensurePolished();
        // Makes the layout take in the sizes polishing has just changed before it is asked for a
        // height.
        if (content->layout()) content->layout()->activate();
        // heightForWidth tells how tall the wrapped text becomes at this width. It is -1 when
        // nothing depends on the width, and then the minimum hint decides. The frame is counted
        // for the top and the bottom edge.
        wanted = qMax(content->heightForWidth(width), content->minimumSizeHint().height()) + 2 * scroll->frameWidth();
    }
    // Content 700 high in a window 600 high gets 552, and the rest is reached by scrolling.
    const int height = qMin(wanted, qMax(0, this->height() - 2 * kWindowMargin));
    panel()->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

// The base handler is not called, and accepting the press keeps Qt from handing it on to the
// parent widget.
void PosSaleConfirmedDialog::mousePressEvent(QMouseEvent *event) {
    // Only its own buttons close it.
    event->accept();
}

void PosSaleConfirmedDialog::keyPressEvent(QKeyEvent *event) {
    // Escape is consumed here, so it neither answers the dialog nor travels on to a parent.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused button (the next sale unless another one has the focus).
        if (auto *button = qobject_cast<QPushButton *>(focusWidget())) {
            // A click emits the same signal as the mouse does, so Enter takes the same path as a
            // press on the button.
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool PosSaleConfirmedDialog::focusNextPrevChild(bool next) {
    // Works on a copy, so the buttons of a passing message join the cycle for this one step only.
    // This makes the retry action of a failed print reachable with Tab.
    QList<QWidget *> chain = m_buttons;
    if (auto *bar = BrenmoSnackbar::current(window())) {
        for (auto *button : bar->findChildren<QPushButton *>())
            if (button->isVisible()) chain << button;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Going back adds count - 1 to avoid a negative remainder: with three buttons, back from 0 is
    // (0 + 2) % 3 = 2. A focus outside the chain starts at the first button in both directions.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Reports the move as done in every case, so Qt does not look for a next widget itself and the
    // focus stays within the chain.
    return true;
}

// showPosSaleConfirmedDialog waits for the answer but drops its value, so true here and false from
// configurePrinter end that wait alike.
void PosSaleConfirmedDialog::startNewSale() { answerWith(true); }

void PosSaleConfirmedDialog::configurePrinter() {
    // Stops a second click on the closing dialog from opening the settings twice.
    if (isFinished()) return;
    // Copied before answering, so the delayed call below depends on the caller and not on this
    // dialog, which may be gone by then. The caller is also the timer's context, so its
    // destruction cancels the call.
    QPointer<QWidget> caller = m_caller;
    answerWith(false);
    if (!caller) return;
    // Once the closed dialog has been drawn away, and only over a caller still on screen.
    QTimer::singleShot(0, caller.data(), [caller] {
        if (!posReceiptContextShown(caller)) return;
        Router *router = Router::of(caller);
        if (!router) {
            LOG_WARN("PosSaleConfirmedDialog.configurePrinter") << "sin navegador para abrir los ajustes de impresora";
            return;
        }
        // Not awaited, since nothing is left to do when the settings close.
        router->push(QStringLiteral("/settings/bluetooth-printer"));
    });
}

// Passes the dialog itself as context, so closing it keeps the flow from showing anything more,
// and the flow can hide it while the printer settings are open.
void PosSaleConfirmedDialog::print() {
    QPointer<PosSaleConfirmedDialog> self(this);
    // The flow lets a failed availability check reach its caller; here that ends in a log line,
    // never in the event loop.
    [](QPointer<PosSaleConfirmedDialog> dialog, Sale sale) -> QCoro::Task<> {
        // The lambda captures nothing and takes its state as parameters. Parameters are copied
        // into the coroutine frame, while captures would vanish with the temporary closure at the
        // first suspension.
        try {
            co_await tryPrintPosReceiptAfterSale(dialog, std::move(sale));
        } catch (const std::exception &error) {
            LOG_WARN("PosSaleConfirmedDialog.print") << "no se pudo comprobar la impresora: " << error.what();
        } catch (...) {
            LOG_WARN("PosSaleConfirmedDialog.print") << "no se pudo comprobar la impresora";
        }
    }(self, m_sale);
}

QCoro::Task<> showPosSaleConfirmedDialog(QWidget *context, Sale sale, QList<checkout::GivenChange> change,
                                         int baseDecimals) {
    // A null context leaves no window to cover, so the call finishes at once without showing a
    // dialog.
    QWidget *host = context ? context->window() : nullptr;
    if (!host) co_return;
    auto *dialog = new PosSaleConfirmedDialog(host, context, std::move(sale), std::move(change), baseDecimals);
    // Printing does not answer, so the wait goes on through any number of prints.
    co_await dialog->answer();
}

QCoro::Task<> showPosSaleConfirmedDialog(QWidget *context, Sale sale, std::optional<double> change,
                                         int baseDecimals) {
    QList<checkout::GivenChange> given;
    // No amount leaves the list empty. An amount of 0 is added but falls to the dialog's
    // threshold, so neither brings up the change box.
    if (change) given.append(checkout::GivenChange{*change, std::nullopt, std::nullopt});
    // The list argument selects the overload above, so this is not a call to itself.
    co_await showPosSaleConfirmedDialog(context, std::move(sale), std::move(given), baseDecimals);
}
