#pragma once
// The history of sale returns: every return, newest first, loaded 20 at a time as the user
// scrolls, or the returns of one sale (the "saleOrderId" of the location). A tap opens the
// return in a sheet; the list reloads by itself after every synchronisation. Keyboard: Tab to the
// list, Enter opens the current return, F5 reloads.
#include "features/sales/domain/sale_return.h"
#include "shared/widgets/card_delegate.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AuthBloc;
class ListPageFrame;
class PermissionGuard;
class PostSyncUiRefresh;
class QListView;
class QToolButton;
class SaleReturnsRepository;

class SaleReturnListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ReturnIdRole = Qt::UserRole, TitleRole, SubtitleRole, TotalTextRole, StatusTextRole };
    using QAbstractListModel::QAbstractListModel;

    void setItems(QList<SaleReturnSummary> items);
    const QList<SaleReturnSummary> &items() const { return m_items; }
    // The base currency's decimals, the grid the totals are shown on (2 until set).
    void setMoneyDecimals(int decimals);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // "Pedido <folio>", or "Devolución" without a folio.
    static QString titleOf(const SaleReturnSummary &item);
    // Store, time and user (each when present) joined by " · ".
    static QString subtitleOf(const SaleReturnSummary &item);

private:
    QString totalText(const SaleReturnSummary &item) const;

    QList<SaleReturnSummary> m_items;
    int m_decimals = 2;
};

class SaleReturnCardDelegate : public CardDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;
    static constexpr int kGap = 10;
    explicit SaleReturnCardDelegate(QObject *parent = nullptr) : CardDelegate(kCardHeight, kGap, parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Newest first: a return with a time before one without; later times first; equal times (or
// none) by id as text, descending.
void sortSaleReturnsNewestFirst(QList<SaleReturnSummary> &items);

class SaleReturnsListPage : public QWidget {
    Q_OBJECT
public:
    // Without a repository, a sign-in holder or a refresh signal the app's are taken.
    explicit SaleReturnsListPage(const QString &saleOrderId = {}, QWidget *parent = nullptr);
    SaleReturnsListPage(const QString &saleOrderId, std::shared_ptr<SaleReturnsRepository> repository,
                        AuthBloc *authBloc, std::shared_ptr<PostSyncUiRefresh> postSync, QWidget *parent = nullptr);

    std::optional<QString> saleOrderId() const { return m_saleOrderId; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool hasMore() const { return m_hasMore; }
    int page() const { return m_page; }
    const QList<SaleReturnSummary> &items() const { return m_items; }

    // Loads from page 1 again (refresh action, "Reintentar", after a synchronisation).
    QCoro::Task<> reload();
    QCoro::Task<> loadMore();
    void openRow(int row);
    // Opens a return in its sheet over the list. When the sheet closes the list has the focus
    // again, on that return's row when it is listed, so the keyboard goes on from there.
    QCoro::Task<> showReturn(QString returnId);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void bindAuth(AuthBloc *authBloc);
    QCoro::Task<> fetchPage(int page);
    void render();
    void focusReturnRow(const QString &returnId);

    std::optional<QString> m_saleOrderId;
    std::shared_ptr<SaleReturnsRepository> m_repository;
    std::shared_ptr<PostSyncUiRefresh> m_postSync;
    bool m_authBound = false;
    bool m_initialised = false;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<SaleReturnSummary> m_items;
    int m_page = 1;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    quint64 m_generation = 0;

    QWidget *m_granted = nullptr;
    QWidget *m_denied = nullptr;
    QToolButton *m_refreshButtons[2] = {nullptr, nullptr};
    ListPageFrame *m_frame = nullptr;
    QListView *m_list = nullptr;  // the frame's
    SaleReturnListModel *m_model = nullptr;
};
