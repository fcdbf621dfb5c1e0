#include "features/inventory/data/inventory_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/inventory_conversion_dao.h"
#include "core/database/daos/inventory_item_dao.h"
#include "core/database/daos/location_dao.h"
#include "core/database/daos/movement_dao.h"
#include "core/database/daos/product_conversion_link_dao.h"
#include "core/database/daos/product_dao.h"
#include "core/database/daos/shift_dao.h"
#include "core/database/daos/sync_queue_dao.h"
#include "core/utils/iso_time.h"
#include "core/utils/log.h"

#include <QJsonObject>
#include <QUuid>
#include <QVariantMap>

#include <cmath>

namespace {

// An id the server keeps as a number travels as one; anything else as the text it is.
QJsonValue idValue(const QString &id) {
    bool ok = false;
    const qint64 number = id.trimmed().toLongLong(&ok);
    if (ok) return QJsonValue(number);
    return QJsonValue(id);
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }


struct SaleContext {
    QString storeId;
    std::optional<QString> storeName;
    QString saleLocalId;
    QDateTime nowUtc;
};

double unitsToDeduct(const Product &product, const CreateSaleLineRequest &line) {
    const bool madeElsewhere = product.productionLocationId && !product.productionLocationId->trimmed().isEmpty();
    if (madeElsewhere || !product.effectiveTracksInventory()) return 0;
    return double(line.quantity);
}

// The open-bag rule: when the store lacks units of the product, units of a linked source are
// converted (a closed sack opened to sell loose units), each link as far as its source allows.
void applyAutoConversionsIfNeeded(Db &db, const SaleContext &sale, const QString &productId, double units) {
    if (!(units > 0)) return;
    const double stock = InventoryItemDao::getStockForProductAtLocationIn(db, sale.storeId, productId);
    if (stock >= units) return;
    QList<ProductConversionLink> links;
    for (const ProductConversionLink &link : ProductConversionLinkDao::getActiveLinksWithDestIn(db, productId))
        if (link.autoApplyOnSale) links.append(link);
    if (links.isEmpty()) return;
    double need = units - stock;
    for (const ProductConversionLink &link : links) {
        if (!(need > 0)) break;
        const bool forwards = link.toProductId == productId;
        const QString source = forwards ? link.fromProductId : link.toProductId;
        const double consumedPerStep = forwards ? link.fromQuantity : link.toQuantity;
        const double producedPerStep = forwards ? link.toQuantity : link.fromQuantity;
        if (!(consumedPerStep > 0) || !(producedPerStep > 0)) continue;
        const double sourceStock = InventoryItemDao::getStockForProductAtLocationIn(db, sale.storeId, source);
        if (!(sourceStock > 0)) continue;
        const double steps = std::min(std::ceil(need / producedPerStep), std::floor(sourceStock / consumedPerStep));
        if (!(steps > 0)) continue;
        const double consumed = steps * consumedPerStep;
        const double produced = steps * producedPerStep;
        InventoryItemDao::deductStockForSaleIn(db, source, sale.storeId, consumed, sale.nowUtc);
        InventoryItemDao::addStockForProductAtLocationIn(db, sale.storeId, sale.storeName.value_or(QString()),
                                                         productId, produced, sale.nowUtc);
        InventoryConversion conversion;
        conversion.localId = newUuid();
        conversion.locationId = sale.storeId;
        conversion.linkLocalId = link.localId.isEmpty() ? std::nullopt : std::optional<QString>(link.localId);
        conversion.linkServerId = link.serverId;
        conversion.fromProductId = source;
        conversion.fromQuantity = consumed;
        conversion.toProductId = productId;
        conversion.toQuantity = produced;
        conversion.triggeredBy = InventoryConversionTrigger::autoOnSale;
        conversion.relatedSaleLocalId = sale.saleLocalId;
        conversion.timestamp = sale.nowUtc;
        conversion.createdAt = sale.nowUtc;
        conversion.updatedAt = sale.nowUtc;
        conversion.status = InventoryConversionStatus::completed;
        conversion.pendingSync = true;
        InventoryConversionDao::upsertIn(db, conversion);
        const QJsonObject payload{
            {QStringLiteral("locationId"), idValue(sale.storeId)},
            {QStringLiteral("linkId"), link.serverId ? QJsonValue(*link.serverId) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("fromProductId"), idValue(source)},
            {QStringLiteral("fromQuantity"), consumed},
            {QStringLiteral("toProductId"), idValue(productId)},
            {QStringLiteral("toQuantity"), produced},
            {QStringLiteral("persistAsLink"), false},
        };
        SyncQueueDao::enqueueIn(db, conversion.localId, QStringLiteral("inventory_conversion"), SyncOperation::create,
                                payload, sale.nowUtc.toLocalTime());
        LOG_DEBUG("InventoryRepository.auto-convert")
            << "saleLocal=" << sale.saleLocalId
            << " link=" << (link.serverId ? QString::number(*link.serverId) : link.localId) << " " << consumed << " "
            << source << " -> " << produced << " " << productId;
        need -= produced;
    }
}

}  // namespace

bool InventoryRepository::applyOfflineSaleEffectsIn(Db &db, const CreateSaleRequest &request,
                                                    const QString &referenceDocument, const QString &saleLocalId,
                                                    const QDateTime &nowUtc) {
    const QString storeId = request.locationId.trimmed();
    if (storeId.isEmpty()) return false;
    SaleContext sale{storeId, std::nullopt, saleLocalId, nowUtc.toUTC()};
    if (const auto store = LocationDao::getByIdIn(db, storeId); store && !store->name.trimmed().isEmpty())
        sale.storeName = store->name.trimmed();
    std::optional<QString> shiftLocalId;
    bool numericStore = false;
    const qint64 storeNumber = storeId.toLongLong(&numericStore);
    bool shiftLooked = false;
    bool wentNegative = false;
    for (qsizetype position = 0; position < request.items.size(); ++position) {
        const CreateSaleLineRequest &line = request.items[position];
        const QString productId = line.productId.trimmed();
        const auto product = ProductDao::getByIdIn(db, productId);
        if (!product) {
            LOG_DEBUG("InventoryRepository.applyOfflineSaleEffects") << "sin producto " << line.productId;
            continue;
        }
        const double units = unitsToDeduct(*product, line);
        if (!(units > 0)) continue;
        applyAutoConversionsIfNeeded(db, sale, product->id, units);
        if (InventoryItemDao::deductStockForSaleIn(db, product->id, storeId, units, sale.nowUtc)) wentNegative = true;
        if (!shiftLooked) {
            shiftLooked = true;
            if (numericStore)
                if (const auto shift = ShiftDao::getActiveForLocationIn(db, storeNumber)) shiftLocalId = shift->localId;
        }
        const QString movementId =
            QStringLiteral("localsale:%1:%2:%3").arg(saleLocalId).arg(position).arg(productId);
        const QString name = line.productName.trimmed();
        MovementDao::insertRowIn(db, QVariantMap{
                                         {QStringLiteral("id"), movementId},
                                         {QStringLiteral("product_id"), productId},
                                         {QStringLiteral("product_name"), name},
                                         {QStringLiteral("location_id"), storeId},
                                         {QStringLiteral("location_name"), sale.storeName ? QVariant(*sale.storeName) : QVariant()},
                                         {QStringLiteral("type"), QStringLiteral("exit")},
                                         {QStringLiteral("quantity"), line.quantity},
                                         {QStringLiteral("reason"), QStringLiteral("sale")},
                                         {QStringLiteral("reference_document"), referenceDocument},
                                         {QStringLiteral("user_id"), QVariant()},
                                         {QStringLiteral("user_name"), QVariant()},
                                         {QStringLiteral("shift_id"), shiftLocalId ? QVariant(*shiftLocalId) : QVariant()},
                                         {QStringLiteral("created_at"), isotime::format(sale.nowUtc)},
                                     });
        LOG_DEBUG("InventoryRepository.applyOfflineSaleEffects") << "movimiento " << movementId << " stockPid="
                                                                 << product->id << " units=" << units
                                                                 << " saleQty=" << line.quantity;
    }
    return wentNegative;
}

QCoro::Task<bool> InventoryRepository::applyOfflineSaleEffects(CreateSaleRequest request, QString referenceDocument,
                                                               QString saleLocalId) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto fn = [request = std::move(request), referenceDocument, saleLocalId, now](Db &db) {
        return applyOfflineSaleEffectsIn(db, request, referenceDocument, saleLocalId, now);
    };
    co_return co_await m_inventoryItemDao->appDatabase()->transaction(std::move(fn));
}
