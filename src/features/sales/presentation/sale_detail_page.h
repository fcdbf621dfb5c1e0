#pragma once
// One sale from the local database: folio, status and total, its information, lines, totals and
// payments, and the actions its status allows (confirm or cancel a draft; print, record a return
// or list the returns of a confirmed sale). Keyboard: Tab reaches the actions, F5 reads the sale
// again, Esc goes back.
#include "features/sales/presentation/sale_detail_bloc.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class BrenmoButton;
class PageAppBar;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;

class SaleDetailPage : public QWidget {
    Q_OBJECT
public:
    // Opens a location on top of the page and completes when it is closed.
    using OpenLocation = std::function<QCoro::Task<>(QString location)>;

    // Owns the state holder its route or sheet created and closes it with the page. Without a
    // sign-in holder the root view's is taken when the page is first shown.
    SaleDetailPage(const QString &id, std::shared_ptr<SaleDetailBloc> bloc, QWidget *parent = nullptr);
    SaleDetailPage(const QString &id, std::shared_ptr<SaleDetailBloc> bloc, AuthBloc *authBloc,
                   QWidget *parent = nullptr);
    ~SaleDetailPage() override;

    const QString &id() const { return m_id; }
    SaleDetailBloc *bloc() const { return m_bloc.get(); }

    // How the return screens open (the sheet hides itself meanwhile); by default the router
    // pushes them.
    void setOpenLocation(OpenLocation open) { m_open = std::move(open); }
    // What the back button does; by default the router goes back.
    void setOnBack(std::function<void()> onBack) { m_onBack = std::move(onBack); }

    // The cancel confirmation; sends the cancel only when the user chooses "Sí, cancelar".
    void confirmCancel();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void bindAuth(AuthBloc *authBloc);
    void onStateChanged();
    void render();
    QWidget *buildContent(const Sale &sale);
    void setBusy(bool busy);
    QCoro::Task<> open(QString location);
    QCoro::Task<> print(Sale sale);
    void goBack();

    QString m_id;
    std::shared_ptr<SaleDetailBloc> m_bloc;
    QPointer<AuthBloc> m_auth;
    int m_moneyDecimals = 2;  // the grid the shown sale's figures are on
    OpenLocation m_open;
    std::function<void()> m_onBack;
    std::optional<Sale> m_shownSale;
    bool m_shownWithAuth = false;

    PageAppBar *m_appBar = nullptr;
    QToolButton *m_backButton = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_blank = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorMessage = nullptr;
    QPushButton *m_retryButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPointer<BrenmoButton> m_confirmButton;
    QPointer<BrenmoButton> m_cancelButton;
};
