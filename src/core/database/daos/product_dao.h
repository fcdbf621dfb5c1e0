#pragma once
// The local product catalogue ("products").
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/product.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class ProductDao : public DaoBase {
public:
    explicit ProductDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    // Every product by name.
    QCoro::Task<QList<Product>> getAll();
    QCoro::Task<std::optional<Product>> getById(QString id);
    QCoro::Task<bool> hasAny();
    // Compares the trimmed code with the trimmed stored barcode, ignoring the case of ASCII
    // letters; a blank code gives nothing without touching the database.
    QCoro::Task<std::optional<Product>> findByBarcodeIgnoreCase(QString code);
    // Writes the products in one transaction. A product whose image URL is unchanged keeps the
    // locally cached picture path of its stored row.
    QCoro::Task<> upsertAll(QList<Product> products);
    // Deletes every product whose id is not in `ids`; an empty set empties the table.
    QCoro::Task<> deleteExceptIds(QSet<QString> ids);

    // The stored `offer_location_ids` text as a list: NULL, empty, invalid JSON or JSON that is not
    // an array give the empty list.
    static QStringList offerIdsFromDb(const QVariant &stored);

    // Products per image-data read of upsertAll.
    static constexpr int kImageReadChunk = 400;
};
