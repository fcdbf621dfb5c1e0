#pragma once
#include "features/payment_types/domain/payment_method.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <memory>

class ActionCardDelegate;
class AuthBloc;
class PaymentMethodsRepository;
class PaymentTypesBloc;
class QDialog;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class SalesModuleDesktopChrome;

// The rows of the administration list; each row's method is under Qt::UserRole.
class PaymentMethodListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MethodRole = Qt::UserRole, SubtitleRole };
    using QAbstractListModel::QAbstractListModel;

    void setMethods(const QList<PaymentMethod> &methods);
    const PaymentMethod &methodAt(int row) const { return m_methods.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The reference (trimmed, when not blank) and "Inactivo" (when not active), joined by " · ".
    static QString subtitleOf(const PaymentMethod &method);

private:
    QList<PaymentMethod> m_methods;
};

// "Métodos de pago": the organisation's payment methods, active and inactive, with adding,
// editing and deleting for users who hold those permissions. Keyboard: Insert adds, Enter edits
// the current row, Delete deletes it, F5 reloads.
class PaymentTypesPage : public QWidget {
    Q_OBJECT
public:
    // Without a sign-in holder, the root view's is taken when the page is first shown; without a
    // repository, the registered one.
    explicit PaymentTypesPage(AuthBloc *authBloc = nullptr,
                              std::shared_ptr<PaymentMethodsRepository> repository = nullptr,
                              QWidget *parent = nullptr);
    ~PaymentTypesPage() override;

    void bind(AuthBloc *authBloc);
    PaymentTypesBloc *bloc() const { return m_bloc.get(); }

    void showAddDialog();
    void showEditDialog(const PaymentMethod &method);
    void askToDelete(const PaymentMethod &method);
    void confirmDelete(PaymentMethod method);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void applyPermissions();
    void applyFrame();
    bool allowed(int permissionId) const;

    std::shared_ptr<PaymentTypesBloc> m_bloc;
    QPointer<AuthBloc> m_auth;
    SalesModuleDesktopChrome *m_desktopChrome = nullptr;
    // Lives in the desktop header, which the shell holds while it shows it.
    QPointer<QPushButton> m_headerAddButton;
    QPushButton *m_fab = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_message = nullptr;
    QListView *m_list = nullptr;
    PaymentMethodListModel *m_model = nullptr;
    ActionCardDelegate *m_delegate = nullptr;
};
