/*
 * Frames the shell's pages in a desktop or a mobile form and fits the parts a page publishes into
 * it. PosShell creates the chrome controller; PosShellView builds the form that suits the current
 * layout around the one navigator widget and moves that navigator when the form changes. Both
 * forms follow the controller's changed signal: the desktop header slot swaps or fades headers,
 * the mobile form updates its bar, store strip and floating action. Widgets that come from a page
 * are borrowed, and return through PageWithShellChrome::giveBack when they are replaced or the
 * form is destroyed.
 */
#include "app/shell/pos_shell.h"

#include "app/lirvane_app.h"
#include "app/shell/mobile_store_selector_strip.h"
#include "app/shell/page_app_bar.h"
#include "app/theme/app_icons.h"
#include "app/theme/app_theme.h"
#include "features/app_version/presentation/app_version_update_banner.h"
#include "features/sales/presentation/sales_module/sales_layout.h"
#include "features/sales/presentation/sales_module/sales_module_drawer_content.h"
#include "features/sales/presentation/sales_module/sales_module_sidebar.h"
#include "features/sync/presentation/offline_banner.h"
#include "shared/widgets/first_control.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr const char *kShellBackground = "#F4F6F5";
constexpr const char *kPageArea = "#F2F2F7";

// Colours only the widget itself, since the rule selects it by its object name.
// WA_StyledBackground is what makes a plain QWidget paint that colour. The widget is returned so
// that a call can wrap its creation.
QWidget *filled(QWidget *widget, const char *objectName, const char *color) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QStringLiteral("#%1 { background: %2; }").arg(QLatin1String(objectName), QLatin1String(color)));
    return widget;
}

// The button has no parent yet; the PageAppBar that receives it takes it over. With an empty
// callback a click does nothing.
QToolButton *menuButton(std::function<void()> openDrawer) {
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("shell_menu_button"));
    button->setToolTip(QStringLiteral("Menú"));
    button->setAccessibleName(QStringLiteral("Menú"));
    button->setAutoRaise(true);
    button->setIcon(AppIcons::icon(AppIcon::menu, QColor::fromRgba(AppTheme::kText), 24));
    button->setIconSize(QSize(24, 24));
    QObject::connect(button, &QToolButton::clicked, button, [openDrawer = std::move(openDrawer)] {
        if (openDrawer) openDrawer();
    });
    return button;
}

// The white side drawer of the mobile form, over a dimmed page; a tap on the dimmed part or Esc
// closes it.
class ShellDrawer : public QWidget {
public:
    static constexpr int kMaxWidth = 304;

    explicit ShellDrawer(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("shell_drawer"));
        setFocusPolicy(Qt::StrongFocus);
        m_panel = new QWidget(this);
        m_panel->setObjectName(QStringLiteral("shell_drawer_panel"));
        auto *layout = new QVBoxLayout(m_panel);
        layout->setContentsMargins(0, 24, 0, 0);
        auto *content = new SalesModuleDrawerContent(true, m_panel);
        // Every action of the menu closes the drawer before it navigates.
        connect(content, &SalesModuleDrawerContent::closeRequested, this, &ShellDrawer::close);
        layout->addWidget(content);
        hide();
    }

    void open() {
        // The control that opened it (the menu button) gets the focus back when it closes.
        m_returnFocus = window()->focusWidget();
        // The drawer is in no layout, and the shell resizes it only while it is visible, so it
        // takes the parent's current size at each opening.
        setGeometry(parentWidget()->rect());
        place();
        show();
        raise();
        // The menu starts on its first entry; Esc still reaches the drawer from there. Entries
        // shown by their access rights as the drawer first appears become visible only on the
        // next pass of the event loop: until then the drawer holds the keys.
        if (firstcontrol::focus(m_panel)) return;
        setFocus();
        // The second attempt is dropped when the drawer was closed meanwhile or the focus has
        // moved elsewhere, so it never pulls the focus away from the user.
        QTimer::singleShot(0, this, [self = QPointer<ShellDrawer>(this)] {
            if (self && self->isVisible() && self->hasFocus()) firstcontrol::focus(self->m_panel);
        });
    }
    // Hides QWidget::close() and does not override it: a call through a QWidget pointer would skip
    // the return of the focus.
    void close() {
        // Hiding comes first because Qt moves the focus off a widget it hides; the focus set below
        // then has the last word.
        hide();
        if (QWidget *back = m_returnFocus.data(); back && back->isVisible() && back->isEnabled())
            back->setFocus(Qt::OtherFocusReason);
        else if (parentWidget())
            parentWidget()->setFocus();
        m_returnFocus = nullptr;
    }

protected:
    bool event(QEvent *event) override {
        // Esc closes the drawer before it can go back a page.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Accepting the override makes Qt deliver Esc as an ordinary key press instead of a
            // shortcut, and keyPressEvent() then closes the drawer.
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override {
        // Presses on an empty spot of the panel can also arrive here, so the position decides
        // whether to close.
        if (!m_panel->geometry().contains(event->position().toPoint())) close();
    }
    void resizeEvent(QResizeEvent *) override { place(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // An alpha of 0x66 is 102 of 255, so the page below is dimmed with 40% black.
        p.fillRect(rect(), QColor(0, 0, 0, 0x66));
        // Flat and white, with the outer corners curved.
        const QRectF panel = m_panel->geometry();
        // Each curve starts 24 pixels before its corner. On a panel 304 wide the top edge runs to
        // x = 280 and the curve meets the right edge at y = 24.
        constexpr qreal r = 24;
        QPainterPath path;
        path.moveTo(panel.topLeft());
        path.lineTo(panel.right() - r, panel.top());
        path.quadTo(panel.topRight(), QPointF(panel.right(), panel.top() + r));
        path.lineTo(panel.right(), panel.bottom() - r);
        path.quadTo(panel.bottomRight(), QPointF(panel.right() - r, panel.bottom()));
        path.lineTo(panel.bottomLeft());
        path.closeSubpath();
        p.fillPath(path, Qt::white);
    }

private:
    // Leaves at least 56 pixels of the dimmed page to tap wherever the width allows it: a shell
    // 360 wide gives a panel of 304, one 320 wide gives 264, and one below 56 gives 0.
    void place() { m_panel->setGeometry(0, 0, std::min(kMaxWidth, std::max(0, width() - 56)), height()); }

    QWidget *m_panel;
    QPointer<QWidget> m_returnFocus;
};

// The desktop form: offline banner and version notice across the top, then the side menu and,
// to its right, the header slot over the page area.
class DesktopShell : public QWidget {
public:
    DesktopShell(ShellChromeController *controller, QWidget *child, QWidget *parent) : QWidget(parent) {
        filled(this, "desktop_shell", kShellBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new OfflineBanner(this, OfflineBanner::SyncControl::headerIndicator));
        column->addWidget(new AppVersionUpdateBanner(this));
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(new SalesModuleSidebar(this));
        auto *main = new QVBoxLayout;
        main->setSpacing(0);
        m_header = new ShellDesktopHeaderSlot(controller, this);
        main->addWidget(m_header);
        auto *pageArea = filled(new QWidget(this), "shell_page_area", kPageArea);
        auto *pageLayout = new QVBoxLayout(pageArea);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        child->setParent(pageArea);
        pageLayout->addWidget(child);
        // Qt hides a widget that gets a new parent, so the navigator must be shown again.
        child->show();
        main->addWidget(pageArea, 1);
        row->addLayout(main, 1);
        column->addLayout(row, 1);
    }

private:
    ShellDesktopHeaderSlot *m_header;
};

// The mobile form: app bar, offline banner, version notice, the store strip when the page asks
// for it, the page, the floating action and the drawer. It follows every change of the chrome.
class MobileShell : public QWidget {
public:
    MobileShell(ShellChromeController *controller, QWidget *child, QWidget *parent)
        : QWidget(parent), m_controller(controller) {
        filled(this, "mobile_shell", kShellBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_appBarSlot = new QVBoxLayout;
        m_appBarSlot->setContentsMargins(0, 0, 0, 0);
        column->addLayout(m_appBarSlot);
        column->addWidget(new OfflineBanner(this));
        column->addWidget(new AppVersionUpdateBanner(this));
        m_strip = new BrenmoMobileStoreSelectorStrip(this);
        column->addWidget(m_strip);
        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("mobile_shell_body"));
        auto *bodyLayout = new QVBoxLayout(m_body);
        bodyLayout->setContentsMargins(0, 0, 0, 0);
        child->setParent(m_body);
        bodyLayout->addWidget(child);
        child->show();
        column->addWidget(m_body, 1);
        // The floating action keeps its corner whenever the page area changes size.
        m_body->installEventFilter(this);
        // Kept out of the column, so that it can lie over the bar, the strip and the page
        // together.
        m_drawer = new ShellDrawer(this);
        if (controller) connect(controller, &ShellChromeController::changed, this, [this] { rebuild(); });
        // Comes last because it uses the strip, the body and the drawer. It also puts up the
        // default app bar when there is no controller.
        rebuild();
    }

    // Runs before QWidget's destructor deletes the children, which is the last moment to take the
    // page's widgets out of this tree.
    ~MobileShell() override {
        // The page's parts go back to it; the default bar and the menu button are ours.
        if (m_appBar && m_appBarIsPages) {
            // The menu button is removed first, or it would travel back with the page's bar and
            // still point at this shell.
            m_appBar->setFallbackLeading(nullptr);
            PageWithShellChrome::giveBack(m_appBar);
        }
        if (m_fab) PageWithShellChrome::giveBack(m_fab);
    }

    void openDrawer() { m_drawer->open(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_body && event->type() == QEvent::Resize) placeFab();
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        if (m_drawer->isVisible()) m_drawer->setGeometry(rect());
        placeFab();
    }
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        // A strip that has hidden itself for lack of stores gets no show event of its own and
        // could not bind itself, so the shell does it.
        if (!m_strip->isBound()) {
            if (auto *app = LirvaneApp::of(this)) m_strip->bind(app->locationCubit());
        }
        placeFab();
    }

private:
    // Brings the bar, strip and floating action in line with the current chrome. It runs at each
    // change of the controller, so parts that stayed the same are kept and not built anew.
    void rebuild() {
        const ShellChromeConfig config = m_controller ? m_controller->config() : ShellChromeConfig{};
        // App bar.
        PageAppBar *pageBar = config.mobileAppBar;
        // A page's bar stays only if the same bar is still published; the default bar stays as
        // long as no page publishes one. If the page's bar was destroyed, m_appBar is null and
        // m_appBarIsPages still true, so a new bar is put up.
        const bool sameBar = m_appBarIsPages ? (pageBar && pageBar == m_appBar) : (!pageBar && m_appBar);
        if (!sameBar) {
            if (m_appBar) {
                m_appBarSlot->removeWidget(m_appBar);
                if (m_appBarIsPages) {
                    m_appBar->setFallbackLeading(nullptr);
                    PageWithShellChrome::giveBack(m_appBar);
                } else {
                    delete m_appBar.data();
                }
            }
            // The menu button is removed with deleteLater and can briefly outlive the shell; the
            // guarded pointer makes its callback do nothing then.
            QPointer<MobileShell> self(this);
            m_appBar = shellMobileAppBar(pageBar, [self] {
                if (self) self->openDrawer();
            });
            m_appBarIsPages = pageBar != nullptr;
            m_appBar->setParent(this);
            m_appBarSlot->addWidget(m_appBar);
            m_appBar->show();
        }
        // Store strip.
        m_strip->setWanted(config.showMobileStoreSelector);
        // Floating action.
        if (m_fab != config.floatingActionButton) {
            if (m_fab) PageWithShellChrome::giveBack(m_fab);
            m_fab = config.floatingActionButton;
        }
        m_fabLocation = config.floatingActionButtonLocation;
        if (m_fab) {
            m_fab->setParent(m_body);
            m_fab->show();
        }
        placeFab();
    }

    void placeFab() {
        // An action that now has another parent is no longer this shell's to position.
        if (m_fab && m_fab->parentWidget() == m_body) placeFloatingActionIn(m_body, m_fab, m_fabLocation);
        // A bar that was just added is stacked above its older siblings, so the drawer is raised
        // again to stay over it.
        m_drawer->raise();
    }

    QPointer<ShellChromeController> m_controller;
    QVBoxLayout *m_appBarSlot = nullptr;
    QPointer<PageAppBar> m_appBar;
    // Decides how the bar is let go: true means it is given back to its page, false means it is
    // the default bar and is deleted here.
    bool m_appBarIsPages = false;
    BrenmoMobileStoreSelectorStrip *m_strip = nullptr;
    QWidget *m_body = nullptr;
    QPointer<QWidget> m_fab;
    std::optional<FloatingActionLocation> m_fabLocation;
    ShellDrawer *m_drawer = nullptr;
};
}  // namespace

// Gives the bar to show in the mobile form. Without a page bar it makes a new one whose menu
// button is a real leading control, and the caller takes that bar over. A page bar gets the button
// only as a fallback, so a later setFallbackLeading(nullptr) restores it.
PageAppBar *shellMobileAppBar(PageAppBar *pageBar, std::function<void()> openDrawer) {
    if (!pageBar) {
        auto *bar = new PageAppBar(PageAppBar::Options{QStringLiteral("Lirvane"), menuButton(std::move(openDrawer)), {}, nullptr, {}, {}});
        bar->setObjectName(QStringLiteral("shell_default_app_bar"));
        return bar;
    }
    // The page's own leading control wins; it never gets an automatic back button.
    if (!pageBar->hasOwnLeading()) pageBar->setFallbackLeading(menuButton(std::move(openDrawer)));
    return pageBar;
}

// --- header slot ---------------------------------------------------------------------------

ShellDesktopHeaderSlot::ShellDesktopHeaderSlot(ShellChromeController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("shell_header_slot"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    // The same name that display() derives for no header, so the first header counts as a change
    // of kind and fades in.
    m_currentKind = "_NoHeader";
    if (controller) {
        connect(controller, &ShellChromeController::changed, this, [this] {
            display(m_controller ? m_controller->config().desktopHeader.data() : nullptr);
        });
        // Picks up a header that was published before this slot existed.
        display(controller->config().desktopHeader);
    }
}

// Headers that are still fading out are borrowed just like the current one. All go back before
// QWidget's destructor would delete them as children.
ShellDesktopHeaderSlot::~ShellDesktopHeaderSlot() {
    for (const auto &leaving : std::as_const(m_leaving)) release(leaving);
    release(m_current);
}

// A header destroyed during its fade leaves a null pointer in the list, which is not counted.
int ShellDesktopHeaderSlot::leavingCount() const {
    int n = 0;
    for (const auto &leaving : m_leaving) n += leaving ? 1 : 0;
    return n;
}

// Takes the header out of the grid and hands it back. Clearing the effect ends a running fade, so
// the header does not return half transparent.
void ShellDesktopHeaderSlot::release(QWidget *header) {
    if (!header) return;
    m_grid->removeWidget(header);
    header->setGraphicsEffect(nullptr);
    PageWithShellChrome::giveBack(header);
}

// Replaces the shown header. The class name decides how: two headers of the same class swap at
// once, so moving between pages with a ShellDefaultDesktopHeader does not flicker, while a
// different class, or a change from or to no header, fades.
void ShellDesktopHeaderSlot::display(QWidget *header) {
    if (header == m_current) return;
    const QByteArray kind = header ? QByteArray(header->metaObject()->className()) : QByteArray("_NoHeader");
    QPointer<QWidget> old = m_current;
    m_current = header;
    if (header) {
        m_leaving.removeAll(header);
        // It may still be fading out from an earlier change: it stays, fully opaque.
        header->setGraphicsEffect(nullptr);
        header->setParent(this);
        // The old and the new header share one cell, so they overlap during the fade and do not
        // stand side by side.
        m_grid->addWidget(header, 0, 0);
        header->show();
    }
    const bool fade = kind != m_currentKind;
    m_currentKind = kind;
    if (!fade) {
        // The old pointer may be null if its header was destroyed while shown; release() ignores
        // that.
        release(old);
        return;
    }
    // The animation is a child of the effect it drives, so replacing or clearing the target's
    // effect also ends its fade.
    auto animate = [](QWidget *target, qreal from, qreal to) {
        auto *effect = new QGraphicsOpacityEffect(target);
        effect->setOpacity(from);
        target->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setDuration(kFadeMs);
        animation->setStartValue(from);
        animation->setEndValue(to);
        return animation;
    };
    if (old) {
        m_leaving.append(old);
        QPropertyAnimation *out = animate(old, 1.0, 0.0);
        connect(out, &QPropertyAnimation::finished, this, [this, old] {
            // Removing the effect deletes the animation, so not from inside its own signal.
            QMetaObject::invokeMethod(this, [this, old] {
                // The header may have been destroyed or shown again before this queued call runs;
                // one that is current again must not be given back.
                if (!old || old == m_current) return;
                m_leaving.removeAll(old);
                release(old);
            }, Qt::QueuedConnection);
        });
        out->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (header) {
        QPropertyAnimation *in = animate(header, 0.0, 1.0);
        QPointer<QWidget> target(header);
        // With the header as context, the connection goes away together with it. At the end the
        // effect is removed, so the header is painted directly again.
        connect(in, &QPropertyAnimation::finished, header, [target] {
            if (!target) return;
            QMetaObject::invokeMethod(target, [target] {
                if (target) target->setGraphicsEffect(nullptr);
            }, Qt::QueuedConnection);
        });
        in->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// --- shell view ----------------------------------------------------------------------------

PosShellView::PosShellView(ShellChromeController *controller, QWidget *child, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_child(child) {
    setObjectName(QStringLiteral("pos_shell_view"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // A first choice, made before the view is shown; the resize and show events repeat it once the
    // real size is known.
    chooseForm();
}

void PosShellView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    chooseForm();
}

void PosShellView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    chooseForm();
}

// Builds the form that fits the layout, and does nothing while the present one still fits. It is
// called at each resize, so that early return is what keeps the form and its state alive.
void PosShellView::chooseForm() {
    const bool desktop = salesDesktopLayoutActive(this);
    if (m_form && desktop == m_desktop) return;
    m_desktop = desktop;
    if (m_form) {
        // The navigator (and the open pages with it) moves to the new form.
        if (m_child) m_child->setParent(this);
        m_layout->removeWidget(m_form);
        // Deleted at once and not later: the old form's destructor gives the page's parts back
        // here, before the new form takes them from the controller. The navigator has already been
        // moved out and survives.
        delete m_form;
        m_form = nullptr;
    }
    // If the navigator has been destroyed there is nothing to frame, and the view stays empty.
    if (!m_child) return;
    if (desktop) {
        m_form = new DesktopShell(m_controller, m_child, this);
    } else {
        m_form = new MobileShell(m_controller, m_child, this);
    }
    m_layout->addWidget(m_form);
    m_form->show();
}

// The base starts with a null controller because the real one is a child of this widget and can
// only be created once the base exists. setController() then supplies it before the view is built.
PosShell::PosShell(QWidget *navigator, QWidget *parent) : ShellChromeScope(nullptr, parent) {
    setObjectName(QStringLiteral("pos_shell"));
    // One controller per shell, starting with the empty chrome.
    auto *controller = new ShellChromeController({}, this);
    setController(controller);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new PosShellView(controller, navigator, this);
    layout->addWidget(m_view);
}
