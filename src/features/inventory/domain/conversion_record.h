#pragma once
#include <QString>

// One automatic conversion that can produce a product when a sale runs short: `fromQty` units of
// the source product `fromId` open into `toQty` units of the product the record is filed under.
struct ConversionRecord {
    QString fromId;
    double fromQty = 0;
    double toQty = 0;

    friend bool operator==(const ConversionRecord &, const ConversionRecord &) = default;
};
