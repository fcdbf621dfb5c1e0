/*
 * Lets the user choose how many units of each line of a confirmed sale go back, previews the
 * refund and registers the return. fetchSale loads the sale, what was already returned and the
 * money decimals, then rebuilds the form; render picks the visible view, and refreshLines brings
 * the controls and refund text up to date. Line cards, chosen quantities and units left are
 * parallel lists that share the index of the sale's lines. Both coroutines may outlive the page,
 * so they check that it still exists before touching it after a wait. A PermissionGuard receives
 * the granted and denied views once an AuthBloc is available.
 */
#include "features/sales/presentation/sale_return_create_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/api/api_exception.h"
#include "core/di/service_locator.h"
#include "core/network/connectivity_gateway.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/data/sales_repository.h"
#include "features/sales/presentation/refund_split_text.h"
#include "features/sales/presentation/sale_detail_sheet.h"
#include "features/sales/presentation/sale_returns_list_page.h"
#include "features/sales/presentation/sales_page_parts.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/plain_text_limit.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the app bars of the granted and denied views and by the submit button, so a change
// here shows in all of them.
const QString kTitle = QStringLiteral("Registrar devolución");
const QString kNoLines = QStringLiteral("Indica al menos una cantidad a devolver (líneas con ID de pedido).");

// Looks the permission up by its code and, when the lookup finds nothing, builds a definition with
// the same code, so bindAuth has one to pass to the guard in either case.
PermissionDef returnCreate() {
    return Permissions::byCode(QStringLiteral("sale.return.create"))
        .value_or(PermissionDef{118, QStringLiteral("sale.return.create"), {}});
}


// The name serves as object name and as the selector inside the style sheet, so it must be a valid
// style sheet identifier, and the rule reaches only this button.
QPushButton *tonalButton(const QString &label, const char *name, QWidget *parent) {
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    // The focus rule takes 2px off each padding to make room for its 2px border: 10 + 0 and 8 + 2
    // are both 10, 24 + 0 and 22 + 2 are both 24. The button therefore keeps its size when focus
    // arrives. A single arg() call fills both %1 marks.
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { background: rgba(15,118,110,0.12); color: #0F766E; border: none;"
                                         " border-radius: 20px; padding: 10px 24px; font-weight: 600; min-height: 0; }"
                                         "QPushButton#%1:focus { border: 2px solid #0F766E; padding: 8px 22px; }")
                              .arg(QLatin1String(name)));
    return button;
}

QLabel *bigIcon(const QString &name, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(AppIcons::pixmap(name, color, 48));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// An empty id counts as missing, just like an absent one. Code that dereferences line.id for a
// request relies on this check first.
bool hasId(const SaleLine &line) { return line.id && !line.id->isEmpty(); }

QPlainTextEdit *textField(const QString &hint, const char *name, int lines, QWidget *parent) {
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(hint);
    // Tab moves on to the next control instead of typing a tab character, so the form can be
    // walked with the keyboard.
    field->setTabChangesFocus(true);
    limitPlainTextLength(field);
    const int lineHeight = field->fontMetrics().lineSpacing();
    // The height is fixed from the font: with a line spacing of 18 px, two lines give 18 * 2 + 24
    // = 60 px. Longer text scrolls inside the field.
    field->setFixedHeight(lineHeight * lines + 24);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid #E1E5E2; border-radius: 12px;"
                                        " padding: 6px 8px; }"
                                        "QPlainTextEdit:focus { border: 2px solid #0F766E; }"));
    return field;
}

}  // namespace

// Null dependencies make the main constructor take the repositories from the service locator and
// leave the permission binding to showEvent.
SaleReturnCreatePage::SaleReturnCreatePage(const QString &saleOrderId, QWidget *parent)
    : SaleReturnCreatePage(saleOrderId, nullptr, nullptr, nullptr, parent) {}

SaleReturnCreatePage::SaleReturnCreatePage(const QString &saleOrderId, std::shared_ptr<SalesRepository> salesRepository,
                                           std::shared_ptr<SaleReturnsRepository> returnsRepository, AuthBloc *authBloc,
                                           QWidget *parent)
    : QWidget(parent),
      m_saleOrderId(saleOrderId),
      m_salesRepository(salesRepository ? std::move(salesRepository) : sl.get<SalesRepository>()),
      m_returnsRepository(returnsRepository ? std::move(returnsRepository) : sl.get<SaleReturnsRepository>()) {
    setObjectName(QStringLiteral("sale_return_create_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // The order matters: build() creates the views that bindAuth() moves and render() switches
    // between, and fetchSale() calls render() itself before its first wait.
    build();
    if (authBloc) bindAuth(authBloc);
    render();
    fetchSale();
}

// Creates both permission branches and the four views of the granted branch. The form's scroll
// area stays empty here, because its content depends on the sale that fetchSale() loads.
void SaleReturnCreatePage::build() {
    const TextTheme theme = AppTypography::textTheme();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_granted = new QWidget(this);
    m_granted->setObjectName(QStringLiteral("return_create_content"));
    auto *grantedLayout = new QVBoxLayout(m_granted);
    grantedLayout->setContentsMargins(0, 0, 0, 0);
    grantedLayout->setSpacing(0);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("back_button"));
    back->setToolTip(QStringLiteral("Atrás"));
    back->setAccessibleName(QStringLiteral("Atrás"));
    back->setAutoRaise(true);
    back->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(back, &QToolButton::clicked, this, &SaleReturnCreatePage::goBack);
    grantedLayout->addWidget(new PageAppBar(PageAppBar::Options{kTitle, back, {}, nullptr, {}, {}}, m_granted));

    auto *content = new QWidget(m_granted);
    content->setProperty("role", "page");
    content->setAttribute(Qt::WA_StyledBackground);
    // Shows one view at a time. The first widget added, the loading view, becomes the current one
    // until render() selects another.
    m_stack = new QStackedLayout(content);
    m_loadingView = new BrenmoLoading(QStringLiteral("Cargando pedido..."), content);
    m_loadingView->setObjectName(QStringLiteral("loading_view"));
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(content);
    m_errorView->setObjectName(QStringLiteral("load_error_view"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    errorLayout->addWidget(bigIcon(QStringLiteral("error_outline"), QColor::fromRgba(AppTheme::kError), m_errorView));
    m_errorMessage = plainTextLabel(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("load_error_message"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    errorLayout->addWidget(m_errorMessage);
    auto *retry = tonalButton(QStringLiteral("Reintentar"), "retry_button", m_errorView);
    // Retrying runs the whole load again, including what was already returned, so units left are
    // never taken from the failed attempt.
    connect(retry, &QPushButton::clicked, this, [this] { fetchSale(); });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorView);

    m_notConfirmedView = new QWidget(content);
    m_notConfirmedView->setObjectName(QStringLiteral("not_confirmed_view"));
    auto *notLayout = new QVBoxLayout(m_notConfirmedView);
    notLayout->setContentsMargins(24, 24, 24, 24);
    notLayout->addStretch(1);
    notLayout->addWidget(bigIcon(QStringLiteral("info_outline"), QColor::fromRgba(AppTheme::kLabel), m_notConfirmedView));
    m_notConfirmedMessage = plainTextLabel(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), m_notConfirmedView);
    m_notConfirmedMessage->setObjectName(QStringLiteral("not_confirmed_message"));
    m_notConfirmedMessage->setAlignment(Qt::AlignCenter);
    m_notConfirmedMessage->setWordWrap(true);
    notLayout->addWidget(m_notConfirmedMessage);
    auto *backButton = tonalButton(QStringLiteral("Volver"), "back_to_sale_button", m_notConfirmedView);
    connect(backButton, &QPushButton::clicked, this, &SaleReturnCreatePage::goBack);
    notLayout->addWidget(backButton, 0, Qt::AlignHCenter);
    notLayout->addStretch(1);
    m_stack->addWidget(m_notConfirmedView);

    m_formScroll = new QScrollArea(content);
    m_formScroll->setObjectName(QStringLiteral("return_form_scroll"));
    // Lets the form widget follow the width of the scroll area, which the word-wrapped labels need
    // in order to wrap.
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_formScroll);
    grantedLayout->addWidget(content, 1);
    outer->addWidget(m_granted, 1);

    m_denied = new QWidget(this);
    m_denied->setObjectName(QStringLiteral("no_permission_view"));
    auto *deniedLayout = new QVBoxLayout(m_denied);
    deniedLayout->setContentsMargins(0, 0, 0, 0);
    deniedLayout->addWidget(new PageAppBar(kTitle, m_denied));
    deniedLayout->addStretch(1);
    deniedLayout->addWidget(bigIcon(QStringLiteral("lock"), QColor(0x8A9590), m_denied));
    auto *deniedTitle = plainTextLabel(QStringLiteral("Sin permiso para registrar devoluciones"), theme.titleMedium,
                             QStringLiteral("#0F1F1A"), m_denied);
    deniedTitle->setObjectName(QStringLiteral("denied_title"));
    deniedTitle->setAlignment(Qt::AlignCenter);
    deniedLayout->addWidget(deniedTitle);
    auto *deniedText = plainTextLabel(QStringLiteral("Se requiere el permiso «Crear Devolución de Venta»."), theme.bodyMedium,
                            QStringLiteral("#4A5854"), m_denied);
    deniedText->setObjectName(QStringLiteral("denied_message"));
    deniedText->setAlignment(Qt::AlignCenter);
    deniedLayout->addWidget(deniedText);
    deniedLayout->addStretch(2);
    outer->addWidget(m_denied, 1);
    // Both branches stay hidden at first, so neither the form nor the denial shows before
    // bindAuth() hands them to the guard.
    m_granted->hide();
    m_denied->hide();
}

// Works once per page: later calls return at the flag, and a null bloc returns without setting it,
// so a later attempt can still succeed. The cast relies on build() having installed a QVBoxLayout.
void SaleReturnCreatePage::bindAuth(AuthBloc *authBloc) {
    if (m_authBound || !authBloc) return;
    m_authBound = true;
    auto *outer = static_cast<QVBoxLayout *>(layout());
    // Both views leave the page layout before the guard receives them, so that they are not
    // managed in two places. The guard then takes the whole space they shared.
    outer->removeWidget(m_granted);
    outer->removeWidget(m_denied);
    auto *guard = new PermissionGuard(authBloc, returnCreate(), m_granted, m_denied, this);
    guard->setObjectName(QStringLiteral("return_create_permission_guard"));
    outer->addWidget(guard, 1);
}

// A page built without an AuthBloc looks for the application here, when it is being shown and
// normally has its place in the widget tree. If none is found the flag stays false and the next
// show tries again.
void SaleReturnCreatePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_authBound)
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc());
}

void SaleReturnCreatePage::goBack() {
    if (Router *router = Router::of(this)) router->back();
}

QCoro::Task<> SaleReturnCreatePage::fetchSale() {
    // Each load takes a new number. If load 1 is still waiting when load 2 starts, the member is 2
    // when load 1 resumes, and its result is dropped instead of overwriting the newer one.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_loadError.reset();
    render();
    LOG_DEBUG("SaleReturnCreatePage._fetchSale") << "saleOrderId=\"" << m_saleOrderId << "\" (len=" << m_saleOrderId.size() << ")";
    // The guarded pointer turns null if the page is destroyed during a wait. The repositories and
    // the id are copied to locals for the same reason: the steps between waits then need no member
    // of the page.
    QPointer<SaleReturnCreatePage> self(this);
    auto repository = m_salesRepository;
    const QString id = m_saleOrderId;
    auto returns = m_returnsRepository;
    std::optional<Sale> sale;
    SaleReturnedSoFar soFar;
    int decimals = 2;
    std::optional<QString> error;
    // The three requests run one after another, since the second uses the id of the loaded sale.
    // Results stay in locals until all have succeeded, so a failure in the middle leaves the
    // members of the page unchanged.
    try {
        sale = co_await repository->getSaleById(id);
        soFar = co_await returns->returnedSoFar(sale->id);
        decimals = co_await returns->moneyDecimals();
    } catch (const ApiException &e) {
        LOG_DEBUG("SaleReturnCreatePage._fetchSale") << "ApiException status=" << e.statusCode().value_or(0) << " message=\""
                                                     << e.message() << "\"";
        error = e.message();
    } catch (const std::exception &e) {
        LOG_DEBUG("SaleReturnCreatePage._fetchSale") << "catch: " << e.what();
        const QString what = QString::fromUtf8(e.what());
        // An exception without text would leave the error view blank, so a general message takes
        // its place.
        error = what.isEmpty() ? QStringLiteral("No se pudo cargar el pedido") : what;
    }
    // Must come before any member is used: the pointer test is first because reading
    // m_loadGeneration on a destroyed page would be invalid.
    if (!self || generation != m_loadGeneration) co_return;
    m_loading = false;
    // Having a sale is not enough: when one of the later requests throws, the sale is already set
    // but so is the error, and the error view must win.
    if (sale && !error) {
        m_sale = sale;
        // Every successful load starts again from zero chosen units, one entry per line, including
        // lines without an id, so that indexes keep matching.
        m_quantities = QList<int>(sale->lines.size(), 0);
        m_soFar = soFar;
        m_moneyDecimals = decimals;
        m_unitsLeft.clear();
        // Units left are those sold less those already returned: 5 sold and 2 returned leave 3.
        // The lower bound of 0 keeps a line from going negative if more was returned than sold.
        for (const SaleLine &line : sale->lines) m_unitsLeft.append(std::max<qint64>(0, line.quantity - soFar.units(line.id)));
        // takeWidget() gives ownership back to the caller, so the old form has to be deleted here.
        // The deferred delete lets pending event handling on it finish first.
        QWidget *old = m_formScroll->takeWidget();
        if (old) old->deleteLater();
        // Has to follow the assignments above, because buildForm() reads m_unitsLeft and
        // m_moneyDecimals while it creates the cards.
        m_formScroll->setWidget(buildForm(*sale));
    } else {
        m_loadError = error;
    }
    render();
}

// The order of the tests is the priority: loading hides everything, an error hides a sale loaded
// earlier, and only a confirmed sale reaches the form. With none of these the current view stays.
// The controls are refreshed in every case.
void SaleReturnCreatePage::render() {
    if (m_loading) {
        m_stack->setCurrentWidget(m_loadingView);
    } else if (m_loadError) {
        m_errorMessage->setText(*m_loadError);
        m_stack->setCurrentWidget(m_errorView);
    } else if (m_sale && m_sale->status != SaleStatus::confirmed) {
        m_notConfirmedMessage->setText(
            m_sale->status == SaleStatus::fullyReturned
                ? QStringLiteral("Este pedido está en devolución total; no se pueden registrar más devoluciones.")
                : QStringLiteral("Solo se pueden registrar devoluciones sobre pedidos confirmados."));
        m_stack->setCurrentWidget(m_notConfirmedView);
    } else if (m_sale) {
        m_stack->setCurrentWidget(m_formScroll);
    }
    refreshLines();
}

// Builds the form for one loaded sale and returns its body for the scroll area, replacing the
// control pointers kept by the page. The cards start at 0 and get their enabled state from the
// render() that follows in fetchSale().
QWidget *SaleReturnCreatePage::buildForm(const Sale &sale) {
    const TextTheme theme = AppTypography::textTheme();
    const ReadingColumn parts = makeReadingColumn(QStringLiteral("return_form"));
    QWidget *body = parts.body;
    QWidget *column = parts.column;
    QVBoxLayout *layout = parts.layout;

    auto *header = new QFrame(column);
    header->setObjectName(QStringLiteral("order_header_card"));
    // The selector names this frame on purpose: QLabel derives from QFrame, so a plain QFrame rule
    // would also draw the border around the labels inside.
    header->setStyleSheet(QStringLiteral("QFrame#order_header_card { background: white; border: 1px solid #E1E5E2;"
                                         " border-radius: 16px; }"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 16, 20, 16);
    auto *folio = plainTextLabel(QStringLiteral("Pedido ") + sale.folio, AppTypography::amount().withWeight(700),
                       QStringLiteral("#0F1F1A"), header);
    folio->setObjectName(QStringLiteral("order_folio"));
    headerLayout->addWidget(folio);
    auto *sold = plainTextLabel(QStringLiteral("Total vendido ") + Formatters::currency(sale.total, std::clamp(m_moneyDecimals, 0, 8), QStringLiteral("$")), theme.bodyMedium,
                      QStringLiteral("#4A5854"), header);
    sold->setObjectName(QStringLiteral("order_total"));
    headerLayout->addWidget(sold);
    layout->addWidget(header);

    // One line without an id is enough to show the warning. The other lines can still be returned.
    const bool missingIds = std::any_of(sale.lines.begin(), sale.lines.end(), [](const SaleLine &l) { return !hasId(l); });
    if (missingIds) {
        auto *warning = plainTextLabel(QStringLiteral("Algunas líneas no tienen identificador en el servidor; no se pueden incluir en "
                                            "la devolución hasta que el pedido se sincronice correctamente."),
                             theme.bodyMedium, QStringLiteral("#B45309"), column);
        warning->setObjectName(QStringLiteral("missing_ids_warning"));
        warning->setWordWrap(true);
        layout->addWidget(warning);
    }
    auto *heading = plainTextLabel(QStringLiteral("Productos a devolver"), theme.titleMedium, QStringLiteral("#0F1F1A"), column);
    heading->setObjectName(QStringLiteral("lines_heading"));
    layout->addWidget(heading);

    // Drops the controls of the previous form before new ones are appended, so that entry i
    // belongs to card i again.
    m_lines.clear();
    for (int i = 0; i < sale.lines.size(); ++i) {
        const SaleLine &line = sale.lines.at(i);
        auto *card = new QFrame(column);
        card->setObjectName(QStringLiteral("return_line_%1").arg(i));
        card->setStyleSheet(QStringLiteral("QFrame#return_line_%1 { background: white; border: 1px solid #E1E5E2;"
                                           " border-radius: 14px; }")
                                .arg(i));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *name = plainTextLabel(line.productName, theme.bodyLarge.withWeight(600), QStringLiteral("#0F1F1A"), card);
        name->setObjectName(QStringLiteral("line_name"));
        name->setWordWrap(true);
        texts->addWidget(name);
        auto *soldText = plainTextLabel(QStringLiteral("Vendido: %1 · %2 c/u").arg(line.quantity).arg(Formatters::currency(line.unitPrice, std::clamp(m_moneyDecimals, 0, 8), QStringLiteral("$"))),
                              theme.bodySmall, QStringLiteral("#4A5854"), card);
        soldText->setObjectName(QStringLiteral("line_sold"));
        texts->addWidget(soldText);
        // The missing id is tested first, as it rules the line out whatever its units. The second
        // tag explains a plus button that stays disabled because everything has gone back already.
        if (!hasId(line)) {
            auto *tag = plainTextLabel(QStringLiteral("Sin ID de línea"), theme.labelSmall, QStringLiteral("#8A9590"), card);
            tag->setObjectName(QStringLiteral("line_without_id"));
            texts->addWidget(tag);
        } else if (m_unitsLeft.value(i) <= 0) {
            auto *tag = plainTextLabel(QStringLiteral("Sin unidades por devolver."), theme.labelSmall,
                                       QStringLiteral("#8A9590"), card);
            tag->setObjectName(QStringLiteral("line_nothing_left"));
            texts->addWidget(tag);
        }
        row->addLayout(texts, 1);
        auto *controls = new QVBoxLayout;
        controls->setSpacing(2);
        controls->addWidget(plainTextLabel(QStringLiteral("Devolver"), theme.labelSmall, QStringLiteral("#8A9590"), card), 0, Qt::AlignHCenter);
        auto *stepper = new QHBoxLayout;
        // Creates one step button for the current card. The helper captures by reference and is
        // used only within this pass of the loop, while the click handler copies i and delta
        // because it runs long after the loop has ended.
        auto makeStep = [&](const char *name, const char *icon, const QString &tip, int delta) {
            auto *button = new QToolButton(card);
            button->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
            button->setToolTip(tip);
            button->setAccessibleName(tip);
            button->setAutoRaise(true);
            button->setIcon(QIcon(AppIcons::pixmap(QLatin1String(icon), QColor::fromRgba(AppTheme::kPrimary), 24)));
            button->setIconSize(QSize(24, 24));
            button->setFocusPolicy(Qt::StrongFocus);
            connect(button, &QToolButton::clicked, this, [this, i, delta] { changeQuantity(i, delta); });
            return button;
        };
        LineControls controlsOf;
        controlsOf.minus = makeStep("minus_button", "remove_circle_outline", QStringLiteral("Uno menos"), -1);
        controlsOf.quantity = plainTextLabel(QStringLiteral("0"), AppTypography::amount().withWeight(700), QStringLiteral("#0F1F1A"), card);
        controlsOf.quantity->setObjectName(QStringLiteral("quantity_%1").arg(i));
        controlsOf.quantity->setAlignment(Qt::AlignCenter);
        controlsOf.quantity->setMinimumWidth(28);
        controlsOf.plus = makeStep("plus_button", "add_circle_outline", QStringLiteral("Uno más"), 1);
        stepper->addWidget(controlsOf.minus);
        stepper->addWidget(controlsOf.quantity);
        stepper->addWidget(controlsOf.plus);
        controls->addLayout(stepper);
        row->addLayout(controls);
        layout->addWidget(card);
        // Appended for every line, even one that cannot be returned. Skipping such a line would
        // shift the later entries, and refreshLines() would update the wrong cards.
        m_lines.append(controlsOf);
    }

    // What goes back, and how: the drawer hands back only the sale's cash share, in the base
    // currency; the rest goes back by the other methods the sale was paid with.
    m_refund = plainTextLabel(QString(), theme.bodyMedium, QStringLiteral("#0F1F1A"), column);
    m_refund->setObjectName(QStringLiteral("return_refund"));
    m_refund->setWordWrap(true);
    layout->addWidget(m_refund);
    m_reason = textField(QStringLiteral("Motivo (opcional)"), "reason_field", 2, column);
    layout->addWidget(m_reason);
    m_notes = textField(QStringLiteral("Notas (opcional)"), "notes_field", 3, column);
    layout->addWidget(m_notes);
    m_submitButton = new BrenmoButton(kTitle, [this] { submit(); }, column);
    m_submitButton->setObjectName(QStringLiteral("register_return_button"));
    m_submitButton->setIcon(AppIcon::assignmentReturn);
    layout->addWidget(m_submitButton);
    layout->addStretch(1);
    return body;
}

// Applies one step of a button to a line. A step outside the range is ignored, not clamped: with 3
// units left and 3 chosen, plus gives 4 and nothing changes. The limits are checked here as well
// as through the enabled state of the buttons, and nothing changes while a return is being sent.
void SaleReturnCreatePage::changeQuantity(int index, int delta) {
    if (!m_sale || m_submitting || index < 0 || index >= m_quantities.size()) return;
    const SaleLine &line = m_sale->lines.at(index);
    if (!hasId(line)) return;
    const int next = m_quantities[index] + delta;
    if (next < 0 || next > m_unitsLeft.value(index)) return;
    m_quantities[index] = next;
    refreshLines();
}

// Derives all that the form shows from the quantities, units left and m_submitting, so callers
// change those first and then call this. Before the first successful load there is no sale and it
// returns at once.
void SaleReturnCreatePage::refreshLines() {
    if (!m_sale) return;
    for (int i = 0; i < m_lines.size() && i < m_quantities.size(); ++i) {
        const LineControls &controls = m_lines.at(i);
        const SaleLine &line = m_sale->lines.at(i);
        const bool usable = hasId(line) && !m_submitting;
        if (controls.quantity) controls.quantity->setText(QString::number(m_quantities.at(i)));
        if (controls.minus) controls.minus->setEnabled(usable && m_quantities.at(i) > 0);
        // With 3 units left, plus is enabled at 0, 1 and 2 and disabled at 3, matching the limit
        // in changeQuantity().
        if (controls.plus) controls.plus->setEnabled(usable && m_quantities.at(i) < m_unitsLeft.value(i));
    }
    if (m_refund) {
        // Collects the same lines that submit() would send, those with a positive quantity and an
        // id, so the preview and the request cover the same units.
        QList<SaleReturnLineItem> items;
        for (int i = 0; i < m_sale->lines.size() && i < m_quantities.size(); ++i) {
            const SaleLine &line = m_sale->lines.at(i);
            if (m_quantities.at(i) <= 0 || !hasId(line)) continue;
            SaleReturnLineItem item;
            item.id = line.id;
            item.quantity = m_quantities.at(i);
            items.append(item);
        }
        // The valuation also receives what was returned before, not just the units chosen now.
        // With nothing chosen the refund is 0 and the valuation is skipped.
        const double refund = items.isEmpty() ? 0 : SaleReturnsRepository::valueReturn(*m_sale, m_soFar, items, m_moneyDecimals);
        const double cash = SaleReturnsRepository::cashShareOfRefund(*m_sale, m_soFar.refunded, refund, m_moneyDecimals);
        // The subtraction can leave a binary remainder: 10.30 - 4.10 gives 6.200000000000001,
        // which rounding to two decimals brings back to 6.20.
        const double other = money::round(refund - cash, std::clamp(m_moneyDecimals, 0, 8));
        const int grid = std::clamp(m_moneyDecimals, 0, 8);
        QString text = QStringLiteral("A devolver: ") + Formatters::currency(refund, grid, QStringLiteral("$"));
        // A sale with a total but no payments counts as on account. The test on the total keeps a
        // sale of 0, which has nothing to pay, out of that case.
        const bool onAccount = m_sale->total > 0 && m_sale->payments.isEmpty();
        if (refund > 0) text += QStringLiteral(" · ") + refundSplitText(cash, other, grid, onAccount);
        m_refund->setText(text);
    }
    if (m_reason) m_reason->setEnabled(!m_submitting);
    if (m_notes) m_notes->setEnabled(!m_submitting);
    if (m_submitButton) m_submitButton->setLoading(m_submitting);
}

// Sends the chosen units as one return. It refuses to start while another is being sent or when
// the sale is not confirmed, and after a failure the form is usable again.
QCoro::Task<> SaleReturnCreatePage::submit() {
    if (m_submitting || !m_sale || m_sale->status != SaleStatus::confirmed) co_return;
    CreateSaleReturnRequest request;
    for (int i = 0; i < m_sale->lines.size() && i < m_quantities.size(); ++i) {
        const SaleLine &line = m_sale->lines.at(i);
        // The id is dereferenced only after hasId() has passed, so a line without one cannot enter
        // the request.
        if (m_quantities.at(i) > 0 && hasId(line)) request.items.append(CreateSaleReturnLineRequest{*line.id, m_quantities.at(i)});
    }
    if (request.items.isEmpty()) {
        showBrenmoSnackbar(this, kNoLines, SnackbarType::warning);
        co_return;
    }
    // Set before the wait, so a second click returns at the first test. The refresh then locks the
    // steppers and text fields, and the form stays as it was when sent.
    m_submitting = true;
    refreshLines();
    request.saleOrderId = m_sale->id;
    request.reason = m_reason ? m_reason->toPlainText() : QString();
    request.notes = m_notes ? m_notes->toPlainText() : QString();
    // The shape only: the reason and notes are the customer's words and stay out of the log.
    LOG_DEBUG("SaleReturnCreatePage._submit") << "POST /sale-return claves=" << request.toJson().keys().join(QLatin1Char(','))
                                              << " líneas=" << request.items.size();
    QPointer<SaleReturnCreatePage> self(this);
    // The router is looked up while the page surely exists, and held by a guarded pointer because
    // it may be gone after the wait as well.
    QPointer<Router> router = Router::of(this);
    auto repository = m_returnsRepository;
    std::optional<SaleReturnDetail> created;
    QString error;
    try {
        created = co_await repository->createReturn(request);
    } catch (const ApiException &e) {
        LOG_DEBUG("SaleReturnCreatePage._submit") << "POST sale-return ApiException status=" << e.statusCode().value_or(0)
                                                  << " message=\"" << e.message() << "\"";
        error = e.message();
    } catch (const std::exception &e) {
        LOG_DEBUG("SaleReturnCreatePage._submit") << "POST sale-return: " << e.what();
        const QString what = QString::fromUtf8(e.what());
        error = what.isEmpty() ? QStringLiteral("No se pudo registrar la devolución") : what;
    }
    // If the page was closed meanwhile, the result is not reported and no navigation happens. The
    // request itself is not undone.
    if (!self) co_return;
    m_submitting = false;
    refreshLines();
    if (!created) {
        // The form keeps its quantities, reason and notes for another try.
        showBrenmoSnackbar(this, error, SnackbarType::error);
        co_return;
    }
    // Trimming and lower case make the match tolerant: " Pendiente de envío " becomes "pendiente
    // de envío", which contains the word.
    const bool pending = created->status.trimmed().toLower().contains(QStringLiteral("pendiente"));
    // Every return is kept on the device first; "al recuperar conexión" is only true offline.
    const bool online = sl.isRegistered<ConnectivityGateway>() && sl.get<ConnectivityGateway>()->isOnline();
    // A return that is not pending is reported as registered whatever the connection. For a
    // pending one, an unregistered connectivity gateway counts as offline.
    showBrenmoSnackbar(this,
                       !pending ? QStringLiteral("Devolución registrada")
                       : online ? QStringLiteral("Devolución guardada; se enviará con la próxima sincronización.")
                                : QStringLiteral("Devolución guardada; se enviará al recuperar conexión."),
                       SnackbarType::success);
    if (!router) co_return;
    // Copied out because the timer callback runs after this coroutine, and the local result with
    // it, has ended.
    const QString returnId = created->id;
    router->go(QStringLiteral("/sales/returns"));
    // After the next pass of the event loop the returns list is in place: its sheet opens over it.
    QTimer::singleShot(0, router, [router, returnId] {
        // The callback uses only the router and the id, never the page, which the navigation may
        // have removed by then.
        if (!router) return;
        QWidget *page = router->currentPage();
        // The list page opens the return itself. If another page is current, the detail sheet
        // opens over that one, and without a page nothing opens.
        if (auto *list = qobject_cast<SaleReturnsListPage *>(page)) list->showReturn(returnId);
        else if (page) showSaleReturnDetailSheet(page, returnId);
    });
}
