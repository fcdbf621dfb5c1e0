/*
 * Carries the chrome of the topmost page to the shell around it. A wrapper finds its controller by
 * walking up to the nearest scope, on a change of its own parent and on every show, then publishes
 * its parts from a zero timer. The controller stores them and signals only real differences, and
 * that signal makes each connected wrapper consider publishing again. The widgets themselves move
 * between page and shell by reparenting, so a part's current parent tells whose hands it is in.
 */
#include "app/shell/shell_chrome.h"

#include "app/router/router.h"
#include "app/shell/page_app_bar.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

// A part deleted in the meantime reads as null through its QPointer, so a stored config whose
// header has died equals one without a header.
bool ShellChromeConfig::sameAs(const ShellChromeConfig &other) const {
    return desktopHeader == other.desktopHeader && mobileAppBar == other.mobileAppBar &&
           floatingActionButton == other.floatingActionButton &&
           floatingActionButtonLocation == other.floatingActionButtonLocation &&
           showMobileStoreSelector == other.showMobileStoreSelector;
}

ShellChromeController::ShellChromeController(ShellChromeConfig initial, QObject *parent)
    : QObject(parent), m_config(std::move(initial)) {}

void ShellChromeController::setConfig(const ShellChromeConfig &config) {
    if (m_config.sameAs(config)) return;
    // Stored before the signal, so a slot that reads config() already sees the new parts.
    m_config = config;
    Q_EMIT changed();
}

ShellChromeScope::ShellChromeScope(ShellChromeController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller) {}

ShellChromeController *ShellChromeScope::maybeOf(const QWidget *widget) {
    // Starts at the widget itself, so a scope asked about itself answers with its own controller.
    // The nearest scope decides even when its controller is null; outer scopes are not tried.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<const ShellChromeScope *>(w)) return scope->controller();
    }
    return nullptr;
}

ShellChromeController *ShellChromeScope::of(const QWidget *widget) {
    ShellChromeController *controller = maybeOf(widget);
    Q_ASSERT_X(controller, "ShellChromeScope::of", "no shell above this widget");
    return controller;
}

void placeFloatingActionIn(QWidget *host, QWidget *fab, std::optional<FloatingActionLocation> location) {
    if (!host || !fab) return;
    constexpr int kMargin = 16;
    fab->adjustSize();
    const QSize size = fab->sizeHint().expandedTo(fab->minimumSize());
    fab->resize(size);
    // A 56 x 56 action in a 400 x 800 host gets y = 800 - 56 - 16 = 728, and x = 328 at the end,
    // 172 in the centre or 16 at the start.
    const int y = host->height() - size.height() - kMargin;
    int x = host->width() - size.width() - kMargin;
    switch (location.value_or(FloatingActionLocation::endFloat)) {
    case FloatingActionLocation::centerFloat: x = (host->width() - size.width()) / 2; break;
    case FloatingActionLocation::startFloat: x = kMargin; break;
    case FloatingActionLocation::endFloat: break;
    }
    fab->move(std::max(0, x), std::max(0, y));
    fab->raise();
}

PageWithShellChrome::PageWithShellChrome(Chrome chrome, QWidget *body, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page_with_shell_chrome"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_chrome = chrome;
    for (QWidget *part : {chrome.desktopHeader, static_cast<QWidget *>(chrome.mobileAppBar), chrome.floatingActionButton}) {
        adopt(part);
    }
    // The body enters the layout first, and the app bar is then inserted above it at index 0. No
    // controller is known yet, so every page begins standalone until its first lookup.
    setBody(body);
    layOutStandalone();
}

PageWithShellChrome::~PageWithShellChrome() {
    // Parts the shell shows now stay there (a leaving header still fades out, and the chrome stays
    // until the next page publishes); the shell deletes them when it lets them go. Parts lying
    // about without a parent go with the page.
    for (const QPointer<QWidget> &part : std::as_const(m_parts)) {
        if (part && !part->parentWidget()) delete part.data();
    }
}

void PageWithShellChrome::adopt(QWidget *part) {
    if (!part) return;
    for (const auto &known : std::as_const(m_parts)) {
        if (known == part) return;
    }
    m_parts.append(part);
    // A guarded pointer back to this page: it lets the static giveBack() find the owner, or notice
    // that it has died.
    part->setProperty("lirvane_chromeOwner", QVariant::fromValue(QPointer<QWidget>(this)));
    if (part->parentWidget() == nullptr) {
        part->setParent(this);
        // Hidden explicitly, because showing the page would otherwise show this child along with
        // it.
        part->hide();
    }
}

void PageWithShellChrome::giveBack(QWidget *part) {
    if (!part) return;
    part->hide();
    const auto owner = part->property("lirvane_chromeOwner").value<QPointer<QWidget>>();
    if (!owner) {
        // Its page is gone.
        part->setParent(nullptr);
        part->deleteLater();
        return;
    }
    if (part->parentWidget() != owner.data()) part->setParent(owner.data());
}

void PageWithShellChrome::setBody(QWidget *body) {
    if (m_body == body) return;
    if (m_body) {
        m_layout->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = body;
    if (m_body) {
        m_body->setParent(this);
        m_layout->addWidget(m_body, 1);
        m_body->show();
    }
}

void PageWithShellChrome::setChrome(Chrome chrome) {
    const bool differs = chrome.desktopHeader != m_chrome.desktopHeader || chrome.mobileAppBar != m_chrome.mobileAppBar ||
                         chrome.floatingActionButton != m_chrome.floatingActionButton ||
                         chrome.floatingActionButtonLocation != m_chrome.floatingActionButtonLocation ||
                         chrome.showMobileStoreSelector != m_chrome.showMobileStoreSelector;
    if (!differs) return;
    // Parts that are no longer given but sit in this page's own layout leave it.
    if (m_chrome.mobileAppBar && m_chrome.mobileAppBar->parentWidget() == this) {
        // Runs even when only the store selector flag changed: outside a shell, layOutStandalone()
        // then inserts the same bar again at index 0 and shows it.
        m_layout->removeWidget(m_chrome.mobileAppBar);
        m_chrome.mobileAppBar->hide();
    }
    if (m_chrome.floatingActionButton && m_chrome.floatingActionButton->parentWidget() == this) {
        m_chrome.floatingActionButton->hide();
    }
    m_chrome = chrome;
    for (QWidget *part : {chrome.desktopHeader, static_cast<QWidget *>(chrome.mobileAppBar), chrome.floatingActionButton}) {
        adopt(part);
    }
    if (m_controller) {
        schedulePublish();
    } else {
        layOutStandalone();
    }
}

bool PageWithShellChrome::event(QEvent *event) {
    // Sent only when this widget's own parent changes; a move of an ancestor is picked up at the
    // next show.
    if (event->type() == QEvent::ParentChange) lookUpScope();
    return QWidget::event(event);
}

void PageWithShellChrome::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Shown again (first insertion, or the page above it closed): look the shell up and publish.
    lookUpScope();
}

void PageWithShellChrome::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (!m_controller) placeFloatingAction();
}

void PageWithShellChrome::lookUpScope() {
    ShellChromeController *found = ShellChromeScope::maybeOf(this);
    if (found != m_controller) {
        if (m_controllerConnection) disconnect(m_controllerConnection);
        m_controller = found;
        // Every change of the shell's chrome makes the wrapper reconsider; a publish of the same
        // parts notifies nobody, so this never loops.
        if (found) m_controllerConnection = connect(found, &ShellChromeController::changed, this, [this] { schedulePublish(); });
        layOutStandalone();
    }
    // Needed for an unchanged controller too: a page uncovered again has to replace the chrome
    // that the page above it published.
    if (m_controller) schedulePublish();
}

void PageWithShellChrome::schedulePublish() {
    // Several requests before the timer fires collapse into one publish. The timer has this page
    // as its context, so it is dropped if the page dies first.
    if (m_pending) return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] { publish(); });
}

void PageWithShellChrome::publish() {
    // Cleared before setConfig(), whose changed() signal leads straight back to schedulePublish().
    // The one extra publish that follows finds equal parts in sameAs() and ends there.
    m_pending = false;
    if (!m_controller || ShellChromeScope::maybeOf(this) != m_controller) return;
    // Covered pages of the same shell hear changed() too; without this test, two pages with
    // different parts would keep overwriting each other's chrome.
    if (!Router::isInCurrentPage(this)) return;
    ShellChromeConfig config;
    config.desktopHeader = m_chrome.desktopHeader;
    config.mobileAppBar = m_chrome.mobileAppBar;
    config.floatingActionButton = m_chrome.floatingActionButton;
    config.floatingActionButtonLocation = m_chrome.floatingActionButtonLocation;
    config.showMobileStoreSelector = m_chrome.showMobileStoreSelector;
    m_controller->setConfig(config);
}

void PageWithShellChrome::layOutStandalone() {
    if (m_controller) {
        // Inside a shell: only the body; the shell borrows the parts while they are current.
        if (m_chrome.mobileAppBar && m_chrome.mobileAppBar->parentWidget() == this) {
            m_layout->removeWidget(m_chrome.mobileAppBar);
            m_chrome.mobileAppBar->hide();
        }
        if (m_chrome.floatingActionButton && m_chrome.floatingActionButton->parentWidget() == this) {
            m_chrome.floatingActionButton->hide();
        }
        return;
    }
    // Outside a shell: an ordinary page with its own app bar and floating action; the desktop
    // header is not shown.
    if (m_chrome.desktopHeader && m_chrome.desktopHeader->parentWidget() == this) m_chrome.desktopHeader->hide();
    if (m_chrome.mobileAppBar) {
        if (m_chrome.mobileAppBar->parentWidget() != this) m_chrome.mobileAppBar->setParent(this);
        if (m_layout->indexOf(m_chrome.mobileAppBar) < 0) m_layout->insertWidget(0, m_chrome.mobileAppBar);
        m_chrome.mobileAppBar->setFallbackLeading(nullptr);
        m_chrome.mobileAppBar->show();
    }
    placeFloatingAction();
}

void PageWithShellChrome::placeFloatingAction() {
    QWidget *fab = m_chrome.floatingActionButton;
    if (!fab) return;
    if (fab->parentWidget() != this) fab->setParent(this);
    // The action lies outside the layout, so its position is worked out again on each standalone
    // resize.
    placeFloatingActionIn(this, fab, m_chrome.floatingActionButtonLocation);
    fab->show();
}
