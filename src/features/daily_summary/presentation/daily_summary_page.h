#pragma once
// "Brenmo Diario": the daily reconciliation of one store and one day. The "Resumen" tab chooses
// the store and the day, lists the day's shift windows, shows the selected reconciliation with its
// actions, its product count and its inventory lines, and holds the draft form; the "Historial"
// tab lists the store's recent reconciliations. Everything shown follows the DailySummaryBloc the
// route created; the page owns it and closes it when the page goes.
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/daily_summary/presentation/daily_summary_bloc.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

class AuthBloc;
class BrenmoButton;
class BrenmoEmptyState;
class BrenmoLoading;
class CatalogRepository;
class ConteoProductosSection;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTabBar;
class QToolButton;
class QVBoxLayout;
class SummaryFittedListView;
class SummaryTapFrame;

// The product lines of the selected reconciliation, four columns each.
class DailySummaryInventoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ExpectedRole = Qt::UserRole, CountedRole, DifferenceRole, DifferenceColorRole };
    using QAbstractListModel::QAbstractListModel;

    void setItems(const QList<DailySummaryInventoryItem> &items);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // A quantity rounded to whole units, "-" when missing.
    static QString quantityText(const std::optional<double> &value);
    // The difference rounded to whole units, "+" in front when it is 0 or more; missing counts as 0.
    static QString differenceText(const std::optional<double> &difference);
    // Green for 0, amber above, red below.
    static QColor differenceColor(const std::optional<double> &difference);

private:
    QList<DailySummaryInventoryItem> m_items;
};

class DailySummaryInventoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 36;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The history entries: the day, the window and difference lines, and the status.
class DailySummaryHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole, StatusRole };
    using QAbstractListModel::QAbstractListModel;

    void setHistory(const QList<DailySummary> &history);
    // The base currency's grid the differences are shown on.
    void setMoneyDecimals(int decimals);
    const DailySummary &summaryAt(int row) const { return m_history.at(row); }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The window line (when an instant is set) and "Diferencia: …", joined by a line break.
    static QString subtitleOf(const DailySummary &summary, int moneyDecimals = 2);

private:
    QList<DailySummary> m_history;
    int m_moneyDecimals = 2;
};

class DailySummaryHistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 92;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class DailySummaryPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCreatePermission = 1063;  // "daily_summary.create"
    static constexpr int kExportPermission = 1064;  // "daily_summary.export"
    static inline const QString kStoresError =
        QStringLiteral("No se pudieron cargar las tiendas. Comprueba conexión e inténtalo de nuevo.");

    // Without a catalogue, the registered one. The sign-in holder is the running app's unless one
    // is bound.
    explicit DailySummaryPage(std::shared_ptr<DailySummaryBloc> bloc, std::shared_ptr<CatalogRepository> catalog = nullptr,
                              QWidget *parent = nullptr);
    ~DailySummaryPage() override;

    void bind(AuthBloc *authBloc);

    DailySummaryBloc *bloc() const { return m_bloc.get(); }
    bool isLoadingStores() const { return m_storesLoading; }
    const QList<Location> &stores() const { return m_stores; }
    std::optional<QString> baseCurrencyId() const { return m_baseCurrencyId; }
    int currentTab() const;
    void setCurrentTab(int index);

    // The first currency flagged as base, else the first whose code is "CUP", else the first.
    static std::optional<QString> resolveBaseCurrencyId(const QList<CurrencyInfo> &currencies);
    // A counted total as the cash field takes it: cents, "150" or "150.50".
    static QString formatCashForField(double amount);
    // The shift window of a reconciliation at the fixed business clock.
    static QString windowText(const DailySummary &summary);

    // Reads the stores and currencies and sends the first events; also "Reintentar".
    QCoro::Task<> bootstrap();
    QCoro::Task<> pickDate();
    QCoro::Task<> openCashCounter(QLineEdit *field);
    void generate();
    void exportAs(const QString &format);
    void confirmFinalize();
    // The two ways out of a copy of the day the server refused, each asked first.
    void confirmCarryBlockedCount();
    void confirmDiscardBlockedCopy();
    // The server's open reconciliation of the day shown that a refused copy's count goes onto: the
    // latest open window of the store; none when the day has no open one.
    static std::optional<DailySummary> carryTarget(const DailySummaryState &state);
    // "Aceite de girasol 1 L: 20; Arroz: 5".
    static QString countedText(const DailySummaryBlockedCopy &copy);
    void scrollToConteoSection();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool allowed(int permissionId) const;
    bool mayCreate() const { return allowed(kCreatePermission); }
    bool mayExport() const { return allowed(kExportPermission); }
    void send(DailySummaryEvent event);
    void onState();
    void render();
    void renderSelection(const DailySummaryState &state);
    void renderDay(const DailySummaryState &state);
    void renderHistory(const DailySummaryState &state);
    void applyFrame();
    void chooseStore(int index);
    void openHistoryRow(int row);
    QWidget *buildResumenTab();
    QWidget *buildHistoryTab();
    QWidget *buildDraftForm(QWidget *parent);
    QWidget *cashRow(const QString &label, const QString &iconName, const char *name, QLineEdit **field,
                     QLabel **error, QToolButton **counter, QWidget *parent);

    std::shared_ptr<DailySummaryBloc> m_bloc;
    std::shared_ptr<CatalogRepository> m_catalog;
    QPointer<AuthBloc> m_auth;

    QList<Location> m_stores;
    bool m_storesLoading = true;
    std::optional<QString> m_storesError;
    std::optional<QString> m_baseCurrencyId;
    std::optional<QString> m_lastExportPath;
    bool m_newShiftOpen = false;
    // Only the newest start-up keeps its answer.
    quint64 m_bootstrapGeneration = 0;

    QTabBar *m_bodyTabs = nullptr;
    QTabBar *m_appBarTabs = nullptr;
    QWidget *m_tabStrip = nullptr;
    QStackedLayout *m_tabStack = nullptr;

    QScrollArea *m_resumenScroll = nullptr;
    QProgressBar *m_storesProgress = nullptr;
    QWidget *m_storesErrorBox = nullptr;
    QLabel *m_storesErrorText = nullptr;
    QWidget *m_noStoresBox = nullptr;
    QWidget *m_storeSelectorBox = nullptr;
    QComboBox *m_storeSelector = nullptr;
    QWidget *m_storeCard = nullptr;
    QLabel *m_storeCardName = nullptr;
    QPushButton *m_dateButton = nullptr;
    BrenmoLoading *m_dayLoading = nullptr;
    QLabel *m_dayHeading = nullptr;
    QWidget *m_tilesBox = nullptr;
    QVBoxLayout *m_tilesLayout = nullptr;
    QList<DailySummary> m_shownTiles;
    QList<QPointer<SummaryTapFrame>> m_tileWidgets;
    std::optional<QString> m_shownTileSelection;
    int m_shownTileDecimals = 2;
    QWidget *m_panel = nullptr;
    QWidget *m_negativeAlert = nullptr;
    QLabel *m_changedAfterClose = nullptr;
    QWidget *m_blockedBox = nullptr;
    QLabel *m_blockedReason = nullptr;
    QLabel *m_blockedCount = nullptr;
    QLabel *m_blockedTargetHint = nullptr;
    BrenmoButton *m_carryButton = nullptr;
    BrenmoButton *m_discardButton = nullptr;
    QVBoxLayout *m_cardSlot = nullptr;
    QPointer<QWidget> m_card;
    QWidget *m_serverActions = nullptr;
    BrenmoButton *m_recalculateButton = nullptr;
    BrenmoButton *m_finalizeButton = nullptr;
    ConteoProductosSection *m_section = nullptr;
    QWidget *m_exportRow = nullptr;
    BrenmoButton *m_csvButton = nullptr;
    BrenmoButton *m_pdfButton = nullptr;
    QProgressBar *m_exportProgress = nullptr;
    QLabel *m_inventoryHeading = nullptr;
    DailySummaryInventoryModel *m_inventoryModel = nullptr;
    SummaryFittedListView *m_inventoryList = nullptr;
    QWidget *m_newShiftBox = nullptr;
    SummaryTapFrame *m_newShiftToggle = nullptr;
    QLabel *m_newShiftArrow = nullptr;
    QWidget *m_newShiftBody = nullptr;
    QWidget *m_draftSlot = nullptr;
    QWidget *m_draftForm = nullptr;
    QLineEdit *m_openingCash = nullptr;
    QLineEdit *m_actualCash = nullptr;
    QLabel *m_openingCashError = nullptr;
    QLabel *m_actualCashError = nullptr;
    QToolButton *m_openingCounter = nullptr;
    QToolButton *m_actualCounter = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    BrenmoButton *m_generateButton = nullptr;
    QWidget *m_errorBox = nullptr;
    QLabel *m_errorText = nullptr;

    QStackedLayout *m_historyStack = nullptr;
    BrenmoLoading *m_historyLoading = nullptr;
    BrenmoEmptyState *m_historyEmpty = nullptr;
    QListView *m_historyList = nullptr;
    DailySummaryHistoryModel *m_historyModel = nullptr;
    QToolButton *m_historyRefresh = nullptr;
};
