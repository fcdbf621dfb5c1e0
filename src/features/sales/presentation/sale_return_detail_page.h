#pragma once
// One sale return, read-only: total (with what of it leaves the drawer in cash) and status, the sale and store, when and by whom, reason,
// notes and the returned lines. Shown to users holding "sale.read"; others see a plain notice.
// Keyboard: F5 (or the refresh action) reloads, Tab reaches the actions, Esc goes back.
#include "features/sales/data/sale_returns_repository.h"
#include "features/sales/domain/sale_return.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class DetailPageFrame;
class PermissionGuard;
class QLabel;
class QVBoxLayout;
class Router;

class SaleReturnDetailPage : public QWidget {
    Q_OBJECT
public:
    // Without a sign-in holder the root view's is taken when the page is first shown; without a
    // repository, the registered one.
    explicit SaleReturnDetailPage(const QString &returnId, QWidget *parent = nullptr);
    SaleReturnDetailPage(const QString &returnId, std::shared_ptr<SaleReturnsRepository> repository,
                         AuthBloc *authBloc, QWidget *parent = nullptr);

    const QString &returnId() const { return m_returnId; }
    bool isLoading() const { return m_loading; }
    // Loads the return again (the refresh action and "Reintentar").
    void reload();
    // What the back button does instead of going back in the router (the sheet closes itself).
    void setOnBack(std::function<void()> onBack);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void bindAuth(AuthBloc *authBloc, Router *router);
    QCoro::Task<> load();
    void render();
    QWidget *buildBody(const SaleReturnDetail &detail);
    void goBack();

    QString m_returnId;
    std::function<void()> m_onBack;
    std::shared_ptr<SaleReturnsRepository> m_repository;
    QPointer<Router> m_router;
    bool m_authBound = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<SaleReturnDetail> m_detail;
    std::optional<SaleReturnsRepository::RefundSplit> m_split;
    int m_moneyDecimals = 2;  // the base currency's grid, also for a return whose sale is not held here
    quint64 m_loadGeneration = 0;

    QVBoxLayout *m_outer = nullptr;
    DetailPageFrame *m_frame = nullptr;
    QWidget *m_granted = nullptr;  // the frame
    QWidget *m_denied = nullptr;
    PermissionGuard *m_guard = nullptr;
    QLabel *m_emptyView = nullptr;
};
