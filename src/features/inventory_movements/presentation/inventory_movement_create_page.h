#pragma once
// Records an entry or an exit of one product at the store the movements list settled on: type,
// product, quantity, cause and an optional reference. The movement is queued for the server and
// put first in the list that opened this screen. Keyboard: Tab through the form, Enter in a field
// or on the button saves, Esc goes back.
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/inventory_movements/domain/inventory_movement.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CatalogRepository;
class InventoryMovementsBloc;
class InventoryMovementsRepository;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class Router;

// What the movements list hands to the create screen through the router.
struct InventoryMovementCreateArgs {
    Location store;
    std::shared_ptr<InventoryMovementsBloc> bloc;
};

// The causes offered for a type, in the order shown.
QList<InventoryMovementCause> inventoryMovementCausesFor(InventoryMovementType type);
// The quantity as typed (amount_input::readQuantity: "," or "." as the decimal separator): above 0
// and at most the back office's cap; none otherwise.
std::optional<double> parseMovementQuantity(const QString &text);

class InventoryMovementCreatePage : public QWidget {
    Q_OBJECT
public:
    // Anything not given comes from the service locator; `lightPull` defaults to the light data
    // pull, `close` to going back in the router.
    struct Deps {
        std::shared_ptr<CatalogRepository> catalog;
        std::shared_ptr<InventoryMovementsRepository> repository;
        std::function<QCoro::Task<>()> lightPull;
        std::function<void()> close;
    };

    InventoryMovementCreatePage(Location store, std::shared_ptr<InventoryMovementsBloc> bloc, QWidget *parent = nullptr);
    InventoryMovementCreatePage(Location store, std::shared_ptr<InventoryMovementsBloc> bloc, Deps deps,
                                QWidget *parent = nullptr);

    InventoryMovementType selectedType() const { return m_type; }
    std::optional<InventoryMovementCause> selectedCause() const { return m_cause; }
    const std::optional<Product> &selectedProduct() const { return m_product; }
    const QList<Product> &products() const { return m_products; }
    bool isRefreshing() const { return m_refreshing; }
    bool isSaving() const { return m_saving; }

    void selectType(InventoryMovementType type);
    // The save button.
    QCoro::Task<> submit();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    QCoro::Task<> bootstrap();
    QCoro::Task<> loadProducts();
    void renderProducts();
    void renderCauses();
    void render();
    void closePage();

    Location m_store;
    std::shared_ptr<InventoryMovementsBloc> m_bloc;
    Deps m_deps;
    QPointer<Router> m_router;
    bool m_started = false;

    InventoryMovementType m_type = InventoryMovementType::entry;
    std::optional<InventoryMovementCause> m_cause;
    std::optional<Product> m_product;
    bool m_refreshing = false;
    bool m_productsLoading = true;
    std::optional<QString> m_productsError;
    QList<Product> m_products;
    bool m_saving = false;

    QWidget *m_refreshNotice = nullptr;
    QPushButton *m_entryButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    QProgressBar *m_productsBar = nullptr;
    QLabel *m_productsMessage = nullptr;
    QComboBox *m_productCombo = nullptr;
    QLineEdit *m_quantity = nullptr;
    QLabel *m_quantityReading = nullptr;
    QLabel *m_quantityError = nullptr;
    QComboBox *m_causeCombo = nullptr;
    QLineEdit *m_reference = nullptr;
    QPushButton *m_saveButton = nullptr;
};
