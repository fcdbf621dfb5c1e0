#pragma once
// Conversion links between products ("product_conversion_links").
#include "core/database/daos/dao_base.h"
#include "features/catalog/domain/product_conversion_link.h"

#include <QList>
#include <QString>

class ProductConversionLinkDao : public DaoBase {
public:
    explicit ProductConversionLinkDao(std::shared_ptr<AppDatabase> db) : DaoBase(std::move(db)) {}

    QCoro::Task<QList<ProductConversionLink>> getAllActive();
    // Active links into the product, and active two-way links out of it.
    QCoro::Task<QList<ProductConversionLink>> getActiveLinksWithDest(QString productId);
    static QList<ProductConversionLink> getActiveLinksWithDestIn(Db &db, const QString &productId);
    // One transaction, in list order; an empty list does nothing (not even a tenant check).
    QCoro::Task<> upsertAll(QList<ProductConversionLink> links);
    QCoro::Task<> clear();
    // Clears the table and writes the links in one transaction, so readers never see it empty.
    QCoro::Task<> replaceAll(QList<ProductConversionLink> links);
};
