// The readers of the records the server sends. The first byte picks the reader; the rest is the
// JSON text. Each may fail only with JsonFormatError (or the error its header names).
#include "body_support.h"

#include "core/api/api_exception.h"
#include "core/utils/json_fields.h"
#include "features/catalog/domain/contact.h"
#include "features/catalog/domain/currency_denomination.h"
#include "features/catalog/domain/currency_info.h"
#include "features/catalog/domain/location.h"
#include "features/catalog/domain/product.h"
#include "features/catalog/domain/product_conversion_link.h"
#include "features/daily_summary/domain/cash_outflow.h"
#include "features/daily_summary/domain/conteo_fisico.h"
#include "features/daily_summary/domain/daily_summary.h"
#include "features/inventory/data/inventory_conversion_remote_source.h"
#include "features/inventory/data/inventory_remote_source.h"
#include "features/inventory/domain/inventory_item.h"
#include "features/inventory/domain/inventory_lot.h"
#include "features/inventory_movements/data/inventory_movements_remote_source.h"
#include "features/inventory_movements/domain/inventory_movement.h"
#include "features/payment_types/domain/payment_method.h"
#include "features/sales/domain/sale.h"
#include "features/sales/domain/sale_return.h"
#include "features/settings/domain/grouped_settings.h"
#include "features/shift/domain/shift.h"

#include <functional>

namespace fuzzing {

namespace {

// Pairs one reader with the name that expectOnly is given for it. The callable returns nothing, so
// readers of different record types fit in one list.
struct ObjectReader {
    const char *name;
    std::function<void(const QJsonObject &)> read;
};

// Wraps a plain function pointer and drops the record it returns: what is tested is how a reader
// fails, not what it produces. T is deduced from the pointer, so only a function whose sole
// parameter is a const QJsonObject reference fits; anything else needs a lambda entry of its own.
template <typename T>
ObjectReader reader(const char *name, T (*read)(const QJsonObject &)) {
    // The pointer is captured by value, so the stored callable stays valid after this call
    // returns.
    return {name, [read](const QJsonObject &json) { read(json); }};
}

// The list is built once, on first use. The position of an entry decides which selector bytes
// reach it, so inserting, removing or moving one makes saved inputs run a different reader.
const std::vector<ObjectReader> &objectReaders() {
    static const std::vector<ObjectReader> all{
        reader("Product::fromJson", &Product::fromJson),
        reader("Location::fromJson", &Location::fromJson),
        reader("Contact::fromJson", &Contact::fromJson),
        reader("CurrencyInfo::fromJson", &CurrencyInfo::fromJson),
        reader("CurrencyDenomination::fromJson", &CurrencyDenomination::fromJson),
        reader("PaymentMethod::fromJson", &PaymentMethod::fromJson),
        reader("GroupedSettings::fromJson", &GroupedSettings::fromJson),
        reader("Sale::fromJson", &Sale::fromJson),
        reader("SaleReturnSummary::fromJson", &SaleReturnSummary::fromJson),
        reader("SaleReturnDetail::fromJson", &SaleReturnDetail::fromJson),
        {"Shift::fromJson", [](const QJsonObject &json) { Shift::fromJson(json); }},
        reader("CashOutflow::fromJson", &CashOutflow::fromJson),
        reader("DailySummary::fromJson", &DailySummary::fromJson),
        reader("ConteoFisicoStartResult::fromJson", &ConteoFisicoStartResult::fromJson),
        reader("ConteoFisicoResumen::fromJson", &ConteoFisicoResumen::fromJson),
        reader("ProductConversionLink::fromServerJson", &ProductConversionLink::fromServerJson),
        {"InventoryLot::fromServerJson", [](const QJsonObject &json) { InventoryLot::fromServerJson(json); }},
        reader("InventoryItem::fromJson", &InventoryItem::fromJson),
        reader("InventoryByProductLine::fromJson", &InventoryByProductLine::fromJson),
        reader("InventoryMovement::fromJson", &InventoryMovement::fromJson),
    };
    return all;
}

}  // namespace

// Input that jsonValue cannot read ends the run quietly, so the readers below see only parsed
// JSON.
void records(const uint8_t *data, size_t size) {
    const Input input = Input::split(data, size);
    const std::optional<QJsonValue> json = jsonValue(input.rest);
    if (!json) return;
    // With the 20 entries above the divisor is 23: selector 0 picks Product, 20 to 22 pick the
    // whole-answer readers, and 23 is Product again.
    const auto &readers = objectReaders();
    // After the object readers come the readers of whole answers, which take any JSON value.
    const size_t choice = input.selector % (readers.size() + 3);
    if (choice < readers.size()) {
        // toObject() on an array or a number would give an empty object, so every such input would
        // repeat the same empty record.
        if (!json->isObject()) return;
        const ObjectReader &chosen = readers[choice];
        expectOnly<JsonFormatError>(chosen.name, [&] { chosen.read(json->toObject()); });
        return;
    }
    // The case labels must cover exactly the 3 added to the divisor above: a larger addend without
    // a new case would make some inputs test nothing.
    switch (choice - readers.size()) {
    case 0:
        expectOnly<JsonFormatError>("InventoryRemoteSource::parseByProduct",
                                    [&] { InventoryRemoteSource::parseByProduct(*json); });
        break;
    case 1:
        // ApiException is accepted here as well, so a page may be refused with either error.
        expectOnly<JsonFormatError, ApiException>("InventoryMovementsRemoteSource::parsePage",
                                                  [&] { InventoryMovementsRemoteSource::parsePage(*json); });
        break;
    case 2:
        // No exception type is listed, so even a JsonFormatError is not an accepted outcome for
        // this reader.
        expectOnly("InventoryConversionRemoteSource::parseAppliedId",
                   [&] { InventoryConversionRemoteSource::parseAppliedId(*json); });
        break;
    }
}

}  // namespace fuzzing
