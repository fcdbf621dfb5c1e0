#pragma once
#include "features/catalog/domain/product.h"
#include "features/sales/domain/sale.h"
#include "features/sales/presentation/pos/checkout_money.h"
#include "features/sales/presentation/pos/pos_catalog.h"
#include "features/sales/presentation/quick_sale_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AuthBloc;
class BarcodeScannerService;
class BrenmoDesktopHeader;
class CatalogRepository;
class CheckoutScaffold;
class ClockAlarm;
class CurrentLocationCubit;
class DesktopTicketPanel;
class LocationChipBlock;
class NuevaVentaHeader;
class PageAppBar;
class PageWithShellChrome;
class PosCategoryStrip;
class PosFloatingCartBar;
class PosNegativeStockBanner;
class PosProductListView;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QuickSaleBloc;
class QuickSaleCustomerPickCard;
class Router;
class SyncEngine;
class SyncSessionService;

// The cashier's screen: step 0 is the catalogue with the cart (beside it on wide windows, behind
// a floating bar on narrow ones), step 1 the checkout. It holds no sale data: cart, store,
// customer, payments and shift live in the single QuickSaleBloc, so leaving and reopening the page
// finds the same sale. It owns the search field (a code of 8 to 14 digits that stays 55 ms is
// looked up as a barcode), the keyboard-wedge scanner, the checkout's discount text, the shift
// actions, the two-way link between its store and the application's selected store, and the
// confirmation shown after each sale.
class QuickSalePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarcodePauseMs = 55;
    static constexpr int kTicketPanelWidth = 380;

    // What the page reads besides its bloc. Parts left empty are taken from the root view (sign-in,
    // selected store, router) when the page is first shown, and from the registry (catalogue, sync
    // engine) at start.
    struct Services {
        QPointer<AuthBloc> auth;
        QPointer<CurrentLocationCubit> locations;
        QPointer<Router> router;
        std::shared_ptr<CatalogRepository> catalog;
        std::shared_ptr<SyncEngine> syncEngine;
        // Its runs that pulled the catalogue make the page read it again.
        std::shared_ptr<SyncSessionService> syncSession;
    };

    // `onSaleCompleted` runs after each confirmed sale, once its confirmation has been closed.
    QuickSalePage(QuickSaleBloc *bloc, std::function<void()> onSaleCompleted, Services services = {},
                  QWidget *parent = nullptr);
    ~QuickSalePage() override;

    // The sign-in, selected store and router to follow; a part given as null keeps the current one.
    void bind(AuthBloc *auth, CurrentLocationCubit *locations, Router *router);

    // The back action (Esc, Alt+Left, the mouse's back button): true when the page took it. In the
    // checkout it returns to the catalogue, or holds still while the sale is being recorded; in the
    // catalogue it lets the router go back.
    bool handleBack();

    // Two or more stores and none selected.
    bool requiresStoreSelection() const;
    bool desktopLayout() const { return m_desktop; }
    bool catalogGridMode() const { return m_gridMode; }
    QString selectedCategoryKey() const { return m_selectedCategoryKey; }
    bool barcodeLookupBusy() const { return m_lookupBusy || !m_waitingCodes.isEmpty(); }
    bool barcodePending() const { return m_barcodeDebounce.isActive(); }
    // The search index of the catalogue shown; a newer one may be on its way (`pending()`).
    poscatalog::IndexBuilder *catalogIndex() { return &m_index; }

    QLineEdit *searchField() const { return m_search; }
    PosProductListView *productList() const { return m_products; }
    CheckoutScaffold *checkout() const { return m_checkout; }
    BarcodeScannerService *scanner() const { return m_scanner; }
    PageWithShellChrome *chrome() const { return m_chrome; }
    BrenmoDesktopHeader *desktopHeader() const;

    // A code handed over by the scanner.
    void handleBarcodeScan(const QString &code);
    // The shift actions of the header and of the store chip.
    QCoro::Task<> openShift();
    QCoro::Task<> closeShift();
    // Finds the product of `code` in the local catalogue and puts one unit in the cart. One lookup
    // at a time: a code that arrives meanwhile, or while the catalogue is read again, waits its
    // turn and is looked up after, in order. `typedInSearch`: the code is what was
    // typed into the search (a name typed fast and ended with Enter looks like a scan); when no
    // product has it as its code, the search gets it back and the Enter is the search's.
    QCoro::Task<> lookupBarcodeAndAdd(QString code, bool typedInSearch = false);

    // The change handed back after a sale, as the note counters of the payment lines showed it:
    // in the currency it is given in, with its base equivalent for another currency.
    static QList<checkout::GivenChange> changeOf(const QuickSaleState &state);
    // The recorded sale as the confirmation and the receipt show it: the store's and the
    // cashier's names and each payment's method name. Its total is the recorded one.
    static Sale saleForReceipt(Sale sale, const QuickSaleState &state, const std::optional<QString> &cashierName);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    QWidget *buildCatalogStep();
    QWidget *buildSearchArea(QWidget *parent);
    void bindHeader();

    void onStateChanged();
    void onCurrentLocationChanged();
    void shareOwnStore();
    void render();
    void renderFrame(const QuickSaleState &state);
    void renderCatalog(const QuickSaleState &state);
    void refreshProducts();
    void applyLayout();
    // Runs applyLayout once the current turn of the event loop is over.
    void scheduleLayout();
    // Puts the focus in the search field once the catalogue is on screen, unless a sheet or a
    // dialog is open over the page.
    void focusSearchSoon();
    // Where the focus goes when the control that had it is gone: the search on the catalogue,
    // the first control of the other steps.
    void focusCurrentStep();
    // The desktop header is built anew when the shift changes; the control that had the focus in
    // the old one gets it back in the new one once that is on screen.
    void rememberHeaderFocus();
    void restoreHeaderFocus();
    void rebuildHeader(const QuickSaleState &state);
    void renderShiftBanner(const QuickSaleState &state);
    void setCategory(const QString &key);
    void setGridMode(bool grid);

    void onSearchTextChanged();
    // Enter in the search: a search that leaves one product puts it in the cart and empties the
    // field for the next name. False when the search does not leave exactly one product.
    bool addTheOnlyProductFound();
    void consumeSearchFieldAsBarcode(const QString &code);
    void emptySearchFieldQuietly();
    // Where the focus goes once a scan is taken: back into the search in the desktop form, so the
    // next typed letter is a search; nowhere in the mobile form (the on-screen keyboard closes).
    void settleFocusForScan();
    void onScannerButtonPressed();
    void enterCheckout(bool fromMobileBar);
    QCoro::Task<> onPosSaleConfirmed(Sale sale, QList<checkout::GivenChange> change, int baseDecimals);

    // Whether a code can be looked up now: the catalogue and the store's stock are read.
    static bool readyForLookups(const QuickSaleState &state);
    QCoro::Task<> lookUpWaitingCodes();
    QCoro::Task<> lookUpOneCode(QString code, bool typedInSearch);

    void addProduct(const Product &product);
    void takeOne(const Product &product);
    void setProductQuantity(const QString &productId, qint64 quantity);
    std::optional<double> unitPriceForTakingOne(const Product &product) const;

    QPointer<QuickSaleBloc> m_bloc;
    std::function<void()> m_onSaleCompleted;
    Services m_services;
    BarcodeScannerService *m_scanner = nullptr;

    // The last state the listeners saw; the first one they see is the page's opening state.
    std::optional<QuickSaleState> m_seen;
    std::optional<QString> m_seenAppStoreId;
    bool m_appStoreSeen = false;
    // The store a listener sent a moment ago, so the header's own report does not send it again.
    std::optional<QString> m_justSentStoreId;

    QTimer m_barcodeDebounce;
    // Refreshes the list once a lone digit turned out not to open a scan.
    std::unique_ptr<ClockAlarm> m_searchSettle;
    bool m_suppressSearchListener = false;
    bool m_lookupBusy = false;
    struct WaitingCode {
        QString code;
        bool typedInSearch = false;
    };
    QList<WaitingCode> m_waitingCodes;
    QString m_selectedCategoryKey = poscatalog::kAllKey;
    bool m_gridMode = false;
    bool m_desktop = false;
    bool m_wide = false;
    bool m_layoutPending = false;

    // The catalogue of the selected store and what each keystroke needs of it.
    poscatalog::IndexBuilder m_index;
    struct CatalogKey {
        const Product *data = nullptr;
        qsizetype size = -1;
        std::optional<QString> storeId;
        QSet<QString> stocked;
        // The stock set by identity, not content: a store's tens of thousands of ids would take
        // milliseconds to compare here, and a new set with the same ids only costs an index built
        // again on the pool.
        bool operator==(const CatalogKey &other) const;
    };
    std::optional<CatalogKey> m_catalogKey;
    // The rows of the last filter, for the index, category and search they were filtered for:
    // most renders (every state change) leave those as they were. The index is held weakly: a
    // replaced index is let go on the pool, never here.
    struct Filtered {
        std::weak_ptr<const poscatalog::Index> index;
        QString category;
        QString query;
        QVector<int> rows;
    };
    std::optional<Filtered> m_filtered;
    QHash<QString, int> m_shownCounts;
    QList<ProductCategory> m_shownCategories;
    bool m_stripFilled = false;
    QString m_stripSelectedKey;
    int m_emptyCase = -1;

    PageWithShellChrome *m_chrome = nullptr;
    QPointer<BrenmoDesktopHeader> m_header;
    QList<QPointer<QWidget>> m_oldHeaders;
    std::optional<QString> m_headerFocusName;
    bool m_appStoreAfterCatalog = false;
    // Where Qt passed the focus when it left a header being replaced (hidden with its control):
    // still there when the new header shows, the focus goes back to the header.
    QPointer<QWidget> m_focusPassedFromHeader;
    QMetaObject::Connection m_headerFocusWatch;
    struct HeaderLook {
        std::optional<Shift> shift;
        bool loading = false;
        bool tentative = false;
        bool operator==(const HeaderLook &) const = default;
    };
    std::optional<HeaderLook> m_headerLook;
    PageAppBar *m_loadingBar = nullptr;
    PageAppBar *m_checkoutBar = nullptr;

    struct ShiftBannerLook {
        std::optional<QuickSaleShiftNotice> notice;
        std::optional<qint64> supersedingShiftServerId;
        std::optional<qint64> closedShiftServerId;
        bool operator==(const ShiftBannerLook &) const = default;
    };
    std::optional<ShiftBannerLook> m_shiftBannerLook;
    QWidget *m_desktopBanners = nullptr;
    PosNegativeStockBanner *m_desktopNegativeBanner = nullptr;
    QWidget *m_desktopShiftBanner = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    CheckoutScaffold *m_checkout = nullptr;
    QWidget *m_catalogStep = nullptr;

    NuevaVentaHeader *m_nuevaVenta = nullptr;
    LocationChipBlock *m_locationChip = nullptr;
    QWidget *m_mobileShiftBanner = nullptr;
    PosNegativeStockBanner *m_mobileNegativeBanner = nullptr;
    QLabel *m_storeWarning = nullptr;
    QLabel *m_methodsWarning = nullptr;
    QLabel *m_inventoryWarning = nullptr;
    QWidget *m_searchArea = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_scanButton = nullptr;
    PosCategoryStrip *m_categoryStrip = nullptr;
    QLabel *m_categoryHeading = nullptr;
    QLabel *m_productCount = nullptr;
    QToolButton *m_gridButton = nullptr;
    QToolButton *m_listButton = nullptr;
    QStackedLayout *m_productsStack = nullptr;
    PosProductListView *m_products = nullptr;
    QWidget *m_emptyHolder = nullptr;
    QuickSaleCustomerPickCard *m_customerCard = nullptr;
    DesktopTicketPanel *m_ticketPanel = nullptr;
    QWidget *m_ticketColumn = nullptr;
    PosFloatingCartBar *m_cartBar = nullptr;
};
