#pragma once
#include <QPointer>
#include <QWidget>

class AuthBloc;
class Router;

// The fixed left menu of the desktop shell, 240 wide: the caption "MENÚ" and one link per
// destination of the sales module that the signed-in user may see. It marks no entry as current.
class SalesModuleSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    explicit SalesModuleSidebar(QWidget *parent = nullptr);

    // The sign-in and the router the links follow. Without a call they are taken from the root
    // view the first time the sidebar is shown.
    void bind(AuthBloc *auth, Router *router);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();

    QPointer<AuthBloc> m_auth;
    QPointer<Router> m_router;
    bool m_built = false;
};
