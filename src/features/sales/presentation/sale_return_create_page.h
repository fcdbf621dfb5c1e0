#pragma once
// Registers a return of goods from one confirmed sale: how many units of each line go back (at
// most what the returns already registered or pending for the sale left), with an optional reason
// and notes. The return is stored locally as pending and queued for the
// server; the app then shows the returns list with the new return's detail in a sheet.
// Keyboard: Tab walks the minus and plus buttons, the two fields and the button; Esc goes back.
#include "core/database/daos/sale_return_cache_dao.h"
#include "features/sales/domain/sale.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AuthBloc;
class BrenmoButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class SaleReturnsRepository;
class SalesRepository;

class SaleReturnCreatePage : public QWidget {
    Q_OBJECT
public:
    // Without repositories or a sign-in holder the app's are taken.
    explicit SaleReturnCreatePage(const QString &saleOrderId, QWidget *parent = nullptr);
    SaleReturnCreatePage(const QString &saleOrderId, std::shared_ptr<SalesRepository> salesRepository,
                         std::shared_ptr<SaleReturnsRepository> returnsRepository, AuthBloc *authBloc,
                         QWidget *parent = nullptr);

    const QString &saleOrderId() const { return m_saleOrderId; }
    bool isLoading() const { return m_loading; }
    bool isSubmitting() const { return m_submitting; }
    // Units to return per sale line (by index in the sale's lines).
    const QList<int> &quantities() const { return m_quantities; }
    // Units each line can still give back after the returns registered or pending for the sale.
    const QList<qint64> &unitsLeft() const { return m_unitsLeft; }

    QCoro::Task<> fetchSale();
    QCoro::Task<> submit();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void bindAuth(AuthBloc *authBloc);
    void render();
    QWidget *buildForm(const Sale &sale);
    void changeQuantity(int index, int delta);
    void refreshLines();
    void goBack();

    QString m_saleOrderId;
    std::shared_ptr<SalesRepository> m_salesRepository;
    std::shared_ptr<SaleReturnsRepository> m_returnsRepository;
    bool m_authBound = false;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    std::optional<Sale> m_sale;
    QList<int> m_quantities;
    QList<qint64> m_unitsLeft;
    SaleReturnedSoFar m_soFar;  // what the sale's earlier returns took
    int m_moneyDecimals = 2;    // the base currency's grid, which refunds go on
    bool m_submitting = false;
    quint64 m_loadGeneration = 0;

    QWidget *m_granted = nullptr;
    QWidget *m_denied = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorMessage = nullptr;
    QWidget *m_notConfirmedView = nullptr;
    QLabel *m_notConfirmedMessage = nullptr;
    QLabel *m_refund = nullptr;
    QScrollArea *m_formScroll = nullptr;
    struct LineControls {
        QPointer<QToolButton> minus;
        QPointer<QToolButton> plus;
        QPointer<QLabel> quantity;
    };
    QList<LineControls> m_lines;
    QPointer<QPlainTextEdit> m_reason;
    QPointer<QPlainTextEdit> m_notes;
    QPointer<BrenmoButton> m_submitButton;
};
