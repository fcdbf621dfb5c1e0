#pragma once
#include "services/printing/pc_escpos_prefs.h"

#include <QPointer>
#include <QWidget>

class AuthBloc;
class Router;
class QLabel;
class QStackedLayout;
class QVBoxLayout;

// The signed-in user: avatar, name, e-mail, role and organisation, the point-of-sale entries
// and sign-out. Asks once for a fresh organisation name when it opens.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    // Without holders, those of the root view are taken when the page is first shown.
    explicit ProfilePage(AuthBloc *authBloc = nullptr, Router *router = nullptr, QWidget *parent = nullptr);

    void bind(AuthBloc *authBloc, Router *router);

    // What the printer entry says this till prints to, from its saved printer settings.
    static QString printerSummary(PcEscposMode mode, const PcEscposTcp &tcp, const QString &serial);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void goBack();
    // Reads the saved printer settings again and names them on the printer entry.
    void showSavedPrinter();

    QPointer<AuthBloc> m_auth;
    QPointer<Router> m_router;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QLabel> m_printerSubtitle;
    bool m_requestedMetadata = false;
};

// Asks "¿Estás seguro de que deseas cerrar sesión?", saying first how many changes of this till
// are not yet on the back office (failed and blocked ones included) and that they stay on the
// till for the next person who signs in; on "Cerrar sesión" sends AuthLogoutRequested to
// `authBloc` while `context` is still shown. The question comes once the queue has been counted.
void showLogoutConfirmDialog(QWidget *context, AuthBloc *authBloc);
