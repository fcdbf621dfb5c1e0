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
#include "shared/utils/formatters.h"
#include "shared/widgets/brenmo_loading.h"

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

namespace {

const QString kTitle = QStringLiteral("Detalle de devolución");
const QString kDeniedTitle = QStringLiteral("Devolución");
const QString kDenied = QStringLiteral("No tienes permiso para ver esta información.");
const QString kLoadFailed = QStringLiteral("No se pudo cargar la devolución");
const QString kTeal = QStringLiteral("#0F766E");

PermissionDef saleRead() {
    return Permissions::byCode(QStringLiteral("sale.read")).value_or(PermissionDef{113, QStringLiteral("sale.read"), {}});
}

// A label showing `text` as written (server text is never markup).
QLabel *plainLabel(const QString &text, const TextStyle &style, const QString &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color));
    return label;
}

QFrame *card(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setProperty("role", "card");
    frame->setStyleSheet(QStringLiteral("QFrame[role=\"card\"] { background: white; border: 1px solid #E1E5E2;"
                                        " border-radius: 16px; }"));
    return frame;
}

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
    setFocusPolicy(Qt::StrongFocus);
    build();
    if (authBloc) bindAuth(authBloc, nullptr);
    render();
    load();
}

void SaleReturnDetailPage::build() {
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    const TextTheme theme = AppTypography::textTheme();

    // With the permission: the app bar with its refresh action over the loaded return.
    m_granted = new QWidget(this);
    m_granted->setObjectName(QStringLiteral("sale_return_detail_content"));
    auto *grantedLayout = new QVBoxLayout(m_granted);
    grantedLayout->setContentsMargins(0, 0, 0, 0);
    grantedLayout->setSpacing(0);
    m_backButton = new QToolButton;
    m_backButton->setObjectName(QStringLiteral("back_button"));
    m_backButton->setToolTip(QStringLiteral("Atrás"));
    m_backButton->setAccessibleName(QStringLiteral("Atrás"));
    m_backButton->setAutoRaise(true);
    m_backButton->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 22));
    m_backButton->setVisible(false);
    connect(m_backButton, &QToolButton::clicked, this, &SaleReturnDetailPage::goBack);
    m_refreshButton = new QToolButton;
    m_refreshButton->setObjectName(QStringLiteral("refresh_button"));
    m_refreshButton->setToolTip(QStringLiteral("Actualizar"));
    m_refreshButton->setAccessibleName(QStringLiteral("Actualizar"));
    m_refreshButton->setAutoRaise(true);
    m_refreshButton->setIcon(AppIcons::icon(AppIcon::sync, QColor::fromRgba(AppTheme::kText), 22));
    m_refreshButton->setIconSize(QSize(22, 22));
    m_refreshButton->setFocusPolicy(Qt::StrongFocus);
    connect(m_refreshButton, &QToolButton::clicked, this, &SaleReturnDetailPage::reload);
    auto *bar = new PageAppBar(PageAppBar::Options{kTitle, m_backButton, {m_refreshButton}, nullptr, {}, {}}, m_granted);
    grantedLayout->addWidget(bar);

    auto *content = new QWidget(m_granted);
    m_stack = new QStackedLayout(content);
    m_loadingView = new BrenmoLoading(QStringLiteral("Cargando..."), content);
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(content);
    m_errorView->setObjectName(QStringLiteral("error_view"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setContentsMargins(24, 24, 24, 24);
    errorLayout->addStretch(1);
    m_errorMessage = plainLabel(QString(), theme.bodyLarge, QStringLiteral("#4A5854"), m_errorView);
    m_errorMessage->setObjectName(QStringLiteral("error_message"));
    m_errorMessage->setAlignment(Qt::AlignCenter);
    m_errorMessage->setWordWrap(true);
    errorLayout->addWidget(m_errorMessage);
    errorLayout->addSpacing(16);
    m_retryButton = new QPushButton(QStringLiteral("Reintentar"), m_errorView);
    m_retryButton->setObjectName(QStringLiteral("retry_button"));
    m_retryButton->setAutoDefault(true);
    m_retryButton->setCursor(Qt::PointingHandCursor);
    // Tonal: a light teal fill with teal text.
    m_retryButton->setStyleSheet(QStringLiteral(
        "QPushButton#retry_button { background: rgba(15,118,110,0.12); color: #0F766E; border: none;"
        " border-radius: 20px; padding: 10px 24px; font-weight: 600; min-height: 0; }"
        "QPushButton#retry_button:focus { border: 2px solid #0F766E; padding: 8px 22px; }"));
    connect(m_retryButton, &QPushButton::clicked, this, &SaleReturnDetailPage::reload);
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_stack->addWidget(m_errorView);

    m_emptyView = plainLabel(QStringLiteral("Sin datos"), theme.bodyLarge, QStringLiteral("#4A5854"), content);
    m_emptyView->setObjectName(QStringLiteral("empty_message"));
    m_emptyView->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_emptyView);

    m_scroll = new QScrollArea(content);
    m_scroll->setObjectName(QStringLiteral("return_scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Focusable so the arrow and page keys scroll a long return.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    m_stack->addWidget(m_scroll);
    grantedLayout->addWidget(content, 1);
    m_outer->addWidget(m_granted);

    // Without it: the title "Devolución" and the notice.
    m_denied = new QWidget(this);
    m_denied->setObjectName(QStringLiteral("denied_view"));
    auto *deniedLayout = new QVBoxLayout(m_denied);
    deniedLayout->setContentsMargins(0, 0, 0, 0);
    auto *deniedBar = new PageAppBar(kDeniedTitle, m_denied);
    deniedBar->setObjectName(QStringLiteral("denied_app_bar"));
    deniedLayout->addWidget(deniedBar);
    auto *deniedText = plainLabel(kDenied, theme.bodyLarge, QStringLiteral("#4A5854"), m_denied);
    deniedText->setObjectName(QStringLiteral("denied_message"));
    deniedText->setAlignment(Qt::AlignCenter);
    deniedText->setWordWrap(true);
    deniedLayout->addWidget(deniedText, 1);
    m_outer->addWidget(m_denied);

    // Nothing shows until the sign-in holder says which of the two applies.
    m_granted->hide();
    m_denied->hide();
}

void SaleReturnDetailPage::bindAuth(AuthBloc *authBloc, Router *router) {
    m_router = router;
    m_backButton->setVisible(router != nullptr || m_onBack);
    if (m_authBound || !authBloc) return;
    m_authBound = true;
    m_outer->removeWidget(m_granted);
    m_outer->removeWidget(m_denied);
    m_guard = new PermissionGuard(authBloc, saleRead(), m_granted, m_denied, this);
    m_guard->setObjectName(QStringLiteral("sale_return_permission_guard"));
    m_outer->addWidget(m_guard);
}

void SaleReturnDetailPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_authBound || !m_router) {
        if (auto *app = LirvaneApp::of(this)) bindAuth(app->authBloc(), app->router());
    }
}

void SaleReturnDetailPage::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_F5 && m_refreshButton->isEnabled() && (!m_guard || m_guard->isGranted())) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SaleReturnDetailPage::setOnBack(std::function<void()> onBack) {
    m_onBack = std::move(onBack);
    m_backButton->setVisible(m_onBack || m_router);
}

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
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_error.reset();
    render();
    QPointer<SaleReturnDetailPage> self(this);
    auto repository = m_repository;
    const QString id = m_returnId;
    std::optional<SaleReturnDetail> detail;
    std::optional<QString> error;
    try {
        detail = co_await repository->getById(id);
    } catch (const ApiException &e) {
        error = e.message();
    } catch (const std::exception &) {
        error = kLoadFailed;
    }
    // The page may have gone, or a newer load started, while this one waited.
    if (!self || generation != m_loadGeneration) co_return;
    m_loading = false;
    if (detail) {
        m_detail = std::move(detail);
    } else {
        m_error = error;
    }
    render();
}

void SaleReturnDetailPage::render() {
    m_refreshButton->setEnabled(!m_loading);
    const bool hadFocus = m_retryButton->hasFocus() || m_refreshButton->hasFocus();
    if (m_loading) {
        m_stack->setCurrentWidget(m_loadingView);
    } else if (m_error) {
        m_errorMessage->setText(*m_error);
        m_stack->setCurrentWidget(m_errorView);
    } else if (!m_detail) {
        m_stack->setCurrentWidget(m_emptyView);
    } else {
        QWidget *old = m_scroll->takeWidget();
        if (old) old->deleteLater();
        m_scroll->setWidget(buildBody(*m_detail));
        m_stack->setCurrentWidget(m_scroll);
    }
    // Keep the keyboard on the page when the control that held it was hidden or disabled.
    if (hadFocus && !m_retryButton->isVisible() && !m_refreshButton->isEnabled()) setFocus();
}

QWidget *SaleReturnDetailPage::buildBody(const SaleReturnDetail &detail) {
    const TextTheme theme = AppTypography::textTheme();
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("return_body"));
    body->setProperty("role", "page");
    body->setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QHBoxLayout(body);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(body);
    column->setMaximumWidth(720);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    outer->addWidget(column, 1, Qt::AlignTop);

    // Header: the total, and the status under it.
    auto *header = card(column);
    header->setObjectName(QStringLiteral("header_card"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 18, 20, 18);
    headerLayout->setSpacing(6);
    auto *total = plainLabel(Formatters::currency(detail.totalAmount), AppTypography::amountLarge().withWeight(700),
                             kTeal, header);
    total->setObjectName(QStringLiteral("return_total"));
    headerLayout->addWidget(total);
    if (!detail.status.trimmed().isEmpty()) {
        auto *status = plainLabel(saleReturnStatusDisplayLabel(detail.status), theme.titleSmall,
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
    auto addRow = [&](const char *key, const QString &caption, const QString &value) {
        auto *label = plainLabel(caption, theme.bodyMedium, QStringLiteral("#8A9590"), info);
        label->setObjectName(QLatin1String(key) + QStringLiteral("_label"));
        auto *text = plainLabel(value, theme.bodyMedium.withWeight(500), QStringLiteral("#0F1F1A"), info);
        text->setObjectName(QLatin1String(key) + QStringLiteral("_value"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(text, row, 1);
        ++row;
    };
    QString order = QStringLiteral("—");
    if (detail.saleOrderFolio && !detail.saleOrderFolio->isEmpty()) {
        order = *detail.saleOrderFolio;
    } else if (detail.saleOrderId && !detail.saleOrderId->isEmpty()) {
        order = *detail.saleOrderId;
    }
    addRow("order", QStringLiteral("Pedido"), order);
    if (detail.locationName) addRow("location", QStringLiteral("Ubicación"), *detail.locationName);
    if (detail.createdAt && detail.createdAt->isValid())
        addRow("date", QStringLiteral("Fecha"), Formatters::dateTime(detail.createdAt->toLocalTime()));
    if (detail.userFullName && !detail.userFullName->isEmpty())
        addRow("user", QStringLiteral("Usuario"), *detail.userFullName);
    if (hasText(detail.reason)) addRow("reason", QStringLiteral("Motivo"), *detail.reason);
    if (hasText(detail.notes)) addRow("notes", QStringLiteral("Notas"), *detail.notes);
    layout->addWidget(info);

    auto *heading = plainLabel(QStringLiteral("Artículos devueltos"), theme.titleMedium, QStringLiteral("#0F1F1A"), column);
    heading->setObjectName(QStringLiteral("items_heading"));
    layout->addSpacing(4);
    layout->addWidget(heading);

    if (detail.items.isEmpty()) {
        auto *none = card(column);
        none->setObjectName(QStringLiteral("no_lines_card"));
        auto *noneLayout = new QVBoxLayout(none);
        noneLayout->setContentsMargins(20, 16, 20, 16);
        auto *text = plainLabel(QStringLiteral("Sin líneas en la respuesta"), theme.bodyMedium, QStringLiteral("#8A9590"), none);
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
        auto *nameLabel = plainLabel(name, theme.bodyLarge.withWeight(600), QStringLiteral("#0F1F1A"), line);
        nameLabel->setObjectName(QStringLiteral("line_name"));
        nameLabel->setWordWrap(true);
        texts->addWidget(nameLabel);
        auto *quantity = plainLabel(QStringLiteral("Cant. %1 · %2 u.").arg(item.quantity).arg(Formatters::currency(item.unitPrice)),
                                    theme.bodySmall, QStringLiteral("#8A9590"), line);
        quantity->setObjectName(QStringLiteral("line_quantity"));
        texts->addWidget(quantity);
        lineLayout->addLayout(texts, 1);
        auto *lineTotal = plainLabel(Formatters::currency(item.lineTotal), AppTypography::amount().withWeight(700), kTeal, line);
        lineTotal->setObjectName(QStringLiteral("line_total"));
        lineLayout->addWidget(lineTotal, 0, Qt::AlignVCenter);
        layout->addWidget(line);
    }
    layout->addStretch(1);
    return body;
}
