#pragma once
// The local product catalogue ("products").
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/product.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Besides the table, the object keeps one cache: an in-memory barcode index, so that a scan at the
// point of sale does not walk the whole table (the schema has no barcode index). The index is
// stamped with the tenant file and the table's highest row id, which every product write raises
// (writes replace whole rows), and rebuilt when either differs; a hit is confirmed against the
// stored row before it is used. An in-place UPDATE made outside this object is seen after
// refreshBarcodeIndex().
class ProductDao : public DaoBase {
public:
    explicit ProductDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // Every product by name.
    QCoro::Task<QList<Product>> getAll();
    QCoro::Task<std::optional<Product>> getById(QString id);
    static std::optional<Product> getByIdIn(Db &db, const QString &id);
    QCoro::Task<bool> hasAny();
    // Compares the trimmed code with the trimmed stored barcode, ignoring the case of ASCII
    // letters; a blank code gives nothing without touching the database.
    QCoro::Task<std::optional<Product>> findByBarcodeIgnoreCase(QString code);
    // Rebuilds the barcode index now (after a catalogue pull) instead of at the next lookup.
    QCoro::Task<> refreshBarcodeIndex();
    // Writes the products in one transaction. A product whose image URL is unchanged keeps the
    // locally cached picture path of its stored row.
    QCoro::Task<> upsertAll(QList<Product> products);
    // Deletes every product whose id is not in `ids`; an empty set empties the table.
    QCoro::Task<> deleteExceptIds(QSet<QString> ids);

    // The stored `offer_location_ids` text as a list: NULL, empty, invalid JSON or JSON that is not
    // an array give the empty list.
    static QStringList offerIdsFromDb(const QVariant &stored);

    // Barcode lookup key: blanks trimmed, ASCII letters lower-cased (as the engine's LOWER does).
    struct BarcodeIndex {
        QString tenantPath;
        qint64 maxRowId = 0;
        QHash<QString, qint64> rowIdByCode;  // the first row of each code, in table order
    };

private:
    std::shared_ptr<const BarcodeIndex> m_barcodeIndex;  // touched on the UI thread only
};
