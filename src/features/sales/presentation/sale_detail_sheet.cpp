/*
 * Hosts a sales page in a draggable bottom panel and gives callers a coroutine that ends when the
 * sheet is answered. The two free functions build a page, hand it to a new sheet, wire the page's
 * back action to dismiss() and await answer(). A drag on the handle runs through eventFilter to
 * setHeightFraction and on to placePanel, with m_fraction holding the current height. Locations
 * opened by the sale detail page go through pushAbove, which hides the sheet while the router
 * shows them.
 */
#include "features/sales/presentation/sale_detail_sheet.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "core/di/service_locator.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/sales/presentation/sale_detail_bloc.h"
#include "features/sales/presentation/sale_detail_page.h"
#include "features/sales/presentation/sale_return_detail_page.h"
#include "shared/widgets/first_control.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

SaleDetailSheet::SaleDetailSheet(QWidget *host, QWidget *content) : BottomSheetOf(host, new QWidget), m_content(content) {
    setObjectName(QStringLiteral("sale_detail_sheet"));
    QWidget *sheetPanel = panel();
    sheetPanel->setObjectName(QStringLiteral("sale_detail_sheet_panel"));
    sheetPanel->setAttribute(Qt::WA_StyledBackground);
    sheetPanel->setStyleSheet(QStringLiteral("QWidget#sale_detail_sheet_panel { background: #F2F2F7;"
                                             " border-top-left-radius: 16px; border-top-right-radius: 16px; }"));
    auto *layout = new QVBoxLayout(sheetPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_handle = new QWidget(sheetPanel);
    m_handle->setObjectName(QStringLiteral("sheet_drag_handle"));
    m_handle->setFixedHeight(20);
    m_handle->setCursor(Qt::SizeVerCursor);
    auto *handleLayout = new QVBoxLayout(m_handle);
    handleLayout->setContentsMargins(0, 8, 0, 8);
    auto *grip = new QWidget(m_handle);
    grip->setFixedSize(40, 4);
    grip->setAttribute(Qt::WA_StyledBackground);
    grip->setStyleSheet(QStringLiteral("background: #C7CCC9; border-radius: 2px;"));
    handleLayout->addWidget(grip, 0, Qt::AlignHCenter);
    m_handle->installEventFilter(this);
    layout->addWidget(m_handle);
    content->setParent(sheetPanel);
    layout->addWidget(content, 1);
    // The sheet holds the focus only until its page's first control takes it (so nothing typed
    // meanwhile lands on the page behind), or when nothing in it can; it is no Tab stop, where it
    // would show nothing.
    setFocusPolicy(Qt::ClickFocus);
    present();
    setFocus(Qt::PopupFocusReason);
}

void SaleDetailSheet::setHeightFraction(double fraction) {
    m_fraction = qBound(kMinFraction, fraction, kMaxFraction);
    placePanel();
}

// The height is a share of the sheet's own height, so 0.92 of 1000 px gives a 920 px panel.
void SaleDetailSheet::placePanel() {
    panel()->setGeometry(bottomRect(kMaxWidth, qRound(height() * m_fraction)));
}

bool SaleDetailSheet::eventFilter(QObject *watched, QEvent *event) {
    // The height check protects the division in the move branch.
    if (watched == m_handle && height() > 0) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            m_dragging = true;
            // Global coordinates are needed because the handle moves with the panel during the
            // drag, which would shift local ones.
            m_dragStartY = qRound(mouse->globalPosition().y());
            m_dragStartFraction = m_fraction;
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                const auto *mouse = static_cast<QMouseEvent *>(event);
                const int dy = qRound(mouse->globalPosition().y()) - m_dragStartY;
                // Measured from the press, not from the last move: starting at 0.92 on a 1000 px
                // sheet, 200 px down gives 0.72, and 200 px up is held at 0.97.
                setHeightFraction(m_dragStartFraction - double(dy) / height());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            return true;
        default:
            break;
        }
    }
    return BottomSheetOf::eventFilter(watched, event);
}

QCoro::Task<> SaleDetailSheet::pushAbove(Router *router, QString location) {
    QPointer<SaleDetailSheet> self(this);
    QPointer<Router> guard(router);
    if (!router) co_return;
    // Taken before the push, so that it can be compared with the location found afterwards.
    const QString under = router->currentLocation();
    hide();
    co_await router->push(std::move(location));
    // The sheet may have been destroyed or answered while the pushed page was open; no member may
    // be touched before this check.
    if (!self || isFinished()) co_return;
    if (!guard || guard->currentLocation() != under) {
        // The app went elsewhere from the page opened above: the sheet has nothing left to show.
        dismiss();
        co_return;
    }
    show();
    raise();
    placePanel();
    if (!firstcontrol::focus(m_content, Qt::OtherFocusReason)) setFocus(Qt::OtherFocusReason);
}

namespace {
// A free coroutine keeps its own copies of both pointers in its frame, so it doesn't depend on the
// captures of the page's callback. A router that is gone arrives in pushAbove as null and ends
// there.
QCoro::Task<> pushAboveSheet(QPointer<SaleDetailSheet> sheet, QPointer<Router> router, QString location) {
    if (!sheet) co_return;
    co_await sheet->pushAbove(router, std::move(location));
}
}  // namespace

QCoro::Task<> showSaleDetailSheet(Router *router, QString saleId, AuthBloc *authBloc) {
    if (!router || !router->view()) co_return;
    QWidget *host = router->view()->window();
    if (!host) co_return;
    auto bloc = sl.get<SaleDetailBloc>();
    if (!authBloc)
        if (auto *app = LirvaneApp::of(router->view())) authBloc = app->authBloc();
    auto *page = new SaleDetailPage(saleId, bloc, authBloc);
    bloc->add(SaleDetailFetched{saleId});
    auto *sheet = new SaleDetailSheet(host, page);
    QPointer<SaleDetailSheet> weak(sheet);
    QPointer<Router> weakRouter(router);
    // The page lives inside the sheet, so its callbacks hold the sheet weakly and do nothing once
    // it is gone.
    page->setOnBack([weak] {
        if (weak) weak->dismiss();
    });
    page->setOpenLocation([weak, weakRouter](QString location) { return pushAboveSheet(weak, weakRouter, std::move(location)); });
    co_await sheet->answer();
}

// Needs no router: the sheet goes over the context's window, and a null context ends the call
// without showing anything.
QCoro::Task<> showSaleReturnDetailSheet(QWidget *context, QString returnId) {
    QWidget *host = context ? context->window() : nullptr;
    if (!host) co_return;
    auto *page = new SaleReturnDetailPage(returnId);
    auto *sheet = new SaleDetailSheet(host, page);
    QPointer<SaleDetailSheet> weak(sheet);
    page->setOnBack([weak] {
        if (weak) weak->dismiss();
    });
    co_await sheet->answer();
}
