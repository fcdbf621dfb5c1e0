/*
 * Draws the three-step sale wizard and passes what the user does to the bloc as events. Data runs
 * in a circle: a widget adds an event, the bloc publishes a state, the page copies it to m_shown,
 * render() brings the widgets in line with it and react() handles what should happen once, such as
 * the confirmation or an error message. The notes and discount fields are the exception, as
 * render() does not write their text back. Widgets are built once in build(); only the line rows
 * are rebuilt. Sheets and the confirmation run as coroutines that check whether the page still
 * exists.
 */
#include "features/sales/presentation/sale_create_page.h"

#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "features/sales/presentation/receipt/pos_sale_confirmed_dialog.h"
#include "features/sales/presentation/sale_create_sheets.h"
#include "features/sales/presentation/sale_line_item_widget.h"
#include "features/sales/presentation/sales_page_parts.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/plain_text_limit.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"
#include "shared/widgets/first_control.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The title in the app bar, which stays the same across the three steps.
const QString kTitle = QStringLiteral("Nueva Venta");

// The object name is set only when one is given; labels with fixed text mostly go without.
QLabel *textLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent,
                  const char *name = nullptr) {
    QLabel *label = plainTextLabel(text, style, color, parent);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E1E5E2; border: none;"));
    return line;
}

// The style is tied to the object name because QLabel is itself a QFrame: a plain QFrame rule
// would draw the border around the labels inside the card too. The name must therefore match the
// one in the selector.
QFrame *card(const char *name, QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E1E5E2; border-radius: 14px; }")
                             .arg(QLatin1String(name)));
    return frame;
}

// "Paso n de 3" over the step's title.
void stepHeading(QVBoxLayout *layout, QWidget *parent, int step, const QString &title) {
    const TextTheme theme = AppTypography::textTheme();
    layout->addWidget(textLabel(QStringLiteral("Paso %1 de 3").arg(step), theme.labelMedium, QStringLiteral("#8A9590"),
                                parent, "step_caption"));
    layout->addWidget(textLabel(title, theme.headlineSmall, QStringLiteral("#0F1F1A"), parent, "step_title"));
}

// Creates the button without an action. The caller sets one, or render() does when the action
// depends on the state.
BrenmoButton *button(const QString &label, const char *name, std::optional<AppIcon> icon, bool outlined,
                     QWidget *parent) {
    auto *b = new BrenmoButton(label, {}, parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(icon);
    b->setOutlined(outlined);
    return b;
}

// A step's scrollable body with its own column; `layout` is the column's.
QScrollArea *scrollingStep(const char *name, QVBoxLayout *&layout) {
    const ReadingColumn parts = makeReadingColumn(QLatin1String(name));
    layout = parts.layout;
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("%1_scroll").arg(QLatin1String(name)));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(parts.body);
    return scroll;
}

// A bar of buttons below a step, in a column as wide as the step's.
QWidget *bottomBar(QList<std::pair<BrenmoButton *, int>> buttons, QWidget *parent) {
    auto *bar = new QWidget(parent);
    bar->setProperty("role", "page");
    // A plain QWidget paints a background from a style sheet only with this attribute.
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QHBoxLayout(bar);
    outer->setContentsMargins(16, 8, 16, 16);
    auto *inner = new QWidget(bar);
    // Caps the buttons' row while the bar itself still spans the page.
    inner->setMaximumWidth(720);
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (const auto &[b, stretch] : buttons) {
        // The buttons were made as children of the page; they move under the inner widget that
        // lays them out.
        b->setParent(inner);
        row->addWidget(b, stretch);
    }
    outer->addWidget(inner);
    return bar;
}

// "<label>: <value>" after an icon, for the summary card.
QWidget *summaryRow(const QString &iconName, const QString &label, QLabel *&value, const char *name, QWidget *parent) {
    const TextTheme theme = AppTypography::textTheme();
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("%1_row").arg(QLatin1String(name)));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *icon = new QLabel(row);
    icon->setPixmap(AppIcons::pixmap(iconName, QColor::fromRgba(AppTheme::kPrimary), 20));
    icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(textLabel(label + QStringLiteral(":"), theme.bodyMedium.withWeight(600), QStringLiteral("#4A5854"), row),
                      0, Qt::AlignTop);
    value = textLabel(QString(), theme.bodyMedium, QStringLiteral("#0F1F1A"), row, name);
    // Notes can be long, so the value wraps; the icon and the label are aligned to the top to stay
    // beside its first line.
    value->setWordWrap(true);
    layout->addWidget(value, 1);
    return row;
}

// A label and an amount at the two ends of a row.
QWidget *amountRow(const QString &label, QLabel *&value, const char *name, const TextStyle &style, const QString &color,
                   QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textLabel(label, style, color, row));
    layout->addStretch(1);
    value = textLabel(QString(), style, color, row, name);
    layout->addWidget(value);
    return row;
}

}  // namespace

// The order matters: the widgets must exist before render() touches them, and the connection must
// stand before the first event, so that the loading state reaches the page. Without a bloc the
// page still builds and shows the default state.
SaleCreatePage::SaleCreatePage(std::function<void()> onSaleCreated, std::shared_ptr<SaleCreateBloc> bloc, QWidget *parent)
    : QWidget(parent), m_onSaleCreated(std::move(onSaleCreated)), m_bloc(std::move(bloc)) {
    setObjectName(QStringLiteral("sale_create_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    build();
    Router::setBackHandler(this, [this] { return handleBack(); });
    if (m_bloc) {
        m_shown = m_bloc->state();
        connect(m_bloc.get(), &StateHolderBase::stateChanged, this, [this] {
            // Copied before m_shown is overwritten, because react() needs both states to tell what
            // is new. render() goes first so that react() starts from widgets that already match
            // the new state.
            const SaleCreateState previous = m_shown;
            m_shown = m_bloc->state();
            render();
            react(previous);
        });
    }
    render();
    if (m_bloc) m_bloc->add(SaleCreateStarted{});
}

// Closes the bloc with the page, whoever else still shares the pointer.
SaleCreatePage::~SaleCreatePage() {
    if (m_bloc) m_bloc->close();
}

// Stacks three views of which one is visible: loading, catalogue error and the wizard. All are
// created here and merely hidden, so a repeated catalogue read does not lose what was typed in the
// steps.
void SaleCreatePage::build() {
    const TextTheme theme = AppTypography::textTheme();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAccessibleName(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(back, &QToolButton::clicked, this, [this] {
        if (Router *router = Router::of(this)) router->back();
    });
    outer->addWidget(new PageAppBar(PageAppBar::Options{kTitle, back, {}, nullptr, {}, {}}, this));

    auto *content = new QWidget(this);
    m_frame = new QStackedLayout(content);
    m_loadingView = new BrenmoLoading(QStringLiteral("Cargando datos..."), content);
    m_loadingView->setObjectName(QStringLiteral("loading_view"));
    m_frame->addWidget(m_loadingView);

    m_errorView = new QWidget(content);
    m_errorView->setObjectName(QStringLiteral("catalog_error_view"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    auto *errorIcon = new QLabel(m_errorView);
    errorIcon->setPixmap(AppIcons::pixmap(QStringLiteral("error_outline"), QColor::fromRgba(AppTheme::kError), 48));
    errorIcon->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorIcon);
    m_errorText = textLabel(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), m_errorView, "catalog_error_message");
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText);
    // Sends the same event as opening the page. The bloc then clears the error and reports
    // loading, which makes render() switch to the loading view.
    auto *retry = new QPushButton(AppIcons::icon(AppIcon::refresh, QColor::fromRgba(AppTheme::kPrimary), 20),
                                  QStringLiteral("Reintentar"), m_errorView);
    retry->setObjectName(QStringLiteral("retry_button"));
    retry->setFlat(true);
    // Lets Enter press the focused button as well; without it a push button outside a dialog
    // answers to Space.
    retry->setAutoDefault(true);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QPushButton { color: #0F766E; font-weight: 600; border: none; padding: 8px 16px; }"
                                        "QPushButton:focus { border: 2px solid #0F766E; border-radius: 18px; }"));
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_bloc) m_bloc->add(SaleCreateStarted{});
    });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_frame->addWidget(m_errorView);

    m_wizardView = new QWidget(content);
    m_wizardView->setObjectName(QStringLiteral("wizard_view"));
    auto *wizard = new QVBoxLayout(m_wizardView);
    wizard->setContentsMargins(0, 0, 0, 0);
    wizard->setSpacing(0);
    m_progress = new QProgressBar(m_wizardView);
    m_progress->setObjectName(QStringLiteral("step_progress"));
    // render() sets the current step plus one, so the first step already fills a third and the
    // last one the whole bar.
    m_progress->setRange(0, 3);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: #E1E5E2; border: none; border-radius: 0; }"
                                             "QProgressBar::chunk { background: #0F766E; }"));
    wizard->addWidget(m_progress);
    // The user moves between steps only with the wizard's buttons.
    m_pager = new QStackedWidget(m_wizardView);
    m_pager->setObjectName(QStringLiteral("step_pager"));
    m_pager->addWidget(buildStep1());
    m_pager->addWidget(buildStep2());
    m_pager->addWidget(buildStep3());
    // Connected after the pages are added, since adding the first page changes the current index
    // and would send a step event during construction. A move by goToStep() is reported here a
    // second time with the same number, which leaves the same step in the state.
    connect(m_pager, &QStackedWidget::currentChanged, this, [this](int page) {
        if (m_bloc) m_bloc->add(SaleCreateStepChanged{page});
    });
    wizard->addWidget(m_pager, 1);
    m_frame->addWidget(m_wizardView);
    outer->addWidget(content, 1);
}

// Builds store, customer and notes. The cards only show a choice: a click opens a sheet, the
// choice goes to the bloc, and render() puts the name on the card.
QWidget *SaleCreatePage::buildStep1() {
    const TextTheme theme = AppTypography::textTheme();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("step_1"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *layout = nullptr;
    QScrollArea *scroll = scrollingStep("step_1_body", layout);
    // The widget the column's layout is installed on, used as parent for everything placed in it.
    QWidget *column = layout->parentWidget();
    stepHeading(layout, column, 1, QStringLiteral("Datos de la venta"));

    layout->addWidget(textLabel(QStringLiteral("Ubicación *"), theme.labelLarge, QStringLiteral("#4A5854"), column));
    m_storeCard = new SelectionCard(QStringLiteral("Selecciona una ubicación"), QStringLiteral("store"), false, column);
    m_storeCard->setObjectName(QStringLiteral("location_card"));
    connect(m_storeCard, &QPushButton::clicked, this, &SaleCreatePage::chooseStore);
    layout->addWidget(m_storeCard);

    layout->addWidget(textLabel(QStringLiteral("Cliente (opcional)"), theme.labelLarge, QStringLiteral("#4A5854"), column));
    m_customerCard = new SelectionCard(QStringLiteral("Selecciona un cliente"), QStringLiteral("person"), true, column);
    m_customerCard->setObjectName(QStringLiteral("customer_card"));
    m_customerCard->clearButton()->setObjectName(QStringLiteral("customer_card_clear"));
    connect(m_customerCard, &QPushButton::clicked, this, &SaleCreatePage::chooseCustomer);
    // An empty contact is the event's way of removing the customer.
    connect(m_customerCard, &SelectionCard::cleared, this, [this] {
        if (m_bloc) m_bloc->add(SaleCreateContactSelected{std::nullopt});
    });
    layout->addWidget(m_customerCard);

    auto *notesLabel = textLabel(QStringLiteral("Notas (opcional)"), theme.labelLarge, QStringLiteral("#4A5854"), column);
    layout->addWidget(notesLabel);
    m_notes = new QPlainTextEdit(column);
    m_notes->setObjectName(QStringLiteral("notes_field"));
    m_notes->setPlaceholderText(QStringLiteral("Notas adicionales para la orden"));
    m_notes->setAccessibleName(QStringLiteral("Notas (opcional)"));
    // Tab moves on to the next control; otherwise it would be typed into the notes and hold
    // keyboard users in the field.
    m_notes->setTabChangesFocus(true);
    limitPlainTextLength(m_notes);
    // Two lines of text plus 24 pixels for padding and frame: a line spacing of 17 gives 2 * 17 +
    // 24 = 58.
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 2 + 24);
    m_notes->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid #E1E5E2; border-radius: 12px;"
                                          " padding: 6px 8px; }"
                                          "QPlainTextEdit:focus { border: 2px solid #0F766E; }"));
    // Every edit sends the whole text. render() does not write it back, so the cursor stays put
    // and no loop arises between field and state.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_bloc) m_bloc->add(SaleCreateNotesUpdated{m_notes->toPlainText()});
    });
    layout->addWidget(m_notes);
    // Gets its action in render(), once a store is chosen.
    m_continue1 = button(QStringLiteral("Continuar"), "step1_continue", AppIcon::arrowForward, false, column);
    layout->addSpacing(8);
    layout->addWidget(m_continue1);
    layout->addStretch(1);
    pageLayout->addWidget(scroll);
    return page;
}

// Builds the empty notice, the line list and the subtotal side by side in one column; render()
// shows either the notice or the other two, depending on whether there are lines.
QWidget *SaleCreatePage::buildStep2() {
    const TextTheme theme = AppTypography::textTheme();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("step_2"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    QVBoxLayout *layout = nullptr;
    QScrollArea *scroll = scrollingStep("step_2_body", layout);
    QWidget *column = layout->parentWidget();
    stepHeading(layout, column, 2, QStringLiteral("Agregar productos"));

    m_emptyLines = card("empty_lines", column);
    auto *empty = new QVBoxLayout(m_emptyLines);
    empty->setContentsMargins(16, 24, 16, 24);
    auto *emptyIcon = new QLabel(m_emptyLines);
    // A QColor made from a plain RGB number is opaque, so the number needs no alpha part.
    emptyIcon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor(0x8A9590), 40));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyIcon->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    empty->addWidget(emptyIcon);
    auto *emptyTitle = textLabel(QStringLiteral("Sin productos"), theme.titleMedium, QStringLiteral("#0F1F1A"), m_emptyLines);
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto *emptyText =
        textLabel(QStringLiteral("Agrega al menos un producto"), theme.bodyMedium, QStringLiteral("#8A9590"), m_emptyLines);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);
    layout->addWidget(m_emptyLines);

    // Holds no rows yet. m_linesLayout is kept as a member because renderLines() empties and
    // refills it.
    m_lines = card("line_list", column);
    m_linesLayout = new QVBoxLayout(m_lines);
    m_linesLayout->setContentsMargins(12, 4, 12, 4);
    m_linesLayout->setSpacing(0);
    layout->addWidget(m_lines);

    auto *add = button(QStringLiteral("Agregar producto"), "add_product_button", AppIcon::add, true, column);
    add->setFixedHeight(48);
    // Set once, as adding a product does not depend on the state; "Continuar" below is switched by
    // render().
    add->setOnPressed([this] { addProduct(); });
    layout->addWidget(add);

    m_subtotalBlock = new QWidget(column);
    auto *subtotal = new QVBoxLayout(m_subtotalBlock);
    subtotal->setContentsMargins(0, 0, 0, 0);
    subtotal->addWidget(divider(m_subtotalBlock));
    subtotal->addWidget(amountRow(QStringLiteral("Subtotal"), m_subtotal2, "step2_subtotal", theme.titleMedium,
                                  QStringLiteral("#0F1F1A"), m_subtotalBlock));
    layout->addWidget(m_subtotalBlock);
    layout->addStretch(1);
    pageLayout->addWidget(scroll, 1);

    m_back2 = button(QStringLiteral("Atrás"), "step2_back", std::nullopt, true, page);
    // Fixed as well. The back button of step 3 is different: render() takes its action away during
    // a recording.
    m_back2->setOnPressed([this] { goToStep(0); });
    m_continue2 = button(QStringLiteral("Continuar"), "step2_continue", AppIcon::arrowForward, false, page);
    pageLayout->addWidget(bottomBar({{m_back2, 1}, {m_continue2, 1}}, page));
    return page;
}

// Builds the summary of what the first two steps collected, plus the discount, which is entered
// here. Apart from the discount field it holds only output that render() fills.
QWidget *SaleCreatePage::buildStep3() {
    const TextTheme theme = AppTypography::textTheme();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("step_3"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    QVBoxLayout *layout = nullptr;
    QScrollArea *scroll = scrollingStep("step_3_body", layout);
    QWidget *column = layout->parentWidget();
    stepHeading(layout, column, 3, QStringLiteral("Resumen"));

    auto *summary = card("summary_card", column);
    auto *summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(16, 12, 16, 12);
    summaryLayout->addWidget(summaryRow(QStringLiteral("store"), QStringLiteral("Ubicación"), m_summaryLocation,
                                        "summary_location", summary));
    // The customer and notes rows are kept as members because they are optional and hidden as a
    // whole; the store row stays and shows a dash without a store.
    m_summaryCustomerRow = summaryRow(QStringLiteral("person"), QStringLiteral("Cliente"), m_summaryCustomer,
                                      "summary_customer", summary);
    summaryLayout->addWidget(m_summaryCustomerRow);
    m_summaryNotesRow =
        summaryRow(QStringLiteral("notes"), QStringLiteral("Notas"), m_summaryNotes, "summary_notes", summary);
    summaryLayout->addWidget(m_summaryNotesRow);
    layout->addWidget(summary);

    auto *products = card("summary_products", column);
    auto *productsLayout = new QVBoxLayout(products);
    productsLayout->setContentsMargins(16, 12, 16, 12);
    m_productsTitle = textLabel(QString(), theme.titleSmall, QStringLiteral("#0F1F1A"), products, "summary_products_title");
    productsLayout->addWidget(m_productsTitle);
    // A widget of its own for the rows, so that renderLines() can clear its layout without
    // removing the title above it.
    m_summaryLines = new QWidget(products);
    m_summaryLinesLayout = new QVBoxLayout(m_summaryLines);
    m_summaryLinesLayout->setContentsMargins(0, 0, 0, 0);
    m_summaryLinesLayout->setSpacing(0);
    productsLayout->addWidget(m_summaryLines);
    layout->addWidget(products);

    layout->addWidget(textLabel(QStringLiteral("Descuento general"), theme.labelLarge, QStringLiteral("#4A5854"), column));
    // The starting text is in place before textChanged is connected, so it does not count as an
    // edit.
    m_discount = new QLineEdit(QStringLiteral("0"), column);
    m_discount->setObjectName(QStringLiteral("discount_field"));
    m_discount->setAccessibleName(QStringLiteral("Descuento general"));
    m_discount->addAction(QIcon(AppIcons::pixmap(QStringLiteral("discount"), QColor::fromRgba(AppTheme::kLabel), 20)),
                          QLineEdit::LeadingPosition);
    m_discount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto *discountRow = new QHBoxLayout;
    discountRow->setSpacing(6);
    discountRow->addWidget(textLabel(QStringLiteral("$ "), theme.bodyLarge, QStringLiteral("#4A5854"), column));
    discountRow->addWidget(m_discount, 1);
    layout->addLayout(discountRow);
    // Shows either an unreadable text or an amount out of range; render() picks the message.
    m_discountError = textLabel(QString(), theme.bodySmall, QStringLiteral("#E5484D"), column, "discount_error");
    m_discountError->hide();
    layout->addWidget(m_discountError);
    connect(m_discount, &QLineEdit::textChanged, this, &SaleCreatePage::discountEdited);

    auto *totals = card("totals_box", column);
    auto *totalsLayout = new QVBoxLayout(totals);
    totalsLayout->setContentsMargins(16, 12, 16, 12);
    totalsLayout->addWidget(amountRow(QStringLiteral("Subtotal"), m_subtotal3, "summary_subtotal", theme.bodyLarge,
                                      QStringLiteral("#4A5854"), totals));
    m_discountRow = amountRow(QStringLiteral("Descuento"), m_discountValue, "summary_discount", theme.bodyLarge,
                              QStringLiteral("#E5484D"), totals);
    totalsLayout->addWidget(m_discountRow);
    totalsLayout->addWidget(divider(totals));
    totalsLayout->addWidget(amountRow(QStringLiteral("Total"), m_total, "summary_total", AppTypography::amountLarge(),
                                      QStringLiteral("#0F1F1A"), totals));
    layout->addWidget(totals);
    layout->addStretch(1);
    pageLayout->addWidget(scroll, 1);

    m_back3 = button(QStringLiteral("Atrás"), "step3_back", std::nullopt, true, page);
    m_confirm = button(QStringLiteral("Confirmar orden"), "confirm_button", AppIcon::check, false, page);
    // Confirming gets twice the stretch of going back.
    pageLayout->addWidget(bottomBar({{m_back3, 1}, {m_confirm, 2}}, page));
    return page;
}

int SaleCreatePage::shownStep() const { return m_pager->currentIndex(); }

// Takes steps from 0 to 2 and ignores others. The bloc is told even when the page is already
// shown, so the state's step, and with it the progress bar, agrees with the pager.
void SaleCreatePage::goToStep(int step) {
    if (step < 0 || step >= m_pager->count()) return;
    const int from = m_pager->currentIndex();
    if (m_bloc) m_bloc->add(SaleCreateStepChanged{step});
    if (from == step) return;
    m_pager->setCurrentIndex(step);
    QWidget *incoming = m_pager->currentWidget();
    // The new step slides in from the side it lies on.
    auto *slide = new QPropertyAnimation(incoming, "pos", incoming);
    slide->setDuration(300);
    slide->setEasingCurve(QEasingCurve::InOutCubic);
    // With a pager 800 pixels wide, going from step 0 to 1 starts at x = 800 and going from 2 to 1
    // at x = -800; both end at 0.
    slide->setStartValue(QPoint(step > from ? m_pager->width() : -m_pager->width(), 0));
    slide->setEndValue(QPoint(0, 0));
    // The animation deletes itself when done, and as a child of the incoming page it cannot
    // outlive it.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    // Keyboard users land on the new step's first control.
    if (!firstcontrol::focus(incoming)) incoming->setFocus(Qt::TabFocusReason);
}

// Returns true when the press is dealt with here, false when the page has no step to go back to.
bool SaleCreatePage::handleBack() {
    // Swallowed during a recording: leaving would destroy the page, which closes the bloc while
    // its answer is still awaited.
    if (m_shown.isSubmitting) return true;
    // Likewise while the confirmation is open, as showCreated() then finishes the visit itself.
    if (m_completing) return true;
    const int step = m_pager->currentIndex();
    // In the loading and error views the steps are not visible, so going back leaves the page
    // whatever step the pager holds.
    if (m_frame->currentWidget() != m_wizardView || step == 0) return false;
    goToStep(step - 1);
    return true;
}

// Brings the widgets in line with m_shown, m_discountTextMessage and m_completing. It can be
// called at any time and as often as needed, and is called directly when one of the latter two
// changes without a new state.
void SaleCreatePage::render() {
    const SaleCreateState &s = m_shown;
    // Loading is checked before the error, and both return early: the wizard's widgets keep their
    // last content while hidden and catch up on the next render in the wizard view.
    if (s.isCatalogLoading) {
        m_frame->setCurrentWidget(m_loadingView);
        return;
    }
    if (s.catalogError) {
        m_errorText->setText(*s.catalogError);
        m_frame->setCurrentWidget(m_errorView);
        return;
    }
    m_frame->setCurrentWidget(m_wizardView);
    m_progress->setValue(s.currentStep + 1);

    // Step 1.
    if (s.selectedLocation) {
        const QString address = s.selectedLocation->address.value_or(QString());
        m_storeCard->setValue(s.selectedLocation->name, address);
    } else {
        m_storeCard->setValue(std::nullopt);
    }
    if (s.selectedContact) {
        // The e-mail comes first, then the phone, then nothing; an empty e-mail counts as none.
        // chooseCustomer() uses the same order, so the card repeats what the list showed.
        const QString subtitle = s.selectedContact->email && !s.selectedContact->email->isEmpty()
                                     ? *s.selectedContact->email
                                     : s.selectedContact->phone.value_or(QString());
        m_customerCard->setValue(s.selectedContact->name, subtitle);
    } else {
        m_customerCard->setValue(std::nullopt);
    }
    // A null action is how a step is blocked: without a store there is no way on to the products.
    m_continue1->setOnPressed(s.selectedLocation ? std::function<void()>([this] { goToStep(1); }) : nullptr);

    // Step 2 and the lines of step 3, rebuilt only when the lines (or the money grid) change.
    const bool sameLines = m_renderedLines && m_renderedDecimals == s.moneyDecimals && m_renderedLines->size() == s.items.size() &&
                           std::equal(s.items.cbegin(), s.items.cend(), m_renderedLines->cbegin(), sameSaleCreateLine);
    // Each keystroke in the notes or the discount leads here through a new state; this check
    // spares the rows from being rebuilt, and their buttons from losing the focus, every time.
    if (!sameLines) {
        renderLines(m_linesLayout, m_lines, true);
        renderLines(m_summaryLinesLayout, m_summaryLines, false);
        m_renderedLines = s.items;
        m_renderedDecimals = s.moneyDecimals;
    }
    m_emptyLines->setVisible(s.items.isEmpty());
    m_lines->setVisible(!s.items.isEmpty());
    m_subtotalBlock->setVisible(!s.items.isEmpty());
    m_subtotal2->setText(Formatters::currency(s.subtotal(), s.moneyDecimals, QStringLiteral("$")));
    m_continue2->setOnPressed(s.items.isEmpty() ? nullptr : std::function<void()>([this] { goToStep(2); }));

    // Step 3.
    m_summaryLocation->setText(s.selectedLocation ? s.selectedLocation->name : QStringLiteral("—"));
    // The name is set only when there is a customer; otherwise the hidden row keeps its old text,
    // which nobody sees.
    m_summaryCustomerRow->setVisible(s.selectedContact.has_value());
    if (s.selectedContact) m_summaryCustomer->setText(s.selectedContact->name);
    const QString notes = s.notes.value_or(QString());
    m_summaryNotesRow->setVisible(!notes.isEmpty());
    m_summaryNotes->setText(notes);
    m_productsTitle->setText(QStringLiteral("Productos (%1)").arg(s.items.size()));
    m_subtotal3->setText(Formatters::currency(s.subtotal(), s.moneyDecimals, QStringLiteral("$")));
    m_discountRow->setVisible(s.discountAmount > 0);
    m_discountValue->setText(QStringLiteral("- ") + Formatters::currency(s.discountAmount, s.moneyDecimals, QStringLiteral("$")));
    m_total->setText(Formatters::currency(s.total(), s.moneyDecimals, QStringLiteral("$")));
    // The unreadable text wins over the range check, because the state then still holds the last
    // amount that could be read and its check says nothing about what is in the field.
    const std::optional<QString> discountMessage =
        m_discountTextMessage ? m_discountTextMessage : saleCreateDiscountMessage(s.discountAmount, s.subtotal());
    m_discountError->setText(discountMessage.value_or(QString()));
    m_discountError->setVisible(discountMessage.has_value());
    m_back3->setOnPressed(s.isSubmitting ? nullptr : std::function<void()>([this] { goToStep(1); }));
    m_confirm->setLoading(s.isSubmitting);
    // m_discountTextMessage is part of the condition for a reason: after 5 was read and the text
    // then became unreadable, the state still holds 5 and canConfirm() may agree, yet the field
    // shows something else.
    const bool canConfirm = s.canConfirm() && !s.isSubmitting && !m_completing && !m_discountTextMessage;
    m_confirm->setOnPressed(canConfirm ? std::function<void()>([this] {
        if (m_bloc) m_bloc->add(SaleCreateSubmitted{});
    })
                                       : nullptr);
    // The request is already built from the state at this point, so an edit now would show a
    // discount other than the one being recorded.
    m_discount->setReadOnly(s.isSubmitting);
}

// Empties the layout and builds one row per line, for the list of step 2 with remove buttons and
// for the summary without them. It reads m_shown, which must already hold the new state.
void SaleCreatePage::renderLines(QVBoxLayout *layout, QWidget *parent, bool removable) {
    // takeAt() hands over only the layout item, so the widget has to be removed separately.
    // deleteLater() waits for the event loop, because the row being removed may be the one whose
    // button is still handling its click.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const QList<CreateSaleLineRequest> &items = m_shown.items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const CreateSaleLineRequest &line = items.at(i);
        std::function<void()> remove;
        if (removable) {
            // The captured index stays right because a change of the lines rebuilds the rows with
            // fresh numbers.
            remove = [this, i] {
                if (m_bloc) m_bloc->add(SaleCreateLineRemoved{i});
            };
        }
        // A line without a unit price is shown with 0. The subtotal is computed by the line itself
        // on the shop's decimals, the same grid used to print it.
        auto *widget = new SaleLineItemWidget(line.productName, line.quantity, line.unitPrice.value_or(0),
                                              line.subtotal(m_shown.moneyDecimals), m_shown.moneyDecimals, remove, parent);
        widget->setObjectName(QStringLiteral("%1_%2").arg(removable ? QStringLiteral("line") : QStringLiteral("summary_line")).arg(i));
        // Asked for first, because rows of the summary are created with an empty remove action.
        if (widget->removeButton()) widget->removeButton()->setObjectName(QStringLiteral("remove_line_%1").arg(i));
        layout->addWidget(widget);
        // Separators go between rows only: three lines get two, after the first and the second.
        if (i + 1 < items.size()) layout->addWidget(divider(parent));
    }
}

// Compares the new state with the one before, so that an effect happens once and not again with
// each later state that still carries the same sale or error.
void SaleCreatePage::react(const SaleCreateState &previous) {
    const SaleCreateState &s = m_shown;
    if (s.createdSale && !(previous.createdSale && *previous.createdSale == *s.createdSale)) {
        showCreated(*s.createdSale);
    }
    // The same error can appear twice in a row: a new submission first publishes a state without
    // an error, so the repeated text differs from the one before it.
    if (s.error && s.error != previous.error) showBrenmoSnackbar(this, *s.error, SnackbarType::error);
}

// Takes the sale by value, because the coroutine outlives the call and m_shown may be replaced
// while the dialog is open.
QCoro::Task<> SaleCreatePage::showCreated(Sale sale) {
    // Raised before render(), which then already withdraws the confirm action; handleBack() holds
    // the page from here on too.
    m_completing = true;
    render();
    QPointer<SaleCreatePage> self(this);
    // The sale is recorded without payments, so no change is passed. nullopt selects the overload
    // that takes an optional amount.
    co_await showPosSaleConfirmedDialog(this, std::move(sale), std::nullopt, m_shown.moneyDecimals);
    if (!self) co_return;
    // The action may take the page away: keep it until the action is over.
    const std::function<void()> done = m_onSaleCreated;
    if (done) done();
}

void SaleCreatePage::discountEdited(const QString &text) {
    // A discount that cannot be read is refused: the wizard keeps the last one it read, says so and
    // cannot confirm until the text reads.
    m_discountTextMessage = saleCreateDiscountTextMessage(text);
    const std::optional<double> discount = parseSaleCreateDiscount(text);
    if (m_bloc && discount) m_bloc->add(SaleCreateDiscountUpdated{*discount});
    // Needed even though a new state renders as well: an unreadable text sends no event, so
    // without this call its message would not appear.
    render();
}

// Opens the list of stores; with no stores a click does nothing. The list is copied so that the
// chosen index still points to the row the user saw, even if the catalogue is read again while the
// sheet is open.
void SaleCreatePage::chooseStore() {
    const QList<Location> stores = m_shown.locations;
    if (stores.isEmpty()) return;
    QList<SelectionRow> rows;
    for (const Location &store : stores) rows.append({store.name, store.address.value_or(QString())});
    QPointer<SaleCreatePage> self(this);
    // The lambda captures nothing on purpose. It is a temporary that is gone after this statement,
    // while the coroutine goes on; parameters passed by value live in the coroutine's frame,
    // captures would not. The returned task is dropped, which does not stop a QCoro coroutine.
    [](QPointer<SaleCreatePage> self, QList<Location> stores, QList<SelectionRow> rows) -> QCoro::Task<> {
        const std::optional<int> index = co_await showBottomSheet<SaleCreateSelectionSheet>(self.data(), rows);
        // No index means that nothing was chosen and the current store stays. The page may have
        // gone while the sheet was open, hence the check of `self` before the bloc is reached
        // through it.
        if (!index || !self || !self->m_bloc || *index < 0 || *index >= stores.size()) co_return;
        self->m_bloc->add(SaleCreateLocationSelected{stores.at(*index)});
    }(self, stores, rows);
}

// Works like chooseStore(), except that the sheet opens for an empty list too. Removing a customer
// is not done here but with the card's clear button.
void SaleCreatePage::chooseCustomer() {
    const QList<Contact> contacts = m_shown.contacts;
    QList<SelectionRow> rows;
    for (const Contact &c : contacts) {
        const QString subtitle = c.email && !c.email->isEmpty() ? *c.email : c.phone.value_or(QString());
        rows.append({c.name, subtitle});
    }
    QPointer<SaleCreatePage> self(this);
    // Page, contacts and rows are parameters rather than captures for the same reason as in
    // chooseStore().
    [](QPointer<SaleCreatePage> self, QList<Contact> contacts, QList<SelectionRow> rows) -> QCoro::Task<> {
        const std::optional<int> index = co_await showBottomSheet<SaleCreateSelectionSheet>(self.data(), rows);
        if (!index || !self || !self->m_bloc || *index < 0 || *index >= contacts.size()) co_return;
        self->m_bloc->add(SaleCreateContactSelected{contacts.at(*index)});
    }(self, contacts, rows);
}

// Opens the sheet that puts together one sale line and hands the finished line to the bloc.
// Products and decimals are taken from the state at the moment of the click, and later changes do
// not reach the open sheet.
void SaleCreatePage::addProduct() {
    QPointer<SaleCreatePage> self(this);
    [](QPointer<SaleCreatePage> self, QList<Product> products, int moneyDecimals) -> QCoro::Task<> {
        const std::optional<CreateSaleLineRequest> line =
            co_await showBottomSheet<SaleCreateAddProductSheet>(self.data(), products, moneyDecimals);
        // A sheet closed without a line adds nothing.
        if (!line || !self || !self->m_bloc) co_return;
        self->m_bloc->add(SaleCreateLineAdded{*line});
    }(self, m_shown.catalogProducts(), m_shown.moneyDecimals);
}
