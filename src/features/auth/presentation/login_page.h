#pragma once
#include <QPointer>
#include <QWidget>

class AuthBloc;
class BrenmoButton;
class QLabel;
class QLineEdit;
class QToolButton;

// The sign-in screen: e-mail and password, checked on submit, then AuthLoginRequested. Where to
// go after a success is the router's business.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    // Without a holder, the one of the root view is taken when the page is first shown.
    explicit LoginPage(AuthBloc *authBloc = nullptr, QWidget *parent = nullptr);

    void bind(AuthBloc *authBloc);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void submit();
    void onState();
    void setPasswordHidden(bool hidden);

    QPointer<AuthBloc> m_auth;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_emailError = nullptr;
    QLabel *m_serverNotice = nullptr;
    QLabel *m_passwordError = nullptr;
    QToolButton *m_eye = nullptr;
    BrenmoButton *m_submit = nullptr;
    bool m_passwordHidden = true;
};
