#pragma once
// One stock movement, from the local store or the server: type and cause, product, the signed
// quantity with the stock before and after when the server gave them, and its data. Keyboard: F5
// (or the refresh action) reloads, Tab reaches the actions, Esc goes back.
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DetailPageFrame;
class InventoryMovementsRepository;

class InventoryMovementDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit InventoryMovementDetailPage(const QString &movementId, QWidget *parent = nullptr);
    // Without a repository, the registered one.
    InventoryMovementDetailPage(const QString &movementId, std::shared_ptr<InventoryMovementsRepository> repository,
                                QWidget *parent = nullptr);

    const QString &movementId() const { return m_movementId; }
    bool isLoading() const { return m_loading; }
    // Loads the movement again (the refresh action and "Reintentar").
    void reload();

private:
    QCoro::Task<> load();
    void render();
    QWidget *buildBody(const InventoryMovement &movement);

    QString m_movementId;
    std::shared_ptr<InventoryMovementsRepository> m_repository;
    bool m_loading = true;
    std::optional<QString> m_error;
    // Kept across a failed reload, though the error shows instead.
    std::optional<InventoryMovement> m_movement;
    quint64 m_loadGeneration = 0;
    DetailPageFrame *m_frame = nullptr;
};
