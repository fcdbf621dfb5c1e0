#pragma once
// One stock row of the local store, read-only: product and store, the stock against its minimum,
// the open-bag breakdown the server worked out for the product at that store, and the row's unit
// and identifiers. Keyboard: F5 (or the refresh action) reloads, Tab reaches the actions, Esc goes
// back.
#include "features/inventory/domain/inventory_item.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DetailPageFrame;
class InventoryRepository;
class ProductDao;
class QLabel;

class InventoryDetailPage : public QWidget {
    Q_OBJECT
public:
    // Anything not given comes from the service locator.
    struct Deps {
        std::shared_ptr<InventoryRepository> repository;
        std::shared_ptr<ProductDao> products;
    };

    explicit InventoryDetailPage(const QString &id, QWidget *parent = nullptr);
    InventoryDetailPage(const QString &id, Deps deps, QWidget *parent = nullptr);

    const QString &id() const { return m_id; }
    bool isLoading() const { return m_loading; }
    // Loads the row again (the refresh action and "Reintentar").
    void reload();

private:
    void build();
    QCoro::Task<> load();
    void render();
    QWidget *buildBody(const InventoryItem &item);
    // Starts the child product's name lookup when the row or its child product changed.
    void resolveChildName(const InventoryItem &item);
    QCoro::Task<> lookUpChildName(QString productId, quint64 generation);
    QString openBagText() const;

    QString m_id;
    Deps m_deps;
    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<InventoryItem> m_item;
    quint64 m_loadGeneration = 0;
    // The child-name lookup belongs to one row and child product.
    std::optional<std::pair<QString, QString>> m_childKey;
    std::optional<QString> m_childName;
    quint64 m_childGeneration = 0;

    DetailPageFrame *m_frame = nullptr;
    QPointer<QLabel> m_openBagValue;
};
