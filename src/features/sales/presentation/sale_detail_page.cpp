/*
 * Shows one sale in a stack of four views: blank, loading, error and the scrolled content. Each
 * bloc change reaches onStateChanged, which shows a snackbar for a success or an error and then
 * calls render to pick the view; the buttons answer by adding events to the bloc. render rebuilds
 * the content only when what it shows would differ, and setBusy changes just the two action
 * buttons. The page asks for the sale itself only on retry or F5, so whoever opens it must add the
 * first fetch.
 */
#include "features/sales/presentation/sale_detail_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "core/utils/money.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/receipt/pos_receipt_print_flow.h"
#include "features/sales/presentation/sale_line_item_widget.h"
#include "features/sales/presentation/sales_page_parts.h"
#include "features/sales/presentation/sale_status_badge.h"
#include "services/dialogs.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/first_control.h"
#include "shared/widgets/keyboard_scroll.h"
#include "shared/widgets/brenmo_button.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QTimer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kText = QStringLiteral("#0F1F1A");
const QString kGrey = QStringLiteral("#8A9590");

// The id given here serves only when the permission table does not know the code.
PermissionDef permission(const char *code, int id) {
    return Permissions::byCode(QLatin1String(code)).value_or(PermissionDef{id, QLatin1String(code), {}});
}


QFrame *card(QWidget *parent, const QString &name) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selector names this one frame. A bare QFrame rule would also give the border to the
    // labels inside, since QLabel is a QFrame.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E1E5E2; border-radius: 16px; }")
                             .arg(name));
    return frame;
}

QFrame *saleDetailDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The line is the background of a frame one pixel high; a border would take up that pixel.
    line->setStyleSheet(QStringLiteral("background: #E1E5E2; border: none;"));
    return line;
}

// Text made only of spaces counts as blank, like an absent one.
bool notBlank(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

}  // namespace

// Without an AuthBloc the page starts with no rights bound; showEvent looks for one later.
SaleDetailPage::SaleDetailPage(const QString &id, std::shared_ptr<SaleDetailBloc> bloc, QWidget *parent)
    : SaleDetailPage(id, std::move(bloc), nullptr, parent) {}

SaleDetailPage::SaleDetailPage(const QString &id, std::shared_ptr<SaleDetailBloc> bloc, AuthBloc *authBloc,
                               QWidget *parent)
    : QWidget(parent), m_id(id), m_bloc(std::move(bloc)) {
    setObjectName(QStringLiteral("sale_detail_page"));
    setProperty("role", "page");
    // A subclass of QWidget paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The page takes the keys its controls leave (F5, scrolling) but is no Tab stop: it would show
    // nothing.
    setFocusPolicy(Qt::ClickFocus);
    // Must come first: bindAuth and render both use the widgets created here.
    build();
    if (authBloc) bindAuth(authBloc);
    if (m_bloc) connect(m_bloc.get(), &StateHolderBase::stateChanged, this, &SaleDetailPage::onStateChanged);
    // The bloc may already hold a state, and the signal reports only later changes.
    render();
}

SaleDetailPage::~SaleDetailPage() {
    // The pointer is shared but the bloc is closed with the page, so nobody else should go on
    // using the same bloc after the page is gone.
    if (m_bloc) m_bloc->close();
}

void SaleDetailPage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_backButton = new QToolButton;
    m_backButton->setObjectName(QStringLiteral("back_button"));
    m_backButton->setToolTip(QStringLiteral("Atrás"));
    m_backButton->setAccessibleName(QStringLiteral("Atrás"));
    m_backButton->setAutoRaise(true);
    m_backButton->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    connect(m_backButton, &QToolButton::clicked, this, &SaleDetailPage::goBack);
    m_appBar = new PageAppBar(PageAppBar::Options{QStringLiteral("Detalle de Orden"), m_backButton, {}, nullptr, {}, {}}, this);
    outer->addWidget(m_appBar);

    auto *content = new QWidget(this);
    m_stack = new QStackedLayout(content);
    // Added first, so it is the view the stack shows until render chooses another.
    m_blank = new QWidget(content);
    m_stack->addWidget(m_blank);
    m_loadingView = new BrenmoLoading(QStringLiteral("Cargando orden..."), content);
    m_loadingView->setObjectName(QStringLiteral("loading_view"));
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(content);
    m_errorView->setObjectName(QStringLiteral("error_view"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    auto *icon = new QLabel(m_errorView);
    icon->setPixmap(AppIcons::pixmap(AppIcon::errorCircle, QColor::fromRgba(AppTheme::kError), 48));
    icon->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(icon);
    m_errorMessage = plainTextLabel(QString(), AppTypography::textTheme().bodyLarge, QStringLiteral("#4A5854"), m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("error_message"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    errorLayout->addWidget(m_errorMessage);
    m_retryButton = new QPushButton(QStringLiteral("Reintentar"), m_errorView);
    m_retryButton->setObjectName(QStringLiteral("retry_button"));
    m_retryButton->setFlat(true);
    // With this on, Enter presses the focused button as Space does.
    m_retryButton->setAutoDefault(true);
    m_retryButton->setCursor(Qt::PointingHandCursor);
    m_retryButton->setIcon(AppIcons::icon(AppIcon::sync, QColor::fromRgba(AppTheme::kPrimary), 18));
    m_retryButton->setStyleSheet(QStringLiteral("QPushButton#retry_button { color: #0F766E; border: none; padding: 8px 16px;"
                                                " font-weight: 600; background: transparent; }"
                                                "QPushButton#retry_button:focus { border: 2px solid #0F766E; border-radius: 8px; }"));
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        // Uses the id the page was opened with, since in the error state there is no sale to take
        // it from.
        if (m_bloc) m_bloc->add(SaleDetailFetched{m_id});
    });
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorView);

    m_scroll = new QScrollArea(content);
    m_scroll->setObjectName(QStringLiteral("sale_detail_scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A long sale is read with Page Down and the arrows from any control of the page.
    keyboardscroll::scrollFrom(this, m_scroll);
    m_stack->addWidget(m_scroll);
    outer->addWidget(content, 1);
}

void SaleDetailPage::bindAuth(AuthBloc *authBloc) {
    // The first AuthBloc bound stays; later calls do nothing.
    if (m_auth || !authBloc) return;
    m_auth = authBloc;
    // A test that the bloc already has is kept. It has to be in place before the render below,
    // because buildContent asks the bloc which draft buttons to make.
    if (m_bloc && !m_bloc->hasPermissionTest()) {
        QPointer<AuthBloc> auth(authBloc);
        // The bloc may outlive the AuthBloc. The guarded pointer then makes every right denied
        // instead of reading a deleted object.
        m_bloc->setPermissionTest([auth](const QString &code) { return auth && auth->hasPermission(code); });
    }
    render();
}

void SaleDetailPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The lookup starts from this widget, so it waits until the page is shown. Once bound, later
    // shows skip it.
    if (!m_auth)
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc());
}

void SaleDetailPage::keyPressEvent(QKeyEvent *event) {
    // F5 reads the sale again and stops here; other keys go on to the base class, as does F5 when
    // there is no bloc.
    if (event->key() == Qt::Key_F5 && m_bloc) {
        m_bloc->add(SaleDetailFetched{m_id});
        return;
    }
    QWidget::keyPressEvent(event);
}

void SaleDetailPage::goBack() {
    // A handler set on the page replaces the router altogether. With neither, the button does
    // nothing.
    if (m_onBack) {
        m_onBack();
        return;
    }
    if (Router *router = Router::of(this)) router->back();
}

void SaleDetailPage::onStateChanged() {
    const SaleDetailState &state = m_bloc->state();
    if (const auto *success = state.as<SaleDetailActionSuccess>()) {
        showBrenmoSnackbar(this, success->message, SnackbarType::success);
    } else if (const auto *error = state.as<SaleDetailError>()) {
        showBrenmoSnackbar(this, error->message, SnackbarType::error);
    }
    render();
}

void SaleDetailPage::render() {
    // Works on a copy of the state; without a bloc it is the initial state, which shows the blank
    // view.
    const SaleDetailState state = m_bloc ? m_bloc->state() : SaleDetailState{};
    std::optional<Sale> sale;
    bool busy = false;
    // A success state carries no decimals, so the ones in use are kept and do not cause a rebuild
    // by themselves.
    int decimals = m_moneyDecimals;
    if (const auto *loaded = state.as<SaleDetailLoaded>()) {
        sale = loaded->sale;
        busy = loaded->isActionLoading;
        decimals = loaded->moneyDecimals;
    } else if (const auto *success = state.as<SaleDetailActionSuccess>()) {
        sale = success->sale;
    }
    if (state.is<SaleDetailLoading>()) {
        m_stack->setCurrentWidget(m_loadingView);
    } else if (const auto *error = state.as<SaleDetailError>()) {
        m_errorMessage->setText(error->message);
        m_stack->setCurrentWidget(m_errorView);
        // Forgets the sale, so the next one that loads is built anew even if it equals the last
        // one shown.
        m_shownSale.reset();
    } else if (sale) {
        // The content is built again only when the sale (or the user who sees it) changed, so the
        // busy state of an action keeps the keyboard where it is.
        const bool withAuth = m_auth != nullptr;
        // The user counts too, because some buttons exist only with an AuthBloc. The last test
        // covers the first build, when the scroll area is still empty.
        if (!m_shownSale || !(*m_shownSale == *sale) || m_shownSale->status != sale->status || withAuth != m_shownWithAuth ||
            decimals != m_moneyDecimals || !m_scroll->widget()) {
            // Set before buildContent, which formats every amount with it.
            m_moneyDecimals = decimals;
            // The focus on a control of the content that goes (the button just pressed) stays on
            // the detail: taken away with it, it would pass to whatever lies behind the page.
            QWidget *focused = QApplication::focusWidget();
            const bool focusInContent = focused && m_scroll->widget() && m_scroll->widget()->isAncestorOf(focused);
            // Opened before its sale was read, the page had only its back button to give the focus
            // to: the sale's first control takes it when the sale shows, as on any page.
            const bool focusWaited = !m_scroll->widget() && (focused == this || focused == m_backButton);
            // Must happen before the old content is taken out below, while the focus is still
            // inside it.
            if (focusInContent) m_scroll->setFocus(Qt::OtherFocusReason);
            QWidget *old = m_scroll->takeWidget();
            // Taking the widget out makes the page responsible for it. It is deleted later, not at
            // once, because this render may have been started by a click on one of its own
            // buttons.
            if (old) old->deleteLater();
            m_scroll->setWidget(buildContent(*sale));
            if (focusInContent) {
                // The scroll area only holds the focus meanwhile: it is no stop a person can see.
                QTimer::singleShot(0, this, [this] {
                    // Runs on the next turn of the event loop and checks again: if the focus has
                    // moved on meanwhile, it is left where it is.
                    if (m_scroll->hasFocus()) firstcontrol::focus(this);
                });
            } else if (focusWaited) {
                QTimer::singleShot(0, this, [this] {
                    QWidget *now = QApplication::focusWidget();
                    // The same check for the page that waited for its sale: only a focus still on
                    // the page or its back button is moved.
                    if (now == this || now == m_backButton) firstcontrol::focus(this);
                });
            }
            m_shownSale = sale;
            m_shownWithAuth = withAuth;
        }
        m_stack->setCurrentWidget(m_scroll);
        // Outside the rebuild on purpose. Confirming a draft first gives the same sale as busy, so
        // only this call acts; the success then brings a confirmed sale, whose content is rebuilt
        // without the draft buttons; the loaded state after it finds nothing to change.
        setBusy(busy);
    } else {
        m_stack->setCurrentWidget(m_blank);
    }
}

void SaleDetailPage::setBusy(bool busy) {
    // Both buttons are null unless the sale is a draft and the right is held, so for other sales
    // this does nothing.
    if (m_confirmButton) m_confirmButton->setLoading(busy);
    if (m_cancelButton) m_cancelButton->setLoading(busy);
}

// Builds the whole content for one sale, reading m_moneyDecimals, m_auth and the bloc's rights as
// they are now. A change in what it reads must also be part of the test in render, or the old
// content stays. The widget returned belongs to the scroll area once render sets it.
QWidget *SaleDetailPage::buildContent(const Sale &sale) {
    const TextTheme theme = AppTypography::textTheme();
    // Every figure of the sale is base money, on the base currency's grid.
    const int moneyGrid = std::clamp(m_moneyDecimals, 0, 8);
    // One formatter serves the header, the totals and the payments; the line widgets get the same
    // grid, so their figures have the same decimals.
    const auto baseMoney = [moneyGrid](double amount) { return Formatters::currency(amount, moneyGrid, QStringLiteral("$")); };
    const ReadingColumn parts = makeReadingColumn(QStringLiteral("sale_detail_content"));
    QWidget *body = parts.body;
    QWidget *column = parts.column;
    QVBoxLayout *layout = parts.layout;

    // 1. The dark header: folio, status and total.
    auto *header = new QFrame(column);
    header->setObjectName(QStringLiteral("header_card"));
    header->setStyleSheet(QStringLiteral("QFrame#header_card { background: #0F2A22; border-radius: 16px; }"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 18);
    headerLayout->setSpacing(8);
    auto *folioRow = new QHBoxLayout;
    auto *folio = plainTextLabel(sale.folio, AppTypography::folio(), QStringLiteral("#FFFFFF"), header);
    folio->setObjectName(QStringLiteral("sale_folio"));
    // The stretch gives the folio the free width and pushes the status badge to the right edge.
    folioRow->addWidget(folio, 1);
    folioRow->addWidget(new SaleStatusBadge(sale.status, false, header));
    headerLayout->addLayout(folioRow);
    auto *total = plainTextLabel(baseMoney(sale.total), AppTypography::amountLarge().withWeight(700),
                             QStringLiteral("#FFFFFF"), header);
    total->setObjectName(QStringLiteral("sale_total"));
    headerLayout->addWidget(total);
    layout->addWidget(header);

    // 2. Print, return and the sale's returns, for a confirmed or fully returned sale.
    m_confirmButton = nullptr;
    // The buttons these pointers named belong to the content being replaced. They are set again
    // only for a draft, further down, so setBusy cannot reach the old ones.
    m_cancelButton = nullptr;
    const bool confirmed = sale.status == SaleStatus::confirmed;
    if (confirmed || sale.status == SaleStatus::fullyReturned) {
        // The handler keeps its own copy of the sale, because the parameter is a reference that
        // need not last until the click.
        auto *printButton = new BrenmoButton(QStringLiteral("Imprimir comprobante"), [this, sale] { print(sale); }, column);
        printButton->setObjectName(QStringLiteral("print_receipt_button"));
        printButton->setOutlined(true);
        printButton->setIcon(AppIcon::printer);
        layout->addWidget(printButton);
        // Percent-encoded so that characters with a meaning in an address stay part of the id:
        // "A/1" becomes "A%2F1".
        const QString encodedId = QString::fromUtf8(QUrl::toPercentEncoding(sale.id));
        // A fully returned sale gets the list of its returns below but no button to register
        // another. Both buttons need m_auth for their guard, so without it only printing is
        // offered.
        if (confirmed && m_auth) {
            auto *returnButton = new BrenmoButton(
                QStringLiteral("Registrar devolución"),
                [this, encodedId] { open(QStringLiteral("/sales/returns/create?saleOrderId=") + encodedId); });
            returnButton->setObjectName(QStringLiteral("register_return_button"));
            returnButton->setIcon(AppIcon::add);
            auto *guard = new PermissionGuard(m_auth, permission("sale.return.create", 118), returnButton, nullptr, column);
            layout->addWidget(guard);
        }
        if (m_auth) {
            auto *returnsButton = new BrenmoButton(
                QStringLiteral("Devoluciones de este pedido"),
                [this, encodedId] { open(QStringLiteral("/sales/returns?saleOrderId=") + encodedId); });
            returnsButton->setObjectName(QStringLiteral("sale_returns_button"));
            returnsButton->setOutlined(true);
            returnsButton->setIcon(AppIcon::assignmentReturn);
            auto *guard = new PermissionGuard(m_auth, permission("sale.read", 113), returnsButton, nullptr, column);
            layout->addWidget(guard);
        }
    }

    // 3. Information.
    auto *info = card(column, QStringLiteral("info_card"));
    auto *infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(20, 16, 20, 16);
    infoLayout->setSpacing(10);
    infoLayout->addWidget(plainTextLabel(QStringLiteral("Información"), theme.titleMedium, kText, info));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Advances the row by itself, so an absent field leaves no gap in the grid. The key becomes
    // the object names: "date" gives date_label and date_value. It captures locals by reference
    // and must not be kept beyond this method.
    auto addRow = [&](const char *key, const QString &caption, const QString &value) {
        auto *label = plainTextLabel(caption, theme.bodyMedium, kGrey, info);
        label->setObjectName(QLatin1String(key) + QStringLiteral("_label"));
        auto *text = plainTextLabel(value, theme.bodyMedium.withWeight(500), kText, info);
        text->setObjectName(QLatin1String(key) + QStringLiteral("_value"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Aligned to the top so the caption stays beside the first line of a value that wraps.
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1);
        ++row;
    };
    if (sale.locationName) addRow("location", QStringLiteral("Ubicación"), *sale.locationName);
    if (sale.contactName) addRow("customer", QStringLiteral("Cliente"), *sale.contactName);
    // Converted to the local time of the computer showing it.
    addRow("date", QStringLiteral("Fecha"), Formatters::dateTime(sale.createdAt.toLocalTime()));
    if (sale.userName)
        addRow("seller", QStringLiteral("Vendedor"), Formatters::madeBy(*sale.userName, sale.sentByName));
    // Notes can be present and still be an empty text, which gets no row.
    if (sale.notes && !sale.notes->isEmpty()) addRow("notes", QStringLiteral("Notas"), *sale.notes);
    infoLayout->addLayout(grid);
    layout->addWidget(info);

    // 4. Products and totals.
    auto *products = card(column, QStringLiteral("products_card"));
    auto *productsLayout = new QVBoxLayout(products);
    productsLayout->setContentsMargins(20, 16, 20, 16);
    productsLayout->setSpacing(6);
    auto *productsTitle =
        plainTextLabel(QStringLiteral("Productos (%1)").arg(sale.lines.size()), theme.titleMedium, kText, products);
    productsTitle->setObjectName(QStringLiteral("products_title"));
    productsLayout->addWidget(productsTitle);
    for (const SaleLine &line : sale.lines) {
        productsLayout->addWidget(new SaleLineItemWidget(line.productName, line.quantity, line.unitPrice, line.subtotal, moneyGrid, {}, products));
        if (!(line == sale.lines.last())) productsLayout->addWidget(saleDetailDivider(products));
    }
    productsLayout->addWidget(saleDetailDivider(products));
    auto addTotalRow = [&](const char *key, const QString &caption, const QString &value, const QString &color,
                           const TextStyle &style) {
        auto *rowLayout = new QHBoxLayout;
        auto *label = plainTextLabel(caption, style, color, products);
        label->setObjectName(QLatin1String(key) + QStringLiteral("_label"));
        rowLayout->addWidget(label, 1);
        auto *text = plainTextLabel(value, style, color, products);
        text->setObjectName(QLatin1String(key) + QStringLiteral("_value"));
        rowLayout->addWidget(text);
        productsLayout->addLayout(rowLayout);
    };
    // The total is what the customer paid: the lines, less the discount, plus what a payment
    // method added on top (shown as its own row, as on the receipt).
    double linesSum = 0;
    for (const SaleLine &line : sale.lines) linesSum += line.subtotal;
    // The surcharge is not stored, so it is what the total has beyond the discounted lines. Lines
    // of 100, a discount of 10 and a total of 94.50 give 94.50 - 90 = 4.50. Rounding removes the
    // traces of binary arithmetic.
    const double surcharge = money::round(sale.total - (linesSum - sale.discountAmount), moneyGrid);
    // Without lines the whole total would pass for a surcharge. Differences within the payment
    // tolerance, and negative ones, are not shown.
    const bool showSurcharge = !sale.lines.isEmpty() && surcharge > money::kPaymentTolerance;
    // With neither a discount nor a surcharge the subtotal would only repeat the total, so the
    // block is left out.
    if (sale.discountAmount > 0 || showSurcharge) {
        addTotalRow("subtotal", QStringLiteral("Subtotal"), baseMoney(linesSum), kText, theme.bodyMedium);
        if (sale.discountAmount > 0)
            addTotalRow("discount", QStringLiteral("Descuento"),
                        QStringLiteral("- ") + baseMoney(sale.discountAmount), QStringLiteral("#E5484D"),
                        theme.bodyMedium);
        if (showSurcharge)
            addTotalRow("surcharge", QStringLiteral("Recargo"), QStringLiteral("+ ") + baseMoney(surcharge),
                        kText, theme.bodyMedium);
        productsLayout->addWidget(saleDetailDivider(products));
    }
    addTotalRow("total", QStringLiteral("Total"), baseMoney(sale.total), kText, theme.titleMedium);
    layout->addWidget(products);

    // 5. Payments.
    if (!sale.payments.isEmpty()) {
        auto *payments = card(column, QStringLiteral("payments_card"));
        auto *paymentsLayout = new QVBoxLayout(payments);
        paymentsLayout->setContentsMargins(20, 16, 20, 16);
        paymentsLayout->setSpacing(8);
        paymentsLayout->addWidget(plainTextLabel(QStringLiteral("Pagos"), theme.titleMedium, kText, payments));
        for (int i = 0; i < sale.payments.size(); ++i) {
            const SaleOrderPayment &payment = sale.payments.at(i);
            // The label joins the method's name and its reference with a dot, leaving out a blank
            // one: "Tarjeta" and "1234" give "Tarjeta · 1234". When both are blank it reads
            // "Pago".
            QStringList parts;
            if (notBlank(payment.paymentMethodName)) parts << payment.paymentMethodName->trimmed();
            if (notBlank(payment.paymentMethodInstrumentReference)) parts << payment.paymentMethodInstrumentReference->trimmed();
            auto *rowLayout = new QHBoxLayout;
            auto *label = plainTextLabel(parts.isEmpty() ? QStringLiteral("Pago") : parts.join(QStringLiteral(" · ")),
                                     theme.bodyMedium, kText, payments);
            // Numbered by position, so two payments by the same method still have distinct object
            // names.
            label->setObjectName(QStringLiteral("payment_label_%1").arg(i));
            rowLayout->addWidget(label, 1);
            auto *amount = plainTextLabel(baseMoney(payment.amount), theme.bodyMedium.withWeight(600), kText, payments);
            amount->setObjectName(QStringLiteral("payment_amount_%1").arg(i));
            rowLayout->addWidget(amount);
            paymentsLayout->addLayout(rowLayout);
        }
        layout->addWidget(payments);
    }

    // 6. Confirm or cancel a draft, for the users whose rights allow each.
    if (sale.status == SaleStatus::draft) {
        // Copied for the click handler, which runs after the sale reference has ended.
        const QString id = sale.id;
        // The right is asked when the content is built and again by the bloc when the action runs.
        // A bloc without a permission test allows nothing, so a draft then shows neither button.
        if (m_bloc && m_bloc->allows(QStringLiteral("sale.create"))) {
            m_confirmButton = new BrenmoButton(QStringLiteral("Confirmar orden"), [this, id] {
                if (m_bloc) m_bloc->add(SaleDetailConfirmRequested{id});
            }, column);
            m_confirmButton->setObjectName(QStringLiteral("confirm_order_button"));
            m_confirmButton->setIcon(AppIcon::checkCircle);
            layout->addWidget(m_confirmButton);
        }
        if (m_bloc && m_bloc->allows(QStringLiteral("sale.cancel"))) {
            // Goes through the question in confirmCancel, unlike confirming, which adds its event
            // directly.
            m_cancelButton = new BrenmoButton(QStringLiteral("Cancelar orden"), [this] { confirmCancel(); }, column);
            m_cancelButton->setObjectName(QStringLiteral("cancel_order_button"));
            m_cancelButton->setDestructive(true);
            m_cancelButton->setIcon(AppIcon::close);
            layout->addWidget(m_cancelButton);
        }
    }
    // Takes up the spare height, so a short sale keeps its cards at the top.
    layout->addStretch(1);
    return body;
}

void SaleDetailPage::confirmCancel() {
    const auto *loaded = m_bloc ? m_bloc->state().as<SaleDetailLoaded>() : nullptr;
    // The id is copied before the question is asked, since the state behind loaded can be replaced
    // while the dialog is open. If no sale is loaded, the page's own id serves.
    const QString id = loaded ? loaded->sale.id : m_id;
    const bool yes = Dialogs::confirm(this, QStringLiteral("Cancelar orden"),
                                      QStringLiteral("¿Estás seguro de que deseas cancelar esta orden? Esta acción no se "
                                                     "puede deshacer."),
                                      QStringLiteral("No, volver"), QStringLiteral("Sí, cancelar"), true);
    // The bloc gets the event only after a yes; any other answer leaves the sale untouched.
    if (yes && m_bloc) m_bloc->add(SaleDetailCancelRequested{id});
}

// The location is taken by value because a coroutine may resume after the caller's string is gone.
QCoro::Task<> SaleDetailPage::open(QString location) {
    if (m_open) {
        // The local copy keeps the function alive during the await, even if the page and its
        // member are destroyed. When it is set, the router is not used.
        auto open = m_open;
        co_await open(std::move(location));
        co_return;
    }
    QPointer<Router> router = Router::of(this);
    // Without a router around the page the request is dropped silently.
    if (!router) co_return;
    co_await router->push(std::move(location));
}

QCoro::Task<> SaleDetailPage::print(Sale sale) {
    // Printing can outlast the page, so a failure is reported only if the page still exists.
    QPointer<SaleDetailPage> self(this);
    try {
        co_await tryPrintPosReceiptAfterSale(this, std::move(sale));
    } catch (const std::exception &e) {
        if (self) showBrenmoSnackbar(self, QString::fromUtf8(e.what()), SnackbarType::error);
    }
}
