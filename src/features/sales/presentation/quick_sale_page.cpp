#include "features/sales/presentation/quick_sale_page.h"

#include "app/lirvane_app.h"
#include "app/router/router.h"
#include "app/shell/page_app_bar.h"
#include "app/shell/shell_chrome.h"
#include "core/async/let_go_off_thread.h"
#include "app/state/current_location_cubit.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/app_typography.h"
#include "core/di/service_locator.h"
#include "core/sync/sync_engine.h"
#include "core/sync/sync_session/sync_session_service.h"
#include "core/utils/alarm_clock.h"
#include "core/utils/error_text.h"
#include "core/utils/log.h"
#include "core/utils/money.h"
#include "features/auth/presentation/auth_bloc.h"
#include "features/catalog/data/catalog_repository.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/checkout_scaffold.h"
#include "features/sales/presentation/pos/desktop_ticket_panel.h"
#include "features/sales/presentation/pos/pos_category_strip.h"
#include "features/sales/presentation/pos/pos_pickers.h"
#include "features/sales/presentation/pos/pos_product_list.h"
#include "features/sales/presentation/pos/quick_sale_customer_pick_card.h"
#include "features/sales/presentation/quick_sale_bloc.h"
#include "features/sales/presentation/quick_sale_rules.h"
#include "features/sales/presentation/receipt/pos_sale_confirmed_dialog.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "features/sales/presentation/sales_module/shift_header_actions.h"
#include "features/shift/presentation/open_shift_dialog.h"
#include "features/shift/presentation/shift_status_widgets.h"
#include "services/haptics.h"
#include "services/scanner/barcode_scanner_service.h"
#include "shared/utils/count_text.h"
#include "shared/utils/formatters.h"
#include "shared/widgets/bottom_sheet.h"
#include "shared/widgets/brenmo_desktop_header.h"
#include "shared/widgets/brenmo_empty_state.h"
#include "shared/widgets/brenmo_loading.h"
#include "shared/widgets/brenmo_snackbar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <exception>

// ---- Parts of the catalogue step

// "Stock negativo en N productos" with the first three names and a close button.
class PosNegativeStockBanner : public QFrame {
public:
    PosNegativeStockBanner(std::function<void()> onDismiss, QWidget *parent) : QFrame(parent) {
        setObjectName(QStringLiteral("negative_stock_banner"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#negative_stock_banner { background: #FFF4E0; border: 1px solid #F0A422;"
                                     " border-radius: 12px; }"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 6, 8);
        row->setSpacing(10);
        auto *icon = new QLabel(this);
        icon->setPixmap(AppIcons::pixmap(AppIcon::inventory, QColor(0xB4, 0x6A, 0x00), 22));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("negative_stock_title"));
        m_title->setTextFormat(Qt::PlainText);
        m_title->setStyleSheet(QStringLiteral("color: #7A4A00; font-weight: 700; background: transparent;"));
        texts->addWidget(m_title);
        m_names = new QLabel(this);
        m_names->setObjectName(QStringLiteral("negative_stock_names"));
        m_names->setTextFormat(Qt::PlainText);
        m_names->setWordWrap(true);
        m_names->setStyleSheet(QStringLiteral("color: #7A4A00; background: transparent;"));
        texts->addWidget(m_names);
        row->addLayout(texts, 1);
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("negative_stock_dismiss"));
        close->setToolTip(QStringLiteral("Descartar"));
        close->setAccessibleName(QStringLiteral("Descartar"));
        close->setAutoRaise(true);
        close->setIcon(AppIcons::icon(AppIcon::close, QColor(0x7A, 0x4A, 0x00), 20));
        connect(close, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
            if (onDismiss) onDismiss();
        });
        row->addWidget(close, 0, Qt::AlignTop);
        hide();
    }

    void setState(const QuickSaleState &state, bool wanted) {
        const bool show = wanted && state.showNegativeStockBanner();
        if (show) {
            m_title->setText(titleOf(state.negativeStockItems));
            m_names->setText(namesOf(state.negativeStockItems));
        }
        setVisible(show);
    }

    static QString titleOf(const QList<NegativeStockItem> &items) {
        const auto count = items.size();
        return QStringLiteral("Stock negativo en %1 producto%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    }
    static QString namesOf(const QList<NegativeStockItem> &items) {
        QStringList names;
        for (qsizetype i = 0; i < items.size() && i < 3; ++i) names << items.at(i).productName;
        QString text = names.join(QStringLiteral(", "));
        if (items.size() >= 4) text += QStringLiteral(" (+%1 más)").arg(items.size() - 3);
        return text;
    }

private:
    QLabel *m_title = nullptr;
    QLabel *m_names = nullptr;
};

// The bar along the bottom of narrow windows: units, "Ver ticket", the amount and an arrow. Dimmed
// while the checkout cannot open (a tap then says why). When the cart empties it slides down out
// of sight and fades out, taking no taps or focus from the moment it starts to go; the first line
// added brings it back the same way.
class PosFloatingCartBar : public QPushButton {
public:
    static constexpr int kSlideMs = 200;
    static constexpr int kMargin = 16;
    static constexpr int kHeight = 60;
    // The band along the step's bottom edge the bar takes, its margin below included.
    static constexpr int kRoom = kHeight + kMargin;

    explicit PosFloatingCartBar(QWidget *parent) : QPushButton(parent) {
        setObjectName(QStringLiteral("floating_cart_bar"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kHeight);
        setStyleSheet(QStringLiteral("QPushButton#floating_cart_bar { background: #0F766E; border: none; border-radius: 18px; }"
                                     "QPushButton#floating_cart_bar:focus { border: 2px solid #5EEAD4; }"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(10);
        m_units = new QLabel(this);
        m_units->setObjectName(QStringLiteral("floating_cart_units"));
        m_units->setAlignment(Qt::AlignCenter);
        m_units->setMinimumSize(28, 28);
        m_units->setStyleSheet(QStringLiteral("background: white; color: #0F766E; border-radius: 14px; font-weight: 700;"
                                              " padding: 0 6px;"));
        row->addWidget(m_units);
        auto *label = new QLabel(QStringLiteral("Ver ticket"), this);
        label->setStyleSheet(QStringLiteral("color: white; font-weight: 600; font-size: 15px; background: transparent;"));
        row->addWidget(label, 1);
        m_amount = new QLabel(this);
        m_amount->setObjectName(QStringLiteral("floating_cart_amount"));
        m_amount->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 16px; background: transparent;"));
        row->addWidget(m_amount);
        auto *arrow = new QLabel(this);
        arrow->setPixmap(AppIcons::pixmap(AppIcon::arrowForward, Qt::white, 20));
        row->addWidget(arrow);
        for (QLabel *part : findChildren<QLabel *>()) part->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_opacity = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_opacity);
        m_slide.setDuration(kSlideMs);
        m_slide.setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_progress = value.toDouble();
            place();
        });
        QObject::connect(&m_slide, &QVariantAnimation::finished, this, [this] {
            if (!m_shown) hide();
        });
        takesInput(false);
        hide();
    }

    void setState(const QuickSaleState &state) {
        const qint64 units = DesktopTicketPanel::unitCount(state.items);
        m_units->setText(QString::number(units));
        m_amount->setText(checkout::baseMoneyText(state.currencies, state.subtotal()));
        m_enabledLook = state.canGoCheckout();
        setAccessibleName(QStringLiteral("Ver ticket, %1").arg(m_amount->text()));
        m_hasLines = !state.items.isEmpty();
        place();
    }

    // Brings the bar in or sends it away along the bottom of `area`; `animated` false jumps there.
    void setShown(bool shown, const QRect &area, bool animated) {
        m_area = area;
        if (shown == m_shown && (animated || m_slide.state() != QAbstractAnimation::Running)) {
            place();
            return;
        }
        m_shown = shown;
        takesInput(shown);
        m_slide.stop();
        if (shown) {
            show();
            raise();
        }
        if (!animated) {
            m_progress = shown ? 1.0 : 0.0;
            place();
            if (!shown) hide();
            return;
        }
        m_slide.setStartValue(m_progress);
        m_slide.setEndValue(shown ? 1.0 : 0.0);
        m_slide.start();
    }
    // The place of the bar in `area` once it has come in.
    QRect restingGeometry() const {
        return QRect(kMargin, m_area.height() - kMargin - height(), m_area.width() - 2 * kMargin, height());
    }
    bool isShown() const { return m_shown; }
    bool hasLines() const { return m_hasLines; }
    bool dimmed() const { return !m_enabledLook; }

private:
    void takesInput(bool yes) {
        setAttribute(Qt::WA_TransparentForMouseEvents, !yes);
        setFocusPolicy(yes ? Qt::StrongFocus : Qt::NoFocus);
        if (!yes && hasFocus()) clearFocus();
    }
    void place() {
        const int drop = qRound((1.0 - m_progress) * (height() + kMargin));
        if (!m_area.isEmpty()) setGeometry(restingGeometry().translated(0, drop));
        m_opacity->setOpacity(m_progress * (m_enabledLook ? 1.0 : 0.85));
    }

    QLabel *m_units = nullptr;
    QLabel *m_amount = nullptr;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QVariantAnimation m_slide;
    QRect m_area;
    double m_progress = 0;
    bool m_shown = false;
    bool m_enabledLook = false;
    bool m_hasLines = false;
};

namespace {

QLabel *inlineWarning(const char *name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { background: #FFF4E0; color: #7A4A00; border: 1px solid #F0A422;"
                                        " border-radius: 10px; padding: 10px 12px; }"));
    label->hide();
    return label;
}

void showWarning(QLabel *label, const std::optional<QString> &text) {
    if (text) label->setText(QStringLiteral("\u26A0  ") + *text);
    label->setVisible(text.has_value());
}

// While the scanner captures a burst, the search field keeps its text.
class ScanGuardValidator : public QValidator {
public:
    ScanGuardValidator(std::function<bool()> capturing, QObject *parent)
        : QValidator(parent), m_capturing(std::move(capturing)) {}
    State validate(QString &, int &) const override {
        return m_capturing && m_capturing() ? Invalid : Acceptable;
    }

private:
    std::function<bool()> m_capturing;
};

std::optional<QString> idOf(const std::optional<Location> &location) {
    return location ? std::optional<QString>(location->id) : std::nullopt;
}

// The empty views of the product area, by case.
enum EmptyCase { kNoResults = 0, kNoCatalog = 1, kNoStoreProducts = 2 };

}  // namespace

// ---- Page

QuickSalePage::QuickSalePage(QuickSaleBloc *bloc, std::function<void()> onSaleCompleted, Services services,
                             QWidget *parent)
    : QWidget(parent), m_bloc(bloc), m_onSaleCompleted(std::move(onSaleCompleted)), m_services(std::move(services)) {
    setObjectName(QStringLiteral("quick_sale_page"));
    if (!m_services.catalog && sl.isRegistered<CatalogRepository>()) m_services.catalog = sl.get<CatalogRepository>();
    if (!m_services.syncEngine && sl.isRegistered<SyncEngine>()) m_services.syncEngine = sl.get<SyncEngine>();
    m_barcodeDebounce.setSingleShot(true);
    m_barcodeDebounce.setInterval(kBarcodePauseMs);
    connect(&m_barcodeDebounce, &QTimer::timeout, this, [this] {
        if (m_suppressSearchListener) return;
        const QString code = m_search->text().trimmed();
        if (poscatalog::isTypedBarcode(code)) consumeSearchFieldAsBarcode(code);
    });

    m_desktop = salesDesktopLayoutActive(this);
    build();
    connect(&m_index, &poscatalog::IndexBuilder::ready, this, &QuickSalePage::refreshProducts);

    QPointer<QuickSalePage> self(this);
    m_scanner = new BarcodeScannerService(
        [self] {
            // Behind another page (a route pushed over it) the page takes no scans.
            if (!self || !self->m_bloc || !self->isVisible()) return false;
            // While the catalogue is read again (the page just shown again) a scan is taken and
            // waits for it, rather than lost.
            const QuickSaleState &s = self->m_bloc->state();
            return !s.catalogError && s.currentStep == 0;
        },
        [self] {
            // Characters of the code that reached the search field go. A scan typed elsewhere (a
            // dialog over the page, the checkout) leaves the search as it was.
            if (self && self->m_search->hasFocus()) self->m_search->clear();
        },
        [self](const QString &code) {
            if (self) self->handleBarcodeScan(code);
        },
        nullptr, this);
    // On screen the page keeps every burst out of the fields, also where it takes no scans (the
    // checkout, a dialog over it): a scan typed into an amount would change money.
    m_scanner->setWatching([self] { return self && self->isVisible(); });
    m_scanner->start();

    if (m_bloc) {
        connect(m_bloc, &StateHolderBase::stateChanged, this, &QuickSalePage::onStateChanged);
        m_seen = m_bloc->state();
        m_bloc->add(QuickSaleStarted{});
    }
    if (!m_services.syncSession && sl.isRegistered<SyncSessionService>())
        m_services.syncSession = sl.get<SyncSessionService>();
    if (m_services.syncSession && m_bloc) {
        // A run that pulled the catalogue (it may end later as failed or partial) changed prices
        // and what is on sale: the grid and the scan read the same new copy, while the lines
        // already in the ticket keep the price they were added at.
        auto *session = m_services.syncSession.get();
        connect(session, &SyncSessionService::stateChanged, this, [this](const SyncSessionState &s) {
            const QList<SyncStepStatus> *steps = nullptr;
            if (const auto *done = std::get_if<SyncSessionSuccess>(&s)) steps = &done->steps;
            else if (const auto *failed = std::get_if<SyncSessionFailed>(&s)) steps = &failed->steps;
            if (!steps || !m_bloc) return;
            for (const SyncStepStatus &step : *steps)
                if (step.step == SyncStep::pullingCatalog && step.result == StepResult::done)
                    m_bloc->add(QuickSaleLocalCatalogRefresh{});
        });
    }
    if (m_services.syncEngine) {
        auto engine = m_services.syncEngine;
        [](std::shared_ptr<SyncEngine> engine) -> QCoro::Task<> {
            try {
                co_await engine->refreshPendingStatus();
            } catch (...) {
                LOG_DEBUG("QuickSalePage.refreshPendingStatus") << describeError(std::current_exception());
            }
        }(engine);
    }
    if (m_services.auth || m_services.locations || m_services.router)
        bind(m_services.auth, m_services.locations, m_services.router);
    render();
}

QuickSalePage::~QuickSalePage() {
    m_barcodeDebounce.stop();
    if (m_scanner) m_scanner->dispose();
}

void QuickSalePage::bind(AuthBloc *auth, CurrentLocationCubit *locations, Router *router) {
    if (auth && m_services.auth != auth) {
        if (m_services.auth) disconnect(m_services.auth, nullptr, this, nullptr);
        m_services.auth = auth;
        connect(auth, &StateHolderBase::stateChanged, this, [this] {
            m_headerLook.reset();
            render();
        });
        m_locationChip->setAuth(auth);
        m_headerLook.reset();
    }
    if (locations && m_services.locations != locations) {
        if (m_services.locations) disconnect(m_services.locations, nullptr, this, nullptr);
        m_services.locations = locations;
        connect(locations, &StateHolderBase::stateChanged, this, &QuickSalePage::onCurrentLocationChanged);
        // The store the application already holds (kept from the last run, or chosen on another
        // page) is where the page opens, as a store chosen later would be.
        // While the catalogue is first read the point of sale settles its own store (the only
        // one); the application's store follows once that read is over.
        m_appStoreSeen = false;
        m_appStoreAfterCatalog = m_bloc && m_bloc->state().isCatalogLoading;
        if (!m_appStoreAfterCatalog) onCurrentLocationChanged();
    }
    if (router) m_services.router = router;
    bindHeader();
    render();
}

BrenmoDesktopHeader *QuickSalePage::desktopHeader() const { return m_header; }

void QuickSalePage::bindHeader() {
    if (m_header && m_services.auth && m_services.locations)
        m_header->bind(m_services.auth, m_services.locations, m_services.router);
}

void QuickSalePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_scanner->setOwnerWindow(window());
    if (auto *app = LirvaneApp::of(this)) {
        bind(m_services.auth ? nullptr : app->authBloc(), m_services.locations ? nullptr : app->locationCubit(),
             m_services.router ? nullptr : app->router());
    }
    scheduleLayout();
    shareOwnStore();
    // Shown again (back from "Turnos", a sync, another page): the shift may have been closed or
    // opened meanwhile, and a sale must never go into a shift that is no longer open.
    if (!event->spontaneous() && m_bloc && m_bloc->state().selectedLocation && !m_bloc->state().activeShiftLoading)
        m_bloc->add(QuickSaleActiveShiftRefreshRequested{});
    // Opened (not a window coming back from the task bar, which keeps its own focus).
    if (!event->spontaneous() && m_stack->currentWidget() == m_catalogStep) focusSearchSoon();
}

void QuickSalePage::focusSearchSoon() {
    // After the current turn of the event loop: the page that was left hands its focus on (to the
    // window's first control) as it goes, and that must not be the last word.
    QPointer<QuickSalePage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible() || self->m_stack->currentWidget() != self->m_catalogStep) return;
        // A sheet or dialog open over the page keeps the focus.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != self->window()) return;
        if (QWidget *focused = QApplication::focusWidget()) {
            if (focused->window() != self->window()) return;
            for (QWidget *w = focused; w; w = w->parentWidget()) {
                if (qobject_cast<BottomSheet *>(w)) return;
            }
        }
        self->m_search->setFocus(Qt::OtherFocusReason);
    });
}

void QuickSalePage::focusCurrentStep() {
    QWidget *step = m_stack->currentWidget();
    if (step == m_catalogStep) {
        m_search->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *w = step->nextInFocusChain(); w && w != step; w = w->nextInFocusChain()) {
        if (!step->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void QuickSalePage::rememberHeaderFocus() {
    QWidget *focused = QApplication::focusWidget();
    // A store picked in the header's dialog rebuilds the header while the window waits to be
    // active again: the window's own focus child is where the focus will come back to.
    if ((!focused || focused->window() != window()) && window()) focused = window()->focusWidget();
    if (!focused) return;
    bool inHeader = m_header && m_header->isAncestorOf(focused);
    for (const QPointer<QWidget> &old : std::as_const(m_oldHeaders)) inHeader = inHeader || (old && old->isAncestorOf(focused));
    if (!inHeader) return;
    m_headerFocusName = focused->objectName();
    m_focusPassedFromHeader = nullptr;
    if (!m_headerFocusWatch) {
        m_headerFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *from, QWidget *to) {
            if (!m_headerFocusName || !from) return;
            for (const QPointer<QWidget> &old : std::as_const(m_oldHeaders))
                if (old && (old == from || old->isAncestorOf(from))) m_focusPassedFromHeader = to;
        });
    }
}

void QuickSalePage::restoreHeaderFocus() {
    if (!m_headerFocusName || !m_header || !m_header->isVisible()) return;
    const QString name = *std::exchange(m_headerFocusName, std::nullopt);
    // Only while the focus is still lost with the old header: the cashier may have moved on.
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->window() != window()) return;
    bool lost = !focused || (!isAncestorOf(focused) && !m_header->isAncestorOf(focused));
    // Hiding the old header passed the focus on to the page's next control (a category chip):
    // the cashier did not go there.
    if (focused && focused == std::exchange(m_focusPassedFromHeader, nullptr)) lost = true;
    for (const QPointer<QWidget> &old : std::as_const(m_oldHeaders)) lost = lost || (old && old->isAncestorOf(focused));
    // Qt may already have passed the focus on to the new header's next control (after the open
    // button, "Cerrar turno"): that is not where the cashier was, and a Space there would start a
    // close.
    const bool movedOnInHeader = focused && m_header->isAncestorOf(focused) && focused->objectName() != name;
    if (!lost && !movedOnInHeader) return;
    for (QWidget *w : m_header->findChildren<QWidget *>(name)) {
        if (!name.isEmpty() && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    focusCurrentStep();
}

void QuickSalePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    scheduleLayout();
}

void QuickSalePage::scheduleLayout() {
    // A change of form builds the header's shift controls anew and shows or hides whole parts of
    // the page. The page is resized (and shown, when the shell changes its frame) from inside the
    // layout pass of what holds it: the change waits until that pass is over.
    if (m_layoutPending) return;
    m_layoutPending = true;
    QTimer::singleShot(0, this, [this] {
        m_layoutPending = false;
        applyLayout();
    });
}

bool QuickSalePage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_header && event->type() == QEvent::Show && m_headerFocusName) {
        QPointer<QuickSalePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->restoreHeaderFocus();
        });
    }
    if (watched == m_catalogStep && event->type() == QEvent::Resize && m_cartBar)
        m_cartBar->setShown(m_cartBar->isShown(), m_catalogStep->rect(), true);
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Down && m_products->isVisible() && m_products->model()->rowCount() > 0) {
            m_products->setFocus(Qt::TabFocusReason);
            if (!m_products->currentIndex().isValid()) m_products->setCurrentIndex(m_products->model()->index(0, 0));
            return true;
        }
        // Enter on a search that leaves one product adds it, as its add button would.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && key->modifiers() == Qt::NoModifier && addTheOnlyProductFound()) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Building

void QuickSalePage::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("quick_sale_body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The banners of the desktop frame, above the catalogue and the ticket alike.
    m_desktopBanners = new QWidget(body);
    m_desktopBanners->setObjectName(QStringLiteral("desktop_banners"));
    auto *banners = new QVBoxLayout(m_desktopBanners);
    banners->setContentsMargins(16, 8, 16, 0);
    banners->setSpacing(8);
    m_desktopShiftBanner = new QWidget(m_desktopBanners);
    m_desktopShiftBanner->setObjectName(QStringLiteral("shift_banner_slot"));
    new QVBoxLayout(m_desktopShiftBanner);
    m_desktopShiftBanner->layout()->setContentsMargins(0, 0, 0, 0);
    m_desktopShiftBanner->hide();
    banners->addWidget(m_desktopShiftBanner);
    m_desktopNegativeBanner = new PosNegativeStockBanner(
        [this] {
            if (m_bloc) m_bloc->add(QuickSaleNegativeStockBannerDismissed{});
        },
        m_desktopBanners);
    banners->addWidget(m_desktopNegativeBanner);
    column->addWidget(m_desktopBanners);

    m_stack = new QStackedWidget(body);
    m_loadingView = new BrenmoLoading(QStringLiteral("Cargando..."), m_stack);
    m_loadingView->setObjectName(QStringLiteral("quick_sale_loading"));
    m_stack->addWidget(m_loadingView);

    m_errorView = new QWidget(m_stack);
    m_errorView->setObjectName(QStringLiteral("quick_sale_error"));
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->addStretch();
    auto *cloud = new QLabel(m_errorView);
    cloud->setPixmap(AppIcons::pixmap(QStringLiteral("cloud_off"), QColor::fromRgba(AppTheme::kHint), 56));
    cloud->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(cloud);
    m_errorText = new QLabel(m_errorView);
    m_errorText->setObjectName(QStringLiteral("catalog_error_text"));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(m_errorText);
    auto *retry = new QPushButton(AppIcons::icon(AppIcon::refresh, Qt::white, 20), QStringLiteral("Reintentar"), m_errorView);
    retry->setObjectName(QStringLiteral("catalog_retry_button"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (m_bloc) m_bloc->add(QuickSaleStarted{});
    });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch();
    m_stack->addWidget(m_errorView);

    QPointer<QuickSalePage> self(this);
    m_checkout = new CheckoutScaffold(
        m_bloc,
        [self] {
            if (self) pickPosCustomer(self, self->m_bloc, self->m_services.catalog);
        },
        m_services.catalog, m_stack);
    m_checkout->discountField()->setText(QStringLiteral("0"));
    m_stack->addWidget(m_checkout);

    m_catalogStep = buildCatalogStep();
    m_stack->addWidget(m_catalogStep);
    column->addWidget(m_stack, 1);

    // The narrow form's one app bar, published to the shell for the step on show: the title
    // while the catalogue loads or failed, the heading with the cart in the catalogue step, and
    // the checkout's title with its way back (the checkout then shows no bar of its own).
    m_loadingBar = new PageAppBar(QStringLiteral("Nueva venta"));
    m_loadingBar->setObjectName(QStringLiteral("quick_sale_app_bar"));
    auto *checkoutBack = new QPushButton;
    checkoutBack->setObjectName(QStringLiteral("pos_checkout_back"));
    checkoutBack->setToolTip(QStringLiteral("Volver al carrito"));
    checkoutBack->setAccessibleName(QStringLiteral("Volver al carrito"));
    checkoutBack->setIcon(AppIcons::icon(AppIcon::arrowBack, QColor::fromRgba(AppTheme::kText), 24));
    checkoutBack->setIconSize(QSize(24, 24));
    checkoutBack->setFlat(true);
    checkoutBack->setAutoDefault(true);
    connect(checkoutBack, &QPushButton::clicked, this, [this] {
        if (m_bloc && !m_bloc->state().isSubmitting) m_bloc->add(QuickSaleStepChanged{0});
    });
    m_checkoutBar = new PageAppBar(PageAppBar::Options{QStringLiteral("Cobrar"), checkoutBack, {}, nullptr, {}, {}});
    m_checkoutBar->setObjectName(QStringLiteral("quick_sale_checkout_app_bar"));
    m_checkout->setOwnAppBar(false);
    m_chrome = new PageWithShellChrome({}, body, this);
    for (PageAppBar *bar : {m_loadingBar, m_checkoutBar, static_cast<PageAppBar *>(m_nuevaVenta)}) {
        bar->setParent(m_chrome);
        bar->hide();
    }
    outer->addWidget(m_chrome);
}

QWidget *QuickSalePage::buildCatalogStep() {
    auto *step = new QWidget(m_stack);
    step->setObjectName(QStringLiteral("catalog_step"));
    auto *row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *left = new QWidget(step);
    left->setObjectName(QStringLiteral("catalog_column"));
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_nuevaVenta = new NuevaVentaHeader(m_bloc);
    QPointer<QuickSalePage> self(this);
    m_nuevaVenta->setOnCheckout([self] {
        if (self) self->enterCheckout(true);
    });
    m_locationChip = new LocationChipBlock(
        [self] {
            if (self) pickPosLocation(self, self->m_bloc);
        },
        [self] {
            if (self) self->openShift();
        },
        [self] {
            if (self) self->closeShift();
        },
        left);
    m_locationChip->setOnFocusLost([self] {
        if (self) self->focusCurrentStep();
    });
    column->addWidget(m_locationChip);

    auto *warnings = new QWidget(left);
    auto *warningColumn = new QVBoxLayout(warnings);
    warningColumn->setContentsMargins(16, 0, 16, 0);
    warningColumn->setSpacing(8);
    m_mobileShiftBanner = new QWidget(warnings);
    m_mobileShiftBanner->setObjectName(QStringLiteral("shift_banner_slot"));
    new QVBoxLayout(m_mobileShiftBanner);
    m_mobileShiftBanner->layout()->setContentsMargins(0, 0, 0, 0);
    m_mobileShiftBanner->hide();
    warningColumn->addWidget(m_mobileShiftBanner);
    m_mobileNegativeBanner = new PosNegativeStockBanner(
        [self] {
            if (self && self->m_bloc) self->m_bloc->add(QuickSaleNegativeStockBannerDismissed{});
        },
        warnings);
    warningColumn->addWidget(m_mobileNegativeBanner);
    m_storeWarning = inlineWarning("store_required_warning", warnings);
    warningColumn->addWidget(m_storeWarning);
    m_methodsWarning = inlineWarning("payment_methods_warning", warnings);
    warningColumn->addWidget(m_methodsWarning);
    m_inventoryWarning = inlineWarning("inventory_warning", warnings);
    warningColumn->addWidget(m_inventoryWarning);
    column->addWidget(warnings);

    m_searchArea = buildSearchArea(left);
    m_searchArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred, and as wide as its maximum allows: a widget laid with an alignment keeps only its
    // size hint, which left the search and the category strip a narrow column.
    auto *searchCentre = new QHBoxLayout;
    searchCentre->setContentsMargins(0, 0, 0, 0);
    searchCentre->setSpacing(0);
    searchCentre->addStretch(1);
    searchCentre->addWidget(m_searchArea, 1000);
    searchCentre->addStretch(1);
    column->addLayout(searchCentre);

    auto *products = new QWidget(left);
    m_productsStack = new QStackedLayout(products);
    m_products = new PosProductListView(products);
    m_products->setContentsMargins(0, 0, 0, 0);
    m_products->setMargins(16, 0, 16, 0);
    m_products->setActions({[self](const Product &p) {
                                if (self) self->addProduct(p);
                            },
                            [self](const Product &p) {
                                if (self) self->takeOne(p);
                            },
                            [self](const QString &id, qint64 quantity) {
                                if (self) self->setProductQuantity(id, quantity);
                            }});
    m_productsStack->addWidget(m_products);
    m_emptyHolder = new QWidget(products);
    new QVBoxLayout(m_emptyHolder);
    m_productsStack->addWidget(m_emptyHolder);
    column->addWidget(products, 1);

    m_customerCard = new QuickSaleCustomerPickCard(
        [self] {
            if (self) pickPosCustomer(self, self->m_bloc, self->m_services.catalog);
        },
        left);
    auto *cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(16, 0, 16, 8);
    cardRow->addWidget(m_customerCard);
    column->addLayout(cardRow);
    m_customerCard->hide();
    row->addWidget(left, 1);

    m_ticketColumn = new QWidget(step);
    m_ticketColumn->setObjectName(QStringLiteral("ticket_column"));
    auto *ticketLayout = new QVBoxLayout(m_ticketColumn);
    ticketLayout->setContentsMargins(0, 12, 12, 12);
    m_ticketPanel = new DesktopTicketPanel(
        [self] {
            if (self) pickPosCustomer(self, self->m_bloc, self->m_services.catalog);
        },
        [self] {
            if (self) self->enterCheckout(false);
        },
        m_ticketColumn);
    m_ticketColumn->setFixedWidth(kTicketPanelWidth + 12);
    ticketLayout->addWidget(m_ticketPanel);
    row->addWidget(m_ticketColumn);

    m_cartBar = new PosFloatingCartBar(step);
    connect(m_cartBar, &QPushButton::clicked, this, [this] {
        if (m_cartBar->isShown()) enterCheckout(true);
    });
    step->installEventFilter(this);
    return step;
}

QWidget *QuickSalePage::buildSearchArea(QWidget *parent) {
    auto *area = new QWidget(parent);
    area->setObjectName(QStringLiteral("search_area"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(8);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    m_search = new QLineEdit(area);
    m_search->setObjectName(QStringLiteral("pos_product_search"));
    m_search->setPlaceholderText(QStringLiteral("Buscar producto..."));
    m_search->setAccessibleName(QStringLiteral("Buscar producto"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(QIcon(AppIcons::pixmap(QStringLiteral("search"), QColor::fromRgba(AppTheme::kHint), 20)),
                        QLineEdit::LeadingPosition)
        ->setText(QStringLiteral("Buscar"));  // the icon's button is read by this name
    m_search->setMinimumHeight(44);
    QPointer<QuickSalePage> self(this);
    m_search->setValidator(new ScanGuardValidator(
        [self] { return self && self->m_scanner && self->m_scanner->isAggressiveCapture(); }, m_search));
    connect(m_search, &QLineEdit::textChanged, this, &QuickSalePage::onSearchTextChanged);
    m_search->installEventFilter(this);
    // F12 charges from anywhere in the catalogue step, instead of a long walk with Tab to "Cobrar"
    // (or to the floating bar of the narrow form).
    auto *charge = new QShortcut(QKeySequence(Qt::Key_F12), this);
    charge->setContext(Qt::WidgetWithChildrenShortcut);
    connect(charge, &QShortcut::activated, this, [this] {
        if (m_stack && m_stack->currentWidget() == m_catalogStep) enterCheckout(false);
    });
    searchRow->addWidget(m_search, 1);
    m_scanButton = new QPushButton(AppIcons::pixmap(QStringLiteral("qr_code_scanner"), QColor::fromRgba(AppTheme::kPrimary), 20),
                                   QStringLiteral("Escanear"), area);
    m_scanButton->setObjectName(QStringLiteral("pos_scan_button"));
    m_scanButton->setProperty("variant", "outlined");
    m_scanButton->setCursor(Qt::PointingHandCursor);
    m_scanButton->setMinimumHeight(44);
    connect(m_scanButton, &QPushButton::clicked, this, &QuickSalePage::onScannerButtonPressed);
    searchRow->addWidget(m_scanButton);
    column->addLayout(searchRow);

    m_categoryStrip = new PosCategoryStrip([self](const QString &key) {
        if (self) self->setCategory(key);
    }, area);
    column->addWidget(m_categoryStrip);

    auto *infoRow = new QHBoxLayout;
    infoRow->setSpacing(4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_categoryHeading = new QLabel(area);
    m_categoryHeading->setObjectName(QStringLiteral("category_heading"));
    m_categoryHeading->setTextFormat(Qt::PlainText);
    m_categoryHeading->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
    texts->addWidget(m_categoryHeading);
    m_productCount = new QLabel(area);
    m_productCount->setObjectName(QStringLiteral("product_count"));
    m_productCount->setStyleSheet(QStringLiteral("color: #8A9590; font-size: 12px;"));
    texts->addWidget(m_productCount);
    infoRow->addLayout(texts, 1);
    auto layoutButton = [area](const char *name, const QString &icon, const QString &tip) {
        auto *button = new QToolButton(area);
        button->setObjectName(QLatin1String(name));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(QIcon(AppIcons::pixmap(icon, QColor::fromRgba(AppTheme::kPrimary), 20)));
        button->setFixedSize(36, 36);
        button->setStyleSheet(QStringLiteral("QToolButton:checked { background: #D7EDEA; border-radius: 8px; }"
                                             "QToolButton:focus { border: 2px solid #14B8A6; border-radius: 8px; }"));
        return button;
    };
    m_gridButton = layoutButton("catalog_grid_button", QStringLiteral("grid_view"), QStringLiteral("Cuadrícula"));
    m_listButton = layoutButton("catalog_list_button", QStringLiteral("view_list"), QStringLiteral("Lista"));
    connect(m_gridButton, &QToolButton::clicked, this, [this] { setGridMode(true); });
    connect(m_listButton, &QToolButton::clicked, this, [this] { setGridMode(false); });
    infoRow->addWidget(m_gridButton);
    infoRow->addWidget(m_listButton);
    column->addLayout(infoRow);
    return area;
}

// ---- Layout

void QuickSalePage::applyLayout() {
    const bool desktop = salesDesktopLayoutActive(this);
    const bool wide = window() && window()->width() >= poscatalog::kWideLayoutMinWidth;
    const bool changed = desktop != m_desktop || wide != m_wide;
    m_desktop = desktop;
    m_wide = wide;
    if (!changed) return;
    m_headerLook.reset();
    render();
}

// ---- State

void QuickSalePage::onStateChanged() {
    if (!m_bloc) return;
    const QuickSaleState next = m_bloc->state();
    const std::optional<QuickSaleState> previous = std::exchange(m_seen, next);
    // Codes scanned while the catalogue and the store were being read are looked up once they are.
    if (previous && !readyForLookups(*previous) && readyForLookups(next) && !m_waitingCodes.isEmpty()) {
        QPointer<QuickSalePage> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) self->lookUpWaitingCodes();
        });
    }
    if (m_appStoreAfterCatalog && !next.isCatalogLoading) {
        m_appStoreAfterCatalog = false;
        onCurrentLocationChanged();
    }

    if (previous) {
        // The point of sale's store goes to the application.
        const std::optional<QString> before = idOf(previous->selectedLocation);
        const std::optional<QString> now = idOf(next.selectedLocation);
        if (now != before && now && m_services.locations &&
            idOf(m_services.locations->state().selected) != now) {
            m_services.locations->select(next.selectedLocation);
        }

        // A recorded sale, or a message of the state machine.
        const bool newSale = next.createdSale && (!previous->createdSale || !(*previous->createdSale == *next.createdSale));
        const bool newError = next.error && next.error != previous->error;
        if (newSale) {
            const std::optional<QString> cashier =
                m_services.auth && m_services.auth->currentUser() ? std::optional<QString>(m_services.auth->currentUser()->name)
                                                                  : std::nullopt;
            onPosSaleConfirmed(saleForReceipt(*next.createdSale, next, cashier), changeOf(next),
                               checkout::decimalsOf(checkout::baseCurrencyInfo(next.currencies)));
        }
        if (newError) showBrenmoSnackbar(this, *next.error, SnackbarType::error);
    }
    render();
}

void QuickSalePage::onCurrentLocationChanged() {
    if (!m_services.locations) return;
    const std::optional<Location> selected = m_services.locations->state().selected;
    const std::optional<QString> id = idOf(selected);
    if (m_appStoreSeen && id == m_seenAppStoreId) return;
    m_seenAppStoreId = id;
    m_appStoreSeen = true;
    // All stores leaves the point of sale's store as it is, and the header then names it.
    if (!selected) {
        shareOwnStore();
        return;
    }
    if (!m_bloc) return;
    if (idOf(m_bloc->state().selectedLocation) == id) return;
    m_justSentStoreId = id;
    QPointer<QuickSalePage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->m_justSentStoreId.reset();
    });
    m_bloc->add(QuickSaleLocationSelected{*selected});
}

// The header names the store the page works on: with none chosen in the application (a new
// person's turn on the till, "all stores" picked elsewhere), the point of sale's own store, when
// the application has it, becomes the application's.
void QuickSalePage::shareOwnStore() {
    if (!m_services.locations || !m_bloc || !isVisible() || m_services.locations->state().selected) return;
    const std::optional<QString> own = idOf(m_bloc->state().selectedLocation);
    if (!own) return;
    for (const Location &store : m_services.locations->state().locations) {
        if (store.id.trimmed() != own->trimmed()) continue;
        m_services.locations->select(store);
        return;
    }
}

bool QuickSalePage::requiresStoreSelection() const {
    if (!m_bloc) return false;
    const QuickSaleState &s = m_bloc->state();
    return s.locations.size() >= 2 && !s.selectedLocation;
}

void QuickSalePage::render() {
    if (!m_bloc || !m_stack) return;
    const QuickSaleState &state = m_bloc->state();
    renderFrame(state);
    if (m_stack->currentWidget() == m_catalogStep) renderCatalog(state);
}

void QuickSalePage::renderFrame(const QuickSaleState &state) {
    QWidget *current = m_catalogStep;
    if (state.isCatalogLoading) current = m_loadingView;
    else if (state.catalogError) current = m_errorView;
    else if (state.currentStep == 1) current = m_checkout;
    if (m_stack->currentWidget() != current) {
        const bool leavingCheckout = m_stack->currentWidget() == m_checkout;
        m_stack->setCurrentWidget(current);
        if (current == m_catalogStep && leavingCheckout && isVisible()) m_search->setFocus(Qt::OtherFocusReason);
        // The catalogue coming up after its loading starts in the search too.
        else if (current == m_catalogStep) focusSearchSoon();
    }
    if (state.catalogError) m_errorText->setText(*state.catalogError);
    m_checkout->setEmbedded(m_desktop);

    // Banners: in the desktop frame above everything but the error view; in the narrow form
    // inside the catalogue step.
    const bool desktopBanners = m_desktop && !state.catalogError;
    m_desktopNegativeBanner->setState(state, desktopBanners);
    m_mobileNegativeBanner->setState(state, !m_desktop);
    renderShiftBanner(state);
    m_desktopShiftBanner->setVisible(desktopBanners && state.shiftNotice);
    m_mobileShiftBanner->setVisible(!m_desktop && state.shiftNotice);
    m_desktopBanners->setVisible(desktopBanners && (m_desktopNegativeBanner->isVisibleTo(m_desktopBanners) ||
                                                    m_desktopShiftBanner->isVisibleTo(m_desktopBanners)));

    rebuildHeader(state);
    PageWithShellChrome::Chrome chrome;
    chrome.desktopHeader = m_header;
    if (state.isCatalogLoading || state.catalogError) chrome.mobileAppBar = m_loadingBar;
    else if (state.currentStep == 1) chrome.mobileAppBar = m_checkoutBar;
    else chrome.mobileAppBar = m_nuevaVenta;
    // The store chip above the catalogue is the page's store selector; the shell's strip would be a
    // second one showing another choice.
    chrome.showMobileStoreSelector = false;
    m_chrome->setChrome(chrome);
    m_checkoutBar->leading()->setEnabled(!state.isSubmitting);
}

void QuickSalePage::renderShiftBanner(const QuickSaleState &state) {
    const ShiftBannerLook look{state.shiftNotice, state.supersededByShiftServerId, state.closedRemotelyShiftServerId};
    if (m_shiftBannerLook && *m_shiftBannerLook == look) return;
    m_shiftBannerLook = look;
    QPointer<QuickSalePage> self(this);
    for (QWidget *slot : {m_desktopShiftBanner, m_mobileShiftBanner}) {
        for (QWidget *old : slot->findChildren<ShiftReconciliationBanner *>(Qt::FindDirectChildrenOnly)) {
            old->hide();
            old->deleteLater();
        }
        if (!state.shiftNotice) continue;
        slot->layout()->addWidget(new ShiftReconciliationBanner(
            *state.shiftNotice, state.supersededByShiftServerId, state.closedRemotelyShiftServerId,
            [self] {
                if (self && self->m_bloc) self->m_bloc->add(QuickSaleShiftNoticeDismissed{});
            },
            slot));
    }
}

void QuickSalePage::rebuildHeader(const QuickSaleState &state) {
    const HeaderLook look{state.activeShift, state.activeShiftLoading, state.isShiftTentative};
    if (m_header && m_headerLook && *m_headerLook == look) return;
    m_headerLook = look;
    // Headers the shell has handed back lie hidden under the page; they go now.
    for (const QPointer<QWidget> &old : std::as_const(m_oldHeaders))
        if (old && !old->isVisible() && old->parentWidget() == m_chrome) old->deleteLater();
    m_oldHeaders.removeIf([](const QPointer<QWidget> &old) { return !old; });
    rememberHeaderFocus();
    if (m_header) m_oldHeaders << m_header.data();

    QPointer<QuickSalePage> self(this);
    BrenmoDesktopHeader::Options options;
    options.icon = AppIcons::icon(AppIcon::pointOfSale, QColor::fromRgba(AppTheme::kPrimary), 22);
    options.title = QStringLiteral("Punto de venta");
    options.showStoreSelector = true;
    options.allowAllStores = false;
    options.actions = shiftHeaderActions(
        state.activeShift, state.activeShiftLoading,
        [self] {
            if (self) self->closeShift();
        },
        [self] {
            if (self) self->openShift();
        },
        m_services.auth);
    if (state.isShiftTentative) options.actions << new TentativeShiftChip;
    options.onStoreChanged = [self](const std::optional<Location> &store) {
        if (!self || !store || !self->m_bloc) return;
        // The application's store listener may have sent this store a moment ago.
        if (self->m_justSentStoreId == store->id) return;
        self->m_bloc->add(QuickSaleLocationSelected{*store});
    };
    m_header = new BrenmoDesktopHeader(std::move(options));
    m_header->setObjectName(QStringLiteral("pos_desktop_header"));
    m_header->installEventFilter(this);
    bindHeader();
}

bool QuickSalePage::CatalogKey::operator==(const CatalogKey &other) const {
    // Two sets share their data exactly when their first entries are one and the same (and two
    // empty sets have none).
    return data == other.data && size == other.size && storeId == other.storeId &&
           stocked.size() == other.stocked.size() && stocked.constBegin() == other.stocked.constBegin();
}

void QuickSalePage::renderCatalog(const QuickSaleState &state) {
    // Narrow-only and wide-only parts.
    m_locationChip->setVisible(!m_desktop);
    m_categoryStrip->setVisible(m_desktop);
    m_categoryHeading->setVisible(!m_desktop);
    m_ticketColumn->setVisible(m_desktop);
    m_scanButton->setText(QStringLiteral("Escanear"));
    // Wide windows centre the search area at most 1600 wide.
    m_searchArea->setMaximumWidth(m_wide ? poscatalog::kWideContentMaxWidth : QWIDGETSIZE_MAX);
    m_products->setCentred(m_wide);

    m_nuevaVenta->setState(state);
    m_locationChip->setState(state);
    showWarning(m_storeWarning, requiresStoreSelection()
                                    ? std::optional<QString>(QStringLiteral(
                                          "Selecciona una tienda para ver inventario y precios de esa ubicación."))
                                    : std::nullopt);
    showWarning(m_methodsWarning, state.paymentMethodsError);
    showWarning(m_inventoryWarning, state.inventoryLoadError);

    // The catalogue of the store, worked out again only when it changed.
    const CatalogKey key{state.products.constData(), state.products.size(), idOf(state.selectedLocation),
                         state.selectedLocation ? state.inventoryProductIdsAtLocation : QSet<QString>{}};
    if (!m_catalogKey || !(*m_catalogKey == key)) {
        // The key replaced may hold the last copy of a large stock set.
        if (m_catalogKey) asyncutil::letGoOffThread(std::exchange(m_catalogKey->stocked, {}));
        m_catalogKey = key;
        // Picked from what the key holds, by value: a large catalogue is picked on another thread.
        QuickSaleState picking;
        picking.products = state.products;
        picking.selectedLocation = state.selectedLocation;
        picking.inventoryProductIdsAtLocation = state.inventoryProductIdsAtLocation;
        m_index.setCatalogue([picking] { return picking.catalogProducts(); }, state.products.size(),
                             state.productCategories);
    } else {
        m_index.setCategories(state.productCategories);
    }

    QHash<QString, qint64> quantities;
    for (const CreateSaleLineRequest &line : state.items) quantities[line.productId] += line.quantity;
    m_products->productModel()->setQuantities(std::move(quantities));
    m_products->productModel()->setMoneyDecimals(checkout::decimalsOf(checkout::baseCurrencyInfo(state.currencies)));
    refreshProducts();

    m_customerCard->setState(state);
    // The desktop form has the customer in its ticket column: one card, not a second one here.
    m_customerCard->setVisible(!m_desktop && !state.items.isEmpty());
    m_ticketPanel->setState(state);
    m_cartBar->setState(state);
    const bool showBar = !m_desktop && m_cartBar->hasLines();
    // Wide windows have no bar: there it goes at once, not by sliding.
    m_cartBar->setShown(showBar, m_catalogStep->rect(), !m_desktop && isVisible());
    // The bar floats over the step's bottom edge: the column keeps that band free, so the customer
    // card sits above the bar and the list reaches down to the card.
    if (QLayout *column = m_customerCard->parentWidget()->layout())
        column->setContentsMargins(0, 0, 0, showBar ? PosFloatingCartBar::kRoom : 0);
}

void QuickSalePage::refreshProducts() {
    if (!m_bloc) return;
    const QuickSaleState &state = m_bloc->state();
    const QString query = poscatalog::effectiveSearchQuery(m_search->text());
    // A build under way filters its index for what the list shows, off this thread.
    m_index.setFilter(m_selectedCategoryKey, query);
    // Rows and catalogue come from one index, whichever is current.
    const std::shared_ptr<const poscatalog::Index> index = m_index.current();
    const bool filtered = m_filtered && !m_filtered->index.owner_before(index) && !index.owner_before(m_filtered->index) &&
                          m_filtered->category == m_selectedCategoryKey && m_filtered->query == query;
    if (!filtered) m_filtered = Filtered{index, m_selectedCategoryKey, query, index->filter(m_selectedCategoryKey, query)};
    QVector<int> rows = m_filtered->rows;
    const int shown = static_cast<int>(rows.size());
    m_products->productModel()->setProducts(index->catalog(), std::move(rows), index->productsKey());
    m_productCount->setText(countText(shown, QStringLiteral("producto"), QStringLiteral("productos")));
    m_categoryHeading->setText(poscatalog::categoryHeading(m_selectedCategoryKey));
    m_gridButton->setChecked(m_gridMode);
    m_listButton->setChecked(!m_gridMode);
    m_products->setGridMode(m_gridMode);

    if (m_desktop) {
        const QList<ProductCategory> categories =
            state.productCategories.isEmpty() ? poscatalog::defaultCategories() : state.productCategories;
        // The chips are rebuilt only when what they show changes, not on every key or cart change.
        if (!m_stripFilled || categories != m_shownCategories || index->counts() != m_shownCounts ||
            m_selectedCategoryKey != m_stripSelectedKey) {
            m_stripFilled = true;
            m_shownCategories = categories;
            m_shownCounts = index->counts();
            m_stripSelectedKey = m_selectedCategoryKey;
            m_categoryStrip->setData(m_selectedCategoryKey, m_shownCategories, m_shownCounts);
        }
    }

    if (shown > 0) {
        m_productsStack->setCurrentWidget(m_products);
        return;
    }
    // No empty view for a catalogue still being indexed.
    if (m_index.pending() && query.isEmpty()) return;
    const int emptyCase = !query.isEmpty() ? kNoResults : (state.selectedLocation ? kNoStoreProducts : kNoCatalog);
    if (emptyCase != m_emptyCase) {
        m_emptyCase = emptyCase;
        for (QWidget *old : m_emptyHolder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) old->deleteLater();
        QString title, help;
        switch (emptyCase) {
        case kNoResults:
            title = QStringLiteral("Sin resultados");
            help = QStringLiteral("Prueba otro término de búsqueda.");
            break;
        case kNoCatalog:
            title = QStringLiteral("Sin productos en catálogo");
            help = QStringLiteral("Cuando haya artículos activos, aparecerán en esta lista.");
            break;
        default:
            title = QStringLiteral("Sin productos para esta tienda");
            help = QStringLiteral("Aquí ves inventario de esta tienda, productos elaborados asignados a ella y servicios "
                                  "permitidos. Sincroniza inventario si falta algo.");
        }
        auto *empty = new BrenmoEmptyState(AppIcon::inbox, title, help, nullptr, m_emptyHolder);
        empty->setObjectName(QStringLiteral("catalog_empty_state"));
        m_emptyHolder->layout()->addWidget(empty);
    }
    m_productsStack->setCurrentWidget(m_emptyHolder);
}

void QuickSalePage::setCategory(const QString &key) {
    if (key == m_selectedCategoryKey) return;
    m_selectedCategoryKey = key;
    refreshProducts();
}

void QuickSalePage::setGridMode(bool grid) {
    m_gridMode = grid;
    refreshProducts();
}

// ---- Search field and barcodes

void QuickSalePage::onSearchTextChanged() {
    if (m_suppressSearchListener) return;
    if (m_scanner && m_scanner->mayBeginScan()) {
        // A lone digit may be a scanner's first key, taken back by the next one: filtering the
        // whole catalogue for it and then again for its taking back costs a frame or two at every
        // scan. The list follows once the burst's gap has passed without a second key.
        QPointer<QuickSalePage> self(this);
        m_searchSettle = m_scanner->newAlarm([self] {
            if (self) self->refreshProducts();
        });
        m_searchSettle->start(BarcodeScannerService::kMaxInterKeyGapMs + 1);
    } else {
        if (m_searchSettle) m_searchSettle->stop();
        refreshProducts();
    }
    m_barcodeDebounce.stop();
    if (poscatalog::isTypedBarcode(m_search->text().trimmed())) m_barcodeDebounce.start();
}

bool QuickSalePage::addTheOnlyProductFound() {
    if (!m_products->isVisible() || poscatalog::effectiveSearchQuery(m_search->text()).isEmpty() ||
        m_products->productModel()->rowCount() != 1)
        return false;
    const Product product = m_products->productModel()->productAt(0);
    if (!PosProductListModel::hasPrice(product)) return true;
    addProduct(product);
    // As after a scan: the next name typed is a search of its own, not the end of this one.
    m_search->clear();
    return true;
}

void QuickSalePage::emptySearchFieldQuietly() {
    m_suppressSearchListener = true;
    m_search->clear();
    m_suppressSearchListener = false;
}

void QuickSalePage::consumeSearchFieldAsBarcode(const QString &code) {
    emptySearchFieldQuietly();
    m_barcodeDebounce.stop();
    settleFocusForScan();
    refreshProducts();
    lookupBarcodeAndAdd(code.trimmed());
}

void QuickSalePage::settleFocusForScan() {
    QWidget *focused = QApplication::focusWidget();
    const bool ours = focused && isAncestorOf(focused);
    // No on-screen keyboard to put away on a desktop, in the narrow form either: the hands stay on
    // the keyboard and the next letters typed are a search.
    if (m_search->isVisible() && (ours || (!focused && isActiveWindow()))) {
        m_search->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (ours) focused->clearFocus();
}

void QuickSalePage::handleBarcodeScan(const QString &code) {
    // A burst whose characters reached the search (a code led by a letter, or a name typed as
    // fast as a scanner) is in the field as typed.
    const bool typedInSearch = m_search->hasFocus() && m_search->text().trimmed() == code.trimmed();
    settleFocusForScan();
    emptySearchFieldQuietly();
    m_barcodeDebounce.stop();
    refreshProducts();
    lookupBarcodeAndAdd(code.trimmed(), typedInSearch);
}

void QuickSalePage::onScannerButtonPressed() {
    m_search->setFocus(Qt::OtherFocusReason);
    m_search->clear();
}

QCoro::Task<> QuickSalePage::lookupBarcodeAndAdd(QString code, bool typedInSearch) {
    if (!m_bloc) co_return;
    // One lookup at a time, and none lost: a code that arrives meanwhile (the catalogue's reads
    // are slow right after the page comes back, the server out of reach) waits its turn; so does
    // every code while the catalogue is being read again.
    m_waitingCodes.append({std::move(code), typedInSearch});
    if (m_lookupBusy || !readyForLookups(m_bloc->state())) co_return;
    co_await lookUpWaitingCodes();
}

QCoro::Task<> QuickSalePage::lookUpWaitingCodes() {
    if (m_lookupBusy) co_return;
    m_lookupBusy = true;
    QPointer<QuickSalePage> self(this);
    while (self && m_bloc && readyForLookups(m_bloc->state()) && !m_waitingCodes.isEmpty()) {
        const WaitingCode next = m_waitingCodes.takeFirst();
        co_await lookUpOneCode(next.code, next.typedInSearch);
    }
    if (self) m_lookupBusy = false;
}

bool QuickSalePage::readyForLookups(const QuickSaleState &state) {
    // The store's stock (what is sold there) is read with its shift, after the catalogue.
    return !state.isCatalogLoading && !state.activeShiftLoading;
}

QCoro::Task<> QuickSalePage::lookUpOneCode(QString code, bool typedInSearch) {
    if (requiresStoreSelection()) {
        showBrenmoSnackbar(this,
                           QStringLiteral("Tienes más de una tienda: selecciona cuál antes de escanear o agregar productos."),
                           SnackbarType::warning);
        co_return;
    }
    QPointer<QuickSalePage> self(this);
    const std::shared_ptr<CatalogRepository> catalog = m_services.catalog;
    std::optional<Product> product;
    bool failed = false;
    try {
        if (!catalog) throw std::logic_error("sin repositorio de catálogo");
        product = co_await catalog->getProductByBarcode(code);
    } catch (...) {
        LOG_WARN("QuickSalePage.lookupBarcodeAndAdd") << describeError(std::current_exception());
        failed = true;
    }
    if (!self || !m_bloc) co_return;
    if (failed) {
        showBrenmoSnackbar(this, QStringLiteral("Error al buscar el producto"), SnackbarType::error);
        co_return;
    }
    if (!product) {
        // No code of a product: a name typed into the search, unless the cashier has typed on.
        if (typedInSearch && m_search->text().isEmpty()) {
            m_search->setText(code);
            // The list is read at once: a filter the text change left for later is done now.
            if (m_searchSettle) m_searchSettle->stop();
            refreshProducts();
            if (addTheOnlyProductFound() || m_products->productModel()->rowCount() > 1) co_return;
        }
        showBrenmoSnackbar(this, QStringLiteral("Producto no encontrado"), SnackbarType::error);
        co_return;
    }
    const QuickSaleState &state = m_bloc->state();
    const bool sellable = state.selectedLocation
                              ? product->isSellableAtStore(state.selectedLocation->id, state.inventoryProductIdsAtLocation)
                              : product->isOnSale();
    if (!sellable) {
        showBrenmoSnackbar(this, QStringLiteral("Producto no disponible para esta tienda."), SnackbarType::warning);
        co_return;
    }
    if (!PosProductListModel::hasPrice(*product)) {
        Haptics::heavyImpact();
        showBrenmoSnackbar(this, QStringLiteral("Este producto no tiene precio de venta."), SnackbarType::error);
        co_return;
    }
    Haptics::lightImpact();
    CreateSaleLineRequest line;
    line.productId = product->id;
    line.productName = product->name;
    line.quantity = 1;
    line.unitPrice = product->price;
    line.discount = 0;
    m_bloc->add(QuickSaleLineAdded{line});
}

// ---- Product actions

void QuickSalePage::addProduct(const Product &product) {
    if (!m_bloc) return;
    if (requiresStoreSelection()) {
        showBrenmoSnackbar(this, QStringLiteral("Selecciona una tienda antes de agregar productos al carrito."),
                           SnackbarType::warning);
        return;
    }
    Haptics::lightImpact();
    CreateSaleLineRequest line;
    line.productId = product.id;
    line.productName = product.name;
    line.quantity = 1;
    line.unitPrice = product.price;
    line.discount = 0;
    m_bloc->add(QuickSaleLineAdded{line});
}

std::optional<double> QuickSalePage::unitPriceForTakingOne(const Product &product) const {
    if (m_bloc) {
        for (const CreateSaleLineRequest &line : m_bloc->state().items) {
            if (line.productId != product.id) continue;
            if (line.unitPrice) return line.unitPrice;
            break;
        }
    }
    return product.price;
}

void QuickSalePage::takeOne(const Product &product) {
    if (!m_bloc) return;
    // From a row with a light tap; a tile takes it off silently.
    if (!m_products->gridMode()) Haptics::lightImpact();
    m_bloc->add(QuickSaleProductDecrement{product.id, unitPriceForTakingOne(product)});
}

void QuickSalePage::setProductQuantity(const QString &productId, qint64 quantity) {
    if (!m_bloc) return;
    if (requiresStoreSelection()) {
        showBrenmoSnackbar(this, QStringLiteral("Selecciona una tienda antes de cambiar cantidades."), SnackbarType::warning);
        return;
    }
    // The product by id: the field belongs to it, whatever row shows it now.
    const Product *product = nullptr;
    if (const auto &catalog = m_index.current()->catalog()) {
        for (const Product &p : *catalog)
            if (p.id == productId) {
                product = &p;
                break;
            }
    }
    if (!product) return;
    const bool hasPrice = PosProductListModel::hasPrice(*product);
    if (quantity < 1 || hasPrice) {
        Haptics::selectionClick();
        m_bloc->add(QuickSaleProductQuantitySet{product->id, product->name,
                                                hasPrice ? product->price : std::nullopt, quantity});
        return;
    }
    Haptics::heavyImpact();
    showBrenmoSnackbar(this, QStringLiteral("Este producto no tiene precio de venta."), SnackbarType::error);
}

// ---- Checkout entry and back action

void QuickSalePage::enterCheckout(bool fromMobileBar) {
    if (!m_bloc) return;
    const QuickSaleState &state = m_bloc->state();
    // No sale goes into no shift: with none open the checkout does not open. A shift being read
    // again lets it open; the confirmation then waits for the read.
    const std::optional<QString> noShift =
        state.canGoCheckout() && !state.activeShiftLoading ? state.shiftBlockedReason() : std::nullopt;
    if (noShift) {
        if (fromMobileBar) Haptics::heavyImpact();
        showBrenmoSnackbar(this, *noShift, SnackbarType::warning);
        return;
    }
    if (state.canGoCheckout()) {
        if (fromMobileBar) Haptics::mediumImpact();
        m_bloc->add(QuickSaleStepChanged{1});
        return;
    }
    if (fromMobileBar) Haptics::heavyImpact();
    QString text;
    if (requiresStoreSelection()) text = QStringLiteral("Selecciona la tienda antes de cobrar.");
    else if (!state.selectedLocation) text = QStringLiteral("Selecciona una tienda.");
    else if (state.items.isEmpty()) text = QStringLiteral("Agrega al menos un producto.");
    else text = QStringLiteral("El total debe ser mayor que cero.");
    showBrenmoSnackbar(this, text, SnackbarType::warning);
}

bool QuickSalePage::handleBack() {
    if (!m_bloc) return false;
    const QuickSaleState &state = m_bloc->state();
    if (state.currentStep != 1 || state.isCatalogLoading || state.catalogError) return false;
    if (!state.isSubmitting) m_bloc->add(QuickSaleStepChanged{0});
    return true;
}

// ---- Shift

QCoro::Task<> QuickSalePage::openShift() {
    if (!m_bloc) co_return;
    const QuickSaleState state = m_bloc->state();
    if (!state.selectedLocation) {
        showBrenmoSnackbar(this, QStringLiteral("Selecciona una tienda antes de abrir turno."), SnackbarType::warning);
        co_return;
    }
    bool ok = false;
    qint64 storeId = state.selectedLocation->id.trimmed().toLongLong(&ok);
    if (!ok) storeId = 0;
    if (storeId == 0) {
        showBrenmoSnackbar(this, QStringLiteral("La tienda seleccionada no tiene un identificador válido."),
                           SnackbarType::error);
        co_return;
    }
    QPointer<QuickSalePage> self(this);
    std::optional<Shift> opened;
    try {
        opened = co_await showOpenShiftDialog(this, storeId, state.selectedLocation->name);
    } catch (...) {
        LOG_WARN("QuickSalePage.openShift") << describeError(std::current_exception());
        co_return;
    }
    if (!self || !m_bloc || !opened) co_return;
    m_bloc->add(QuickSaleActiveShiftApplyOpened{*opened});
}

QCoro::Task<> QuickSalePage::closeShift() {
    if (!m_bloc) co_return;
    const std::optional<Shift> shift = m_bloc->state().activeShift;
    if (!shift || shift->status != ShiftStatus::open) co_return;
    QPointer<Router> router = m_services.router ? m_services.router.data() : Router::of(this);
    if (!router) co_return;
    QPointer<QuickSalePage> self(this);
    std::any result;
    try {
        result = co_await router->push(QStringLiteral("/shift/close"), std::make_shared<const Shift>(*shift));
    } catch (...) {
        LOG_WARN("QuickSalePage.closeShift") << describeError(std::current_exception());
        co_return;
    }
    if (!self || !m_bloc) co_return;
    const bool *closed = std::any_cast<bool>(&result);
    if (closed && *closed) m_bloc->add(QuickSaleActiveShiftRefreshRequested{});
}

// ---- After a sale

QList<checkout::GivenChange> QuickSalePage::changeOf(const QuickSaleState &state) {
    return checkout::changeGiven(state);
}

Sale QuickSalePage::saleForReceipt(Sale sale, const QuickSaleState &state, const std::optional<QString> &cashierName) {
    if (state.selectedLocation) {
        if (!sale.locationName || sale.locationName->trimmed().isEmpty()) sale.locationName = state.selectedLocation->name;
        if (!sale.locationId) sale.locationId = state.selectedLocation->id;
    }
    if ((!sale.userName || sale.userName->trimmed().isEmpty()) && cashierName && !cashierName->trimmed().isEmpty())
        sale.userName = cashierName;
    for (SaleOrderPayment &payment : sale.payments) {
        if (payment.paymentMethodName && !payment.paymentMethodName->trimmed().isEmpty()) continue;
        if (!payment.paymentMethodId) continue;
        for (const PaymentMethod &method : state.activePaymentMethods) {
            if (method.id == *payment.paymentMethodId) {
                payment.paymentMethodName = method.name;
                break;
            }
        }
    }
    return sale;
}

QCoro::Task<> QuickSalePage::onPosSaleConfirmed(Sale sale, QList<checkout::GivenChange> change, int baseDecimals) {
    QPointer<QuickSalePage> self(this);
    try {
        co_await showPosSaleConfirmedDialog(this, std::move(sale), std::move(change), baseDecimals);
    } catch (...) {
        LOG_WARN("QuickSalePage.onPosSaleConfirmed") << describeError(std::current_exception());
    }
    if (!self) co_return;
    m_checkout->discountField()->setText(QStringLiteral("0"));
    m_search->clear();
    if (!m_bloc) co_return;
    m_bloc->add(QuickSalePosResetAfterSale{});
    if (m_onSaleCompleted) m_onSaleCompleted();
}
