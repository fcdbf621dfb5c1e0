#pragma once
// The recent stock movements, newest first: the server's history with the local movements of
// offline sales, paged by scrolling. When the user's stores come down to one with an open shift,
// "Nuevo" records a movement there. Keyboard: Tab to the list, Enter opens the current movement,
// F5 reloads.
#include "features/catalog/domain/location.h"
#include "features/inventory_movements/domain/inventory_movement.h"
#include "features/inventory_movements/presentation/inventory_movements_bloc.h"
#include "shared/widgets/card_delegate.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class CatalogRepository;
class InventoryMovementsRepository;
class ListPageFrame;
class QLabel;
class QListView;
class QPushButton;
class Router;
class ShiftRepository;

// The cards of the list, one per movement shown.
class InventoryMovementListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        MovementIdRole = Qt::UserRole,
        TitleRole,     // the product, or "Producto"
        PendingRole,   // local and not yet on the server: the "pendiente" pill
        KindRole,      // "Entrada", "Salida" or "Ajuste", with " · " and the cause when there is one
        DateRole,      // the local time, or empty
        QuantityRole,  // "+4.00" for an entry or a raising adjustment, "−4.00" otherwise
        IsEntryRole,   // the stock went up: green, downward arrow
        RefusalRole,   // a queued movement the server refused: its reason (a red "rechazado" pill)
    };
    using QAbstractListModel::QAbstractListModel;

    void setMovements(QList<InventoryMovement> movements);
    const QList<InventoryMovement> &movements() const { return m_movements; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<InventoryMovement> m_movements;
};

// Paints a movement card: the arrow badge in the movement's colour, product and "pendiente" pill,
// kind and cause, time, and the signed quantity.
class InventoryMovementCardDelegate : public CardDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;
    static constexpr int kGap = 10;
    explicit InventoryMovementCardDelegate(QObject *parent = nullptr) : CardDelegate(kCardHeight, kGap, parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class InventoryMovementsListPage : public QWidget {
    Q_OBJECT
public:
    // What the page takes from the app; anything not given comes from the service locator or the
    // root view (sign-in holder, router).
    struct Deps {
        std::shared_ptr<InventoryMovementsRepository> repository;
        std::shared_ptr<CatalogRepository> catalog;
        std::shared_ptr<ShiftRepository> shifts;
        AuthBloc *authBloc = nullptr;
        // Opens a movement's detail, and the create screen for the store; by default through the
        // router.
        std::function<void(QString movementId)> openMovement;
        std::function<void(Location store, std::shared_ptr<InventoryMovementsBloc> bloc)> openCreate;
    };

    explicit InventoryMovementsListPage(QWidget *parent = nullptr);
    explicit InventoryMovementsListPage(Deps deps, QWidget *parent = nullptr);
    ~InventoryMovementsListPage() override;

    InventoryMovementsBloc *bloc() const { return m_bloc.get(); }
    InventoryMovementListModel *model() const { return m_model; }
    const std::optional<Location> &chosenStore() const { return m_store; }
    bool shiftOpen() const { return m_shiftOpen; }
    bool bootstrapping() const { return m_bootstrapping; }

    void openRow(int row);
    // The pull to refresh: the chosen store's first page again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void bindApp();
    QCoro::Task<> bootstrap();
    void render();
    void openCreate();
    void placeNewButton();
    bool canCreate() const;

    Deps m_deps;
    std::shared_ptr<InventoryMovementsBloc> m_bloc;
    QPointer<AuthBloc> m_auth;
    QPointer<Router> m_router;
    std::optional<Location> m_store;
    bool m_shiftOpen = false;
    bool m_bootstrapping = true;
    bool m_bootstrapStarted = false;

    QWidget *m_body = nullptr;
    ListPageFrame *m_frame = nullptr;
    QWidget *m_banner = nullptr;
    QListView *m_list = nullptr;  // the frame's
    QWidget *m_emptyView = nullptr;
    InventoryMovementListModel *m_model = nullptr;
    QPushButton *m_newButton = nullptr;
};
