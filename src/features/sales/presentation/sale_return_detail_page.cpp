/*
 * Shows one sale return, read-only, in a frame that switches between loading, error, empty and
 * body views. The constructor builds the widgets and starts load(), which waits for the return,
 * its refund split and the money decimals, stores them together and lets render() choose the view.
 * The content and the notice for users without the permission are both built at the start and stay
 * hidden until bindAuth() hands them to a permission guard, from the constructor or from a show
 * event. A generation counter and a guarded pointer keep a load that ends late from writing to a
 * page that is gone.
 */
#include "features/sales/presentation/sale_return_detail_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/api/api_exception.h"
#include "core/di/service_locator.h"
#include "core/permissions/permission_guard.h"
#include "core/permissions/permissions.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/presentation/refund_split_text.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/detail_page_frame.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kReturnTitle = QStringLiteral("Detalle de devolución");
const QString kDeniedTitle = QStringLiteral("Devolución");
const QString kDenied = QStringLiteral("No tienes permiso para ver esta información.");
const QString kLoadFailed = QStringLiteral("No se pudo cargar la devolución");
const QString kTeal = QStringLiteral("#0F766E");

// The lookup may find no such code; the definition built here then stands in, so the guard gets
// one to check in both cases.
PermissionDef saleRead() {
    return Permissions::byCode(QStringLiteral("sale.read")).value_or(PermissionDef{113, QStringLiteral("sale.read"), {}});
}

QFrame *card(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setProperty("role", "card");
    // QLabel derives from QFrame, so the selector also asks for the role property set above. A
    // plain QFrame rule would reach the labels inside the card and draw a border and a white box
    // around them.
    frame->setStyleSheet(QStringLiteral("QFrame[role=\"card\"] { background: white; border: 1px solid #E1E5E2;"
                                        " border-radius: 16px; }"));
    return frame;
}

// Null, empty and blank text all count as none: a reason of two spaces gives false, and its row is
// left out.
bool hasText(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

}  // namespace


SaleReturnDetailPage::SaleReturnDetailPage(const QString &returnId, QWidget *parent)
    : SaleReturnDetailPage(returnId, nullptr, nullptr, parent) {}

SaleReturnDetailPage::SaleReturnDetailPage(const QString &returnId, std::shared_ptr<SaleReturnsRepository> repository,
                                           AuthBloc *authBloc, QWidget *parent)
    : QWidget(parent),
      m_returnId(returnId),
      m_repository(repository ? std::move(repository) : sl.get<SaleReturnsRepository>()) {
    setObjectName(QStringLiteral("sale_return_detail_page"));
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
    // The page holds the focus only while nothing on it can (F5 and Esc still reach it) and is no
    // Tab stop: it would show nothing.
    setFocusPolicy(Qt::ClickFocus);
    // Comes first, because bindAuth(), render() and load() all use the frame made here.
    build();
    // No router is known yet, so showEvent() calls bindAuth() once more to fetch it, even when the
    // guard already stands.
    if (authBloc) bindAuth(authBloc, nullptr);
    render();
    // Called directly: m_loading starts out true, so reload() would return without doing anything.
    // The coroutine runs until it first has to wait and then goes on by itself, although its task
    // is dropped here.
    load();
}

void SaleReturnDetailPage::build() {
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    const TextTheme theme = AppTypography::textTheme();

    // With the permission: the app bar with its refresh action over the loaded return.
    DetailPageFrame::Options frame;
    frame.title = kReturnTitle;
    // The frame is a child of the page and goes away with it, so its callbacks may hold the bare
    // pointer.
    frame.onBack = [this] { goBack(); };
    frame.onReload = [this] { reload(); };
    frame.loadingView = new BrenmoLoading(QStringLiteral("Cargando..."));
    frame.refreshIcon = AppIcon::sync;
    frame.scrollName = QStringLiteral("return_scroll");
    frame.tonalRetry = true;
    frame.focusHome = this;
    m_frame = new DetailPageFrame(std::move(frame), this);
    m_frame->setObjectName(QStringLiteral("sale_return_detail_content"));
    // Hidden until there is somewhere to go back to: bindAuth() shows it once a router is known,
    // setOnBack() once a callback is set.
    m_frame->backButton()->setVisible(false);
    m_emptyView = detailparts::plainLabel(QStringLiteral("Sin datos"), theme.bodyLarge, QStringLiteral("#4A5854"), nullptr);
    m_emptyView->setObjectName(QStringLiteral("empty_message"));
    m_emptyView->setAlignment(Qt::AlignCenter);
    m_frame->addView(m_emptyView);
    m_granted = m_frame;
    m_outer->addWidget(m_granted);

    // Without it: the title "Devolución" and the notice.
    m_denied = new QWidget(this);
    m_denied->setObjectName(QStringLiteral("denied_view"));
    auto *deniedLayout = new QVBoxLayout(m_denied);
    deniedLayout->setContentsMargins(0, 0, 0, 0);
    auto *deniedBar = new PageAppBar(kDeniedTitle, m_denied);
    deniedBar->setObjectName(QStringLiteral("denied_app_bar"));
    deniedLayout->addWidget(deniedBar);
    auto *deniedText = detailparts::plainLabel(kDenied, theme.bodyLarge, QStringLiteral("#4A5854"), m_denied);
    deniedText->setObjectName(QStringLiteral("denied_message"));
    deniedText->setAlignment(Qt::AlignCenter);
    deniedText->setWordWrap(true);
    deniedLayout->addWidget(deniedText, 1);
    m_outer->addWidget(m_denied);

    // Nothing shows until the sign-in holder says which of the two applies.
    m_granted->hide();
    m_denied->hide();
}

// May run twice. The router and the back button are updated each time, but the guard is made only
// on the first call that brings a sign-in holder: the two views can be handed over just once.
void SaleReturnDetailPage::bindAuth(AuthBloc *authBloc, Router *router) {
    m_router = router;
    m_frame->backButton()->setVisible(router != nullptr || m_onBack);
    if (m_authBound || !authBloc) return;
    m_authBound = true;
    // The views leave the page's own layout before the guard gets them; the guard then takes their
    // place in it, and which of the two is seen depends on the permission.
    m_outer->removeWidget(m_granted);
    m_outer->removeWidget(m_denied);
    m_guard = new PermissionGuard(authBloc, saleRead(), m_granted, m_denied, this);
    m_guard->setObjectName(QStringLiteral("sale_return_permission_guard"));
    m_outer->addWidget(m_guard);
}

void SaleReturnDetailPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The app is looked up from the page itself, which may not sit in its window yet when the
    // constructor runs. While the guard or the router is missing, the next show tries again.
    if (!m_authBound || !m_router) {
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc(), app->router());
    }
}

void SaleReturnDetailPage::keyPressEvent(QKeyEvent *event) {
    // F5 works only when the refresh button would, and with a guard in place only for a user who
    // may see the return. Other keys go to QWidget, which leaves them for a parent widget to use.
    if (event->key() == Qt::Key_F5 && m_frame->refreshButton()->isEnabled() && (!m_guard || m_guard->isGranted())) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SaleReturnDetailPage::setOnBack(std::function<void()> onBack) {
    m_onBack = std::move(onBack);
    m_frame->backButton()->setVisible(m_onBack || m_router);
}

// The callback wins over the router. Without one the router goes back a step or, when there is
// nothing to pop, opens the returns list so that the user isn't stuck. With neither, nothing
// happens.
void SaleReturnDetailPage::goBack() {
    if (m_onBack) {
        m_onBack();
        return;
    }
    if (!m_router) return;
    if (m_router->canPop()) {
        m_router->pop();
    } else {
        m_router->go(QStringLiteral("/sales/returns"));
    }
}

void SaleReturnDetailPage::reload() {
    if (m_loading) return;
    load();
}

QCoro::Task<> SaleReturnDetailPage::load() {
    // Raising the counter marks a load still waiting as out of date; its check after the waits
    // then fails and it stores nothing.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_error.reset();
    render();
    QPointer<SaleReturnDetailPage> self(this);
    // Copies held by the coroutine itself: the page can be deleted during a wait, and its members
    // couldn't be read after that. The shared pointer also keeps the repository alive until the
    // last call is done.
    auto repository = m_repository;
    const QString id = m_returnId;
    std::optional<SaleReturnDetail> detail;
    std::optional<SaleReturnsRepository::RefundSplit> split;
    std::optional<QString> error;
    int decimals = m_moneyDecimals;
    try {
        detail = co_await repository->getById(id);
        // Worked out from the return just fetched, so these calls have to run one after the other.
        split = co_await repository->refundSplit(*detail);
        decimals = co_await repository->moneyDecimals();
    } catch (const ApiException &e) {
        error = e.message();
    } catch (const std::exception &) {
        error = kLoadFailed;
    }
    // The page may have gone, or a newer load started, while this one waited.
    if (!self || generation != m_loadGeneration) co_return;
    m_loading = false;
    // All or nothing: if the return came but the split or the decimals failed, the return is
    // dropped as well and the error is shown. A return from an earlier load stays in m_detail,
    // hidden behind the error view.
    if (detail && !error) {
        m_detail = std::move(detail);
        m_split = split;
        m_moneyDecimals = std::clamp(decimals, 0, 8);
    } else {
        m_error = error;
    }
    render();
}

// The order of the checks matters. During a reload, and after one that failed, m_detail still
// holds the earlier return, so loading and error have to be tested before it.
void SaleReturnDetailPage::render() {
    if (m_loading) {
        m_frame->showLoading();
    } else if (m_error) {
        m_frame->showError(*m_error);
    } else if (!m_detail) {
        m_frame->showView(m_emptyView);
    } else {
        m_frame->showBody(buildBody(*m_detail));
    }
}

QWidget *SaleReturnDetailPage::buildBody(const SaleReturnDetail &detail) {
    const TextTheme theme = AppTypography::textTheme();
    QVBoxLayout *layout = nullptr;
    QWidget *body = detailparts::bodyColumn("return_body", &layout);
    QWidget *column = layout->parentWidget();

    // Header: the total, and the status under it.
    auto *header = card(column);
    header->setObjectName(QStringLiteral("header_card"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 18);
    headerLayout->setSpacing(6);
    const int decimals = m_moneyDecimals;
    auto *total = detailparts::plainLabel(Formatters::currency(detail.totalAmount, decimals, QStringLiteral("$")), AppTypography::amountLarge().withWeight(700),
                             kTeal, header);
    total->setObjectName(QStringLiteral("return_total"));
    headerLayout->addWidget(total);
    // What leaves the drawer in cash and what goes back by the sale's other methods, so the
    // cashier hands back what the shift expects.
    if (m_split) {
        auto *split = detailparts::plainLabel(QStringLiteral("De ello, ") + refundSplitText(m_split->cash, m_split->other, m_split->decimals, m_split->onAccount),
                                              theme.bodyMedium, QStringLiteral("#4A5854"), header);
        split->setObjectName(QStringLiteral("return_split"));
        split->setWordWrap(true);
        headerLayout->addWidget(split);
    }
    // A return not yet synchronised shows what this device worked out: the server sets the amount.
    if (detail.status.trimmed() == SaleReturnsRepository::kPendingStatus) {
        auto *estimate = detailparts::plainLabel(QStringLiteral("Importe estimado; el servidor lo confirma al sincronizar."),
                                                 theme.bodySmall, QStringLiteral("#8A9590"), header);
        estimate->setObjectName(QStringLiteral("return_total_note"));
        estimate->setWordWrap(true);
        headerLayout->addWidget(estimate);
    }
    if (!detail.status.trimmed().isEmpty()) {
        auto *status = detailparts::plainLabel(saleReturnStatusDisplayLabel(detail.status), theme.titleSmall,
                                  QStringLiteral("#4A5854"), header);
        status->setObjectName(QStringLiteral("return_status"));
        headerLayout->addWidget(status);
    }
    layout->addWidget(header);

    // Information rows: a narrow label column and the value beside it.
    auto *info = card(column);
    info->setObjectName(QStringLiteral("info_card"));
    auto *grid = new QGridLayout(info);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 96);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Adds one label and value pair and only then moves row on, so a field left out leaves no gap:
    // without a location, the date takes row 1, right under the order. The key gives both object
    // names: "date" yields date_label and date_value.
    auto addRow = [&](const char *key, const QString &caption, const QString &value) {
        auto *label = detailparts::plainLabel(caption, theme.bodyMedium, QStringLiteral("#8A9590"), info);
        label->setObjectName(QLatin1String(key) + QStringLiteral("_label"));
        auto *text = detailparts::plainLabel(value, theme.bodyMedium.withWeight(500), QStringLiteral("#0F1F1A"), info);
        text->setObjectName(QLatin1String(key) + QStringLiteral("_value"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1);
        ++row;
    };
    // This row is always there: the folio if it has text, otherwise the sale's id, otherwise the
    // dash.
    QString order = QStringLiteral("—");
    if (detail.saleOrderFolio && !detail.saleOrderFolio->isEmpty()) {
        order = *detail.saleOrderFolio;
    } else if (detail.saleOrderId && !detail.saleOrderId->isEmpty()) {
        order = *detail.saleOrderId;
    }
    addRow("order", QStringLiteral("Pedido"), order);
    if (detail.locationName) addRow("location", QStringLiteral("Ubicación"), *detail.locationName);
    // An invalid timestamp is left out like a missing one. The time is turned into this device's
    // zone before it is formatted.
    if (detail.createdAt && detail.createdAt->isValid())
        addRow("date", QStringLiteral("Fecha"), Formatters::dateTime(detail.createdAt->toLocalTime()));
    if (detail.userFullName && !detail.userFullName->isEmpty())
        addRow("user", QStringLiteral("Usuario"), Formatters::madeBy(*detail.userFullName, detail.sentByName));
    if (hasText(detail.reason)) addRow("reason", QStringLiteral("Motivo"), *detail.reason);
    if (hasText(detail.notes)) addRow("notes", QStringLiteral("Notas"), *detail.notes);
    layout->addWidget(info);

    auto *heading = detailparts::plainLabel(QStringLiteral("Artículos devueltos"), theme.titleMedium, QStringLiteral("#0F1F1A"), column);
    heading->setObjectName(QStringLiteral("items_heading"));
    layout->addSpacing(4);
    layout->addWidget(heading);

    if (detail.items.isEmpty()) {
        auto *none = card(column);
        none->setObjectName(QStringLiteral("no_lines_card"));
        auto *noneLayout = new QVBoxLayout(none);
        noneLayout->setContentsMargins(20, 16, 20, 16);
        auto *text = detailparts::plainLabel(QStringLiteral("Sin líneas en la respuesta"), theme.bodyMedium, QStringLiteral("#8A9590"), none);
        text->setObjectName(QStringLiteral("no_lines_message"));
        noneLayout->addWidget(text);
        layout->addWidget(none);
    }
    for (int i = 0; i < detail.items.size(); ++i) {
        const SaleReturnLineItem &item = detail.items.at(i);
        auto *line = card(column);
        line->setObjectName(QStringLiteral("return_line_%1").arg(i));
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(16, 12, 16, 12);
        lineLayout->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        const QString name = item.productName && !item.productName->isEmpty() ? *item.productName : QStringLiteral("Producto");
        auto *nameLabel = detailparts::plainLabel(name, theme.bodyLarge.withWeight(600), QStringLiteral("#0F1F1A"), line);
        nameLabel->setObjectName(QStringLiteral("line_name"));
        nameLabel->setWordWrap(true);
        texts->addWidget(nameLabel);
        auto *quantity = detailparts::plainLabel(QStringLiteral("Cant. %1 · %2 u.").arg(item.quantity).arg(Formatters::currency(item.unitPrice, m_moneyDecimals, QStringLiteral("$"))),
                                    theme.bodySmall, QStringLiteral("#8A9590"), line);
        quantity->setObjectName(QStringLiteral("line_quantity"));
        texts->addWidget(quantity);
        lineLayout->addLayout(texts, 1);
        // The stored line total is shown, not unit price times quantity worked out here, so the
        // figure is the one the return carries.
        auto *lineTotal = detailparts::plainLabel(Formatters::currency(item.lineTotal, m_moneyDecimals, QStringLiteral("$")), AppTypography::amount().withWeight(700), kTeal, line);
        lineTotal->setObjectName(QStringLiteral("line_total"));
        lineLayout->addWidget(lineTotal, 0, Qt::AlignVCenter);
        layout->addWidget(line);
    }
    // Takes up the spare height, so that a short return keeps its cards together at the top.
    layout->addStretch(1);
    return body;
}
