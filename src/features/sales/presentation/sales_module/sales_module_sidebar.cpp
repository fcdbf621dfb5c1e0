/*
 * Builds the menu's links once from the shared entry table, at bind() or else at the first show.
 * The sign-in has to be known before that, because the guards around restricted links take it
 * while being built; from then on they follow it themselves and a change of user needs no rebuild.
 * A click goes to salesmenu::navigate().
 */
#include "features/sales/presentation/sales_module/sales_module_sidebar.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/theme/app_theme.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/sales_module/sales_module_menu.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SalesModuleSidebar::SalesModuleSidebar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sales_module_sidebar"));
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    // The right margin is 13, one more than the left, to leave room for the one-pixel line
    // paintEvent() draws at that edge.
    layout->setContentsMargins(12, 20, 13, 16);
    layout->setSpacing(2);
    auto *caption = new QLabel(QStringLiteral("MENÚ"), this);
    caption->setObjectName(QStringLiteral("sidebar_caption"));
    caption->setContentsMargins(12, 0, 0, 8);
    caption->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 11px; font-weight: 600; letter-spacing: 1px;"));
    layout->addWidget(caption);
}

void SalesModuleSidebar::bind(AuthBloc *auth, Router *router) {
    m_auth = auth;
    m_router = router;
    build();
}

void SalesModuleSidebar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_built) return;
    if (auto *app = LirvaneApp::of(this)) {
        bind(app->authBloc(), app->router());
    } else {
        // With no root view the links are built without a sign-in or router: restricted ones stay
        // hidden.
        build();
    }
}

void SalesModuleSidebar::build() {
    // A second call returns here, so binding again adds no second set of links.
    if (m_built) return;
    m_built = true;
    // The constructor installed a QVBoxLayout, which is what makes this cast valid.
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    for (const salesmenu::Entry &entry : salesmenu::entries(/*inDrawer=*/false)) {
        if (entry.separatorBefore) {
            layout->addSpacing(8);
            layout->addWidget(salesmenu::separator(QStringLiteral("sidebar_separator"), this));
            layout->addSpacing(8);
        }
        auto *link = salesmenu::rowFor(entry, /*withSubtitle=*/false, QStringLiteral("_link"));
        // The entry is captured by copy because the list ends with the loop. The router and the
        // sign-in are read at the click, and are null by then if they have been destroyed.
        connect(link, &QPushButton::clicked, this, [this, entry] { salesmenu::navigate(entry, m_router, m_auth, this); });
        layout->addWidget(salesmenu::placed(entry, link, m_auth, this));
    }
    layout->addStretch(1);
}

void SalesModuleSidebar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // The thin rule between the menu and the page.
    p.fillRect(QRect(width() - 1, 0, 1, height()), QColor::fromRgba(AppTheme::kBorder));
}
