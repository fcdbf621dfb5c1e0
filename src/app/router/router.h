#pragma once
#include "app/router/location.h"
#include "core/async/async_event.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QStackedWidget;
class QWidget;
class Router;

// What a page builder gets: the location with its decoded parameters and the navigation's extra
// value.
struct RouteContext {
    QString location;
    ParsedLocation parsed;
    QHash<QString, QString> params;  // path parameters, percent-decoded once
    std::any extra;
    Router *router = nullptr;

    QString param(const QString &name) const { return params.value(name); }
    QString query(const QString &key) const { return parsed.queryValue(key); }
};

// A builder that cannot build its page throws this; the router shows its error page instead.
class RouteBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RouteDef {
    enum class Kind { Root, Shell };
    // "/sales/detail/:id": literal segments and ":name" parameters.
    QString pattern;
    Kind kind = Kind::Root;
    // The section that stays below this page in the stack after a go ("/sales" for
    // "/sales/detail/:id"); empty for a top-level location.
    QString parent;
    std::function<QWidget *(const RouteContext &)> build;
};

// Our own router: a route table with path parameters and queries, shell pages that share one
// frame, go (replace the stack the table implies), push (a task completing with the popped
// result), pop, and a redirect that runs before every navigation and at every refresh.
class Router : public QObject {
    Q_OBJECT
public:
    // Returns where to go instead of `location`, or none to stay.
    using Redirect = std::function<std::optional<QString>(const QString &location)>;
    // Builds the frame around the shell navigator; the frame takes the navigator as a child.
    using ShellBuilder = std::function<QWidget *(QWidget *shellNavigator)>;

    static constexpr int kMaxRedirects = 5;

    explicit Router(std::vector<RouteDef> routes, QObject *parent = nullptr);
    ~Router() override;

    void setRedirect(Redirect redirect) { m_redirect = std::move(redirect); }
    void setShellBuilder(ShellBuilder builder) { m_shellBuilder = std::move(builder); }
    // Where the back action goes when it reaches a shell page that is the only page.
    void setShellHome(QString location) { m_shellHome = std::move(location); }

    // The root navigator: show this widget in the window.
    QWidget *view() const;

    void go(const QString &location, std::any extra = {});
    // Opens the location on top; completes with what pop() was given (empty when the page was
    // removed any other way).
    QCoro::Task<std::any> push(QString location, std::any extra = {});
    bool canPop() const { return m_stack.size() > 1; }
    void pop(std::any result = {});
    // The platform back action (Esc, Alt+Left, the mouse back button).
    void back();
    // Re-runs the redirect for the current location (authentication or gate changed).
    void refresh();

    QString currentLocation() const;
    // The widget of the topmost page.
    QWidget *currentPage() const;
    QStringList stackLocations() const;

    // Whether `widget` sits in the topmost page of its router (true when it is in no router's
    // page at all, as in a page shown on its own).
    static bool isInCurrentPage(const QWidget *widget);

    // The router whose pages hold `widget`, or whose pages share the window of `widget`; none
    // outside any router.
    static Router *of(const QWidget *widget);

    // Whether a page refuses the back action (the update-required page does).
    static void setRefusesBack(QWidget *page, bool refuses = true);
    // The page's own answer to the back action, asked before the router pops it: true when the
    // page took the action itself (a wizard stepping back, a busy page holding still), false to
    // let the router go back as usual. An empty function removes the handler; the handler goes
    // with the page.
    static void setBackHandler(QWidget *page, std::function<bool()> handler);

    struct Match {
        const RouteDef *route = nullptr;
        QHash<QString, QString> params;
    };
    std::optional<Match> match(const QString &path) const;
    // The patterns of the route table, in its order.
    QStringList patterns() const;

Q_SIGNALS:
    void locationChanged(const QString &location);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PushCompletion {
        AsyncEvent done;
        std::any result;
    };
    struct Entry {
        QString location;
        bool shell = false;
        QPointer<QWidget> widget;
        std::shared_ptr<PushCompletion> completion;
        // The control that had the focus when another page covered this one.
        QPointer<QWidget> coveredFocus;
    };
    struct Resolved {
        QString location;
        std::optional<QString> error;
    };

    Resolved resolve(const QString &location) const;
    Entry makeEntry(const QString &location, const std::any &extra);
    QWidget *buildErrorPage(const QString &location, const QString &reason);
    QWidget *buildNotFoundPage(const QString &location);
    void dropEntry(Entry &entry);
    void showTop();
    void focusShownPage(Entry &top);
    // Gives the page's first control the focus; true when that is settled, false when the page
    // holds none yet beyond its bar (its content still loading) or is not on screen yet.
    bool focusFirstControlOf(QWidget *page);
    void settleAwaitedFocus();
    void stopWatchingFocus();

    std::vector<RouteDef> m_routes;
    Redirect m_redirect;
    ShellBuilder m_shellBuilder;
    QString m_shellHome = QStringLiteral("/");
    std::vector<Entry> m_stack;
    QPointer<QStackedWidget> m_root;
    QPointer<QStackedWidget> m_shellNavigator;
    QPointer<QWidget> m_shellFrame;
    // The page on screen; the page whose focus the router placed and watches until the user or
    // the page moves it; where it put it; whether that was the page's first control for good
    // (not a stand-in while its content loads); whether that control was hidden with the focus.
    QPointer<QWidget> m_shownPage;
    QPointer<QWidget> m_awaitingFocus;
    QPointer<QWidget> m_interimFocus;
    bool m_focusSettled = false;
    bool m_interimLost = false;
    bool m_settleQueued = false;
};
