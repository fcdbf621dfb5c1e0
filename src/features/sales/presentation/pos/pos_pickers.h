#pragma once
// How the cashier chooses the store that sells and the sale's customer, and the heading and shift
// controls the point of sale shows above its catalogue on narrow windows.
#include "app/shell/page_app_bar.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/location.h"
#include "features/sales/presentation/quick_sale_state.h"
#include "shared/widgets/bottom_sheet.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class CatalogRepository;
class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QToolButton;
class QuickSaleBloc;

// The heading of the catalogue step on narrow windows, published to the shell as the page's one
// app bar: the shell's menu button in front (when it has a drawer), "Nueva venta" and the cart
// button with the number of units. The cart button follows the state only when the cart lines
// change.
class NuevaVentaHeader : public PageAppBar {
    Q_OBJECT
public:
    explicit NuevaVentaHeader(QuickSaleBloc *bloc, QWidget *parent = nullptr);

    void setState(const QuickSaleState &state);
    QToolButton *cartButton() const { return m_cart; }
    QString badgeText() const;
    // The page's checkout entry, which also refuses a store without an open shift; the cart
    // button goes through it when it is given.
    void setOnCheckout(std::function<void()> onCheckout) { m_onCheckout = std::move(onCheckout); }

private:
    void pressCart();

    QPointer<QuickSaleBloc> m_bloc;
    QToolButton *m_cart = nullptr;
    QLabel *m_badge = nullptr;
    std::optional<QList<CreateSaleLineRequest>> m_shownItems;
    bool m_canGoCheckout = false;
    std::function<void()> m_onCheckout;
};

// The shift controls beside the store chip: "Abrir turno" (or "…" while loading), or for an open
// shift "Turno abierto · Cerrar" for holders of "shift.close", followed by the tentative chip.
// The caller owns the returned widgets.
QList<QWidget *> mobileShiftActions(const std::optional<Shift> &shift, bool tentative, bool loading,
                                    std::function<void()> onClose, std::function<void()> onOpen, AuthBloc *auth);

// The store chip of narrow windows with the shift controls beside it.
class LocationChipBlock : public QWidget {
    Q_OBJECT
public:
    LocationChipBlock(std::function<void()> onPick, std::function<void()> onOpenShift,
                      std::function<void()> onCloseShift, QWidget *parent = nullptr);

    void setAuth(AuthBloc *auth) { m_auth = auth; }
    // Run when the focused shift control goes with a change of the shift and the new controls
    // have none of its kind (the open button once the shift is open).
    void setOnFocusLost(std::function<void()> onFocusLost) { m_onFocusLost = std::move(onFocusLost); }
    void setState(const QuickSaleState &state);
    QPushButton *chip() const { return m_chip; }
    QString chipTitle() const;

private:
    std::function<void()> m_onPick;
    std::function<void()> m_onOpenShift;
    std::function<void()> m_onCloseShift;
    std::function<void()> m_onFocusLost;
    QPointer<AuthBloc> m_auth;
    QPushButton *m_chip = nullptr;
    QLabel *m_chipIcon = nullptr;
    QLabel *m_chipTitle = nullptr;
    QLabel *m_chipAddress = nullptr;
    QLabel *m_chevron = nullptr;
    QHBoxLayout *m_actionsRow = nullptr;
    QList<QWidget *> m_actions;
    // Whether the chip was last styled for a selected store: restyling at every state (each cart
    // change) re-polished its labels each time.
    std::optional<bool> m_styledSelected;
    struct ShiftLook {
        std::optional<Shift> shift;
        bool tentative = false;
        bool loading = false;
        bool operator==(const ShiftLook &) const = default;
    };
    std::optional<ShiftLook> m_shownShift;
};

// The stores of the point of sale, one row each; answers the store tapped.
class PosStorePickSheet : public BottomSheetOf<Location> {
    Q_OBJECT
public:
    PosStorePickSheet(QWidget *host, QList<Location> stores);
};

// The customer picker: "Sin cliente" (answers no contact) and the local customers.
struct PosCustomerChoice {
    std::optional<Contact> contact;
};
class PosCustomerPickSheet : public BottomSheetOf<PosCustomerChoice> {
    Q_OBJECT
public:
    PosCustomerPickSheet(QWidget *host, std::shared_ptr<CatalogRepository> catalog);
    ~PosCustomerPickSheet() override;

    bool isLoading() const { return m_loading; }

private:
    QCoro::Task<> load(std::shared_ptr<CatalogRepository> catalog);

    QStackedLayout *m_stack = nullptr;
    QWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
    bool m_loading = true;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the store picker over `context` for the state's stores (nothing without stores) and sends
// `QuickSaleLocationSelected` with the store chosen, the selected one included.
QCoro::Task<> pickPosLocation(QWidget *context, QPointer<QuickSaleBloc> bloc);
// Opens the customer picker and sends `QuickSaleContactSelected` with the choice; closing it
// without one changes nothing.
QCoro::Task<> pickPosCustomer(QWidget *context, QPointer<QuickSaleBloc> bloc, std::shared_ptr<CatalogRepository> catalog);
