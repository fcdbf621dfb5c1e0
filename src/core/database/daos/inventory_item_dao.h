#pragma once
// Stock per product and store ("inventory_items"): written as row maps, read as typed rows.
// Three kinds of row coexist: rows pulled from the server's stock list (server ids), the point of
// sale's per-store rows ("posbp:<store>:<product>", preferred when stock moves) and rows made by
// automatic conversions ("autoconv:<product>:<store>:<microseconds>"). A product's stock at a
// store is the sum of its rows there and may go below zero.
#include "core/database/daos/dao_base.h"
#include "core/utils/clock.h"
#include "features/inventory/domain/inventory_item.h"
#include "features/inventory_movements/domain/create_inventory_movement_request.h"
#include "features/sales/domain/sale_return.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A product whose stock at a store is below zero.
struct NegativeStockItem {
    QString productName;  // "Producto" when the row has no name

    friend bool operator==(const NegativeStockItem &, const NegativeStockItem &) = default;
};

class InventoryItemDao : public DaoBase {
public:
    explicit InventoryItemDao(std::shared_ptr<AppDatabase> db,
                              std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
        : DaoBase(std::move(db)), m_clock(std::move(clock)), m_listCursor(newListCursor()) {}

    // Replaces each row whole, in one transaction. Keys must be columns of the table
    // (std::invalid_argument before anything is written otherwise).
    QCoro::Task<> upsertAll(QList<QVariantMap> rows);
    // Rows read as InventoryItem::fromRow reads a row map of them.
    QCoro::Task<QList<InventoryItem>> getAll();
    QCoro::Task<std::optional<QVariantMap>> getById(QString id);
    QCoro::Task<QList<InventoryItem>> getByLocation(QString storeId);
    // One page of the stock list in the order of getAll (ties by id), of one store or of all
    // (none), with the number of rows the list has in all; read together. A page asked right after
    // the one before it (same store, same tenant binding, its offset where that one ended) goes on
    // from that page's last row instead of skipping `offset` sorted rows: loading every page of a
    // large list stays linear, and a row written between two pages is neither shown twice nor lost.
    struct ListPage {
        QList<InventoryItem> rows;
        int total = 0;
    };
    QCoro::Task<ListPage> getListPage(std::optional<QString> storeId, int limit, int offset);
    // Product id → sale price, from the catalogue; a missing price counts 0.
    QCoro::Task<QHash<QString, double>> getProductPricesByProductId();
    // Takes the quantity from the store's rows of the product, per-store rows first; only the last
    // row may go below zero. True when a row went below zero or the store has no row for the
    // product; a quantity of 0 or less changes nothing. All updates commit together.
    QCoro::Task<bool> deductStockForSale(QString productId, QString storeId, double quantity);
    // Adds to the product's first row at the store, or creates an "autoconv:" row.
    QCoro::Task<> addStockForProductAtLocation(QString storeId, QString storeName, QString productId, double quantity);
    QCoro::Task<double> getStockForProductAtLocation(QString storeId, QString productId);
    // The same three on a connection already held (inside a caller's transaction).
    static bool deductStockForSaleIn(Db &db, const QString &productId, const QString &storeId, double quantity,
                                     const QDateTime &nowUtc);
    static void addStockForProductAtLocationIn(Db &db, const QString &storeId, const QString &storeName,
                                               const QString &productId, double quantity, const QDateTime &nowUtc);
    static double getStockForProductAtLocationIn(Db &db, const QString &storeId, const QString &productId);
    // Rows below zero, most negative first.
    QCoro::Task<QList<NegativeStockItem>> getNegativeStockForLocation(QString storeId);
    // Product id → summed stock of the rows above zero.
    QCoro::Task<QHash<QString, double>> getStockQuantitiesForLocation(QString storeId);
    // The products with a row above zero. The set is built on the database thread: a large store's
    // would otherwise be hashed on the caller's.
    QCoro::Task<QSet<QString>> getProductIdsForLocation(QString storeId);
    // Deletes the store's per-store ("posbp:") rows before they are refreshed.
    QCoro::Task<> deletePosByProductCacheForLocation(QString storeId);

    // One server figure per product and store. Writes the rows of a server stock page whole; each
    // written row's product loses its per-store and automatic-conversion rows at that store. Then,
    // for those products only, what the server does not have yet is applied again (see
    // reapplyUnsentEffectsIn). Run inside the caller's transaction.
    static void writeServerStockIn(Db &db, const QList<QVariantMap> &rows, const QDateTime &nowUtc);
    // The per-store read's figures: each goes into the product's existing row at the store (the
    // server row first), its other per-store and conversion rows there go; a per-store row is
    // created only when the store has none for the product. Per-store rows of products the answer
    // does not list are deleted. Then unsent effects are applied again for the written products.
    static void writeStoreTotalsIn(Db &db, const QString &storeId, const QList<QVariantMap> &rows,
                                   const QDateTime &nowUtc);
    // For each (product, store): deducts the exit rows of the sales not yet on the server (chosen
    // from "sales" rows with is_synced 0 that are not cancelled, never from movement rows), applies
    // the conversions whose queue entry the drain will still send (source out, product in), as they
    // were applied when the sale was recorded, and adds the units of the returns recorded here
    // whose entry the drain will still send, and moves the stock as the stock movements recorded
    // here whose entry the drain will still send do.
    static void reapplyUnsentEffectsIn(Db &db, const QList<QPair<QString, QString>> &productStorePairs,
                                       const QDateTime &nowUtc);
    // The units the returns recorded here give back while their entry waits to be sent, per
    // (product id, store id): lines of products whose stock the store keeps.
    static QHash<QPair<QString, QString>, double> pendingReturnUnitsIn(Db &db);
    // A return recorded here gives its units back to the store's figures at once (the same lines).
    static void giveBackReturnUnitsIn(Db &db, const SaleReturnDetail &detail, const QDateTime &nowUtc);
    // A return discarded here takes those units off the store's figures again.
    static void takeBackReturnUnitsIn(Db &db, const SaleReturnDetail &detail, const QDateTime &nowUtc);
    // The change the stock movements recorded here make while their entry waits to be sent, per
    // (product id, store id): an entry adds its quantity, an exit takes it.
    static QHash<QPair<QString, QString>, double> pendingMovementUnitsIn(Db &db);
    // A stock movement recorded here moves the store's figures at once, as the server will.
    static void applyQueuedMovementIn(Db &db, const CreateInventoryMovementRequest &request, const QString &storeName,
                                      const QDateTime &nowUtc);
    // A cancelled sale takes no stock: its exit rows ("localsale:<sale local id>:…") go. With
    // `giveBack` (the caller knows the figures still hold them) each row's units first go back to
    // the product's first row at the store; a product without a row there had nothing taken.
    // Returns how many exit rows went.
    static int dropSaleExitsIn(Db &db, const QString &saleLocalId, bool giveBack, const QDateTime &nowUtc);
    // Moves the units of a sale's exit rows back into the store's figures or out of them again;
    // the rows stay. A product without a row at the store had nothing taken and gets nothing.
    enum class ExitUnits { giveBack, takeAgain };
    static void moveSaleExitUnitsIn(Db &db, const QString &saleLocalId, ExitUnits direction, const QDateTime &nowUtc);
    // A sale the server now holds as a draft took no stock there. While it is a draft on this
    // device too, its exits go back into the figures here (the rows stay, so confirming it can take
    // them again). Returns whether they went back.
    static bool releaseDraftExitsIn(Db &db, const QString &saleLocalId, const QDateTime &nowUtc);

    static const QStringList kColumns;

private:
    // Where the last page read ended, to go on from there (see getListPage).
    struct ListCursor;
    static std::shared_ptr<ListCursor> newListCursor();
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<ListCursor> m_listCursor;
};
