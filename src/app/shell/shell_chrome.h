#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class PageAppBar;
class QVBoxLayout;

// Where the floating action of the mobile shell sits.
enum class FloatingActionLocation { endFloat, centerFloat, startFloat };

// The chrome of the page that is current in the shell. The parts are widgets that belong to the
// page that published them; the shell only shows them while they are current.
struct ShellChromeConfig {
    QPointer<QWidget> desktopHeader;
    QPointer<PageAppBar> mobileAppBar;
    QPointer<QWidget> floatingActionButton;
    std::optional<FloatingActionLocation> floatingActionButtonLocation;
    bool showMobileStoreSelector = false;

    // Every part compared by identity (the same widget, the same flag value).
    bool sameAs(const ShellChromeConfig &other) const;
};

// Holds the chrome of the current page; one per shell.
class ShellChromeController : public QObject {
    Q_OBJECT
public:
    explicit ShellChromeController(ShellChromeConfig initial = {}, QObject *parent = nullptr);

    const ShellChromeConfig &config() const { return m_config; }
    // Stores the config and notifies only when a part differs from the current one.
    void setConfig(const ShellChromeConfig &config);

Q_SIGNALS:
    void changed();

private:
    ShellChromeConfig m_config;
};

// The widget that hands a controller down to the pages below it (the shell's host).
class ShellChromeScope : public QWidget {
    Q_OBJECT
public:
    explicit ShellChromeScope(ShellChromeController *controller = nullptr, QWidget *parent = nullptr);

    ShellChromeController *controller() const { return m_controller; }

    // The controller of the nearest scope above `widget`; `of` expects one to exist.
    static ShellChromeController *of(const QWidget *widget);
    static ShellChromeController *maybeOf(const QWidget *widget);

protected:
    void setController(ShellChromeController *controller) { m_controller = controller; }

private:
    QPointer<ShellChromeController> m_controller;
};

// Wraps a page's content and declares its chrome. Inside a shell it shows only the body and
// publishes the chrome to the shell after the current pass of the event loop, but only while its
// page is the topmost one; outside a shell it is an ordinary page with its own app bar and
// floating action. The wrapper owns every part it is given; parts the shell shows when the page
// goes are deleted by the shell once it lets them go.
class PageWithShellChrome : public QWidget {
    Q_OBJECT
public:
    struct Chrome {
        QWidget *desktopHeader = nullptr;
        PageAppBar *mobileAppBar = nullptr;
        QWidget *floatingActionButton = nullptr;
        std::optional<FloatingActionLocation> floatingActionButtonLocation;
        // False for a page that carries its own store selector, so the narrow form shows one.
        bool showMobileStoreSelector = true;
    };

    PageWithShellChrome(Chrome chrome, QWidget *body, QWidget *parent = nullptr);
    ~PageWithShellChrome() override;

    // New chrome parts; a publish follows when any part differs from the current one.
    void setChrome(Chrome chrome);
    // A new body publishes nothing.
    void setBody(QWidget *body);

    const Chrome &chrome() const { return m_chrome; }
    QWidget *body() const { return m_body; }
    bool insideShell() const { return m_controller != nullptr; }
    bool publishPending() const { return m_pending; }

    // The shell hands a part back when it stops showing it: hidden, under the page that owns it,
    // or deleted when that page is gone.
    static void giveBack(QWidget *part);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void lookUpScope();
    void schedulePublish();
    void publish();
    void adopt(QWidget *part);
    void layOutStandalone();
    void placeFloatingAction();

    Chrome m_chrome;
    QPointer<QWidget> m_body;
    QVBoxLayout *m_layout = nullptr;
    QPointer<ShellChromeController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QList<QPointer<QWidget>> m_parts;
    bool m_pending = false;
};

// Places `fab` over `host` at `location`, 16 px from the edges.
void placeFloatingActionIn(QWidget *host, QWidget *fab, std::optional<FloatingActionLocation> location);
