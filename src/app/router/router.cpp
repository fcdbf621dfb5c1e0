#include "app/router/router.h"

#include "core/permissions/route_permissions.h"
#include "core/utils/log.h"
#include "shared/widgets/first_control.h"

#include <QCoreApplication>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace {
constexpr const char *kRefusesBackProperty = "lirvane_refusesBack";
constexpr const char *kCurrentPageProperty = "lirvane_currentPage";
constexpr const char *kRouterProperty = "lirvane_router";
constexpr int kShellFadeInMs = 180;

QStringList segmentsOf(const QString &path) {
    return RoutePermissions::normalizePath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QWidget *messagePage(const QString &objectName, const QString &title, const QString &detail) {
    auto *page = new QWidget;
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    auto *titleLabel = new QLabel(title, page);
    titleLabel->setObjectName(QStringLiteral("router_page_title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    titleLabel->setFont(font);
    auto *detailLabel = new QLabel(detail, page);
    detailLabel->setObjectName(QStringLiteral("router_page_detail"));
    detailLabel->setAlignment(Qt::AlignCenter);
    detailLabel->setWordWrap(true);
    detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(titleLabel);
    layout->addWidget(detailLabel);
    layout->addStretch();
    return page;
}
}  // namespace

Router::Router(std::vector<RouteDef> routes, QObject *parent)
    : QObject(parent), m_routes(std::move(routes)), m_root(new QStackedWidget) {
    m_root->setObjectName(QStringLiteral("router_root_navigator"));
    m_root->setProperty(kRouterProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

Router::~Router() {
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
    if (m_root) m_root->setProperty(kRouterProperty, QVariant());
    for (auto &entry : m_stack) dropEntry(entry);
    m_stack.clear();
    if (m_root && !m_root->parent()) delete m_root;
}

QWidget *Router::view() const { return m_root; }

bool Router::isInCurrentPage(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant current = w->property(kCurrentPageProperty);
        if (current.isValid()) return current.toBool();
    }
    return true;
}

Router *Router::of(const QWidget *widget) {
    const auto routerOf = [](const QWidget *w) {
        return qobject_cast<Router *>(w->property(kRouterProperty).value<QObject *>());
    };
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (Router *router = routerOf(w)) return router;
    }
    // A widget over the pages (a dialog or a sheet) is not inside the navigator, but shares its window.
    const QWidget *window = widget ? widget->window() : nullptr;
    if (!window) return nullptr;
    for (const QWidget *navigator : window->findChildren<QWidget *>(QStringLiteral("router_root_navigator"))) {
        if (Router *router = routerOf(navigator)) return router;
    }
    return nullptr;
}

void Router::setRefusesBack(QWidget *page, bool refuses) { page->setProperty(kRefusesBackProperty, refuses); }

namespace {
const QString kBackHandlerName = QStringLiteral("lirvane_backHandler");

// Carries a page's back handler as a child of the page, so it lives and dies with it.
class BackHandlerHolder : public QObject {
public:
    BackHandlerHolder(std::function<bool()> handler, QObject *page) : QObject(page), handler(std::move(handler)) {
        setObjectName(kBackHandlerName);
    }
    std::function<bool()> handler;
};

BackHandlerHolder *backHandlerOf(const QWidget *page) {
    for (QObject *child : page->children()) {
        if (child->objectName() == kBackHandlerName) return static_cast<BackHandlerHolder *>(child);
    }
    return nullptr;
}
}  // namespace

void Router::setBackHandler(QWidget *page, std::function<bool()> handler) {
    delete backHandlerOf(page);
    if (handler) new BackHandlerHolder(std::move(handler), page);
}

std::optional<Router::Match> Router::match(const QString &path) const {
    const QStringList segments = segmentsOf(path);
    for (const auto &route : m_routes) {
        const QStringList pattern = segmentsOf(route.pattern);
        if (pattern.size() != segments.size()) continue;
        Match found{&route, {}};
        bool ok = true;
        for (qsizetype i = 0; i < pattern.size() && ok; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':'))) {
                found.params.insert(pattern[i].mid(1), location::decodeComponent(segments[i]));
            } else {
                ok = pattern[i] == segments[i];
            }
        }
        if (ok) return found;
    }
    return std::nullopt;
}

QStringList Router::patterns() const {
    QStringList list;
    for (const auto &route : m_routes) list << route.pattern;
    return list;
}

Router::Resolved Router::resolve(const QString &target) const {
    QString current = target;
    if (!m_redirect) return {current, std::nullopt};
    for (int redirects = 0;; ++redirects) {
        const std::optional<QString> next = m_redirect(current);
        if (!next || *next == current) return {current, std::nullopt};
        if (redirects >= kMaxRedirects) {
            LOG_WARN("Router.redirect") << "demasiadas redirecciones desde " << target;
            return {target, QStringLiteral("Demasiadas redirecciones al abrir %1.").arg(target)};
        }
        current = *next;
    }
}

QWidget *Router::buildErrorPage(const QString &location, const QString &reason) {
    Q_UNUSED(location);
    return messagePage(QStringLiteral("router_error_page"), QStringLiteral("No se pudo abrir la página"), reason);
}

QWidget *Router::buildNotFoundPage(const QString &location) {
    return messagePage(QStringLiteral("router_not_found_page"), QStringLiteral("Página no encontrada"),
                       QStringLiteral("No existe la página %1.").arg(location));
}

Router::Entry Router::makeEntry(const QString &location, const std::any &extra) {
    Entry entry;
    entry.location = location;
    const ParsedLocation parsed = location::parse(location);
    const auto found = match(parsed.path);
    if (!found) {
        entry.widget = buildNotFoundPage(location);
        return entry;
    }
    RouteContext context{location, parsed, found->params, extra, this};
    entry.shell = found->route->kind == RouteDef::Kind::Shell;
    try {
        entry.widget = found->route->build(context);
    } catch (const std::exception &e) {
        LOG_WARN("Router.build") << "no se pudo construir " << location << ": " << e.what();
        entry.shell = false;
        entry.widget = buildErrorPage(location, QString::fromUtf8(e.what()));
    }
    if (!entry.widget) {
        entry.shell = false;
        entry.widget = buildErrorPage(location, QStringLiteral("La página no está disponible."));
    }
    return entry;
}

void Router::dropEntry(Entry &entry) {
    if (entry.widget) {
        entry.widget->setProperty(kCurrentPageProperty, false);
        entry.widget->hide();
        entry.widget->setParent(nullptr);
        // Deleted from the event loop: the page may be the one whose action started this navigation.
        entry.widget->deleteLater();
    }
    if (entry.completion) entry.completion->done.set();
}

void Router::go(const QString &target, std::any extra) {
    const Resolved resolved = resolve(target);
    std::vector<std::pair<QString, std::any>> wanted;
    if (resolved.error) {
        for (auto &entry : m_stack) dropEntry(entry);
        m_stack.clear();
        Entry entry;
        entry.location = resolved.location;
        entry.widget = buildErrorPage(resolved.location, *resolved.error);
        m_stack.push_back(std::move(entry));
        showTop();
        return;
    }
    // The stack the table implies: the sections below the page, then the page itself.
    const QString location = resolved.location;
    if (const auto found = match(location::pathOf(location))) {
        QStringList parents;
        for (QString parent = found->route->parent; !parent.isEmpty();) {
            parents.prepend(parent);
            const auto parentMatch = match(parent);
            parent = parentMatch ? parentMatch->route->parent : QString();
        }
        for (const QString &parent : parents) wanted.emplace_back(parent, std::any{});
    }
    wanted.emplace_back(location, std::move(extra));

    // Pages already shown for the same locations, in the same places, are kept.
    std::size_t keep = 0;
    while (keep < m_stack.size() && keep < wanted.size() && m_stack[keep].location == wanted[keep].first &&
           !(keep + 1 == wanted.size() && wanted[keep].second.has_value())) {
        ++keep;
    }
    for (std::size_t i = m_stack.size(); i > keep; --i) dropEntry(m_stack[i - 1]);
    m_stack.resize(keep);
    for (std::size_t i = keep; i < wanted.size(); ++i) m_stack.push_back(makeEntry(wanted[i].first, wanted[i].second));
    showTop();
}

QCoro::Task<std::any> Router::push(QString target, std::any extra) {
    auto completion = std::make_shared<PushCompletion>();
    const Resolved resolved = resolve(target);
    Entry entry;
    if (resolved.error) {
        entry.location = resolved.location;
        entry.widget = buildErrorPage(resolved.location, *resolved.error);
    } else {
        entry = makeEntry(resolved.location, extra);
    }
    entry.completion = completion;
    m_stack.push_back(std::move(entry));
    showTop();
    co_await completion->done.wait();
    co_return completion->result;
}

void Router::pop(std::any result) {
    if (!canPop()) return;
    Entry entry = std::move(m_stack.back());
    m_stack.pop_back();
    if (entry.completion) entry.completion->result = std::move(result);
    dropEntry(entry);
    showTop();
}

void Router::back() {
    if (m_stack.empty()) return;
    if (QWidget *page = m_stack.back().widget) {
        if (page->property(kRefusesBackProperty).toBool()) return;
        if (BackHandlerHolder *holder = backHandlerOf(page)) {
            const std::function<bool()> handler = holder->handler;  // the handler may remove the page
            if (handler() || m_stack.empty()) return;
        }
    }
    const Entry &top = m_stack.back();
    if (canPop()) {
        pop();
        return;
    }
    // A back action must never remove the shell: its only page goes to the shell's home instead.
    if (top.shell && top.location != m_shellHome) go(m_shellHome);
}

void Router::refresh() {
    if (m_stack.empty()) return;
    const QString current = m_stack.back().location;
    const Resolved resolved = resolve(current);
    if (resolved.error || resolved.location != current) go(current);
}

QString Router::currentLocation() const { return m_stack.empty() ? QString() : m_stack.back().location; }

QWidget *Router::currentPage() const { return m_stack.empty() ? nullptr : m_stack.back().widget.data(); }

QStringList Router::stackLocations() const {
    QStringList list;
    for (const auto &entry : m_stack) list << entry.location;
    return list;
}

void Router::showTop() {
    // The page about to be covered remembers its control, for when it comes back on top.
    for (auto &entry : m_stack) {
        if (entry.widget && entry.widget == m_shownPage && firstcontrol::isInside(entry.widget))
            entry.coveredFocus = entry.widget->window()->focusWidget();
    }
    // The shell exists while any shell page is in the stack.
    const bool anyShell = std::any_of(m_stack.begin(), m_stack.end(), [](const Entry &e) { return e.shell; });
    if (anyShell && !m_shellFrame) {
        m_shellNavigator = new QStackedWidget;
        m_shellNavigator->setObjectName(QStringLiteral("router_shell_navigator"));
        m_shellFrame = m_shellBuilder ? m_shellBuilder(m_shellNavigator) : m_shellNavigator.data();
        m_root->addWidget(m_shellFrame);
    } else if (!anyShell && m_shellFrame) {
        m_root->removeWidget(m_shellFrame);
        m_shellFrame->deleteLater();
        m_shellFrame = nullptr;
        m_shellNavigator = nullptr;
    }
    for (auto &entry : m_stack) {
        if (!entry.widget) continue;
        QStackedWidget *owner = entry.shell ? m_shellNavigator.data() : m_root.data();
        if (owner && owner->indexOf(entry.widget) < 0) owner->addWidget(entry.widget);
    }
    for (std::size_t i = 0; i < m_stack.size(); ++i) {
        if (m_stack[i].widget) m_stack[i].widget->setProperty(kCurrentPageProperty, i + 1 == m_stack.size());
    }
    if (m_stack.empty() || !m_stack.back().widget) return;
    Entry &top = m_stack.back();
    if (top.shell) {
        const bool changed = m_shellNavigator->currentWidget() != top.widget;
        m_shellNavigator->setCurrentWidget(top.widget);
        m_root->setCurrentWidget(m_shellFrame);
        if (changed) {
            // Shell sections fade in; pages that cover the shell appear at once.
            auto *effect = new QGraphicsOpacityEffect(top.widget);
            top.widget->setGraphicsEffect(effect);
            auto *fade = new QPropertyAnimation(effect, "opacity", effect);
            fade->setDuration(kShellFadeInMs);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            QPointer<QWidget> page = top.widget;
            connect(fade, &QPropertyAnimation::finished, this, [page] {
                // Removing the effect deletes the animation, so not from inside its own signal.
                if (page) QMetaObject::invokeMethod(page, [page] { if (page) page->setGraphicsEffect(nullptr); }, Qt::QueuedConnection);
            });
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        }
    } else {
        m_root->setCurrentWidget(top.widget);
    }
    const bool samePage = m_shownPage == top.widget;
    m_shownPage = top.widget;
    // The page already on screen (a navigation to where the user is) leaves the focus where it
    // is, in the page or around it (a header chip), unless it was lost.
    QWidget *focused = top.widget->window()->focusWidget();
    if (!samePage || !focused || !focused->isVisible()) focusShownPage(top);
    Q_EMIT locationChanged(top.location);
}

void Router::focusShownPage(Entry &top) {
    QWidget *page = top.widget;
    stopWatchingFocus();
    // Back on a page that was covered: the control it had.
    if (QWidget *was = top.coveredFocus.data()) {
        top.coveredFocus = nullptr;
        if (page->isAncestorOf(was) && was->isVisibleTo(page) && was->isEnabled()) {
            was->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // A page that names its control as its focus proxy gets it; a page that chooses its control
    // when it is shown does so after this (from the event loop), and the router then leaves it.
    if (page->focusProxy()) {
        page->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_focusSettled = focusFirstControlOf(page);
    // Pages fill in as their reads answer: a control that appears or is enabled may come first,
    // and the control chosen may be hidden with its loading or error view. The router looks again
    // then, for as long as the focus stays where it put it.
    m_awaitingFocus = page;
    QCoreApplication::instance()->installEventFilter(this);
}

bool Router::focusFirstControlOf(QWidget *page) {
    bool onlyFallback = false;
    QWidget *first = firstcontrol::of(page, &onlyFallback);
    // With nothing to take it, the page holds the focus itself, so keys still reach its shortcuts.
    m_interimFocus = first ? first : page;
    if (first) first->setFocus(Qt::TabFocusReason);
    else page->setFocus(Qt::OtherFocusReason);
    return first && !onlyFallback && page->isVisible();
}

bool Router::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::EnabledChange && type != QEvent::Hide) || !m_awaitingFocus ||
        !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *page = m_awaitingFocus.data();
    bool look = false;
    if (type == QEvent::Hide) {
        if (widget == m_interimFocus && widget->window()->focusWidget() == widget) m_interimLost = look = true;
    } else if (!m_focusSettled) {
        look = widget == page || page->isAncestorOf(widget) || widget->isAncestorOf(page);
    }
    if (look && !m_settleQueued) {
        // After the change ends: the control's own layout and focus chain are settled then.
        m_settleQueued = true;
        QMetaObject::invokeMethod(this, &Router::settleAwaitedFocus, Qt::QueuedConnection);
    }
    return false;
}

void Router::settleAwaitedFocus() {
    m_settleQueued = false;
    QWidget *page = m_awaitingFocus.data();
    if (!page || page != currentPage()) return stopWatchingFocus();
    if (!page->isVisible()) return;  // the window shows it later
    QWidget *focused = page->window()->focusWidget();
    const bool lost = std::exchange(m_interimLost, false);
    // The focus is still the router's when it is where the router put it, or where Qt moved it
    // when that control went (anywhere but on another of the page's own controls).
    const bool ours = !focused || focused == page || focused == m_interimFocus ||
                      (lost && (!page->isAncestorOf(focused) || firstcontrol::isPassedOver(focused, page)));
    if (!ours) return stopWatchingFocus();
    m_focusSettled = focusFirstControlOf(page);
}

void Router::stopWatchingFocus() {
    m_awaitingFocus = nullptr;
    m_interimFocus = nullptr;
    m_focusSettled = false;
    m_interimLost = false;
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
}
